// Figures of the machine in the shape of a Mach host's: its page size, the
// state of its physical memory in pages with the paging counters since start,
// and the processor time spent in each state. Taken from sysconf,
// /proc/meminfo, /proc/vmstat and /proc/stat.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzq::darwin {

// Bytes in a page of memory.
std::size_t HostPageSize() noexcept;

// Counts of pages (HostPageSize bytes) and of events since the machine started.
struct VMStatistics {
  std::uint64_t freePages = 0;      // unused
  std::uint64_t activePages = 0;    // on the active lists, recently used
  std::uint64_t inactivePages = 0;  // on the inactive lists, to be reclaimed first
  // Held outside the pageable lists: the kernel's own memory, page tables,
  // unevictable and locked pages. What remains of the machine's memory once
  // free, active and inactive are taken away, so the four add up to it.
  std::uint64_t wiredPages = 0;
  std::uint64_t zeroFillPages = 0;  // not counted by Linux: 0
  std::uint64_t reactivations = 0;  // pages moved back to the active lists
  std::uint64_t pageIns = 0;        // pages read from storage
  std::uint64_t pageOuts = 0;       // pages written to storage
  std::uint64_t faults = 0;         // page faults
  std::uint64_t copyOnWriteFaults = 0;  // not counted by Linux: 0
  std::uint64_t lookups = 0;        // no object cache on Linux: 0
  std::uint64_t hits = 0;           // 0
};

// Processor time of all processors since start, in clock ticks
// (sysconf(_SC_CLK_TCK) a second).
struct ProcessorLoad {
  std::uint64_t user = 0;    // user mode at normal priority, guests included
  std::uint64_t system = 0;  // kernel mode, interrupts included
  std::uint64_t idle = 0;    // idle, waiting for input and output included
  std::uint64_t nice = 0;    // user mode at lowered priority
};

// Each fills its record and returns true, or returns false with errno set
// and leaves the record unchanged.
bool ReadVMStatistics(VMStatistics& statistics) noexcept;
bool ReadProcessorLoad(ProcessorLoad& load) noexcept;

}  // namespace kzq::darwin
