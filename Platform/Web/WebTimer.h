// WebTimer: a timer that runs in the browser while its page is shown and
// raises Action on the server each time it fires: Mode 0 off, 1 once (the
// mode then returns to 0), 2 every Period milliseconds.
#pragma once

#include "Web/WebControl.h"

namespace kzq {

class WebTimer : public WebControl {
  KZQ_OBJECT(WebTimer, WebControl)
  static constexpr int32_t ModeOff = 0;
  static constexpr int32_t ModeSingle = 1;
  static constexpr int32_t ModeMultiple = 2;

  WebTimer();

  int32_t Period() const { return period_; }
  void SetPeriod(int32_t milliseconds);
  int32_t Mode() const { return mode_; }
  void SetMode(int32_t mode);
  // Starts the count anew.
  void Reset();

  void SetActionHandler(std::function<void(WebTimer&)> h) { action_ = std::move(h); }

  const char* Kind() const override { return "timer"; }
  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;
  bool AcceptsEvents() const override { return Enabled() && mode_ != ModeOff; }

 protected:
  virtual void Event_Action();

 private:
  struct Wire;
  int32_t period_ = 1000;
  int32_t mode_ = ModeMultiple;
  int32_t resets_ = 0;
  std::function<void(WebTimer&)> action_;
};

}  // namespace kzq
