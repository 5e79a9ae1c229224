#include "Inkvale/WebPagePhone.h"

#include "Inkvale/App.h"
#include "Inkvale/Layout.h"
#include "Inkvale/PictureStore.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(WebPagePhone, "WebPagePhone", KZQ_PROPERTY(counter), KZQ_PROPERTY(saveToDB))

WebPagePhone::WebPagePhone() {
  SetName("WebPagePhone");
  SetWidth(320);
  SetHeight(300);
  SetMinWidth(320);
  SetMinHeight(300);
  SetTitle("Ohne Titel");
  SetLockHorizontal(false);
  SetLockVertical(false);

  mySignature = AddControl(New<SignatureControlKZQ>());
  Place(*mySignature, "mySignature", 20, 14, 280, 153);
  mySignature->SetAutoSendImage(false);
  mySignature->SetBackgroundColor(Color(0xFFFFFFu));
  mySignature->SetBorderColor(Color(0x000000u));
  mySignature->SetBorderThickness(1);
  mySignature->SetHelperLineColor(Color(0x000000u));
  mySignature->SetHelperLineThickness(2);
  mySignature->SetShowHelperLine(true);
  mySignature->SetLineColor(Color(0x000000u));
  mySignature->SetLineThickness(2);
  mySignature->SetTransparentBackground(false);

  ClearButton = AddControl(New<WebButton>());
  Place(*ClearButton, "ClearButton", 20, 179, 100, 22);
  ClearButton->SetCaption("Clear");
  ClearButton->SetAutoDisable(false);

  Info = AddControl(New<WebLabel>());
  Place(*Info, "Info", 132, 179, 168, 22);
  Info->SetMultiline(false);

  SaveButton = AddControl(New<WebButton>());
  Place(*SaveButton, "SaveButton", 20, 213, 112, 22);
  SaveButton->SetCaption("Save to DB");
  SaveButton->SetAutoDisable(false);

  mySignature->SetDebugMessageHandler(
      [this](SignatureControlKZQ& s, const String& message) { mySignature_DebugMessage(s, message); });
  mySignature->SetChangedHandler([this](SignatureControlKZQ& s) { mySignature_Changed(s); });
  ClearButton->SetActionHandler([this](WebButton& b) { ClearButton_Action(b); });
  SaveButton->SetActionHandler([this](WebButton& b) { SaveButton_Action(b); });
}

void WebPagePhone::SaveButton_Action(WebButton&) {
  saveToDB = true;
  mySignature->SetImageFormat(SignatureControlKZQ::ImageFormatType::JPEG);
  mySignature->TransferImage();
}

void WebPagePhone::mySignature_Changed(SignatureControlKZQ&) {
  if (!saveToDB) return;
  String data = mySignature->JPEGData();
  if (data.IsEmpty()) {
    MsgBox("Please switch to JPEG and transfer image.");
    return;
  }
  String error;
  if (!SavePicture(App()->db, data, error)) MsgBox(SaveFailedMessage(error));
}

void WebPagePhone::ClearButton_Action(WebButton&) { mySignature->ClearImage(); }

void WebPagePhone::mySignature_DebugMessage(SignatureControlKZQ&, const String& message) {
  ++counter;
  Info->SetText(Str(counter) + " " + message);
}

}  // namespace kzq::inkvale
