// Text entry: WebTextField (one line, optionally a password field) and
// WebTextArea (several lines). TextChanged is raised whenever the text
// changes: typed in the browser, or set from code to a different text.
// KeyPressed reports each key pressed in the field with its KeyCode (13 for
// Return and Enter); the text sent along already holds the key's effect.
// FocusRing (on by default) shows the browser's focus outline while the
// field has the keyboard focus. A text field's own settings: LimitText (the
// most characters the user may enter, 0 for no limit), TextAlign, its Type
// (which keyboard and checks the browser offers) and whether the browser may
// capitalize, complete and correct what is typed (all on by default).
#pragma once

#include "Web/WebControl.h"

namespace kzq {

struct WebKeyEvent {
  int32_t KeyCode = 0;
};
using KeyEvent = WebKeyEvent;

class WebTextControl : public WebControl {
  KZQ_OBJECT(WebTextControl, WebControl)
  String Text() const { return text_; }
  void SetText(const String& text);
  String CueText() const { return cueText_; }
  void SetCueText(const String& text);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);
  bool FocusRing() const { return focusRing_; }
  void SetFocusRing(bool on);
  // Puts the keyboard focus into the field.
  void SetFocus();
  // The text as inspection reads it (the property "Text"): the text itself,
  // but for a password field a mask of fixed length ("........"), so that no
  // inspector shows what the field holds, nor how long it is.
  virtual String InspectedText() const { return text_; }

  void SetTextChangedHandler(std::function<void(WebTextControl&)> h) { textChanged_ = std::move(h); }
  void SetKeyPressedHandler(std::function<void(WebTextControl&, const WebKeyEvent&)> h) { keyPressed_ = std::move(h); }

  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;
  bool ApplyChange(const std::string& key, const web::Json& value) override;

 protected:
  WebTextControl() = default;
  virtual void Event_TextChanged();
  virtual void Event_KeyPressed(const WebKeyEvent& details);

 private:
  struct Wire;
  // What the user typed: the text, without an echo; refused while read-only.
  bool TextFromBrowser(const std::string& text);

  String text_;
  String cueText_;
  bool readOnly_ = false;
  bool focusRing_ = true;
  std::function<void(WebTextControl&)> textChanged_;
  std::function<void(WebTextControl&, const WebKeyEvent&)> keyPressed_;
};

class WebTextField : public WebTextControl {
  KZQ_OBJECT(WebTextField, WebTextControl)
  static constexpr int32_t AlignDefault = 0;
  static constexpr int32_t AlignLeft = 1;
  static constexpr int32_t AlignCenter = 2;
  static constexpr int32_t AlignRight = 3;
  static constexpr int32_t TypeNormal = 0;
  static constexpr int32_t TypeEmail = 1;
  static constexpr int32_t TypeNumber = 2;
  static constexpr int32_t TypeTelephone = 3;
  static constexpr int32_t TypeURL = 4;

  WebTextField();
  // A password field shows no input (whatever its Type).
  bool Password() const { return password_; }
  void SetPassword(bool on);
  // 0 for no limit; a negative limit is none.
  int32_t LimitText() const { return limitText_; }
  void SetLimitText(int32_t characters);
  // AlignDefault, AlignLeft, AlignCenter or AlignRight; anything else is the default.
  int32_t TextAlign() const { return textAlign_; }
  void SetTextAlign(int32_t align);
  // The field's type (Type() is the object's class record, so the getter has
  // its own name): TypeNormal, TypeEmail, ...; anything else is TypeNormal.
  int32_t FieldType() const { return fieldType_; }
  void SetType(int32_t type);
  bool AutoCapitalize() const { return autoCapitalize_; }
  void SetAutoCapitalize(bool on);
  bool AutoComplete() const { return autoComplete_; }
  void SetAutoComplete(bool on);
  bool AutoCorrect() const { return autoCorrect_; }
  void SetAutoCorrect(bool on);

  String InspectedText() const override;

  const char* Kind() const override { return "textfield"; }
  void Describe(web::Json& props) const override;

 private:
  struct Wire;
  bool password_ = false;
  int32_t limitText_ = 0;
  int32_t textAlign_ = AlignDefault;
  int32_t fieldType_ = TypeNormal;
  bool autoCapitalize_ = true, autoComplete_ = true, autoCorrect_ = true;
};

class WebTextArea : public WebTextControl {
  KZQ_OBJECT(WebTextArea, WebTextControl)
  WebTextArea();
  const char* Kind() const override { return "textarea"; }
};

}  // namespace kzq
