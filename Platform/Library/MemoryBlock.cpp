/*
 * Owns a run of bytes that lies either in allocated memory or inside a private file mapping, and
 * reads and writes it as bytes, 32-bit integers and strings. mapping_ tells the two apart:
 * FreeBytes uses it to choose between munmap and free, and SetSize moves a mapped block into
 * allocated memory before resizing it. The accessors that take an offset go through Check before
 * they touch data_. Resizing can move the bytes, so a pointer taken from Data() must be fetched
 * again after SetSize.
 */
#include "Library/MemoryBlock.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Library/Array.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {
[[noreturn]] void RaiseOutOfMemory(int64_t size) {
  throw OutOfMemoryException(String("Failed to allocate a memoryblock with ") + Str(size) + " bytes in size.");
}

// More than the machine's memory and swap together can never be held; such a
// block is refused without asking the allocator (which may promise memory it
// cannot give).
bool MoreThanTheMachineHolds(uint64_t size) {
  struct sysinfo info;
  // Without the machine's figures the decision is left to the allocator.
  if (sysinfo(&info) != 0) return false;
  // The totals count units of mem_unit bytes; 128 bits hold the product without overflow.
  const unsigned __int128 total = (unsigned __int128)(info.totalram + info.totalswap) * info.mem_unit;
  return size > total;
}

uint8_t* Allocate(int64_t size) {
  if (size < 0) RaiseOutOfBoundsException(size, -1);
  // An empty block has a null data_, which free accepts and the copying code steps around.
  if (size == 0) return nullptr;
  if (uint64_t(size) > SIZE_MAX || MoreThanTheMachineHolds(uint64_t(size))) RaiseOutOfMemory(size);
  void* p = std::calloc(1, size_t(size));
  if (p == nullptr) RaiseOutOfMemory(size);
  return static_cast<uint8_t*>(p);
}
}  // namespace

MemoryBlock::MemoryBlock(int64_t size) : data_(Allocate(size)), size_(size) {}

// The copy gets allocated bytes even when other is mapped: mapping_ is not copied and stays null,
// so each block gives back its own bytes.
MemoryBlock::MemoryBlock(const MemoryBlock& other) : Object(other), LittleEndian(other.LittleEndian), data_(Allocate(other.size_)), size_(other.size_) {
  if (size_ > 0) std::memcpy(data_, other.data_, size_t(size_));
}

MemoryBlock::~MemoryBlock() { FreeBytes(); }

void MemoryBlock::FreeBytes() {
  // data_ may point past the start of the mapping, so munmap needs the page-aligned mapping_ and
  // its full length.
  if (mapping_ != nullptr) {
    ::munmap(mapping_, mappingLength_);
    mapping_ = nullptr;
    mappingLength_ = 0;
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
}

Ref<MemoryBlock> MemoryBlock::MapFile(int fd, int64_t offset, int64_t length) {
  struct stat info;
  if (fd < 0 || offset < 0 || length < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      offset > info.st_size || length > info.st_size - offset) {
    return nullptr;
  }
  auto block = New<MemoryBlock>(int64_t(0));
  // mmap refuses a length of zero, so an empty range gives an empty block.
  if (length == 0) return block;
  if (uint64_t(length) > SIZE_MAX || offset > std::numeric_limits<off_t>::max()) return nullptr;
  // A mapping starts on a page; the block starts where the range does.
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  // With 4096-byte pages, offset 5000 and length 100 give start 4096, 1004 bytes mapped and data_
  // 904 bytes into the mapping.
  const int64_t start = offset - offset % page;
  const size_t mapped = size_t(offset - start) + size_t(length);
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, off_t(start));
  if (p == MAP_FAILED) return nullptr;
  block->mapping_ = p;
  block->mappingLength_ = mapped;
  block->data_ = static_cast<uint8_t*>(p) + (offset - start);
  block->size_ = length;
  return block;
}

Ref<MemoryBlock> MemoryBlock::FromString(const String& bytes) {
  auto mb = New<MemoryBlock>(int64_t(bytes.ByteLength()));
  if (bytes.ByteLength() > 0) std::memcpy(mb->data_, bytes.Bytes().data(), bytes.ByteLength());
  return mb;
}

void MemoryBlock::SetSize(int64_t size) {
  if (size < 0) RaiseOutOfBoundsException(size, -1);
  if (size == size_) return;
  if (size == 0) {
    FreeBytes();
    return;
  }
  if (uint64_t(size) > SIZE_MAX || MoreThanTheMachineHolds(uint64_t(size))) RaiseOutOfMemory(size);
  if (mapping_ != nullptr) {
    // A mapped block moves into allocated memory before it changes size.
    void* p = std::calloc(1, size_t(size));
    if (p == nullptr) RaiseOutOfMemory(size);
    // Copy first: FreeBytes unmaps the old bytes and resets size_.
    std::memcpy(p, data_, size_t(std::min(size, size_)));
    FreeBytes();
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    return;
  }
  // On an empty block realloc gets null and acts as malloc. If it fails, the old bytes and size_
  // are still in place when the exception leaves.
  void* p = std::realloc(data_, size_t(size));
  if (p == nullptr) RaiseOutOfMemory(size);
  data_ = static_cast<uint8_t*>(p);
  if (size > size_) std::memset(data_ + size_, 0, size_t(size - size_));
  size_ = size;
}

void MemoryBlock::Check(int64_t offset, int64_t length) const {
  // Comparing with size_ - offset avoids the overflow offset + length could have. In a block of
  // 10, offset 8 with length 4 fails as 4 > 2, while offset 10 with length 0 passes.
  if (offset < 0 || length < 0 || offset > size_ || length > size_ - offset) RaiseOutOfBoundsException(offset, size_ - 1);
}

uint8_t MemoryBlock::Byte(int64_t offset) const {
  Check(offset, 1);
  return data_[offset];
}

void MemoryBlock::SetByte(int64_t offset, uint8_t v) {
  Check(offset, 1);
  data_[offset] = v;
}

int32_t MemoryBlock::Int32Value(int64_t offset) const {
  Check(offset, 4);
  const uint8_t* x = data_ + offset;
  // Shifting single bytes works at unaligned offsets and on any host byte order. Bytes 01 02 03 04
  // read as 0x04030201 when LittleEndian, else as 0x01020304.
  uint32_t v = LittleEndian ? uint32_t(x[0]) | uint32_t(x[1]) << 8 | uint32_t(x[2]) << 16 | uint32_t(x[3]) << 24
                            : uint32_t(x[3]) | uint32_t(x[2]) << 8 | uint32_t(x[1]) << 16 | uint32_t(x[0]) << 24;
  return int32_t(v);
}

void MemoryBlock::SetInt32Value(int64_t offset, int32_t value) {
  Check(offset, 4);
  const uint32_t v = uint32_t(value);
  // i counts from the lowest byte; in big-endian order that byte goes to offset + 3.
  for (int i = 0; i < 4; ++i) data_[offset + (LittleEndian ? i : 3 - i)] = uint8_t(v >> (8 * i));
}

String MemoryBlock::StringValue(int64_t offset, int64_t length) const {
  Check(offset, length);
  if (length == 0) return String();
  return String::FromBytes(std::string_view(reinterpret_cast<const char*>(data_ + offset), size_t(length)));
}

void MemoryBlock::SetStringValue(int64_t offset, const String& bytes) {
  Check(offset, int64_t(bytes.ByteLength()));
  if (bytes.ByteLength() > 0) std::memcpy(data_ + offset, bytes.Bytes().data(), bytes.ByteLength());
}

String MemoryBlock::ToString() const { return StringValue(0, size_); }

KZQ_DEFINE_TYPE(MemoryBlock, "MemoryBlock", KZQ_GETTER("Size", Size))

}  // namespace kzq
