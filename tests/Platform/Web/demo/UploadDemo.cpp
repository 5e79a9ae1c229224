// The file uploader in a palette dialog, laid out like an application's
// upload dialog: "Start" is enabled by each file added and disabled while it
// sends them. Handlers say what arrived: per file its size, its SHA-256 and
// its name. "--upload-max=<bytes>" and "--upload-limit=<files>" set the
// uploader's cap and limit.
#include <openssl/evp.h>

#include <string>

#include "DemoPages.h"
#include "Web/WebApplication.h"
#include "Web/WebButton.h"
#include "Web/WebDialog.h"
#include "Web/WebFileUploader.h"
#include "Web/WebLabel.h"
#include "Web/WebPage.h"

namespace kzq::demo {
namespace {

// The page holds one button and one dialog, and clicking the button shows the dialog. In the
// dialog the uploader and the Start button steer each other through their handlers: a file added
// enables Start, and a click on Start disables it again and begins the upload. The results come
// back through the complete or the failed handler, which print one line for the outcome, the
// former also one for each file. This function supplies the digest in those lines: each byte gives
// two hex digits, the high half first, so 0xA7 becomes "a7" and the 32 bytes of SHA-256 become 64
// characters.
std::string Sha256(const MemoryBlock& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.Data(), static_cast<size_t>(data.Size()), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

// Gives an empty string when no application is current, which the callers below treat like an
// argument not given.
std::string Argument(const char* key) {
  WebApplication* app = WebApplication::Current();
  return app != nullptr ? app->Arguments().Value(key) : std::string();
}

class UploadDemoDialog : public WebDialog {
 public:
  UploadDemoDialog() {
    SetName("UploadDialog");
    SetTitle("Upload");
    SetType(TypePalette);
    SetResizable(true);
    SetWidth(300);
    SetHeight(300);

    FileUploader1 = AddControl(New<WebFileUploader>());
    FileUploader1->SetName("FileUploader1");
    FileUploader1->SetLeft(20);
    FileUploader1->SetTop(14);
    FileUploader1->SetWidth(260);
    FileUploader1->SetHeight(266);
    FileUploader1->SetLockRight(true);
    FileUploader1->SetLockBottom(true);
    // This stands unless "upload-limit" is given; the argument is read afterwards so that it wins.
    FileUploader1->SetLimit(-1);
    FileUploader1->SetPrimaryRowColor(Color(0xFFFFFFu));
    FileUploader1->SetAlternateRowColor(Color(0xEDF3FEu));
    // Read as long long, so caps above 2 GiB fit. Text that is not a number makes std::stoll throw
    // out of the constructor.
    if (std::string max = Argument("upload-max"); !max.empty()) FileUploader1->SetMaximumUploadSize(std::stoll(max));
    if (std::string limit = Argument("upload-limit"); !limit.empty()) FileUploader1->SetLimit(std::stoi(limit));

    StartButton = AddControl(New<WebButton>());
    StartButton->SetName("StartButton");
    StartButton->SetCaption("Start");
    StartButton->SetLeft(174);
    StartButton->SetTop(256);
    StartButton->SetWidth(100);
    StartButton->SetHeight(22);
    // Left and top are unlocked and right and bottom locked, to tie the button to the lower right
    // corner of the resizable dialog: 300 - 274 = 26 from the right, 300 - 278 = 22 from the
    // bottom.
    StartButton->SetLockLeft(false);
    StartButton->SetLockTop(false);
    StartButton->SetLockRight(true);
    StartButton->SetLockBottom(true);
    StartButton->SetEnabled(false);

    FileUploader1->SetFileAddedHandler([this](WebFileUploader& u, const String& name) {
      Say("FileAdded " + name.ToUTF8() + " (" + std::to_string(u.FileCount()) + " listed)");
      StartButton->SetEnabled(true);
    });
    FileUploader1->SetFileRemovedHandler([](WebFileUploader& u, const String& name) {
      Say("FileRemoved " + name.ToUTF8() + " (" + std::to_string(u.FileCount()) + " listed)");
    });
    FileUploader1->SetUploadCompleteHandler([](WebFileUploader& u, const Ref<Array<Ref<WebUploadedFile>>>& files) {
      Say("UploadComplete " + std::to_string(files ? files->Count() : 0) + " (" + std::to_string(u.FileCount()) +
          " listed)");
      // The count line above takes a null array as 0 files; the loop below would dereference it.
      if (!files) return;
      for (const auto& file : *files) {
        // The name comes last, so spaces in it do not shift the fields before it.
        Say("Uploaded " + std::to_string(file->Size()) + " " + Sha256(*file->Data()) + " " + file->MIMEType().ToUTF8() +
            " " + file->Name().ToUTF8());
      }
    });
    FileUploader1->SetUploadFailedHandler([](WebFileUploader&, int32_t status, const String& message) {
      Say("UploadFailed " + std::to_string(status) + " " + message.ToUTF8());
    });
    StartButton->SetActionHandler([this](WebButton& button) {
      // Disabled before the upload starts, so that a second click does not start another; the next
      // file added enables it.
      button.SetEnabled(false);
      FileUploader1->Upload();
    });
  }

  Ref<WebFileUploader> FileUploader1;
  Ref<WebButton> StartButton;
};

class UploadPage : public WebPage {
 public:
  UploadPage() {
    SetName("UploadPage");
    SetTitle("Upload");
    SetWidth(700);
    SetHeight(500);
    auto open = AddControl(New<WebButton>());
    open->SetName("OpenUpload");
    open->SetCaption("Upload");
    open->SetLeft(20);
    open->SetTop(14);
    // Made once with the page, so each click on the button shows the same dialog object.
    Dialog = AddControl(New<UploadDemoDialog>());
    Dialog->SetLeft(140);
    Dialog->SetTop(140);
    open->SetActionHandler([this](WebButton&) { Dialog->Show(); });
  }
  Ref<UploadDemoDialog> Dialog;
};

}  // namespace
}  // namespace kzq::demo

// Outside the namespace, hence the qualified class name.
KZQ_DEMO_PAGE("UploadPage", kzq::demo::UploadPage);
