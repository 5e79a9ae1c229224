/*
 * Decides which error reports are let through and sums up the rest in the log. Both limiters queue
 * the times of accepted reports oldest first, so Forget can stop at the first recent one and the
 * queue's length is the last minute's count. DroppedReports gathers drops in pending_ until Write
 * turns them into one line, at once or from the timer.
 */
#include "Consolo/Core/ScriptErrorLimits.h"

#include <string>
#include <string_view>

#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

namespace {

constexpr ReportClock::duration kMinute = std::chrono::seconds(60);

// Forgets the times a minute old or older.
void Forget(std::deque<ReportClock::time_point>& times, ReportClock::time_point now) {
  while (!times.empty() && now - times.front() >= kMinute) times.pop_front();
}

}  // namespace

bool ScriptErrorQuota::Allows(bool loggedIn, ReportClock::time_point now) {
  Forget(storedLastMinute_, now);
  if (storedLastMinute_.size() >= static_cast<size_t>(kPerMinute)) return false;
  // Logged-in sessions skip this total, which never goes down: the tenth report without a login
  // passes, the eleventh does not.
  return loggedIn || storedWithoutLogin_ < kWithoutLogin;
}

bool ScriptErrorQuota::Take(bool loggedIn, ReportClock::time_point now) {
  if (!Allows(loggedIn, now)) return false;
  if (!loggedIn) ++storedWithoutLogin_;
  storedLastMinute_.push_back(now);
  return true;
}

bool ExceptionRate::Take(ReportClock::time_point now) {
  Forget(recordedLastMinute_, now);
  if (recordedLastMinute_.size() >= static_cast<size_t>(kPerMinute)) return false;
  recordedLastMinute_.push_back(now);
  return true;
}

DroppedReports::DroppedReports(const char* kind, const char* one, const char* many)
    : kind_(kind), one_(one), many_(many) {}

DroppedReports::~DroppedReports() {
  // The timer's callback holds this object's bare address, so it must not tick afterwards.
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

void DroppedReports::Drop(ReportClock::time_point now) {
  ++pending_;
  // With a line written at 0 s, a drop at 20 s waits the remaining 40 s.
  if (!written_ || now - lastLine_ >= kMinute) {
    Write(now);
    return;
  }
  // The rest is told when the minute is over.
  ArmOnce(timer_, lastLine_ + kMinute - now, [this] { Flush(ReportClock::now()); });
}

void DroppedReports::Flush(ReportClock::time_point now) {
  if (pending_ > 0 && now - lastLine_ >= kMinute) Write(now);
}

void DroppedReports::FlushAll(ReportClock::time_point now) {
  if (pending_ > 0) Write(now);
}

void DroppedReports::Write(ReportClock::time_point now) {
  WriteLog(String(kind_) + ": " + Str(pending_) + " " + (pending_ == 1 ? one_ : many_) + " dropped", true);
  pending_ = 0;
  written_ = true;
  lastLine_ = now;
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

String CutScriptErrorText(const String& utf8) { return CutUTF8(utf8, kScriptErrorTextBytes); }

}  // namespace kzq::consolo
