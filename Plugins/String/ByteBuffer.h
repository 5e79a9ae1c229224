// A growable run of output bytes, written through a raw pointer: space is
// reserved up front and only the bytes written are touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kzq::strings {

// Working memory of one call, zero-filled; null for a size of 0 or above
// 0x7FFFFFFF, and when it cannot be had. Large blocks are mapped on their
// own and backed by huge pages where the system offers them, so that writing
// them costs few page faults.
void* AllocateScratch(size_t size);
void* ReallocateScratch(void* block, size_t oldSize, size_t newSize);  // null on failure, the block kept
void FreeScratch(void* block, size_t size);

// n as a size, or std::bad_alloc when it passes 0x7FFFFFFF, the largest
// block: for sizes counted in 64 bits before they are reserved.
size_t CheckedSize(uint64_t n);

class ByteBuffer {
 public:
  // Throws std::bad_alloc when the space cannot be had.
  explicit ByteBuffer(size_t reserve);
  // Writes into `room` (not owned, not zero-filled) while the bytes fit in
  // `capacity`; beyond it they move to memory of the buffer's own.
  ByteBuffer(char* room, size_t capacity) : data_(room), capacity_(capacity), owned_(false) {}
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  void Put(char c) {
    if (size_ == capacity_) Grow(1);
    data_[size_++] = c;
  }
  void Append(std::string_view bytes) {
    if (capacity_ - size_ < bytes.size()) Grow(bytes.size());
    if (!bytes.empty()) __builtin_memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  // Room for n more bytes; write them, then Commit.
  char* Room(size_t n) {
    if (capacity_ - size_ < n) Grow(n);
    return data_ + size_;
  }
  void Commit(size_t n) { size_ += n; }

  std::string_view view() const { return {data_, size_}; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string str() const { return std::string(view()); }

 private:
  void Grow(size_t atLeast);
  char* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
  bool owned_ = true;
};

// The UTF-8 bytes of a code point; a surrogate or a value beyond U+10FFFF is
// written as U+FFFD.
void AppendUTF8(ByteBuffer& out, uint32_t codePoint);

}  // namespace kzq::strings
