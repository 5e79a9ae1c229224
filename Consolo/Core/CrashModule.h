// Crash handling: on a fatal signal, or a native exception that nobody
// handles, Consolo writes a crash log beside the application and ends with
// exit status 1.
//
// The crash log "crashlog-YYYY-MM-DD HH-MM-SS.log" (local time of the
// report) holds the message ("Signal 11 on Linux", "C++ exception"), an
// empty line, the time as "YYYY-MM-DD HH:MM:SS", an empty line, and one line
// per frame of the back trace. A crash log is never overwritten: one whose
// name a crash of the same second has taken is "crashlog-YYYY-MM-DD
// HH-MM-SS 2.log", then " 3" and so on.
//
// A fatal signal is reported from inside the signal handler, where the
// interrupted code may hold the allocator's or the file streams' locks: that
// report allocates nothing and takes no lock. Everything it needs is
// prepared beforehand (the folder's path, the offset of local time, the room
// for the back trace); the time is read with clock_gettime and turned into
// local date and time by arithmetic, the lines are written with write(2),
// the back trace is made by backtrace_symbols_fd through a pipe into room
// set aside for it, and the process ends with _exit. A report the file
// cannot take goes to standard error (as WriteCrashLog's does).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Host/HostTypes.h"
#include "Library/Text.h"

namespace kzq::consolo {

// The signals the crash handler takes, in the order it installs them:
// SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGTERM (SIGTERM goes
// to the signal-driven quit right afterwards).
const std::vector<int32_t>& CrashSignals();

// Allocates the 1 MiB reserve (replacing an earlier one) and, on the first
// call, makes the one MySignalHandlerKZQ (whose event handler it installs
// for CrashSignals()) and the one MyGlobalExceptionHandlerKZQ.
void InstallCrashHandlers();

// The report of an unhandled native exception: releases the reserve, takes
// the stack of a caught runtime exception when the given one is empty, and
// writes the crash log.
void ReportCrash(const String& message, std::vector<String> stack);
// Writes the crash log file; a report that its file cannot take (it cannot
// be made, or a write fails) goes to standard error whole, after a line
// that names the file and the system's error number.
void WriteCrashLog(const String& message, const std::vector<String>& stack);

// The events of the two handler objects.
void Event_Signal(REALobject handler, int32_t signal);  // in signal context; does not return
void Event_GotException(REALobject handler);            // does not return

// ---- parts, public for tests ----

// "YYYY-MM-DD HH:MM:SS" of a moment given as seconds since 1970 plus the
// offset of local time in seconds; out has room for 20 bytes.
void FormatCrashTime(int64_t unixSeconds, int64_t utcOffset, char* out);
// The crash log's file name for that text: "crashlog-", the time with every
// ":" replaced by "-", ".log".
std::string CrashLogName(const std::string& sqlDateTime);
// Reads the offset of local time again (the crash handler does so every minute).
void PrepareCrashTime();
// Whether the reserve is held.
bool CrashReserveHeld();

}  // namespace kzq::consolo
