// WebLabel: text shown as it is; Multiline lets it wrap and keep its line breaks.
#pragma once

#include "Web/WebControl.h"

namespace kzq {

class WebLabel : public WebControl {
  KZQ_OBJECT(WebLabel, WebControl)
  WebLabel();

  String Text() const { return text_; }
  void SetText(const String& text);
  bool Multiline() const { return multiline_; }
  void SetMultiline(bool on);

  const char* Kind() const override { return "label"; }
  void Describe(web::Json& props) const override;

 private:
  struct Wire;
  String text_;
  bool multiline_ = false;
};

}  // namespace kzq
