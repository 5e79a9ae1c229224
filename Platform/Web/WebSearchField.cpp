#include "Web/WebSearchField.h"

#include <nlohmann/json.hpp>

namespace kzq {

KZQ_DEFINE_TYPE(WebSearchField, "WebSearchField", KZQ_GETTER("FocusRing", FocusRing))

WebSearchField::WebSearchField() { SetWidth(150); }

void WebSearchField::SetFocusRing(bool on) {
  if (focusRing_ == on) return;
  focusRing_ = on;
  PropertyChanged("focusRing", on);
}

void WebSearchField::Describe(web::Json& props) const {
  WebTextControl::Describe(props);
  props["focusRing"] = focusRing_;
}

}  // namespace kzq
