/*
 * Ties one browser to its pages and controls. Attach takes a channel and brings the browser up to
 * date; Receive checks each message and passes its changes and event to the controls inside Run,
 * which sets the current session and catches exceptions. What the controls want shown gathers in
 * queue_ through Enqueue, the application is told the session is dirty, and Flush sends the lot as
 * one message. A lost channel empties the queue and makes the pages forget the browser, so the
 * next Attach renders anew. Quit says goodbye to the browser, while End releases pages, dialogs
 * and waiting handlers for good.
 */
#include "Web/WebSession.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Library/Clocks.h"
#include "Library/EventLoop.h"
#include "Web/AsciiText.h"
#include "Web/HttpServer.h"
#include "Web/Protocol.h"
#include "Web/SessionTokens.h"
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
                KZQ_GETTER("CurrentPage", CurrentPage), KZQ_GETTER("UserAgent", UserAgent),
                KZQ_GETTER("LanguageCode", LanguageCode), KZQ_GETTER("ClientTime", ClientTime),
                KZQ_GETTER("Secure", Secure), KZQ_GETTER("IsConnected", IsConnected),
                KZQ_GETTER("HasQuit", HasQuit))

namespace {

// One pointer for the whole process, not one per thread, so the handlers of all sessions have to
// run on the same thread.
WebSession* gCurrent = nullptr;

// The session whose work is being done, for the time of a handler.
class Scope {
 public:
  // The previous session is remembered because scopes can nest: when a handler of one session runs
  // work of another, the first is current again afterwards, even if an exception ends the inner
  // work.
  explicit Scope(WebSession* session) : previous_(gCurrent) { gCurrent = session; }
  ~Scope() { gCurrent = previous_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  WebSession* previous_;
};

constexpr auto kCookieDropLifetime = std::chrono::seconds(60);

// Takes the text before the first comma or semicolon, without spaces: "en-US,en;q=0.9" gives
// "en-US". An empty header gives an empty tag, which Attach may fill from the browser's hello.
std::string FirstLanguage(const std::string& header) {
  std::string tag = header.substr(0, header.find_first_of(",;"));
  tag.erase(std::remove_if(tag.begin(), tag.end(), [](char c) { return IsAsciiSpace(c); }), tag.end());
  return tag;
}

}  // namespace

// Only the name asked for is lowered, so the keys of headers must already be in lower case. A
// header that is absent and one that is empty both give an empty string.
std::string WebRequestContext::Header(std::string_view name) const {
  auto it = headers.find(web::LowerASCII(name));
  return it == headers.end() ? std::string() : it->second;
}

WebSession::WebSession(const WebRequestContext& request, const String& identifier)
    : app_(request.application),
      identifier_(identifier.ToUTF8()),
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
  std::vector<WebControl*> controls;
  controls.reserve(controls_.size());
  for (auto& [id, control] : controls_) controls.push_back(control);
  // The pointers were copied first, so the loop does not walk controls_ while a control leaving
  // the session unregisters itself from it.
  for (WebControl* control : controls) control->LeaveSession();
  controls_.clear();
  // Without this, code running after the session's end could reach it through the global pointer.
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
  // The browser's clock at its hello, carried forward by the monotonic
  // clock: a correction of the server's clock moves no browser's.
  const double since = std::chrono::duration<double>(clocks::SteadyNow() - clientClockAt_).count();
  // With a browser clock of 1000 s at the hello and 30 s gone by since, this gives 1030 s. The
  // offset set next changes how the moment is shown in local terms.
  Ref<Date> date = Date::FromUnixTime(clientClock_ + since);
  if (date) date->SetGMTOffset(clientGMTOffset_);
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
    // An implicit-only search skips pages that code created itself, even when their name fits.
    if (implicitOnly && !page->_ImplicitInstance) continue;
    if (SameText(page->Name(), name)) return page;
  }
  return nullptr;
}

Ref<WebPage> WebSession::ImplicitPageOfClass(const Introspection::TypeInfo& type) const {
  for (const auto& page : pages_) {
    // Types are compared by the address of their description, so a page of a derived class does
    // not match.
    if (page->_ImplicitInstance && &page->Type() == &type) return page;
  }
  return nullptr;
}

void WebSession::DropImplicitPagesNamed(const String& name) {
  // A copy is walked because closing a page can take it out of pages_ through DropPage.
  const std::vector<Ref<WebPage>> pages = pages_;
  for (const auto& page : pages) {
    if (page->_ImplicitInstance && SameText(page->Name(), name)) RemoveControl(page);
  }
}

// Adding a page twice is harmless: it is bound when it belongs elsewhere, then listed unless it is
// there already. The list is searched after the binding, so an entry made meanwhile is seen too.
void WebSession::AddControl(const Ref<WebPage>& page) {
  if (!page) return;
  if (page->OwnerSession().get() != this) page->BindTree(this);
  for (const auto& p : pages_) {
    if (p.get() == page.get()) return;
  }
  pages_.push_back(page);
}

// A page of another session is left alone. The entry in pages_ is not erased here but in DropPage.
void WebSession::RemoveControl(const Ref<WebPage>& page) {
  if (page && page->OwnerSession().get() == this) page->Close();
}

bool WebSession::IsConnected() const { return channel_ != nullptr && channel_->IsOpen(); }

void WebSession::Quit() {
  if (quit_) return;
  // Set before anything else, so that a second call made from the steps below returns at once.
  quit_ = true;
  web::ApplicationEndpoint* app = LiveApplication();
  Enqueue(web::op::Quit(app != nullptr ? app->DisconnectText() : std::string()));
  // The farewell must leave the queue before the channel closes, or the browser would not get it.
  Flush();
  if (channel_ != nullptr) channel_->Close();
  if (app != nullptr) app->SessionEnded(*this);
}

// app_ is a plain pointer and may outlive the application, so it is handed out only while the
// shared flag exists and is true. Callers ask again each time and must cope with null.
web::ApplicationEndpoint* WebSession::LiveApplication() const {
  std::shared_ptr<const bool> alive = request_.applicationAlive.lock();
  return app_ != nullptr && alive && *alive ? app_ : nullptr;
}

void WebSession::Event_Open() {}

bool WebSession::Event_JavaScriptError(const String&, const String&) { return false; }

bool WebSession::Event_UnhandledException(const RuntimeException&) { return false; }

bool WebSession::Event_AllowUnsupportedBrowser(String&, bool&) { return false; }

// A plain WebSession answers with the name of the text itself. A derived class looks up its own
// key, such as "MySession.ErrorThankYou" for a class of that name, along with the English wording.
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
  // Declared before the scope and so released after it: the session outlives both the handler and
  // the handling of its exception, which still sees this session as current.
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
    if (web::ApplicationEndpoint* app = LiveApplication()) app->Dirty(*this);
  }
}

// The handler is the session's until it runs: the session's end drops it,
// and what it holds with it, even if the loop never runs again.
void WebSession::RunLater(std::function<void()> handler) {
  if (ended_) return;
  const uint64_t id = ++laterCount_;
  later_.emplace(id, std::move(handler));
  Ref<WebSession> self(this);
  // The posted function carries the number, not the handler, so End can drop the handler by
  // emptying later_. The reference to the session keeps it valid until the loop gets here.
  EventLoop::Main().PostWhenIdle([self, id] {
    auto it = self->later_.find(id);
    if (it == self->later_.end()) return;
    std::function<void()> run = std::move(it->second);
    // Taken out of the map before it runs, so a handler that calls RunLater or ends the session
    // does not disturb its own entry.
    self->later_.erase(it);
    if (!self->HasEnded()) self->Run(run);
  });
}

// The session's own handler is asked first, then the application, and the debug log is the last
// resort. An exception raised by the session's handler is logged and counts as not handled, so the
// first error still reaches the application.
void WebSession::HandleException(const RuntimeException& error) {
  bool handled = false;
  try {
    handled = Event_UnhandledException(error);
  } catch (...) {
    DebugLog(String("UnhandledException handler of a session raised ") +
             RuntimeException::FromCurrentException().ClassName());
  }
  if (handled) return;
  if (web::ApplicationEndpoint* app = LiveApplication()) {
    app->HandleException(error, this);
  } else {
    DebugLog(error.ClassName() + ": " + error.Message());
  }
}

// ---- controls ---------------------------------------------------------------

void WebSession::Register(WebControl& control) { controls_[control.ID()] = &control; }

void WebSession::Unregister(WebControl& control) {
  auto it = controls_.find(control.ID());
  // A control registered later under the same ID replaces the entry; the pointer is compared so
  // that the older control leaving does not remove the newer one.
  if (it != controls_.end() && it->second == &control) controls_.erase(it);
}

WebControl* WebSession::FindControl(const std::string& id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// Decides whether the browser may reach a control now. The control itself must accept events, each
// parent above it must let them pass, and the topmost one must be the current page, so a control
// on a page not shown is refused. Events that the control accepts off screen skip the walk but not
// the check of ownership.
bool WebSession::Eligible(WebControl* control, const std::string& eventName) const {
  if (control == nullptr || control->OwnerSession().get() != this) return false;
  if (control->AcceptsEventOffScreen(eventName)) return true;
  for (WebControl* c = control; c != nullptr;) {
    if (!(c == control ? c->AcceptsEvents() : c->PassesEvents())) return false;
    Ref<WebControl> parent = c->Parent();
    if (!parent) return c == current_;  // on the current page, not on another or none
    c = parent.get();
  }
  return false;
}

// ---- the browser's channel --------------------------------------------------

void WebSession::Attach(std::shared_ptr<web::Channel> channel, const web::Hello& hello,
                        const WebRequestContext& upgrade) {
  if (ended_ || quit_) return;
  if (channel_ != nullptr && channel_ != channel) {
    // Moved out before it is closed, so that a Detach for the old channel finds it is no longer
    // the session's and leaves the new connection alone.
    auto old = std::move(channel_);
    channel_.reset();
    old->Close();
  }
  channel_ = std::move(channel);
  Contact();
  if (!upgrade.remoteAddress.empty()) request_.remoteAddress = upgrade.remoteAddress;
  // The upgrade request may carry newer cookies than the request that made the session; without a
  // cookie header the loaded ones stay.
  std::string cookieHeader = upgrade.Header("cookie");
  if (!cookieHeader.empty()) cookies_.Load(cookieHeader);

  browserWidth_ = hello.width;
  browserHeight_ = hello.height;
  if (hello.time) {
    // Milliseconds become seconds, and minutes behind UTC become hours ahead of it: an offset of
    // -120 gives +2.
    clientClock_ = *hello.time / 1000.0;
    clientClockAt_ = clocks::SteadyNow();
    clientGMTOffset_ = -hello.timezoneOffset / 60.0;
    clientTimeKnown_ = true;
  }
  if (hello.language && language_.empty()) language_ = *hello.language;
  // A new page load numbers what it does from 1 again.
  if (!hello.resume) takenSeq_ = 0;

  ResetBrowser();
  // A dialog whose hiding the old connection never answered is not on the
  // new browser's screen: it is dismissed now.
  std::vector<Ref<WebDialog>> open = openDialogs_;
  // The loop walks a copy, so DialogClosed may shorten openDialogs_ meanwhile.
  for (const auto& dialog : open) dialog->HideUnanswered();
  if (!opened_) {
    // Set before the event runs and not reset here, so a later connection of the same session does
    // not open it again.
    opened_ = true;
    Run([this] { Event_Open(); });
    web::ApplicationEndpoint* app = LiveApplication();
    // Open may have shown a page or quit. The test for a current page is repeated inside, because
    // FirstPage runs code that may show one itself.
    if (current_ == nullptr && !quit_ && app != nullptr) {
      Run([this, app] {
        Ref<WebPage> page = app->FirstPage();
        if (page && current_ == nullptr) page->Show();
      });
    }
  }
  // The current page, where this browser has not got it: after a new
  // connection, and at the first one a page shown before it (by a script
  // error's report that came first, say) that Open did not replace.
  if (current_ != nullptr && !current_->IsLive() && !quit_) {
    current_->Render();
    Enqueue(web::op::Show(current_->ID()));
    Ref<WebPage> keep(current_);
    keep->CheckLayoutSize();  // the browser may have a new size
  }
}

void WebSession::Detach(web::Channel* channel) {
  // A late report about a channel already replaced or dropped must not clear the queue of the
  // present one.
  if (channel_.get() != channel) return;
  channel_.reset();
  queue_.Clear();
  for (auto& page : pages_) page->ForgetBrowser();
  if (ended_ || quit_) return;
  if (web::ApplicationEndpoint* app = LiveApplication()) app->Left(*this);
}

// Puts the server's idea of the browser back to nothing sent, then queues the reset and the timing
// as the first operations. A session time-out of 30 s gives a ping every 2500 ms and 5000 ms of
// allowed silence; 6 s would give 500 and is raised to 1000; no time-out gives 5000.
void WebSession::ResetBrowser() {
  queue_.Clear();
  sentStyles_.clear();
  for (auto& page : pages_) page->ForgetBrowser();
  web::ApplicationEndpoint* app = LiveApplication();
  int timeout = app != nullptr ? app->SessionTimeout() : 60;
  // The browser pings every 5 s (more often for a time-out under a minute)
  // and takes its channel as lost when two periods pass after a ping with
  // nothing heard: a link gone silent is found within three periods.
  int ping = timeout > 0 ? std::clamp(timeout * 1000 / 12, 1000, 5000) : 5000;
  Enqueue(web::op::Reset());
  Enqueue(web::op::Config(ping, 2 * ping));
}

void WebSession::Refuse(const char* why, const std::string& detail) {
  // Counted in any case; the line is written only when the application logs.
  ++refused_;
  if (web::ApplicationEndpoint* app = LiveApplication(); app != nullptr && app->Logging()) {
    std::cerr << "session " << identifier_ << ": refused " << why << " " << detail << std::endl;
  }
}

double WebSession::SecondsSinceContact(std::chrono::steady_clock::time_point now) const {
  return std::chrono::duration<double>(now - lastContact_).count();
}

void WebSession::Contact() {
  lastContact_ = std::chrono::steady_clock::now();
  if (web::ApplicationEndpoint* app = LiveApplication()) app->Contacted(*this);
}

void WebSession::Receive(const web::BrowserMessage& message) {
  Contact();
  if (ended_ || quit_) return;
  using Type = web::BrowserMessage::Type;
  // Answered before the sequence check; the reply tells the browser the last number taken.
  if (message.type == Type::Ping) return Enqueue(web::op::Pong(takenSeq_));
  if (message.type != Type::Event && message.type != Type::Resize) return Refuse("message", message.typeName);
  if (message.seq != 0) {
    // Sent again on a new channel after the session took it on the lost one.
    if (message.seq <= takenSeq_) return;
    takenSeq_ = message.seq;
  }
  for (const web::Refusal& refusal : message.refused) Refuse(refusal.what, refusal.detail);

  // The pages the message is for are asked first; a refusal drops its
  // changes and its event (the size the browser tells still counts).
  const bool admitted = Admits(message);

  // The values that changed before the event come first.
  for (const web::Change& change : message.changes) {
    if (!admitted) break;
    WebControl* control = FindControl(change.id);
    // Asked anew for each change, since the handler of an earlier one may have closed or disabled
    // this control.
    if (!Eligible(control, std::string())) {
      Refuse("change of", change.id);
      continue;
    }
    // The handler may close the control or its page, so both are held until its values are
    // applied.
    Ref<WebControl> keep(control);
    Ref<WebPage> keepPage = control->Page();
    EventPageScope handling(*this, keepPage);
    for (const auto& item : change.values.items()) {
      const std::string& key = item.key();
      // Starts as true so that a change whose handler throws is not also reported as refused; Run
      // has passed that exception on already.
      bool applied = true;
      Run([&] { applied = control->ApplyChange(key, item.value()); });
      if (!applied) Refuse("value", change.id + "." + key);
    }
  }

  if (message.type == Type::Resize) return Resized(message.width, message.height);
  if (!admitted || !message.event) return;
  const web::BrowserEvent& event = *message.event;
  WebControl* control = FindControl(event.id);
  // Checked after the changes were applied, because their handlers can alter what is on the
  // screen.
  if (!Eligible(control, event.name)) return Refuse("event of", event.id + " " + event.name);
  Ref<WebControl> keep(control);
  Ref<WebPage> keepPage = control->Page();
  EventPageScope handling(*this, keepPage);
  bool handled = true;
  const web::EventArguments args = event.Arguments();
  Run([&] { handled = control->HandleEvent(event.name, args); });
  if (!handled) Refuse("event", event.id + " " + event.name);
}

bool WebSession::Admits(const web::BrowserMessage& message) {
  // The pages of the controls the message may reach, each asked once, for
  // the control of the event when it is on that page.
  std::vector<std::pair<Ref<WebPage>, Ref<WebControl>>> asks;
  // Skips controls that are not eligible, which Receive refuses one by one, and pages already
  // noted. The references hold page and control while the pages are asked, as the answer may run
  // code that closes them.
  auto note = [&](const std::string& id, const std::string& eventName) {
    WebControl* control = FindControl(id);
    if (!Eligible(control, eventName)) return;
    Ref<WebPage> page = control->Page();
    if (!page) return;
    for (const auto& ask : asks) {
      if (ask.first == page) return;
    }
    asks.emplace_back(page, Ref<WebControl>(control));
  };
  // The event is noted before the changes, so its page is asked about the event's control and not
  // about a changed one.
  if (message.event) note(message.event->id, message.event->name);
  for (const web::Change& change : message.changes) note(change.id, std::string());
  for (const auto& [page, target] : asks) {
    // One page's refusal turns down the whole message, including changes meant for other pages.
    if (!page->AdmitsEvents(*target)) return false;
  }
  return true;
}

Ref<WebPage> WebSession::EventPage() const { return eventPage_; }

void WebSession::Resized(int32_t width, int32_t height) {
  // A size of zero or less is ignored and the last known one stays.
  if (width <= 0 || height <= 0) return;
  browserWidth_ = width;
  browserHeight_ = height;
  if (current_ != nullptr) Ref<WebPage>(current_)->CheckLayoutSize();
}

void WebSession::MsgBox(const String& text) { Enqueue(web::op::MsgBox(text.ToUTF8())); }

// ---- rendering --------------------------------------------------------------

void WebSession::Enqueue(const web::Json& op) {
  if (channel_ == nullptr || ended_) return;  // the next connection gets everything anew
  // Read before the push, so the application hears of the session once per batch: the first
  // operation reports it, the following ones join the queue silently.
  bool first = queue_.Empty();
  queue_.Push(op);
  if (web::ApplicationEndpoint* app = LiveApplication(); first && app != nullptr) app->Dirty(*this);
}

bool WebSession::HasPending() const { return !queue_.Empty() || cookies_.HasPending(); }

web::Json* WebSession::LastControlData(const std::string& id, const char* name) {
  // Matches Enqueue: where an operation would be dropped, there is no queued data to offer.
  if (channel_ == nullptr || ended_) return nullptr;
  return queue_.LastControlData(id, name);
}

std::optional<web::Json> WebSession::Refer(const web::SharedBytes& bytes) {
  if (channel_ == nullptr || ended_) return std::nullopt;
  return queue_.Refer(bytes);
}

void WebSession::Flush() {
  // Comes before the test for an empty queue, since delivering cookies puts an operation in it;
  // with cookies alone waiting, nothing would be sent otherwise.
  if (cookies_.HasPending() && channel_ != nullptr) DeliverCookies();
  if (queue_.Empty() || channel_ == nullptr) return;
  channel_->Send(queue_.TakeMessage());
}

void WebSession::DeliverCookies() {
  // The browser fetches its new cookies from a one-time address, so that
  // they can be HttpOnly although the channel is a WebSocket.
  auto now = std::chrono::steady_clock::now();
  // Lines that were not fetched in time are cleared out here, when new ones are made; there is no
  // timer for them.
  for (auto it = cookieDrops_.begin(); it != cookieDrops_.end();) {
    if (it->second.second < now) it = cookieDrops_.erase(it);
    else ++it;
  }
  std::string nonce = web::RandomToken(18);
  cookieDrops_[nonce] = {cookies_.TakePending(), now + kCookieDropLifetime};
  // Before what waits to go: the browser applies what follows (another page
  // after a login, say) once the cookies are set.
  queue_.PushFront(web::op::Cookies("/_kzq/s/" + identifier_ + "/cookies/" + nonce));
}

// An unknown, used or expired nonce gives no lines. A valid one is erased on use, so a second
// request for it comes back empty.
std::vector<std::string> WebSession::TakeCookieLines(const std::string& nonce) {
  auto it = cookieDrops_.find(nonce);
  if (it == cookieDrops_.end() || it->second.second < std::chrono::steady_clock::now()) return {};
  std::vector<std::string> lines = std::move(it->second.first);
  cookieDrops_.erase(it);
  return lines;
}

void WebSession::SendStyle(WebStyle& style) {
  if (channel_ == nullptr) return;
  std::string name = style.Name().ToUTF8();
  // Insertion fails for a name already sent to this browser; ResetBrowser empties the set for a
  // new one.
  if (!sentStyles_.insert(name).second) return;
  web::ApplicationEndpoint* app = LiveApplication();
  // A style in the application's sheet need not be sent again. The space after the class name
  // keeps ".box" from being found in ".box2 ".
  if (app != nullptr && app->StyleSheet().find("." + style.ClassName() + " ") != std::string::npos) return;
  std::string css = style.CSS();
  if (!css.empty()) Enqueue(web::op::Styles(css));
}

// Adding the page binds it to the session before it renders. Without a channel just current_
// changes, and Attach renders the page later. The page shown before is returned for the caller to
// deal with, null if there was none.
WebPage* WebSession::MakeCurrent(WebPage& page) {
  AddControl(Ref<WebPage>(&page));
  WebPage* old = current_;
  current_ = &page;
  if (channel_ != nullptr) {
    page.Render();
    Enqueue(web::op::Show(page.ID()));
  }
  return old;
}

// wasCurrent is set only when the page was found, so the caller must look at the result first.
bool WebSession::DropPage(WebPage& page, bool& wasCurrent) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [&page](const Ref<WebPage>& p) { return p.get() == &page; });
  if (it == pages_.end()) return false;
  // Erasing the entry may release the last other reference, and the page is still used by the
  // caller.
  Ref<WebPage> keep(&page);
  if (page.IsLive()) Enqueue(web::op::Remove(page.ID()));
  wasCurrent = current_ == &page;
  if (wasCurrent) current_ = nullptr;
  pages_.erase(it);
  return true;
}

// A dialog opened again moves to the end of the list instead of being listed twice.
void WebSession::DialogOpened(WebDialog& dialog) {
  Ref<WebDialog> keep(&dialog);
  DialogClosed(dialog);
  openDialogs_.push_back(keep);
}

void WebSession::DialogClosed(WebDialog& dialog) {
  Ref<WebDialog> keep(&dialog);
  auto it = std::find_if(openDialogs_.begin(), openDialogs_.end(),
                         [&dialog](const Ref<WebDialog>& d) { return d.get() == &dialog; });
  if (it != openDialogs_.end()) openDialogs_.erase(it);
}

void WebSession::End() {
  if (ended_) return;
  // Set first: from here on Enqueue drops operations, Attach refuses channels and RunLater takes
  // no handlers, whatever the closing page's code does.
  ended_ = true;
  quit_ = true;
  if (channel_ != nullptr) {
    auto channel = std::move(channel_);
    channel_.reset();
    channel->Close();
  }
  queue_.Clear();
  Ref<WebSession> keep(this);
  // The page on the screen leaves it for good (Hidden), unless the
  // application is going and raises no more events.
  web::ApplicationEndpoint* app = LiveApplication();
  const bool appGoing = app != nullptr && !app->RaisesEvents();
  if (current_ != nullptr && !appGoing) Ref<WebPage>(current_)->Close();
  // A session that outlives its application reaches it no more.
  if (appGoing) app_ = nullptr;
  openDialogs_.clear();
  current_ = nullptr;
  // Moved to a local list before release, so code that runs as pages go finds pages_ already
  // empty.
  std::vector<Ref<WebPage>> pages = std::move(pages_);
  pages_.clear();
  for (auto& page : pages) page->ForgetBrowser();
  pages.clear();
  // Dropping a handler may destroy what it captured, and that may call back; later_ is empty by
  // then, so the map is not changed while it is being cleared.
  std::unordered_map<uint64_t, std::function<void()>> later = std::move(later_);
  later_.clear();
  later.clear();
}

}  // namespace kzq

namespace kzq::web {

// Each hands out the session as one of its base interfaces, so callers need no definition of
// WebSession.
ControlSession& ControlsOf(WebSession& session) { return session; }
SessionEndpoint& EndpointOf(WebSession& session) { return session; }

}  // namespace kzq::web
