// The allocator and the handle calls of the Linux builds: the C library's
// allocator, and handles as plain blocks with a size word in front.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Support/Memory.h"

namespace {
int64_t gAllocationLimit = -1;
constexpr int64_t kLargestBlock = 0x7FFFFFFF;
constexpr int64_t kLargestHandle = 0x7FFFFFF0;
constexpr size_t kSizeWord = 4;

unsigned char* Bytes(Handle h) { return reinterpret_cast<unsigned char*>(h); }
}  // namespace

void* AllocateMemory(int64_t size) {
  if (size <= 0 || size > kLargestBlock) return nullptr;
  if (gAllocationLimit >= 0 && size > gAllocationLimit) return nullptr;
  return std::calloc(1, static_cast<size_t>(size));
}

void FreeMemory(void* block) { std::free(block); }

void* ReallocateMemory(void* block, int64_t size) {
  // A size the word cannot hold is refused, not cut to its low bits.
  if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
  return std::realloc(block, static_cast<size_t>(size));
}

void SetAllocationLimit(int64_t bytes) { gAllocationLimit = bytes; }

Handle NewHandle(int64_t size) {
  if (size < 0 || size > kLargestBlock) return nullptr;
  // The size word starts at 0: callers track their capacity themselves.
  return static_cast<Handle>(AllocateMemory(static_cast<int64_t>(kSizeWord) + size));
}

Handle SetHandleSize(Handle handle, int64_t size) {
  if (size < 0 || size > kLargestHandle) {
    FreeMemory(handle);
    return nullptr;
  }
  void* moved = std::realloc(handle, kSizeWord + static_cast<size_t>(size));
  if (moved == nullptr) {
    // Null always means the handle is gone, so that nothing is lost unseen.
    FreeMemory(handle);
    return nullptr;
  }
  const uint32_t word = static_cast<uint32_t>(size);
  std::memcpy(moved, &word, kSizeWord);
  return static_cast<Handle>(moved);
}

uint32_t GetHandleSize(Handle handle) {
  if (handle == nullptr) return 0;
  uint32_t word;
  std::memcpy(&word, handle, kSizeWord);
  return word;
}

void* HLock(Handle handle) { return handle != nullptr ? Bytes(handle) + kSizeWord : nullptr; }

void HUnlock(Handle) {}

void DisposeHandle(Handle handle) { FreeMemory(handle); }
