#include "Web/WebSession.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Web/HttpServer.h"
#include "Web/Protocol.h"
#include "Web/SessionTokens.h"
#include "Web/WebApplication.h"
#include "Web/WebContainer.h"
#include "Web/WebControl.h"
#include "Web/WebControlWrapper.h"
#include "Web/WebDialog.h"
#include "Web/WebPage.h"
#include "Web/WebStyle.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebSession, "WebSession", KZQ_GETTER("Identifier", Identifier),
                KZQ_GETTER("RemoteAddress", RemoteAddress), KZQ_GETTER("Platform", Platform),
                KZQ_GETTER("Browser", Browser), KZQ_GETTER("PageCount", PageCount),
                KZQ_GETTER("CurrentPage", CurrentPage))

namespace {

WebSession* gCurrent = nullptr;

// The session whose work is being done, for the time of a handler.
class Scope {
 public:
  explicit Scope(WebSession* session) : previous_(gCurrent) { gCurrent = session; }
  ~Scope() { gCurrent = previous_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  WebSession* previous_;
};

constexpr auto kCookieDropLifetime = std::chrono::seconds(60);

std::string FirstLanguage(const std::string& header) {
  std::string tag = header.substr(0, header.find_first_of(",;"));
  tag.erase(std::remove_if(tag.begin(), tag.end(), [](unsigned char c) { return std::isspace(c); }), tag.end());
  return tag;
}

}  // namespace

std::string WebRequestContext::Header(std::string_view name) const {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

WebSession::WebSession(const WebRequestContext& request, const String& identifier)
    : identifier_(identifier.ToUTF8()),
      token_(web::RandomToken(32)),
      request_(request),
      lastContact_(std::chrono::steady_clock::now()) {
  std::string agent = request.Header("user-agent");
  platform_ = PlatformFromUserAgent(agent);
  browser_ = BrowserFromUserAgent(agent);
  language_ = FirstLanguage(request.Header("accept-language"));
  cookies_.Load(request.Header("cookie"));
  cookies_.SetSecure(request.secure);
}

WebSession::~WebSession() {
  for (auto& [id, control] : controls_) {
    control->session_ = nullptr;
    control->live_ = false;
  }
  controls_.clear();
  if (gCurrent == this) gCurrent = nullptr;
}

WebSession* WebSession::CurrentOrNull() { return gCurrent; }

Ref<WebSession> WebSession::Current() {
  if (gCurrent == nullptr) DebugLog("Warning: No Session object in context");
  return Ref<WebSession>(gCurrent);
}

String WebSession::Header(const String& name) const { return String(request_.Header(name.ToUTF8())); }

Ref<Date> WebSession::ClientTime() const {
  if (!clientTimeKnown_) return nullptr;
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  Ref<Date> date = Date::FromUnixTime(now + clientClockOffset_);
  date->SetGMTOffset(clientGMTOffset_);
  return date;
}

Ref<WebPage> WebSession::CurrentPage() const { return Ref<WebPage>(current_); }

Ref<WebPage> WebSession::PageAtIndex(int32_t index) const {
  if (index < 0 || index >= PageCount()) throw OutOfBoundsException();
  return pages_[static_cast<size_t>(index)];
}

bool WebSession::HasPageNamed(const String& name, bool implicitOnly) const {
  return static_cast<bool>(PageWithName(name, implicitOnly));
}

Ref<WebPage> WebSession::PageWithName(const String& name, bool implicitOnly) const {
  for (const auto& page : pages_) {
    if (implicitOnly && !page->_ImplicitInstance) continue;
    if (SameText(page->Name(), name)) return page;
  }
  return nullptr;
}

void WebSession::AddControl(const Ref<WebPage>& page) {
  if (!page) return;
  if (page->session_ != this) page->BindTree(this);
  for (const auto& p : pages_) {
    if (p.get() == page.get()) return;
  }
  pages_.push_back(page);
}

void WebSession::RemoveControl(const Ref<WebPage>& page) {
  if (page) PageClosed(page.get());
}

bool WebSession::IsConnected() const { return channel_ != nullptr && channel_->IsOpen(); }

void WebSession::Quit() {
  if (quit_) return;
  quit_ = true;
  WebApplication* app = WebApplication::Current();
  Enqueue(web::Json{{"op", "quit"}, {"text", app != nullptr ? app->_DisconnectString.ToUTF8() : std::string()}});
  Flush();
  if (channel_ != nullptr) channel_->Close();
  if (app != nullptr) app->SessionEnded(this);
}

void WebSession::Event_Open() {}

bool WebSession::Event_JavaScriptError(const String&, const String&) { return false; }

bool WebSession::Event_UnhandledException(const RuntimeException&) { return false; }

bool WebSession::Event_AllowUnsupportedBrowser(String&, bool&) { return false; }

String WebSession::FrameworkText(const char* name, const char* english, const String& language) const {
  if (&Type() == &WebSession::StaticType()) return name;
  return LocalizedText((Type().Name() + "." + name).ToUTF8(), english, language.ToUTF8());
}

String WebSession::ErrorDialogQuestion(const String& language) const {
  return FrameworkText("ErrorDialogQuestion", "Please describe what you were doing right before the error occurred:",
                       language);
}
String WebSession::ErrorDialogMessage(const String& language) const {
  return FrameworkText("ErrorDialogMessage", "This application has encountered an error and cannot continue.", language);
}
String WebSession::ErrorDialogSubmit(const String& language) const {
  return FrameworkText("ErrorDialogSubmit", "Send", language);
}
String WebSession::ErrorDialogCancel(const String& language) const {
  return FrameworkText("ErrorDialogCancel", "Do Not Send", language);
}
String WebSession::NoJavascriptMessage(const String& language) const {
  return FrameworkText("NoJavascriptMessage", "Javascript must be enabled to access this page.", language);
}
String WebSession::NoJavascriptInstructions(const String& language) const {
  return FrameworkText("NoJavascriptInstructions", "To turn Javascript on, please refer to your browser settings window.",
                       language);
}
String WebSession::ErrorThankYou(const String& language) const {
  return FrameworkText("ErrorThankYou", "Thank You", language);
}
String WebSession::ErrorThankYouMessage(const String& language) const {
  return FrameworkText("ErrorThankYouMessage", "Your feedback helps us make improvements.", language);
}

// The head markup that custom control classes registered, joined with CR LF.
String WebSession::_GetAllWebControlWrapperHeaders() { return WebControlWrapper::JoinedHeaders(); }

// ---- handlers and exceptions ----------------------------------------------

void WebSession::Run(const std::function<void()>& handler) {
  Ref<WebSession> keep(this);
  Scope scope(this);
  try {
    handler();
  } catch (...) {
    RuntimeException error = RuntimeException::FromCurrentException();
    HandleException(error);
  }
  // Cookies set by the handler travel with the next delivery.
  if (cookies_.HasPending() && channel_ != nullptr) {
    if (WebApplication* app = WebApplication::Current()) app->Dirty(this);
  }
}

void WebSession::HandleException(const RuntimeException& error) {
  bool handled = false;
  try {
    handled = Event_UnhandledException(error);
  } catch (...) {
    DebugLog(String("UnhandledException handler of a session raised ") +
             RuntimeException::FromCurrentException().ClassName());
  }
  if (handled) return;
  if (WebApplication* app = WebApplication::Current()) {
    app->HandleException(error, this);
  } else {
    DebugLog(error.ClassName() + ": " + error.Message());
  }
}

// ---- controls ---------------------------------------------------------------

void WebSession::Bind(WebControl* control) {
  controls_[control->id_] = control;
  control->session_ = this;
}

void WebSession::Unbind(WebControl* control) {
  controls_.erase(control->id_);
  control->session_ = nullptr;
  control->live_ = false;
}

WebControl* WebSession::FindControl(const std::string& id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

bool WebSession::Eligible(WebControl* control, const std::string& eventName) const {
  if (control == nullptr || control->session_ != this) return false;
  // The browser's answer to Hide is taken whatever page is current now: code
  // may have shown another page before (or while) closing the dialog.
  if (auto* dialog = dynamic_cast<WebDialog*>(control);
      dialog != nullptr && eventName == "Dismissed" && dialog->state_ == WebDialog::State::Hiding) {
    return true;
  }
  for (WebControl* c = control; c != nullptr; c = c->parent_) {
    if (auto* dialog = dynamic_cast<WebDialog*>(c)) {
      if (dialog->state_ != WebDialog::State::Shown) return false;
    }
    bool ok = c == control ? c->AcceptsEvents() : (c->enabled_ && c->visible_);
    if (!ok) return false;
    if (auto* page = dynamic_cast<WebPage*>(c)) return page == current_;
  }
  return false;  // on no page
}

// ---- the browser's channel --------------------------------------------------

void WebSession::Attach(std::shared_ptr<web::Channel> channel, const web::Json& hello,
                        const WebRequestContext& upgrade) {
  if (ended_ || quit_) return;
  if (channel_ != nullptr && channel_ != channel) {
    auto old = std::move(channel_);
    channel_.reset();
    old->Close();
  }
  channel_ = std::move(channel);
  lastContact_ = std::chrono::steady_clock::now();
  if (!upgrade.remoteAddress.empty()) request_.remoteAddress = upgrade.remoteAddress;
  std::string cookieHeader = upgrade.Header("cookie");
  if (!cookieHeader.empty()) cookies_.Load(cookieHeader);

  auto number = [&](const char* key) -> double {
    auto it = hello.find(key);
    return it != hello.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  browserWidth_ = static_cast<int32_t>(std::clamp(number("width"), 0.0, 100000.0));
  browserHeight_ = static_cast<int32_t>(std::clamp(number("height"), 0.0, 100000.0));
  double clientTime = number("time");
  if (clientTime > 0) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    clientClockOffset_ = clientTime / 1000.0 - now;
    clientGMTOffset_ = -std::clamp(number("timezoneOffset"), -1440.0, 1440.0) / 60.0;
    clientTimeKnown_ = true;
  }
  if (auto it = hello.find("language"); it != hello.end() && it->is_string() && language_.empty()) {
    language_ = it->get<std::string>().substr(0, 35);
  }

  ResetBrowser();
  // A dialog whose hiding the old connection never answered is not on the
  // new browser's screen: it is dismissed now.
  std::vector<Ref<WebDialog>> hiding;
  for (const auto& dialog : openDialogs_) {
    if (dialog->state_ == WebDialog::State::Hiding) hiding.push_back(dialog);
  }
  for (const auto& dialog : hiding) {
    if (dialog->state_ == WebDialog::State::Hiding) dialog->Dismiss();
  }
  if (!opened_) {
    opened_ = true;
    Run([this] { Event_Open(); });
    if (current_ == nullptr && !quit_) {
      Run([this] {
        if (WebApplication* app = WebApplication::Current()) {
          Ref<WebPage> page = app->DefaultPage();
          if (page && current_ == nullptr) page->Show();
        }
      });
    }
  } else if (current_ != nullptr) {
    Render(current_);
    Enqueue(web::Json{{"op", "show"}, {"id", current_->id_}});
    CheckPageSize(current_);  // the browser may have a new size
  }
}

void WebSession::Detach(web::Channel* channel) {
  if (channel_.get() != channel) return;
  channel_.reset();
  queue_.clear();
  for (auto& page : pages_) page->MarkGone();
}

void WebSession::ResetBrowser() {
  queue_.clear();
  sentStyles_.clear();
  for (auto& page : pages_) page->MarkGone();
  WebApplication* app = WebApplication::Current();
  int timeout = app != nullptr ? app->Timeout : 60;
  int ping = timeout > 0 ? std::clamp(timeout * 1000 / 3, 1000, 20000) : 20000;
  Enqueue(web::Json{{"op", "reset"}});
  Enqueue(web::Json{{"op", "config"}, {"ping", ping}});
}

void WebSession::Refuse(const char* why, const std::string& detail) {
  ++refused_;
  WebApplication* app = WebApplication::Current();
  if (app != nullptr && app->Arguments().logging) {
    std::cerr << "session " << identifier_ << ": refused " << why << " " << detail << std::endl;
  }
}

double WebSession::SecondsSinceContact(std::chrono::steady_clock::time_point now) const {
  return std::chrono::duration<double>(now - lastContact_).count();
}

void WebSession::HandleMessage(const web::Json& message) {
  lastContact_ = std::chrono::steady_clock::now();
  if (ended_ || quit_) return;
  auto typeIt = message.find("type");
  std::string type = typeIt != message.end() && typeIt->is_string() ? typeIt->get<std::string>() : std::string();
  if (type == "ping") return;
  if (type != "event" && type != "resize") return Refuse("message", type);

  // The values that changed before the event come first.
  if (auto it = message.find("changes"); it != message.end()) {
    if (!it->is_array() || it->size() > web::kMaxChangesPerMessage) {
      Refuse("changes", "");
    } else {
      for (const auto& change : *it) {
        if (!change.is_object() || !change.contains("id") || !change["id"].is_string() || !change.contains("values") ||
            !change["values"].is_object()) {
          Refuse("change", "");
          continue;
        }
        const std::string id = change["id"].get<std::string>();
        WebControl* control = FindControl(id);
        if (!Eligible(control, std::string())) {
          Refuse("change of", id);
          continue;
        }
        Ref<WebControl> keep(control);
        Ref<WebPage> keepPage = control->Page();
        for (const auto& [key, value] : change["values"].items()) {
          bool applied = true;
          Run([&] { applied = control->ApplyChange(key, value); });
          if (!applied) Refuse("value", id + "." + key);
        }
      }
    }
  }

  if (type == "resize") {
    auto dimension = [&](const char* key) -> int32_t {
      auto v = message.find(key);
      if (v == message.end() || !v->is_number()) return 0;
      return static_cast<int32_t>(std::clamp(v->get<double>(), 0.0, 100000.0));
    };
    Resized(dimension("width"), dimension("height"));
    return;
  }

  auto eventIt = message.find("event");
  if (eventIt == message.end() || eventIt->is_null()) return;
  const web::Json& event = *eventIt;
  if (!event.is_object() || !event.contains("id") || !event["id"].is_string() || !event.contains("name") ||
      !event["name"].is_string()) {
    return Refuse("event", "");
  }
  const std::string id = event["id"].get<std::string>();
  const std::string name = event["name"].get<std::string>();
  static const web::Json kNoArguments = web::Json::array();
  const web::Json& args = event.contains("args") ? event["args"] : kNoArguments;
  if (!args.is_array() || args.size() > web::kMaxEventArguments) return Refuse("arguments of", id);
  WebControl* control = FindControl(id);
  if (!Eligible(control, name)) return Refuse("event of", id + " " + name);
  Ref<WebControl> keep(control);
  Ref<WebPage> keepPage = control->Page();
  bool handled = true;
  Run([&] { handled = control->HandleEvent(name, args); });
  if (!handled) Refuse("event", id + " " + name);
}

void WebSession::Resized(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  browserWidth_ = width;
  browserHeight_ = height;
  if (current_ != nullptr) CheckPageSize(current_);
}

void WebSession::CheckPageSize(WebPage* page) {
  // Before its first showing a page is laid out at the size set in code.
  if (!page->laidOut_) {
    page->laidOut_ = true;
    page->laidOutWidth_ = page->DesignWidth();
    page->laidOutHeight_ = page->DesignHeight();
  }
  int32_t width = page->Width(), height = page->Height();
  if (width == page->laidOutWidth_ && height == page->laidOutHeight_) return;
  page->laidOutWidth_ = width;
  page->laidOutHeight_ = height;
  Ref<WebPage> keep(page);
  Run([page] { page->Event_Resized(); });
}

void WebSession::MsgBox(const String& text) { Enqueue(web::Json{{"op", "msgbox"}, {"text", text.ToUTF8()}}); }

// ---- rendering --------------------------------------------------------------

void WebSession::Enqueue(const web::Json& op) {
  if (channel_ == nullptr || ended_) return;  // the next connection gets everything anew
  bool first = queue_.empty();
  queue_.push_back(web::DumpJson(op));
  if (first) {
    if (WebApplication* app = WebApplication::Current()) app->Dirty(this);
  }
}

bool WebSession::HasPending() const { return !queue_.empty() || cookies_.HasPending(); }

bool WebSession::ExtendLastControlOperation(const std::string& id, const std::string& name, const web::Json& item) {
  if (queue_.empty() || channel_ == nullptr || ended_) return false;
  // Operations are written with their keys in order: data, id, name, op.
  static const std::string kHead = "{\"data\":[";
  const std::string tail =
      "],\"id\":" + web::DumpJson(id) + ",\"name\":" + web::DumpJson(name) + ",\"op\":\"control\"}";
  std::string& last = queue_.back();
  if (last.size() < kHead.size() + tail.size() || last.compare(0, kHead.size(), kHead) != 0 ||
      last.compare(last.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  bool empty = last.size() == kHead.size() + tail.size();
  last.insert(last.size() - tail.size(), (empty ? std::string() : std::string(",")) + web::DumpJson(item));
  return true;
}

void WebSession::Flush() {
  if (cookies_.HasPending() && channel_ != nullptr) DeliverCookies();
  if (queue_.empty() || channel_ == nullptr) return;
  size_t size = 10;
  for (const auto& op : queue_) size += op.size() + 1;
  std::string batch;
  batch.reserve(size);
  batch += "{\"ops\":[";
  for (size_t i = 0; i < queue_.size(); ++i) {
    if (i > 0) batch += ',';
    batch += queue_[i];
  }
  batch += "]}";
  queue_.clear();
  channel_->Send(std::move(batch));
}

void WebSession::DeliverCookies() {
  // The browser fetches its new cookies from a one-time address, so that
  // they can be HttpOnly although the channel is a WebSocket.
  auto now = std::chrono::steady_clock::now();
  for (auto it = cookieDrops_.begin(); it != cookieDrops_.end();) {
    if (it->second.second < now) it = cookieDrops_.erase(it);
    else ++it;
  }
  std::string nonce = web::RandomToken(18);
  cookieDrops_[nonce] = {cookies_.TakePending(), now + kCookieDropLifetime};
  Enqueue(web::Json{{"op", "cookies"}, {"url", "/_kzq/s/" + identifier_ + "/cookies/" + nonce}});
}

std::vector<std::string> WebSession::TakeCookieLines(const std::string& nonce) {
  auto it = cookieDrops_.find(nonce);
  if (it == cookieDrops_.end() || it->second.second < std::chrono::steady_clock::now()) return {};
  std::vector<std::string> lines = std::move(it->second.first);
  cookieDrops_.erase(it);
  return lines;
}

void WebSession::RenderStyle(WebStyle* style) {
  if (style == nullptr || channel_ == nullptr) return;
  std::string name = style->Name().ToUTF8();
  if (!sentStyles_.insert(name).second) return;
  WebApplication* app = WebApplication::Current();
  if (app != nullptr && app->StyleSheetText().find("." + style->ClassName() + " ") != std::string::npos) return;
  std::string css = style->CSS();
  if (!css.empty()) Enqueue(web::Json{{"op", "styles"}, {"css", css}});
}

void WebSession::Render(WebControl* control) {
  if (control == nullptr || control->live_ || channel_ == nullptr) return;
  if (control->parent_ != nullptr && !control->parent_->live_) return;  // comes with its parent
  if (control->style_) RenderStyle(control->style_.get());
  web::Json props = web::Json::object();
  control->Describe(props);
  web::Json op{{"op", "create"},
               {"id", control->id_},
               {"kind", control->Kind()},
               {"parent", control->parent_ != nullptr ? web::Json(control->parent_->id_) : web::Json(nullptr)},
               {"props", std::move(props)}};
  // A control added below others that the browser has already goes beneath them.
  if (control->parent_ != nullptr) {
    const auto& siblings = control->parent_->children_;
    auto self = std::find_if(siblings.begin(), siblings.end(), [control](const Ref<WebControl>& c) { return c.get() == control; });
    auto above = std::find_if(self, siblings.end(), [](const Ref<WebControl>& c) { return c->live_; });
    if (self != siblings.end() && above != siblings.end()) op["before"] = (*above)->id_;
  }
  Enqueue(op);
  control->live_ = true;
  std::vector<Ref<WebControl>> children = control->children_;
  for (auto& child : children) Render(child.get());
  if (auto* dialog = dynamic_cast<WebDialog*>(control)) {
    if (dialog->state_ == WebDialog::State::Shown) Enqueue(web::Json{{"op", "dialog"}, {"id", dialog->id_}, {"open", true}});
  }
}

void WebSession::RaiseShown(WebControl* root) {
  std::vector<Ref<WebControl>> children = root->children_;
  for (auto& child : children) {
    if (dynamic_cast<WebDialog*>(child.get()) != nullptr) continue;
    RaiseShown(child.get());
    if (auto* container = dynamic_cast<WebContainer*>(child.get())) {
      Run([container] { container->Event_Shown(); });
    }
  }
}

void WebSession::ShowPage(WebPage* page) {
  if (page == nullptr || ended_) return;
  Ref<WebPage> keep(page);
  AddControl(keep);
  if (!page->opened_) page->RaiseOpenTree();
  WebPage* old = current_;
  current_ = page;
  if (channel_ != nullptr) {
    Render(page);
    Enqueue(web::Json{{"op", "show"}, {"id", page->id_}});
  }
  if (old != nullptr && old != page) {
    Ref<WebPage> keepOld(old);
    Run([old] { old->Event_Hidden(); });
  }
  RaiseShown(page);
  Run([page] { page->Event_Shown(); });
  // Shown at a size other than the one it was last laid out at.
  if (current_ == page && !ended_) CheckPageSize(page);
}

void WebSession::PageClosed(WebPage* page) {
  Ref<WebPage> keep(page);
  auto it = std::find_if(pages_.begin(), pages_.end(), [page](const Ref<WebPage>& p) { return p.get() == page; });
  if (it == pages_.end()) return;
  // Its dialogs go with it, without an answer from the browser.
  for (size_t i = openDialogs_.size(); i-- > 0;) {
    if (openDialogs_[i]->Page().get() == page) {
      openDialogs_[i]->state_ = WebDialog::State::Hidden;
      openDialogs_.erase(openDialogs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (page->live_) Enqueue(web::Json{{"op", "remove"}, {"id", page->id_}});
  page->MarkGone();
  if (current_ == page) current_ = nullptr;
  pages_.erase(std::find_if(pages_.begin(), pages_.end(), [page](const Ref<WebPage>& p) { return p.get() == page; }));
}

void WebSession::DialogShown(WebDialog* dialog) {
  auto it = std::find_if(openDialogs_.begin(), openDialogs_.end(),
                         [dialog](const Ref<WebDialog>& d) { return d.get() == dialog; });
  if (it != openDialogs_.end()) openDialogs_.erase(it);
  openDialogs_.push_back(Ref<WebDialog>(dialog));
  if (channel_ == nullptr) return;
  if (!dialog->live_) {
    Render(dialog);  // shows it too, when its page is in the browser
  } else {
    Enqueue(web::Json{{"op", "dialog"}, {"id", dialog->id_}, {"open", true}});
  }
}

void WebSession::DialogGone(WebDialog* dialog) {
  Ref<WebDialog> keep(dialog);
  auto it = std::find_if(openDialogs_.begin(), openDialogs_.end(),
                         [dialog](const Ref<WebDialog>& d) { return d.get() == dialog; });
  if (it != openDialogs_.end()) openDialogs_.erase(it);
}

void WebSession::End() {
  if (ended_) return;
  ended_ = true;
  quit_ = true;
  if (channel_ != nullptr) {
    auto channel = std::move(channel_);
    channel_.reset();
    channel->Close();
  }
  queue_.clear();
  Ref<WebSession> keep(this);
  openDialogs_.clear();
  current_ = nullptr;
  std::vector<Ref<WebPage>> pages = std::move(pages_);
  pages_.clear();
  for (auto& page : pages) page->MarkGone();
  pages.clear();
}

}  // namespace kzq
