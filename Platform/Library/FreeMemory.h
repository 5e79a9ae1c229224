// Giving the heap's free memory back to the system. glibc keeps the pages
// of freed small blocks for reuse; malloc_trim hands them back, at a cost
// that grows with the memory freed since the last trim (about 60 ms for
// 100 MB of small blocks). So a large collection is trimmed as it is
// freed, a batch at a time (EventLoop::ReleaseInTurns), each trim a fraction
// of a millisecond. A trim on another thread would not spare the loop: it
// holds the heap's lock throughout, and the loop's next allocation waits.
//
// Large blocks are another matter: glibc maps a block of its own for each
// one above a bound and unmaps it when it is freed, but raises the bound to
// the largest such block freed so far (up to 32 MiB), so that after a burst
// of large texts (output for many browsers) the later ones come from the
// heap, between small blocks that outlive them, and their pages stay with
// the process. MapLargeBlocks holds the bound where it is.
#pragma once

#include <cstddef>

namespace kzq {

// Gives the heap's free pages back to the system, now, on the calling thread.
void TrimFreeMemory();

// Blocks of at least this many bytes get mappings of their own.
inline constexpr size_t kLargeBlockBytes = 256 * 1024;
// From now on every block of kLargeBlockBytes or more is mapped on its own
// and goes back to the system as it is freed, however large the blocks
// freed before. Set once, as an application starts.
void MapLargeBlocks();

}  // namespace kzq
