// WebFile: bytes the browser can fetch from the session, as a download or
// shown in place. A file belongs to the session that is current when it is
// made (or, made outside any session, to the session in which its URL is
// first read); its URL is an unguessable address under that session,
// "/_kzq/s/<session>/files/<token>/<name>", and answers only that session's
// address, only while the file object lives: once its last reference is
// gone the URL answers 404. A file made while an event of a page is handled
// is served only while that page admits its events (WebPage::AllowEvents,
// asked at each request): a refusal answers 403.
//
// The answer carries Content-Type (MIMEType), Content-Length,
// "X-Content-Type-Options: nosniff", "Cache-Control: no-store" and a
// Content-Disposition of "attachment" (ForceDownload on) or "inline", with
// the Filename as an ASCII fallback and as UTF-8 (RFC 6266 / RFC 5987).
//
//   Ref<WebFile> file = New<WebFile>();
//   file->SetData(bytes);
//   file->SetFilename("result.txt");
//   file->SetMIMEType("text/plain");
//   file->SetForceDownload(true);
//   page->ShowURL(file->URL());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Library/FolderItem.h"
#include "Library/Introspection.h"
#include "Library/MemoryBlock.h"
#include "Library/Text.h"

namespace kzq {

class WebSession;

class WebFile : public Object {
  KZQ_OBJECT(WebFile, Object)
  // An empty file named "Untitled" of type "application/octet-stream",
  // shown in place (ForceDownload off).
  WebFile();
  ~WebFile() override;
  WebFile(const WebFile&) = delete;
  WebFile& operator=(const WebFile&) = delete;

  // A file with the contents of a folder item, named after the item, its
  // MIME type taken from the name's extension. With inMemory the contents
  // are read now; without, the file keeps only the item and its contents
  // are read from disk each time the file is served (and by Data): served
  // a part at a time as they go out, so that a large file never lies in
  // memory whole. Such a file serves only the file that was opened here:
  // once its path leads to another file (a link put in its place, another
  // file moved over it) or to none, its URL answers 404 and Data raises
  // IOException. A
  // nil item raises NilObjectException; an item that cannot be read
  // (missing, a folder, no permission) raises IOException.
  static Ref<WebFile> Open(const Ref<FolderItem>& item, bool inMemory = true);
  // From now on the contents are the item's, read from disk as Open without
  // inMemory reads them; the name and the MIME type stay as they are. With
  // temporary the item is the file's own (a copy made for this download):
  // it is removed as the first GET of it starts to be answered (the answer
  // goes on from the open file, whose bytes the system frees once it is
  // sent or given up; the URL answers 404 after), or with the WebFile, or
  // when other contents replace it, whichever comes first. Raises as Open.
  void ServeFromDisk(const Ref<FolderItem>& item, bool temporary = false);
  // From now on the contents are the first `length` bytes of an open file
  // (a descriptor the caller keeps; the file takes a duplicate of its own),
  // one that may have no name any more: each GET reads them from a
  // duplicate of that descriptor as they go out, a part at a time, so that
  // no request copies them and many can be answered at once. The bytes
  // must not change meanwhile. The file's duplicate is closed with the
  // WebFile or when other contents replace it. Raises IOException when the
  // descriptor cannot be duplicated.
  void ServeOpenFile(int fd, int64_t length);
  // Whether the contents are read from disk when needed (Open without
  // inMemory, ServeFromDisk, ServeOpenFile).
  bool ServedFromDisk() const { return static_cast<bool>(source_) || openFD_ >= 0; }

  // The bytes (no encoding).
  String Data() const;
  void SetData(const String& bytes);
  void SetData(const Ref<MemoryBlock>& bytes);  // nil empties the file
  int64_t Length() const;

  String Filename() const { return filename_; }
  void SetFilename(const String& name) { filename_ = name; }
  String MIMEType() const { return mimeType_; }
  void SetMIMEType(const String& type) { mimeType_ = type; }
  // On: the browser saves the file (attachment); off: it shows it (inline).
  bool ForceDownload() const { return forceDownload_; }
  void SetForceDownload(bool on) { forceDownload_ = on; }

  // The address of the file in its session's browser (relative to the
  // application); empty while the file belongs to no session.
  String URL() const;
  // The session the file is served to; nil while it belongs to none or
  // after that session has ended, and for a file served to every session.
  Ref<WebSession> Session() const;
  // Served to every session (each under its own address) rather than to one.
  bool ServedToEverySession() const { return everySession_; }

  // ---- helpers, public for the framework and its tests ----

  // The MIME type for a file name's extension (letter case ignored);
  // "application/octet-stream" for an unknown one.
  static String MIMETypeForName(const String& name);
  // The Content-Disposition value for a name: "attachment" or "inline",
  // then filename="<ASCII fallback>" and filename*=UTF-8''<percent-encoded>.
  // Quotes, backslashes, percent signs, control characters and non-ASCII
  // characters never appear raw; control characters become "_".
  static std::string ContentDisposition(const String& name, bool attachment);
  // The MIME type as it may go into a header: a type/subtype with optional
  // parameters in visible ASCII, else "application/octet-stream".
  static std::string HeaderMIMEType(const String& type);

  // The file's token (the secret part of its URL).
  const std::string& Token() const { return token_; }
  // Binds the file to a session when it belongs to none yet (the image view
  // does so for the session that shows it). False when it belongs to
  // another session; always true for a file served to every session.
  bool BindToSession(WebSession* session) const;
  // The URL of the file in that session: empty when it belongs to another.
  String URLIn(WebSession* session) const;
  // Whether the address (as URL gives it) is that of a live file of the
  // session that is served as an attachment (ForceDownload on).
  static bool ServesAttachment(const WebSession& session, std::string_view url);

 protected:
  // From now on the file belongs to no one session: every session serves it
  // under its own address.
  void ServeToEverySession();

 private:
  struct Registry;
  std::string token_;
  mutable std::string sessionID_;  // empty: no session yet
  String data_;
  // Opens source_ for reading when it is still the file Open opened; its
  // size in length. Raises IOException otherwise.
  int OpenSource(int64_t& length) const;
  // Removes the file's own temporary file, if it is still the one it served.
  void RemoveTemporary();
  // Closes the descriptor of ServeOpenFile, if any.
  void CloseOpenFile();
  int openFD_ = -1;  // ServeOpenFile's duplicate; -1 when none
  int64_t openLength_ = 0;
  Ref<FolderItem> source_;  // read when served (Open without inMemory)
  // source_ is the file's own, to remove; held open meanwhile, so that no
  // other file can take its place as the same file.
  int temporaryFD_ = -1;
  Ref<WeakRef> page_;       // the page whose event made the file, when one did
  uint64_t sourceDevice_ = 0, sourceInode_ = 0;  // the file Open opened
  String filename_ = "Untitled";
  String mimeType_ = "application/octet-stream";
  bool forceDownload_ = false;
  bool everySession_ = false;
};

}  // namespace kzq
