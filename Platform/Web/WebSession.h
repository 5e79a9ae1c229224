// WebSession: one per browser. It holds the browser's pages, its cookies,
// what the browser told about itself (user agent, size, clock, address),
// the one channel to the browser, and the queue of operations for it.
//
// A session is made when a browser loads the application page; Open is
// raised when that page's script has connected. Every event the browser
// sends carries the session's token and must name an enabled, visible
// control of the current page or of an open dialog of it; anything else is
// refused. Handlers run with the session current (WebSession::Current());
// an exception a handler leaves goes to the session's UnhandledException,
// then, when that returns False, to the application's.
//
// The session ends by Quit (the browser is told), by the application's
// quit, or Timeout seconds after the last contact with its browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Library/Date.h"
#include "Library/Introspection.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Text.h"
#include "Web/Cookies.h"
#include "Web/Endpoints.h"
#include "Web/Protocol.h"
#include "Web/UserAgent.h"
#include "Web/WebPage.h"

namespace kzq {

class WebApplication;
class WebControl;
class WebDialog;
class WebStyle;

// What the framework knows of the request that made a session.
struct WebRequestContext {
  std::string remoteAddress;
  bool secure = false;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  // The application that took the request: a session made for it reaches its
  // application through this (null for a session made outside one) while the
  // application's flag says it lives.
  web::ApplicationEndpoint* application = nullptr;
  std::weak_ptr<const bool> applicationAlive{};
  std::string Header(std::string_view name) const;
};

class WebSession : public Object, public web::SessionEndpoint {
  KZQ_OBJECT(WebSession, Object)
  WebSession(const WebRequestContext& request, const String& identifier);
  ~WebSession() override;
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // The session whose work is being done (nil in the application's own events).
  static Ref<WebSession> Current();
  // The same without the debug-log warning when there is none.
  static WebSession* CurrentOrNull();

  String Identifier() const { return String(identifier_); }
  String RemoteAddress() const { return String(request_.remoteAddress); }
  // A header of the request that loaded the application ("Accept-Language", ...).
  String Header(const String& name) const;
  String UserAgent() const { return String(request_.Header("user-agent")); }
  // The browser's clock now, in its time zone; nil until the browser told.
  Ref<Date> ClientTime() const;
  int32_t Platform() const { return static_cast<int32_t>(platform_); }
  int32_t Browser() const { return static_cast<int32_t>(browser_); }
  // The browser's preferred language ("en-US"), empty when it sent none.
  String LanguageCode() const { return String(language_); }
  bool Secure() const { return request_.secure; }
  WebCookies& Cookies() { return cookies_; }

  Ref<WebPage> CurrentPage() const;
  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  Ref<WebPage> PageAtIndex(int32_t index) const;  // raises OutOfBoundsException
  // Pages by Name (letter case ignored); with implicitOnly only the session's
  // implicit instances (_ImplicitInstance set). The first match wins.
  bool HasPageNamed(const String& name, bool implicitOnly = false) const;
  Ref<WebPage> PageWithName(const String& name, bool implicitOnly = false) const;
  void AddControl(const Ref<WebPage>& page);
  void RemoveControl(const Ref<WebPage>& page);
  void _AddControl(const Ref<WebPage>& page) { AddControl(page); }
  void _RemoveControl(const Ref<WebPage>& page) { RemoveControl(page); }

  // The session's one implicit instance of page class P, what a session's
  // page getter returns: the implicit page whose class record is P's; else a
  // new P, marked _ImplicitInstance, is added and returned, and an implicit
  // page of another class that carries its name gives way to it. Never shows
  // the page. P declares its class record (KZQ_OBJECT, KZQ_DEFINE_TYPE), and
  // its Setup names the page after it.
  template <class P>
  Ref<P> PageInstance() {
    static_assert(std::is_base_of_v<WebPage, P>, "PageInstance: not a page class");
    if (Ref<P> page = Cast<P>(ImplicitPageOfClass(P::StaticType()))) return page;
    DropImplicitPagesNamed(P::StaticType().Name());
    Ref<P> page = New<P>();
    page->_ImplicitInstance = true;
    AddControl(page);
    return page;
  }

  // Ends the session: the browser is told and the session leaves the application.
  void Quit();
  bool HasQuit() const { return quit_; }
  // The application has dropped the session (after Quit, a time-out or its own quit).
  bool HasEnded() const { return ended_; }
  bool IsConnected() const;

  // Runs handler on a later turn of the event loop as the session's own
  // work: with the session current and an exception routed as a handler's.
  // It runs as the loop's later work (EventLoop::PostWhenIdle): in order,
  // in a turn of such work, which comes when nothing else is ready and,
  // while the loop is busy, after a few milliseconds of ready handlers; so
  // work done a slice at a time gives way to every browser's answer and
  // still finishes under any load.
  // Nothing runs when the session has ended by then.
  void RunLater(std::function<void()> handler);

  // A modal message box in the session's browser, with the text shown as it
  // is, whatever page (or none) is current.
  void MsgBox(const String& text);

  // Events. Subclasses override them.
  virtual void Event_Open();
  // A script error the browser reported, with what the user wrote about it.
  virtual bool Event_JavaScriptError(const String& error, const String& userDetails);
  // True marks the exception as handled; False passes it to the application.
  virtual bool Event_UnhandledException(const RuntimeException& error);
  // True serves the application to a browser the framework does not support.
  virtual bool Event_AllowUnsupportedBrowser(String& message, bool& showMessage);

  // The session's texts for the framework's error dialog, thank-you page and
  // no-script notice, in the language given (empty: the current one). Each
  // is the localizable text "<session class>.<name>" ("Session.ErrorThankYou"
  // for an application's class Session), the framework's English text when
  // there is none for the language; a session class overrides only the texts
  // it changes. A session of the framework's own class (no class record of
  // its own) has none of the texts: each gives its name.
  virtual String ErrorDialogQuestion(const String& language) const;
  virtual String ErrorDialogMessage(const String& language) const;
  virtual String ErrorDialogSubmit(const String& language) const;
  virtual String ErrorDialogCancel(const String& language) const;
  virtual String NoJavascriptMessage(const String& language) const;
  virtual String NoJavascriptInstructions(const String& language) const;
  virtual String ErrorThankYou(const String& language) const;
  virtual String ErrorThankYouMessage(const String& language) const;

  // Markup the session adds to the head of the application page.
  virtual String _GetAllWebControlWrapperHeaders();

  // The framework reaches the rest of a session through web::ControlsOf and
  // web::EndpointOf (Web/Endpoints.h).

 protected:
  // One of the texts above: the localizable text under the session class's
  // name and `name`, else `english`.
  String FrameworkText(const char* name, const char* english, const String& language) const;

 private:
  // PageInstance's steps: the first implicit page of exactly that class
  // record, and the removal of the implicit pages of a name.
  Ref<WebPage> ImplicitPageOfClass(const Introspection::TypeInfo& type) const;
  void DropImplicitPagesNamed(const String& name);

  // ---- web::ControlSession ----
  void Run(const std::function<void()>& handler) override;
  void Enqueue(const web::Json& op) override;
  web::Json* LastControlData(const std::string& id, const char* name) override;
  std::optional<web::Json> Refer(const web::SharedBytes& bytes) override;
  const std::string& Token() const override { return token_; }
  int32_t BrowserWidth() const override { return browserWidth_; }
  int32_t BrowserHeight() const override { return browserHeight_; }
  Ref<WebPage> EventPage() const override;
  void Register(WebControl& control) override;
  void Unregister(WebControl& control) override;
  bool HasBrowser() const override { return channel_ != nullptr; }
  void SendStyle(WebStyle& style) override;
  WebPage* MakeCurrent(WebPage& page) override;
  bool DropPage(WebPage& page, bool& wasCurrent) override;
  void DialogOpened(WebDialog& dialog) override;
  void DialogClosed(WebDialog& dialog) override;

  // ---- web::SessionEndpoint ----
  void Flush() override;
  bool HasPending() const override;
  int64_t RefusedCount() const override { return refused_; }
  double SecondsSinceContact(std::chrono::steady_clock::time_point now) const override;
  void AssignIdentifier(const std::string& identifier) override { identifier_ = identifier; }
  void Attach(std::shared_ptr<web::Channel> channel, const web::Hello& hello, const WebRequestContext& upgrade) override;
  void Detach(web::Channel* channel) override;
  void Receive(const web::BrowserMessage& message) override;
  void NoteContact() override { Contact(); }
  void Refuse(const char* why, const std::string& detail) override;
  std::vector<std::string> TakeCookieLines(const std::string& nonce) override;
  WebControl* FindControl(const std::string& id) const override;
  void End() override;

  // Whether an event (or, with an empty name, a change) may reach the control:
  // it takes events and sits on the current page or an open dialog of it.
  bool Eligible(WebControl* control, const std::string& eventName) const;
  // Whether every page the message's eligible changes and event are for
  // admits it (WebPage::AllowEvents).
  bool Admits(const web::BrowserMessage& message);
  // Marks the page whose event is handled for the life of a scope.
  struct EventPageScope {
    EventPageScope(WebSession& session, Ref<WebPage> page)
        : session_(session), previous_(std::exchange(session.eventPage_, std::move(page))) {}
    ~EventPageScope() { session_.eventPage_ = std::move(previous_); }
    EventPageScope(const EventPageScope&) = delete;
    EventPageScope& operator=(const EventPageScope&) = delete;
    WebSession& session_;
    Ref<WebPage> previous_;
  };
  void Resized(int32_t width, int32_t height);
  // The browser was in touch now: the time-out counts from here.
  void Contact();
  void ResetBrowser();
  void DeliverCookies();
  void HandleException(const RuntimeException& error);
  // The application while it lives; null for a session made outside one, or once it is gone.
  web::ApplicationEndpoint* LiveApplication() const;

  web::ApplicationEndpoint* app_;  // only through LiveApplication(): the session may outlive it
  std::string identifier_;
  std::string token_;
  WebRequestContext request_;
  WebPlatform platform_ = WebPlatform::Unknown;
  WebBrowser browser_ = WebBrowser::Unknown;
  std::string language_;
  WebCookies cookies_;

  std::vector<Ref<WebPage>> pages_;
  WebPage* current_ = nullptr;
  Ref<WebPage> eventPage_;  // see EventPage
  std::vector<Ref<WebDialog>> openDialogs_;  // kept alive while shown, in the order shown
  std::unordered_map<std::string, WebControl*> controls_;
  std::set<std::string> sentStyles_;

  std::shared_ptr<web::Channel> channel_;
  web::OutgoingQueue queue_;  // operations for the browser
  std::map<std::string, std::pair<std::vector<std::string>, std::chrono::steady_clock::time_point>> cookieDrops_;
  bool opened_ = false;
  bool quit_ = false;
  bool ended_ = false;
  int32_t browserWidth_ = 0, browserHeight_ = 0;
  bool clientTimeKnown_ = false;
  double clientClock_ = 0;  // the browser's clock at its hello, seconds since 1970
  std::chrono::steady_clock::time_point clientClockAt_{};  // when it said so
  double clientGMTOffset_ = 0;    // hours
  std::chrono::steady_clock::time_point lastContact_;
  int64_t refused_ = 0;
  // The highest number of what the browser's page did that has been taken
  // (web::BrowserMessage::seq): one sent again after a lost channel is not
  // taken twice.
  int64_t takenSeq_ = 0;
  std::unordered_map<uint64_t, std::function<void()>> later_;  // RunLater's, until they run
  uint64_t laterCount_ = 0;
};

}  // namespace kzq
