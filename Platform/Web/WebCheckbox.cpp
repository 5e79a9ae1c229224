#include "Web/WebCheckbox.h"

#include <nlohmann/json.hpp>

namespace kzq {

KZQ_DEFINE_TYPE(WebCheckbox, "WebCheckbox", KZQ_GETTER("Caption", Caption), KZQ_GETTER("Value", Value))

WebCheckbox::WebCheckbox() { SetWidth(100); }

void WebCheckbox::SetCaption(const String& caption) {
  caption_ = caption;
  PropertyChanged("caption", caption_.ToUTF8());
}

void WebCheckbox::SetValue(bool on) {
  if (value_ == on) return;
  value_ = on;
  PropertyChanged("value", on);
  Ref<WebControl> keep(this);
  Raise([this] { Event_ValueChanged(); });
}

bool WebCheckbox::ApplyChange(const std::string& key, const web::Json& value) {
  if (key != "value" || !value.is_boolean()) return false;
  bool on = value.get<bool>();
  if (on == value_) return true;
  value_ = on;
  Event_ValueChanged();
  return true;
}

void WebCheckbox::Describe(web::Json& props) const {
  WebControl::Describe(props);
  props["caption"] = caption_.ToUTF8();
  props["value"] = value_;
}

void WebCheckbox::Event_ValueChanged() {
  if (valueChanged_) valueChanged_(*this);
}

}  // namespace kzq
