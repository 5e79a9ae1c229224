/*
 * Makes, fills and hands over host memory blocks, treating a host function that KZQ_HOST cannot
 * supply as a failed step. The small wrappers at the top check pointers and sizes, and the block
 * makers below build on them. rbMemoryBlockBuilder runs from its constructor through writes to
 * data() to one Finish, with its bytes in a host block or in heap memory, never both.
 */
#include "Support/Memory.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Support/HostExceptions.h"

void FreeAndClear(void** block) {
  if (block == nullptr) return;
  FreeMemory(*block);
  *block = nullptr;
}

void ClearMemory(void* block, int64_t length) {
  // The length test comes before the cast: as a size_t, -1 would become a huge count and memset
  // would run far past the block.
  if (block != nullptr && length > 0) std::memset(block, 0, static_cast<size_t>(length));
}

void FillMemory(void* block, uint8_t byte, int64_t length) {
  if (block != nullptr && length > 0) std::memset(block, byte, static_cast<size_t>(length));
}

void MoveMemory(void* destination, const void* source, int64_t length) {
  if (destination != nullptr && source != nullptr && length > 0) {
    std::memmove(destination, source, static_cast<size_t>(length));
  }
}

REALmemoryBlock AllocateMemoryBlock(int64_t size) {
  if (size < 0 || size > 0x7FFFFFFE) return nullptr;
  auto make = KZQ_HOST(newMemoryBlock);
  return make != nullptr ? make(static_cast<int32_t>(size)) : nullptr;
}

int32_t MemoryBlockSize(REALmemoryBlock block) {
  if (block == nullptr) return 0;
  auto size = KZQ_HOST(memoryBlockGetSize);
  return size != nullptr ? size(block) : 0;
}

void* MemoryBlockData(REALmemoryBlock block) {
  if (block == nullptr) return nullptr;
  auto data = KZQ_HOST(memoryBlockGetPtr);
  return data != nullptr ? data(block) : nullptr;
}

namespace {

void ReleaseBlock(REALmemoryBlock block) {
  if (block == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(reinterpret_cast<REALobject>(block));
}

void RaiseNoMemoryBlock(int64_t length) {
  char message[200];
  std::snprintf(message, sizeof message, "Failed to allocate a memoryblock with %lld bytes in size.",
                static_cast<long long>(length));
  RaiseException("OutOfMemoryException", message, 0x600, 0);
}

}  // namespace

REALmemoryBlock REALBuildMemoryblock(const void* bytes, int64_t length) {
  if (bytes == nullptr || length <= 0) return nullptr;
  REALmemoryBlock block = nullptr;
  try {
    block = AllocateMemoryBlock(length);
  } catch (const std::bad_alloc&) {
    block = nullptr;
  }
  // MemoryBlockData gives null for a null block, so a failed allocation and a block without bytes
  // meet in the one failure branch below.
  void* data = MemoryBlockData(block);
  if (block == nullptr || data == nullptr) {
    ReleaseBlock(block);
    RaiseNoMemoryBlock(length);
    return nullptr;
  }
  std::memcpy(data, bytes, static_cast<size_t>(length));
  return block;
}

void NewMemoryBlockWithConstructor(int64_t wantedSize, REALmemoryBlock* out) {
  auto newInstance = KZQ_HOST(PluginNewInstance);
  if (newInstance == nullptr || out == nullptr) return;
  REALobject object = newInstance("MemoryBlock");
  if (object == nullptr) return;
  auto block = reinterpret_cast<REALmemoryBlock>(object);
  // Looked up with the first object and kept for later calls; while the lookup gives null, the
  // next call tries again.
  static kzq::service::MemoryBlockConstructor constructor = nullptr;
  if (constructor == nullptr) {
    if (auto load = KZQ_HOST(REALLoadObjectMethod)) {
      constructor = reinterpret_cast<kzq::service::MemoryBlockConstructor>(load(object, "Constructor(bytes as Integer)"));
    }
  }
  if (constructor != nullptr) {
    constructor(block, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wantedSize))));
    // The constructor got only the low 32 bits, so a wanted size of 0x100000001 asks for 1 byte.
    // Comparing with the full 64-bit size rejects such a short block, and `out` keeps the value
    // the caller gave it.
    if (MemoryBlockSize(block) >= wantedSize) {
      *out = block;
      return;
    }
  }
  ReleaseBlock(block);
}

rbMemoryBlockBuilder::rbMemoryBlockBuilder(int64_t capacity) {
  if (capacity <= 0 || capacity > 0x7FFFFFFE) return;
  capacity_ = capacity;
  try {
    block_ = AllocateMemoryBlock(capacity);
  } catch (const std::bad_alloc&) {
    block_ = nullptr;
  }
  data_ = static_cast<unsigned char*>(MemoryBlockData(block_));
  // A block short of the full capacity goes back to the host and heap memory takes its place. That
  // memory is not zeroed, so the caller must write every byte it later passes to Finish.
  if (data_ != nullptr && MemoryBlockSize(block_) >= capacity) return;
  ReleaseBlock(block_);
  block_ = nullptr;
  heap_ = ReallocateMemory(nullptr, capacity);
  data_ = static_cast<unsigned char*>(heap_);
}

rbMemoryBlockBuilder::~rbMemoryBlockBuilder() { Release(); }

void rbMemoryBlockBuilder::Release() {
  ReleaseBlock(block_);
  block_ = nullptr;
  FreeMemory(heap_);
  heap_ = nullptr;
  data_ = nullptr;
}

REALmemoryBlock rbMemoryBlockBuilder::Finish(int64_t length) {
  // Release clears data_, so a second Finish also ends here with nil.
  if (data_ == nullptr || length <= 0) {
    Release();
    return nullptr;
  }
  if (length > capacity_) length = capacity_;
  if (block_ != nullptr) {
    bool sized = length == capacity_;
    if (!sized) {
      auto setSize = KZQ_HOST(REALSetPropValueInteger);
      // For a capacity of 4096 and a length of 1000, the block counts as shrunk only if it then
      // reports exactly 1000 bytes and still has a data pointer.
      sized = setSize != nullptr &&
              setSize(reinterpret_cast<REALobject>(block_), "Size", static_cast<int32_t>(length)) != 0 &&
              MemoryBlockSize(block_) == length && MemoryBlockData(block_) != nullptr;
    }
    if (sized) {
      REALmemoryBlock result = block_;
      // Cleared first, so that Release does not unlock the block that now belongs to the caller.
      block_ = nullptr;
      Release();
      return result;
    }
    // A block that kept its size (or lost its bytes) is no use: copy what
    // it holds, as far as it still holds it.
    data_ = static_cast<unsigned char*>(MemoryBlockData(block_));
    if (data_ == nullptr || MemoryBlockSize(block_) < length) {
      Release();
      RaiseNoMemoryBlock(length);
      return nullptr;
    }
  }
  // The copy comes before Release, because data_ points into the block or heap memory that Release
  // gives back.
  REALmemoryBlock result = REALBuildMemoryblock(data_, length);
  Release();
  return result;
}
