// WebCheckbox: a check box with a caption; ValueChanged when its value
// changes (clicked in the browser, or set from code to the other value).
#pragma once

#include "Web/WebControl.h"

namespace kzq {

class WebCheckbox : public WebControl {
  KZQ_OBJECT(WebCheckbox, WebControl)
  WebCheckbox();

  String Caption() const { return caption_; }
  void SetCaption(const String& caption);
  bool Value() const { return value_; }
  void SetValue(bool on);

  void SetValueChangedHandler(std::function<void(WebCheckbox&)> h) { valueChanged_ = std::move(h); }

  const char* Kind() const override { return "checkbox"; }
  void Describe(web::Json& props) const override;
  bool ApplyChange(const std::string& key, const web::Json& value) override;

 protected:
  virtual void Event_ValueChanged();

 private:
  struct Wire;
  // The user's click: the new value, without an echo.
  bool ValueFromBrowser(bool on);

  String caption_;
  bool value_ = false;
  std::function<void(WebCheckbox&)> valueChanged_;
};

}  // namespace kzq
