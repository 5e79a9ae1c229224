/*
 * Drives a browser-side timer by sending its period, mode and reset count, and turns each Action
 * event from the browser into a call of the handler.
 */
#include "Web/WebTimer.h"

#include <nlohmann/json.hpp>
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebTimer, "WebTimer", KZQ_GETTER("Period", Period), KZQ_GETTER("Mode", Mode))

struct WebTimer::Wire {
  static constexpr web::WireProperty period{"period", web::Send<&WebTimer::period_>};
  static constexpr web::WireProperty mode{"mode", web::Send<&WebTimer::mode_>};
  static constexpr web::WireProperty reset{"reset", web::Send<&WebTimer::resets_>};
  static constexpr const web::WireProperty* all[] = {&period, &mode, &reset};
};

WebTimer::WebTimer() {
  SetWidth(32);
  SetHeight(32);
}

void WebTimer::SetPeriod(int32_t milliseconds) {
  // Zero and negative periods become 1 millisecond.
  period_ = milliseconds < 1 ? 1 : milliseconds;
  PropertyChanged(Wire::period);
}

void WebTimer::SetMode(int32_t mode) {
  mode_ = (mode == ModeSingle || mode == ModeMultiple) ? mode : ModeOff;
  PropertyChanged(Wire::mode);
}

void WebTimer::Reset() {
  // A count rather than a flag, so that each reset sends a value different from the last one.
  ++resets_;
  PropertyChanged(Wire::reset);
}

bool WebTimer::HandleEvent(const std::string& name, const web::EventArguments&) {
  if (name != "Action") return false;
  // A single timer has run out in the browser.
  if (mode_ == ModeSingle) mode_ = ModeOff;
  // A single timer's mode is already off here, so a handler that calls SetMode(ModeSingle) starts
  // another round and its choice is not overwritten.
  Event_Action();
  return true;
}

void WebTimer::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

void WebTimer::Event_Action() {
  if (action_) action_(*this);
}

}  // namespace kzq
