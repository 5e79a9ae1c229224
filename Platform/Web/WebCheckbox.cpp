/*
 * Keeps one boolean in step with the browser from both sides: SetValue changes it from code and
 * queues it, while ValueFromBrowser takes it from the browser by way of ApplyChange and the wire
 * table. Either way the event follows only a real change.
 */
#include "Web/WebCheckbox.h"

#include <nlohmann/json.hpp>

#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebCheckbox, "WebCheckbox", KZQ_GETTER("Caption", Caption), KZQ_GETTER("Value", Value))

struct WebCheckbox::Wire {
  static constexpr web::WireProperty caption{"caption", web::Send<&WebCheckbox::caption_>};
  // Only this entry has a Take function: the browser may change the value but not the caption.
  static constexpr web::WireProperty value{"value", web::Send<&WebCheckbox::value_>,
                                           web::Take<&WebCheckbox::ValueFromBrowser>};
  static constexpr const web::WireProperty* all[] = {&caption, &value};
};

WebCheckbox::WebCheckbox() { SetWidth(100); }

void WebCheckbox::SetCaption(const String& caption) {
  caption_ = caption;
  PropertyChanged(Wire::caption);
}

void WebCheckbox::SetValue(bool on) {
  if (value_ == on) return;
  value_ = on;
  PropertyChanged(Wire::value);
  Ref<WebControl> keep(this);
  Raise([this] { Event_ValueChanged(); });
}

bool WebCheckbox::ApplyChange(const std::string& key, const web::Json& value) {
  return web::TakeWireChange(*this, Wire::all, key, value);
}

bool WebCheckbox::ValueFromBrowser(bool on) {
  // A value equal to the present one is accepted, not refused, but raises nothing.
  if (on == value_) return true;
  value_ = on;
  Event_ValueChanged();
  return true;
}

void WebCheckbox::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

void WebCheckbox::Event_ValueChanged() {
  if (valueChanged_) valueChanged_(*this);
}

}  // namespace kzq
