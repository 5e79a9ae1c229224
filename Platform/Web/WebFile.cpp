/*
 * Serves the bytes held or pointed to by WebFile objects over HTTP, under an address made of the
 * session, a random token and the file's name. Creating a file or asking for its URL binds it to a
 * session, which enters it in Registry and adds the route; Registry::Serve later looks the token
 * up, takes a reference and builds the response. Contents come from one of three sources: a
 * duplicated descriptor, a path on disk, or bytes in memory, and each setter releases the other
 * two. A path is tied to the device and inode seen when it was set, which is checked at each
 * opening.
 */
#include "Web/WebFile.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Host/CLocale.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"
#include "Web/ApplicationBridge.h"
#include "Web/AsciiText.h"
#include "Web/Endpoints.h"
#include "Web/HttpServer.h"
#include "Web/SessionTokens.h"
#include "Web/WebApplication.h"
#include "Web/WebSession.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebFile, "WebFile", KZQ_GETTER("Filename", Filename), KZQ_GETTER("MIMEType", MIMEType),
                KZQ_GETTER("ForceDownload", ForceDownload), KZQ_GETTER("Length", Length))

namespace http = boost::beast::http;

namespace {

// The route under each session's address that serves files.
const char* const kFilesRoute = "files/";

// One UTF-8 character at text[i]: its code point and byte count; a byte that
// starts no well-formed character gives code point -1 and count 1.
int32_t NextCodePoint(std::string_view text, size_t i, size_t& length) {
  // Bytes go through unsigned char because plain char may be signed, which would make values from
  // 0x80 up negative in the comparisons below.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  // Set before any failure return, so a caller that steps by length moves on one byte past a bad
  // one and tries again there.
  length = 1;
  if (b < 0x80) return b;
  size_t need = 0;
  int32_t cp = 0, min = 0;
  // The lead byte gives the number of continuation bytes and the smallest code point that length
  // may carry. For C3 A9, need is 1 and cp starts as 3; the loop makes it (3 << 6) | 0x29 = 0xE9,
  // which is at least 0x80, and length becomes 2.
  if ((b & 0xE0) == 0xC0) {
    need = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // i + need is the index of the character's last byte, so a sequence cut off by the end of the
  // text is refused before the loop reads past it.
  if (i + need >= text.size()) return -1;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, values above Unicode's range and surrogates. C0 AF, for instance,
  // decodes to 0x2F, a slash, but is below the minimum of 0x80 for two bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  length = need + 1;
  return cp;
}

bool IsControl(int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// RFC 5987 attr-char: sent as it is in filename*.
bool IsAttrChar(unsigned char c) {
  return IsAsciiAlnum(static_cast<char>(c)) || c == '!' || c == '#' || c == '$' || c == '&' || c == '+' || c == '-' || c == '.' ||
         c == '^' || c == '_' || c == '`' || c == '|' || c == '~';
}

// RFC 3986 unreserved: sent as it is in a URL's path.
bool IsUnreserved(unsigned char c) { return IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Writes the two hex digits high half first: 0xE9 gives 14 and 9, so "%E9".
void AppendPercent(std::string& out, unsigned char c) {
  static const char* digits = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

// Types a browser would run as a document of the application's origin.
bool IsActiveContent(const std::string& headerType) {
  // Parameters, outer spaces and letter case are dropped before comparing, so "Text/HTML;
  // charset=utf-8" counts as "text/html". Without a semicolon find gives npos and substr keeps the
  // whole text.
  std::string base = web::LowerASCII(web::TrimASCII(std::string_view(headerType).substr(0, headerType.find(';'))));
  return base == "text/html" || base == "application/xhtml+xml" || base == "image/svg+xml" || base == "text/xml" ||
         base == "application/xml";
}

// Builds the short refusals of Serve. They are marked no-store because the same address may answer
// differently later, as when a page admits events again or descriptors are free once more.
web::Response Plain(unsigned status, const char* text, const web::Request& request) {
  web::Response response = web::MakeResponse(status, "text/plain; charset=utf-8", std::string(text) + "\n", request);
  response.set(http::field::cache_control, "no-store");
  return response;
}

}  // namespace

// The files of each session by token, and the files served to every
// session. Entries do not keep their files alive: a file leaves the registry
// when it is destroyed.
struct WebFile::Registry {
  static std::unordered_map<std::string, std::unordered_map<std::string, const WebFile*>>& Files() {
    // Allocated once and not freed, so a WebFile destroyed while the program exits can still take
    // itself out of the map. Shared does the same.
    static auto* files = new std::unordered_map<std::string, std::unordered_map<std::string, const WebFile*>>();
    return *files;
  }
  static std::unordered_map<std::string, const WebFile*>& Shared() {
    static auto* files = new std::unordered_map<std::string, const WebFile*>();
    return *files;
  }

  // The token is the key, so it must be set before a file is added and stay the same until Remove,
  // which looks the entry up by it.
  static void Add(const std::string& session, const WebFile* file) { Files()[session][file->token_] = file; }

  static void Remove(const std::string& session, const WebFile* file) {
    auto& files = Files();
    auto it = files.find(session);
    if (it == files.end()) return;
    it->second.erase(file->token_);
    // The inner map goes with its last file; otherwise an empty one would stay behind for each
    // session that had ever had a file.
    if (it->second.empty()) files.erase(it);
  }

  // Looks only in the given session's files and then in the shared ones, so a token that belongs
  // to another session gives null, just like an unknown one.
  static const WebFile* Find(const std::string& session, const std::string& token) {
    auto& files = Files();
    auto it = files.find(session);
    if (it != files.end()) {
      auto found = it->second.find(token);
      if (found != it->second.end()) return found->second;
    }
    auto shared = Shared().find(token);
    return shared == Shared().end() ? nullptr : shared->second;
  }

  // Adds the route that serves files to the current application, once.
  static void EnsureRoute() {
    // With no current application nothing is added and nothing is reported. The callers therefore
    // ask again at later points, such as each time URLIn makes an address.
    WebApplication* app = WebApplication::Current();
    if (app == nullptr) return;
    web::ApplicationBridge& bridge = app->HttpEntry();
    if (bridge.HasSessionRoute(kFilesRoute)) return;
    bridge.AddSessionRoute(kFilesRoute, &Serve);
  }

  static web::Response Serve(WebSession& session, const std::string& rest, const web::RequestContext& context) {
    const web::Request& request = context.request;
    bool head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !head) return Plain(405, "Method Not Allowed", request);
    // Only the part before the first slash identifies the file: "abc/result.txt" gives "abc". The
    // name after it is not compared, so an address handed out before SetFilename still works.
    std::string token = rest.substr(0, rest.find('/'));
    const WebFile* found = token.empty() ? nullptr : Find(session.Identifier().ToUTF8(), token);
    // The registry holds plain pointers, so a file may be losing its last reference just now.
    // TryRetain fails in that case and the answer is 404; when it succeeds, Adopt takes over that
    // reference and the file lives until the response is built.
    if (found == nullptr || !found->TryRetain()) return Plain(404, "Not Found", request);
    Ref<WebFile> file = Ref<WebFile>::Adopt(const_cast<WebFile*>(found));
    if (!file->everySession_ && file->page_) {
      // The page whose handler made the file answers for it as for its events.
      Ref<WebPage> page = file->page_->ValueAs<WebPage>();
      if (page && !page->AdmitsEvents(*page)) return Plain(403, "Forbidden", request);
    }

    std::string type = HeaderMIMEType(file->mimeType_);
    web::Response response;
    // The sources are tried in the order descriptor, path, memory. The setters leave at most one
    // of the first two set, and data_ is used only when neither is.
    if (file->openFD_ >= 0) {
      const int fd = ::fcntl(file->openFD_, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return Plain(503, "Service Unavailable", request);  // out of descriptors for now
      response = web::MakeResponse(200, type, std::string(), request);
      response.body().file = std::make_shared<web::BodyFile>(fd, static_cast<uint64_t>(file->openLength_));
    } else if (file->source_) {
      int64_t length = 0;
      int fd = -1;
      try {
        fd = file->OpenSource(length);
      } catch (const RuntimeException&) {
        return Plain(404, "Not Found", request);  // a file read from disk that has gone
      }
      response = web::MakeResponse(200, type, std::string(), request);
      response.body().file = std::make_shared<web::BodyFile>(fd, static_cast<uint64_t>(length));
      // A temporary file goes as its download starts; the descriptor keeps its bytes.
      if (!head) file->RemoveTemporary();
    } else {
      response = web::MakeResponse(200, type, std::string(file->data_.Bytes()), request);
    }
    // Both texts come from the application, so they pass through ContentDisposition and
    // HeaderMIMEType, which keep control characters out of the header lines.
    response.set(http::field::content_disposition, ContentDisposition(file->filename_, file->forceDownload_));
    response.set(http::field::cache_control, "no-store");
    // Markup served in place must not run script in the application's origin.
    if (!file->forceDownload_ && IsActiveContent(type)) response.set("Content-Security-Policy", "sandbox");
    return response;
  }
};

// The token is made in the initializer because BindToSession registers the file under it. The page
// is held weakly, so a file does not keep alive the page whose event made it.
WebFile::WebFile() : token_(web::RandomToken(32)) {
  if (WebSession* session = WebSession::CurrentOrNull()) {
    BindToSession(session);
    if (Ref<WebPage> page = web::ControlsOf(*session).EventPage()) page_ = New<WeakRef>(page);
  }
}

// RemoveTemporary comes first as it still needs source_ and the recorded inode. The registry
// entries must go too, since they are bare pointers to this object.
WebFile::~WebFile() {
  RemoveTemporary();
  CloseOpenFile();
  if (!sessionID_.empty()) Registry::Remove(sessionID_, this);
  if (everySession_) Registry::Shared().erase(token_);
}

void WebFile::ServeToEverySession() {
  if (everySession_) return;
  // The old entry has to go while sessionID_ still names its session; once that is cleared,
  // neither this method nor the destructor could find it.
  if (!sessionID_.empty()) Registry::Remove(sessionID_, this);
  sessionID_.clear();
  everySession_ = true;
  Registry::Shared()[token_] = this;
  Registry::EnsureRoute();
}

namespace {

[[noreturn]] void RaiseGone(const std::string& path, int error) {
  throw IOException(String("Cannot read \"" + path + "\": " + ErrorText(error)), error);
}

// Opens the file for reading; its status in st. Raises IOException.
int OpenForReading(const std::string& path, struct stat& st) {
  int fd;
  // A signal can interrupt open before it finishes; that is no failure of the file, so the call is
  // repeated.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseGone(path, errno);
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    RaiseGone(path, error);
  }
  // Opening a folder read-only succeeds on POSIX systems, so the kind is checked on the open
  // descriptor, and a folder is reported as EISDIR.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    RaiseGone(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  return fd;
}

}  // namespace

Ref<WebFile> WebFile::Open(const Ref<FolderItem>& item, bool inMemory) {
  if (!item) throw NilObjectException();
  Ref<BinaryStream> stream = BinaryStream::Open(item);  // IOException when it cannot be opened
  Ref<WebFile> file = New<WebFile>();
  if (inMemory) {
    file->data_ = stream->ReadAll();
  } else {
    file->ServeFromDisk(item);
  }
  stream->Close();
  file->filename_ = item->Name();
  file->mimeType_ = MIMETypeForName(file->filename_);
  return file;
}

void WebFile::ServeFromDisk(const Ref<FolderItem>& item, bool temporary) {
  if (!item) throw NilObjectException();
  struct stat st;
  // The new file is opened before the old contents are dropped, so when this raises the WebFile
  // still serves what it did. RemoveTemporary must then run before source_ and the inode are
  // replaced, or it would compare the old temporary file with the new values.
  const int fd = OpenForReading(item->Path(), st);
  RemoveTemporary();
  CloseOpenFile();
  data_ = String();
  source_ = New<FolderItem>(*item);
  sourceDevice_ = static_cast<uint64_t>(st.st_dev);
  sourceInode_ = static_cast<uint64_t>(st.st_ino);
  if (temporary) {
    temporaryFD_ = fd;
  } else {
    ::close(fd);
  }
}

void WebFile::ServeOpenFile(int fd, int64_t length) {
  // Duplicated before anything is released, so a failure leaves the present contents in place. The
  // caller may close its own descriptor afterwards. A negative length is taken as 0 below.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw IOException(String(std::string("Cannot serve the file: ") + std::strerror(errno)), errno);
  RemoveTemporary();
  CloseOpenFile();
  data_ = String();
  source_ = nullptr;
  openFD_ = own;
  openLength_ = std::max<int64_t>(length, 0);
}

void WebFile::CloseOpenFile() {
  if (openFD_ < 0) return;
  ::close(openFD_);
  openFD_ = -1;
  openLength_ = 0;
}

void WebFile::RemoveTemporary() {
  if (temporaryFD_ < 0) return;
  // Only the file it made, which its descriptor keeps: not another one put under its name since.
  struct stat st;
  const std::string& path = source_->Path();
  // lstat looks at the name itself and does not follow links: a symbolic link put there since has
  // an inode of its own, fails the comparison and is left alone.
  if (::lstat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == sourceDevice_ &&
      static_cast<uint64_t>(st.st_ino) == sourceInode_) {
    ::unlink(path.c_str());
  }
  ::close(temporaryFD_);
  // Makes further calls do nothing. source_ stays set, so after a download has removed the file
  // the next OpenSource finds no such file and Serve answers 404.
  temporaryFD_ = -1;
}

int WebFile::OpenSource(int64_t& length) const {
  struct stat st;
  int fd = OpenForReading(source_->Path(), st);
  // The status comes from the descriptor just opened, not from a second look at the path, so the
  // file compared here is the very one whose bytes will be read.
  if (static_cast<uint64_t>(st.st_dev) != sourceDevice_ || static_cast<uint64_t>(st.st_ino) != sourceInode_) {
    ::close(fd);
    RaiseGone(source_->Path(), ENOENT);  // another file under that name now
  }
  length = static_cast<int64_t>(st.st_size);
  return fd;
}

String WebFile::Data() const {
  if (!source_ && openFD_ < 0) return data_;
  int64_t length = openLength_;
  // For a path, OpenSource replaces length with the present size and raises on failure, so a
  // negative fd below can only come from fcntl.
  int fd = openFD_ >= 0 ? ::fcntl(openFD_, F_DUPFD_CLOEXEC, 0) : OpenSource(length);
  if (fd < 0) RaiseGone(filename_.ToUTF8(), errno);
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    // A duplicated descriptor shares its file position with the original, so reading at explicit
    // offsets keeps this from disturbing other readers of the same open file.
    ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      RaiseGone(source_ ? source_->Path() : filename_.ToUTF8(), error);
    }
    // The file ended before the expected length. With 100 bytes expected and 60 present, got stays
    // 60 and the resize below drops the 40 unused zeros.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return String::FromBytes(bytes);
}

void WebFile::SetData(const String& bytes) {
  // Texts do not change: bytes without an encoding are shared, not copied.
  data_ = bytes.Encoding().IsNil() ? bytes : String::FromBytes(bytes.Bytes());
  RemoveTemporary();
  CloseOpenFile();
  source_ = nullptr;
}

void WebFile::SetData(const Ref<MemoryBlock>& bytes) { SetData(bytes ? bytes->ToString() : String()); }

int64_t WebFile::Length() const {
  // An open file reports the length fixed when it was set, while a path is asked for its length at
  // each call.
  if (openFD_ >= 0) return openLength_;
  if (source_) return source_->Length();
  return static_cast<int64_t>(data_.ByteLength());
}

bool WebFile::BindToSession(WebSession* session) const {
  if (session == nullptr) return false;
  if (everySession_) {
    Registry::EnsureRoute();
    return true;
  }
  std::string id = session->Identifier().ToUTF8();
  // A binding made once is not changed here: the same session gives true, another one false.
  // sessionID_ is mutable so that reading a URL, a const operation, can make this first binding.
  if (!sessionID_.empty()) return sessionID_ == id;
  sessionID_ = id;
  Registry::Add(sessionID_, this);
  Registry::EnsureRoute();
  return true;
}

String WebFile::URLIn(WebSession* session) const {
  if (session == nullptr || !BindToSession(session)) return String();
  // BindToSession returns early for a file already bound, so a route that could not be added then,
  // for want of a current application, is added here.
  Registry::EnsureRoute();
  std::string owner = everySession_ ? session->Identifier().ToUTF8() : sessionID_;
  std::string url = "/_kzq/s/" + owner + "/" + kFilesRoute + token_ + "/";
  std::string name = filename_.ToUTF8();
  // Encoded byte by byte, so "my file.txt" ends the address as "my%20file.txt", and a slash in the
  // name becomes %2F instead of starting another path segment.
  for (unsigned char c : name) {
    if (IsUnreserved(c)) url += static_cast<char>(c);
    else AppendPercent(url, c);
  }
  return String(url);
}

bool WebFile::ServesAttachment(const WebSession& session, std::string_view url) {
  // Must match the address URLIn builds. The rest needs a token that is not empty and is followed
  // by a slash, which URLIn writes even when the name is empty.
  const std::string prefix = "/_kzq/s/" + session.Identifier().ToUTF8() + "/" + kFilesRoute;
  if (url.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = url.substr(prefix.size());
  size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  const WebFile* file = Registry::Find(session.Identifier().ToUTF8(), std::string(rest.substr(0, slash)));
  return file != nullptr && file->forceDownload_;
}

String WebFile::URL() const {
  // A bound file gives its owner's address whichever session is current, and an empty string once
  // the owner cannot be found. An unbound file is bound by this call to the current session, if
  // there is one.
  if (!sessionID_.empty() && !everySession_) {
    WebApplication* app = WebApplication::Current();
    Ref<WebSession> owner = app != nullptr ? app->SessionWithIdentifier(String(sessionID_)) : nullptr;
    if (!owner) return String();
    return URLIn(owner.get());
  }
  return URLIn(WebSession::CurrentOrNull());
}

Ref<WebSession> WebFile::Session() const {
  WebApplication* app = WebApplication::Current();
  if (sessionID_.empty() || app == nullptr) return nullptr;
  return app->SessionWithIdentifier(String(sessionID_));
}

String WebFile::MIMETypeForName(const String& name) {
  static const std::unordered_map<std::string, const char*> types = {
      {"txt", "text/plain"},
      {"text", "text/plain"},
      {"log", "text/plain"},
      {"csv", "text/csv"},
      {"tsv", "text/tab-separated-values"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"xml", "application/xml"},
      {"pdf", "application/pdf"},
      {"rtf", "application/rtf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tgz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"bz2", "application/x-bzip2"},
      {"xz", "application/x-xz"},
      {"7z", "application/x-7z-compressed"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
  };
  std::string text = name.ToUTF8();
  size_t dot = text.rfind('.');
  // No extension, or a name that only starts with a dot (".profile").
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  // Only the text after the last dot counts, in lower case: "Report.PDF" looks up "pdf" and
  // "a.tar.gz" looks up "gz". A name ending in a dot looks up an empty extension, which is not in
  // the table.
  auto it = types.find(web::LowerASCII(std::string_view(text).substr(dot + 1)));
  return it == types.end() ? String("application/octet-stream") : String(it->second);
}

std::string WebFile::ContentDisposition(const String& name, bool attachment) {
  std::string value = attachment ? "attachment" : "inline";
  std::string text = name.ToUTF8();
  if (text.empty()) return value;
  // Both forms are built in one pass, one character at a time: "é 1.txt" gives the fallback "_
  // 1.txt" and the encoded "%C3%A9%201.txt". A character of several bytes becomes a single "_" in
  // the fallback but one percent group per byte in the encoded form.
  std::string fallback, encoded;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    int32_t cp = NextCodePoint(text, i, length);
    if (cp < 0 || IsControl(cp)) {
      fallback += '_';
      encoded += '_';
    } else if (cp < 0x80) {
      char c = static_cast<char>(cp);
      // A quote would end the quoted string early and a backslash would escape the character after
      // it, so neither may stand in the fallback.
      fallback += (c == '"' || c == '\\' || c == '%') ? '_' : c;
      if (IsAttrChar(static_cast<unsigned char>(c))) encoded += c;
      else AppendPercent(encoded, static_cast<unsigned char>(c));
    } else {
      fallback += '_';
      for (size_t k = 0; k < length; ++k) AppendPercent(encoded, static_cast<unsigned char>(text[i + k]));
    }
    i += length;
  }
  value += "; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
  return value;
}

std::string WebFile::HeaderMIMEType(const String& type) {
  static const std::string fallback = "application/octet-stream";
  std::string text(web::TrimASCII(type.ToUTF8()));
  // Checks the whole text, parameters included, so a line break cannot end the header early and
  // start another.
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return fallback;
  }
  std::string base(web::TrimASCII(std::string_view(text).substr(0, text.find(';'))));
  size_t slash = base.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == base.size()) return fallback;
  for (size_t i = 0; i < base.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(base[i]);
    bool token = IsAsciiAlnum(static_cast<char>(c)) || std::string_view("!#$&-^_.+").find(static_cast<char>(c)) != std::string_view::npos;
    // The slash is not among the allowed characters and passes only at its first position, so
    // "text/plain" is accepted and "a/b/c" falls back. Parameters are not checked beyond the
    // character range above and are returned with the type.
    if (!token && i != slash) return fallback;
  }
  return text;
}

}  // namespace kzq
