#include "Web/WebTimer.h"

#include <nlohmann/json.hpp>

namespace kzq {

KZQ_DEFINE_TYPE(WebTimer, "WebTimer", KZQ_GETTER("Period", Period), KZQ_GETTER("Mode", Mode))

WebTimer::WebTimer() {
  SetWidth(32);
  SetHeight(32);
}

void WebTimer::SetPeriod(int32_t milliseconds) {
  period_ = milliseconds < 1 ? 1 : milliseconds;
  PropertyChanged("period", period_);
}

void WebTimer::SetMode(int32_t mode) {
  mode_ = (mode == ModeSingle || mode == ModeMultiple) ? mode : ModeOff;
  PropertyChanged("mode", mode_);
}

void WebTimer::Reset() {
  ++resets_;
  PropertyChanged("reset", resets_);
}

bool WebTimer::HandleEvent(const std::string& name, const web::EventArguments&) {
  if (name != "Action") return false;
  // A single timer has run out in the browser.
  if (mode_ == ModeSingle) mode_ = ModeOff;
  Event_Action();
  return true;
}

void WebTimer::Describe(web::Json& props) const {
  WebControl::Describe(props);
  props["period"] = period_;
  props["mode"] = mode_;
  props["reset"] = resets_;
}

void WebTimer::Event_Action() {
  if (action_) action_(*this);
}

}  // namespace kzq
