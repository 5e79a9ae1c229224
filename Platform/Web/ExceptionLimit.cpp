/*
 * Queues the times of recent full writes; Take admits an exception or counts it as dropped, and
 * Line reports that count and zeroes it.
 */
#include "Web/ExceptionLimit.h"

namespace kzq::web {

// Expects times that never go back, since expiry stops at the first young entry.
bool ExceptionLimit::Take(Clock::time_point now) {
  while (!written_.empty() && now - written_.front() >= kMinute) written_.pop_front();
  if (written_.size() >= static_cast<size_t>(kPerMinute)) {
    ++pending_;
    return false;
  }
  written_.push_back(now);
  return true;
}

std::optional<ExceptionLimit::Clock::time_point> ExceptionLimit::LineDue() const {
  if (pending_ == 0) return std::nullopt;
  // Until a first line is told, the minimum time makes a drop due at once.
  return told_ ? lastLine_ + kMinute : Clock::time_point::min();
}

std::string ExceptionLimit::DueLine(Clock::time_point now) {
  const std::optional<Clock::time_point> due = LineDue();
  if (!due || now < *due) return {};
  return Line(now);
}

std::string ExceptionLimit::LastLine() { return pending_ == 0 ? std::string() : Line(Clock::now()); }

std::string ExceptionLimit::Line(Clock::time_point now) {
  std::string line = "UnhandledException: " + std::to_string(pending_) + " exceptions dropped";
  pending_ = 0;
  told_ = true;
  lastLine_ = now;
  return line;
}

}  // namespace kzq::web
