/*
 * Keeps each block's bytes in a separately allocated area; the instance's class data holds just
 * the pointer to it and its size. The class is registered on first use, and testing a non-null
 * object with IsMemoryBlock triggers that, so Data must come after such a test. Creation is two
 * steps, NewInstance and then Allocate, and the host destructor frees the area when the last
 * reference goes. The injected failure mode is shared by creation, the constructor and resizing,
 * and is consulted before any memory is requested.
 */
#include "Host/MemoryBlocks.h"

#include <cstdlib>
#include <cstring>

#include "Host/Host.h"

namespace kzq {

namespace {

// Instances start zeroed, so a block on which Allocate has not run yet reads as a null pointer and
// size 0.
struct BlockData {
  unsigned char* bytes;
  int32_t size;
};

ClassInfo* gMemoryBlock = nullptr;
MemoryBlockFailure gFailure = MemoryBlockFailure::None;
int64_t gFailureFrom = 0;

BlockData* Data(REALobject o) { return reinterpret_cast<BlockData*>(gMemoryBlock->Data(o)); }

// With gFailureFrom at 100, a request for 99 bytes goes ahead and one for 100 meets the injected
// mode.
MemoryBlockFailure FailureFor(int64_t size) {
  return size >= gFailureFrom ? gFailure : MemoryBlockFailure::None;
}

// Gives the block a new zeroed area of `size` bytes; false (and the block
// left with no bytes) when that cannot be done.
bool Allocate(REALobject o, int64_t size) {
  BlockData* d = Data(o);
  std::free(d->bytes);
  d->bytes = nullptr;
  d->size = 0;
  // The range is tested while the size is still 64 bits wide: 2147483648 is refused here, where
  // narrowing it to int32_t first would make it negative.
  if (size < 0 || size > INT32_MAX || FailureFor(size) != MemoryBlockFailure::None) return false;
  // One byte at least, so that an empty block has a data pointer too.
  d->bytes = static_cast<unsigned char*>(std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1));
  if (d->bytes == nullptr) return false;
  d->size = static_cast<int32_t>(size);
  return true;
}

// Has no result to report failure with; the caller sees it as a null data pointer and size 0.
void Constructor(REALobject o, int32_t size) {
  if (IsMemoryBlock(o)) Allocate(o, size);
}

// "Size": setting it gives the block that many bytes, keeping those it had
// (as many as fit) and zero-filling the new ones; a size that cannot be had
// leaves the block as it was.
int32_t GetSize(REALobject o, intptr_t) { return MemoryBlockSize(o); }

void SetSize(REALobject o, intptr_t, int32_t size) {
  if (!IsMemoryBlock(o) || size < 0 || FailureFor(size) != MemoryBlockFailure::None) return;
  BlockData* d = Data(o);
  // A block without an area has no bytes to keep, so it gets a fresh zeroed one.
  if (d->bytes == nullptr) {
    Allocate(o, size);
    return;
  }
  if (size == d->size) return;
  // The result goes into its own variable because a failed realloc leaves the old area valid and
  // still owned by the block. Size 0 asks for one byte, since realloc with 0 may free the area and
  // return null.
  auto* bytes = static_cast<unsigned char*>(std::realloc(d->bytes, size > 0 ? static_cast<size_t>(size) : 1));
  if (bytes == nullptr) return;
  // realloc leaves added bytes undefined; growing from 10 to 16 clears bytes 10 to 15.
  if (size > d->size) std::memset(bytes + d->size, 0, static_cast<size_t>(size - d->size));
  d->bytes = bytes;
  d->size = size;
}

REALmemoryBlock NewBlockService(int32_t size) { return NewMemoryBlock(size); }
void* GetPtrService(REALmemoryBlock block) { return MemoryBlockBytes(block); }
int32_t GetSizeService(REALmemoryBlock block) { return MemoryBlockSize(block); }

}  // namespace

ClassInfo* MemoryBlockClass() {
  if (gMemoryBlock == nullptr) {
    ObjectSpace& space = ObjectSpace::Get();
    ClassInfo* cls = space.AddClass("MemoryBlock", "", sizeof(BlockData));
    cls->hostDestructor = [cls](REALobject o) {
      auto* d = reinterpret_cast<BlockData*>(cls->Data(o));
      std::free(d->bytes);
      d->bytes = nullptr;
      d->size = 0;
    };
    cls->methods.push_back({"Constructor(bytes as Integer)", "constructor", reinterpret_cast<void*>(&Constructor), false});
    PropertyInfo size;
    size.name = "Size";
    size.type = "Integer";
    size.getter = reinterpret_cast<void*>(&GetSize);
    size.setter = reinterpret_cast<void*>(&SetSize);
    size.owner = cls;
    cls->properties.push_back(size);
    gMemoryBlock = cls;
    // Data needs the resolved offset, which is 16 here: without a superclass the data follows the
    // header directly.
    space.ResolveClasses();
  }
  return gMemoryBlock;
}

bool IsMemoryBlock(REALobject o) { return o != nullptr && o->cls != nullptr && o->cls->IsA(MemoryBlockClass()); }

REALmemoryBlock NewMemoryBlock(int64_t size) {
  if (size < 0 || size > INT32_MAX) return nullptr;
  switch (FailureFor(size)) {
    case MemoryBlockFailure::NoBlock:
      return nullptr;
    case MemoryBlockFailure::NoData:
      // Allocate is skipped, so the zeroed instance itself provides the null pointer and size 0.
      return ObjectSpace::Get().NewInstance(MemoryBlockClass());
    case MemoryBlockFailure::None:
      break;
  }
  REALobject o = ObjectSpace::Get().NewInstance(MemoryBlockClass());
  if (o == nullptr) return nullptr;
  if (!Allocate(o, size)) {
    ObjectSpace::Unlock(o);
    return nullptr;
  }
  return o;
}

REALmemoryBlock NewMemoryBlock(std::string_view bytes) {
  REALmemoryBlock block = NewMemoryBlock(static_cast<int64_t>(bytes.size()));
  if (block != nullptr && !bytes.empty()) {
    unsigned char* at = MemoryBlockBytes(block);
    // Reached in NoData mode, where the block exists but has nowhere to copy to.
    if (at == nullptr) {
      ObjectSpace::Unlock(block);
      return nullptr;
    }
    std::memcpy(at, bytes.data(), bytes.size());
  }
  return block;
}

unsigned char* MemoryBlockBytes(REALmemoryBlock block) { return IsMemoryBlock(block) ? Data(block)->bytes : nullptr; }

int32_t MemoryBlockSize(REALmemoryBlock block) { return IsMemoryBlock(block) ? Data(block)->size : 0; }

void InjectMemoryBlockFailure(MemoryBlockFailure mode, int64_t fromSize) {
  gFailure = mode;
  gFailureFrom = fromSize;
}

void InstallMemoryBlockServices(Host& host) {
  MemoryBlockClass();
  host.Provide("newMemoryBlock", reinterpret_cast<void*>(&NewBlockService));
  host.Provide("memoryBlockGetPtr", reinterpret_cast<void*>(&GetPtrService));
  host.Provide("memoryBlockGetSize", reinterpret_cast<void*>(&GetSizeService));
}

}  // namespace kzq
