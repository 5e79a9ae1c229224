// The bounds on what a visitor can make the application record, so that no
// browser can fill the database or the log with it.
//
// Script error reports, stored in table JavaScriptErrors
// (Session::Event_JavaScriptError):
//
// - a session stores at most 10 reports while nobody is logged in (over its
//   whole life), and at most 30 in any 60 seconds;
// - each stored text (the error and the user's details) is at most 16 KiB of
//   UTF-8: a longer one is cut at a character boundary and ends in "…"
//   (U+2026), which is counted in the 16 KiB;
// - the reports dropped for these bounds are counted for the whole
//   application and told in the log (file and LogMessages) as
//   "JavaScriptError: N reports dropped", once a minute at most: the first
//   drop at once, the ones after it when the minute since the last such line
//   has passed.
//
// The browser is thanked for every report alike, stored or dropped.
//
// Exceptions that a session's handling leaves unhandled, recorded in the log
// and table Exceptions (Session::Event_UnhandledException):
//
// - a session records them within the same bounds as its reports (10 while
//   nobody is logged in, 30 in any 60 seconds), counted apart from them;
// - all sessions together record at most 60 in any 60 seconds;
// - the ones dropped are told as "UnhandledException: N exceptions dropped",
//   once a minute at most as above, and nowhere else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "Library/Text.h"
#include "Library/Timer.h"

namespace kzq::consolo {

using ReportClock = std::chrono::steady_clock;

// What one session may still store of one kind of report.
class ScriptErrorQuota {
 public:
  static constexpr int32_t kWithoutLogin = 10;
  static constexpr int32_t kPerMinute = 30;

  // Whether a report that arrives at `now` may be stored; one that may is counted.
  bool Take(bool loggedIn, ReportClock::time_point now);
  // The same, without counting it.
  bool Allows(bool loggedIn, ReportClock::time_point now);

 private:
  int32_t storedWithoutLogin_ = 0;
  std::deque<ReportClock::time_point> storedLastMinute_;
};

// The exceptions all sessions together may still record.
class ExceptionRate {
 public:
  static constexpr int32_t kPerMinute = 60;

  // Whether an exception raised at `now` may be recorded; one that may is counted.
  bool Take(ReportClock::time_point now);

 private:
  std::deque<ReportClock::time_point> recordedLastMinute_;
};

// The reports of one kind that the application's sessions dropped, and when
// the log last told of them: "<kind>: N <things> dropped".
class DroppedReports {
 public:
  // kind "JavaScriptError", one "report", many "reports".
  DroppedReports(const char* kind, const char* one, const char* many);
  ~DroppedReports();
  DroppedReports(const DroppedReports&) = delete;
  DroppedReports& operator=(const DroppedReports&) = delete;

  // Counts one dropped report: the log line at once when none was written
  // in the last minute, else later (Flush, which a timer calls when the
  // minute is over).
  void Drop(ReportClock::time_point now);
  // Writes the line for the reports not yet told, when there are any and the
  // minute since the last line has passed.
  void Flush(ReportClock::time_point now);
  // Writes the line for the reports not yet told, whatever the time: the
  // application is closing.
  void FlushAll(ReportClock::time_point now);
  // Reports dropped and not yet told in the log.
  int64_t Pending() const { return pending_; }

 private:
  void Write(ReportClock::time_point now);

  const char* kind_;
  const char* one_;
  const char* many_;
  int64_t pending_ = 0;
  bool written_ = false;
  ReportClock::time_point lastLine_{};
  Ref<Timer> timer_;
};

// The script error reports dropped: "JavaScriptError: N reports dropped".
class DroppedScriptErrors : public DroppedReports {
 public:
  DroppedScriptErrors() : DroppedReports("JavaScriptError", "report", "reports") {}
};

// The exceptions dropped: "UnhandledException: N exceptions dropped".
class DroppedExceptions : public DroppedReports {
 public:
  DroppedExceptions() : DroppedReports("UnhandledException", "exception", "exceptions") {}
};

// The most bytes of one stored text, the mark of a cut text included.
constexpr size_t kScriptErrorTextBytes = 16 * 1024;
// A UTF-8 text kept as it is up to kScriptErrorTextBytes; a longer one cut on
// a character boundary, followed by "…", kScriptErrorTextBytes bytes at most.
String CutScriptErrorText(const String& utf8);

}  // namespace kzq::consolo
