#include "Darwin/TaskInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Darwin/ProcFiles.h"

namespace kzq::darwin {
namespace {

constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;

TimeValue FromMicroseconds(std::uint64_t microseconds) {
  TimeValue value;
  value.seconds = static_cast<std::int64_t>(microseconds / kMicrosecondsPerSecond);
  value.microseconds = static_cast<std::int32_t>(microseconds % kMicrosecondsPerSecond);
  return value;
}

std::uint64_t ToMicroseconds(const timeval& value) {
  if (value.tv_sec < 0 || value.tv_usec < 0) return 0;
  return static_cast<std::uint64_t>(value.tv_sec) * kMicrosecondsPerSecond +
         static_cast<std::uint64_t>(value.tv_usec);
}

std::uint64_t Difference(std::uint64_t total, std::uint64_t part) {
  return total > part ? total - part : 0;
}

// Adds the user and system clock ticks of one thread, read from its stat
// line; false when the thread has gone or the line cannot be read.
bool AddThreadTicks(const char* statPath, std::uint64_t& userTicks, std::uint64_t& systemTicks) {
  char text[1024];
  if (procfiles::ReadText(statPath, text, sizeof text) <= 0) return false;
  // The command name in parentheses may hold blanks and parentheses itself;
  // the fields that follow start after the last closing one.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return false;
  ++p;
  // Fields after the name: state, ppid, pgrp, session, tty, tpgid, flags,
  // minflt, cminflt, majflt, cmajflt, utime, stime.
  for (int field = 0; field < 11; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  if (!procfiles::ParseUnsigned(p, user) || !procfiles::ParseUnsigned(p, system)) return false;
  userTicks += user;
  systemTicks += system;
  return true;
}

// Microseconds of user and system time of the live threads: the calling
// thread's own to the microsecond, the others' in clock ticks.
bool LiveThreadMicroseconds(std::uint64_t& user, std::uint64_t& system) {
  rusage own{};
  if (::getrusage(RUSAGE_THREAD, &own) != 0) return false;
  long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) ticksPerSecond = 100;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  const auto self = static_cast<std::uint64_t>(::gettid());
  std::uint64_t userTicks = 0;
  std::uint64_t systemTicks = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    const char* digits = entry->d_name;
    std::uint64_t thread = 0;
    if (!procfiles::ParseUnsigned(digits, thread) || *digits != '\0' || thread == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%llu/stat", static_cast<unsigned long long>(thread));
    // A thread that ended after the listing simply drops out.
    AddThreadTicks(path, userTicks, systemTicks);
  }
  ::closedir(tasks);
  const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
  user = ToMicroseconds(own.ru_utime) + userTicks * kMicrosecondsPerSecond / perSecond;
  system = ToMicroseconds(own.ru_stime) + systemTicks * kMicrosecondsPerSecond / perSecond;
  return true;
}

}  // namespace

bool ReadTaskBasicInfo(TaskBasicInfo& info) noexcept {
  // statm: total and resident size in pages, then figures not needed here.
  char text[256];
  if (procfiles::ReadText("/proc/self/statm", text, sizeof text) <= 0) return false;
  const char* p = text;
  std::uint64_t sizePages = 0;
  std::uint64_t residentPages = 0;
  if (!procfiles::ParseUnsigned(p, sizePages) || !procfiles::ParseUnsigned(p, residentPages)) {
    errno = EIO;
    return false;
  }
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return false;
  std::uint64_t liveUser = 0;
  std::uint64_t liveSystem = 0;
  if (!LiveThreadMicroseconds(liveUser, liveSystem)) return false;

  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) pageSize = 4096;
  const auto bytesPerPage = static_cast<std::uint64_t>(pageSize);
  info.suspendCount = 0;
  info.virtualSize = sizePages * bytesPerPage;
  info.residentSize = residentPages * bytesPerPage;
  info.userTime = FromMicroseconds(Difference(ToMicroseconds(usage.ru_utime), liveUser));
  info.systemTime = FromMicroseconds(Difference(ToMicroseconds(usage.ru_stime), liveSystem));
  return true;
}

bool ReadTaskEvents(TaskEvents& events) noexcept {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return false;
  auto count = [](long value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; };
  events = TaskEvents{};
  events.faults = count(usage.ru_minflt) + count(usage.ru_majflt);
  events.pageIns = count(usage.ru_majflt);
  events.contextSwitches = count(usage.ru_nvcsw) + count(usage.ru_nivcsw);
  return true;
}

bool ReadTaskThreadTimes(TaskThreadTimes& times) noexcept {
  std::uint64_t user = 0;
  std::uint64_t system = 0;
  if (!LiveThreadMicroseconds(user, system)) return false;
  times.userTime = FromMicroseconds(user);
  times.systemTime = FromMicroseconds(system);
  return true;
}

}  // namespace kzq::darwin
