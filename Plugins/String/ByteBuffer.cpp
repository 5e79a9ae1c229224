/*
 * Supplies zero-filled working memory and the growth of the output buffer built on it. Blocks of 4
 * MiB or more get a mapping of their own, smaller ones come from the C heap. No header records
 * which, so the size handed back selects the matching call, and the buffer keeps its capacity
 * equal to the size it requested. Grow runs when Put, Append or Room finds too little space.
 */
#include "ByteBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace kzq::strings {

namespace {

// Blocks from this size on are mapped on their own.
constexpr size_t kMapped = size_t{4} << 20;
constexpr size_t kLargest = 0x7FFFFFFF;

void* Map(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
  madvise(p, size, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace

void* AllocateScratch(size_t size) {
  if (size == 0 || size > kLargest) return nullptr;
  return size >= kMapped ? Map(size) : std::calloc(size, 1);
}

void* ReallocateScratch(void* block, size_t oldSize, size_t newSize) {
  if (newSize == 0 || newSize > kLargest) return nullptr;
  if (block == nullptr) return AllocateScratch(newSize);
  if (oldSize >= kMapped) {
    // The kernel can move the pages without copying their bytes, and pages added at the end read
    // as zero, so no memset follows.
    void* p = mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(p, newSize, MADV_HUGEPAGE);
#endif
    return p;
  }
  if (newSize >= kMapped) {
    // Crossing from heap to mapping needs a copy; the old block is freed only once the new one
    // exists, so a failure leaves it intact.
    void* p = Map(newSize);
    if (p == nullptr) return nullptr;
    std::memcpy(p, block, oldSize < newSize ? oldSize : newSize);
    std::free(block);
    return p;
  }
  void* p = std::realloc(block, newSize);
  if (p != nullptr && newSize > oldSize) std::memset(static_cast<char*>(p) + oldSize, 0, newSize - oldSize);
  return p;
}

void FreeScratch(void* block, size_t size) {
  if (block == nullptr) return;
  if (size >= kMapped) {
    munmap(block, size);
  } else {
    std::free(block);
  }
}

size_t CheckedSize(uint64_t n) {
  if (n > kLargest) throw std::bad_alloc();
  return static_cast<size_t>(n);
}

ByteBuffer::ByteBuffer(size_t reserve) {
  // AllocateScratch returns null for a size of 0, which would throw below.
  capacity_ = reserve > 0 ? reserve : 16;
  data_ = static_cast<char*>(AllocateScratch(capacity_));
  if (data_ == nullptr) throw std::bad_alloc();
}

ByteBuffer::~ByteBuffer() {
  if (owned_) FreeScratch(data_, capacity_);
}

void ByteBuffer::Grow(size_t atLeast) {
  // Counted in 64 bits and kept to the largest block: what cannot be a host
  // string is refused, never wrapped into a smaller buffer.
  const uint64_t needed = uint64_t{size_} + atLeast;
  if (needed > kLargest) throw std::bad_alloc();
  // Growing by half keeps repeated appends cheap, unless more is needed at once: from a full 16
  // bytes, one more byte gives 24, but 100 more give 116.
  uint64_t grown64 = uint64_t{capacity_} + capacity_ / 2;
  if (grown64 < needed) grown64 = needed;
  if (grown64 > kLargest) grown64 = kLargest;
  const auto capacity = static_cast<size_t>(grown64);
  if (!owned_) {
    // Out of the room given: the bytes so far move to memory of our own.
    char* own = static_cast<char*>(AllocateScratch(capacity));
    if (own == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(own, data_, size_);
    data_ = own;
    capacity_ = capacity;
    owned_ = true;
    return;
  }
  char* grown = static_cast<char*>(ReallocateScratch(data_, capacity_, capacity));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = grown;
  capacity_ = capacity;
}

void AppendUTF8(ByteBuffer& out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  // Room for the longest form is taken first, so the branches write unchecked; Commit then counts
  // the bytes used: U+20AC gives E2 82 AC, n = 3.
  char* w = out.Room(4);
  size_t n;
  if (c < 0x80) {
    w[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    w[0] = static_cast<char>(0xC0 | (c >> 6));
    w[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    w[0] = static_cast<char>(0xE0 | (c >> 12));
    w[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    w[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    w[0] = static_cast<char>(0xF0 | (c >> 18));
    w[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    w[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    w[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  out.Commit(n);
}

}  // namespace kzq::strings
