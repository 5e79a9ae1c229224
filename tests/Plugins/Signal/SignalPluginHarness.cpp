/*
 * Loads the Signal plug-in into the in-process host, hooks an application subclass onto its Signal
 * event, and records what that handler receives for tests to read back. The handler fills a fixed
 * global buffer through atomic counters, and the reader copies that buffer into a vector, so the
 * two share no lock. The plug-in must be loaded before an application handler is created or a
 * member called, because loading is what defines the subclass and binds the members. The remaining
 * helpers turn host arrays, range errors and console output into plain values that a test can
 * compare.
 */
#include "SignalPluginHarness.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>

#include "BuildPaths.h"
#include "Host/Arrays.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "Process.h"

namespace kzq::test {

namespace {

// Written by the Signal handler in signal context: fixed room, no allocation.
constexpr int kRoom = 32;
ReceivedSignal gReceived[kRoom];
int gReserved = 0;       // records taken
int gReceivedCount = 0;  // records written, published after the record

void OnSignal(REALobject self, int32_t n) {
  const int i = __atomic_fetch_add(&gReserved, 1, __ATOMIC_SEQ_CST);
  // Taking the index atomically gives each event its own slot, even when two threads or nested
  // handlers run at once. Events past the 32nd are dropped but still counted.
  if (i < kRoom) gReceived[i] = {self, n, CurrentThreadId()};
  __atomic_fetch_add(&gReceivedCount, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

std::vector<ReceivedSignal> ReceivedSignals() {
  const int n = __atomic_load_n(&gReceivedCount, __ATOMIC_SEQ_CST);
  // The counter keeps rising after the buffer is full, so it is clamped: 40 events give the 32
  // recorded ones.
  return std::vector<ReceivedSignal>(gReceived, gReceived + (n < kRoom ? n : kRoom));
}

SignalApi& LoadSignalPlugin(const std::string& path) {
  Host& host = Host::Get();
  host.LoadPlugin(path);
  host.ResolveClasses();
  // Must follow the two host calls above, since the base class comes from the plug-in.
  ObjectSpace::Get().DefineSubclass(kAppClass, "SignalHandlerKZQ", {{"Signal", reinterpret_cast<void*>(&OnSignal)}});
  // Built on the first call only, after loading, because its member initializers look the names up
  // through Bind. A later call with another path returns the same bindings.
  static SignalApi api;
  return api;
}

REALobject NewAppHandler() { return ObjectSpace::Get().NewInstance(kAppClass); }

int64_t LiveAppHandlers() {
  const ClassInfo* cls = ObjectSpace::Get().FindClass(kAppClass);
  // -1 for an undefined class keeps a failed load from passing as zero live instances.
  return cls != nullptr ? cls->liveCount.load() : -1;
}

std::vector<std::string> ReleaseStringArray(REALobject array) {
  if (array == nullptr) return {"<nil array>"};
  std::vector<std::string> out;
  const int32_t ubound = ArrayUpperBound(array);
  // The upper bound is itself an index, hence <=. A bound of -1 gives an empty vector.
  for (int32_t i = 0; i <= ubound; ++i) {
    REALstring s = nullptr;
    if (!ArrayRead<REALstring>(array, i, &s)) {
      out.push_back("<unreadable>");
    } else {
      // The bytes are copied into a std::string here, before the array that holds them is
      // unlocked.
      out.push_back(s != nullptr ? std::string(StringBytes(s)) : std::string("<nil>"));
    }
  }
  ObjectSpace::Unlock(array);
  return out;
}

void CheckIndexRanges(SignalApi& api) {
  REALobject self = NewAppHandler();
  const struct {
    const char* member;
    std::function<void(int32_t)> call;
  } members[] = {
      {"ClearStacktrace", [&](int32_t i) { api.clearStacktrace(i); }},
      {"SignalStatus", [&](int32_t i) { api.signalStatus(i); }},
      {"SetDefaultHandler", [&](int32_t i) { api.setDefaultHandler(i); }},
      {"SetIgnore", [&](int32_t i) { api.setIgnore(i); }},
      {"SetFlagHandler", [&](int32_t i) { api.setFlagHandler(i, true); }},
      {"IsFlagSet", [&](int32_t i) { api.isFlagSet(i); }},
      {"ClearFlag", [&](int32_t i) { api.clearFlag(i); }},
      {"QueryStacktrace", [&](int32_t i) { api.queryStacktrace(i, 0); }},
      {"SetEventHandler", [&](int32_t i) { api.setEventHandler(self, i, false); }},
  };
  for (const auto& m : members) {
    for (int32_t index : {-1, 64, INT32_MIN, INT32_MAX}) {
      // For ClearFlag and 64 this gives "Parameter signalIndex to method ClearFlag is too big.
      // Range is 0 to 63, but value is 64."
      const std::string expected = "Parameter signalIndex to method " + std::string(m.member) +
                                   (index < 0 ? " is too small" : " is too big") +
                                   ". Range is 0 to 63, but value is " + std::to_string(index) + ".";
      try {
        m.call(index);
        ADD_FAILURE() << m.member << "(" << index << ") raised nothing";
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.className(), "OutOfBoundsException") << m.member;
        EXPECT_EQ(e.message(), expected);
      }
    }
  }
  // The member without an index checks nothing.
  EXPECT_NO_THROW(api.clearFlags());
  // A refused receiver is not held.
  ObjectSpace::Unlock(self);
  // The test has given up its own reference, so a live instance here would mean that
  // SetEventHandler kept the receiver although it raised.
  EXPECT_EQ(LiveAppHandlers(), 0);
}

std::vector<std::string> ListedKeys(const std::string& library) {
  ProcessResult r = Run({KZQ_HOST_BINARY, "list", library}, BuildRunner());
  std::vector<std::string> lines;
  // The error text takes the place of the keys, so a failed comparison shows why the console
  // failed.
  if (r.status != 0) return {"kzqhost failed: " + r.err};
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kzq::test
