#include "Darwin/HostStatistics.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "Darwin/ProcFiles.h"

namespace kzq::darwin {

std::size_t HostPageSize() noexcept {
  long pageSize = ::sysconf(_SC_PAGESIZE);
  return pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
}

bool ReadVMStatistics(VMStatistics& statistics) noexcept {
  enum { kTotal, kFree, kActive, kInactive, kMemoryCount };
  procfiles::NamedNumber memory[kMemoryCount] = {
      {"MemTotal"}, {"MemFree"}, {"Active"}, {"Inactive"}};
  if (!procfiles::ReadNamedNumbers("/proc/meminfo", memory, kMemoryCount)) return false;
  for (const auto& number : memory) {
    if (!number.found) {
      errno = EIO;
      return false;
    }
  }
  enum { kActivations, kPagedIn, kPagedOut, kFaults, kEventCount };
  procfiles::NamedNumber events[kEventCount] = {
      {"pgactivate"}, {"pgpgin"}, {"pgpgout"}, {"pgfault"}};
  // Without /proc/vmstat the counters stay 0; the memory figures still hold.
  procfiles::ReadNamedNumbers("/proc/vmstat", events, kEventCount);

  // /proc/meminfo and pgpgin/pgpgout count in KiB.
  const std::uint64_t kibPerPage = HostPageSize() >= 1024 ? HostPageSize() / 1024 : 1;
  const std::uint64_t total = memory[kTotal].value / kibPerPage;
  VMStatistics result;
  result.freePages = memory[kFree].value / kibPerPage;
  result.activePages = memory[kActive].value / kibPerPage;
  result.inactivePages = memory[kInactive].value / kibPerPage;
  const std::uint64_t listed = result.freePages + result.activePages + result.inactivePages;
  result.wiredPages = total > listed ? total - listed : 0;
  result.reactivations = events[kActivations].value;
  result.pageIns = events[kPagedIn].value / kibPerPage;
  result.pageOuts = events[kPagedOut].value / kibPerPage;
  result.faults = events[kFaults].value;
  statistics = result;
  return true;
}

bool ReadProcessorLoad(ProcessorLoad& load) noexcept {
  // The first line sums all processors: "cpu  user nice system idle iowait
  // irq softirq steal guest guest_nice". Only that line is read; the file
  // goes on for long on machines with many processors.
  char text[1024];
  if (procfiles::ReadText("/proc/stat", text, sizeof text) <= 0) return false;
  if (std::strncmp(text, "cpu ", 4) != 0) {
    errno = EIO;
    return false;
  }
  const char* p = text + 4;
  std::uint64_t ticks[7] = {};
  for (auto& value : ticks) {
    if (!procfiles::ParseUnsigned(p, value)) {
      errno = EIO;
      return false;
    }
  }
  // Time stolen by a hypervisor was spent on other machines and is left out.
  load.user = ticks[0];
  load.nice = ticks[1];
  load.system = ticks[2] + ticks[5] + ticks[6];
  load.idle = ticks[3] + ticks[4];
  return true;
}

}  // namespace kzq::darwin
