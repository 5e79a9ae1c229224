// Timer: runs its action on the main event loop every Period milliseconds
// (Mode 2), once (Mode 1, after which Mode is 0) or not at all (Mode 0).
// Changing Period or Mode, or Reset, starts the countdown anew. A timer stops
// when it goes; while its action runs it is kept alive. An exception that
// escapes the action goes to the loop's unhandled exception handler.
// Timers belong to the loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Library/Introspection.h"

namespace kzq {

class Timer : public Object {
  KZQ_OBJECT(Timer, Object)
  static constexpr int32_t kModeOff = 0;
  static constexpr int32_t kModeSingle = 1;
  static constexpr int32_t kModeMultiple = 2;

  // Period 1000 ms, mode kModeMultiple: a new timer runs, as on the platform.
  Timer();
  ~Timer() override;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int32_t Period() const { return period_; }
  void SetPeriod(int32_t milliseconds);  // below 1 counts as 1
  int32_t Mode() const { return mode_; }
  void SetMode(int32_t mode);
  void Reset();
  // The handler of the Action event; Event_Action calls it.
  void SetActionHandler(std::function<void(Timer&)> handler) { handler_ = std::move(handler); }

  // Turns every timer of the process off (Mode 0), as when the application quits.
  static void StopAll();

 protected:
  // The Action event: subclasses override it, or set a handler.
  virtual void Event_Action();

 private:
  struct State;
  static void Wait(const std::shared_ptr<State>& s);
  void Arm();
  void Fire();
  int32_t period_ = 1000;
  int32_t mode_ = kModeMultiple;
  std::function<void(Timer&)> handler_;
  std::shared_ptr<State> state_;
};

}  // namespace kzq
