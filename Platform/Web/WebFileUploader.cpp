#include "Web/WebFileUploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "Host/CLocale.h"
#include "Web/ApplicationBridge.h"
#include "Web/AsciiText.h"
#include "Web/HttpServer.h"
#include "Web/Protocol.h"
#include "Web/SessionTokens.h"
#include "Web/StyleSheet.h"
#include "Web/WebApplication.h"
#include "Web/WebSession.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebUploadedFile, "WebUploadedFile", KZQ_GETTER("Name", Name), KZQ_GETTER("Size", Size),
                KZQ_GETTER("MIMEType", MIMEType), KZQ_GETTER("Data", Data))
KZQ_DEFINE_TYPE(WebFileUploader, "WebFileUploader", KZQ_GETTER("Limit", Limit), KZQ_GETTER("FileCount", FileCount),
                KZQ_GETTER("PrimaryRowColor", PrimaryRowColor), KZQ_GETTER("AlternateRowColor", AlternateRowColor),
                KZQ_GETTER("MaximumUploadSize", MaximumUploadSize))

namespace http = boost::beast::http;

// ---- multipart/form-data ------------------------------------------------------

namespace web {

namespace {

constexpr size_t kMaxPartHeaderBytes = 16 * 1024;
constexpr size_t kMaxBoundary = 70;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Browsers write a form's names with '"', CR and LF as "%22", "%0D" and
// "%0A"; only those three are turned back.
std::string UnescapeFormName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      int value = hi * 16 + lo;
      if (hi >= 0 && lo >= 0 && (value == 0x22 || value == 0x0D || value == 0x0A)) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A header value's parameters: `; name=token` or `; name="quoted"`, names in
// lower case. A quoted value ends at the first '"' that the rest of the
// header allows to be its end: '\"' is a quote inside the value unless
// nothing but ';' or the end can follow it (browsers send a name's last
// backslash as it is).
std::vector<std::pair<std::string, std::string>> Parameters(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t i = text.find(';');
  while (i != std::string_view::npos && i < text.size()) {
    ++i;  // past ';'
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t nameStart = i;
    while (i < text.size() && text[i] != '=' && text[i] != ';') ++i;
    std::string name = LowerASCII(TrimASCII(text.substr(nameStart, i - nameStart)));
    std::string value;
    if (i < text.size() && text[i] == '=') {
      ++i;
      while (i < text.size() && IsSpace(text[i])) ++i;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (; i < text.size(); ++i) {
          char c = text[i];
          if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            size_t after = i + 2;
            while (after < text.size() && IsSpace(text[after])) ++after;
            if (after < text.size() && text[after] != ';') {
              value += '"';
              ++i;
              continue;
            }
            value += '\\';
            continue;  // the next '"' closes the value
          }
          if (c == '"') break;
          value += c;
        }
        if (i < text.size()) ++i;  // past the closing quote
        // Anything up to the next parameter is not part of the value.
        size_t next = text.find(';', i);
        i = next;
      } else {
        size_t end = text.find(';', i);
        value = std::string(
            TrimASCII(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
        i = end;
      }
    } else if (i >= text.size()) {
      i = std::string_view::npos;
    }
    if (!name.empty()) params.emplace_back(std::move(name), std::move(value));
  }
  return params;
}

const std::string* Parameter(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

// RFC 5987 value: charset'language'percent-encoded; only UTF-8 (and ASCII) are read.
bool DecodeExtendedValue(const std::string& text, std::string& out) {
  size_t first = text.find('\'');
  size_t second = first == std::string::npos ? std::string::npos : text.find('\'', first + 1);
  if (second == std::string::npos) return false;
  std::string charset = LowerASCII(text.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return false;
  out.clear();
  for (size_t i = second + 1; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

bool Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return false;
}

}  // namespace

bool ParseMultipartForm(std::string_view contentType, std::string_view body, std::vector<FormPart>& parts,
                        std::string* error) {
  parts.clear();
  std::string_view type = TrimASCII(contentType.substr(0, contentType.find(';')));
  if (LowerASCII(type) != "multipart/form-data") return Fail(error, "not multipart/form-data");
  auto params = Parameters(contentType);
  const std::string* boundary = Parameter(params, "boundary");
  if (boundary == nullptr || boundary->empty()) return Fail(error, "no boundary");
  if (boundary->size() > kMaxBoundary || boundary->back() == ' ' ||
      boundary->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail(error, "malformed boundary");
  }
  const std::string dash = "--" + *boundary;
  const std::string delimiter = "\r\n" + dash;

  // A delimiter line: "--boundary" followed by "--" (the last) or by
  // optional white space and CR LF. Anything else is data.
  auto delimiterEnd = [&](size_t at, bool& last) -> size_t {
    size_t i = at + dash.size();
    if (body.substr(i, 2) == "--") {
      last = true;
      return i + 2;
    }
    while (i < body.size() && IsSpace(body[i])) ++i;
    if (body.substr(i, 2) == "\r\n") {
      last = false;
      return i + 2;
    }
    return std::string_view::npos;
  };
  // The next delimiter line from `from` (at its CR LF), and where it ends.
  auto findDelimiter = [&](size_t from, size_t& end, bool& last) -> size_t {
    for (size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
      end = delimiterEnd(at + 2, last);
      if (end != std::string_view::npos) return at;
    }
    return std::string_view::npos;
  };

  size_t cursor = std::string_view::npos;
  bool last = false;
  if (body.substr(0, dash.size()) == dash) cursor = delimiterEnd(0, last);
  if (cursor == std::string_view::npos) {
    size_t end = 0;
    if (findDelimiter(0, end, last) == std::string_view::npos) return Fail(error, "no delimiter");
    cursor = end;
  }
  while (!last) {
    if (parts.size() >= kMaxFormParts) return Fail(error, "too many parts");
    // The part's header lines, up to an empty line.
    size_t contentStart;
    std::string_view headers;
    if (body.substr(cursor, 2) == "\r\n") {
      contentStart = cursor + 2;
    } else {
      size_t blank = body.find("\r\n\r\n", cursor);
      if (blank == std::string_view::npos || blank - cursor > kMaxPartHeaderBytes) {
        return Fail(error, "part headers not ended");
      }
      headers = body.substr(cursor, blank - cursor);
      contentStart = blank + 4;
    }
    size_t end = 0;
    size_t at = findDelimiter(contentStart, end, last);
    if (at == std::string_view::npos) return Fail(error, "incomplete body");

    FormPart part;
    part.data = body.substr(contentStart, at - contentStart);
    std::string disposition;
    // Header lines; a line that starts with white space continues the one before.
    std::vector<std::pair<std::string, std::string>> fields;
    size_t line = 0;
    while (line <= headers.size() && !headers.empty()) {
      size_t eol = headers.find("\r\n", line);
      std::string_view text = headers.substr(line, eol == std::string_view::npos ? std::string_view::npos : eol - line);
      if (!text.empty() && IsSpace(text.front()) && !fields.empty()) {
        fields.back().second += " " + std::string(TrimASCII(text));
      } else {
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) return Fail(error, "malformed part header");
        fields.emplace_back(LowerASCII(TrimASCII(text.substr(0, colon))),
                            std::string(TrimASCII(text.substr(colon + 1))));
      }
      if (eol == std::string_view::npos) break;
      line = eol + 2;
    }
    for (const auto& [name, value] : fields) {
      if (name == "content-disposition")
        disposition = value;
      else if (name == "content-type")
        part.contentType = value;
    }
    if (LowerASCII(TrimASCII(std::string_view(disposition).substr(0, disposition.find(';')))) != "form-data") {
      return Fail(error, "part is not form-data");
    }
    auto dispositionParams = Parameters(disposition);
    if (const std::string* name = Parameter(dispositionParams, "name")) part.name = UnescapeFormName(*name);
    std::string extended;
    const std::string* star = Parameter(dispositionParams, "filename*");
    if (star != nullptr && DecodeExtendedValue(*star, extended)) {
      part.filename = extended;
      part.hasFilename = true;
    } else if (const std::string* filename = Parameter(dispositionParams, "filename")) {
      part.filename = UnescapeFormName(*filename);
      part.hasFilename = true;
    }
    parts.push_back(std::move(part));
    cursor = end;
  }
  return true;
}

}  // namespace web

// ---- the uploaded file --------------------------------------------------------

WebUploadedFile::WebUploadedFile(const String& name, Ref<MemoryBlock> data, const String& mimeType,
                                 std::shared_ptr<const int> file, int64_t offset)
    : name_(name),
      data_(data ? std::move(data) : New<MemoryBlock>(0)),
      mimeType_(mimeType),
      file_(std::move(file)),
      offset_(offset),
      length_(data_->Size()) {}

// ---- the route the browser posts to -------------------------------------------

namespace {

constexpr const char* kUploadRoute = "upload/";
constexpr size_t kMaxKey = 32;
constexpr size_t kMaxNameBytes = 4096;
constexpr size_t kMaxTypeBytes = 255;
constexpr size_t kMaxFailureText = 300;
constexpr size_t kMaxTicket = 128;

// The uploads on their way, and the last one of each uploader that arrived, by their tickets.
std::unordered_map<std::string, WebFileUploader*>& Tickets() {
  static std::unordered_map<std::string, WebFileUploader*> tickets;
  return tickets;
}

// The tickets whose post is arriving now: one post at a time per ticket.
std::unordered_set<std::string>& Arriving() {
  static std::unordered_set<std::string> arriving;
  return arriving;
}

// A ticket's post arriving, while it lasts (the server keeps it until the
// request is answered or has failed).
struct Arrival {
  explicit Arrival(std::string t) : ticket(std::move(t)) { Arriving().insert(ticket); }
  ~Arrival() { Arriving().erase(ticket); }
  Arrival(const Arrival&) = delete;
  Arrival& operator=(const Arrival&) = delete;
  std::string ticket;
};

web::Response Answer(unsigned status, const std::string& text, const web::Request& request) {
  web::Response response = web::MakeResponse(status, "text/plain; charset=utf-8", text + "\n", request);
  response.set(http::field::cache_control, "no-store");
  return response;
}

bool ValidKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKey) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return IsAsciiAlnum(c) || c == '-' || c == '_'; });
}

std::string ByteCount(int64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A received file's bytes. A large one in the body's temporary file is
// mapped from it, so that completing its upload costs the loop no copy and
// its pages are read only as the application reads them, and it keeps the
// file (bodyFile, taken on the first such file) for copying from; a small
// one, or one the file cannot give, is copied.
Ref<WebUploadedFile> ReceivedFile(const web::RequestContext& context, const web::FormPart& part, const String& name,
                                  const String& type, std::shared_ptr<const int>& bodyFile) {
  constexpr size_t kMapFrom = 256 * 1024;
  if (context.bodyInFile && part.data.size() >= kMapFrom) {
    const int64_t offset = static_cast<int64_t>(part.data.data() - context.fileBody.data());
    if (auto mapped = MemoryBlock::MapFile(context.bodyFile, offset, static_cast<int64_t>(part.data.size()))) {
      if (!bodyFile) {
        // A descriptor of its own: the server closes the body's after the answer.
        const int own = ::fcntl(context.bodyFile, F_DUPFD_CLOEXEC, 0);
        if (own >= 0) {
          bodyFile = std::shared_ptr<const int>(new int(own), [](const int* fd) {
            ::close(*fd);
            delete fd;
          });
        }
      }
      return New<WebUploadedFile>(name, mapped, type, bodyFile, bodyFile ? offset : 0);
    }
  }
  auto block = New<MemoryBlock>(static_cast<int64_t>(part.data.size()));
  if (!part.data.empty()) std::memcpy(block->Data(), part.data.data(), part.data.size());
  return New<WebUploadedFile>(name, block, type);
}

}  // namespace

struct WebFileUploader::UploadRoute {
  static void Ensure() {
    WebApplication* app = WebApplication::Current();
    if (app == nullptr) return;
    web::ApplicationBridge& bridge = app->HttpEntry();
    if (bridge.HasSessionRoute(kUploadRoute)) return;
    bridge.AddSessionRoute(kUploadRoute, &Receive, web::SessionRoutePlan(&Plan));
  }

  static WebFileUploader* Find(const std::string& ticket) {
    auto it = Tickets().find(ticket);
    return it == Tickets().end() ? nullptr : it->second;
  }

  // A post to a ticket of the session, with the session's token, from one
  // of the application's pages, may be as long as its uploader allows; it
  // is written to a temporary file as it arrives, and a second post to the
  // ticket while one arrives is refused before its body is read. A post
  // repeated for an upload that has arrived is read the same way (and left
  // aside). Any other post gets the default limit, and its answer from Receive.
  static web::BodyPlan Plan(const std::string& session, const std::string& ticket, const web::RequestContext& head) {
    web::BodyPlan plan;
    WebFileUploader* uploader = Find(ticket);
    if (uploader != nullptr && ticket != uploader->ticket_ && !uploader->RepeatsDone(ticket)) uploader = nullptr;
    Ref<WebSession> owner = uploader != nullptr ? uploader->OwnerSession() : nullptr;
    if (!owner || owner->Identifier().ToUTF8() != session) return plan;
    auto token = head.request.find("X-KZQ-Token");
    if (head.request.method() != http::verb::post || token == head.request.end() ||
        !web::SameToken(std::string_view(token->value().data(), token->value().size()), web::ControlsOf(*owner).Token()) ||
        !web::ApplicationBridge::SameOrigin(head, false)) {
      return plan;
    }
    if (uploader->RepeatsDone(ticket)) {
      plan.limit = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(uploader->MaximumUploadSize()), SIZE_MAX));
      plan.toFile = true;
      return plan;
    }
    if (Arriving().count(ticket) != 0) {
      plan.refuse = 409;
      return plan;
    }
    plan.limit = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(uploader->MaximumUploadSize()), SIZE_MAX));
    plan.toFile = true;
    plan.hold = std::make_shared<Arrival>(ticket);
    return plan;
  }

  static web::Response Receive(WebSession& session, const std::string& ticket, const web::RequestContext& context) {
    const web::Request& request = context.request;
    if (request.method() != http::verb::post) return Answer(405, "Method Not Allowed", request);
    auto token = request.find("X-KZQ-Token");
    if (token == request.end() ||
        !web::SameToken(std::string_view(token->value().data(), token->value().size()), web::ControlsOf(session).Token())) {
      return Answer(403, "Forbidden", request);
    }
    WebFileUploader* found = Find(ticket);
    if (found == nullptr || found->OwnerSession().get() != &session) return Answer(404, "Not Found", request);
    if (found->RepeatsDone(ticket)) {
      // The first post's answer was lost on its way: this one gets it, and
      // what it carries is the same upload again, already stored.
      web::Response response =
          web::MakeResponse(200, "application/json", web::DumpJson(web::Json{{"files", found->doneFiles_}}), request);
      response.set(http::field::cache_control, "no-store");
      return response;
    }
    if (ticket != found->ticket_) return Answer(404, "Not Found", request);
    Ref<WebFileUploader> uploader(found);
    // The uploader's page admits the arrival as it admits its events; a
    // refused upload is over, and nothing of it reaches the page.
    if (Ref<WebPage> page = uploader->Page(); page && !page->AdmitsEvents(*uploader)) {
      uploader->Withdraw();
      return Answer(403, "Forbidden", request);
    }

    std::string_view body = context.Body();
    if (static_cast<uint64_t>(body.size()) > static_cast<uint64_t>(uploader->MaximumUploadSize())) {
      uploader->Fail(413, "The upload is larger than the limit of " + ByteCount(uploader->MaximumUploadSize()) + ".");
      return Answer(413, "Payload Too Large", request);
    }
    std::vector<web::FormPart> parts;
    std::string error;
    auto type = request.find(http::field::content_type);
    std::string_view contentType =
        type == request.end() ? std::string_view() : std::string_view(type->value().data(), type->value().size());
    if (!web::ParseMultipartForm(contentType, body, parts, &error)) {
      uploader->Fail(400, "The upload arrived malformed (" + error + ").");
      return Answer(400, "Bad Request: " + error, request);
    }

    // The listed files that arrived, in the order of the list; a part for a
    // file no longer listed (removed meanwhile) is left aside.
    std::vector<const web::FormPart*> byEntry(uploader->files_.size(), nullptr);
    for (const web::FormPart& part : parts) {
      if (!part.hasFilename) continue;
      for (size_t i = 0; i < uploader->files_.size(); ++i) {
        if (uploader->files_[i].key != part.name) continue;
        if (byEntry[i] != nullptr) {
          uploader->Fail(400, "The upload arrived malformed (a file came twice).");
          return Answer(400, "Bad Request: a file came twice", request);
        }
        byEntry[i] = &part;
      }
    }
    std::vector<WebFileUploader::Entry> received;
    auto files = New<Array<Ref<WebUploadedFile>>>();
    std::shared_ptr<const int> bodyFile;
    for (size_t i = 0; i < byEntry.size(); ++i) {
      const web::FormPart* part = byEntry[i];
      if (part == nullptr) continue;
      const WebFileUploader::Entry& entry = uploader->files_[i];
      std::string type = !part->contentType.empty() ? part->contentType : entry.type;
      if (type.empty()) type = "application/octet-stream";
      files->Append(ReceivedFile(context, *part, String(entry.name), String(type), bodyFile));
      received.push_back(entry);
    }
    web::Response response =
        web::MakeResponse(200, "application/json", web::DumpJson(web::Json{{"files", received.size()}}), request);
    response.set(http::field::cache_control, "no-store");
    uploader->Complete(received, files);
    return response;
  }
};

// ---- the uploader -------------------------------------------------------------

struct WebFileUploader::Wire {
  using rows = web::RowColorWire<WebFileUploader>;
  static constexpr web::WireProperty limit{"limit", web::Send<&WebFileUploader::limit_>};
  static constexpr web::WireProperty files{"files", web::Send<&WebFileUploader::FileList>};
  static constexpr web::WireProperty maxUploadSize{"maxUploadSize", web::Send<&WebFileUploader::maximumUploadSize_>};
  static constexpr const web::WireProperty* all[] = {&limit, &files, &maxUploadSize, &rows::primary, &rows::alternate};
};

WebFileUploader::WebFileUploader() {
  SetWidth(300);
  SetHeight(200);
  UploadRoute::Ensure();
}

WebFileUploader::~WebFileUploader() {
  Withdraw();
  ForgetDone();
}

void WebFileUploader::SetLimit(int32_t limit) {
  limit_ = limit < 0 ? -1 : limit;
  PropertyChanged(Wire::limit);
}

void WebFileUploader::SetPrimaryRowColor(Color color) { SetWire(primaryRowColor_, color, Wire::rows::primary); }

void WebFileUploader::SetAlternateRowColor(Color color) { SetWire(alternateRowColor_, color, Wire::rows::alternate); }

void WebFileUploader::SetMaximumUploadSize(int64_t bytes) {
  maximumUploadSize_ = bytes < 1 ? 1 : bytes;
  PropertyChanged(Wire::maxUploadSize);
}

web::Json WebFileUploader::FileList() const {
  web::Json list = web::Json::array();
  for (const Entry& entry : files_)
    list.push_back(web::Json{{"key", entry.key}, {"name", entry.name}, {"size", entry.size}});
  return list;
}

void WebFileUploader::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

void WebFileUploader::Withdraw() {
  if (ticket_.empty()) return;
  auto it = Tickets().find(ticket_);
  if (it != Tickets().end() && it->second == this) Tickets().erase(it);
  ticket_.clear();
}

void WebFileUploader::ForgetDone() {
  if (doneTicket_.empty()) return;
  auto it = Tickets().find(doneTicket_);
  if (it != Tickets().end() && it->second == this) Tickets().erase(it);
  doneTicket_.clear();
}

namespace {
std::chrono::milliseconds repeatWindow = WebFileUploader::kRepeatWindow;
}

void WebFileUploader::SetRepeatWindowForTesting(std::chrono::milliseconds window) {
  repeatWindow = window > std::chrono::milliseconds::zero() ? window : kRepeatWindow;
}

bool WebFileUploader::RepeatsDone(const std::string& ticket) const {
  return !doneTicket_.empty() && ticket == doneTicket_ && std::chrono::steady_clock::now() - doneAt_ <= repeatWindow;
}

void WebFileUploader::Upload() {
  UploadRoute::Ensure();
  Ref<WebFileUploader> keep(this);
  Withdraw();
  if (files_.empty()) {
    auto none = New<Array<Ref<WebUploadedFile>>>();
    Raise([this, none] { Event_UploadComplete(none); });
    return;
  }
  Ref<WebSession> session = OwnerSession();
  if (!session || !IsLive() || !session->IsConnected()) {
    Fail(0, "No browser shows the file list.");
    return;
  }
  ticket_ = web::RandomToken(24);
  Tickets()[ticket_] = this;
  web::Json keys = web::Json::array();
  for (const Entry& entry : files_) keys.push_back(entry.key);
  SendControlOperation("upload",
                       web::Json{{"ticket", ticket_},
                                 {"url", "/_kzq/s/" + session->Identifier().ToUTF8() + "/" + kUploadRoute + ticket_},
                                 {"keys", keys},
                                 {"max", maximumUploadSize_}});
}

void WebFileUploader::Fail(int32_t status, const std::string& message) {
  Withdraw();
  Ref<WebFileUploader> keep(this);
  String text(message);
  Raise([this, status, text] { Event_UploadFailed(status, text); });
}

void WebFileUploader::Complete(const std::vector<Entry>& received, const Ref<Array<Ref<WebUploadedFile>>>& files) {
  // The ticket stays known as the one that arrived (its entry in Tickets()
  // now stands for that).
  ForgetDone();
  doneTicket_ = std::move(ticket_);
  ticket_.clear();
  doneAt_ = std::chrono::steady_clock::now();
  doneFiles_ = received.size();
  // Told over the channel too: the page learns it even when the post's own
  // answer is lost on the way.
  SendControlOperation("uploaded", web::Json{{"ticket", doneTicket_}, {"files", doneFiles_}});
  for (const Entry& entry : received) {
    auto it = std::find_if(files_.begin(), files_.end(), [&](const Entry& e) { return e.key == entry.key; });
    if (it != files_.end()) files_.erase(it);
  }
  Ref<WebFileUploader> keep(this);
  Raise([this, files] { Event_UploadComplete(files); });
}

bool WebFileUploader::HandleEvent(const std::string& name, const web::EventArguments& args) {
  if (name == "FileAdded") return FileAdded(args);
  if (name == "FileRemoved") return FileRemoved(args);
  if (name == "UploadFailed") return BrowserFailed(args);
  return false;
}

bool WebFileUploader::FileAdded(const web::EventArguments& args) {
  // [key, name, size, type], size and type optional.
  std::optional<std::string> key = args.Text(0), name = args.Text(1);
  if (!key || !name || !ValidKey(*key) || name->empty() || name->size() > kMaxNameBytes) return false;
  Entry entry;
  entry.key = *key;
  entry.name = *name;
  if (std::optional<double> size = args.Number(2, 0.0, 9.0e15)) entry.size = static_cast<int64_t>(*size);
  if (std::optional<std::string> type = args.Text(3); type && type->size() <= kMaxTypeBytes) entry.type = *type;
  for (const Entry& e : files_) {
    if (e.key == entry.key) return false;
  }
  if (limit_ >= 0 && files_.size() >= static_cast<size_t>(limit_)) {
    // The browser missed the limit (it changed meanwhile): the file stays out.
    SendControlOperation("drop", web::Json{{"keys", web::Json::array({entry.key})}, {"reason", "limit"}});
    return true;
  }
  files_.push_back(entry);
  Ref<WebFileUploader> keep(this);
  Event_FileAdded(String(entry.name));
  return true;
}

bool WebFileUploader::FileRemoved(const web::EventArguments& args) {
  std::optional<std::string> key = args.Text(0);
  if (!key) return false;
  auto it = std::find_if(files_.begin(), files_.end(), [&](const Entry& e) { return e.key == *key; });
  if (it == files_.end()) return true;  // already gone with an upload
  String name(it->name);
  files_.erase(it);
  Ref<WebFileUploader> keep(this);
  Event_FileRemoved(name);
  return true;
}

bool WebFileUploader::BrowserFailed(const web::EventArguments& args) {
  // [ticket, status, message], the message optional.
  std::optional<std::string> ticket = args.Text(0);
  std::optional<int64_t> status = args.Integer(1);
  if (!ticket || !status || ticket->size() > kMaxTicket) return false;
  // The page shows the failure once it hears back: the files arrived after
  // all (the post's answer was lost), or they did not.
  if (!doneTicket_.empty() && web::SameToken(*ticket, doneTicket_)) {
    SendControlOperation("uploaded", web::Json{{"ticket", doneTicket_}, {"files", doneFiles_}});
    return true;
  }
  // A failure the server saw itself was reported then; its ticket is gone.
  if (ticket_.empty() || !web::SameToken(*ticket, ticket_)) {
    SendControlOperation("failed", web::Json{{"ticket", *ticket}});
    return true;
  }
  if (*status < 0 || *status > 999) return false;
  std::string message = args.Text(2).value_or(std::string()).substr(0, kMaxFailureText);
  SendControlOperation("failed", web::Json{{"ticket", *ticket}});
  Fail(static_cast<int32_t>(*status), message);
  return true;
}

void WebFileUploader::Event_FileAdded(const String& filename) {
  if (fileAdded_) fileAdded_(*this, filename);
}

void WebFileUploader::Event_FileRemoved(const String& filename) {
  if (fileRemoved_) fileRemoved_(*this, filename);
}

void WebFileUploader::Event_UploadComplete(const Ref<Array<Ref<WebUploadedFile>>>& files) {
  if (uploadComplete_) uploadComplete_(*this, files);
}

void WebFileUploader::Event_UploadFailed(int32_t status, const String& message) {
  if (uploadFailed_) uploadFailed_(*this, status, message);
}

}  // namespace kzq
