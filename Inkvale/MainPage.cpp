#include "Inkvale/MainPage.h"

#include "Inkvale/App.h"
#include "Inkvale/ImagesPage.h"
#include "Inkvale/Layout.h"
#include "Inkvale/PictureStore.h"
#include "Inkvale/Session.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(MainPage, "MainPage")

namespace {

template <class C>
Ref<C> Make(const char* name, int32_t left, int32_t top, int32_t width, int32_t height) {
  Ref<C> c = New<C>();
  Place(*c, name, left, top, width, height);
  return c;
}

Ref<WebButton> MakeButton(const char* name, const char* caption, int32_t left, int32_t top, int32_t width) {
  Ref<WebButton> b = Make<WebButton>(name, left, top, width, 22);
  b->SetCaption(caption);
  b->SetAutoDisable(false);
  return b;
}

Ref<WebLabel> MakeLabel(const char* name, const char* text, int32_t left, int32_t top, int32_t width) {
  Ref<WebLabel> l = Make<WebLabel>(name, left, top, width, 22);
  l->SetText(text);
  l->SetMultiline(false);
  return l;
}

Ref<WebCheckbox> MakeCheckbox(const char* name, const char* caption, int32_t left, int32_t top, int32_t width) {
  Ref<WebCheckbox> c = Make<WebCheckbox>(name, left, top, width, 22);
  c->SetCaption(caption);
  c->SetValue(false);
  return c;
}

}  // namespace

MainPage::MainPage() {
  SetName("MainPage");
  SetTitle("Signature Test");
  SetWidth(656);
  SetHeight(506);
  SetMinWidth(600);
  SetMinHeight(400);

  // Made in this order; their layers, the order in which they are added,
  // come below.
  mySignature = Make<SignatureControlKZQ>("mySignature", 20, 48, 300, 232);
  mySignature->SetAutoSendImage(false);
  mySignature->SetBackgroundColor(Color(0xFFFFFFu));
  mySignature->SetBorderColor(Color(0x000000u));
  mySignature->SetBorderThickness(1);
  mySignature->SetHelperLineColor(Color(0x000000u));
  mySignature->SetHelperLineThickness(2);
  mySignature->SetShowHelperLine(true);
  mySignature->SetLineThickness(2);
  mySignature->SetLineColor(Color(0xFF0080u));
  mySignature->SetTransparentBackground(false);

  ImageView1 = Make<WebImageView>("ImageView1", 332, 48, 300, 232);
  ImageView1->SetURL(String());
  ImageView1->SetProtectImage(true);
  ImageView1->SetAlignHorizontal(WebImageView::AlignDefault);
  ImageView1->SetAlignVertical(WebImageView::AlignDefault);
  Label1 = MakeLabel("Label1", "Enter Signature:", 20, 14, 153);
  Label2 = MakeLabel("Label2", "We saved this:", 332, 14, 153);
  SendButton = MakeButton("SendButton", "Send Image", 20, 292, 100);
  ClearButton = MakeButton("ClearButton", "Clear", 132, 292, 100);
  DownloadButton = MakeButton("DownloadButton", "Download Image", 332, 292, 146);
  SaveButton = MakeButton("SaveButton", "Save to DB", 490, 292, 146);
  ShowImagesButton = MakeButton("ShowImagesButton", "Show Save Images", 490, 326, 146);
  UseOtherColorsButton = MakeButton("UseOtherColorsButton", "Use Other colors", 132, 360, 138);

  RadioGroup1 = Make<WebRadioGroup>("RadioGroup1", 20, 326, 100, 44);
  RadioGroup1->SetRowCount(2);
  RadioGroup1->SetColumnCount(1);
  RadioGroup1->SetCellCaption(0, 0, "PNG");
  RadioGroup1->SetCellTag(0, 0, "PNG");
  RadioGroup1->SetCellCaption(1, 0, "JPEG");
  RadioGroup1->SetCellTag(1, 0, "JPEG");
  RadioGroup1->SetCellSelected(1, 0, true);

  CheckBox1 = MakeCheckbox("CheckBox1", "Auto Send Image", 132, 326, 148);
  CheckBox2 = MakeCheckbox("CheckBox2", "Transparent Background", 20, 428, 250);
  Info = MakeLabel("Info", "", 20, 394, 392);
  // Lies inside the pad's area, beneath it: it shows through a transparent pad.
  Label3 = MakeLabel("Label3", "Please sign on the line.", 80, 92, 190);

  // Layers from the bottom up.
  AddControl(Label3);
  AddControl(mySignature);
  AddControl(Label1);
  AddControl(Label2);
  AddControl(ImageView1);
  AddControl(SendButton);
  AddControl(ClearButton);
  AddControl(RadioGroup1);
  AddControl(CheckBox1);
  AddControl(DownloadButton);
  AddControl(Info);
  AddControl(SaveButton);
  AddControl(ShowImagesButton);
  AddControl(UseOtherColorsButton);
  AddControl(CheckBox2);

  // Handlers come last, so that the initial values raise none.
  mySignature->SetChangedHandler([this](SignatureControlKZQ& s) { mySignature_Changed(s); });
  mySignature->SetDebugMessageHandler(
      [this](SignatureControlKZQ& s, const String& message) { mySignature_DebugMessage(s, message); });
  SendButton->SetActionHandler([this](WebButton& b) { SendButton_Action(b); });
  ClearButton->SetActionHandler([this](WebButton& b) { ClearButton_Action(b); });
  RadioGroup1->SetSelectionChangedHandler([this](WebRadioGroup& r) { RadioGroup1_SelectionChanged(r); });
  CheckBox1->SetValueChangedHandler([this](WebCheckbox& c) { CheckBox1_ValueChanged(c); });
  DownloadButton->SetActionHandler([this](WebButton& b) { DownloadButton_Action(b); });
  SaveButton->SetActionHandler([this](WebButton& b) { SaveButton_Action(b); });
  ShowImagesButton->SetActionHandler([this](WebButton& b) { ShowImagesButton_Action(b); });
  UseOtherColorsButton->SetActionHandler([this](WebButton& b) { UseOtherColorsButton_Action(b); });
  CheckBox2->SetValueChangedHandler([this](WebCheckbox& c) { CheckBox2_ValueChanged(c); });
}

void MainPage::mySignature_Changed(SignatureControlKZQ&) { ImageView1->SetPicture(mySignature->WebPicture()); }

void MainPage::mySignature_DebugMessage(SignatureControlKZQ&, const String& message) { Info->SetText(message); }

void MainPage::SendButton_Action(WebButton&) { mySignature->TransferImage(); }

void MainPage::ClearButton_Action(WebButton&) { mySignature->ClearImage(); }

void MainPage::RadioGroup1_SelectionChanged(WebRadioGroup&) {
  String tag = RadioGroup1->SelectedTag().StringValue();
  mySignature->SetImageFormat(SameText(tag, "JPEG") ? SignatureControlKZQ::ImageFormatType::JPEG
                                                    : SignatureControlKZQ::ImageFormatType::PNG);
}

void MainPage::CheckBox1_ValueChanged(WebCheckbox&) { mySignature->SetAutoSendImage(CheckBox1->Value()); }

void MainPage::CheckBox2_ValueChanged(WebCheckbox&) {
  mySignature->SetTransparentBackground(CheckBox2->Value());
  mySignature->ClearImage();
}

void MainPage::UseOtherColorsButton_Action(WebButton&) {
  mySignature->SetBackgroundColor(Color(0xFFFF00u));
  mySignature->SetLineColor(Color(0xFF0000u));
  mySignature->SetLineThickness(5);
  mySignature->SetShowHelperLine(true);
  mySignature->SetHelperLineColor(Color(0x0000FFu));
  mySignature->SetHelperLineThickness(2);
  mySignature->SetBorderThickness(2);
  mySignature->SetBorderColor(Color(0x0000FFu));
  mySignature->ClearImage();
}

void MainPage::DownloadButton_Action(WebButton&) {
  Ref<kzq::WebPicture> picture = mySignature->WebPicture();
  if (!picture) {
    MsgBox("No signature yet.");
    return;
  }
  file = New<WebFile>();
  file->SetData(picture->Data());
  file->SetFilename(picture->Filename());
  // The MIME type stays "application/octet-stream".
  file->SetForceDownload(true);
  ShowURL(file->URL());
}

void MainPage::SaveButton_Action(WebButton&) {
  String data = mySignature->JPEGData();
  if (data.IsEmpty()) data = mySignature->PNGData();
  if (data.IsEmpty()) {
    MsgBox("Please transfer image first.");
    return;
  }
  String error;
  if (!SavePicture(App()->db, data, error)) MsgBox(SaveFailedMessage(error));
}

void MainPage::ShowImagesButton_Action(WebButton&) { ImagesPage()->Show(); }

Ref<class MainPage> MainPage() { return Session()->MainPage(); }

}  // namespace kzq::inkvale
