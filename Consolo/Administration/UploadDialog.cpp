#include "Consolo/Administration/UploadDialog.h"

#include <deque>
#include <string>
#include <vector>

#include "Consolo/Administration/FileBrowserPage.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"
#include "Library/Text.h"
#include "Web/WebSession.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(UploadDialog, "UploadDialog", KZQ_PROPERTY(folder))

UploadDialog::UploadDialog() {
  Setup({.title = "Upload", .type = TypePalette, .width = 300, .height = 300,
         .resizable = true, .minWidth = 0, .minHeight = 0});
  FileUploader1 = Add<WebFileUploader>("FileUploader1", {20, 14, 260, 266}, Layer{1}, Anchor::All,
                                       [](WebFileUploader& uploader) {
                                         uploader.SetLimit(-1);
                                         uploader.SetPrimaryRowColor(Color(0xFFFFFFu));
                                         uploader.SetAlternateRowColor(Color(0xEDF3FEu));
                                       });
  StartButton = Add<WebButton>("StartButton", {174, 256, 100, 22}, Layer{2}, Anchor::Right | Anchor::Bottom,
                               Caption("Start"), Disabled, NoAutoDisable);

  FileUploader1->SetUploadCompleteHandler(Handler(this, &UploadDialog::FileUploader1_UploadComplete));
  FileUploader1->SetFileAddedHandler(Handler(this, &UploadDialog::FileUploader1_FileAdded));
  StartButton->SetActionHandler(Handler(this, &UploadDialog::StartButton_Action));
}

void UploadDialog::FileUploader1_FileAdded(WebFileUploader&, const String&) { StartButton->SetEnabled(true); }

void UploadDialog::StartButton_Action(WebButton& sender) {
  sender.SetEnabled(false);
  FileUploader1->Upload();
}

// What is still to be written: each upload's files in order, each with the
// folder it goes into (or the refusal of them all), then the upload's end (an
// item with neither), where its messages are shown and the file browser
// lists its folder again.
struct UploadDialog::Writing {
  struct Item {
    Ref<FolderItem> folder;
    Ref<WebUploadedFile> file;
    String refusal;  // instead of the files: the reason none is written
  };
  explicit Writing(UploadDialog* owner) : dialog(owner) {}
  // What was not shown or written when the dialog goes before its uploads
  // are done (its session has ended) is told on standard error.
  ~Writing();
  static bool IsEnd(const Item& item) { return !item.file && item.refusal.IsEmpty(); }
  // Goes on writing, as a handler of the dialog, while its session lasts.
  void Resume() {
    Ref<UploadDialog> keep(dialog);
    Ref<WebSession> session = keep->OwnerSession();
    if (!session || session->HasEnded()) return;
    keep->Raise([keep] { keep->WriteOn(); });
  }
  UploadDialog* dialog;  // which owns this
  std::deque<Item> items;
  std::vector<String> messages;  // of the upload being written
  bool writingBeside = false;    // a file is being written beside the loop
};

namespace {

String FailureText(const String& name, int32_t error, const String& message) {
  return "Failed to write file " + name + " to disk." + EndOfLine() + Str(error) + " " + message;
}

}  // namespace

UploadDialog::Writing::~Writing() {
  for (const String& message : messages) DebugLog(message);
  for (const Item& item : items) {
    if (item.file) DebugLog("File " + item.file->Name() + " was not written: its session ended first.");
  }
}

void UploadDialog::FileUploader1_UploadComplete(WebFileUploader&, const Ref<Array<Ref<WebUploadedFile>>>& files) {
  std::vector<Writing::Item> upload;
  if (files && files->Count() > 0) {
    // A folder that has come to lie outside the application's folder (a link
    // put in its place since it was listed) takes nothing.
    if (!folder->IsWithin(GetFolderItem(""))) {
      upload.push_back({nullptr, nullptr, "Please don't move out of the app folder."});
    } else {
      for (const Ref<WebUploadedFile>& received : files->Items()) upload.push_back({folder, received, String()});
    }
  }
  upload.push_back({});
  if (!writing_) writing_ = std::make_shared<Writing>(this);
  for (Writing::Item& item : upload) writing_->items.push_back(std::move(item));
  WriteOn();
}

bool UploadDialog::IsWriting() const { return writing_ && (writing_->writingBeside || !writing_->items.empty()); }

void UploadDialog::WriteOn() {
  std::shared_ptr<Writing> w = writing_;
  while (!w->writingBeside && !w->items.empty()) {
    Writing::Item item = std::move(w->items.front());
    w->items.pop_front();
    const bool end = Writing::IsEnd(item);
    try {
      if (end) {
        FinishUpload(*w);
      } else if (!item.file) {
        w->messages.push_back(item.refusal);
      } else {
        WriteFile(w, item.folder, item.file);
      }
    } catch (...) {
      AbandonUpload(w, end);
      throw;
    }
  }
}

void UploadDialog::FinishUpload(Writing& w) {
  // The upload's last file is written.
  std::vector<String> messages = std::move(w.messages);
  w.messages.clear();
  for (const String& message : messages) MsgBox(message);
  FileBrowserPage()->update();
}

void UploadDialog::WriteFile(const std::shared_ptr<Writing>& w, const Ref<FolderItem>& folder,
                             const Ref<WebUploadedFile>& file) {
  const String name = file->Name();
  try {
    // One name inside the folder, never a path; a link of that name is replaced.
    const Ref<FolderItem> target = folder->TrueChild(name);
    Ref<AtomicFileWriter> writer = AtomicFileWriter::Create(target);
    std::weak_ptr<Writing> weak = w;
    auto written = [weak, name](int32_t error, const String& message) {
      std::shared_ptr<Writing> w = weak.lock();
      if (!w) {
        // The dialog has gone: nobody to show a failure to but the console.
        if (error != 0) DebugLog(FailureText(name, error, message));
        return;
      }
      w->writingBeside = false;
      if (error != 0) w->messages.push_back(FailureText(name, error, message));
      w->Resume();
    };
    // Copied from the file it arrived in, or written from memory: either
    // way flushed beside the loop.
    const WebUploadedFile::FileRange range = file->InFile();
    if (range.fd >= 0) {
      writer->CommitCopyBeside(range.fd, range.offset, range.length, std::move(written));
    } else {
      Ref<MemoryBlock> data = file->Data();
      writer->CommitBeside(data && data->Size() > 0
                               ? std::string(reinterpret_cast<const char*>(data->Data()), size_t(data->Size()))
                               : std::string(),
                           std::move(written));
    }
    w->writingBeside = true;
  } catch (const IOException& e) {
    w->messages.push_back(FailureText(name, e.ErrorNumber(), e.Message()));
  }
}

void UploadDialog::AbandonUpload(const std::shared_ptr<Writing>& w, bool atItsEnd) {
  // Any other failure ends this upload here, as it ends a handler: its later
  // files are not written and the list is not refreshed. Uploads after it
  // are written still.
  for (bool dropped = atItsEnd; !dropped && !w->items.empty(); w->items.pop_front()) {
    dropped = Writing::IsEnd(w->items.front());
  }
  w->messages.clear();
  if (!w->items.empty()) {
    std::weak_ptr<Writing> weak = w;
    EventLoop::Main().Post([weak] {
      if (std::shared_ptr<Writing> w = weak.lock()) w->Resume();
    });
  }
}

}  // namespace kzq::consolo
