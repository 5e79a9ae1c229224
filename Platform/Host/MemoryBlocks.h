// Memory blocks: host objects of class "MemoryBlock" owning a byte area of a
// given size, zero-filled when made. Plug-ins make them with newMemoryBlock
// and reach the bytes through memoryBlockGetPtr and memoryBlockGetSize; the
// class also has "Constructor(bytes as Integer)", which gives an existing
// block a new zeroed area of that size, and the Integer property "Size",
// whose setter resizes the block and keeps its bytes (read and set through
// REALGetPropValueInteger and REALSetPropValueInteger).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Host/HostTypes.h"
#include "Host/Objects.h"

namespace kzq {

ClassInfo* MemoryBlockClass();

// A new block of `size` zero bytes (owned); null for a negative size, when
// memory runs out or when a failure is injected. A block of size 0 still has
// a data pointer.
REALmemoryBlock NewMemoryBlock(int64_t size);
// A new block holding a copy of the bytes (owned), or null.
REALmemoryBlock NewMemoryBlock(std::string_view bytes);
bool IsMemoryBlock(REALobject o);
unsigned char* MemoryBlockBytes(REALmemoryBlock block);  // null for null
int32_t MemoryBlockSize(REALmemoryBlock block);          // 0 for null

// Failure injection for tests: from now on, requests for at least `fromSize`
// bytes (through newMemoryBlock or the constructor) fail as the mode says.
enum class MemoryBlockFailure {
  None,    // blocks are made as asked
  NoBlock, // no block is made (null)
  NoData,  // a block is made, but its data pointer is null and its size 0
};
void InjectMemoryBlockFailure(MemoryBlockFailure mode, int64_t fromSize = 0);

}  // namespace kzq
