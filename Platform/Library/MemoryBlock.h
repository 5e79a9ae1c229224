// MemoryBlock: a counted block of bytes, zeroed when made. Every offset is
// checked: an access outside the block raises OutOfBoundsException; a block
// that cannot be allocated raises OutOfMemoryException.
#pragma once

#include <cstdint>

#include "Library/Introspection.h"
#include "Library/Text.h"

namespace kzq {

class MemoryBlock : public Object {
  KZQ_OBJECT(MemoryBlock, Object)
  // size bytes, all zero. A negative size raises OutOfBoundsException.
  explicit MemoryBlock(int64_t size);
  MemoryBlock(const MemoryBlock& other);
  // A block owns its bytes: assigning one to another would share them.
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock() override;
  // A block holding the string's bytes.
  static Ref<MemoryBlock> FromString(const String& bytes);
  // A block holding length bytes of the open file fd from offset, mapped
  // copy-on-write: its pages are read from the file only as they are touched,
  // and writing to the block never reaches the file. The mapping outlives the
  // descriptor; the file must not shrink while the block lives. Null when the
  // range lies outside the file or cannot be mapped.
  static Ref<MemoryBlock> MapFile(int fd, int64_t offset, int64_t length);

  int64_t Size() const { return size_; }
  // Grows (new bytes zero) or shrinks the block.
  void SetSize(int64_t size);
  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }

  uint8_t Byte(int64_t offset) const;
  void SetByte(int64_t offset, uint8_t v);
  int32_t Int32Value(int64_t offset) const;  // in the block's byte order
  void SetInt32Value(int64_t offset, int32_t v);
  // length bytes from offset, without encoding.
  String StringValue(int64_t offset, int64_t length) const;
  void SetStringValue(int64_t offset, const String& bytes);
  // All bytes of the block.
  String ToString() const;
  bool LittleEndian = true;

 private:
  void Check(int64_t offset, int64_t length) const;
  // Gives back the bytes, wherever they are.
  void FreeBytes();
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  // The pages mapped from a file (MapFile), which data_ points into; null
  // when the bytes are allocated.
  void* mapping_ = nullptr;
  size_t mappingLength_ = 0;
};

}  // namespace kzq
