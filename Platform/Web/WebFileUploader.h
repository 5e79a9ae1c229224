// WebFileUploader: the browser's list of files to send, with a button that
// adds files (several at a time) and a remove button on every row. Each file
// the user adds raises FileAdded at once, before anything is sent; each one
// removed raises FileRemoved. Upload makes the browser post the listed files
// to an address of its session that only this upload can use (it carries
// the session's token and comes from the application's own pages); once they
// have arrived UploadComplete is raised with one WebUploadedFile per file, in
// the order of the list, and they leave the list.
//
// Limit caps the number of listed files (-1: no limit); the browser refuses
// files beyond it, and so does the server. MaximumUploadSize caps the bytes
// of one upload (64 MiB unless set): a larger upload is refused (413) before
// its body is read, and UploadFailed reports it, as it reports every upload
// that does not arrive whole. Names are the browser's, kept as they are: the
// uploader never reads them as paths.
//
// An upload's outcome reaches the page as it happened. Once its files have
// arrived, the page is also told so over the session's channel; a post that
// the browser repeats for it (as browsers do when a connection drops before
// the answer) within kRepeatWindow is answered as the first one was and
// stores nothing again; and a post the page saw fail is taken as failed only
// once the server says that its files did not arrive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Library/Array.h"
#include "Library/MemoryBlock.h"
#include "Library/Variant.h"
#include "Web/WebControl.h"

namespace kzq {

namespace web {

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;      // the field's name
  std::string filename;  // the file name the sender gave, when hasFilename
  bool hasFilename = false;
  std::string contentType;  // empty when the part had none
  std::string_view data;    // the part's bytes, inside the body
};

// Most parts one body may hold.
inline constexpr size_t kMaxFormParts = 10000;

// Splits a multipart/form-data body into its parts, by the boundary that
// contentType ("multipart/form-data; boundary=...") names. False, with the
// reason in error, for another type, a missing or malformed boundary, or a
// body that is malformed or incomplete (it must end with the closing
// delimiter), so that nothing arrives cut short.
bool ParseMultipartForm(std::string_view contentType, std::string_view body, std::vector<FormPart>& parts,
                        std::string* error);

}  // namespace web

// One file as it arrived: the name the browser gave it, its bytes and the
// type the browser gave.
class WebUploadedFile : public Object {
  KZQ_OBJECT(WebUploadedFile, Object)
  // file, when given: a descriptor of the file the bytes arrived in (closed
  // with the last holder), where they lie from offset on, data mapped from it.
  WebUploadedFile(const String& name, Ref<MemoryBlock> data, const String& mimeType,
                  std::shared_ptr<const int> file = nullptr, int64_t offset = 0);

  String Name() const { return name_; }
  // The file's whole content.
  Ref<MemoryBlock> Data() const { return data_; }
  int64_t Size() const { return data_ ? data_->Size() : 0; }
  // "application/octet-stream" when the browser gave no type.
  String MIMEType() const { return mimeType_; }

  // Where the bytes as they arrived lie in a file, for copying them without
  // reading them into memory: a large upload's stay in the file they were
  // received in. The descriptor is open while this object lives; it is -1
  // when the bytes lie only in memory (Data).
  struct FileRange {
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
  };
  FileRange InFile() const { return file_ ? FileRange{*file_, offset_, length_} : FileRange{}; }

 private:
  String name_;
  Ref<MemoryBlock> data_;
  String mimeType_;
  std::shared_ptr<const int> file_;
  int64_t offset_ = 0;
  int64_t length_ = 0;
};

class WebFileUploader : public WebControl {
  KZQ_OBJECT(WebFileUploader, WebControl)
  static constexpr int64_t kDefaultMaximumUploadSize = int64_t(64) * 1024 * 1024;
  // How long after an upload arrived a post repeated for it is answered as
  // the first was (on the monotonic clock).
  static constexpr std::chrono::milliseconds kRepeatWindow{30000};
  // For tests: another window than kRepeatWindow (zero or less: kRepeatWindow again).
  static void SetRepeatWindowForTesting(std::chrono::milliseconds window);

  WebFileUploader();
  ~WebFileUploader() override;

  // Most files the list takes; -1 (or any negative value) for no limit.
  // Lowering it keeps the files already listed.
  int32_t Limit() const { return limit_; }
  void SetLimit(int32_t limit);
  // The files listed now.
  int32_t FileCount() const { return static_cast<int32_t>(files_.size()); }
  // Row colours of the list, alternating from the first row.
  Color PrimaryRowColor() const { return primaryRowColor_; }
  void SetPrimaryRowColor(Color color);
  Color AlternateRowColor() const { return alternateRowColor_; }
  void SetAlternateRowColor(Color color);
  // Most bytes one upload may post (at least 1).
  int64_t MaximumUploadSize() const { return maximumUploadSize_; }
  void SetMaximumUploadSize(int64_t bytes);

  // Asks the browser to send the listed files now. With none listed,
  // UploadComplete is raised at once with no files. A new Upload replaces one
  // still on its way, whose post is then refused. When no browser shows the
  // uploader, UploadFailed is raised.
  void Upload();
  // An upload was asked for and has neither arrived nor failed.
  bool IsUploading() const { return !ticket_.empty(); }

  void SetFileAddedHandler(std::function<void(WebFileUploader&, const String& filename)> h) {
    fileAdded_ = std::move(h);
  }
  void SetFileRemovedHandler(std::function<void(WebFileUploader&, const String& filename)> h) {
    fileRemoved_ = std::move(h);
  }
  void SetUploadCompleteHandler(
      std::function<void(WebFileUploader&, const Ref<Array<Ref<WebUploadedFile>>>& files)> h) {
    uploadComplete_ = std::move(h);
  }
  // status: the HTTP status of the refused post (413 for too many bytes), 0 when none came back.
  void SetUploadFailedHandler(std::function<void(WebFileUploader&, int32_t status, const String& message)> h) {
    uploadFailed_ = std::move(h);
  }

  const char* Kind() const override { return "fileuploader"; }
  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;

 protected:
  virtual void Event_FileAdded(const String& filename);
  virtual void Event_FileRemoved(const String& filename);
  virtual void Event_UploadComplete(const Ref<Array<Ref<WebUploadedFile>>>& files);
  virtual void Event_UploadFailed(int32_t status, const String& message);

 private:
  struct Wire;
  struct UploadRoute;  // the session address that uploads post to
  struct Entry {
    std::string key;  // the browser's name for the row
    std::string name;
    std::string type;
    int64_t size = 0;
  };
  bool FileAdded(const web::EventArguments& args);
  bool FileRemoved(const web::EventArguments& args);
  bool BrowserFailed(const web::EventArguments& args);
  void Withdraw();
  void ForgetDone();
  bool RepeatsDone(const std::string& ticket) const;
  void Fail(int32_t status, const std::string& message);
  void Complete(const std::vector<Entry>& received, const Ref<Array<Ref<WebUploadedFile>>>& files);
  web::Json FileList() const;

  int32_t limit_ = -1;
  Color primaryRowColor_{0xFFFFFFu};
  Color alternateRowColor_{0xEDF3FEu};
  int64_t maximumUploadSize_ = kDefaultMaximumUploadSize;
  std::vector<Entry> files_;
  std::string ticket_;  // of the upload on its way, empty when none
  // The last upload that arrived: its ticket (empty when none), when, and
  // how many files it brought.
  std::string doneTicket_;
  std::chrono::steady_clock::time_point doneAt_;
  size_t doneFiles_ = 0;
  std::function<void(WebFileUploader&, const String&)> fileAdded_, fileRemoved_;
  std::function<void(WebFileUploader&, const Ref<Array<Ref<WebUploadedFile>>>&)> uploadComplete_;
  std::function<void(WebFileUploader&, int32_t, const String&)> uploadFailed_;
};

}  // namespace kzq
