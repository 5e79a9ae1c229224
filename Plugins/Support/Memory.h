// Working memory of plug-in code, host memory blocks, and the Linux
// replacement of the classic Memory Manager handle calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/HostInterface.h"

// Plain blocks: zero-filled; null for a size of 0 or less or above 0x7FFFFFFF.
void* AllocateMemory(int64_t size);
void FreeMemory(void* block);  // null allowed
// Frees the block the pointer points at, when there is one, and clears the pointer.
void FreeAndClear(void** block);
template <typename T>
void FreeAndClear(T** block) {
  FreeMemory(*block);
  *block = nullptr;
}
void* ReallocateMemory(void* block, int64_t size);
void ClearMemory(void* block, int64_t length);
void FillMemory(void* block, uint8_t byte, int64_t length);
void MoveMemory(void* destination, const void* source, int64_t length);  // overlapping allowed

// For tests: allocations through AllocateMemory of more than `bytes` bytes
// fail from now on; a negative value lifts the limit.
void SetAllocationLimit(int64_t bytes);

// Handles: a block of 4 + n bytes whose first 4 bytes hold the size that
// SetHandleSize stored, the data following.
struct HandleBlock;
typedef HandleBlock* Handle;
// A zeroed handle of n data bytes whose size word is 0 (not n); null for n
// below 0 or above 0x7FFFFFFF.
Handle NewHandle(int64_t size);
// Reallocates to n data bytes and stores n; the handle may move. Null for n
// below 0 or above 0x7FFFFFF0 and when the reallocation fails: the handle is
// then freed, and the old one must not be used in either case.
Handle SetHandleSize(Handle handle, int64_t size);
uint32_t GetHandleSize(Handle handle);  // the size word; 0 for null
void* HLock(Handle handle);             // the data; null for null
void HUnlock(Handle handle);
void DisposeHandle(Handle handle);

// Host memory blocks (owned by the caller).
REALmemoryBlock AllocateMemoryBlock(int64_t size);  // nil below 0 or above 0x7FFFFFFE
int32_t MemoryBlockSize(REALmemoryBlock block);     // 0 for nil
void* MemoryBlockData(REALmemoryBlock block);       // null for nil
// A new block holding a copy of the bytes, or nil: nothing is raised for no
// bytes, "OutOfMemoryException" when the block cannot be made.
REALmemoryBlock REALBuildMemoryblock(const void* bytes, int64_t length);
// A "MemoryBlock" made through its constructor; stored into `out` when it
// reaches the wanted size.
void NewMemoryBlockWithConstructor(int64_t wantedSize, REALmemoryBlock* out);

// A host memory block written in place: a block of `capacity` bytes is made,
// the caller writes through data(), and Finish shrinks it to the bytes
// written through its "Size" property. Where the host cannot shrink a block,
// the bytes are copied into a new block of the right size; where it cannot
// make one, they go into working memory and are copied at Finish.
class rbMemoryBlockBuilder {
 public:
  explicit rbMemoryBlockBuilder(int64_t capacity);
  ~rbMemoryBlockBuilder();
  rbMemoryBlockBuilder(const rbMemoryBlockBuilder&) = delete;
  rbMemoryBlockBuilder& operator=(const rbMemoryBlockBuilder&) = delete;

  // Null when the capacity is 0 or less, above 0x7FFFFFFE, or cannot be had.
  unsigned char* data() const { return data_; }
  int64_t capacity() const { return capacity_; }
  bool InPlace() const { return block_ != nullptr; }

  // A block of the first `length` bytes (at most the capacity), owned by the
  // caller; nil without an exception for a length of 0 or less, and as
  // REALBuildMemoryblock raises it when no block can be had. Once only.
  REALmemoryBlock Finish(int64_t length);

 private:
  void Release();

  REALmemoryBlock block_ = nullptr;
  void* heap_ = nullptr;
  unsigned char* data_ = nullptr;
  int64_t capacity_ = 0;
};
