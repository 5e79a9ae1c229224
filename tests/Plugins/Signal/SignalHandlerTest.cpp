// The Signal plug-in through a real dlopen and calls bound by declaration.
// Dispositions, alternate stacks and the plug-in's tables are per process, so
// every case runs in a child process of its own (a fork-style death test), and
// every signal a case sends stays inside that child.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "HeapInUse.h"
#include "Allocations.h"
#include "ChildChecks.h"
#include "Host/Arrays.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "SignalPluginHarness.h"

namespace {

using kzq::test::LoadSignalPlugin;
using kzq::test::ReceivedSignals;
using kzq::test::SignalApi;

SignalApi& Api() { return LoadSignalPlugin(kzq::test::kSignalPlugin); }

struct sigaction CurrentAction(int s) {
  struct sigaction action {};
  sigaction(s, nullptr, &action);
  return action;
}

bool MaskHoldsItself(int s) {
  const struct sigaction action = CurrentAction(s);
  return sigismember(&action.sa_mask, s) == 1;
}

// The flags of a signal's action as the plug-in set them, without the
// restorer flag (0x04000000 on x86) that the C library adds to every action.
int InstalledFlags(int s) { return CurrentAction(s).sa_flags & ~0x04000000; }

TEST(SignalPlugin, RegistersTheClassWithEveryDeclaration) {
  const std::vector<std::string> expected = {
      "SignalHandlerKZQ.__exit",
      "SignalHandlerKZQ.Close",
      "SignalHandlerKZQ.SetEventHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean",
      "SignalHandlerKZQ.Signal(n as integer)",
      "SignalHandlerKZQ.kSignalDefault = 1",
      "SignalHandlerKZQ.kSignalIgnored = 2",
      "SignalHandlerKZQ.kSignalEvent = 3",
      "SignalHandlerKZQ.kSignalFlag = 4",
      "SignalHandlerKZQ.IsFlagSet(signalIndex as integer) as boolean",
      "SignalHandlerKZQ.ClearFlags",
      "SignalHandlerKZQ.ClearFlag(signalIndex as integer)",
      "SignalHandlerKZQ.ClearStacktrace(signalIndex as integer)",
      "SignalHandlerKZQ.QueryStacktrace(signalIndex as integer, skip as integer = 2) as string()",
      "SignalHandlerKZQ.SetFlagHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean",
      "SignalHandlerKZQ.SignalStatus(signalIndex as integer) as integer",
      "SignalHandlerKZQ.SetDefaultHandler(signalIndex as integer) as boolean",
      "SignalHandlerKZQ.SetIgnore(signalIndex as integer) as boolean",
      "SignalHandlerKZQ.alarm(seconds as integer)",
      "SignalHandlerKZQ.SendSignalToSelf(Signal as integer) as boolean",
      "SignalHandlerKZQ.SendSignal(PID as integer, Signal as integer) as boolean",
  };
  EXPECT_EQ(kzq::test::ListedKeys(kzq::test::kSignalPlugin), expected);
}

TEST(SignalPluginDeathTest, IndexOutsideZeroTo63RaisesOutOfBounds) {
  KZQ_EXPECT_IN_CHILD([] { kzq::test::CheckIndexRanges(Api()); });
}

TEST(SignalPluginDeathTest, FlagHandlerRecordsArrivalUntilCleared) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    EXPECT_EQ(api.signalStatus(SIGTERM), 1);
    EXPECT_TRUE(api.setFlagHandler(SIGTERM, false));
    EXPECT_EQ(api.signalStatus(SIGTERM), 4);
    EXPECT_FALSE(api.isFlagSet(SIGTERM));
    EXPECT_TRUE(api.sendSignalToSelf(SIGTERM));
    EXPECT_TRUE(api.isFlagSet(SIGTERM));
    EXPECT_TRUE(api.isFlagSet(SIGTERM));  // reading does not clear it
    EXPECT_FALSE(api.isFlagSet(SIGUSR1));
    api.clearFlag(SIGTERM);
    EXPECT_FALSE(api.isFlagSet(SIGTERM));
    // ClearFlags clears every flag; SetFlagHandler clears the signal's own.
    EXPECT_TRUE(api.setFlagHandler(SIGUSR1, false));
    EXPECT_TRUE(api.sendSignalToSelf(SIGTERM));
    EXPECT_TRUE(api.sendSignalToSelf(SIGUSR1));
    EXPECT_TRUE(api.isFlagSet(SIGTERM) && api.isFlagSet(SIGUSR1));
    api.clearFlags();
    EXPECT_FALSE(api.isFlagSet(SIGTERM) || api.isFlagSet(SIGUSR1));
    EXPECT_TRUE(api.sendSignalToSelf(SIGUSR1));
    EXPECT_TRUE(api.setFlagHandler(SIGUSR1, false));
    EXPECT_FALSE(api.isFlagSet(SIGUSR1));
    // The flag handler keeps errno for the code it interrupted.
    errno = 1234;
    EXPECT_TRUE(api.sendSignalToSelf(SIGUSR1));
    EXPECT_EQ(errno, 1234);
  });
}

TEST(SignalPluginDeathTest, InstallsWithRestartTheSignalMaskedAndAnAlternateStackForFaults) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    REALobject self = kzq::test::NewAppHandler();
    const struct {
      int signal;
      bool event;
      int flags;
    } cases[] = {
        {SIGTERM, false, SA_RESTART},          {SIGUSR1, true, SA_RESTART},
        {SIGSEGV, false, SA_RESTART | SA_ONSTACK}, {SIGBUS, true, SA_RESTART | SA_ONSTACK},
    };
    for (const auto& c : cases) {
      EXPECT_TRUE(c.event ? api.setEventHandler(self, c.signal, false) : api.setFlagHandler(c.signal, false));
      EXPECT_EQ(InstalledFlags(c.signal), c.flags) << c.signal;
      EXPECT_TRUE(MaskHoldsItself(c.signal)) << c.signal;
      EXPECT_TRUE(api.setIgnore(c.signal));
      EXPECT_EQ(InstalledFlags(c.signal), SA_RESTART) << c.signal;
      EXPECT_FALSE(MaskHoldsItself(c.signal)) << c.signal;
    }
    // The thread that installed a fault handler has an alternate stack.
    stack_t alternate;
    ASSERT_EQ(sigaltstack(nullptr, &alternate), 0);
    EXPECT_EQ(alternate.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(alternate.ss_size, 64u * 1024u);
    kzq::ObjectSpace::Unlock(self);
  });
}

void EventCase(bool flagHandlerFirst) {
  SignalApi& api = Api();
  REALobject self = kzq::test::NewAppHandler();
  if (flagHandlerFirst) {
    EXPECT_TRUE(api.setFlagHandler(SIGTERM, false));
  }
  EXPECT_TRUE(api.setEventHandler(self, SIGTERM, false));
  EXPECT_TRUE(ReceivedSignals().empty());
  EXPECT_TRUE(api.sendSignalToSelf(SIGTERM));
  // The event ran in the handler, on this thread, before the call returned.
  const auto received = ReceivedSignals();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].self, self);
  EXPECT_EQ(received[0].n, SIGTERM);
  EXPECT_EQ(received[0].thread, kzq::test::CurrentThreadId());
  EXPECT_TRUE(api.isFlagSet(SIGTERM));
  EXPECT_EQ(api.signalStatus(SIGTERM), flagHandlerFirst ? 4 : 3);
  // A class that does not handle the event gets none, while the flag still rises.
  REALobject plain = kzq::ObjectSpace::Get().NewInstance("SignalHandlerKZQ");
  EXPECT_TRUE(api.setEventHandler(plain, SIGTERM, false));
  api.clearFlag(SIGTERM);
  EXPECT_TRUE(api.sendSignalToSelf(SIGTERM));
  EXPECT_EQ(ReceivedSignals().size(), 1u);
  EXPECT_TRUE(api.isFlagSet(SIGTERM));
  api.close(plain);
  kzq::ObjectSpace::Unlock(plain);
  kzq::ObjectSpace::Unlock(self);
}

TEST(SignalPluginDeathTest, EventHandlerRaisesSignalOnTheReceiverBeforeRaiseReturns) {
  KZQ_EXPECT_IN_CHILD([] { EventCase(false); });
  KZQ_EXPECT_IN_CHILD([] { EventCase(true); });
}

// A second thread that waits on a pipe until told to end.
struct WaitingThread {
  int pipe[2] = {-1, -1};
  pthread_t thread{};
  long id = 0;

  static void* Main(void* arg) {
    auto* self = static_cast<WaitingThread*>(arg);
    __atomic_store_n(&self->id, kzq::test::CurrentThreadId(), __ATOMIC_SEQ_CST);
    char c;
    while (read(self->pipe[0], &c, 1) < 0) {
    }
    return nullptr;
  }
  void Start() {
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(pthread_create(&thread, nullptr, &Main, this), 0);
    while (__atomic_load_n(&id, __ATOMIC_SEQ_CST) == 0) usleep(1000);
  }
  void Stop() {
    ASSERT_EQ(write(pipe[1], "x", 1), 1);
    pthread_join(thread, nullptr);
  }
};

TEST(SignalPluginDeathTest, SignalsSentToASecondThreadRunThereWithFlagsAndEvents) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    REALobject self = kzq::test::NewAppHandler();
    ASSERT_TRUE(api.setEventHandler(self, SIGUSR1, false));
    ASSERT_TRUE(api.setFlagHandler(SIGUSR2, false));
    WaitingThread other;
    other.Start();
    ASSERT_EQ(pthread_kill(other.thread, SIGUSR1), 0);
    ASSERT_EQ(pthread_kill(other.thread, SIGUSR2), 0);
    // The event handler raises the flag before the event, so wait for both.
    while (!api.isFlagSet(SIGUSR2) || ReceivedSignals().empty()) usleep(1000);
    EXPECT_TRUE(api.isFlagSet(SIGUSR1));
    const auto received = ReceivedSignals();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].n, SIGUSR1);
    EXPECT_EQ(received[0].self, self);
    EXPECT_EQ(received[0].thread, other.id);
    EXPECT_NE(received[0].thread, kzq::test::CurrentThreadId());
    other.Stop();  // its blocking read went on after both handlers
    kzq::ObjectSpace::Unlock(self);
  });
}

TEST(SignalPluginDeathTest, IgnoreAndDefaultDispositions) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    EXPECT_TRUE(api.setFlagHandler(SIGTERM, true));
    EXPECT_TRUE(api.sendSignalToSelf(SIGTERM));
    EXPECT_TRUE(api.setIgnore(SIGTERM));
    EXPECT_FALSE(api.isFlagSet(SIGTERM));  // the flag went down with the handler
    EXPECT_EQ(api.signalStatus(SIGTERM), 2);
    EXPECT_TRUE(CurrentAction(SIGTERM).sa_handler == SIG_IGN);
    EXPECT_TRUE(api.sendSignalToSelf(SIGTERM));  // no effect: this process goes on
    EXPECT_FALSE(api.isFlagSet(SIGTERM));
    EXPECT_TRUE(api.setFlagHandler(SIGTERM, false));
    EXPECT_TRUE(api.sendSignalToSelf(SIGTERM));
    EXPECT_TRUE(api.setDefaultHandler(SIGTERM));
    EXPECT_FALSE(api.isFlagSet(SIGTERM));
    EXPECT_EQ(api.signalStatus(SIGTERM), 1);
    EXPECT_TRUE(CurrentAction(SIGTERM).sa_handler == SIG_DFL);
  });
  // Back at the default, the signal ends the process again.
  EXPECT_EXIT(
      {
        SignalApi& api = Api();
        api.setFlagHandler(SIGTERM, false);
        api.setDefaultHandler(SIGTERM);
        api.sendSignalToSelf(SIGTERM);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalPluginDeathTest, StatusReportsEveryDisposition) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    // A handler that is not the plug-in's counts as an event handler.
    struct sigaction own {};
    own.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR2, &own, nullptr), 0);
    EXPECT_EQ(api.signalStatus(SIGUSR2), 3);
    // Signal 0 and the C library's own signals have no action to read.
    for (int s : {0, 32, 33}) EXPECT_EQ(api.signalStatus(s), 0) << s;
    EXPECT_EQ(api.signalStatus(SIGKILL), 1);
    EXPECT_TRUE(api.setIgnore(SIGPIPE));
    EXPECT_EQ(api.signalStatus(SIGPIPE), 2);
  });
}

TEST(SignalPluginDeathTest, RefusedSignalsMakeTheInstallingMembersFail) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    REALobject self = kzq::test::NewAppHandler();
    for (int s : {0, SIGKILL, SIGSTOP, 32}) {
      EXPECT_FALSE(api.setFlagHandler(s, false)) << s;
      EXPECT_FALSE(api.setEventHandler(self, s, false)) << s;
      EXPECT_FALSE(api.setIgnore(s)) << s;
    }
    for (int s : {0, 32}) EXPECT_FALSE(api.setDefaultHandler(s)) << s;
    // A refused receiver is not held.
    kzq::ObjectSpace::Unlock(self);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 0);
  });
}

TEST(SignalPluginDeathTest, SignalsFrom32To63SetFlagsButRaiseNoEvent) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    REALobject self = kzq::test::NewAppHandler();
    const int s = 40;
    EXPECT_TRUE(api.setEventHandler(self, s, true));
    kzq::ObjectSpace::Unlock(self);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 0);  // no receiver was kept
    EXPECT_TRUE(api.sendSignalToSelf(s));
    EXPECT_TRUE(api.isFlagSet(s));
    EXPECT_TRUE(ReceivedSignals().empty());
    EXPECT_EQ(api.signalStatus(s), 3);
    EXPECT_FALSE(kzq::test::ReleaseStringArray(api.queryStacktrace(s, 0)).empty());
  });
}

TEST(SignalPluginDeathTest, ASecondReceiverMovesTheRegistration) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    REALobject first = kzq::test::NewAppHandler();
    REALobject second = kzq::test::NewAppHandler();
    EXPECT_TRUE(api.setEventHandler(first, SIGUSR1, false));
    EXPECT_TRUE(api.setEventHandler(second, SIGUSR1, false));
    EXPECT_TRUE(api.sendSignalToSelf(SIGUSR1));
    auto received = ReceivedSignals();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].self, second);
    // The table let go of the first: its last reference is the application's.
    kzq::ObjectSpace::Unlock(first);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 1);
    // The table keeps the second alive and receiving after the application lets go.
    kzq::ObjectSpace::Unlock(second);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 1);
    EXPECT_TRUE(api.sendSignalToSelf(SIGUSR1));
    received = ReceivedSignals();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].self, second);
    // Ignoring the signal releases it; its destructor finds the entry cleared.
    EXPECT_TRUE(api.setIgnore(SIGUSR1));
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 0);
    // Re-registering the same object keeps exactly one table reference.
    REALobject again = kzq::test::NewAppHandler();
    EXPECT_TRUE(api.setEventHandler(again, SIGUSR2, false));
    EXPECT_TRUE(api.setEventHandler(again, SIGUSR2, false));
    EXPECT_TRUE(api.setDefaultHandler(SIGUSR2));
    kzq::ObjectSpace::Unlock(again);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 0);
  });
}

TEST(SignalPluginDeathTest, CloseStopsEventsWhileTheSignalsStayHandled) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    REALobject self = kzq::test::NewAppHandler();
    EXPECT_TRUE(api.setEventHandler(self, SIGUSR1, false));
    EXPECT_TRUE(api.setEventHandler(self, SIGUSR2, false));
    api.close(self);
    for (int s : {SIGUSR1, SIGUSR2}) {
      EXPECT_TRUE(api.sendSignalToSelf(s));
      EXPECT_TRUE(api.isFlagSet(s)) << s;
      EXPECT_EQ(api.signalStatus(s), 3) << s;
    }
    EXPECT_TRUE(ReceivedSignals().empty());
    // Close released both table references.
    kzq::ObjectSpace::Unlock(self);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 0);
    // The destructor entry is the same function as Close.
    REALobject other = kzq::test::NewAppHandler();
    EXPECT_TRUE(api.setEventHandler(other, SIGUSR1, false));
    api.destructor(other);
    kzq::ObjectSpace::Unlock(other);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 0);
    EXPECT_TRUE(api.sendSignalToSelf(SIGUSR1));
    EXPECT_TRUE(ReceivedSignals().empty());
  });
}

// AddressSanitizer's backtrace interceptor adds a frame of its own in front.
const size_t kSanitizerFramesFirst = kzq::test::kAddressSanitized ? 1 : 0;

// The captured frames as text, with the signal's trace taken by one raise.
std::vector<std::string> TraceOf(SignalApi& api, int s, int32_t skip) {
  return kzq::test::ReleaseStringArray(api.queryStacktrace(s, skip));
}

TEST(SignalPluginDeathTest, QueryStacktraceSkipsTheHandlersFrames) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    EXPECT_TRUE(TraceOf(api, SIGUSR1, 0).empty());  // nothing held yet
    ASSERT_TRUE(api.setFlagHandler(SIGUSR1, true));
    ASSERT_TRUE(api.sendSignalToSelf(SIGUSR1));
    const std::vector<std::string> all = TraceOf(api, SIGUSR1, 0);
    ASSERT_GE(all.size(), 4u);
    // The first two frames are the plug-in's capture and handler (after the
    // sanitizer's own frame where it stands between the plug-in and backtrace).
    const size_t lead = kSanitizerFramesFirst;
    EXPECT_NE(all[lead].find("libKZQSignal"), std::string::npos) << all[lead];
    EXPECT_NE(all[lead + 1].find("libKZQSignal"), std::string::npos) << all[lead + 1];
    EXPECT_EQ(all[lead + 2].find("libKZQSignal"), std::string::npos) << all[lead + 2];
    const std::vector<std::string> fromThird(all.begin() + 2, all.end());
    EXPECT_EQ(TraceOf(api, SIGUSR1, 2), fromThird);
    EXPECT_EQ(TraceOf(api, SIGUSR1, -7), all);
    const auto n = static_cast<int32_t>(all.size());
    EXPECT_EQ(TraceOf(api, SIGUSR1, n - 1), std::vector<std::string>{all.back()});
    EXPECT_TRUE(TraceOf(api, SIGUSR1, n).empty());
    EXPECT_TRUE(TraceOf(api, SIGUSR1, n + 100).empty());
    // Every line is a UTF-8 host string.
    REALobject lines = api.queryStacktrace(SIGUSR1, 0);
    REALstring first = nullptr;
    ASSERT_TRUE(kzq::ArrayRead<REALstring>(lines, 0, &first));
    EXPECT_EQ(kzq::StringEncoding(first), 0x08000100u);
    kzq::ObjectSpace::Unlock(lines);
    // ClearStacktrace forgets the trace; the collect flag stays.
    api.clearStacktrace(SIGUSR1);
    EXPECT_TRUE(TraceOf(api, SIGUSR1, 0).empty());
    ASSERT_TRUE(api.sendSignalToSelf(SIGUSR1));
    EXPECT_EQ(TraceOf(api, SIGUSR1, 0).size(), all.size());
    // Without the collect flag nothing is captured; the event handler captures too.
    ASSERT_TRUE(api.setFlagHandler(SIGUSR2, false));
    ASSERT_TRUE(api.sendSignalToSelf(SIGUSR2));
    EXPECT_TRUE(TraceOf(api, SIGUSR2, 0).empty());
    REALobject self = kzq::test::NewAppHandler();
    ASSERT_TRUE(api.setEventHandler(self, SIGUSR2, true));
    ASSERT_TRUE(api.sendSignalToSelf(SIGUSR2));
    const std::vector<std::string> event = TraceOf(api, SIGUSR2, 0);
    ASSERT_GE(event.size(), lead + 3);
    EXPECT_NE(event[lead + 1].find("libKZQSignal"), std::string::npos) << event[lead + 1];
    // SetIgnore drops the collect flag.
    api.clearStacktrace(SIGUSR2);
    ASSERT_TRUE(api.setIgnore(SIGUSR2));
    kzq::ObjectSpace::Unlock(self);
    const int64_t strings = kzq::LiveStrings();
    EXPECT_EQ(TraceOf(api, SIGUSR1, 0).size(), all.size());
    EXPECT_EQ(kzq::LiveStrings(), strings);  // the lines went with the array
  });
}

TEST(SignalPluginDeathTest, CapturingAStackTraceInTheHandlerAllocatesNothing) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    // The counter sees allocations made by this program and its libraries.
    kzq::test::StartCountingAllocations();
    void* volatile probe = std::malloc(16);
    std::free(probe);
    ASSERT_GE(kzq::test::StopCountingAllocations(), 1);

    REALobject self = kzq::test::NewAppHandler();
    ASSERT_TRUE(api.setFlagHandler(SIGUSR1, true));
    ASSERT_TRUE(api.setEventHandler(self, SIGUSR2, true));
    for (int s : {SIGUSR1, SIGUSR2}) {
      kzq::test::StartCountingAllocations();
      const bool sent = raise(s) == 0;
      const int64_t allocations = kzq::test::StopCountingAllocations();
      EXPECT_TRUE(sent);
      EXPECT_EQ(allocations, 0) << "signal " << s;
      EXPECT_GE(TraceOf(api, s, 0).size(), 3u) << "signal " << s;
    }
    EXPECT_EQ(ReceivedSignals().size(), 1u);
    api.close(self);
    kzq::ObjectSpace::Unlock(self);
  });
}

TEST(SignalPluginDeathTest, RestartedReadGoesOnAcrossAnAlarm) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    ASSERT_TRUE(api.setFlagHandler(SIGALRM, false));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The writer never takes the alarm; it answers once the alarm has arrived,
    // so the read below is interrupted by the alarm's handler before any data.
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr), 0);
    struct Writer {
      SignalApi* api;
      int fd;
    } writer{&api, fds[1]};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                    auto* w = static_cast<Writer*>(arg);
                    while (!w->api->isFlagSet(SIGALRM)) usleep(1000);
                    if (write(w->fd, "r", 1) != 1) std::abort();
                    return nullptr;
                  },
                  &writer),
              0);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr), 0);
    api.alarm(1);
    char c = 0;
    const ssize_t n = read(fds[0], &c, 1);
    const int error = errno;
    EXPECT_EQ(n, 1) << "errno " << error;
    EXPECT_EQ(c, 'r');
    EXPECT_TRUE(api.isFlagSet(SIGALRM));
    pthread_join(thread, nullptr);
  });
}

TEST(SignalPluginDeathTest, AlarmAndSendingSignals) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    // alarm sets the process's alarm clock.
    api.alarm(300);
    EXPECT_GT(::alarm(0), 0u);
    ASSERT_TRUE(api.setFlagHandler(SIGUSR1, false));
    EXPECT_TRUE(api.sendSignal(static_cast<int32_t>(getpid()), SIGUSR1));
    EXPECT_TRUE(api.isFlagSet(SIGUSR1));
    // Signal 0 only asks whether sending is possible; an unknown signal fails.
    EXPECT_TRUE(api.sendSignal(static_cast<int32_t>(getpid()), 0));
    EXPECT_TRUE(api.sendSignalToSelf(0));
    EXPECT_FALSE(api.sendSignal(static_cast<int32_t>(getpid()), 99));
    EXPECT_FALSE(api.sendSignalToSelf(99));
    EXPECT_FALSE(api.sendSignalToSelf(-1));
  });
}

// Recurses until the stack runs out.
volatile int gNeverDepth = -1;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  if (depth == gNeverDepth) return frame[0];
  return Recurse(depth + 1) + frame[1];
}

void OnOverflow(REALobject, int32_t n) {
  const char text[] = "fault handled on the alternate stack\n";
  if (n == SIGSEGV && write(2, text, sizeof text - 1) < 0) _exit(3);
  _exit(42);
}

TEST(SignalPluginDeathTest, AStackOverflowReachesTheFaultHandler) {
  EXPECT_EXIT(
      {
        SignalApi& api = Api();
        kzq::ObjectSpace::Get().DefineSubclass("OverflowHandler", "SignalHandlerKZQ",
                                               {{"Signal", reinterpret_cast<void*>(&OnOverflow)}});
        REALobject self = kzq::ObjectSpace::Get().NewInstance("OverflowHandler");
        if (!api.setEventHandler(self, SIGSEGV, true)) _exit(5);
        Recurse(0);
        _exit(6);
      },
      ::testing::ExitedWithCode(42), "fault handled on the alternate stack");
}

}  // namespace
