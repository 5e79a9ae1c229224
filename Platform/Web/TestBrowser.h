// A browser inside the process for tests: it loads the application page
// through the framework's HTTP entry, connects its channel, keeps the
// elements the server creates, and clicks, types, checks, fires timers and
// closes dialogs by sending the same messages the browser runtime sends.
// Nothing goes over a socket; the loop need not run.
//
// Controls are found by name on the current page and its open dialogs:
// "Name", or "Container.Name" for a control inside a named parent; "#c12"
// finds a control by its id anywhere.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Web/HttpServer.h"
#include "Web/WebApplication.h"
#include "Web/WebSession.h"

namespace kzq {

class TestBrowser {
 public:
  struct Options {
    std::string userAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
    std::string acceptLanguage = "en-US,en;q=0.9";
    std::string remoteAddress = "127.0.0.1";
    std::string host = "app.test";
    bool secure = false;
    int width = 1200;
    int height = 800;
    // The hello's "time" (null: the clock's, in ms since 1970) and "timezoneOffset".
    nlohmann::json helloTime = nullptr;
    nlohmann::json helloTimezoneOffset = 0;
    // Further members of the hello, which replace the browser's own or come
    // beside them ("width": -1, "language": 5, ...), for hellos no browser sends.
    nlohmann::json helloFields = nlohmann::json::object();
  };

  struct Element {
    std::string id;
    std::string kind;
    std::string parent;
    nlohmann::json props = nlohmann::json::object();
    std::vector<std::string> children;
    bool open = false;  // a dialog on the screen
  };

  explicit TestBrowser(WebApplication& app);
  TestBrowser(WebApplication& app, Options options);
  ~TestBrowser();
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;

  // Loads the application page and connects; false when the page or the channel was refused.
  bool Open();
  // Only loads the application page: its session is made, its channel not yet
  // connected (Reconnect connects it); false when the page was refused.
  bool Load();
  // The session an application page was made for (its identifier), or empty
  // when the text is no application page.
  static std::string SessionOfPage(const std::string& page);
  // The connection drops (the session stays until it times out) / comes back.
  void Disconnect();
  bool Reconnect();
  bool Connected() const;

  Ref<WebSession> Session() const;
  const std::string& SessionIdentifier() const { return session_; }
  const std::string& Token() const { return token_; }

  // What the browser shows.
  const Element* Find(const std::string& path) const;
  std::string Text(const std::string& path) const;
  bool IsEnabled(const std::string& path) const;
  bool IsVisible(const std::string& path) const;
  std::string CurrentPageName() const;
  std::string Title() const;
  std::vector<std::string> OpenDialogNames() const;
  const std::vector<std::string>& MessageBoxes() const { return messageBoxes_; }
  const std::vector<std::string>& Scripts() const { return scripts_; }
  const std::vector<std::string>& ConsoleLines() const { return console_; }
  // Every operation the browser received since it was made, in order.
  const std::vector<nlohmann::json>& Operations() const { return operations_; }
  // Every operation of a control's own kind ({"op": "control", id, name, data}), in order.
  const std::vector<nlohmann::json>& ControlOperations() const { return controlOps_; }
  const std::string& FocusedID() const { return focused_; }
  // The address of the last "url" operation, a download's too.
  const std::string& NavigatedTo() const { return url_; }
  // The addresses of those saved as downloads, without leaving the page, in order.
  const std::vector<std::string>& Downloads() const { return downloads_; }
  bool QuitReceived() const { return quit_; }
  const std::string& QuitText() const { return quitText_; }
  size_t ElementCount() const { return elements_.size(); }
  // Every element the browser keeps, by id, on the screen or not.
  const std::map<std::string, Element>& Elements() const { return elements_; }
  // On the screen: its page current, its dialogs open, it and its parents visible.
  bool IsOnScreen(const std::string& path) const;
  // The members of the next hellos beside or in place of the browser's own (Options::helloFields).
  void SetHelloFields(nlohmann::json fields) { options_.helloFields = std::move(fields); }

  // Cookies the browser holds, and the Set-Cookie line that set each.
  std::string Cookie(const std::string& name) const;
  std::string CookieLine(const std::string& name) const;
  void SetCookie(const std::string& name, const std::string& value);

  // What a user does; false when the browser could not (no such control,
  // disabled, hidden, not on the current page or an open dialog).
  bool Click(const std::string& path);
  bool Type(const std::string& path, const std::string& text);
  bool PressKey(const std::string& path, int keyCode);
  bool SetChecked(const std::string& path, bool on);
  bool FireTimer(const std::string& path);
  bool CloseDialog(const std::string& path);
  void Resize(int width, int height);

  // Messages the user did not make: an event for any id (as a page script
  // would send it), or any message at all.
  void SendEvent(const std::string& id, const std::string& name, const nlohmann::json& args = nlohmann::json::array());
  void SendRaw(const nlohmann::json& message);
  // Any text at all as a message of the channel (not JSON, not UTF-8, ...).
  void SendText(const std::string& text);

  // Posts a script error report as the error dialog does; the answer's body.
  std::string ReportScriptError(const std::string& message, const std::string& userDetails);
  // An HTTP request to the application, with the browser's cookies; a post
  // carries the body as the content type given.
  std::string Request(const std::string& method, const std::string& target, const std::string& body = std::string(),
                      unsigned* status = nullptr,
                      const std::string& contentType = "application/x-www-form-urlencoded");

  // Delivers what the server queued and the browser's automatic answers.
  void Pump();

 private:
  class Channel;
  void Send(nlohmann::json message);
  void SendEventNow(const std::string& id, const std::string& name, const nlohmann::json& args);
  void Apply(const nlohmann::json& op);
  void Remove(const std::string& id);
  bool Reachable(const Element& element) const;
  // On the screen: its page current, its dialogs open, it and its parents visible.
  bool OnScreen(const Element& element) const;
  // The runtime tells the server when a custom control's markup comes on the screen.
  void NoteWrappersOnScreen();
  const Element* FindIn(const std::string& root, const std::string& name) const;
  void StoreCookieLine(const std::string& line);
  std::string CookieHeader() const;

  WebApplication& app_;
  Options options_;
  std::string session_;
  std::string token_;
  std::shared_ptr<Channel> channel_;
  std::shared_ptr<web::ChannelListener> listener_;
  std::map<std::string, Element> elements_;
  std::string currentPage_;
  std::vector<std::string> dialogOrder_;
  std::map<std::string, nlohmann::json> changes_;
  std::vector<std::pair<std::string, std::string>> answers_;  // automatic events: id, name
  std::map<std::string, std::string> cookies_;      // name -> value as sent
  std::map<std::string, std::string> cookieLines_;  // name -> the last Set-Cookie line
  std::vector<std::string> messageBoxes_, scripts_, console_;
  std::vector<nlohmann::json> controlOps_, operations_;
  std::string focused_, url_, quitText_, title_;
  std::vector<std::string> downloads_;
  bool quit_ = false;
  std::set<std::string> wrappersOnScreen_;
};

}  // namespace kzq
