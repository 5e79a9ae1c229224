#include "Web/WebButton.h"

#include <nlohmann/json.hpp>

namespace kzq {

KZQ_DEFINE_TYPE(WebButton, "WebButton", KZQ_GETTER("Caption", Caption), KZQ_GETTER("AutoDisable", AutoDisable))

WebButton::WebButton() { SetWidth(100); }

void WebButton::SetCaption(const String& caption) {
  caption_ = caption;
  PropertyChanged("caption", caption_.ToUTF8());
}

void WebButton::SetAutoDisable(bool on) {
  autoDisable_ = on;
  PropertyChanged("autoDisable", on);
}

void WebButton::Press() {
  if (!Enabled()) return;
  if (autoDisable_) SetEnabled(false);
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
  props["caption"] = caption_.ToUTF8();
  props["autoDisable"] = autoDisable_;
}

void WebButton::Event_Action() {
  if (action_) action_(*this);
}

}  // namespace kzq
