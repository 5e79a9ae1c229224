// The bounds on the script error reports that sessions store in table
// JavaScriptErrors (Session::Event_JavaScriptError), so that no browser can
// fill the database with them:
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
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "Library/Text.h"
#include "Library/Timer.h"

namespace kzq::consolo {

using ReportClock = std::chrono::steady_clock;

// What one session may still store.
class ScriptErrorQuota {
 public:
  static constexpr int32_t kWithoutLogin = 10;
  static constexpr int32_t kPerMinute = 30;

  // Whether a report that arrives at `now` may be stored; one that may is counted.
  bool Take(bool loggedIn, ReportClock::time_point now);

 private:
  int32_t storedWithoutLogin_ = 0;
  std::deque<ReportClock::time_point> storedLastMinute_;
};

// The reports the application's sessions dropped, and when the log last told of them.
class DroppedScriptErrors {
 public:
  ~DroppedScriptErrors();

  // Counts one dropped report: the log line at once when none was written
  // in the last minute, else later (Flush, which a timer calls when the
  // minute is over).
  void Drop(ReportClock::time_point now);
  // Writes the line for the reports not yet told, when there are any and the
  // minute since the last line has passed.
  void Flush(ReportClock::time_point now);
  // Reports dropped and not yet told in the log.
  int64_t Pending() const { return pending_; }

 private:
  void Write(ReportClock::time_point now);

  int64_t pending_ = 0;
  bool written_ = false;
  ReportClock::time_point lastLine_{};
  Ref<Timer> timer_;
};

// The most bytes of one stored text, the mark of a cut text included.
constexpr size_t kScriptErrorTextBytes = 16 * 1024;
// A UTF-8 text kept as it is up to kScriptErrorTextBytes; a longer one cut on
// a character boundary, followed by "…", kScriptErrorTextBytes bytes at most.
String CutScriptErrorText(const String& utf8);

}  // namespace kzq::consolo
