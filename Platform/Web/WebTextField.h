// Text entry: WebTextField (one line, optionally a password field) and
// WebTextArea (several lines). TextChanged is raised whenever the text
// changes: typed in the browser, or set from code to a different text.
// KeyPressed reports each key pressed in the field with its KeyCode (13 for
// Return and Enter); the text sent along already holds the key's effect.
#pragma once

#include "Web/WebControl.h"

namespace kzq {

struct WebKeyEvent {
  int32_t KeyCode = 0;
};

class WebTextControl : public WebControl {
  KZQ_OBJECT(WebTextControl, WebControl)
  String Text() const { return text_; }
  void SetText(const String& text);
  String CueText() const { return cueText_; }
  void SetCueText(const String& text);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);
  // Puts the keyboard focus into the field.
  void SetFocus();

  void SetTextChangedHandler(std::function<void(WebTextControl&)> h) { textChanged_ = std::move(h); }
  void SetKeyPressedHandler(std::function<void(WebTextControl&, const WebKeyEvent&)> h) { keyPressed_ = std::move(h); }

  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::Json& args) override;
  bool ApplyChange(const std::string& key, const web::Json& value) override;

 protected:
  WebTextControl() = default;
  virtual void Event_TextChanged();
  virtual void Event_KeyPressed(const WebKeyEvent& details);

 private:
  String text_;
  String cueText_;
  bool readOnly_ = false;
  std::function<void(WebTextControl&)> textChanged_;
  std::function<void(WebTextControl&, const WebKeyEvent&)> keyPressed_;
};

class WebTextField : public WebTextControl {
  KZQ_OBJECT(WebTextField, WebTextControl)
  WebTextField();
  // A password field shows no input.
  bool Password() const { return password_; }
  void SetPassword(bool on);

  const char* Kind() const override { return "textfield"; }
  void Describe(web::Json& props) const override;

 private:
  bool password_ = false;
};

class WebTextArea : public WebTextControl {
  KZQ_OBJECT(WebTextArea, WebTextControl)
  WebTextArea();
  const char* Kind() const override { return "textarea"; }
};

}  // namespace kzq
