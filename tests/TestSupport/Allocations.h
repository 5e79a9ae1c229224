// Counts the heap allocations of the test program and of every library it
// loads. Compile Allocations.cpp into the test binary itself: it replaces the
// C library's malloc family (or, under a sanitizer that owns the allocator,
// installs the sanitizer's allocation hooks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzq::test {

// Allocations of any size made by any thread between Start and Stop.
void StartCountingAllocations();
int64_t StopCountingAllocations();

// Blocks of exactly `size` bytes, from now on: how many were allocated, and
// how many of those were freed.
void TrackBlocksOf(size_t size);
int64_t TrackedAllocations();
int64_t TrackedFrees();

}  // namespace kzq::test
