#include "Web/WebLabel.h"

#include <nlohmann/json.hpp>

namespace kzq {

KZQ_DEFINE_TYPE(WebLabel, "WebLabel", KZQ_GETTER("Text", Text), KZQ_GETTER("Multiline", Multiline))

WebLabel::WebLabel() { SetWidth(100); }

void WebLabel::SetText(const String& text) {
  text_ = text;
  PropertyChanged("text", text_.ToUTF8());
}

void WebLabel::SetMultiline(bool on) {
  multiline_ = on;
  PropertyChanged("multiline", on);
}

void WebLabel::Describe(web::Json& props) const {
  WebControl::Describe(props);
  props["text"] = text_.ToUTF8();
  props["multiline"] = multiline_;
}

}  // namespace kzq
