// The desktop capture page: the signature pad mySignature, the picture last
// transferred beside it, its download as "signature.png" or
// "signature.jpg", saving it to the picture store, the way to the stored
// signatures, and switches for the format of the next transfer, automatic
// sending, a transparent background and a second colour scheme.
#pragma once

#include "Inkvale/SignatureControlKZQ.h"
#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebFile.h"
#include "Web/WebImageView.h"
#include "Web/WebLabel.h"
#include "Web/WebPage.h"
#include "Web/WebRadioGroup.h"

namespace kzq::inkvale {

class MainPage : public WebPage {
  KZQ_OBJECT(MainPage, WebPage)
  MainPage();

  Ref<WebLabel> Label3;
  Ref<SignatureControlKZQ> mySignature;
  Ref<WebLabel> Label1;
  Ref<WebLabel> Label2;
  Ref<WebImageView> ImageView1;
  Ref<WebButton> SendButton;
  Ref<WebButton> ClearButton;
  Ref<WebRadioGroup> RadioGroup1;
  Ref<WebCheckbox> CheckBox1;
  Ref<WebButton> DownloadButton;
  Ref<WebLabel> Info;
  Ref<WebButton> SaveButton;
  Ref<WebButton> ShowImagesButton;
  Ref<WebButton> UseOtherColorsButton;
  Ref<WebCheckbox> CheckBox2;
  // The newest download; nil until the first.
  Ref<WebFile> file;

  void mySignature_Changed(SignatureControlKZQ& sender);
  void mySignature_DebugMessage(SignatureControlKZQ& sender, const String& message);
  void SendButton_Action(WebButton& sender);
  void ClearButton_Action(WebButton& sender);
  void RadioGroup1_SelectionChanged(WebRadioGroup& sender);
  void CheckBox1_ValueChanged(WebCheckbox& sender);
  void DownloadButton_Action(WebButton& sender);
  void SaveButton_Action(WebButton& sender);
  void ShowImagesButton_Action(WebButton& sender);
  void UseOtherColorsButton_Action(WebButton& sender);
  void CheckBox2_ValueChanged(WebCheckbox& sender);

 private:
  static void FormatChoice(WebRadioGroup& group);
};

// An image view as the pages show pictures: no address, the picture
// protected from the browser's saving, aligned as the browser does.
void PlainImageView(WebImageView& view);

// The current session's MainPage; without a current session it raises
// NilObjectException.
Ref<class MainPage> MainPage();

}  // namespace kzq::inkvale
