/*
 * Turns POSIX signals into something host code can use: a flag it polls, or an event raised on a
 * receiver object, each with an optional stack trace. The set-up calls check the signal number,
 * prepare what the handlers will need and then install SignalKZQ_GotFlag or SignalKZQ_GotEvent.
 * Those handlers write to tables indexed by signal number, and the query and clear calls read or
 * reset them from ordinary code. The two sides share no lock; they rely on atomic loads and stores
 * and on the order of the writes.
 */
#include "SignalHandler.h"

#include "Support/Definitions.h"
#include "Support/HostArrays.h"
#include "Support/HostExceptions.h"
#include "Support/PluginEntry.h"

// The Windows build, and a variant of the Linux build used to test it, keep
// every member inert.
#if defined(_WIN32) || defined(KZQ_SIGNAL_WINDOWS_BRANCH)
#define KZQ_SIGNAL_INERT 1
#else
#define KZQ_SIGNAL_INERT 0
#endif

#if !KZQ_SIGNAL_INERT
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Support/HostStrings.h"
#endif

unsigned char SignalRaisesFlag[kSignalTableSize];
unsigned char SignalRaisedFlag[kSignalTableSize];
SignalTrace SignalStacktrace[kSignalTableSize];
// Each non-null entry holds one lock on its object, taken in SignalKZQ_SetEventHandler and given
// back when the entry is replaced or cleared.
REALobject Instances[kSignalReceiverCount];

namespace {

using SignalEventProc = void (*)(REALobject instance, RBInteger n);

REALevent signalEvents[] = {
    {"Signal(n as integer)", 0, 0, 0},
};

// Signal numbers 0 to 63 pass; anything else raises the family's range message
// naming the member, and the member returns its neutral value.
bool IndexInRange(RBInteger signalIndex, const char* member) {
  if (signalIndex >= 0 && signalIndex < kSignalTableSize) return true;
  RaiseOutOfBoundsException(signalIndex, 0, kSignalTableSize, "signalIndex", member);
  return false;
}

// Handlers can interrupt a thread at any point, where waiting for a lock could deadlock. Acquire
// here pairs with release in Store: whoever sees a stored value also sees what was written before
// it.
template <typename T>
T Load(const T& at) {
  return __atomic_load_n(&at, __ATOMIC_ACQUIRE);
}
template <typename T>
void Store(T& at, T value) {
  __atomic_store_n(&at, value, __ATOMIC_RELEASE);
}

}  // namespace

// Serves both as the Close method and as the class destructor. After one run no entry holds the
// instance, so a second run releases nothing.
void SignalKZQ_SignalDestructor(REALobject instance) {
  if (instance == nullptr) return;
  auto unlock = KZQ_HOST(REALUnlockObject);
  for (REALobject& entry : Instances) {
    // Reset for every entry, because a failed exchange overwrites expected with what it found.
    REALobject expected = instance;
    if (__atomic_compare_exchange_n(&entry, &expected, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      // Only the caller that cleared the entry unlocks. An object receiving signals 10 and 12
      // fills two entries with a lock each, so the loop goes on after a match.
      if (unlock != nullptr) unlock(instance);
    }
  }
}

RBBoolean SignalKZQ_IsFlagSet(RBInteger signalIndex) {
  if (!IndexInRange(signalIndex, "IsFlagSet")) return 0;
  return Load(SignalRaisedFlag[signalIndex]) != 0 ? 1 : 0;
}

void SignalKZQ_ClearFlags() {
  for (unsigned char& flag : SignalRaisedFlag) Store(flag, static_cast<unsigned char>(0));
}

void SignalKZQ_ClearFlag(RBInteger signalIndex) {
  if (!IndexInRange(signalIndex, "ClearFlag")) return;
  Store(SignalRaisedFlag[signalIndex], static_cast<unsigned char>(0));
}

#if KZQ_SIGNAL_INERT

// Nothing is installed, no trace is captured and nothing is sent.

RBBoolean SignalKZQ_SetEventHandler(REALobject, RBInteger signalIndex, RBBoolean) {
  IndexInRange(signalIndex, "SetEventHandler");
  return 0;
}

void SignalKZQ_ClearStacktrace(RBInteger signalIndex) { IndexInRange(signalIndex, "ClearStacktrace"); }

REALarray SignalKZQ_QueryStacktraceArray(RBInteger signalIndex, RBInteger) {
  if (!IndexInRange(signalIndex, "QueryStacktrace")) return nullptr;
  return NewStringArray(-1);
}

RBBoolean SignalKZQ_SetFlagHandler(RBInteger signalIndex, RBBoolean) {
  IndexInRange(signalIndex, "SetFlagHandler");
  return 0;
}

RBInteger SignalKZQ_SignalStatus(RBInteger signalIndex) {
  IndexInRange(signalIndex, "SignalStatus");
  return kSignalUnknown;
}

RBBoolean SignalKZQ_SetDefaultHandler(RBInteger signalIndex) {
  IndexInRange(signalIndex, "SetDefaultHandler");
  return 0;
}

RBBoolean SignalKZQ_SetIgnore(RBInteger signalIndex) {
  IndexInRange(signalIndex, "SetIgnore");
  return 0;
}

void SignalKZQ_rbalaram(RBInteger) {}
RBBoolean SignalKZQ_SendSignalToSelf(RBInteger) { return 0; }
RBBoolean SignalKZQ_SendSignal(RBInteger, RBInteger) { return 0; }

void SignalKZQ_GotFlag(int) {}
void SignalKZQ_GotEvent(int) {}
void SignalKZQ_QueryStacktrace(int) {}

#else  // the Linux build

namespace {

// What the handlers use, made ready before any handler is installed, so that
// nothing in signal context looks a service up, allocates or locks.
kzq::service::GetEventInstance gEventService = nullptr;
intptr_t gSignalEventSlot = 0;
bool gBacktraceReady = false;

// Takes the receiver out of the table entry, then releases it: the entry is
// already clear when the receiver's destructor (Close) runs.
void ReleaseReceiver(int s, REALobject replacement) {
  REALobject old = __atomic_exchange_n(&Instances[s], replacement, __ATOMIC_ACQ_REL);
  if (old != nullptr) {
    if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(old);
  }
}

// A thread's alternate signal stack for SIGSEGV and SIGBUS handlers, so that a
// stack overflow still reaches them; a guard page below it stops an overflow
// of the alternate stack itself.
constexpr size_t kAlternateStackSize = 256 * 1024;

// sigaltstack works per thread, so this serves only the thread that calls it. A later call from
// the same thread finds the large stack and returns.
void EnsureAlternateStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0) return;
  if ((current.ss_flags & SS_ONSTACK) != 0) return;
  if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= kAlternateStackSize) return;
  const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
  const size_t guard = static_cast<size_t>(page);
  // With 4096-byte pages this maps 266240 bytes. Stacks grow downwards, so the guard is the lowest
  // page and ss_sp starts just above it.
  void* map = mmap(nullptr, kAlternateStackSize + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  mprotect(map, guard, PROT_NONE);
  stack_t alternate;
  memset(&alternate, 0, sizeof alternate);
  alternate.ss_sp = static_cast<unsigned char*>(map) + guard;
  alternate.ss_size = kAlternateStackSize;
  // The stack stays for the life of the thread: a handler may be running on it
  // whenever a signal arrives.
  if (sigaltstack(&alternate, nullptr) != 0) munmap(map, kAlternateStackSize + guard);
}

void PrepareSignalContext(int s) {
  // The first backtrace loads the unwinder, which allocates; do it here.
  if (!gBacktraceReady) {
    void* frames[4];
    backtrace(frames, 4);
    gBacktraceReady = true;
  }
  if (gEventService == nullptr) {
    auto service = KZQ_HOST(GetEventInstance);
    // The slot goes in first: a handler that sees the service non-null can then count on the slot.
    Store(gSignalEventSlot, EventSlot(&signalEvents[0]));
    Store(gEventService, service);
  }
  if (s == SIGSEGV || s == SIGBUS) EnsureAlternateStack();
}

// Reads the signal's action (an unreadable one starts empty), sets the new
// disposition with SA_RESTART, and installs it.
bool Install(int s, void (*disposition)(int)) {
  struct sigaction action;
  if (sigaction(s, nullptr, &action) != 0) memset(&action, 0, sizeof action);
  const bool handler = disposition != SIG_DFL && disposition != SIG_IGN;
  action.sa_handler = disposition;
  if (handler) {
    sigaddset(&action.sa_mask, s);
  } else {
    sigdelset(&action.sa_mask, s);
  }
  // Flags are replaced, not added to: a leftover SA_SIGINFO would declare a three-argument
  // handler, while these take one. SA_RESTART lets interrupted calls such as read resume instead
  // of failing with EINTR.
  action.sa_flags = SA_RESTART;
  if (handler && (s == SIGSEGV || s == SIGBUS)) action.sa_flags |= SA_ONSTACK;
  // Fails for numbers the system does not let a program handle, such as SIGKILL, SIGSTOP and 0,
  // though they pass IndexInRange.
  return sigaction(s, &action, nullptr) == 0;
}

}  // namespace

// Capture: the return addresses go straight into the room the table holds.
__attribute__((noinline)) void SignalKZQ_QueryStacktrace(int s) {
  SignalTrace& trace = SignalStacktrace[s];
  if (Load(trace.collect) == 0) return;
  // Zeroed first, so a query that begins during the capture finds an empty trace, not half-written
  // frames.
  Store(trace.count, 0);
  const int n = backtrace(trace.frames, kSignalTraceFrames);
  Store(trace.count, n > 0 ? static_cast<int32_t>(n) : 0);
}

void SignalKZQ_GotFlag(int s) {
  // The interrupted code may be about to read errno, which calls made here can change.
  const int saved = errno;
  if (s >= 0 && s < kSignalTableSize) {
    // The trace comes before the flag, so host code that sees the flag set finds the trace
    // complete.
    SignalKZQ_QueryStacktrace(s);
    Store(SignalRaisedFlag[s], static_cast<unsigned char>(1));
  }
  errno = saved;
}

void SignalKZQ_GotEvent(int s) {
  const int saved = errno;
  if (s >= 0 && s < kSignalTableSize) {
    SignalKZQ_QueryStacktrace(s);
    Store(SignalRaisedFlag[s], static_cast<unsigned char>(1));
    if (s < kSignalReceiverCount) {
      REALobject receiver = Load(Instances[s]);
      auto service = Load(gEventService);
      // A null receiver is normal: the signal may arrive between Install and ReleaseReceiver.
      if (receiver != nullptr && service != nullptr) {
        auto event = reinterpret_cast<SignalEventProc>(service(receiver, Load(gSignalEventSlot)));
        if (event != nullptr) event(receiver, s);
      }
    }
  }
  errno = saved;
}

RBBoolean SignalKZQ_SetFlagHandler(RBInteger signalIndex, RBBoolean collectStackTrace) {
  if (!IndexInRange(signalIndex, "SetFlagHandler")) return 0;
  const int s = signalIndex;
  // All state is in place before Install, since the signal may arrive the moment the handler is
  // set. Clearing the raised flag keeps an old delivery from looking like a new one.
  Store(SignalStacktrace[s].collect, static_cast<RBBoolean>(collectStackTrace != 0));
  Store(SignalRaisesFlag[s], static_cast<unsigned char>(1));
  Store(SignalRaisedFlag[s], static_cast<unsigned char>(0));
  PrepareSignalContext(s);
  return Install(s, &SignalKZQ_GotFlag) ? 1 : 0;
}

RBBoolean SignalKZQ_SetEventHandler(REALobject instance, RBInteger signalIndex, RBBoolean collectStackTrace) {
  if (!IndexInRange(signalIndex, "SetEventHandler")) return 0;
  const int s = signalIndex;
  Store(SignalStacktrace[s].collect, static_cast<RBBoolean>(collectStackTrace != 0));
  PrepareSignalContext(s);
  if (!Install(s, &SignalKZQ_GotEvent)) return 0;
  // Signals of 32 and above record flag and trace, but raise no event.
  if (s >= kSignalReceiverCount) return 1;
  // Locked before ReleaseReceiver unlocks the old entry: if instance is already the receiver, the
  // reverse order could drop its last lock.
  if (instance != nullptr) {
    if (auto lock = KZQ_HOST(REALLockObject)) lock(instance);
  }
  ReleaseReceiver(s, instance);
  return 1;
}

namespace {
RBBoolean SetDisposition(RBInteger signalIndex, const char* member, void (*disposition)(int)) {
  if (!IndexInRange(signalIndex, member)) return 0;
  const int s = signalIndex;
  Store(SignalRaisesFlag[s], static_cast<unsigned char>(0));
  Store(SignalRaisedFlag[s], static_cast<unsigned char>(0));
  if (disposition == SIG_IGN) Store(SignalStacktrace[s].collect, static_cast<RBBoolean>(0));
  // The receiver is released only once SignalKZQ_GotEvent is no longer installed; if Install
  // fails, it stays in the table.
  if (!Install(s, disposition)) return 0;
  if (s < kSignalReceiverCount) ReleaseReceiver(s, nullptr);
  return 1;
}
}  // namespace

RBBoolean SignalKZQ_SetIgnore(RBInteger signalIndex) { return SetDisposition(signalIndex, "SetIgnore", SIG_IGN); }

RBBoolean SignalKZQ_SetDefaultHandler(RBInteger signalIndex) {
  return SetDisposition(signalIndex, "SetDefaultHandler", SIG_DFL);
}

RBInteger SignalKZQ_SignalStatus(RBInteger signalIndex) {
  if (!IndexInRange(signalIndex, "SignalStatus")) return 0;
  struct sigaction action;
  // Asks the system rather than the tables, so a change made elsewhere in the process is seen.
  // Signal 0 fails here and gives kSignalUnknown.
  if (sigaction(signalIndex, nullptr, &action) != 0) return kSignalUnknown;
  if (action.sa_handler == SIG_DFL) return kSignalDefault;
  if (action.sa_handler == SIG_IGN) return kSignalIgnored;
  return Load(SignalRaisesFlag[signalIndex]) != 0 ? kSignalFlag : kSignalEvent;
}

void SignalKZQ_ClearStacktrace(RBInteger signalIndex) {
  if (!IndexInRange(signalIndex, "ClearStacktrace")) return;
  // Only the count is reset, as readers stop at it. collect stays, so the next signal can fill the
  // trace again.
  Store(SignalStacktrace[signalIndex].count, 0);
}

REALarray SignalKZQ_QueryStacktraceArray(RBInteger signalIndex, RBInteger skip) {
  if (!IndexInRange(signalIndex, "QueryStacktrace")) return nullptr;
  REALarray lines = NewStringArray(-1);
  if (lines == nullptr) return nullptr;
  // A copy, so that a signal arriving meanwhile cannot change what is read.
  const SignalTrace& held = SignalStacktrace[signalIndex];
  int32_t count = Load(held.count);
  if (count > kSignalTraceFrames) count = kSignalTraceFrames;
  void* frames[kSignalTraceFrames];
  for (int32_t i = 0; i < count; ++i) frames[i] = Load(held.frames[i]);
  if (skip < 0) skip = 0;
  // With 10 frames held, skip 2 gives 8 lines and skip 10 or more gives an empty array.
  if (count <= 0 || skip >= count) return lines;
  // Names are resolved here and not in the handler because backtrace_symbols allocates. It returns
  // one block holding pointers and texts, hence the single free below.
  char** symbols = backtrace_symbols(frames, count);
  for (int32_t i = skip; i < count; ++i) {
    const char* line = symbols != nullptr ? symbols[i] : nullptr;
    REALstring text = line != nullptr ? REALBuildUnicodeString(line, static_cast<int64_t>(strlen(line)), 0x08000100)
                                      : nullptr;
    StringArrayAppend(lines, text);
    if (text != nullptr) {
      if (auto unlock = KZQ_HOST(REALUnlockString)) unlock(text);
    }
  }
  free(symbols);
  return lines;
}

void SignalKZQ_rbalaram(RBInteger seconds) { alarm(static_cast<unsigned int>(seconds)); }

// raise signals the calling thread and returns only after a handler has run, so a flag handler's
// flag can be polled straight afterwards.
RBBoolean SignalKZQ_SendSignalToSelf(RBInteger signal) { return raise(signal) == 0 ? 1 : 0; }

// With signal 0 nothing is sent; the result then tells whether the process exists and may be
// signalled.
RBBoolean SignalKZQ_SendSignal(RBInteger pid, RBInteger signal) { return kill(pid, signal) == 0 ? 1 : 0; }

#endif  // KZQ_SIGNAL_INERT

namespace {

REALmethodDefinition signalMethods[] = {
    {Proc(&SignalKZQ_SignalDestructor), nullptr, "Close", kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_SetEventHandler), nullptr,
     "SetEventHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean", kMethodFlags, 0,
     nullptr},
};

// These numbers must equal the kSignal values that SignalKZQ_SignalStatus returns, as host code
// compares against them.
REALconstant signalConstants[] = {
    {"kSignalDefault = 1", 0, 0, 0, 0},
    {"kSignalIgnored = 2", 0, 0, 0, 0},
    {"kSignalEvent = 3", 0, 0, 0, 0},
    {"kSignalFlag = 4", 0, 0, 0, 0},
};

// QueryStacktrace is bound to SignalKZQ_QueryStacktraceArray; the function called
// SignalKZQ_QueryStacktrace is the capture step of the handlers.
REALmethodDefinition signalSharedMethods[] = {
    {Proc(&SignalKZQ_IsFlagSet), nullptr, "IsFlagSet(signalIndex as integer) as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_ClearFlags), nullptr, "ClearFlags", kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_ClearFlag), nullptr, "ClearFlag(signalIndex as integer)", kMethodFlags, 0,
     nullptr},
    {Proc(&SignalKZQ_ClearStacktrace), nullptr, "ClearStacktrace(signalIndex as integer)",
     kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_QueryStacktraceArray), nullptr,
     "QueryStacktrace(signalIndex as integer, skip as integer = 2) as string()", kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_SetFlagHandler), nullptr,
     "SetFlagHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean", kMethodFlags, 0,
     nullptr},
    {Proc(&SignalKZQ_SignalStatus), nullptr, "SignalStatus(signalIndex as integer) as integer",
     kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_SetDefaultHandler), nullptr,
     "SetDefaultHandler(signalIndex as integer) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_SetIgnore), nullptr, "SetIgnore(signalIndex as integer) as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_rbalaram), nullptr, "alarm(seconds as integer)", kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_SendSignalToSelf), nullptr, "SendSignalToSelf(Signal as integer) as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&SignalKZQ_SendSignal), nullptr,
     "SendSignal(PID as integer, Signal as integer) as boolean", kMethodFlags, 0, nullptr},
};

REALclassDefinition signalClass = ClassRecord({
    .name = "SignalHandlerKZQ",
    .destructor = &SignalKZQ_SignalDestructor,
    .methods = signalMethods,
    .events = signalEvents,
    .constants = signalConstants,
    .sharedMethods = signalSharedMethods,
});

}  // namespace

void RegisterPluginParts() {
  SetPluginPartName("Signal");
  RegisterClassDefinition(&signalClass);
#if !KZQ_SIGNAL_INERT
  PluginPartsRegistered();
#endif
}
