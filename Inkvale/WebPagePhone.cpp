/*
 * Lays out a phone-sized page and connects its controls to handlers that clear the pad, count its
 * debug messages and store its pictures. Saving takes two steps: the button only requests the
 * picture, and the pad's Changed event later does the storing.
 */
#include "Inkvale/WebPagePhone.h"

#include "Inkvale/App.h"
#include "Inkvale/PictureStore.h"
#include "Inkvale/Session.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(WebPagePhone, "WebPagePhone", KZQ_PROPERTY(counter), KZQ_PROPERTY(saveToDB))

WebPagePhone::WebPagePhone() {
  Setup({.title = "Ohne Titel", .width = 320, .height = 300, .minWidth = 320,
         .minHeight = 300});

  mySignature = Add<SignatureControlKZQ>(
      "mySignature", {20, 14, 280, 153}, PadLook(Color(0x000000u)),
      On(&SignatureControlKZQ::SetDebugMessageHandler, this, &WebPagePhone::mySignature_DebugMessage),
      On(&SignatureControlKZQ::SetChangedHandler, this, &WebPagePhone::mySignature_Changed));
  ClearButton = Add<WebButton>("ClearButton", {20, 179, 100, 22}, Caption("Clear"),
                               On<Event::Action>(this, &WebPagePhone::ClearButton_Action));
  Info = Add<WebLabel>("Info", {132, 179, 168, 22});
  SaveButton = Add<WebButton>("SaveButton", {20, 213, 112, 22}, Caption("Save to DB"),
                              On<Event::Action>(this, &WebPagePhone::SaveButton_Action));
}

void WebPagePhone::SaveButton_Action(WebButton&) {
  // Set before the transfer is requested, so that the Changed handler it leads to does not return
  // early. Nothing on this page resets it.
  saveToDB = true;
  // The format is chosen before the transfer because the Changed handler reads JPEGData.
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
  // "class" is needed because the function App hides the type of the same name.
  Ref<class App> app = App();
  // An empty result means there is nothing to tell the user.
  String refusal = SaveSignature(app->db, data, mySignature->PictureCheck(), Session()->Saves(), app->StoreQuota);
  if (!refusal.IsEmpty()) MsgBox(refusal);
}

void WebPagePhone::ClearButton_Action(WebButton&) { mySignature->ClearImage(); }

void WebPagePhone::mySignature_DebugMessage(SignatureControlKZQ&, const String& message) {
  ++counter;
  Info->SetText(Str(counter) + " " + message);
}

}  // namespace kzq::inkvale
