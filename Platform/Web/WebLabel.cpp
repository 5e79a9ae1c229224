/*
 * Keeps a label's text and wrap flag, announcing each to the browser as it is set and describing
 * both from the same table.
 */
#include "Web/WebLabel.h"

#include <nlohmann/json.hpp>
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebLabel, "WebLabel", KZQ_GETTER("Text", Text), KZQ_GETTER("Multiline", Multiline))

struct WebLabel::Wire {
  static constexpr web::WireProperty text{"text", web::Send<&WebLabel::text_>};
  static constexpr web::WireProperty multiline{"multiline", web::Send<&WebLabel::multiline_>};
  static constexpr const web::WireProperty* all[] = {&text, &multiline};
};

WebLabel::WebLabel() { SetWidth(100); }

void WebLabel::SetText(const String& text) {
  text_ = text;
  PropertyChanged(Wire::text);
}

void WebLabel::SetMultiline(bool on) {
  multiline_ = on;
  PropertyChanged(Wire::multiline);
}

// The base class fills props first, then the label adds its own entries.
void WebLabel::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

}  // namespace kzq
