#include "Consolo/Core/ScriptErrorLimits.h"

#include <string>
#include <string_view>

#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

namespace {

constexpr ReportClock::duration kMinute = std::chrono::seconds(60);

}  // namespace

bool ScriptErrorQuota::Take(bool loggedIn, ReportClock::time_point now) {
  while (!storedLastMinute_.empty() && now - storedLastMinute_.front() >= kMinute) storedLastMinute_.pop_front();
  if (storedLastMinute_.size() >= static_cast<size_t>(kPerMinute)) return false;
  if (!loggedIn) {
    if (storedWithoutLogin_ >= kWithoutLogin) return false;
    ++storedWithoutLogin_;
  }
  storedLastMinute_.push_back(now);
  return true;
}

DroppedScriptErrors::~DroppedScriptErrors() {
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

void DroppedScriptErrors::Drop(ReportClock::time_point now) {
  ++pending_;
  if (!written_ || now - lastLine_ >= kMinute) {
    Write(now);
    return;
  }
  // The rest is told when the minute is over.
  ArmOnce(timer_, lastLine_ + kMinute - now, [this] { Flush(ReportClock::now()); });
}

void DroppedScriptErrors::Flush(ReportClock::time_point now) {
  if (pending_ > 0 && now - lastLine_ >= kMinute) Write(now);
}

void DroppedScriptErrors::Write(ReportClock::time_point now) {
  WriteLog("JavaScriptError: " + Str(pending_) + (pending_ == 1 ? " report dropped" : " reports dropped"), true);
  pending_ = 0;
  written_ = true;
  lastLine_ = now;
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

String CutScriptErrorText(const String& utf8) { return CutUTF8(utf8, kScriptErrorTextBytes); }

}  // namespace kzq::consolo
