// What the Signal plug-in's tests share: the plug-in's members bound by their
// declarations, an application subclass of SignalHandlerKZQ that records the
// events it receives, and small readers of host values.
#pragma once

#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Host.h"

namespace kzq::test {

inline const std::string kPluginSuffix = sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32";
inline const std::string kSignalPlugin = std::string(KZQ_PLUGIN_DIR) + "/libKZQSignal" + kPluginSuffix;
// The Linux build of the Windows branch, where every member is inert.
inline const std::string kInertSignalPlugin =
    std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQSignalWindowsBranch" + kPluginSuffix;

// The application's subclass whose Signal handler records each event.
inline constexpr const char* kAppClass = "AppSignalHandler";

struct SignalApi {
  Slot<void(REALobject)> close = Bind<void(REALobject)>("SignalHandlerKZQ.Close");
  Slot<void(REALobject)> destructor = Bind<void(REALobject)>("SignalHandlerKZQ.__exit");
  Slot<bool(REALobject, int32_t, bool)> setEventHandler = Bind<bool(REALobject, int32_t, bool)>(
      "SignalHandlerKZQ.SetEventHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean");
  Slot<bool(int32_t)> isFlagSet = Bind<bool(int32_t)>("SignalHandlerKZQ.IsFlagSet(signalIndex as integer) as boolean");
  Slot<void()> clearFlags = Bind<void()>("SignalHandlerKZQ.ClearFlags");
  Slot<void(int32_t)> clearFlag = Bind<void(int32_t)>("SignalHandlerKZQ.ClearFlag(signalIndex as integer)");
  Slot<void(int32_t)> clearStacktrace =
      Bind<void(int32_t)>("SignalHandlerKZQ.ClearStacktrace(signalIndex as integer)");
  Slot<REALobject(int32_t, int32_t)> queryStacktrace = Bind<REALobject(int32_t, int32_t)>(
      "SignalHandlerKZQ.QueryStacktrace(signalIndex as integer, skip as integer = 2) as string()");
  Slot<bool(int32_t, bool)> setFlagHandler = Bind<bool(int32_t, bool)>(
      "SignalHandlerKZQ.SetFlagHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean");
  Slot<int32_t(int32_t)> signalStatus =
      Bind<int32_t(int32_t)>("SignalHandlerKZQ.SignalStatus(signalIndex as integer) as integer");
  Slot<bool(int32_t)> setDefaultHandler =
      Bind<bool(int32_t)>("SignalHandlerKZQ.SetDefaultHandler(signalIndex as integer) as boolean");
  Slot<bool(int32_t)> setIgnore = Bind<bool(int32_t)>("SignalHandlerKZQ.SetIgnore(signalIndex as integer) as boolean");
  Slot<void(int32_t)> alarm = Bind<void(int32_t)>("SignalHandlerKZQ.alarm(seconds as integer)");
  Slot<bool(int32_t)> sendSignalToSelf =
      Bind<bool(int32_t)>("SignalHandlerKZQ.SendSignalToSelf(Signal as integer) as boolean");
  Slot<bool(int32_t, int32_t)> sendSignal =
      Bind<bool(int32_t, int32_t)>("SignalHandlerKZQ.SendSignal(PID as integer, Signal as integer) as boolean");
};

// One event as the application's handler saw it.
struct ReceivedSignal {
  REALobject self;
  int32_t n;
  long thread;  // the kernel's id of the thread it ran on
};

// The events received so far in this process, in order.
std::vector<ReceivedSignal> ReceivedSignals();

// Loads the plug-in into this process's host, defines the application
// subclass and binds the members (once per process).
SignalApi& LoadSignalPlugin(const std::string& path);

REALobject NewAppHandler();
// Instances of the application subclass alive now.
int64_t LiveAppHandlers();
long CurrentThreadId();

// The elements of a String array, which is released; "<nil>" for a nil
// element. A nil array gives {"<nil array>"}.
std::vector<std::string> ReleaseStringArray(REALobject array);

// Checks that every member taking a signal index refuses -1, 64 and the
// extremes with the family's range message naming the member.
void CheckIndexRanges(SignalApi& api);

// The lines the host console lists for a library.
std::vector<std::string> ListedKeys(const std::string& library);

}  // namespace kzq::test
