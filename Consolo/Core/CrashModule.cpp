#include "Consolo/Core/CrashModule.h"

#include <execinfo.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Core/PluginTable.h"
#include "Library/FolderItem.h"
#include "Library/MemoryBlock.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Timer.h"
#include "Host/Objects.h"

namespace kzq::consolo {

namespace {

// ---- what the report needs, prepared before any fault ----

constexpr size_t kFolderRoom = 4096;
char gFolder[kFolderRoom];  // the application's folder, NUL-terminated; empty until prepared
std::atomic<int64_t> gUTCOffset{0};
constexpr int kFrameRoom = 128;
void* gFrames[kFrameRoom];
std::atomic<bool> gReporting{false};

Ref<MemoryBlock>& Reserve() {
  static Ref<MemoryBlock>* reserve = new Ref<MemoryBlock>();
  return *reserve;
}

Ref<HostObject>& SignalHandlerObject() {
  static Ref<HostObject>* object = new Ref<HostObject>();
  return *object;
}

Ref<HostObject>& ExceptionHandlerObject() {
  static Ref<HostObject>* object = new Ref<HostObject>();
  return *object;
}

void PrepareFolder() {
  std::string path = ApplicationFolder()->Path();
  if (path.size() + 1 > kFolderRoom) path.clear();  // too long to write into: no crash log
  std::memcpy(gFolder, path.c_str(), path.size() + 1);
}

// ---- async-signal-safe pieces ----

size_t Length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// False, with errno set, when the bytes could not all be written.
bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteText(int fd, const char* text) { return WriteAll(fd, text, Length(text)); }

// The back trace as text, kept where it can be written twice: into the
// crash log and, when that fails, to standard error.
constexpr size_t kTraceRoom = 64 * 1024;
char gTrace[kTraceRoom];
// The crash log's path, for the line that says it could not be written.
char gCrashLogPath[kFolderRoom + 64];
// The names one second's crash logs may take; past them the report goes to
// standard error.
constexpr int64_t kMostCrashLogsASecond = 1000;

// Appends the decimal digits of a number; returns the new end.
char* AppendNumber(char* at, int64_t value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *at++ = '-';
  while (n > 0) *at++ = digits[--n];
  return at;
}

char* AppendText(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  return at;
}

void TwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

int64_t NowUnixSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

// Creates the crash log for the time text in the prepared folder; -1 when it
// cannot be made. A name another crash log of the same second has taken
// gets a suffix before ".log" (" 2", " 3", ...): none is ever overwritten.
// Its path is left in gCrashLogPath.
int CreateCrashLog(const char* timeText) {
  size_t folder = Length(gFolder);
  gCrashLogPath[0] = '\0';
  if (folder == 0) return -1;
  char* path = gCrashLogPath;
  char* at = path;
  std::memcpy(at, gFolder, folder);
  at += folder;
  if (folder > 1 || gFolder[0] != '/') *at++ = '/';
  at = AppendText(at, "crashlog-");
  for (const char* c = timeText; *c != '\0'; ++c) *at++ = *c == ':' ? '-' : *c;
  char* const suffix = at;
  int fd = -1;
  for (int64_t number = 1; number <= kMostCrashLogsASecond; ++number) {
    at = suffix;
    if (number > 1) at = AppendNumber(AppendText(at, " "), number);
    *AppendText(at, ".log") = '\0';
    do {
      fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) break;
  }
  return fd;
}

// Lines 1 to 4: the message, an empty line, the time, an empty line.
bool WriteHeader(int fd, const char* message, const char* timeText) {
  return WriteText(fd, message) && WriteText(fd, "\n\n") && WriteText(fd, timeText) && WriteText(fd, "\n\n");
}

// The lines backtrace_symbols_fd gives for the frames, into gTrace through a
// pipe (it writes to a descriptor only); their length. What does not fit in
// the pipe is left out rather than waited for.
size_t TraceText(void* const* frames, int count) {
  int ends[2];
  if (count <= 0 || pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return 0;
  backtrace_symbols_fd(frames, count, ends[1]);
  close(ends[1]);
  size_t length = 0;
  while (length < kTraceRoom) {
    ssize_t n = read(ends[0], gTrace + length, kTraceRoom - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(ends[0]);
  return length;
}

// A report that its file could not take (a full disk, a folder that cannot
// be written or is gone): standard error gets it whole, after a line that
// says where it should have gone and the system's error number.
void ReportOnStandardError(int error, const char* message, const char* timeText, const char* trace, size_t length) {
  char line[sizeof gCrashLogPath + 96];
  char* at = AppendText(line, "The crash log could not be written");
  if (gCrashLogPath[0] != '\0') at = AppendText(AppendText(at, " to "), gCrashLogPath);
  at = AppendText(AppendNumber(AppendText(at, " (error "), error), "); the report:\n");
  WriteAll(2, line, static_cast<size_t>(at - line));
  WriteHeader(2, message, timeText);
  WriteAll(2, trace, length);
}

void SignalEvent(REALobject handler, int32_t signal) { Event_Signal(handler, signal); }
void GotExceptionEvent(REALobject handler) { Event_GotException(handler); }

Ref<Timer>& ClockTimer() {
  static Ref<Timer>* timer = new Ref<Timer>();
  return *timer;
}

}  // namespace

const std::vector<int32_t>& CrashSignals() {
  static const std::vector<int32_t> signals = {4, 5, 6, 8, 7, 11, 15};
  return signals;
}

void FormatCrashTime(int64_t unixSeconds, int64_t utcOffset, char* out) {
  int64_t local = unixSeconds + utcOffset;
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secondOfDay = local - days * 86400;
  // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t dayOfEra = z - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  // "YYYY-MM-DD HH:MM:SS"
  int y = static_cast<int>(year % 10000);
  TwoDigits(out, y / 100);
  TwoDigits(out + 2, y % 100);
  out[4] = '-';
  TwoDigits(out + 5, month);
  out[7] = '-';
  TwoDigits(out + 8, day);
  out[10] = ' ';
  TwoDigits(out + 11, static_cast<int>(secondOfDay / 3600));
  out[13] = ':';
  TwoDigits(out + 14, static_cast<int>(secondOfDay / 60 % 60));
  out[16] = ':';
  TwoDigits(out + 17, static_cast<int>(secondOfDay % 60));
  out[19] = '\0';
}

std::string CrashLogName(const std::string& sqlDateTime) {
  std::string name = "crashlog-" + sqlDateTime + ".log";
  for (char& c : name) {
    if (c == ':') c = '-';
  }
  return name;
}

void PrepareCrashTime() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) gUTCOffset.store(local.tm_gmtoff);
}

bool CrashReserveHeld() { return static_cast<bool>(Reserve()); }

void InstallCrashHandlers() {
  Reserve() = New<MemoryBlock>(int64_t{1048576});
  PrepareFolder();
  PrepareCrashTime();
  // The first back trace loads what backtrace needs; later ones allocate nothing.
  backtrace(gFrames, kFrameRoom);
  if (!ClockTimer()) {
    // Daylight saving time moves the offset of local time; a crash log uses the one read last.
    ClockTimer() = New<Timer>();
    ClockTimer()->SetPeriod(60000);
    ClockTimer()->SetActionHandler([](Timer&) { PrepareCrashTime(); });
  }

  ObjectSpace& space = ObjectSpace::Get();
  if (!SignalHandlerObject()) {
    ClassInfo* cls = space.DefineSubclass("MySignalHandlerKZQ", "SignalHandlerKZQ",
                                          {{"Signal", reinterpret_cast<void*>(&SignalEvent)}});
    SignalHandlerObject() = HostObject::Adopt(space.NewInstance(cls));
  }
  if (SignalHandlerObject()) {
    for (int32_t signal : CrashSignals()) {
      Plugins().SignalHandler_SetEventHandler(SignalHandlerObject()->Handle(), signal, false);
    }
  }
  if (!ExceptionHandlerObject()) {
    ClassInfo* cls = space.DefineSubclass("MyGlobalExceptionHandlerKZQ", "GlobalExceptionHandlerKZQ",
                                          {{"GotException", reinterpret_cast<void*>(&GotExceptionEvent)}});
    // Making it is what routes unhandled native exceptions to its event.
    ExceptionHandlerObject() = HostObject::Adopt(space.NewInstance(cls));
  }
}

void Event_Signal(REALobject, int32_t signal) {
  // A fault while reporting ends the process at once.
  if (gReporting.exchange(true)) _exit(1);
  char message[64];
  char* end = AppendNumber(AppendText(message, "Signal "), signal);
  *AppendText(end, " on Linux") = '\0';
  char timeText[20];
  FormatCrashTime(NowUnixSeconds(), gUTCOffset.load(), timeText);
  int frames = backtrace(gFrames, kFrameRoom);
  // The first frame is this function's own.
  const size_t length = TraceText(gFrames + 1, frames - 1);
  int fd = CreateCrashLog(timeText);
  bool written = fd >= 0 && WriteHeader(fd, message, timeText) && WriteAll(fd, gTrace, length);
  int error = errno;
  if (fd >= 0 && close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) ReportOnStandardError(error, message, timeText, gTrace, length);
  _exit(1);
}

void Event_GotException(REALobject) {
  if (gReporting.exchange(true)) _exit(1);
  ReportCrash("C++ exception", Backtrace());
  ExitWithCode(1);
}

void ReportCrash(const String& message, std::vector<String> stack) {
  Reserve() = nullptr;
  if (stack.empty()) {
    try {
      throw RuntimeException("Dummy Exception to get stack trace.");
    } catch (const RuntimeException& e) {
      stack = e.Stack();
    }
  }
  WriteCrashLog(message, stack);
}

void WriteCrashLog(const String& message, const std::vector<String>& stack) {
  char timeText[20];
  FormatCrashTime(NowUnixSeconds(), gUTCOffset.load(), timeText);
  if (gFolder[0] == '\0') PrepareFolder();
  std::string trace;
  for (const String& frame : stack) trace += frame.ToUTF8() + "\n";
  const std::string text = message.ToUTF8();
  int fd = CreateCrashLog(timeText);
  bool written = fd >= 0 && WriteHeader(fd, text.c_str(), timeText) && WriteAll(fd, trace.data(), trace.size());
  int error = errno;
  if (fd >= 0 && close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) ReportOnStandardError(error, text.c_str(), timeText, trace.data(), trace.size());
}

}  // namespace kzq::consolo
