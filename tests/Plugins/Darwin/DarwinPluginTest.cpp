// The Darwin plug-in, built over the Linux stand-in for the macOS calls,
// loaded by the host and called through its exact declarations.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/FolderItems.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"

namespace {

// The tests load the plug-in into the host, bind its functions by their exact declaration text and
// compare the results with what libc reports for the same machine: the user database, file status,
// resource usage and sysconf. The fixture's helpers bind by key at each call, so a getter takes
// one line. Objects that New or the plug-in hands out belong to the test, which unlocks them;
// returned strings go into a StringRef, and returned memory blocks mostly through Block. The
// file's suffix follows the pointer size: 8 bytes select ".linuxintel64", otherwise
// ".linuxintel32".
const std::string kPlugin =
    std::string(KZQ_PLUGIN_DIR) + "/libKZQDarwin" + (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");

class DarwinPlugin : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The classes are resolved after loading, since
  // New finds them by name.
  static void SetUpTestSuite() {
    kzq::Host::Get().LoadPlugin(kPlugin);
    kzq::Host::Get().ResolveClasses();
  }
  static REALobject New(const char* cls) { return kzq::ObjectSpace::Get().NewInstance(cls); }
  // Copies the bytes while s still holds the string, so the result does not depend on the
  // plug-in's string afterwards.
  static std::string Str(REALobject o, const std::string& key) {
    kzq::StringRef s(kzq::Bind<REALstring(REALobject)>(key)(o));
    return std::string(s.bytes());
  }
  static int32_t Int(REALobject o, const std::string& key) { return kzq::Bind<int32_t(REALobject)>(key)(o); }
  static double Dbl(REALobject o, const std::string& key) { return kzq::Bind<double(REALobject)>(key)(o); }
  // Uses the block up: it copies the bytes, then unlocks it, so the caller must not touch b again.
  static std::string Block(REALmemoryBlock b) {
    std::string s(reinterpret_cast<const char*>(kzq::MemoryBlockBytes(b)), static_cast<size_t>(kzq::MemoryBlockSize(b)));
    kzq::ObjectSpace::Unlock(b);
    return s;
  }
};

TEST_F(DarwinPlugin, RegistersWhatTheConsoleBinds) {
  for (const char* key : {
           "DarwinChmodKZQ.__init", "DarwinTaskInfoKZQ.__init", "DarwinTaskInfoKZQ.__exit", "DarwinUserKZQ.__exit",
           "DarwinUserListKZQ.__init", "DarwinUserListKZQ.__exit", "DarwinGroupKZQ.__exit",
           "DarwinGroupListKZQ.__init", "DarwinGroupListKZQ.__exit",
           "DarwinUserKZQ.LoadUserByName(name as string)", "DarwinUserKZQ.CurrentEffectiveUserID as integer",
           "DarwinUserListKZQ.User(index as integer) as DarwinUserKZQ",
           "DarwinGroupKZQ.UserName(index as integer) as string",
           "DarwinGroupListKZQ.Group(index as integer) as DarwinGroupKZQ",
           "DarwinChmodKZQ.chown(path as string, uid as integer, gid as integer) as integer",
           "DarwinChmodKZQ.size.Get", "DarwinChmodKZQ.size.Set", "DarwinChmodKZQ.blocks.Get", "DarwinChmodKZQ.Gen",
           "DarwinTaskInfoKZQ.VirtualSize.Get", "DarwinTaskInfoKZQ.ContextSwitches.Set",
           "DarwinTaskInfoKZQ.Update as boolean", "DarwinResourceUsageKZQ.IntegralMaxResidentSetSize.Get",
           "DarwinResourceUsageKZQ.UserTimeUsed.Get", "DarwinResourceUsageKZQ.SystemTimeUsed.Get",
           "DarwinVMStatisticsKZQ.CPUTicksIdle",
           "DarwinGlobalsKZQ.GetDarwinVMStatisticsKZQ as DarwinVMStatisticsKZQ",
           "DarwinGlobalsKZQ.GetDarwinResourceUsageKZQ as DarwinResourceUsageKZQ",
           "DarwinGlobalsKZQ.SystemControlKZQ(name as memoryblock, input as memoryblock) as memoryblock",
           "DarwinGlobalsKZQ.SystemControlNameToMIBKZQ(name as string) as memoryblock",
           "folderitemDarwinExtensionKZQ.DarwinVolumeNameKZQ(extends ref as folderitem) as string",
           "folderitemDarwinExtensionKZQ.DarwinMediaInfoKZQ(extends ref as folderitem) as CFDictionaryKZQ"}) {
    // The key is matched as text, parameter names included, so a changed declaration counts as
    // missing. The message names the key that failed.
    EXPECT_NE(kzq::Host::Get().Find(key), nullptr) << key;
  }
  // The classes in their order, with their data sizes raised to multiples of 16.
  std::vector<std::string> classes;
  for (const auto& lib : kzq::Host::Get().Libraries()) {
    // Picked by path, as the host may list other libraries. If the plug-in is not among them, the
    // vector stays empty and the comparison below fails.
    if (lib.path == kPlugin) classes = lib.classes;
  }
  // Comparing vectors checks the order as well as the names.
  EXPECT_EQ(classes, (std::vector<std::string>{"DarwinResourceUsageKZQ", "DarwinVMStatisticsKZQ", "DarwinChmodKZQ",
                                               "DarwinUserKZQ", "DarwinUserListKZQ", "DarwinGroupKZQ",
                                               "DarwinGroupListKZQ", "DarwinTaskInfoKZQ"}));
  // 112 is 7 times 16.
  EXPECT_EQ(kzq::ObjectSpace::Get().FindClass("DarwinTaskInfoKZQ")->record[3], 112);
}

TEST_F(DarwinPlugin, UsersAndGroups) {
  REALobject user = New("DarwinUserKZQ");
  auto byName = kzq::Bind<void(REALobject, REALstring)>("DarwinUserKZQ.LoadUserByName(name as string)");
  auto byID = kzq::Bind<void(REALobject, int32_t)>("DarwinUserKZQ.LoadUserByID(userid as integer)");
  // Loads a user known to exist first, so that the failed lookup below has something to clear.
  byID(user, 0);
  EXPECT_TRUE(kzq::Bind<bool(REALobject)>("DarwinUserKZQ.Ready")(user));
  EXPECT_EQ(Str(user, "DarwinUserKZQ.Name"), "root");
  EXPECT_EQ(Str(user, "DarwinUserKZQ.HomePath"), "/root");
  // An unknown name clears what the object held.
  kzq::StringRef unknown("no-such-user-kzq", 0x08000100);
  byName(user, unknown.get());
  EXPECT_FALSE(kzq::Bind<bool(REALobject)>("DarwinUserKZQ.Ready")(user));
  EXPECT_EQ(Str(user, "DarwinUserKZQ.Name"), "");
  // 0 is also root's number, so the ID alone cannot tell an empty object from root; Ready can.
  EXPECT_EQ(Int(user, "DarwinUserKZQ.UserID"), 0);
  // Works although no user is loaded: it asks about the process, not about the object's record.
  EXPECT_EQ(Int(user, "DarwinUserKZQ.CurrentEffectiveUserID as integer"), static_cast<int32_t>(geteuid()));
  kzq::ObjectSpace::Unlock(user);

  int entries = 0;
  // The walk through the user database has one position for the whole process, so it is rewound
  // before counting and ended before the plug-in builds its list.
  setpwent();
  while (getpwent() != nullptr) ++entries;
  endpwent();
  REALobject list = New("DarwinUserListKZQ");
  EXPECT_EQ(Int(list, "DarwinUserListKZQ.Count"), entries);
  auto at = kzq::Bind<REALobject(REALobject, int32_t)>("DarwinUserListKZQ.User(index as integer) as DarwinUserKZQ");
  // Valid indexes run from 0 to entries - 1; the first one past the end and -1 both give null.
  EXPECT_EQ(at(list, entries), nullptr);
  EXPECT_EQ(at(list, -1), nullptr);
  REALobject first = at(list, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(Str(first, "DarwinUserKZQ.Name").empty());
  kzq::ObjectSpace::Unlock(first);
  kzq::ObjectSpace::Unlock(list);

  REALobject group = New("DarwinGroupKZQ");
  kzq::Bind<void(REALobject, int32_t)>("DarwinGroupKZQ.LoadGroupByID(Groupid as integer)")(group, 0);
  EXPECT_EQ(Str(group, "DarwinGroupKZQ.Name"), "root");
  auto member = kzq::Bind<REALstring(REALobject, int32_t)>("DarwinGroupKZQ.UserName(index as integer) as string");
  const int32_t n = Int(group, "DarwinGroupKZQ.UserCount");
  // The index n is one past the last member, also when the group has none. A null string is
  // expected, not an empty one.
  kzq::StringRef past(member(group, n));
  EXPECT_EQ(past.get(), nullptr);
  kzq::StringRef before(member(group, -1));
  EXPECT_EQ(before.get(), nullptr);
  kzq::ObjectSpace::Unlock(group);
  REALobject groups = New("DarwinGroupListKZQ");
  EXPECT_GT(Int(groups, "DarwinGroupListKZQ.Count"), 0);
  kzq::ObjectSpace::Unlock(groups);
}

TEST_F(DarwinPlugin, FileStatus) {
  // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
  // real path.
  char dir[] = "/tmp/kzq-darwin-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string big = std::string(dir) + "/big", link = std::string(dir) + "/link";
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 5368709123 bytes. Cut to 32 bits it would read 1073741827, so the comparison below notices a
  // narrow field, while a double holds it exactly. The cast comes before the shift because 5 << 30
  // does not fit an int.
  const off_t size = (static_cast<off_t>(5) << 30) + 3;  // sparse, above 4 GiB
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
  ASSERT_EQ(symlink(big.c_str(), link.c_str()), 0);
  REALobject st = New("DarwinChmodKZQ");
  // These locals hide the libc functions of the same names, so the calls below go to the plug-in.
  auto stat = kzq::Bind<int32_t(REALobject, REALstring)>("DarwinChmodKZQ.stat(path as string) as integer");
  auto lstat = kzq::Bind<int32_t(REALobject, REALstring)>("DarwinChmodKZQ.lstat(path as string) as integer");
  auto chmod = kzq::Bind<int32_t(REALobject, REALstring, int32_t)>("DarwinChmodKZQ.chmod(path as string, mode as integer) as integer");
  kzq::StringRef linkPath(link, 0x08000100), bigPath(big, 0x08000100), missing(std::string(dir) + "/missing", 0x08000100);
  EXPECT_EQ(Dbl(st, "DarwinChmodKZQ.size.Get"), 0);
  // stat follows the link and reports the big file; lstat below reports the link itself. The two
  // modes tell them apart.
  EXPECT_EQ(stat(st, linkPath.get()), 0);
  EXPECT_EQ(Dbl(st, "DarwinChmodKZQ.size.Get"), static_cast<double>(size));
  EXPECT_TRUE(S_ISREG(Int(st, "DarwinChmodKZQ.mode")));
  EXPECT_EQ(lstat(st, linkPath.get()), 0);
  EXPECT_TRUE(S_ISLNK(Int(st, "DarwinChmodKZQ.mode")));
  // A failed call returns -1 and leaves the errno value in error.
  EXPECT_EQ(stat(st, missing.get()), -1);
  EXPECT_EQ(Int(st, "DarwinChmodKZQ.error as integer"), ENOENT);
  EXPECT_TRUE(S_ISLNK(Int(st, "DarwinChmodKZQ.mode")));  // unchanged by the failure
  // A null path has its own result, -2, distinct from the -1 of a failed system call.
  EXPECT_EQ(chmod(st, nullptr, 0644), -2);
  EXPECT_EQ(stat(st, nullptr), -2);
  EXPECT_EQ(chmod(st, bigPath.get(), 0600), 0);
  // Reads the status afresh so that mode shows what chmod did. The mask 0777 below drops the file
  // type bits, leaving the permissions.
  EXPECT_EQ(stat(st, bigPath.get()), 0);
  EXPECT_EQ(Int(st, "DarwinChmodKZQ.mode") & 0777, 0600);
  EXPECT_EQ(kzq::Bind<int32_t(REALobject, REALstring, int32_t)>(
                "DarwinChmodKZQ.chflags(path as string, flags as integer) as integer")(st, bigPath.get(), 0),
            -1);
  EXPECT_EQ(Int(st, "DarwinChmodKZQ.error as integer"), ENOTSUP);
  // The fraction shows that the property is kept as a double and not rounded to whole bytes.
  kzq::Bind<void(REALobject, double)>("DarwinChmodKZQ.size.Set")(st, 12.5);
  EXPECT_EQ(Dbl(st, "DarwinChmodKZQ.size.Get"), 12.5);
  kzq::ObjectSpace::Unlock(st);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(DarwinPlugin, TaskFigures) {
  REALobject task = New("DarwinTaskInfoKZQ");
  const double before = Dbl(task, "DarwinTaskInfoKZQ.ResidentSize.Get");
  EXPECT_GT(before, 0);  // the constructor already updated it
  EXPECT_GE(Dbl(task, "DarwinTaskInfoKZQ.VirtualSize.Get"), before);
  // 64 MiB. Allocating alone need not make memory resident, so the loop writes one byte in each
  // 4096, 16384 writes in all; volatile keeps the compiler from dropping them.
  const size_t n = 64 << 20;
  auto* block = static_cast<volatile char*>(std::malloc(n));
  for (size_t i = 0; i < n; i += 4096) block[i] = 1;
  // Zeroed first, so that the later value can only come from Update.
  kzq::Bind<void(REALobject, double)>("DarwinTaskInfoKZQ.ResidentSize.Set")(task, 0);
  EXPECT_EQ(Dbl(task, "DarwinTaskInfoKZQ.ResidentSize.Get"), 0);
  EXPECT_TRUE(kzq::Bind<bool(REALobject)>("DarwinTaskInfoKZQ.Update as boolean")(task));
  // Asks for a growth of 32 MiB, half of what was touched, which leaves room for other pages going
  // out of memory meanwhile.
  EXPECT_GT(Dbl(task, "DarwinTaskInfoKZQ.ResidentSize.Get"), before + (n / 2));
  std::free(const_cast<char*>(block));
  kzq::ObjectSpace::Unlock(task);

  REALobject usage = kzq::Bind<REALobject()>("DarwinGlobalsKZQ.GetDarwinResourceUsageKZQ as DarwinResourceUsageKZQ")();
  ASSERT_NE(usage, nullptr);
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  const uint32_t maxrss = kzq::Bind<uint32_t(REALobject)>("DarwinResourceUsageKZQ.IntegralMaxResidentSetSize.Get")(usage);
  // Linux gives ru_maxrss in KiB, hence the factor 1024. The two readings are taken one after the
  // other and the peak may rise between them, so they may differ by 8 MiB.
  EXPECT_NEAR(static_cast<double>(maxrss), ru.ru_maxrss * 1024.0, 8 << 20);  // in bytes
  EXPECT_GE(Dbl(usage, "DarwinResourceUsageKZQ.UserTimeUsed.Get"), 0);
  kzq::ObjectSpace::Unlock(usage);
}

TEST_F(DarwinPlugin, VirtualMemoryStatistics) {
  auto get = kzq::Bind<REALobject()>("DarwinGlobalsKZQ.GetDarwinVMStatisticsKZQ as DarwinVMStatisticsKZQ");
  REALobject vm = get();
  ASSERT_NE(vm, nullptr);
  const double page = Int(vm, "DarwinVMStatisticsKZQ.Pagesize");
  EXPECT_EQ(page, getpagesize());
  // The first term is a double, so the whole sum is computed in double and cannot overflow an int.
  const double pages = static_cast<double>(Int(vm, "DarwinVMStatisticsKZQ.FreePages")) +
                       Int(vm, "DarwinVMStatisticsKZQ.ActivePages") + Int(vm, "DarwinVMStatisticsKZQ.InactivePages") +
                       Int(vm, "DarwinVMStatisticsKZQ.WiredPages");
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  if (sizeof(void*) == 8) {
    // The four kinds of pages need not cover all memory, so 5 percent is allowed: with 16 GiB,
    // about 0.8 GiB.
    EXPECT_NEAR(page * pages, memory, memory * 0.05);
  }
  // Kept as a plain number, since the object is unlocked before the second reading.
  const int32_t idle = Int(vm, "DarwinVMStatisticsKZQ.CPUTicksIdle") + Int(vm, "DarwinVMStatisticsKZQ.CPUTicksUser");
  kzq::ObjectSpace::Unlock(vm);
  usleep(50000);
  vm = get();
  // A second object is fetched for the later figures. Equal sums pass too, as the counters may not
  // have moved within 50 ms.
  EXPECT_GE(Int(vm, "DarwinVMStatisticsKZQ.CPUTicksIdle") + Int(vm, "DarwinVMStatisticsKZQ.CPUTicksUser"), idle);
  kzq::ObjectSpace::Unlock(vm);
}

TEST_F(DarwinPlugin, SystemControl) {
  kzq::StringRef ncpu("hw.ncpu", 0x08000100), unknown("hw.nosuchname", 0x08000100);
  auto byName = kzq::Bind<REALmemoryBlock(REALstring)>("DarwinGlobalsKZQ.SystemControlByNameKZQ(name as string) as memoryblock");
  std::string value = Block(byName(ncpu.get()));
  // An ASSERT, because the memcpy below reads 4 bytes and must not run on a shorter value.
  ASSERT_EQ(value.size(), 4u);
  int32_t count;
  std::memcpy(&count, value.data(), 4);
  EXPECT_EQ(count, sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(byName(unknown.get()), nullptr);
  REALmemoryBlock mib = kzq::Bind<REALmemoryBlock(REALstring)>(
      "DarwinGlobalsKZQ.SystemControlNameToMIBKZQ(name as string) as memoryblock")(ncpu.get());
  ASSERT_NE(mib, nullptr);
  // The name has two levels, "hw" and "ncpu", each a 4-byte integer.
  EXPECT_EQ(kzq::MemoryBlockSize(mib), 8);
  auto byMIB = kzq::Bind<REALmemoryBlock(REALmemoryBlock)>("DarwinGlobalsKZQ.SystemControlKZQ(name as memoryblock) as memoryblock");
  // Block unlocks only the returned value; mib stays valid for the write attempt below and is
  // unlocked at the end.
  EXPECT_EQ(Block(byMIB(mib)), value);
  // Writing is refused.
  REALmemoryBlock input = kzq::NewMemoryBlock(std::string_view("\x01\0\0\0", 4));
  EXPECT_EQ((kzq::Bind<REALmemoryBlock(REALmemoryBlock, REALmemoryBlock)>(
                "DarwinGlobalsKZQ.SystemControlKZQ(name as memoryblock, input as memoryblock) as memoryblock")(mib, input)),
            nullptr);
  kzq::ObjectSpace::Unlock(input);
  kzq::ObjectSpace::Unlock(mib);
}

// Changes a limit of the whole process and then exits, so it must run in a child; the exit code
// carries the result, 0 when the value read back is 1000.
void OpenFileLimitRoundTrip() {
  kzq::Bind<void(int32_t)>("DarwinGlobalsKZQ.SetMaximumOpenFileCountMacOSXKZQ(Value as integer)")(1000);
  std::exit(kzq::Bind<int32_t()>("DarwinGlobalsKZQ.GetMaximumOpenFileCountMacOSXKZQ as integer")() == 1000 ? 0 : 1);
}

TEST_F(DarwinPlugin, OpenFileLimitInAChild) {
  // EXPECT_EXIT runs the call in a child process, so the limit of the test process stays as it
  // was.
  EXPECT_EXIT(OpenFileLimitRoundTrip(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DarwinPlugin, VolumesAndMedia) {
  REALobject item = kzq::NewFolderItem("/etc/hostname");
  auto volume = kzq::Bind<REALstring(REALobject)>("folderitemDarwinExtensionKZQ.DarwinVolumeNameKZQ(extends ref as folderitem) as string");
  auto media = kzq::Bind<REALstring(REALobject)>("folderitemDarwinExtensionKZQ.DarwinMediaClassKZQ(extends ref as folderitem) as string");
  auto info = kzq::Bind<REALobject(REALobject)>("folderitemDarwinExtensionKZQ.DarwinMediaInfoKZQ(extends ref as folderitem) as CFDictionaryKZQ");
  kzq::StringRef name(volume(item));
  struct stat st;
  ASSERT_EQ(::stat("/etc/hostname", &st), 0);
  // The directory Linux keeps for a block device, named by its numbers: major 8 and minor 1 give
  // "/sys/dev/block/8:1".
  const std::string sysfs = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // In a container the file may lie on a file system without a block device; the volume name is
  // then not checked.
  if (access(sysfs.c_str(), F_OK) == 0) {
    EXPECT_NE(name.get(), nullptr) << "a block device lies behind " << sysfs;
  }
  kzq::StringRef cls(media(item));
  // Media class and media info are expected to be null here, even where a volume name was found.
  EXPECT_EQ(cls.get(), nullptr);
  EXPECT_EQ(info(item), nullptr);
  kzq::ObjectSpace::Unlock(item);
  REALobject proc = kzq::NewFolderItem("/proc/self/status");
  kzq::StringRef none(volume(proc));
  EXPECT_EQ(none.get(), nullptr);  // no block device behind /proc
  kzq::ObjectSpace::Unlock(proc);
  try {
    volume(nullptr);
    // Reached only if the call returns instead of throwing; FAIL then records the failure and
    // leaves the test.
    FAIL();
  } catch (const kzq::RuntimeError& e) {
    EXPECT_EQ(e.className(), "NilObjectException");
    EXPECT_EQ(e.message(), "folderitem is nil");
  }
}

}  // namespace
