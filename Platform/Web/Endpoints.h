// The small interfaces through which the parts of the framework reach each
// other: what controls need of their session, what the HTTP entry, the
// browser channels and the application need of a session, and what sessions
// and the HTTP entry need of the application. WebSession and WebApplication
// implement them privately, so that an application sees none of it on their
// classes; the framework takes them with ControlsOf and EndpointOf.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Library/RuntimeObjects.h"
#include "Web/OutgoingMessage.h"

namespace kzq {

class RuntimeException;
class WebApplication;
class WebControl;
class WebDialog;
class WebPage;
class WebSession;
class WebStyle;
struct WebRequestContext;

namespace web {

class Channel;
struct BrowserMessage;
struct Hello;
using Json = nlohmann::json;

// What a control needs of the session it belongs to.
class ControlSession {
 public:
  // Runs a handler with the session current and its exception routing.
  virtual void Run(const std::function<void()>& handler) = 0;
  // Queues an operation for the browser.
  virtual void Enqueue(const Json& op) = 0;
  // The data of the last queued operation, to amend in place, when that is
  // control id's own operation `name` ({"op": "control"}) and nothing was
  // queued after it; null otherwise, and the caller queues a new operation.
  // Lets a control send a run of changes as one operation.
  virtual Json* LastControlData(const std::string& id, const char* name) = 0;
  // A stand-in for bytes shared with other browsers' queues (a value encoded
  // once, web::EncodeShared), to put in the operation being queued where
  // the value goes (web::OutgoingQueue::Refer); none while no browser is
  // attached, when nothing is queued anyway.
  virtual std::optional<Json> Refer(const SharedBytes& bytes) = 0;
  // The session's secret, which the browser's requests and messages carry.
  virtual const std::string& Token() const = 0;
  // The browser's size as it last told it (0 until then).
  virtual int32_t BrowserWidth() const = 0;
  virtual int32_t BrowserHeight() const = 0;
  // The page whose browser event (or changed value) is being handled: the
  // page of the control it is for; nil outside one.
  virtual Ref<WebPage> EventPage() const = 0;
  // The session's registry of its controls by id.
  virtual void Register(WebControl& control) = 0;
  virtual void Unregister(WebControl& control) = 0;
  // Whether a browser is attached to take operations.
  virtual bool HasBrowser() const = 0;
  // Sends the rules of a style once per browser page, unless the application's style sheet has them.
  virtual void SendStyle(WebStyle& style) = 0;
  // Makes the page current (added to the session) and shows it in the
  // browser; the page that was current, or null.
  virtual WebPage* MakeCurrent(WebPage& page) = 0;
  // Takes the page out of the session and the browser; false when the
  // session did not hold it. wasCurrent tells whether it was the current page.
  virtual bool DropPage(WebPage& page, bool& wasCurrent) = 0;
  // A shown dialog is kept alive by its session until it is gone from the screen.
  virtual void DialogOpened(WebDialog& dialog) = 0;
  virtual void DialogClosed(WebDialog& dialog) = 0;

 protected:
  ~ControlSession() = default;
};

// What the HTTP entry, the browser channels and the application need of a
// session, beside what its controls need.
class SessionEndpoint : public ControlSession {
 public:
  // Sends what is queued to the browser.
  virtual void Flush() = 0;
  virtual bool HasPending() const = 0;
  // Refused browser messages so far (forged or stale).
  virtual int64_t RefusedCount() const = 0;
  // Seconds since the last message of the browser.
  virtual double SecondsSinceContact(std::chrono::steady_clock::time_point now) const = 0;
  // The identifier the framework chose for the session.
  virtual void AssignIdentifier(const std::string& identifier) = 0;
  // A browser's channel, after its hello; the channel's end; its later messages.
  virtual void Attach(std::shared_ptr<Channel> channel, const Hello& hello, const WebRequestContext& upgrade) = 0;
  virtual void Detach(Channel* channel) = 0;
  virtual void Receive(const BrowserMessage& message) = 0;
  // A request of the session's browser arrived (it counts against the time-out).
  virtual void NoteContact() = 0;
  // Counts (and with logging, writes) a refused message or part of one.
  virtual void Refuse(const char* why, const std::string& detail) = 0;
  // The Set-Cookie lines waiting under a one-time nonce (empty when none).
  virtual std::vector<std::string> TakeCookieLines(const std::string& nonce) = 0;
  // The control of that id the session holds, or null.
  virtual WebControl* FindControl(const std::string& id) const = 0;
  // The application has dropped the session: its pages and browser go.
  virtual void End() = 0;

 protected:
  ~SessionEndpoint() = default;
};

// What sessions and the HTTP entry need of the application.
class ApplicationEndpoint {
 public:
  virtual WebSession* FindSession(const std::string& identifier) const = 0;
  // A session for a browser that loads the application page; nil when the application made none.
  virtual Ref<WebSession> NewSession(const WebRequestContext& request) = 0;
  // The session has ended (quit, timed out, refused): it leaves the application.
  virtual void SessionEnded(WebSession& session) = 0;
  // The session's browser was in touch (a channel opened, a message, a request).
  virtual void Contacted(WebSession& session) = 0;
  // The session's browser left: its channel closed while the session goes on.
  virtual void Left(WebSession& session) = 0;
  // The session has operations for its browser: they are flushed soon.
  virtual void Dirty(WebSession& session) = 0;
  // An exception that a session's handler left and the session did not handle.
  virtual void HandleException(const RuntimeException& error, WebSession* session) = 0;
  // False while the application object is being destroyed: neither its
  // events nor its pages' are raised any more.
  virtual bool RaisesEvents() const = 0;
  // The page for a session whose Open showed none (the application's DefaultPage).
  virtual Ref<WebPage> FirstPage() = 0;
  // Seconds without contact after which a session ends; 0: never.
  virtual int32_t SessionTimeout() const = 0;
  // What the browser shows when its session ends.
  virtual std::string DisconnectText() const = 0;
  // The application's style sheet.
  virtual const std::string& StyleSheet() = 0;
  // Whether the command line asked for logging (refused messages are written).
  virtual bool Logging() const = 0;

 protected:
  ~ApplicationEndpoint() = default;
};

ControlSession& ControlsOf(WebSession& session);
SessionEndpoint& EndpointOf(WebSession& session);
ApplicationEndpoint& EndpointOf(WebApplication& app);

}  // namespace web
}  // namespace kzq
