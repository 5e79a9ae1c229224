// The Signal plug-in: class SignalHandlerKZQ, through which application code
// takes over the operating system's signals. Per signal number it installs a
// handler that records the arrival (a flag the application polls), a handler
// that also raises the instance event "Signal" on a registered object, or the
// ignore or default disposition; it records a stack trace at the moment of a
// signal, reports a signal's disposition, sets alarms and sends signals.
//
// The Windows build registers the same class, but every member is inert:
// nothing is installed and no event is raised.
#pragma once

#include <cstdint>

#include "Support/HostInterface.h"

inline constexpr int kSignalTableSize = 64;      // signal numbers 0 to 63
inline constexpr int kSignalReceiverCount = 32;  // receivers exist for 0 to 31 only
inline constexpr int kSignalTraceFrames = 128;

// Values of SignalStatus, as the class's constants name them.
inline constexpr int32_t kSignalUnknown = 0;  // the disposition could not be read
inline constexpr int32_t kSignalDefault = 1;
inline constexpr int32_t kSignalIgnored = 2;
inline constexpr int32_t kSignalEvent = 3;
inline constexpr int32_t kSignalFlag = 4;

// The trace held for one signal. The room for the return addresses is part of
// the table, so that a handler capturing a trace allocates nothing.
struct SignalTrace {
  RBBoolean collect;                  // capture a trace when the signal arrives
  int32_t count;                      // captured return addresses, 0 for none
  void* frames[kSignalTraceFrames];
};

// Process-wide tables, zero at load. Handlers write them in signal context,
// so every access goes through atomic loads and stores, without locks.
extern unsigned char SignalRaisesFlag[kSignalTableSize];  // set by SetFlagHandler
extern unsigned char SignalRaisedFlag[kSignalTableSize];  // arrived since last cleared
extern SignalTrace SignalStacktrace[kSignalTableSize];
extern REALobject Instances[kSignalReceiverCount];  // one owned reference each, or nil

// Members of SignalHandlerKZQ.
void SignalKZQ_SignalDestructor(REALobject instance);  // also "Close"
RBBoolean SignalKZQ_SetEventHandler(REALobject instance, RBInteger signalIndex, RBBoolean collectStackTrace);
RBBoolean SignalKZQ_IsFlagSet(RBInteger signalIndex);
void SignalKZQ_ClearFlags();
void SignalKZQ_ClearFlag(RBInteger signalIndex);
void SignalKZQ_ClearStacktrace(RBInteger signalIndex);
REALarray SignalKZQ_QueryStacktraceArray(RBInteger signalIndex, RBInteger skip);
RBBoolean SignalKZQ_SetFlagHandler(RBInteger signalIndex, RBBoolean collectStackTrace);
RBInteger SignalKZQ_SignalStatus(RBInteger signalIndex);
RBBoolean SignalKZQ_SetDefaultHandler(RBInteger signalIndex);
RBBoolean SignalKZQ_SetIgnore(RBInteger signalIndex);
void SignalKZQ_rbalaram(RBInteger seconds);
RBBoolean SignalKZQ_SendSignalToSelf(RBInteger signal);
RBBoolean SignalKZQ_SendSignal(RBInteger pid, RBInteger signal);

// The handlers the operating system calls, and the capture they share.
void SignalKZQ_GotFlag(int signal);
void SignalKZQ_GotEvent(int signal);
void SignalKZQ_QueryStacktrace(int signal);
