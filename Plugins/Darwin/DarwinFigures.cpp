// Process and virtual-memory figures, sysctl access, the open-file limit and
// the volume behind a folder item; and the Darwin plug-in's start routine.
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

#include "Darwin/HostStatistics.h"
#include "Darwin/ResourceLimits.h"
#include "Darwin/SystemControl.h"
#include "Darwin/TaskInfo.h"
#include "Darwin/Volumes.h"
#include "DarwinPlugin.h"
#include "Support/FolderItems.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/PluginEntry.h"

namespace kzq::darwinplugin {

namespace {

// Gives null when the host function cannot be had as well as when the host makes no object;
// callers check for null before they touch the instance data.
REALobject NewObject(const char* className) {
  auto make = KZQ_HOST(PluginNewInstance);
  return make != nullptr ? make(className) : nullptr;
}

// ---- DarwinTaskInfoKZQ ----

struct TaskData {
  // All fields are doubles, so one getter and one setter serve every property, each told apart by
  // its byte offset. Thirteen doubles make the 104 bytes checked below.
  double suspendCount, virtualSize, residentSize, userTime, systemTime, faults, pageIns, cowFaults, messagesSent,
      messagesReceived, systemCallsMach, systemCallsUnix, contextSwitches;
};
static_assert(sizeof(TaskData) == 104);

TaskData* Task(REALobject self) { return InstanceData<TaskData>(taskInfoClass, self); }

// Adds two times. The microseconds may sum to more than a second, and the division carries them
// over: 1 s 700000 us and 2 s 600000 us give 3 + 1.3 = 4.3.
double Seconds(const kzq::darwin::TimeValue& a, const kzq::darwin::TimeValue& b) {
  return static_cast<double>(a.seconds + b.seconds) + static_cast<double>(a.microseconds + b.microseconds) / 1000000.0;
}

RBBoolean Update(REALobject self) {
  kzq::darwin::TaskBasicInfo basic;
  kzq::darwin::TaskEvents events;
  kzq::darwin::TaskThreadTimes threads;
  // All three reads must succeed before the object is touched, so a failed update returns false
  // and leaves the earlier figures as they were, never a mix of old and new.
  if (!kzq::darwin::ReadTaskBasicInfo(basic) || !kzq::darwin::ReadTaskEvents(events) ||
      !kzq::darwin::ReadTaskThreadTimes(threads)) {
    return 0;
  }
  TaskData* d = Task(self);
  d->suspendCount = basic.suspendCount;
  // Sizes are kept whole: a process may hold more than 4 GiB.
  d->virtualSize = static_cast<double>(basic.virtualSize);
  d->residentSize = static_cast<double>(basic.residentSize);
  // In Mach's task information the basic times cover threads that have ended and the thread times
  // those still running, so the process total needs both.
  d->userTime = Seconds(basic.userTime, threads.userTime);
  d->systemTime = Seconds(basic.systemTime, threads.systemTime);
  d->faults = static_cast<double>(events.faults);
  d->pageIns = static_cast<double>(events.pageIns);
  d->cowFaults = static_cast<double>(events.copyOnWriteFaults);
  d->messagesSent = static_cast<double>(events.messagesSent);
  d->messagesReceived = static_cast<double>(events.messagesReceived);
  d->systemCallsMach = static_cast<double>(events.machSystemCalls);
  d->systemCallsUnix = static_cast<double>(events.unixSystemCalls);
  d->contextSwitches = static_cast<double>(events.contextSwitches);
  return 1;
}

// A new object is filled at once. The result of this first read is dropped; a caller who needs to
// know whether reading works calls Update and checks its boolean.
void TaskConstructor(REALobject self) { Update(self); }
void TaskDestructor(REALobject) {}

double GetTaskDouble(REALobject self, intptr_t offset) { return FieldAt<double>(Task(self), offset); }
// Writes to the object's own copy of the figure; the next successful Update replaces it.
void SetTaskDouble(REALobject self, intptr_t offset, double v) { SetFieldAt(Task(self), offset, v); }

// The offset in the entry is what GetTaskDouble and SetTaskDouble receive, so a field can move
// within TaskData without a change to the table.
#define TASK(n, m) {nullptr, n, "Double", 6, Proc(&GetTaskDouble), Proc(&SetTaskDouble), offsetof(TaskData, m), 0, 0, 0, 0, 0}
REALproperty taskProperties[] = {
    TASK("SuspendCount", suspendCount),       TASK("VirtualSize", virtualSize),
    TASK("ResidentSize", residentSize),       TASK("UserTime", userTime),
    TASK("SystemTime", systemTime),           TASK("Faults", faults),
    TASK("PageIns", pageIns),                 TASK("COWFaults", cowFaults),
    TASK("MessagesSent", messagesSent),       TASK("MessagesReceived", messagesReceived),
    TASK("SystemCallsMach", systemCallsMach), TASK("SystemCallsUnix", systemCallsUnix),
    TASK("ContextSwitches", contextSwitches),
};

REALmethodDefinition taskMethods[] = {
    {Proc(&Update), nullptr, "Update as boolean", kMethodFlags, 0, nullptr},
};

// ---- DarwinResourceUsageKZQ ----

struct UsageData {
  // The property table addresses these fields by fixed byte offsets, so their order and sizes must
  // not change without it. counts[i] lies at 20 + 4 * i, the last one at 68, which gives 72 bytes
  // in all.
  double userTime;              // 0
  double systemTime;            // 8
  uint32_t maxResidentSetSize;  // 16, in bytes
  int32_t counts[13];           // 20 to 68
};
static_assert(sizeof(UsageData) == 72);

UsageData* Usage(REALobject self) { return InstanceData<UsageData>(resourceUsageClass, self); }

// The getter's type must match the field at the offset: this one serves offsets 0 and 8,
// GetUsageUInt32 serves 16.
double GetUsageDouble(REALobject self, intptr_t offset) { return FieldAt<double>(Usage(self), offset); }
uint32_t GetUsageUInt32(REALobject self, intptr_t offset) { return FieldAt<uint32_t>(Usage(self), offset); }

// Takes an index into counts, not an offset: PageFaults has index 4 and so reads at 20 + 16 = 36.
// There is no setter, so the property is read-only.
#define USAGE(n, i) {nullptr, n, "Integer", 6, KZQ_FIELD_ACCESSOR, nullptr, 20 + 4 * (i), 0, 0, 0, 0, 0}
REALproperty usageProperties[] = {
    {nullptr, "UserTimeUsed", "Double", 6, Proc(&GetUsageDouble), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "SystemTimeUsed", "Double", 6, Proc(&GetUsageDouble), nullptr, 8, 0, 0, 0, 0, 0},
    {nullptr, "IntegralMaxResidentSetSize", "UInt32", 6, Proc(&GetUsageUInt32), nullptr, 16, 0, 0, 0, 0, 0},
    USAGE("IntegralSharedTextMemorySize", 0), USAGE("IntegralUnsharedDataSize", 1),
    USAGE("IntegralUnsharedStackSize", 2),    USAGE("PageReclaims", 3),
    USAGE("PageFaults", 4),                   USAGE("Swaps", 5),
    USAGE("BlockInputOperations", 6),         USAGE("BlockOutputOperations", 7),
    USAGE("MessagesSent", 8),                 USAGE("MessagesReceived", 9),
    USAGE("SignalsReceived", 10),             USAGE("VoluntaryContextSwitches", 11),
    USAGE("InvoluntaryContextSwitches", 12),
};

// Returns a snapshot of the whole process, which nothing refreshes later; a caller asks again for
// newer figures. The figures are read before the object is made, so a failure yields null and not
// an empty object.
REALobject GetDarwinResourceUsage() {
  rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return nullptr;
  REALobject o = NewObject("DarwinResourceUsageKZQ");
  if (o == nullptr) return nullptr;
  UsageData* d = Usage(o);
  d->userTime = static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1000000.0;
  d->systemTime = static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1000000.0;
  // Linux counts the maximum resident set in kilobytes; macOS reports bytes.
  d->maxResidentSetSize = static_cast<uint32_t>(static_cast<uint64_t>(ru.ru_maxrss) * 1024);
  // The order here must match the indices given to USAGE: ru_minflt is entry 3, PageReclaims, and
  // ru_majflt entry 4, PageFaults. Linux does not maintain several of these fields, among them the
  // shared and unshared memory sizes, swaps, messages and signals, and reports 0 for them.
  const long values[13] = {ru.ru_ixrss,   ru.ru_idrss,   ru.ru_isrss,  ru.ru_minflt, ru.ru_majflt,
                           ru.ru_nswap,   ru.ru_inblock, ru.ru_oublock, ru.ru_msgsnd, ru.ru_msgrcv,
                           ru.ru_nsignals, ru.ru_nvcsw,  ru.ru_nivcsw};
  for (int i = 0; i < 13; ++i) d->counts[i] = static_cast<int32_t>(values[i]);
  return o;
}

// ---- DarwinVMStatisticsKZQ ----

struct VMData {
  // Seventeen 32-bit fields without padding, 68 bytes. counts[i] lies at 4 + 4 * i, so the last
  // count is at 48 and the ticks begin at 52.
  int32_t pageSize;     // 0
  int32_t counts[12];   // 4 to 48
  int32_t ticksSystem;  // 52
  int32_t ticksUser;    // 56
  int32_t ticksIdle;    // 60
  int32_t ticksNice;    // 64
};
static_assert(sizeof(VMData) == 68);

// Unlike USAGE this takes the byte offset itself. The order of the entries is free, as
// CPUTicksNice at 64 before CPUTicksIdle at 60 shows; only the offsets tie them to VMData.
#define VM(n, off) {nullptr, n, "Integer", 6, KZQ_FIELD_ACCESSOR, nullptr, off, 0, 0, 0, 0, 0}
REALproperty vmProperties[] = {
    VM("Pagesize", 0),        VM("FreePages", 4),      VM("ActivePages", 8),     VM("InactivePages", 12),
    VM("WiredPages", 16),     VM("ZeroFillPages", 20), VM("Reactivations", 24),  VM("PageIns", 28),
    VM("PageOuts", 32),       VM("Faults", 36),        VM("CowFaults", 40),      VM("Lookups", 44),
    VM("Hits", 48),           VM("CPUTicksSystem", 52), VM("CPUTicksUser", 56),  VM("CPUTicksNice", 64),
    VM("CPUTicksIdle", 60),
};

REALobject GetDarwinVMStatistics() {
  size_t pageSize = kzq::darwin::HostPageSize();
  // An unknown page size falls back to 4096, so that page counts can still be turned into bytes.
  if (pageSize == 0) pageSize = 4096;
  kzq::darwin::VMStatistics vm;
  if (!kzq::darwin::ReadVMStatistics(vm)) return nullptr;
  REALobject o = NewObject("DarwinVMStatisticsKZQ");
  if (o == nullptr) return nullptr;
  VMData* d = InstanceData<VMData>(vmStatisticsClass, o);
  d->pageSize = static_cast<int32_t>(pageSize);
  // Must keep the order of the offsets in vmProperties: reactivations is entry 5 and lands at 4 +
  // 4 * 5 = 24, where Reactivations reads.
  const uint64_t values[12] = {vm.freePages,  vm.activePages, vm.inactivePages, vm.wiredPages,
                               vm.zeroFillPages, vm.reactivations, vm.pageIns,  vm.pageOuts,
                               vm.faults,     vm.copyOnWriteFaults, vm.lookups, vm.hits};
  for (int i = 0; i < 12; ++i) d->counts[i] = static_cast<int32_t>(values[i]);
  kzq::darwin::ProcessorLoad load;
  // The processor load is optional: when it cannot be read the tick fields are not written, and
  // the object is still returned with its memory figures.
  if (kzq::darwin::ReadProcessorLoad(load)) {
    d->ticksUser = static_cast<int32_t>(load.user);
    d->ticksSystem = static_cast<int32_t>(load.system);
    d->ticksIdle = static_cast<int32_t>(load.idle);
    d->ticksNice = static_cast<int32_t>(load.nice);
  }
  return o;
}

// ---- globals ----

int32_t GetMaximumOpenFileCount() {
  kzq::darwin::OpenFileLimit limit;
  // -2 marks a failed read. It differs from -1, which an unlimited value of all one bits becomes
  // when cut to 32 bits.
  if (kzq::darwin::GetOpenFileLimit(limit) != 0) return -2;
  return static_cast<int32_t>(limit.maximum);
}

void SetMaximumOpenFileCount(int32_t value) {
  kzq::darwin::OpenFileLimit limit;
  // The one value becomes both the current and the maximum limit. It is sign-extended first, so -1
  // turns into 64 one bits. No result is reported; GetMaximumOpenFileCount shows which maximum is
  // in force.
  limit.current = limit.maximum = static_cast<uint64_t>(static_cast<int64_t>(value));
  kzq::darwin::SetOpenFileLimit(limit);
}

// Reads a value in two steps: its length first, then into a buffer with room to spare.
template <typename Call>
REALmemoryBlock ReadValue(Call call, REALmemoryBlock input) {
  size_t length = 0;
  // The new value is left out here, so that it is written once, by the second call. The result is
  // ignored: if this call fails and length stays 0, the second still runs with 1024 bytes and
  // decides the outcome.
  call(nullptr, &length, nullptr, 0);
  // Keeps room within a positive 32-bit integer: a length of 0x7FFFFBFF just passes and gives
  // 0x7FFFFFFF bytes.
  if (length + 1023 > 0x7FFFFFFE) return nullptr;
  // The value may grow between the two calls, as a list of processes can; a length of 500 gets
  // 1524 bytes.
  const size_t room = length + 1024;
  void* buffer = AllocateMemory(static_cast<int64_t>(room));
  if (buffer == nullptr) return nullptr;
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so the spare
  // room does not end up in the result.
  size_t size = room;
  const void* newValue = input != nullptr ? MemoryBlockData(input) : nullptr;
  // A negative block size is raised to 0 before the conversion, since as a size_t it would become
  // a huge length. No input gives a null pointer and length 0, which makes the call a plain read.
  size_t newSize = input != nullptr ? static_cast<size_t>(std::max<int32_t>(MemoryBlockSize(input), 0)) : 0;
  REALmemoryBlock result = nullptr;
  if (call(buffer, &size, newValue, newSize) == 0) result = REALBuildMemoryblock(buffer, static_cast<int64_t>(size));
  // Reached whether the call succeeded or not, so the buffer is released on both paths.
  FreeMemory(buffer);
  return result;
}

REALmemoryBlock SystemControlWith(REALmemoryBlock name, REALmemoryBlock input) {
  const int* mib = name != nullptr ? static_cast<const int*>(MemoryBlockData(name)) : nullptr;
  // The name is an array of 32-bit integers, one per level. Bytes beyond the last whole integer
  // are ignored: 10 bytes give 2 levels. A missing name gives 0 levels.
  const unsigned levels = name != nullptr ? static_cast<unsigned>(std::max<int32_t>(MemoryBlockSize(name), 0) / 4) : 0;
  return ReadValue(
      [&](void* old, size_t* size, const void* nv, size_t ns) { return kzq::darwin::sysctl(mib, levels, old, size, nv, ns); },
      input);
}
REALmemoryBlock SystemControl(REALmemoryBlock name) { return SystemControlWith(name, nullptr); }

REALmemoryBlock SystemControlByNameWith(REALstring name, REALmemoryBlock input) {
  // n points to text held through this object, so it has to stay in scope until ReadValue has made
  // both calls.
  rbText text(name);
  const char* n = text.GetUTF8();
  // ReadValue works with a raw pointer into the input's bytes, so the block is locked until it
  // returns. The unlock below must stay paired with this on every path.
  if (input != nullptr) KZQ_HOST(REALLockObject)(reinterpret_cast<REALobject>(input));
  REALmemoryBlock r = ReadValue(
      [&](void* old, size_t* size, const void* nv, size_t ns) { return kzq::darwin::sysctlbyname(n, old, size, nv, ns); },
      input);
  if (input != nullptr) KZQ_HOST(REALUnlockObject)(reinterpret_cast<REALobject>(input));
  return r;
}
REALmemoryBlock SystemControlByName(REALstring name) { return SystemControlByNameWith(name, nullptr); }

REALmemoryBlock SystemControlNameToMIB(REALstring name) {
  rbText text(name);
  int mib[8] = {};
  // In: how many levels mib can take. Out: how many the name has. Two levels give a block of 8
  // bytes, which SystemControl accepts as its name and reads as 2 levels again.
  size_t levels = 8;
  if (kzq::darwin::sysctlnametomib(text.GetUTF8(), mib, &levels) != 0) return nullptr;
  return REALBuildMemoryblock(mib, static_cast<int64_t>(4 * levels));
}

// ---- folderitem extension ----

bool DeviceName(REALfolderItem item, char (&name)[kzq::darwin::kDeviceNameSize]) {
  rbPath path(item);
  const char* p = path.GetUTF8();
  // name is a reference to an array, so sizeof gives its full capacity; with a plain pointer
  // parameter it would give the size of the pointer. A missing path ends the test before the
  // lookup, and a lookup result of 0 means success.
  return p != nullptr && kzq::darwin::VolumeDeviceName(p, name, sizeof name) == 0;
}

// A nil item raises an exception, while an item whose device cannot be found just gives a null
// string.
REALstring VolumeName(REALfolderItem item) {
  if (item == nullptr) {
    RaiseException("NilObjectException", "folderitem is nil");
    return nullptr;
  }
  char name[kzq::darwin::kDeviceNameSize] = {};
  if (!DeviceName(item, name)) return nullptr;
  return ASCIIString(name);
}

REALstring MediaClass(REALfolderItem item) {
  if (item == nullptr) {
    RaiseException("NilObjectException", "folderitem is nil");
    return nullptr;
  }
  char name[kzq::darwin::kDeviceNameSize] = {};
  kzq::darwin::WholeMedia media;
  // The order matters: DeviceName fills name, and FindWholeMedia then searches with it. If either
  // fails, the result is null without an exception.
  if (!DeviceName(item, name) || !kzq::darwin::FindWholeMedia(name, media)) return nullptr;
  return ASCIIString(media.className);
}

REALobject MediaInfo(REALfolderItem item) {
  // A nil item raises here as in VolumeName and MediaClass, so a caller's mistake shows even
  // though a valid item gives null too.
  if (item == nullptr) {
    RaiseException("NilObjectException", "folderitem is nil");
    return nullptr;
  }
  // The registry of media exists only on macOS: there is no dictionary to hand out.
  return nullptr;
}

}  // namespace

// Task refers to this record further up, so it needs a declaration ahead of its definition and
// linkage beyond this unit; that is why the unnamed namespace is closed first. dataSize must be
// the size of the struct that InstanceData is used with.
REALclassDefinition taskInfoClass = ClassRecord({
    .name = "DarwinTaskInfoKZQ",
    .dataSize = sizeof(TaskData),
    .constructor = &TaskConstructor,
    .destructor = &TaskDestructor,
    .properties = taskProperties,
    .methods = taskMethods,
});
// Has no constructor: GetDarwinResourceUsage fills the data after creating the object.
// DarwinVMStatisticsKZQ works the same way.
REALclassDefinition resourceUsageClass =
    ClassRecord({.name = "DarwinResourceUsageKZQ", .dataSize = sizeof(UsageData), .properties = usageProperties});
REALclassDefinition vmStatisticsClass =
    ClassRecord({.name = "DarwinVMStatisticsKZQ", .dataSize = sizeof(VMData), .properties = vmProperties});

namespace {

// These functions take the folder item they are called on as their first argument, which the
// declarations do not list.
REALmethodDefinition folderItemMethods[] = {
    {Proc(&MediaClass), nullptr, "DarwinMediaClassKZQ as string", kMethodFlags, 0, nullptr},
    {Proc(&VolumeName), nullptr, "DarwinVolumeNameKZQ as string", kMethodFlags, 0, nullptr},
    {Proc(&MediaInfo), nullptr, "DarwinMediaInfoKZQ as CFDictionaryKZQ", kMethodFlags, 0, nullptr},
};
REALclassDefinition folderItemExtension = ClassRecord({.name = "folderitem", .methods = folderItemMethods});

// Proc drops the C++ type of a function, so the compiler cannot compare it with the declaration
// beside it; parameters and result must be kept in step by hand. SystemControlKZQ and
// SystemControlByNameKZQ appear twice as overloads, with and without an input block.
REALmethodDefinition globalMethods[] = {
    {Proc(&GetDarwinVMStatistics), nullptr, "GetDarwinVMStatisticsKZQ as DarwinVMStatisticsKZQ", kMethodFlags, 0, nullptr},
    {Proc(&GetDarwinResourceUsage), nullptr, "GetDarwinResourceUsageKZQ as DarwinResourceUsageKZQ", kMethodFlags, 0, nullptr},
    {Proc(&GetMaximumOpenFileCount), nullptr, "GetMaximumOpenFileCountMacOSXKZQ as integer", kMethodFlags, 0, nullptr},
    {Proc(&SetMaximumOpenFileCount), nullptr, "SetMaximumOpenFileCountMacOSXKZQ(Value as integer)", kMethodFlags, 0, nullptr},
    {Proc(&SystemControlWith), nullptr, "SystemControlKZQ(name as memoryblock, input as memoryblock) as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&SystemControl), nullptr, "SystemControlKZQ(name as memoryblock) as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&SystemControlByNameWith), nullptr, "SystemControlByNameKZQ(name as string, input as memoryblock) as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&SystemControlByName), nullptr, "SystemControlByNameKZQ(name as string) as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&SystemControlNameToMIB), nullptr, "SystemControlNameToMIBKZQ(name as string) as memoryblock", kMethodFlags, 0, nullptr},
};

}  // namespace

}  // namespace kzq::darwinplugin

// Registers the part's classes, folder item methods and global functions with the host, between
// setting the part's name and the closing PluginPartsRegistered. The records and tables passed are
// static objects, so they outlive this call. A new class has to be added to the list here before
// scripts can use it.
void RegisterPluginParts() {
  using namespace kzq::darwinplugin;
  SetPluginPartName("Darwin");
  for (REALclassDefinition* cls : {&resourceUsageClass, &vmStatisticsClass, &chmodClass, &userClass, &userListClass,
                                   &groupClass, &groupListClass, &taskInfoClass}) {
    RegisterClassDefinition(cls);
  }
  // Adds methods to the host's existing folderitem class, hence a separate call and a record
  // without instance data.
  RegisterClassExtensionDefinition(&folderItemExtension);
  RegisterGlobalMethods(globalMethods);
  PluginPartsRegistered();
}
