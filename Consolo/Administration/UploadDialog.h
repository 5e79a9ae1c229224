// The floating dialog through which files are sent from the browser into
// the folder the file browser shows (`folder`, which only the file browser
// sets). "Start" sends the files listed; each one received is written into
// the folder under its own name, replacing a file of that name, and the file
// browser then lists its folder again. The dialog never hides itself.
//
// A file is written whole or not at all: its bytes go to a temporary file in
// the folder, which replaces the target only once it is complete, so a
// failed or cut-off write leaves the file it was to replace as it was, and
// a link at the target is replaced, never written through. A name that is
// not one file name ("", ".", "..", one with "/" or a NUL byte), and a
// folder that no longer lies in the application's folder, are refused with
// a message, as a write that fails is.
//
// Files are written one after another, in the order received, and uploads
// in the order they arrive. Each is written and flushed to the disk on a
// thread beside the event loop (a large one copied from the file it arrived
// in, a small one from memory), so that other sessions are served while it
// is written, however slow the disk's flush; the failure messages of an
// upload, and the file browser's new listing, come once its last file is
// written. Should the dialog go with its session meanwhile, a write under
// way still completes, and nothing more is shown or written: a failure not
// shown, and each file left unwritten, are told on standard error.
#pragma once

#include <memory>

#include "Library/FolderItem.h"
#include "Web/WebButton.h"
#include "Web/WebDialog.h"
#include "Web/WebFileUploader.h"

namespace kzq::consolo {

class UploadDialog : public WebDialog {
  KZQ_OBJECT(UploadDialog, WebDialog)
  UploadDialog();

  Ref<WebFileUploader> FileUploader1;
  Ref<WebButton> StartButton;
  // Where uploads go: the folder the file browser shows.
  Ref<FolderItem> folder;

  void FileUploader1_UploadComplete(WebFileUploader& sender, const Ref<Array<Ref<WebUploadedFile>>>& files);
  void FileUploader1_FileAdded(WebFileUploader& sender, const String& filename);
  void StartButton_Action(WebButton& sender);
  // Whether files received are still to be written, or one is being written beside the loop.
  bool IsWriting() const;

 private:
  // What is still to be written, across uploads.
  struct Writing;
  // Writes what is waiting, up to a file written beside the loop (which
  // carries on when it is done) or to the end.
  void WriteOn();
  // The upload's messages, then the file browser's list anew.
  void FinishUpload(Writing& w);
  // One received file's write into its target in folder started beside the
  // loop (or its failure to begin noted).
  void WriteFile(const std::shared_ptr<Writing>& w, const Ref<FolderItem>& folder, const Ref<WebUploadedFile>& file);
  // After a failure that is no I/O error: the rest of that upload is dropped.
  void AbandonUpload(const std::shared_ptr<Writing>& w, bool atItsEnd);
  std::shared_ptr<Writing> writing_;
};

}  // namespace kzq::consolo
