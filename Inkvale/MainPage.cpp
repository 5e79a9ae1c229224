/*
 * Builds the signing page and connects its controls to the pad, which holds the drawing settings
 * and the transferred image. Buttons and switches pass commands or settings to the pad; the pad
 * answers through two handlers, one refreshing the picture beside it, the other writing its
 * messages below. Download and save ask the pad for the image, not the view, so they don't depend
 * on what is displayed. The page itself keeps only the latest download file.
 */
#include "Inkvale/MainPage.h"

#include "Inkvale/App.h"
#include "Inkvale/ImagesPage.h"
#include "Inkvale/PictureStore.h"
#include "Inkvale/Session.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(MainPage, "MainPage")

MainPage::MainPage() {
  Setup({.title = "Signature Test", .width = 656, .height = 506, .minWidth = 600,
         .minHeight = 400});

  // Made in this order; Layer is the stacking, 1 at the bottom. Handlers
  // come last in each row, so that the initial values raise none.
  mySignature = Add<SignatureControlKZQ>(
      "mySignature", {20, 48, 300, 232}, Layer{2}, PadLook(Color(0xFF0080u)),
      On(&SignatureControlKZQ::SetChangedHandler, this, &MainPage::mySignature_Changed),
      On(&SignatureControlKZQ::SetDebugMessageHandler, this, &MainPage::mySignature_DebugMessage));
  ImageView1 = Add<WebImageView>("ImageView1", {332, 48, 300, 232}, Layer{5}, PlainImageView, AriaLabel("Signature"));
  Label1 = Add<WebLabel>("Label1", {20, 14, 153, 22}, Layer{3}, Text("Enter Signature:"));
  Label2 = Add<WebLabel>("Label2", {332, 14, 153, 22}, Layer{4}, Text("We saved this:"));
  // The captions above the pad and the picture name them for a screen reader.
  mySignature->SetCaptionLabel(Label1.get());
  ImageView1->SetCaptionLabel(Label2.get());
  SendButton = Add<WebButton>("SendButton", {20, 292, 100, 22}, Layer{6}, Caption("Send Image"),
                              On<Event::Action>(this, &MainPage::SendButton_Action));
  ClearButton = Add<WebButton>("ClearButton", {132, 292, 100, 22}, Layer{7}, Caption("Clear"),
                               On<Event::Action>(this, &MainPage::ClearButton_Action));
  DownloadButton = Add<WebButton>("DownloadButton", {332, 292, 146, 22}, Layer{10}, Caption("Download Image"),
                                  On<Event::Action>(this, &MainPage::DownloadButton_Action));
  SaveButton = Add<WebButton>("SaveButton", {490, 292, 146, 22}, Layer{12}, Caption("Save to DB"),
                              On<Event::Action>(this, &MainPage::SaveButton_Action));
  ShowImagesButton = Add<WebButton>("ShowImagesButton", {490, 326, 146, 22}, Layer{13}, Caption("Show Save Images"),
                                    On<Event::Action>(this, &MainPage::ShowImagesButton_Action));
  UseOtherColorsButton = Add<WebButton>("UseOtherColorsButton", {132, 360, 138, 22}, Layer{14},
                                        Caption("Use Other colors"),
                                        On<Event::Action>(this, &MainPage::UseOtherColorsButton_Action));
  RadioGroup1 = Add<WebRadioGroup>("RadioGroup1", {20, 326, 100, 44}, Layer{8}, AriaLabel("Image Format"), FormatChoice,
                                   On<Event::SelectionChanged>(this, &MainPage::RadioGroup1_SelectionChanged));
  CheckBox1 = Add<WebCheckbox>("CheckBox1", {132, 326, 148, 22}, Layer{9}, Caption("Auto Send Image"),
                               On<Event::ValueChanged>(this, &MainPage::CheckBox1_ValueChanged));
  CheckBox2 = Add<WebCheckbox>("CheckBox2", {20, 428, 250, 22}, Layer{15}, Caption("Transparent Background"),
                               On<Event::ValueChanged>(this, &MainPage::CheckBox2_ValueChanged));
  // Gets no text here; mySignature_DebugMessage fills it.
  Info = Add<WebLabel>("Info", {20, 394, 392, 22}, Layer{11});
  // Lies inside the pad's area, beneath it: it shows through a transparent pad.
  Label3 = Add<WebLabel>("Label3", {80, 92, 190, 22}, Layer{1}, Text("Please sign on the line."));
}

// The choice of the next transfer's format: PNG or JPEG (chosen), tagged with their names.
void MainPage::FormatChoice(WebRadioGroup& group) {
  // Cells are addressed row first, then column: (1, 0) is the second row.
  // RadioGroup1_SelectionChanged reads the tags, not the captions, so a caption can change freely
  // but a tag can't.
  group.SetRowCount(2);
  group.SetColumnCount(1);
  group.SetCellCaption(0, 0, "PNG");
  group.SetCellTag(0, 0, "PNG");
  group.SetCellCaption(1, 0, "JPEG");
  group.SetCellTag(1, 0, "JPEG");
  // This runs before the selection handler is attached, so the pad isn't told of the choice.
  // Another initial choice here has to match the format the pad starts with.
  group.SetCellSelected(1, 0, true);
}

// Passed to Add as a set-up step, here and by ImagesPage, so a change affects the picture views of
// both pages.
void PlainImageView(WebImageView& view) {
  view.SetURL(String());
  view.SetProtectImage(true);
  view.SetAlignHorizontal(WebImageView::AlignDefault);
  view.SetAlignVertical(WebImageView::AlignDefault);
}

// The pad may have no picture, as the download handler allows for; setting nil then empties the
// view.
void MainPage::mySignature_Changed(SignatureControlKZQ&) { ImageView1->SetPicture(mySignature->WebPicture()); }

void MainPage::mySignature_DebugMessage(SignatureControlKZQ&, const String& message) { Info->SetText(message); }

// Leaves the view alone: ImageView1 is refreshed by mySignature_Changed once the pad reports a
// change.
void MainPage::SendButton_Action(WebButton&) { mySignature->TransferImage(); }

void MainPage::ClearButton_Action(WebButton&) { mySignature->ClearImage(); }

// A tag other than "JPEG", an empty one included, chooses PNG.
void MainPage::RadioGroup1_SelectionChanged(WebRadioGroup&) {
  String tag = RadioGroup1->SelectedTag().StringValue();
  mySignature->SetImageFormat(SameText(tag, "JPEG") ? SignatureControlKZQ::ImageFormatType::JPEG
                                                    : SignatureControlKZQ::ImageFormatType::PNG);
}

void MainPage::CheckBox1_ValueChanged(WebCheckbox&) { mySignature->SetAutoSendImage(CheckBox1->Value()); }

// The new background is set before the pad is cleared, the same order as in
// UseOtherColorsButton_Action. Toggling the box therefore also clears the pad.
void MainPage::CheckBox2_ValueChanged(WebCheckbox&) {
  mySignature->SetTransparentBackground(CheckBox2->Value());
  mySignature->ClearImage();
}

// The settings all go in before the single ClearImage at the end. No control on this page restores
// the earlier look, and a second press sets the same values and clears the pad again.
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
  // Held in a member because the browser asks for the URL after this handler has returned, when a
  // local reference would be gone. The next download replaces it.
  file = New<WebFile>();
  file->SetData(picture->Data());
  file->SetFilename(picture->Filename());
  // The MIME type stays "application/octet-stream".
  file->SetForceDownload(true);
  // The address is handed out last, when the data, the name and the forced download are already
  // set.
  ShowURL(file->URL());
}

void MainPage::SaveButton_Action(WebButton&) {
  // JPEG bytes win if the pad has both kinds; PNG is the fallback. The radio group's present
  // choice plays no part, as it concerns the next transfer.
  String data = mySignature->JPEGData();
  if (data.IsEmpty()) data = mySignature->PNGData();
  if (data.IsEmpty()) {
    MsgBox("Please transfer image first.");
    return;
  }
  Ref<class App> app = App();
  // The pad supplies its verdict on the picture along with the bytes, and SaveSignature tests that
  // first, then the file size, then the save counts. With a quota of 1073741824 bytes and a file
  // of 1073700000, a picture of 41824 bytes still fits, while one of 50000 is refused as too much
  // for the store.
  String refusal = SaveSignature(app->db, data, mySignature->PictureCheck(), Session()->Saves(), app->StoreQuota);
  // An empty text means the picture was stored; the user then sees no message. Otherwise the text
  // is a refusal or the database's error.
  if (!refusal.IsEmpty()) MsgBox(refusal);
}

// ImagesPage reads its list when shown, so a picture saved just before is included.
void MainPage::ShowImagesButton_Action(WebButton&) { ImagesPage()->Show(); }

Ref<class MainPage> MainPage() { return Session()->MainPage(); }

}  // namespace kzq::inkvale
