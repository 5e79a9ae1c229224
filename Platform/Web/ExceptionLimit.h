// The bound on what the framework writes of the exceptions that no handler
// of the application handled (WebApplication::HandleException), so that no
// visitor can fill standard error, or the browsers' consoles, by raising
// them over and over:
//
// - all sessions together (and the application's own handlers outside any
//   session) have at most kPerMinute written in full in any 60 seconds: on
//   standard error with their stack, and to the browser's console of the
//   session that raised one;
// - the ones past it are only counted, and told on standard error as
//   "UnhandledException: N exceptions dropped", once a minute at most: the
//   first drop at once, the ones after it when the minute since the last
//   such line has passed, and the rest when the application stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kzq::web {

class ExceptionLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kPerMinute = 60;
  static constexpr Clock::duration kMinute = std::chrono::seconds(60);

  // Whether an exception raised at `now` is written in full; one that is
  // counted as written, one that is not as dropped.
  bool Take(Clock::time_point now);
  // The line that tells the drops not yet told, when it is due at `now`
  // (some are pending and no line was written in the last minute); empty
  // otherwise. A line returned counts as written.
  std::string DueLine(Clock::time_point now);
  // The same whatever the time: the application is stopping.
  std::string LastLine();
  // When the line for the pending drops falls due; none when none are pending.
  std::optional<Clock::time_point> LineDue() const;
  int64_t Pending() const { return pending_; }

 private:
  std::string Line(Clock::time_point now);

  std::deque<Clock::time_point> written_;  // the ones written in full in the last minute
  int64_t pending_ = 0;
  bool told_ = false;  // a line was written
  Clock::time_point lastLine_{};
};

}  // namespace kzq::web
