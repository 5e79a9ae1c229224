// Giving the heap's free memory back to the system. glibc keeps the pages
// of freed small blocks for reuse; malloc_trim hands them back, at a cost
// that grows with the memory freed since the last trim (about 60 ms for
// 100 MB of small blocks). So a large collection is trimmed as it is
// freed, a batch at a time (EventLoop::ReleaseInTurns), each trim a fraction
// of a millisecond. A trim on another thread would not spare the loop: it
// holds the heap's lock throughout, and the loop's next allocation waits.
#pragma once

namespace kzq {

// Gives the heap's free pages back to the system, now, on the calling thread.
void TrimFreeMemory();

}  // namespace kzq
