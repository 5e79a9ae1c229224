#include "Consolo/Administration/UploadDialog.h"

#include "Consolo/Administration/FileBrowserPage.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"
#include "Library/Text.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(UploadDialog, "UploadDialog", KZQ_PROPERTY(folder))

UploadDialog::UploadDialog() {
  Setup({.name = "UploadDialog", .title = "Upload", .type = TypePalette, .width = 300, .height = 300,
         .resizable = true, .minWidth = 0, .minHeight = 0});
  FileUploader1 = Add<WebFileUploader>("FileUploader1", {20, 14, 260, 266}, Layer{1}, Anchor::All,
                                       [](WebFileUploader& uploader) {
                                         uploader.SetLimit(-1);
                                         uploader.SetPrimaryRowColor(Color(0xFFFFFFu));
                                         uploader.SetAlternateRowColor(Color(0xEDF3FEu));
                                       });
  StartButton = Add<WebButton>("StartButton", {174, 256, 100, 22}, Layer{2}, Anchor::Right | Anchor::Bottom,
                               Caption("Start"), Disabled, [](WebButton& button) { button.SetAutoDisable(false); });

  FileUploader1->SetUploadCompleteHandler(Handler(this, &UploadDialog::FileUploader1_UploadComplete));
  FileUploader1->SetFileAddedHandler(Handler(this, &UploadDialog::FileUploader1_FileAdded));
  StartButton->SetActionHandler(Handler(this, &UploadDialog::StartButton_Action));
}

void UploadDialog::FileUploader1_FileAdded(WebFileUploader&, const String&) { StartButton->SetEnabled(true); }

void UploadDialog::StartButton_Action(WebButton& sender) {
  sender.SetEnabled(false);
  FileUploader1->Upload();
}

void UploadDialog::FileUploader1_UploadComplete(WebFileUploader&, const Ref<Array<Ref<WebUploadedFile>>>& files) {
  if (files && files->Count() > 0) {
    // A folder that has come to lie outside the application's folder (a link
    // put in its place since it was listed) takes nothing.
    if (!folder->IsWithin(GetFolderItem(""))) {
      MsgBox("Please don't move out of the app folder.");
    } else {
      for (const Ref<WebUploadedFile>& received : files->Items()) {
        try {
          // One name inside the folder, never a path; a link of that name is replaced.
          Ref<FolderItem> target = folder->TrueChild(received->Name());
          Ref<MemoryBlock> data = received->Data();
          ReplaceFileContents(target, data ? data->ToString().Bytes() : std::string_view());
        } catch (const IOException& e) {
          MsgBox("Failed to write file " + received->Name() + " to disk." + EndOfLine() + Str(e.ErrorNumber()) + " " +
                 e.Message());
        }
      }
    }
  }
  FileBrowserPage()->update();
}

}  // namespace kzq::consolo
