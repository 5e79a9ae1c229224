// The ExceptionHandler plug-in through a real dlopen and calls bound by
// declaration. What happens to an unhandled exception is per process and ends
// it, so every case runs in a child process of its own (a fork-style death
// test) that really lets a native exception escape, on the main thread or on
// a second thread, and the parent reads what the child wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Allocations.h"
#include "BuildPaths.h"
#include "ChildChecks.h"
#include "Host/Binding.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "Host/Runtime.h"
#include "Process.h"

namespace {

const std::string kPlugin = std::string(KZQ_PLUGIN_DIR) + "/libKZQExceptionHandler" +
                            (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");
const std::string kDefaultText =
    "An unhandled C++ exception occurred. The application will now quit. A common reason for this is simply running "
    "out of memory.";
constexpr size_t kReserveSize = 0x100000;
constexpr const char* kAppClass = "AppExceptionHandler";

struct ExceptionHandlerApi {
  kzq::Slot<void(REALstring)> install = kzq::Bind<void(REALstring)>(
      "ExceptionHandlerGlobalsKZQ.InstallSystemExceptionHandlerKZQ(Message as string = \"\")");
  kzq::Slot<void(REALobject)> constructor = kzq::Bind<void(REALobject)>("GlobalExceptionHandlerKZQ.__init");
  kzq::Slot<void(REALobject)> destructor = kzq::Bind<void(REALobject)>("GlobalExceptionHandlerKZQ.__exit");
};

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// The run time's handlers in force before the plug-in's, put in by each case.
void PreviousTerminate() {
  kzq::test::WriteToStandardError("the previous terminate handler ran\n");
  _exit(7);
}
void PreviousUnexpected() {
  kzq::test::WriteToStandardError("the previous unexpected handler ran\n");
  _exit(8);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void SetPreviousHandlers() {
  std::set_terminate(&PreviousTerminate);
  std::set_unexpected(&PreviousUnexpected);
}
bool PreviousUnexpectedInForce() { return std::get_unexpected() == &PreviousUnexpected; }
[[noreturn]] void CallUnexpected() { std::unexpected(); }
#pragma GCC diagnostic pop

// What the application's GotException handler reports, one line per event.
int gEvents = 0;
REALobject gRegistered = nullptr;
long gThrowingThread = 0;

void OnGotException(REALobject self) {
  std::ostringstream line;
  line << "GotException " << ++gEvents << ": " << (self == gRegistered ? "registered object" : "another object")
       << ", " << (CurrentThreadId() == gThrowingThread ? "throwing thread" : "another thread") << ", terminate handler "
       << (std::get_terminate() == &PreviousTerminate ? "previous" : "other") << ", unexpected handler "
       << (PreviousUnexpectedInForce() ? "previous" : "other") << ", reserve allocated "
       << kzq::test::TrackedAllocations() << " freed " << kzq::test::TrackedFrees() << "\n";
  kzq::test::WriteToStandardError(line.str());
}

// Loads the plug-in into this process's host and defines the application
// subclass that handles GotException.
ExceptionHandlerApi& Load() {
  kzq::Host& host = kzq::Host::Get();
  host.LoadPlugin(kPlugin);
  host.ResolveClasses();
  kzq::ObjectSpace::Get().DefineSubclass(kAppClass, "GlobalExceptionHandlerKZQ",
                                         {{"GotException", reinterpret_cast<void*>(&OnGotException)}});
  static ExceptionHandlerApi api;
  return api;
}

REALobject NewAppHandler() { return kzq::ObjectSpace::Get().NewInstance(kAppClass); }

[[noreturn]] __attribute__((noinline)) void Throw() { throw std::runtime_error("escaped"); }

// Lets a native exception escape, unhandled, on this thread or a second one.
[[noreturn]] void Escape(bool onSecondThread) {
  if (onSecondThread) {
    std::thread thread([] {
      gThrowingThread = CurrentThreadId();
      Throw();
    });
    thread.join();
    _exit(9);  // not reached: the process ends on the other thread
  }
  gThrowingThread = CurrentThreadId();
  [&]() noexcept { Throw(); }();
  _exit(9);
}

// Ends the child early with a message when a precondition of the case fails.
void Require(bool condition, const char* what) {
  if (condition) return;
  kzq::test::WriteToStandardError(std::string("precondition failed: ") + what + "\n");
  _exit(2);
}

// What a child that ends by abort wrote to standard error: exactly the text,
// to which qemu-user (on the i386 build) adds its own line about the signal.
::testing::Matcher<const std::string&> WroteExactly(const std::string& text) {
  return ::testing::AnyOf(::testing::StrEq(text),
                          ::testing::StrEq(text + "qemu: uncaught target signal 6 (Aborted) - core dumped\n"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ExceptionHandlerPlugin, RegistersTheGlobalMethodAndTheClass) {
  const std::string runner = kzq::test::BuildRunner();
  auto r = kzq::test::Run({KZQ_HOST_BINARY, "list", kPlugin}, runner);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              "ExceptionHandlerGlobalsKZQ.InstallSystemExceptionHandlerKZQ(Message as string = \"\")",
                              "GlobalExceptionHandlerKZQ.__init",
                              "GlobalExceptionHandlerKZQ.__exit",
                              "GlobalExceptionHandlerKZQ.GotException",
                          }));
  // Hosts before 2013 file the global method under its bare declaration.
  r = kzq::test::Run({KZQ_HOST_BINARY, "--host-version", "2012", "list", kPlugin}, runner);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "InstallSystemExceptionHandlerKZQ(Message as string = \"\")");
}

const std::string kOneEventOnTheThrower =
    "GotException 1: registered object, throwing thread, terminate handler previous, unexpected handler other, "
    "reserve allocated 1 freed 1\n";

void CrashWithRegisteredObject(bool onSecondThread) {
  Load();
  SetPreviousHandlers();
  kzq::test::TrackBlocksOf(kReserveSize);
  gRegistered = NewAppHandler();
  Require(std::get_terminate() != &PreviousTerminate, "the plug-in's terminate handler is installed");
  Escape(onSecondThread);
}

TEST(ExceptionHandlerPluginDeathTest, AnEscapingExceptionRaisesGotExceptionOnceOnTheThrowingThread) {
  // The event runs once, after the previous terminate handler was put back;
  // when it returns the run time ends the process as it always does.
  for (bool onSecondThread : {false, true}) {
    EXPECT_EXIT(CrashWithRegisteredObject(onSecondThread), ::testing::KilledBySignal(SIGABRT),
                WroteExactly(kOneEventOnTheThrower))
        << (onSecondThread ? "second thread" : "main thread");
  }
}

TEST(ExceptionHandlerPluginDeathTest, TheBaseClassRegistersAndInstallsNothing) {
  EXPECT_EXIT(
      {
        Load();
        const std::terminate_handler runTimes = std::get_terminate();
        kzq::test::TrackBlocksOf(kReserveSize);
        REALobject plain = kzq::ObjectSpace::Get().NewInstance("GlobalExceptionHandlerKZQ");
        Require(plain != nullptr, "the base class can be made");
        Require(std::get_terminate() == runTimes, "the run time's terminate handler stays");
        Require(kzq::test::TrackedAllocations() == 0, "no reserve");
        Escape(false);
      },
      ::testing::KilledBySignal(SIGABRT),
      WroteExactly("terminate called after throwing an instance of 'std::runtime_error'\n  what():  escaped\n"));
}

struct RescueCase {
  const char* name;
  std::vector<std::string> installs;  // the messages passed, in order ("" for the empty string)
  bool messageBox;                    // whether the host offers one
  std::string text;                   // what the crash writes and shows
};

void CrashWithRescueMessage(const RescueCase& c) {
  ExceptionHandlerApi& api = Load();
  if (!c.messageBox) kzq::Host::Get().Withhold("RuntimeMsgBox");
  SetPreviousHandlers();
  kzq::test::TrackBlocksOf(kReserveSize);
  for (const std::string& message : c.installs) {
    kzq::StringRef s(message, 0x08000100);
    api.install(s.get());
  }
  Require(kzq::test::TrackedAllocations() == 1, "one reserve");
  Escape(false);
}

TEST(ExceptionHandlerPluginDeathTest, WithoutAnObjectTheRescueMessageIsWrittenAndShown) {
  const std::string own = "Speicher ersch\xC3\xB6pft \xE2\x80\x93 the application ends.";
  const RescueCase cases[] = {
      {"own message", {own}, true, own},
      {"own message, no message box", {own}, false, own},
      {"own message replaced by the default", {own, ""}, true, kDefaultText},
      {"default twice", {"", ""}, false, kDefaultText},
  };
  for (const RescueCase& c : cases) {
    // DebugLog writes the text and a line end; the host's message box writes it again.
    const std::string expected = c.messageBox ? c.text + "\n" + c.text + "\n" : c.text + "\n";
    EXPECT_EXIT(CrashWithRescueMessage(c), ::testing::KilledBySignal(SIGABRT), WroteExactly(expected)) << c.name;
  }
}

TEST(ExceptionHandlerPluginDeathTest, DestroyingTheRegisteredObjectFallsBackOnTheRescueMessage) {
  EXPECT_EXIT(
      {
        Load();
        kzq::Host::Get().Withhold("RuntimeMsgBox");
        REALobject handler = NewAppHandler();
        kzq::ObjectSpace::Unlock(handler);  // its destructor unregisters it
        Escape(true);
      },
      ::testing::KilledBySignal(SIGABRT), WroteExactly(kDefaultText + "\n"));
}

TEST(ExceptionHandlerPluginDeathTest, ASecondObjectReplacesTheFirst) {
  EXPECT_EXIT(
      {
        Load();
        SetPreviousHandlers();
        kzq::test::TrackBlocksOf(kReserveSize);
        REALobject first = NewAppHandler();
        gRegistered = NewAppHandler();
        // Destroying the first leaves the second registered, and so does
        // destroying an object that never registered.
        kzq::ObjectSpace::Unlock(first);
        kzq::ObjectSpace::Unlock(kzq::ObjectSpace::Get().NewInstance("GlobalExceptionHandlerKZQ"));
        Escape(false);
      },
      ::testing::KilledBySignal(SIGABRT), WroteExactly(kOneEventOnTheThrower));
}

TEST(ExceptionHandlerPluginDeathTest, InstallingAgainKeepsTheFirstHandlersAndReserve) {
  // Two calls of the global method and a registering construction: the
  // handlers remembered as previous are never the plug-in's own.
  EXPECT_EXIT(
      {
        ExceptionHandlerApi& api = Load();
        SetPreviousHandlers();
        kzq::test::TrackBlocksOf(kReserveSize);
        kzq::StringRef message("first", 0x600);
        api.install(message.get());
        const std::terminate_handler installed = std::get_terminate();
        api.install(nullptr);
        gRegistered = NewAppHandler();
        Require(std::get_terminate() == installed, "one terminate handler of the plug-in's");
        Escape(true);
      },
      ::testing::KilledBySignal(SIGABRT), WroteExactly(kOneEventOnTheThrower));
}

TEST(ExceptionHandlerPluginDeathTest, UnexpectedThenTerminateReleasesTheReserveOnce) {
  // The unexpected handler runs first and puts the previous one back; the run
  // time then calls terminate, whose handler finds the reserve already given
  // back. The event runs in both.
  EXPECT_EXIT(
      {
        ExceptionHandlerApi& api = Load();
        SetPreviousHandlers();
        kzq::test::TrackBlocksOf(kReserveSize);
        api.install(nullptr);
        api.install(nullptr);
        gRegistered = NewAppHandler();
        Require(!PreviousUnexpectedInForce(), "the plug-in's unexpected handler is installed");
        gThrowingThread = CurrentThreadId();
        CallUnexpected();
      },
      ::testing::KilledBySignal(SIGABRT),
      WroteExactly("GotException 1: registered object, throwing thread, terminate handler other, unexpected "
                       "handler previous, reserve allocated 1 freed 1\n"
                       "GotException 2: registered object, throwing thread, terminate handler previous, unexpected "
                       "handler previous, reserve allocated 1 freed 1\n"));
}

TEST(ExceptionHandlerPluginDeathTest, TheHandlerShowsTheDefaultMessageAndGivesTheReserveBackOnce) {
  KZQ_EXPECT_IN_CHILD([] {
    ExceptionHandlerApi& api = Load();
    SetPreviousHandlers();
    kzq::test::TrackBlocksOf(kReserveSize);
    api.install(nullptr);
    EXPECT_EQ(kzq::test::TrackedAllocations(), 1);
    // Called as the run time would call it, without ending the process.
    const std::terminate_handler plugins = std::get_terminate();
    ASSERT_NE(plugins, &PreviousTerminate);
    const int64_t boxes = kzq::MessageBoxCount();
    plugins();
    EXPECT_EQ(std::get_terminate(), &PreviousTerminate);
    EXPECT_EQ(kzq::test::TrackedFrees(), 1);
    EXPECT_EQ(kzq::MessageBoxCount(), boxes + 1);
    EXPECT_EQ(kzq::LastMessageBox().message, kDefaultText);
    EXPECT_EQ(kzq::LastMessageBox().title, "");
    // A later call shows the message again and releases nothing more.
    plugins();
    EXPECT_EQ(kzq::test::TrackedFrees(), 1);
    EXPECT_EQ(kzq::MessageBoxCount(), boxes + 2);
  });
}

TEST(ExceptionHandlerPluginDeathTest, WithoutTheHostsEventServiceConstructionDoesNothing) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::Host::Get().Withhold("GetEventInstance");
    ExceptionHandlerApi& api = Load();
    const std::terminate_handler runTimes = std::get_terminate();
    kzq::test::TrackBlocksOf(kReserveSize);
    REALobject handler = NewAppHandler();
    EXPECT_EQ(std::get_terminate(), runTimes);
    EXPECT_EQ(kzq::test::TrackedAllocations(), 0);
    // The global method still installs.
    api.install(nullptr);
    EXPECT_NE(std::get_terminate(), runTimes);
    EXPECT_EQ(kzq::test::TrackedAllocations(), 1);
    kzq::ObjectSpace::Unlock(handler);
  });
}

}  // namespace
