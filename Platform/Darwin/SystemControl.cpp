/*
 * Answers BSD-style sysctl queries on Linux from a fixed table of names, number pairs and reader
 * functions. A call by name or by numbers finds its table entry, and Transfer then runs the
 * entry's reader into a local Value and copies that out under the usual size rules.
 * sysctlnametomib turns a name into the numbers that sysctl accepts. Values are read afresh on
 * each call, nothing can be set, and failures return -1 with errno set.
 */
#include "Darwin/SystemControl.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "Darwin/HostStatistics.h"
#include "Darwin/ProcFiles.h"

namespace kzq::darwin {
namespace {

// Top levels and the fixed numbers below them.
constexpr int kCtlKern = 1;
constexpr int kCtlHardware = 6;
constexpr int kKernOSType = 1;
constexpr int kKernOSRelease = 2;
constexpr int kKernHostName = 10;
constexpr int kHardwareNCPU = 3;
constexpr int kHardwarePageSize = 7;
constexpr int kHardwareMemSize = 24;
// Automatically numbered names.
constexpr int kHardwarePhysicalCPU = 100;
constexpr int kHardwareLogicalCPU = 101;

// Holds one result between reader and caller. Only the first size bytes are meaningful; the rest
// of the array is not initialised.
struct Value {
  std::size_t size = 0;
  unsigned char bytes[256];

  void SetInt32(std::int32_t v) {
    std::memcpy(bytes, &v, sizeof v);
    size = sizeof v;
  }
  void SetInt64(std::int64_t v) {
    std::memcpy(bytes, &v, sizeof v);
    size = sizeof v;
  }
  // Cuts text to 255 bytes so that the terminator fits, and counts that terminator in size:
  // "Linux" gives 6.
  void SetString(const char* text) {
    std::size_t length = strnlen(text, sizeof bytes - 1);
    std::memcpy(bytes, text, length);
    bytes[length] = '\0';
    size = length + 1;
  }
};

bool Processors(Value& value, int which) {
  long count = ::sysconf(which);
  if (count < 1) {
    // sysconf reports a count of zero without an error, so errno is filled in here; for -1 it is
    // left as sysconf set it.
    if (count == 0) errno = EIO;
    return false;
  }
  value.SetInt32(static_cast<std::int32_t>(count));
  return true;
}

bool ConfiguredProcessors(Value& value) { return Processors(value, _SC_NPROCESSORS_CONF); }
bool OnlineProcessors(Value& value) { return Processors(value, _SC_NPROCESSORS_ONLN); }

// Cores online: every online processor that comes first among the threads of
// its core counts once. Without topology files each processor is a core.
bool OnlineCores(Value& value) {
  DIR* cpus = ::opendir("/sys/devices/system/cpu");
  // The fallback counts processors, not cores.
  if (cpus == nullptr) return OnlineProcessors(value);
  std::int32_t cores = 0;
  while (const dirent* entry = ::readdir(cpus)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "cpu", 3) != 0) continue;
    const char* digits = name + 3;
    std::uint64_t number = 0;
    // Directory names such as "cpufreq" have no digit after "cpu" and are skipped, as is a number
    // with anything behind it.
    if (!procfiles::ParseUnsigned(digits, number) || *digits != '\0') continue;
    char path[128];
    char text[256];
    // The boot processor often has no "online" file: it cannot go offline.
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%llu/online",
                  static_cast<unsigned long long>(number));
    // Only a file that starts with '0' rules the processor out; one that cannot be read leaves it
    // counted as online.
    if (procfiles::ReadText(path, text, sizeof text) > 0 && text[0] == '0') continue;
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%llu/topology/thread_siblings_list",
                  static_cast<unsigned long long>(number));
    if (procfiles::ReadText(path, text, sizeof text) <= 0) {
      ++cores;
      continue;
    }
    const char* p = text;
    std::uint64_t first = 0;
    // With threads 0 and 4 on one core, both lists read "0,4": processor 0 matches the first
    // number and counts, processor 4 does not. A list that does not begin with a number counts as
    // a core of its own.
    if (!procfiles::ParseUnsigned(p, first) || first == number) ++cores;
  }
  ::closedir(cpus);
  if (cores == 0) return OnlineProcessors(value);
  value.SetInt32(cores);
  return true;
}

bool PageSize(Value& value) {
  // Stored as 8 bytes, unlike the processor counts, which take 4; callers must give a buffer of
  // the matching width.
  value.SetInt64(static_cast<std::int64_t>(HostPageSize()));
  return true;
}

// The memory the kernel manages (what sysinfo reports too), read from the
// file, which gives it whole to 32-bit programs as well: emulators pass
// sysinfo's fields to those cut to 32 bits.
bool MemorySize(Value& value) {
  procfiles::NamedNumber total{"MemTotal"};
  if (!procfiles::ReadNamedNumbers("/proc/meminfo", &total, 1)) return false;
  if (!total.found || total.value == 0) {
    errno = EIO;
    return false;
  }
  // The file counts in KiB: 2048000 becomes 2097152000 bytes.
  value.SetInt64(static_cast<std::int64_t>(total.value * 1024));
  return true;
}

bool OSType(Value& value) {
  utsname names{};
  if (::uname(&names) != 0) return false;
  value.SetString(names.sysname);
  return true;
}

bool OSRelease(Value& value) {
  utsname names{};
  if (::uname(&names) != 0) return false;
  value.SetString(names.release);
  return true;
}

bool HostName(Value& value) {
  char name[sizeof value.bytes];
  if (::gethostname(name, sizeof name) != 0) return false;
  // gethostname need not terminate a name that it had to cut.
  name[sizeof name - 1] = '\0';
  value.SetString(name);
  return true;
}

// One readable value. A reader fills the Value and returns true, or returns false with errno set,
// which Transfer passes on untouched.
struct Entry {
  const char* name;
  int mib[2];
  bool (*read)(Value&);
};

// The lookups by name and by numbers both walk this table, so a new row serves all three public
// calls. Each number pair must be unique, since the first match wins.
constexpr Entry kEntries[] = {
    {"hw.ncpu", {kCtlHardware, kHardwareNCPU}, ConfiguredProcessors},
    {"hw.pagesize", {kCtlHardware, kHardwarePageSize}, PageSize},
    {"hw.memsize", {kCtlHardware, kHardwareMemSize}, MemorySize},
    {"hw.physicalcpu", {kCtlHardware, kHardwarePhysicalCPU}, OnlineCores},
    {"hw.logicalcpu", {kCtlHardware, kHardwareLogicalCPU}, OnlineProcessors},
    {"kern.ostype", {kCtlKern, kKernOSType}, OSType},
    {"kern.osrelease", {kCtlKern, kKernOSRelease}, OSRelease},
    {"kern.hostname", {kCtlKern, kKernHostName}, HostName},
};
constexpr std::size_t kEntryLevels = 2;

int Fail(int error) {
  errno = error;
  return -1;
}

const Entry* FindByName(const char* name) {
  for (const Entry& entry : kEntries) {
    if (std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

// The level count is checked first, so mib[1] is never read from a shorter array.
const Entry* FindByMIB(const int* mib, unsigned levels) {
  if (levels != kEntryLevels) return nullptr;
  for (const Entry& entry : kEntries) {
    if (entry.mib[0] == mib[0] && entry.mib[1] == mib[1]) return &entry;
  }
  return nullptr;
}

// Arguments are checked before the reader runs, so a refused call costs no file access and leaves
// old and *oldSize alone.
int Transfer(const Entry& entry, void* old, std::size_t* oldSize, const void* newValue,
             std::size_t newSize) {
  if (newValue == nullptr && newSize != 0) return Fail(EINVAL);
  if (newValue != nullptr) return Fail(EPERM);
  if (old != nullptr && oldSize == nullptr) return Fail(EINVAL);
  // With nowhere to put even a size, the call succeeds without reading the value.
  if (oldSize == nullptr) return 0;
  Value value;
  if (!entry.read(value)) return -1;
  // A null buffer asks for the size alone, so a caller can allocate and call again. Text such as
  // the host name may have changed length by then.
  if (old == nullptr) {
    *oldSize = value.size;
    return 0;
  }
  if (*oldSize < value.size) {
    // Copies what fits and leaves *oldSize as it was. "Linux" into 4 bytes gives "Linu" with no
    // terminator, and the call fails.
    std::memcpy(old, value.bytes, *oldSize);
    return Fail(ENOMEM);
  }
  std::memcpy(old, value.bytes, value.size);
  *oldSize = value.size;
  return 0;
}

}  // namespace

int sysctl(const int* mib, unsigned levels, void* old, std::size_t* oldSize,
           const void* newValue, std::size_t newSize) noexcept {
  // A bad level count is EINVAL, while a permitted count that matches no entry becomes ENOENT
  // below.
  if (mib == nullptr || levels == 0 || levels > kMaxLevels) return Fail(EINVAL);
  const Entry* entry = FindByMIB(mib, levels);
  if (entry == nullptr) return Fail(ENOENT);
  return Transfer(*entry, old, oldSize, newValue, newSize);
}

int sysctlbyname(const char* name, void* old, std::size_t* oldSize, const void* newValue,
                 std::size_t newSize) noexcept {
  if (name == nullptr) return Fail(EINVAL);
  const Entry* entry = FindByName(name);
  if (entry == nullptr) return Fail(ENOENT);
  return Transfer(*entry, old, oldSize, newValue, newSize);
}

// Here *levels counts ints, not bytes: on entry the room in mib, on success the number written. A
// null mib asks for that number only.
int sysctlnametomib(const char* name, int* mib, std::size_t* levels) noexcept {
  if (name == nullptr || levels == nullptr) return Fail(EINVAL);
  const Entry* entry = FindByName(name);
  if (entry == nullptr) return Fail(ENOENT);
  if (mib == nullptr) {
    *levels = kEntryLevels;
    return 0;
  }
  if (*levels < kEntryLevels) {
    // With room for one level, only the top-level number is written, *levels stays 1 and the call
    // fails.
    std::memcpy(mib, entry->mib, *levels * sizeof(int));
    return Fail(ENOMEM);
  }
  std::memcpy(mib, entry->mib, sizeof entry->mib);
  *levels = kEntryLevels;
  return 0;
}

}  // namespace kzq::darwin
