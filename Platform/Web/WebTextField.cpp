#include "Web/WebTextField.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Web/Protocol.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebTextControl, "WebTextControl", KZQ_GETTER("Text", InspectedText), KZQ_GETTER("CueText", CueText),
                KZQ_GETTER("ReadOnly", ReadOnly), KZQ_GETTER("FocusRing", FocusRing))
KZQ_DEFINE_TYPE(WebTextField, "WebTextField", KZQ_GETTER("Password", Password), KZQ_GETTER("LimitText", LimitText),
                KZQ_GETTER("TextAlign", TextAlign), KZQ_GETTER("Type", FieldType),
                KZQ_GETTER("AutoCapitalize", AutoCapitalize), KZQ_GETTER("AutoComplete", AutoComplete),
                KZQ_GETTER("AutoCorrect", AutoCorrect))
KZQ_DEFINE_TYPE(WebTextArea, "WebTextArea")

void WebTextControl::SetText(const String& text) {
  if (text.Bytes() == text_.Bytes()) return;
  text_ = text;
  PropertyChanged("text", text_.ToUTF8());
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
  PropertyChanged("cueText", cueText_.ToUTF8());
}

void WebTextControl::SetReadOnly(bool on) {
  readOnly_ = on;
  PropertyChanged("readOnly", on);
}

void WebTextControl::SetFocusRing(bool on) {
  if (focusRing_ == on) return;
  focusRing_ = on;
  PropertyChanged("focusRing", on);
}

void WebTextControl::SetFocus() { SendOperation(web::op::Focus(ID())); }

void WebTextControl::Describe(web::Json& props) const {
  WebControl::Describe(props);
  props["text"] = text_.ToUTF8();
  props["cueText"] = cueText_.ToUTF8();
  props["readOnly"] = readOnly_;
  props["focusRing"] = focusRing_;
}

bool WebTextControl::ApplyChange(const std::string& key, const web::Json& value) {
  if (key != "text" || readOnly_) return false;
  auto text = web::TextValue(value);
  if (!text) return false;
  if (*text == text_.Bytes()) return true;
  // The browser has the text already: no echo.
  text_ = String(*text);
  Event_TextChanged();
  return true;
}

bool WebTextControl::HandleEvent(const std::string& name, const web::EventArguments& args) {
  if (name != "KeyPressed") return false;
  WebKeyEvent details;
  if (std::optional<int64_t> code = args.Integer(0)) {
    if (*code < 0 || *code > 0xFFFF) return false;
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
  PropertyChanged("password", on);
}

void WebTextField::SetLimitText(int32_t characters) {
  limitText_ = std::max(0, characters);
  PropertyChanged("limitText", limitText_);
}

void WebTextField::SetTextAlign(int32_t align) {
  textAlign_ = align >= AlignLeft && align <= AlignRight ? align : AlignDefault;
  PropertyChanged("textAlign", textAlign_);
}

void WebTextField::SetType(int32_t type) {
  fieldType_ = type >= TypeEmail && type <= TypeURL ? type : TypeNormal;
  PropertyChanged("type", fieldType_);
}

void WebTextField::SetAutoCapitalize(bool on) {
  autoCapitalize_ = on;
  PropertyChanged("autoCapitalize", on);
}

void WebTextField::SetAutoComplete(bool on) {
  autoComplete_ = on;
  PropertyChanged("autoComplete", on);
}

void WebTextField::SetAutoCorrect(bool on) {
  autoCorrect_ = on;
  PropertyChanged("autoCorrect", on);
}

void WebTextField::Describe(web::Json& props) const {
  WebTextControl::Describe(props);
  props["password"] = password_;
  props["limitText"] = limitText_;
  props["textAlign"] = textAlign_;
  props["type"] = fieldType_;
  props["autoCapitalize"] = autoCapitalize_;
  props["autoComplete"] = autoComplete_;
  props["autoCorrect"] = autoCorrect_;
}

WebTextArea::WebTextArea() {
  SetWidth(200);
  SetHeight(100);
}

}  // namespace kzq
