/*
 * Plays a browser against a WebApplication without a network: requests go straight to its
 * HttpEntry, and the channel is a queue in memory. Load reads the session and token out of the
 * page, and Reconnect opens the channel and sends the hello message; both must succeed before
 * actions have an effect. An action such as Click checks the mirrored elements, sends a message
 * and runs Pump, which applies the server's operations to that mirror until none are waiting. When
 * the action returns, the queries therefore see its outcome.
 */
#include "Web/TestBrowser.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <functional>

#include "Host/CLocale.h"
#include "Web/ApplicationBridge.h"
#include "Web/Protocol.h"
#include "Web/WebControlWrapper.h"

namespace kzq {

namespace http = boost::beast::http;
using web::Json;

// The browser's end of the channel: what the server sends waits in the inbox.
class TestBrowser::Channel final : public web::Channel {
 public:
  void Send(web::OutgoingMessage message) override {
    // Messages after Close are dropped, but those already in the inbox stay, and Pump still
    // applies them.
    if (open_) inbox.push_back(message.Text());
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  const std::string& RemoteAddress() const override { return remote; }

  std::deque<std::string> inbox;
  std::string remote;

 private:
  bool open_ = true;
};

namespace {

// Form encoding as a browser does it, with + for a blank: "a&b c" becomes "a%26b+c". Bytes outside
// ASCII are encoded one by one, so UTF-8 text comes through.
std::string FormEncode(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace

TestBrowser::TestBrowser(WebApplication& app) : TestBrowser(app, Options()) {}

TestBrowser::TestBrowser(WebApplication& app, Options options) : app_(app), options_(std::move(options)) {}

// The server's listener hears of the closing even when the owner never disconnected.
TestBrowser::~TestBrowser() { Disconnect(); }

std::string TestBrowser::CookieHeader() const {
  std::string header;
  for (const auto& [name, value] : cookies_) {
    if (!header.empty()) header += "; ";
    header += name + "=" + value;
  }
  return header;
}

std::string TestBrowser::Request(const std::string& method, const std::string& target, const std::string& body,
                                 unsigned* status, const std::string& contentType) {
  web::Request request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, options_.host);
  request.set(http::field::user_agent, options_.userAgent);
  request.set(http::field::accept_language, options_.acceptLanguage);
  if (!cookies_.empty()) request.set(http::field::cookie, CookieHeader());
  if (method == "POST") {
    // A browser names its origin when it posts, so Request does too. The token is sent only once
    // Load has found one.
    request.set(http::field::origin, std::string(options_.secure ? "https://" : "http://") + options_.host);
    request.set(http::field::content_type, contentType);
    if (!token_.empty()) request.set("X-KZQ-Token", token_);
  }
  request.body() = body;
  // Has to follow the body, because it sets the length header from it.
  request.prepare_payload();
  web::RequestContext context{request, options_.remoteAddress, options_.secure};
  web::Response response = app_.HttpEntry().HandleRequest(context);
  for (const auto& field : response) {
    // Cookies are taken over whatever the status is, so an error answer can set or remove them as
    // well.
    if (field.name() == http::field::set_cookie) StoreCookieLine(std::string(field.value()));
  }
  if (status != nullptr) *status = response.result_int();
  return web::BodyBytes(response);
}

void TestBrowser::StoreCookieLine(const std::string& line) {
  size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  std::string name = line.substr(0, equals);
  size_t semicolon = line.find(';');
  std::string value = line.substr(equals + 1, semicolon == std::string::npos ? std::string::npos : semicolon - equals - 1);
  // The whole line is kept even when it removes the cookie, so that CookieLine can still show its
  // attributes. From "sid=abc; Path=/" the name is "sid" and the value "abc".
  cookieLines_[name] = line;
  if (line.find("; Max-Age=0") != std::string::npos) cookies_.erase(name);
  else cookies_[name] = value;
}

std::string TestBrowser::Cookie(const std::string& name) const {
  auto it = cookies_.find(name);
  return it == cookies_.end() ? std::string() : web::UrlDecode(it->second, false);
}

std::string TestBrowser::CookieLine(const std::string& name) const {
  auto it = cookieLines_.find(name);
  return it == cookieLines_.end() ? std::string() : it->second;
}

// Stored and later sent as given, while Cookie decodes what it reads, so a value with a percent
// sign must be passed already encoded.
void TestBrowser::SetCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }

bool TestBrowser::Open() { return Load() && Reconnect(); }

namespace {

std::optional<nlohmann::json> BootOfPage(const std::string& page) {
  // Must equal the tag ShellPage writes, attribute order included; otherwise no page can be
  // loaded.
  const std::string start = "<script type=\"application/json\" id=\"kzq-boot\">";
  size_t at = page.find(start);
  if (at == std::string::npos) return std::nullopt;
  at += start.size();
  size_t end = page.find("</script>", at);
  auto boot = web::ParseJson(page.substr(at, end == std::string::npos ? std::string::npos : end - at));
  // On an object that is not const, the index operator adds a missing key as null, so an absent
  // field fails the string test instead of throwing.
  if (!boot || !boot->is_object() || !(*boot)["session"].is_string() || !(*boot)["token"].is_string()) {
    return std::nullopt;
  }
  return boot;
}

}  // namespace

std::string TestBrowser::SessionOfPage(const std::string& page) {
  auto boot = BootOfPage(page);
  return boot ? (*boot)["session"].get<std::string>() : std::string();
}

// Session and token change only when the whole load succeeds. The channel is not touched: until
// Reconnect, an open one still belongs to the session before.
bool TestBrowser::Load() {
  unsigned status = 0;
  std::string page = Request("GET", "/", "", &status);
  if (status != 200) return false;
  auto boot = BootOfPage(page);
  if (!boot) return false;
  session_ = (*boot)["session"].get<std::string>();
  token_ = (*boot)["token"].get<std::string>();
  return true;
}

bool TestBrowser::Reconnect() {
  // The old channel is reported closed before the new one is offered, so the server does not see
  // two channels of this browser at once.
  Disconnect();
  web::Request request{http::verb::get, "/_kzq/ws", 11};
  request.set(http::field::host, options_.host);
  request.set(http::field::origin, std::string(options_.secure ? "https://" : "http://") + options_.host);
  request.set(http::field::user_agent, options_.userAgent);
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "upgrade");
  if (!cookies_.empty()) request.set(http::field::cookie, CookieHeader());
  web::RequestContext context{request, options_.remoteAddress, options_.secure};
  channel_ = std::make_shared<Channel>();
  channel_->remote = options_.remoteAddress;
  listener_ = app_.HttpEntry().AcceptChannel(context, channel_);
  // The server refused the channel. Without a listener the sending methods do nothing, so the
  // object can be used further.
  if (listener_ == nullptr) {
    channel_.reset();
    return false;
  }
  // Dropped before the hello message goes out, because Send pumps the server's answer into these
  // same members; clearing afterwards would lose the new page.
  elements_.clear();
  currentPage_.clear();
  dialogOrder_.clear();
  Json hello{{"type", "hello"},
             {"session", session_},
             {"width", options_.width},
             {"height", options_.height},
             {"time", !options_.helloTime.is_null()
                          ? options_.helloTime
                          : Json(static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count()))},
             {"timezoneOffset", options_.helloTimezoneOffset},
             {"language", "en-US"}};
  // Applied last, so a test can replace any default, even the session. A token given here is kept
  // as well, since Send adds its own only when there is none.
  if (options_.helloFields.is_object()) {
    for (const auto& [key, value] : options_.helloFields.items()) hello[key] = value;
  }
  Send(std::move(hello));
  // The server may have closed the channel or quit in answer to the hello message, so having been
  // accepted is not enough.
  return Connected();
}

void TestBrowser::Disconnect() {
  if (listener_ != nullptr) {
    // Moved out of the member before the call, so that a call back into this object finds no
    // listener and the closing is reported once. A second Disconnect does nothing.
    auto listener = std::move(listener_);
    listener_.reset();
    listener->OnClosed();
  }
  channel_.reset();
}

bool TestBrowser::Connected() const { return channel_ != nullptr && channel_->IsOpen() && !quit_; }

Ref<WebSession> TestBrowser::Session() const { return app_.SessionWithIdentifier(String(session_)); }

void TestBrowser::Send(Json message) {
  if (listener_ == nullptr || channel_ == nullptr || !channel_->IsOpen()) return;
  if (!message.contains("token")) message["token"] = token_;
  listener_->OnMessage(web::DumpJson(message));
  Pump();
}

// Unlike Send, adds no token and does not ask whether the channel is still open, so a test can see
// how the server takes a message with a wrong token or one that comes late.
void TestBrowser::SendRaw(const Json& message) {
  if (listener_ == nullptr) return;
  listener_->OnMessage(web::DumpJson(message));
  Pump();
}

void TestBrowser::SendText(const std::string& text) {
  if (listener_ == nullptr) return;
  listener_->OnMessage(text);
  Pump();
}

void TestBrowser::SendEventNow(const std::string& id, const std::string& name, const Json& args) {
  Json changes = Json::array();
  for (auto& [cid, values] : changes_) changes.push_back(Json{{"id", cid}, {"values", values}});
  // Cleared before sending: Send pumps, and Pump can come back here with answers, which would
  // carry the same changes a second time.
  changes_.clear();
  Json message{{"type", "event"}, {"changes", changes}};
  // An empty id sends the changes alone, with a null event. Typing "Ann" into element 7 gives
  // changes [{"id": "7", "values": {"text": "Ann"}}].
  message["event"] = id.empty() ? Json(nullptr) : Json{{"id", id}, {"name", name}, {"args", args}};
  Send(message);
}

void TestBrowser::SendEvent(const std::string& id, const std::string& name, const Json& args) {
  SendEventNow(id, name, args);
}

void TestBrowser::Pump() {
  // Each answer may cause new operations, so the rounds repeat until inbox and answers are both
  // empty. The limit ends an exchange in which the two sides keep answering each other.
  for (int round = 0; round < 1000; ++round) {
    app_.FlushAll();
    if (channel_ == nullptr) return;
    if (channel_->inbox.empty() && answers_.empty()) return;
    while (!channel_->inbox.empty()) {
      std::string text = std::move(channel_->inbox.front());
      channel_->inbox.pop_front();
      auto batch = web::ParseJson(text);
      if (!batch || !batch->contains("ops")) continue;
      for (const Json& op : (*batch)["ops"]) Apply(op);
    }
    // Looks at the screen after the whole inbox is applied, so a wrapper shown and hidden again
    // within it is not reported.
    NoteWrappersOnScreen();
    // Taken out first, because SendEventNow runs a nested Pump that would otherwise send the same
    // answers again.
    auto answers = std::move(answers_);
    answers_.clear();
    for (auto& [id, name] : answers) SendEventNow(id, name, Json::array());
  }
}

void TestBrowser::Remove(const std::string& id) {
  auto it = elements_.find(id);
  if (it == elements_.end()) return;
  // A copy, because each child removed takes itself out of this element's list while the loop
  // runs.
  std::vector<std::string> children = it->second.children;
  for (const std::string& child : children) Remove(child);
  it = elements_.find(id);
  if (it == elements_.end()) return;
  auto parent = elements_.find(it->second.parent);
  if (parent != elements_.end()) {
    auto& list = parent->second.children;
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
  }
  dialogOrder_.erase(std::remove(dialogOrder_.begin(), dialogOrder_.end(), id), dialogOrder_.end());
  // A change still waiting for this element would otherwise be sent for an id that is gone.
  changes_.erase(id);
  if (currentPage_ == id) currentPage_.clear();
  elements_.erase(id);
}

void TestBrowser::Apply(const Json& op) {
  operations_.push_back(op);
  std::string name = op.value("op", "");
  if (name == "reset") {
    elements_.clear();
    currentPage_.clear();
    dialogOrder_.clear();
    changes_.clear();
    messageBoxes_.clear();
  } else if (name == "create") {
    std::string id = op["id"].get<std::string>();
    // Creating an id that exists replaces it: the old element goes with all below it and gives up
    // its place in its parent.
    Remove(id);
    Element element;
    element.id = id;
    element.kind = op["kind"].get<std::string>();
    element.parent = op["parent"].is_string() ? op["parent"].get<std::string>() : std::string();
    element.props = op["props"];
    wrappersOnScreen_.erase(id);  // a new element: it comes on the screen anew
    auto parent = elements_.find(element.parent);
    if (parent != elements_.end()) {
      auto& children = parent->second.children;
      // When the sibling named by "before" is not among the children, the search ends at the end
      // and the element is appended.
      auto above = op.contains("before") ? std::find(children.begin(), children.end(), op["before"].get<std::string>())
                                         : children.end();
      children.insert(above, id);
    }
    elements_[id] = std::move(element);
  } else if (name == "set") {
    auto it = elements_.find(op["id"].get<std::string>());
    if (it != elements_.end()) {
      // Only the named properties change; the others keep their values.
      for (const auto& [key, value] : op["props"].items()) it->second.props[key] = value;
    }
  } else if (name == "remove") {
    Remove(op["id"].get<std::string>());
  } else if (name == "show") {
    std::string id = op["id"].get<std::string>();
    if (elements_.count(id) != 0) {
      currentPage_ = id;
      title_ = elements_[id].props.value("title", "");
    }
  } else if (name == "dialog") {
    std::string id = op["id"].get<std::string>();
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    // Taken out before it is added, so a dialog opened again moves to the top and is listed once.
    dialogOrder_.erase(std::remove(dialogOrder_.begin(), dialogOrder_.end(), id), dialogOrder_.end());
    if (op.value("open", false)) {
      it->second.open = true;
      dialogOrder_.push_back(id);
    } else {
      it->second.open = false;
      // Queued, not sent at once: the remaining operations of the batch must be applied before the
      // server hears back.
      answers_.emplace_back(id, "Dismissed");
    }
  } else if (name == "msgbox") {
    messageBoxes_.push_back(op["text"].get<std::string>());
  } else if (name == "script") {
    scripts_.push_back(op["code"].get<std::string>());
  } else if (name == "focus") {
    focused_ = op["id"].get<std::string>();
  } else if (name == "url") {
    url_ = op["url"].get<std::string>();
    if (op.value("download", false)) downloads_.push_back(url_);
  } else if (name == "control") {
    controlOps_.push_back(op);
  } else if (name == "console") {
    console_.push_back(op["text"].get<std::string>());
  } else if (name == "cookies") {
    // Messages on an open channel cannot set cookies, so the server names a URL to post to, and
    // Request stores the cookies of the response.
    Request("POST", op["url"].get<std::string>());
  } else if (name == "quit") {
    quit_ = true;
    quitText_ = op.value("text", "");
  }
}

const TestBrowser::Element* TestBrowser::FindIn(const std::string& root, const std::string& name) const {
  auto it = elements_.find(root);
  if (it == elements_.end()) return nullptr;
  // Direct children come before deeper ones, so a "Save" on the page itself is found ahead of a
  // "Save" inside an earlier panel. The second loop then searches each child's subtree in turn.
  for (const std::string& child : it->second.children) {
    auto c = elements_.find(child);
    if (c == elements_.end()) continue;
    if (c->second.props.value("name", "") == name) return &c->second;
  }
  for (const std::string& child : it->second.children) {
    if (const Element* found = FindIn(child, name)) return found;
  }
  return nullptr;
}

// A path is "#" and an element's id, or names joined by dots, each searched below the one before.
// For "Settings.Name" with the dialog Settings open, the first part finds the dialog and the
// second is searched only inside it. Without a current page only the "#" form finds anything.
const TestBrowser::Element* TestBrowser::Find(const std::string& path) const {
  if (!path.empty() && path[0] == '#') {
    auto it = elements_.find(path.substr(1));
    return it == elements_.end() ? nullptr : &it->second;
  }
  if (currentPage_.empty()) return nullptr;
  std::string root = currentPage_;
  const Element* found = nullptr;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Open dialogs first, the last opened on top.
    found = nullptr;
    if (root == currentPage_) {
      for (auto it = dialogOrder_.rbegin(); it != dialogOrder_.rend() && found == nullptr; ++it) {
        auto dialog = elements_.find(*it);
        if (dialog == elements_.end()) continue;
        if (dialog->second.props.value("name", "") == part) found = &dialog->second;
        else found = FindIn(*it, part);
      }
    }
    if (found == nullptr) found = FindIn(root, part);
    if (found == nullptr) return nullptr;
    if (dot == std::string::npos) break;
    root = found->id;
    start = dot + 1;
  }
  return found;
}

// Whether a user could act on the element: it and its containers up to the current page must be
// visible and enabled, and a dialog on the way open. A missing property counts as true; a chain
// that ends before a page counts as unreachable.
bool TestBrowser::Reachable(const Element& element) const {
  for (const Element* e = &element; e != nullptr;) {
    if (e->kind == "page") return e->id == currentPage_;
    if (e->kind == "dialog" && !e->open) return false;
    if (!e->props.value("visible", true) || !e->props.value("enabled", true)) return false;
    auto parent = elements_.find(e->parent);
    e = parent == elements_.end() ? nullptr : &parent->second;
  }
  return false;
}

// Like Reachable but without the enabled test, since a disabled element can still be seen.
bool TestBrowser::OnScreen(const Element& element) const {
  for (const Element* e = &element; e != nullptr;) {
    if (e->kind == "page") return e->id == currentPage_;
    if (e->kind == "dialog" && !e->open) return false;
    if (!e->props.value("visible", true)) return false;
    auto parent = elements_.find(e->parent);
    e = parent == elements_.end() ? nullptr : &parent->second;
  }
  return false;
}

void TestBrowser::NoteWrappersOnScreen() {
  // In the page's order, as the browser finds them.
  std::set<std::string> now;
  std::function<void(const std::string&)> visit = [&](const std::string& id) {
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    const Element& element = it->second;
    if (element.kind == "wrapper" && OnScreen(element)) {
      now.insert(id);
      // Reported only on the change from off to on screen. A wrapper that disappears drops out of
      // the set and is reported again when it returns.
      if (wrappersOnScreen_.count(id) == 0) answers_.emplace_back(id, WebControlWrapper::kShownEvent);
    }
    for (const std::string& child : element.children) visit(child);
  };
  if (!currentPage_.empty()) visit(currentPage_);
  wrappersOnScreen_ = std::move(now);
}

bool TestBrowser::IsOnScreen(const std::string& path) const {
  const Element* e = Find(path);
  return e != nullptr && OnScreen(*e);
}

std::string TestBrowser::Text(const std::string& path) const {
  const Element* e = Find(path);
  if (e == nullptr) return {};
  // The first of the three that holds a string wins, even an empty one: with text "" and caption
  // "OK" the result is empty.
  for (const char* key : {"text", "caption", "title"}) {
    auto it = e->props.find(key);
    if (it != e->props.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Looks at the element's own property only. A button in a disabled panel counts as enabled here,
// yet Click refuses it.
bool TestBrowser::IsEnabled(const std::string& path) const {
  const Element* e = Find(path);
  return e != nullptr && e->props.value("enabled", true);
}

bool TestBrowser::IsVisible(const std::string& path) const {
  const Element* e = Find(path);
  return e != nullptr && e->props.value("visible", true);
}

std::string TestBrowser::CurrentPageName() const {
  auto it = elements_.find(currentPage_);
  return it == elements_.end() ? std::string() : it->second.props.value("name", "");
}

std::string TestBrowser::Title() const {
  auto it = elements_.find(currentPage_);
  return it == elements_.end() ? std::string() : it->second.props.value("title", "");
}

std::vector<std::string> TestBrowser::OpenDialogNames() const {
  std::vector<std::string> names;
  for (const std::string& id : dialogOrder_) {
    auto it = elements_.find(id);
    if (it != elements_.end()) names.push_back(it->second.props.value("name", ""));
  }
  return names;
}

bool TestBrowser::Click(const std::string& path) {
  const Element* e = Find(path);
  if (e == nullptr || e->kind != "button" || !Reachable(*e)) return false;
  // Copied because the event is pumped before SendEventNow returns, and the server may remove the
  // element that e points to.
  std::string id = e->id;
  // Switched off before sending, so a second click is refused until the server enables the button
  // again, and an "enabled" it sends in answer is not overwritten.
  if (e->props.value("autoDisable", false)) elements_[id].props["enabled"] = false;
  SendEventNow(id, "Action", Json::array());
  return true;
}

bool TestBrowser::Type(const std::string& path, const std::string& text) {
  const Element* e = Find(path);
  if (e == nullptr || (e->kind != "textfield" && e->kind != "textarea" && e->kind != "searchfield") ||
      !Reachable(*e) || e->props.value("readOnly", false)) {
    return false;
  }
  std::string id = e->id;
  // Replaces the whole text instead of adding to it. The mirror is set first, so a text the server
  // sends back in answer has the last word.
  elements_[id].props["text"] = text;
  changes_[id]["text"] = text;
  SendEventNow("", "", Json::array());
  return true;
}

bool TestBrowser::PressKey(const std::string& path, int keyCode) {
  const Element* e = Find(path);
  if (e == nullptr || (e->kind != "textfield" && e->kind != "textarea" && e->kind != "searchfield") ||
      !Reachable(*e)) {
    return false;
  }
  // A read-only field takes keys too, unlike in Type. Passing e->id directly works because
  // SendEventNow has used it before the pumping could remove the element.
  SendEventNow(e->id, "KeyPressed", Json::array({keyCode}));
  return true;
}

bool TestBrowser::SetChecked(const std::string& path, bool on) {
  const Element* e = Find(path);
  if (e == nullptr || e->kind != "checkbox" || !Reachable(*e)) return false;
  std::string id = e->id;
  elements_[id].props["value"] = on;
  changes_[id]["value"] = on;
  SendEventNow("", "", Json::array());
  return true;
}

bool TestBrowser::FireTimer(const std::string& path) {
  const Element* e = Find(path);
  if (e == nullptr || e->kind != "timer") return false;
  // Only the page is looked for, not the visibility of the containers: a timer in a hidden panel
  // still fires, one on another page does not.
  const Element* page = e;
  while (page != nullptr && page->kind != "page") {
    auto parent = elements_.find(page->parent);
    page = parent == elements_.end() ? nullptr : &parent->second;
  }
  int mode = e->props.value("mode", 0);
  if (page == nullptr || page->id != currentPage_ || mode == 0 || !e->props.value("enabled", true)) return false;
  std::string id = e->id;
  // Mode 1 fires once. It is set to 0 before sending, so that a handler that starts the timer
  // again is not undone.
  if (mode == 1) elements_[id].props["mode"] = 0;
  SendEventNow(id, "Action", Json::array());
  return true;
}

bool TestBrowser::CloseDialog(const std::string& path) {
  const Element* e = Find(path);
  // Only a dialog of type 2 can be closed this way; one without a type counts as 3 and is refused.
  if (e == nullptr || e->kind != "dialog" || !e->open || e->props.value("type", 3) != 2) return false;
  std::string id = e->id;
  elements_[id].open = false;
  // The dialog closes here without a "Dismissed" answer, which is queued only when the server
  // itself sends the closing operation.
  dialogOrder_.erase(std::remove(dialogOrder_.begin(), dialogOrder_.end(), id), dialogOrder_.end());
  SendEventNow(id, "CloseBox", Json::array());
  return true;
}

void TestBrowser::Resize(int width, int height) {
  // Kept in the options so that the hello message of a later Reconnect reports the new size.
  options_.width = width;
  options_.height = height;
  Json changes = Json::array();
  for (auto& [cid, values] : changes_) changes.push_back(Json{{"id", cid}, {"values", values}});
  changes_.clear();
  Send(Json{{"type", "resize"}, {"changes", changes}, {"width", width}, {"height", height}});
}

std::string TestBrowser::ReportScriptError(const std::string& message, const std::string& userDetails) {
  std::string body = "message=" + FormEncode(message) + "&userdetails=" + FormEncode(userDetails) +
                     "&token=" + FormEncode(token_);
  // Sent as a request and not over the channel, so it also works after a disconnect. It does not
  // pump: operations it causes wait for the next message.
  return Request("POST", "/_kzq/s/" + session_ + "/error", body);
}

}  // namespace kzq
