/*
 * Keeps the state of text controls on the server and in step with the browser in both directions.
 * A setter stores its value and calls PropertyChanged with the matching Wire entry, and Describe
 * writes the same entries into the control's full description. Typed text comes back through
 * ApplyChange and the Wire table to TextFromBrowser, while key presses arrive through HandleEvent.
 * Both ways of changing the text end in Event_TextChanged, which calls the handler if one is set.
 */
#include "Web/WebTextField.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Web/Protocol.h"
#include "Web/WireProperties.h"

namespace kzq {

// The property Text is bound to InspectedText, not to Text(), so a reader of properties gets a
// password field's mask while code that calls Text() still gets the real characters.
KZQ_DEFINE_TYPE(WebTextControl, "WebTextControl", KZQ_GETTER("Text", InspectedText), KZQ_GETTER("CueText", CueText),
                KZQ_GETTER("ReadOnly", ReadOnly), KZQ_GETTER("FocusRing", FocusRing))
KZQ_DEFINE_TYPE(WebTextField, "WebTextField", KZQ_GETTER("Password", Password), KZQ_GETTER("LimitText", LimitText),
                KZQ_GETTER("TextAlign", TextAlign), KZQ_GETTER("Type", FieldType),
                KZQ_GETTER("AutoCapitalize", AutoCapitalize), KZQ_GETTER("AutoComplete", AutoComplete),
                KZQ_GETTER("AutoCorrect", AutoCorrect))
KZQ_DEFINE_TYPE(WebTextArea, "WebTextArea")

struct WebTextControl::Wire {
  // Of these entries text alone has a Take, so TakeWireChange answers false when the browser tries
  // to change cueText, readOnly or focusRing.
  static constexpr web::WireProperty text{"text", web::Send<&WebTextControl::text_>,
                                          web::Take<&WebTextControl::TextFromBrowser>};
  static constexpr web::WireProperty cueText{"cueText", web::Send<&WebTextControl::cueText_>};
  static constexpr web::WireProperty readOnly{"readOnly", web::Send<&WebTextControl::readOnly_>};
  static constexpr web::WireProperty focusRing{"focusRing", web::Send<&WebTextControl::focusRing_>};
  static constexpr const web::WireProperty* all[] = {&text, &cueText, &readOnly, &focusRing};
};

// WebTextField does not override ApplyChange, so this table serves descriptions and setter
// notices, and the browser cannot change these properties.
struct WebTextField::Wire {
  static constexpr web::WireProperty password{"password", web::Send<&WebTextField::password_>};
  static constexpr web::WireProperty limitText{"limitText", web::Send<&WebTextField::limitText_>};
  static constexpr web::WireProperty textAlign{"textAlign", web::Send<&WebTextField::textAlign_>};
  static constexpr web::WireProperty type{"type", web::Send<&WebTextField::fieldType_>};
  static constexpr web::WireProperty autoCapitalize{"autoCapitalize", web::Send<&WebTextField::autoCapitalize_>};
  static constexpr web::WireProperty autoComplete{"autoComplete", web::Send<&WebTextField::autoComplete_>};
  static constexpr web::WireProperty autoCorrect{"autoCorrect", web::Send<&WebTextField::autoCorrect_>};
  static constexpr const web::WireProperty* all[] = {&password,       &limitText,    &textAlign,  &type,
                                                     &autoCapitalize, &autoComplete, &autoCorrect};
};

void WebTextControl::SetText(const String& text) {
  // Setting the text the control already holds sends nothing and raises no event, which also ends
  // the recursion when a handler sets the same text again.
  if (text.Bytes() == text_.Bytes()) return;
  text_ = text;
  PropertyChanged(Wire::text);
  // A handler may let go of the last other reference to this control; keep holds one until Raise
  // returns.
  Ref<WebControl> keep(this);
  Raise([this] { Event_TextChanged(); });
}

String WebTextField::InspectedText() const {
  if (!password_) return WebTextControl::InspectedText();
  // The same mask whatever the text: not even its length shows.
  constexpr size_t kMaskLength = 8;
  return String(std::string(kMaskLength, '.'));
}

void WebTextControl::SetCueText(const String& text) {
  cueText_ = text;
  PropertyChanged(Wire::cueText);
}

void WebTextControl::SetReadOnly(bool on) {
  readOnly_ = on;
  PropertyChanged(Wire::readOnly);
}

void WebTextControl::SetFocusRing(bool on) {
  if (focusRing_ == on) return;
  focusRing_ = on;
  PropertyChanged(Wire::focusRing);
}

void WebTextControl::SetFocus() { SendOperation(web::op::Focus(ID())); }

void WebTextControl::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

bool WebTextControl::ApplyChange(const std::string& key, const web::Json& value) {
  return web::TakeWireChange(*this, Wire::all, key, value);
}

bool WebTextControl::TextFromBrowser(const std::string& text) {
  if (readOnly_) return false;
  if (text == text_.Bytes()) return true;
  // The browser has the text already: no echo.
  text_ = String(text);
  Event_TextChanged();
  return true;
}

bool WebTextControl::HandleEvent(const std::string& name, const web::EventArguments& args) {
  if (name != "KeyPressed") return false;
  WebKeyEvent details;
  // Without a whole number as first argument the key is still reported, with KeyCode 0. A number
  // outside 0 to 0xFFFF refuses the event: 13 is passed on, 70000 returns false.
  if (args.IsWholeNumber(0)) {
    std::optional<int64_t> code = args.Integer(0, 0, 0xFFFF);
    if (!code) return false;
    details.KeyCode = static_cast<int32_t>(*code);
  }
  Event_KeyPressed(details);
  return true;
}

void WebTextControl::Event_TextChanged() {
  if (textChanged_) textChanged_(*this);
}

void WebTextControl::Event_KeyPressed(const WebKeyEvent& details) {
  if (keyPressed_) keyPressed_(*this, details);
}

WebTextField::WebTextField() { SetWidth(100); }

void WebTextField::SetPassword(bool on) {
  password_ = on;
  PropertyChanged(Wire::password);
}

void WebTextField::SetLimitText(int32_t characters) {
  limitText_ = std::max(0, characters);
  PropertyChanged(Wire::limitText);
}

void WebTextField::SetTextAlign(int32_t align) {
  // The range test needs the alignment constants to stay consecutive: 2 is kept as AlignCenter, 7
  // becomes AlignDefault.
  textAlign_ = align >= AlignLeft && align <= AlignRight ? align : AlignDefault;
  PropertyChanged(Wire::textAlign);
}

void WebTextField::SetType(int32_t type) {
  fieldType_ = type >= TypeEmail && type <= TypeURL ? type : TypeNormal;
  PropertyChanged(Wire::type);
}

void WebTextField::SetAutoCapitalize(bool on) {
  autoCapitalize_ = on;
  PropertyChanged(Wire::autoCapitalize);
}

void WebTextField::SetAutoComplete(bool on) {
  autoComplete_ = on;
  PropertyChanged(Wire::autoComplete);
}

void WebTextField::SetAutoCorrect(bool on) {
  autoCorrect_ = on;
  PropertyChanged(Wire::autoCorrect);
}

void WebTextField::Describe(web::Json& props) const {
  // The base call adds text, cueText, readOnly and focusRing; without it the description would
  // lack them.
  WebTextControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

WebTextArea::WebTextArea() {
  SetWidth(200);
  SetHeight(100);
}

}  // namespace kzq
