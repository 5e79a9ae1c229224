/*
 * Runs an action from a single steady_timer on the main loop's context. Arm starts each countdown
 * afresh, Wait queues the asynchronous wait, and its completion calls Fire, which in the repeating
 * mode queues the next wait before running the action. The completion holds the shared state, not
 * the timer, so it can outlive the timer and see from owner and generation whether it still
 * counts.
 */
#include "Library/Timer.h"

#include <boost/asio/steady_timer.hpp>
#include <unordered_set>
#include <vector>

#include "Library/EventLoop.h"

namespace kzq {

struct Timer::State {
  explicit State(boost::asio::io_context& context, Timer* o) : timer(context), owner(o) {}
  boost::asio::steady_timer timer;
  Timer* owner;  // null once the timer has gone
  uint64_t generation = 0;
  std::chrono::steady_clock::time_point due;
};

namespace {

// Every live timer; they belong to the loop's thread.
std::unordered_set<Timer*>& LiveTimers() {
  static std::unordered_set<Timer*> timers;
  return timers;
}

}  // namespace

Timer::Timer() : state_(std::make_shared<State>(EventLoop::Main().Context(), this)) {
  LiveTimers().insert(this);
  Arm();
}

void Timer::StopAll() {
  std::vector<Timer*> timers(LiveTimers().begin(), LiveTimers().end());
  for (Timer* timer : timers) timer->SetMode(kModeOff);
}

Timer::~Timer() {
  LiveTimers().erase(this);
  state_->owner = nullptr;
  // Cancelling does not recall a completion that is already queued as successful; the changed
  // generation makes it return without firing.
  ++state_->generation;
  state_->timer.cancel();
}

void Timer::SetPeriod(int32_t milliseconds) {
  period_ = milliseconds < 1 ? 1 : milliseconds;
  Arm();
}

void Timer::SetMode(int32_t mode) {
  mode_ = mode == kModeSingle || mode == kModeMultiple ? mode : kModeOff;
  Arm();
}

void Timer::Reset() { Arm(); }

void Timer::Arm() {
  ++state_->generation;
  state_->timer.cancel();
  if (mode_ == kModeOff) return;
  state_->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(period_);
  Wait(state_);
}

void Timer::Wait(const std::shared_ptr<State>& s) {
  s->timer.expires_at(s->due);
  const uint64_t generation = s->generation;
  s->timer.async_wait([s, generation](const boost::system::error_code& ec) {
    if (ec || s->owner == nullptr || generation != s->generation) return;
    s->owner->Fire();
  });
}

void Timer::Fire() {
  Ref<Timer> keep(this);  // the action may drop the last reference
  if (mode_ == kModeSingle) {
    // The mode is off before the action runs, so an action that sets it again starts a new
    // countdown that stays in force.
    mode_ = kModeOff;
    ++state_->generation;
  } else if (mode_ == kModeMultiple) {
    // The next run keeps the rhythm, without catching up on missed ones.
    const auto now = std::chrono::steady_clock::now();
    state_->due += std::chrono::milliseconds(period_);
    // With a period of 100 due at 1000, a run at 1030 sets the next for 1100, while a run at 1250
    // sets it for 1350.
    if (state_->due <= now) state_->due = now + std::chrono::milliseconds(period_);
    Wait(state_);
  }
  try {
    Event_Action();
  } catch (...) {
    EventLoop::Main().ReportCurrentException();
  }
}

void Timer::Event_Action() {
  if (handler_) handler_(*this);
}

KZQ_DEFINE_TYPE(Timer, "Timer", KZQ_GETTER("Period", Period), KZQ_GETTER("Mode", Mode))

}  // namespace kzq
