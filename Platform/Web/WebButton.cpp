/*
 * Queues each change of caption, AutoDisable or Cancel for the browser, and raises Action by two
 * paths: HandleEvent for a press in the browser, Press for one from code. Both disable an
 * AutoDisable button first and call the handler after.
 */
#include "Web/WebButton.h"

#include <nlohmann/json.hpp>
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebButton, "WebButton", KZQ_GETTER("Caption", Caption), KZQ_GETTER("AutoDisable", AutoDisable))

struct WebButton::Wire {
  static constexpr web::WireProperty caption{"caption", web::Send<&WebButton::caption_>};
  static constexpr web::WireProperty autoDisable{"autoDisable", web::Send<&WebButton::autoDisable_>};
  static constexpr web::WireProperty cancel{"cancel", web::Send<&WebButton::cancel_>};
  // Describe walks this list, so an entry missing here would be sent on change but not when the
  // element is built.
  static constexpr const web::WireProperty* all[] = {&caption, &autoDisable, &cancel};
};

WebButton::WebButton() { SetWidth(100); }

void WebButton::SetCaption(const String& caption) {
  caption_ = caption;
  PropertyChanged(Wire::caption);
}

void WebButton::SetAutoDisable(bool on) {
  autoDisable_ = on;
  PropertyChanged(Wire::autoDisable);
}

void WebButton::SetCancel(bool on) {
  cancel_ = on;
  PropertyChanged(Wire::cancel);
}

void WebButton::Press() {
  if (!Enabled()) return;
  // Done before the handler runs, so that the handler may enable the button again.
  if (autoDisable_) SetEnabled(false);
  // The handler may drop the last other reference to the button.
  Ref<WebButton> keep(this);
  Raise([this] { Event_Action(); });
}

bool WebButton::HandleEvent(const std::string& name, const web::EventArguments&) {
  if (name != "Action") return false;
  if (autoDisable_) SetEnabled(false);
  Event_Action();
  return true;
}

void WebButton::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

void WebButton::Event_Action() {
  if (action_) action_(*this);
}

}  // namespace kzq
