// The Linux plug-in: LinuxSysInfoKZQ, a snapshot of the kernel's system
// figures, and LinuxProcessKZQ, one process as /proc describes it.
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "ProcFiles.h"
#include "Support/Definitions.h"
#include "Support/HostArrays.h"
#include "Support/HostExceptions.h"
#include "Support/HostObjects.h"
#include "Support/HostStrings.h"
#include "Support/PluginEntry.h"

namespace {

using namespace kzq::linuxinfo;

// Offers the kernel's system figures and the processes under /proc as host objects. The system
// object takes all its figures at once in its constructor and scales the memory sizes to bytes. A
// process object is made by ProcessByPID, which reads the stat file at once; path, command line,
// working directory, environment and open files are read from /proc at first access and then kept.
// Kept strings and objects are owned by the process object until its destructor runs, and the
// getters add a reference for the caller.
constexpr uint32_t kUTF8 = 0x08000100;
constexpr uint32_t kASCII = 0x600;

// ---- LinuxSysInfoKZQ ----

struct SysInfoData {
  int32_t processorsConfigured;  // 0
  int32_t processors;            // 4
  int32_t physicalPages;         // 8
  int32_t availablePages;        // 12
  int32_t processes;             // 16
  int32_t afterProcesses;        // 20
  int32_t upTime;                // 24
  // The load averages as fixed-point numbers with 16 fraction bits; Loads turns them into doubles.
  uint32_t loads[3];             // 28, 32, 36
  uint64_t totalRam;             // 40
  uint64_t freeRam;
  uint64_t sharedRam;
  uint64_t bufferRam;
  uint64_t totalSwap;
  uint64_t freeSwap;
  uint64_t totalHigh;
  uint64_t freeHigh;
  uint64_t memoryUnit;           // 104
  RBBoolean valid;               // 112
};
// The host reads fields by offset, so these checks stop the build if a change to the struct moves
// the members the offsets above are given for.
static_assert(offsetof(SysInfoData, loads) == 28);
static_assert(offsetof(SysInfoData, totalRam) == 40);
static_assert(offsetof(SysInfoData, memoryUnit) == 104);
static_assert(offsetof(SysInfoData, valid) == 112);
// The class record below asks for a fixed 120 bytes. The struct's size depends on how the platform
// aligns 64-bit integers, so it is only required to fit.
static_assert(sizeof(SysInfoData) <= 120);

// Declared ahead because SysInfo needs the class record, while the record's tables need the
// functions that call SysInfo.
extern REALclassDefinition sysInfoClass;

SysInfoData* SysInfo(REALobject self) { return InstanceData<SysInfoData>(sysInfoClass, self); }

void SysInfoDestructor(REALobject) {}

// Registered as a host method and not in the class record's constructor slot. The processor and
// page counts come from separate calls, so they are filled even when sysinfo fails; Valid tells
// whether the rest is.
void SysInfoConstructor(REALobject self) {
  if (self == nullptr) return;
  SysInfoData* d = SysInfo(self);
  d->processorsConfigured = get_nprocs_conf();
  d->processors = get_nprocs();
  d->physicalPages = static_cast<int32_t>(get_phys_pages());
  d->availablePages = static_cast<int32_t>(get_avphys_pages());
  struct sysinfo info;
  std::memset(&info, 0, sizeof info);
  // Leaves before valid is set, so host code can tell missing figures from real zeros.
  if (sysinfo(&info) != 0) return;
  d->upTime = static_cast<int32_t>(info.uptime);
  for (int i = 0; i < 3; ++i) d->loads[i] = static_cast<uint32_t>(info.loads[i]);
  d->processes = info.procs;
  d->afterProcesses = info.pad;
  const uint64_t unit = info.mem_unit;
  d->memoryUnit = unit;
  // The kernel gives memory sizes in multiples of mem_unit. A unit of 0 is treated as 1 here, so
  // that the sizes are not wiped out, while MemoryUnit still reports the 0.
  const uint64_t factor = unit == 0 ? 1 : unit;
  // Widened before multiplying, since the kernel's figure may be only 32 bits: 2,000,000 units of
  // 4096 bytes make 8,192,000,000, which needs more than 32 bits.
  d->totalRam = static_cast<uint64_t>(info.totalram) * factor;
  d->freeRam = static_cast<uint64_t>(info.freeram) * factor;
  d->sharedRam = static_cast<uint64_t>(info.sharedram) * factor;
  d->bufferRam = static_cast<uint64_t>(info.bufferram) * factor;
  d->totalSwap = static_cast<uint64_t>(info.totalswap) * factor;
  d->freeSwap = static_cast<uint64_t>(info.freeswap) * factor;
  d->totalHigh = static_cast<uint64_t>(info.totalhigh) * factor;
  d->freeHigh = static_cast<uint64_t>(info.freehigh) * factor;
  d->valid = 1;
}

// Serves all the UInt64 properties; the offset in the property record selects the field.
uint64_t GetUInt64(REALobject self, intptr_t offset) { return FieldAt<uint64_t>(SysInfo(self), offset); }

// Index 0, 1 and 2 are the averages over 1, 5 and 15 minutes. Another index raises the host's
// out-of-bounds exception, and the 0 returned then is only a filler.
double Loads(REALobject self, int32_t index) {
  if (index < 0 || index >= 3) {
    RaiseOutOfBoundsException(index, 0, 3, "index", "Loads");
    return 0;
  }
  // 65536 stands for a load of 1, so a stored 98304 gives 1.5.
  return SysInfo(self)->loads[index] / 65536.0;
}

#define FIELD(name, type, member) \
  {nullptr, name, type, 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(SysInfoData, member), 0, 0, 0, 0, 0}
#define UINT64(name, member) \
  {nullptr, name, "UInt64", 6, Proc(&GetUInt64), nullptr, offsetof(SysInfoData, member), 0, 0, 0, 0, 0}

REALproperty sysInfoProperties[] = {
    FIELD("Valid", "Boolean", valid),
    FIELD("NumberOfProcesses", "Integer", processes),
    FIELD("NumberOfProcessorsConfigured", "Integer", processorsConfigured),
    FIELD("NumberOfProcessors", "Integer", processors),
    FIELD("PhysicalPages", "Integer", physicalPages),
    FIELD("availablePhysicalPages", "Integer", availablePages),
    FIELD("upTime", "Integer", upTime),
    UINT64("TotalRam", totalRam),
    UINT64("FreeRam", freeRam),
    UINT64("SharedRam", sharedRam),
    UINT64("BufferRam", bufferRam),
    UINT64("TotalSwap", totalSwap),
    UINT64("FreeSwap", freeSwap),
    UINT64("TotalHigh", totalHigh),
    UINT64("FreeHigh", freeHigh),
    UINT64("MemoryUnit", memoryUnit),
};
#undef FIELD

REALmethodDefinition sysInfoMethods[] = {
    {Proc(&Loads), nullptr, "Loads(index as integer) as double", kMethodFlags, 0, nullptr},
    {Proc(&SysInfoConstructor), nullptr, "Constructor", kMethodFlags, 0, nullptr},
};

REALclassDefinition sysInfoClass = ClassRecord({
    .name = "LinuxSysInfoKZQ",
    .dataSize = 120,
    .destructor = &SysInfoDestructor,
    .properties = sysInfoProperties,
    .methods = sysInfoMethods,
});

// ---- LinuxProcessKZQ ----

struct ProcessData {
  int32_t processID;          // 0
  int32_t parentProcessID;    // 4
  REALstring path;            // 8
  REALstring state;           // 12
  REALstring name;            // 16
  REALstring commandLine;     // 20
  REALstring workingDirectory;  // 24
  REALobject environment;     // 28
  REALobject openFiles;       // 32
  REALobject startTime;       // 36
  int32_t threads;            // 40
};
#if defined(__i386__)
static_assert(offsetof(ProcessData, path) == 8 && offsetof(ProcessData, environment) == 28 &&
              offsetof(ProcessData, threads) == 40 && sizeof(ProcessData) == 44);
#endif

extern REALclassDefinition processClass;

ProcessData* Process(REALobject self) { return InstanceData<ProcessData>(processClass, self); }

// Empty text becomes nil. The new string's single reference goes to the caller, which stores it in
// a field or releases it.
REALstring Text(const std::string& s, uint32_t encoding = kUTF8) {
  if (s.empty()) return nullptr;
  return REALBuildUnicodeString(s.data(), static_cast<int64_t>(s.size()), encoding);
}

// Drops the one reference each field may hold. Fields that were never read are still nil, and the
// objects among them are skipped.
void ProcessDestructor(REALobject self) {
  ProcessData* d = Process(self);
  for (REALstring* s : {&d->path, &d->name, &d->commandLine, &d->workingDirectory, &d->state}) {
    REALUnlockString(*s);
    *s = nullptr;
  }
  for (REALobject* o : {&d->environment, &d->openFiles, &d->startTime}) {
    if (*o != nullptr) KZQ_HOST(REALUnlockObject)(*o);
    *o = nullptr;
  }
}

void ProcessConstructorMethod(REALobject) {}

// Boot time in the host's Date measure, computed once.
double gBootTime = 0;
// Set before the attempt, so a failure is remembered too: gBootTime then stays 0 and every later
// start date is nil.
bool gBootTimeKnown = false;

// The kernel gives a start time in ticks since boot, so the boot time is worked out first as the
// current date minus the uptime. The returned date belongs to the caller.
REALobject StartDate(uint64_t ticks) {
  if (!gBootTimeKnown) {
    gBootTimeKnown = true;
    struct sysinfo info;
    REALobject now = NewDate();
    if (now != nullptr && sysinfo(&info) == 0) gBootTime = DateTotalSeconds(now) - static_cast<double>(info.uptime);
    if (now != nullptr) KZQ_HOST(REALUnlockObject)(now);
  }
  if (!(gBootTime > 0)) return nullptr;
  // At 100 ticks a second, the integer division drops the fraction: 12345 ticks add 123 seconds to
  // the boot time.
  return NewDateWithTotalSeconds(gBootTime + static_cast<double>(ticks / 100));
}

int32_t PID() { return static_cast<int32_t>(getpid()); }

// Gives nil if the process has no directory in /proc. The process can end at any moment after that
// check, so each later failure returns the object with whatever was filled so far, at least its
// ProcessID. The caller owns the returned reference.
REALobject ProcessByPID(int32_t pid) {
  if (!IsDirectory(ProcPath(pid))) return nullptr;
  auto newInstance = KZQ_HOST(PluginNewInstance);
  REALobject o = newInstance != nullptr ? newInstance("LinuxProcessKZQ") : nullptr;
  if (o == nullptr) return nullptr;
  ProcessData* d = Process(o);
  d->processID = pid;
  auto stat = ReadFileBytes(ProcPath(pid, "stat"), 65536);
  if (!stat) return o;
  auto line = ParseStatLine(*stat);
  if (!line) return o;
  d->name = Text(line->name);
  // The line gave a name but not the numbers after it, so the parent, start time, state and thread
  // count are left unset.
  if (!line->hasFields) return o;
  d->parentProcessID = line->parent;
  d->startTime = StartDate(line->startTicks);
  d->state = Text(StateText(line->state), kASCII);
  d->threads = static_cast<int32_t>(line->threads);
  return o;
}

// If the process IDs cannot be listed, the result is the array as created, with nothing appended.
REALarray Processes() {
  REALarray list = NewObjectArray(-1);
  auto ids = ProcessIDs();
  if (!ids || list == nullptr) return list;
  for (int32_t pid : *ids) {
    REALobject p = ProcessByPID(pid);
    ObjectArrayAppend(list, p);
    // Drops the reference ProcessByPID handed over, once the object has been appended.
    if (p != nullptr) KZQ_HOST(REALUnlockObject)(p);
  }
  return list;
}

// A lazily read string field: kept once read; nil is not kept.
template <typename Read>
REALstring Lazy(REALstring& field, Read read) {
  // Read runs only while the field is nil. Since Text turns empty text into nil, a failed or empty
  // read is tried again at the next access, while a successful one is never refreshed.
  if (field == nullptr) {
    if (auto text = read()) field = Text(*text);
  }
  // This extra reference is for the caller; the field keeps its own until the destructor.
  REALLockString(field);
  return field;
}

// The exe link names the program file. Reading it can fail for lack of rights, for example on
// another user's process, and the path is then nil.
REALstring GetPath(REALobject self, intptr_t) {
  ProcessData* d = Process(self);
  return Lazy(d->path, [d] { return ReadLinkTarget(ProcPath(d->processID, "exe")); });
}

REALstring GetWorkingDirectory(REALobject self, intptr_t) {
  ProcessData* d = Process(self);
  return Lazy(d->workingDirectory, [d] { return ReadLinkTarget(ProcPath(d->processID, "cwd")); });
}

REALstring GetCommandLine(REALobject self, intptr_t) {
  ProcessData* d = Process(self);
  return Lazy(d->commandLine, [d] { return ReadFileBytes(ProcPath(d->processID, "cmdline"), 8192); });
}

// The temporary string is released once the variant has been made; the variant itself belongs to
// the caller.
REALobject StringVariant(const std::string& s) {
  auto make = KZQ_HOST(StringToVariant);
  if (make == nullptr) return nullptr;
  REALstring text = Text(s);
  REALobject v = make(text);
  REALUnlockString(text);
  return v;
}

// Takes over the caller's references to key and value and drops them after the store, so freshly
// made variants can be passed in directly without leaking.
void SetEntry(REALobject dictionary, REALobject key, REALobject value) {
  DictionarySetValue(dictionary, key, value);
  if (key != nullptr) KZQ_HOST(REALUnlockObject)(key);
  if (value != nullptr) KZQ_HOST(REALUnlockObject)(value);
}

REALobject GetEnvironment(REALobject self, intptr_t) {
  ProcessData* d = Process(self);
  if (d->environment == nullptr) {
    auto data = ReadFileBytes(ProcPath(d->processID, "environ"), 65536);
    // An unreadable or empty environment is not kept: the property stays nil and the next access
    // reads the file again.
    if (data && !data->empty()) {
      if (REALobject dict = NewDictionary()) {
        for (const auto& [key, value] : ParseEnvironment(*data)) {
          // An entry without a value is stored with a nil value, which keeps it apart from one
          // whose value is present.
          SetEntry(dict, StringVariant(key), value ? StringVariant(*value) : nullptr);
        }
        d->environment = dict;
      }
    }
  }
  // The dictionary is locked for the caller while the field keeps its own reference. Later
  // accesses return this same dictionary, so changes made to it by host code show up there.
  if (d->environment != nullptr) KZQ_HOST(REALLockObject)(d->environment);
  return d->environment;
}

// Maps each file descriptor number to the target of its link. A successful read with no open files
// still gives an empty dictionary, which is kept; only a failed read leaves nil and is tried
// again.
REALobject GetOpenFiles(REALobject self, intptr_t) {
  ProcessData* d = Process(self);
  if (d->openFiles == nullptr) {
    if (auto files = OpenFiles(d->processID)) {
      if (REALobject dict = NewDictionary()) {
        auto integer = KZQ_HOST(IntegerToVariant);
        for (const auto& [fd, target] : *files) {
          SetEntry(dict, integer != nullptr ? integer(fd) : nullptr, StringVariant(target));
        }
        d->openFiles = dict;
      }
    }
  }
  if (d->openFiles != nullptr) KZQ_HOST(REALLockObject)(d->openFiles);
  return d->openFiles;
}

#define PFIELD(name, type, member) \
  {nullptr, name, type, 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(ProcessData, member), 0, 0, 0, 0, 0}
// For properties that need code to run on reading. The getters ignore the offset they are passed,
// since each one serves a single field.
#define PGET(name, type, member, getter) \
  {nullptr, name, type, 6, Proc(&getter), nullptr, offsetof(ProcessData, member), 0, 0, 0, 0, 0}

REALproperty processProperties[] = {
    PFIELD("ProcessID", "Integer", processID),
    PFIELD("ParentProcessID", "Integer", parentProcessID),
    PFIELD("Name", "String", name),
    PFIELD("StartTime", "Date", startTime),
    PGET("Path", "String", path, GetPath),
    PGET("CommandLine", "String", commandLine, GetCommandLine),
    PGET("CurrentWorkingDirectory", "String", workingDirectory, GetWorkingDirectory),
    PFIELD("State", "String", state),
    PGET("Environment", "Dictionary", environment, GetEnvironment),
    PGET("OpenFiles", "Dictionary", openFiles, GetOpenFiles),
    PFIELD("NumberOfThreads", "Integer", threads),
};

REALmethodDefinition processMethods[] = {
    {Proc(&ProcessConstructorMethod), nullptr, "Constructor", kConstructorFlags, 0, nullptr},
};

// Shared methods belong to the class and not to an instance, which is why their functions take no
// object parameter.
REALmethodDefinition processSharedMethods[] = {
    {Proc(&PID), nullptr, "PID as Integer", kMethodFlags, 0, nullptr},
    {Proc(&Processes), nullptr, "Processes as LinuxProcessKZQ()", kMethodFlags, 0, nullptr},
    {Proc(&ProcessByPID), nullptr, "ProcessByPID(ProcessID as integer) as LinuxProcessKZQ", kMethodFlags, 0, nullptr},
};

REALclassDefinition processClass = ClassRecord({
    .name = "LinuxProcessKZQ",
    .dataSize = sizeof(ProcessData),
    .destructor = &ProcessDestructor,
    .properties = processProperties,
    .methods = processMethods,
    .sharedMethods = processSharedMethods,
});

}  // namespace

// Sets the part's name, registers both classes, and reports completion last, when nothing more is
// to be added.
void RegisterPluginParts() {
  SetPluginPartName("LinuxSysInfo");
  RegisterClassDefinition(&sysInfoClass);
  RegisterClassDefinition(&processClass);
  PluginPartsRegistered();
}
