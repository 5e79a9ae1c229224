// The phone capture page: a small signature pad, "Clear", "Save to DB" and a
// status line. "Save to DB" asks the browser for the drawing as JPEG and arms
// storing: from then on every picture that arrives is saved as a new row of
// the picture store.
#pragma once

#include "Inkvale/SignatureControlKZQ.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebPage.h"

namespace kzq::inkvale {

class WebPagePhone : public WebPage {
  KZQ_OBJECT(WebPagePhone, WebPage)
  WebPagePhone();

  Ref<SignatureControlKZQ> mySignature;
  Ref<WebButton> ClearButton;
  Ref<WebLabel> Info;
  Ref<WebButton> SaveButton;
  // DebugMessage events received by this page.
  int32_t counter = 0;
  // Set by "Save to DB"; while set, every picture that arrives is stored.
  bool saveToDB = false;

  void mySignature_DebugMessage(SignatureControlKZQ& sender, const String& message);
  void mySignature_Changed(SignatureControlKZQ& sender);
  void ClearButton_Action(WebButton& sender);
  void SaveButton_Action(WebButton& sender);
};

}  // namespace kzq::inkvale
