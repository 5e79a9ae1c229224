// Figures of the running process in the shape of a Mach task's: its sizes and
// the times of its terminated threads, its event counters, and the times of
// its live threads. Every figure is the process's own, taken from /proc/self
// and getrusage; the counters Linux does not keep read 0.
#pragma once

#include <cstdint>

namespace kzq::darwin {

// A span of processor time, microseconds always below 1000000.
struct TimeValue {
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;
};

struct TaskBasicInfo {
  // How often the task was suspended and not resumed: a process reading its
  // own figures is running, so 0.
  std::int32_t suspendCount = 0;
  std::uint64_t virtualSize = 0;   // bytes of address space
  std::uint64_t residentSize = 0;  // bytes in memory
  // Processor time of the threads that have ended: the process's total less
  // the live threads' (TaskThreadTimes), never below 0.
  TimeValue userTime;
  TimeValue systemTime;
};

struct TaskEvents {
  std::uint64_t faults = 0;             // all page faults
  std::uint64_t pageIns = 0;            // faults that had to read the page in
  std::uint64_t copyOnWriteFaults = 0;  // not counted by Linux: 0
  std::uint64_t messagesSent = 0;       // no Mach messages on Linux: 0
  std::uint64_t messagesReceived = 0;   // 0
  std::uint64_t machSystemCalls = 0;    // no Mach traps on Linux: 0
  std::uint64_t unixSystemCalls = 0;    // not counted by Linux: 0
  std::uint64_t contextSwitches = 0;    // voluntary and involuntary
};

// Processor time of the threads alive now.
struct TaskThreadTimes {
  TimeValue userTime;
  TimeValue systemTime;
};

// Each fills its record and returns true, or returns false with errno set
// and leaves the record unchanged.
bool ReadTaskBasicInfo(TaskBasicInfo& info) noexcept;
bool ReadTaskEvents(TaskEvents& events) noexcept;
bool ReadTaskThreadTimes(TaskThreadTimes& times) noexcept;

}  // namespace kzq::darwin
