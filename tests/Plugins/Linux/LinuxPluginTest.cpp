// The Linux plug-in loaded by the host: system figures and processes, on the
// own process and on a child with known arguments, environment and files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "BuildPaths.h"
#include "Host/Arrays.h"
#include "Host/Binding.h"
#include "Host/Dictionaries.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Variants.h"

namespace {

// Plug-in methods are reached through kzq::Bind, which pairs a declaration string with a C++
// signature, so the strings must match what the plug-in registers. The fixture loads the library,
// and its helpers turn an object and a declaration into a plain string or integer. Expected
// figures come from the system itself (getpid, getcwd, /proc/loadavg) or from children the tests
// start. Objects handed back are released with Unlock, except array elements, which are borrowed.
const std::string kPlugin =
    std::string(KZQ_PLUGIN_DIR) + "/libKZQLinuxSysInfo" + (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");

class LinuxPlugin : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the suite's first test, so all its tests share one loaded
  // plug-in. Loading comes first because classes are resolved from what the plug-in registered.
  static void SetUpTestSuite() {
    kzq::Host::Get().LoadPlugin(kPlugin);
    kzq::Host::Get().ResolveClasses();
  }
  // Gives null when no process has this number. Otherwise the caller owns the object and must
  // Unlock it.
  static REALobject ByPID(int32_t pid) {
    return kzq::Bind<REALobject(int32_t)>("LinuxProcessKZQ.ProcessByPID(ProcessID as integer) as LinuxProcessKZQ")(pid);
  }
  // Copies the bytes while s is alive, keeping the length, so zero bytes inside a value survive;
  // the command line check depends on that.
  static std::string Str(REALobject o, const char* key) {
    kzq::StringRef s(kzq::Bind<REALstring(REALobject)>(key)(o));
    return std::string(s.bytes());
  }
  static int32_t Int(REALobject o, const char* key) { return kzq::Bind<int32_t(REALobject)>(key)(o); }
};

TEST_F(LinuxPlugin, RegistersBothClasses) {
  for (const char* key :
       {"LinuxSysInfoKZQ.__exit", "LinuxSysInfoKZQ.Valid", "LinuxSysInfoKZQ.NumberOfProcesses",
        "LinuxSysInfoKZQ.TotalRam.Get", "LinuxSysInfoKZQ.MemoryUnit.Get", "LinuxSysInfoKZQ.Loads(index as integer) as double",
        "LinuxSysInfoKZQ.Constructor", "LinuxProcessKZQ.__exit", "LinuxProcessKZQ.ProcessID",
        "LinuxProcessKZQ.StartTime", "LinuxProcessKZQ.Path.Get", "LinuxProcessKZQ.Environment.Get",
        "LinuxProcessKZQ.OpenFiles.Get", "LinuxProcessKZQ.Constructor", "LinuxProcessKZQ.PID as Integer",
        "LinuxProcessKZQ.Processes as LinuxProcessKZQ()"}) {
    EXPECT_NE(kzq::Host::Get().Find(key), nullptr) << key;
  }
  // Find gives null for a declaration nobody registered: this class has an __exit but no __init.
  EXPECT_EQ(kzq::Host::Get().Find("LinuxSysInfoKZQ.__init"), nullptr);
  EXPECT_EQ(kzq::Host::Get().Find("LinuxProcessKZQ.Constructor")->flags, 0x84);
}

TEST_F(LinuxPlugin, SystemFigures) {
  REALobject info = kzq::ObjectSpace::Get().NewInstance("LinuxSysInfoKZQ");
  ASSERT_NE(info, nullptr);
  kzq::Bind<void(REALobject)>("LinuxSysInfoKZQ.Constructor")(info);
  EXPECT_TRUE(kzq::Bind<bool(REALobject)>("LinuxSysInfoKZQ.Valid")(info));
  EXPECT_GE(Int(info, "LinuxSysInfoKZQ.NumberOfProcessors"), 1);
  EXPECT_GE(Int(info, "LinuxSysInfoKZQ.NumberOfProcesses"), 1);
  const uint64_t total = kzq::Bind<uint64_t(REALobject)>("LinuxSysInfoKZQ.TotalRam.Get")(info);
  // The product is taken in double because it can exceed 32 bits: 1048576 pages of 4096 bytes are
  // already 4294967296.
  const double pages = Int(info, "LinuxSysInfoKZQ.PhysicalPages") * static_cast<double>(getpagesize());
  EXPECT_NEAR(static_cast<double>(total), pages, pages * 0.01);
  auto loads = kzq::Bind<double(REALobject, int32_t)>("LinuxSysInfoKZQ.Loads(index as integer) as double");
  double first = 0;
  std::ifstream("/proc/loadavg") >> first;
  // The load average can be updated between the plug-in's reading and this one, so a small
  // difference is allowed.
  EXPECT_NEAR(loads(info, 0), first, 0.05);
  // The nearest values outside 0 to 2 on either side. For 3 the message reads "... is too big.
  // Range is 0 to 2, but value is 3."
  for (int32_t bad : {3, -1}) {
    try {
      loads(info, bad);
      // Reached only when the call returns instead of throwing.
      ADD_FAILURE() << bad;
    } catch (const kzq::RuntimeError& e) {
      EXPECT_EQ(e.className(), "OutOfBoundsException");
      EXPECT_EQ(e.message(), std::string("Parameter index to method Loads is ") + (bad == 3 ? "too big" : "too small") +
                                 ". Range is 0 to 2, but value is " + std::to_string(bad) + ".");
    }
  }
  kzq::ObjectSpace::Unlock(info);
}

TEST_F(LinuxPlugin, OwnProcess) {
  // Taken before any object is made; the comparison at the end catches a reference that the
  // plug-in or this test failed to release.
  const int64_t before = kzq::ObjectSpace::Get().LiveObjects();
  EXPECT_EQ(ByPID(0), nullptr);
  // Far above the largest process number Linux hands out, so no process can have it.
  EXPECT_EQ(ByPID(0x7FFFFFF0), nullptr);
  const int32_t pid = kzq::Bind<int32_t()>("LinuxProcessKZQ.PID as Integer")();
  EXPECT_EQ(pid, getpid());
  REALobject self = ByPID(pid);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(Int(self, "LinuxProcessKZQ.ProcessID"), pid);
  // Under qemu-user the emulator writes the own process's stat line itself, with
  // most fields zero; the figures are checked where the kernel writes it.
  if (std::string(KZQ_RUNNER).empty()) {
    // The process is executing while its own state is read, so it cannot show as sleeping.
    EXPECT_EQ(Str(self, "LinuxProcessKZQ.State"), "Running");
    EXPECT_EQ(Int(self, "LinuxProcessKZQ.ParentProcessID"), getppid());
    EXPECT_GE(Int(self, "LinuxProcessKZQ.NumberOfThreads"), 1);
  }
  EXPECT_FALSE(Str(self, "LinuxProcessKZQ.Name").empty());
  REALobject start = kzq::Bind<REALobject(REALobject)>("LinuxProcessKZQ.StartTime")(self);
  EXPECT_NE(start, nullptr);
  kzq::ObjectSpace::Unlock(start);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Str(self, "LinuxProcessKZQ.CurrentWorkingDirectory.Get"), cwd);
  REALobject files = kzq::Bind<REALobject(REALobject)>("LinuxProcessKZQ.OpenFiles.Get")(self);
  ASSERT_NE(files, nullptr);
  for (int32_t fd : {0, 1, 2}) {
    REALobject key = kzq::Int32ToVariant(fd);
    REALobject value = kzq::DictionaryLookup(files, key);
    EXPECT_NE(value, nullptr) << fd;
    // The lookup hands over a reference of its own, so value and key are both released on each
    // pass.
    kzq::ObjectSpace::Unlock(value);
    kzq::ObjectSpace::Unlock(key);
  }
  kzq::ObjectSpace::Unlock(files);
  kzq::ObjectSpace::Unlock(self);
  EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), before);
}

// Takes over the key and releases it, so callers can pass a freshly made one. A missing entry
// gives "<missing>", which keeps it apart from an entry with an empty value.
std::string Lookup(REALobject dictionary, REALobject key) {
  REALobject value = kzq::DictionaryLookup(dictionary, key);
  kzq::ObjectSpace::Unlock(key);
  if (value == nullptr) return "<missing>";
  kzq::StringRef s(kzq::VariantString(value));
  kzq::ObjectSpace::Unlock(value);
  return std::string(s.bytes());
}

TEST_F(LinuxPlugin, ChildWithKnownArgumentsEnvironmentAndFiles) {
  char path[] = "/tmp/kzq-linux-child-XXXXXX";
  // mkstemp does not set close-on-exec, so the descriptor stays open under the same number in the
  // spawned program.
  int fd = mkstemp(path);  // inherited by the child
  ASSERT_GE(fd, 0);
  const char* argv[] = {"/bin/sleep", "30", nullptr};
  // Replaces the whole environment, so exactly three entries can be expected. KZQ_B has a second
  // equals sign to show that the split is at the first.
  const char* envp[] = {"KZQ_A=1", "KZQ_B=two=2", "LONG=" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself, and 0 on success. With no file actions given,
  // open descriptors pass to the child.
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)), 0);
  // Wait until the child runs the program (its command line shows it).
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
    std::string c((std::istreambuf_iterator<char>(in)), {});
    // True only if the text begins with the program's path. At 200 tries of 10 ms the wait lasts
    // about 2 seconds at most, well within the child's 30.
    if (c.rfind("/bin/sleep", 0) == 0) break;
    usleep(10000);
  }
  REALobject p = ByPID(child);
  ASSERT_NE(p, nullptr);
  // The 14 bytes are 10 for the path, a zero, 2 for "30" and a zero. The literal is split because
  // "\030" would be read as one octal character.
  EXPECT_EQ(Str(p, "LinuxProcessKZQ.CommandLine.Get"), std::string("/bin/sleep\0" "30\0", 14));
  EXPECT_EQ(Str(p, "LinuxProcessKZQ.Name"), "sleep");
  EXPECT_EQ(Int(p, "LinuxProcessKZQ.ParentProcessID"), getpid());
  REALobject env = kzq::Bind<REALobject(REALobject)>("LinuxProcessKZQ.Environment.Get")(p);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(kzq::DictionaryCount(env), 3);
  auto key = [](const char* k) {
    kzq::StringRef s(k, 0x08000100);
    return kzq::StringToVariant(s.get());
  };
  EXPECT_EQ(Lookup(env, key("KZQ_A")), "1");
  EXPECT_EQ(Lookup(env, key("KZQ_B")), "two=2");
  kzq::ObjectSpace::Unlock(env);
  REALobject files = kzq::Bind<REALobject(REALobject)>("LinuxProcessKZQ.OpenFiles.Get")(p);
  ASSERT_NE(files, nullptr);
  // The child's descriptor has the parent's number, and Lookup releases the key made here.
  EXPECT_EQ(Lookup(files, kzq::Int32ToVariant(fd)), path);
  kzq::ObjectSpace::Unlock(files);
  kzq::ObjectSpace::Unlock(p);
  // Only now, as the getters above need a live process; waitpid then removes the zombie.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fd);
  unlink(path);
}

TEST_F(LinuxPlugin, ListsEveryProcess) {
  // The own process and a child that lives through the listing are in it, once each.
  pid_t child = fork();
  if (child == 0) {
    pause();
    // If pause returns, _exit ends the forked copy without running the test program's exit
    // handlers or the remaining tests.
    _exit(0);
  }
  ASSERT_GT(child, 0);  // kill(-1, ...) below would reach every process
  REALobject list = kzq::Bind<REALobject()>("LinuxProcessKZQ.Processes as LinuxProcessKZQ()")();
  // Ended and reaped before the list is checked, so a null list cannot leave the child behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_NE(list, nullptr);
  // The upper bound is the last index, so an empty array with bound -1 gives 0.
  const int32_t n = kzq::ArrayUpperBound(list) + 1;
  EXPECT_GE(n, 2);
  int own = 0, theChild = 0;
  for (int32_t i = 0; i < n; ++i) {
    REALobject p = nullptr;  // borrowed from the array
    kzq::ArrayRead(list, i, &p);
    if (p == nullptr) continue;
    const int32_t pid = Int(p, "LinuxProcessKZQ.ProcessID");
    // Each match adds 1, so the checks for exactly 1 catch a duplicate as well as a missing
    // process.
    own += pid == getpid();
    theChild += pid == child;
  }
  EXPECT_EQ(own, 1);
  EXPECT_EQ(theChild, 1);
  kzq::ObjectSpace::Unlock(list);
}

}  // namespace
