/*
 * Connects the web server to one application: HTTP requests are answered here, and browser
 * WebSockets become listeners that feed a session. Loading the shell page creates a session and
 * hands its identifier and token to the browser, whose channel must present both in its first
 * message. Other session requests go by path to the error report, the cookie pickup or a
 * registered route. Code of the session or a route handler runs inside the session endpoint's Run,
 * and FlushAll follows wherever a handler, event or message may have left changes to send.
 */
#include "Web/ApplicationBridge.h"

#include <boost/beast/http.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Web/AsciiText.h"
#include "Web/ClientFiles.h"
#include "Web/Endpoints.h"
#include "Web/Protocol.h"
#include "Web/SessionTokens.h"
#include "Web/ShellPage.h"
#include "Web/WebApplication.h"
#include "Web/WebSession.h"

namespace kzq::web {

namespace http = boost::beast::http;

namespace {

// The count is compared after it is raised, so the twenty-first bad message of a channel closes
// it.
constexpr size_t kMaxBadMessages = 20;

std::string Text(boost::beast::string_view s) { return std::string(s.data(), s.size()); }

std::string PathOf(const Request& request) {
  std::string target(request.target());
  return target.substr(0, target.find('?'));
}

std::string QueryOf(const Request& request) {
  std::string target(request.target());
  size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

Response Plain(unsigned status, const std::string& text, const Request& request) {
  Response response = MakeResponse(status, "text/plain; charset=utf-8", text + "\n", request);
  response.set(http::field::cache_control, "no-store");
  return response;
}

// Chosen by the end of the name, with letter case significant; an unknown ending is served as
// plain bytes.
std::string ContentType(std::string_view name) {
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Whether a request's If-None-Match names the current tag (or is "*"): its
// fields' lists of tags compared weakly, a W/ prefix on either side
// ignored (RFC 9110 §13.1.2).
bool NoneMatchHolds(const Request& request, std::string_view etag) {
  auto opaque = [](std::string_view tag) {
    if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
    return tag;
  };
  const std::string_view current = opaque(etag);
  auto [from, to] = request.equal_range(http::field::if_none_match);
  for (auto field = from; field != to; ++field) {
    std::string_view list(field->value().data(), field->value().size());
    while (!list.empty()) {
      while (!list.empty() && (list.front() == ' ' || list.front() == '\t' || list.front() == ',')) list.remove_prefix(1);
      if (list.empty()) break;
      if (list.front() == '*') return true;
      // Position of the opening quote, past a W/ prefix if there is one. The size check that
      // follows covers a list that ends right after the prefix.
      size_t start = list.rfind("W/", 0) == 0 ? 2 : 0;
      if (start >= list.size() || list[start] != '"') {
        // Not a tag: skipped to the next element.
        size_t comma = list.find(',');
        // The comma stays in the list and is removed at the head of the loop. Without a comma the
        // rest of this field is dropped.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma);
        continue;
      }
      size_t close = list.find('"', start + 1);
      // A tag without its closing quote ends this field only; later If-None-Match fields are still
      // read.
      if (close == std::string_view::npos) break;
      if (opaque(list.substr(0, close + 1)) == current) return true;
      list.remove_prefix(close + 1);
    }
  }
  return false;
}

// An icon of one transparent pixel: the icon of an application that has none.
std::string EmptyIcon() {
  static const unsigned char bytes[] = {
      0, 0, 1, 0, 1, 0,                           // an icon file with one image
      1, 1, 0, 0, 1, 0, 32, 0, 48, 0, 0, 0, 22, 0, 0, 0,  // 1x1, 32 bits, 48 bytes at 22
      40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0,   // the bitmap header: 1 wide, 2 high (colour and mask)
      0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 0, 0, 0,    // the pixel, transparent
      0x80, 0, 0, 0  // its mask bit: transparent
  };
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

// A browser's channel: the first message names the session and carries its
// token; every later message must carry the token too.
class SessionChannel final : public ChannelListener {
 public:
  SessionChannel(WebApplication& app, std::shared_ptr<Channel> channel, WebRequestContext upgrade)
      : app_(app), channel_(std::move(channel)), upgrade_(std::move(upgrade)) {}

  void OnMessage(std::string_view text) override;
  void OnClosed() override {
    // Detach gets the channel's address so that the endpoint can tell which channel has gone.
    // Dropping both references afterwards makes a later OnMessage return at once.
    if (session_) EndpointOf(*session_).Detach(channel_.get());
    session_ = nullptr;
    channel_.reset();
  }

 private:
  void Bad() {
    if (++bad_ > kMaxBadMessages && channel_ != nullptr) channel_->Close();
  }
  void Refused() {
    // The browser is told that there is no such session, and stops trying.
    channel_->Send(OutgoingQueue::Single(op::Quit(app_._DisconnectString.ToUTF8())));
    channel_->Close();
  }

  WebApplication& app_;
  std::shared_ptr<Channel> channel_;
  WebRequestContext upgrade_;
  // Null until a hello has been accepted, which is how OnMessage knows what to expect. From then
  // on it keeps the session alive for the channel.
  Ref<WebSession> session_;
  size_t bad_ = 0;
};

// Works in two states. Without a session only a hello is accepted, and it is checked against the
// application's sessions; with one, each message is checked against the session's token and then
// passed to its endpoint.
void SessionChannel::OnMessage(std::string_view text) {
  if (channel_ == nullptr) return;
  std::optional<BrowserMessage> decoded = DecodeBrowserMessage(text);
  if (!session_ && (!decoded || decoded->type != BrowserMessage::Type::Hello)) {
    // A channel begins with its hello, or not at all.
    channel_->Close();
    return;
  }
  // Once a session is attached, an undecodable message only counts toward the limit; before that
  // it closes the channel.
  if (!decoded) return Bad();
  const BrowserMessage& message = *decoded;
  if (!session_) {
    WebSession* session = EndpointOf(app_).FindSession(message.hello.session);
    // An unknown session, one that has quit and a wrong token get the same answer, so the browser
    // stops trying in each case.
    if (session == nullptr || session->HasQuit() || !SameToken(message.token, EndpointOf(*session).Token())) {
      return Refused();
    }
    session_ = Ref<WebSession>(session);
    // The upgrade request's context goes along because the messages themselves carry no headers or
    // remote address.
    EndpointOf(*session).Attach(channel_, message.hello, upgrade_);
    app_.FlushAll();
    return;
  }
  if (!SameToken(message.token, EndpointOf(*session_).Token())) {
    // The session's endpoint is told of the refusal and the message is dropped, but the channel
    // stays open until the limit is passed.
    EndpointOf(*session_).Refuse("token", "");
    return Bad();
  }
  // Handling a message may close the channel, and OnClosed clears session_; this reference keeps
  // the session alive until Receive has returned.
  Ref<WebSession> keep = session_;
  EndpointOf(*keep).Receive(message);
  app_.FlushAll();
}

// Copies what a session needs from the request, so the result does not depend on the request's
// lifetime. Header names are lower-cased, and lookups must use that form.
WebRequestContext ApplicationBridge::ContextOf(const RequestContext& context) {
  WebRequestContext result;
  result.remoteAddress = context.remoteAddress;
  result.secure = context.secure;
  result.path = PathOf(context.request);
  for (const auto& field : context.request) {
    std::string name = LowerASCII(Text(field.name_string()));
    auto& value = result.headers[name];
    // Repeated fields are joined into one value: two Accept fields "a" and "b" give "a, b".
    // Cookies are joined with "; ", the separator inside a Cookie header.
    if (!value.empty()) value += name == "cookie" ? "; " : ", ";
    value += Text(field.value());
  }
  return result;
}

std::string ApplicationBridge::ExpectedOrigin(const RequestContext& context) {
  std::string host = context.host;
  if (host.empty()) {
    auto field = context.request.find(http::field::host);
    if (field == context.request.end()) return std::string();
    host = Text(field->value());
  }
  return std::string(context.secure ? "https://" : "http://") + LowerASCII(host);
}

// The required flag decides only what a missing Origin header means: posts pass false and accept
// it, WebSockets pass true and do not. An Origin that is present must match in either case, and it
// cannot match when the server's own origin is unknown.
bool ApplicationBridge::SameOrigin(const RequestContext& context, bool required) {
  auto origin = context.request.find(http::field::origin);
  if (origin == context.request.end()) return !required;
  std::string expected = ExpectedOrigin(context);
  if (expected.empty()) return false;
  return LowerASCII(Text(origin->value())) == expected;
}

// Splits a session path for the body limits, which are needed before the body is read. With a
// route "upload/", the path "/_kzq/s/abc/upload/5" gives session "abc" and rest "5". Both outputs
// are left untouched when nothing matches. The session is not looked up here, so it may not exist.
const ApplicationBridge::Route* ApplicationBridge::RouteOf(const Request& head, std::string& session,
                                                           std::string& rest) const {
  std::string path = PathOf(head);
  const std::string prefix = "/_kzq/s/";
  if (path.rfind(prefix, 0) != 0) return nullptr;
  size_t slash = path.find('/', prefix.size());
  if (slash == std::string::npos) return nullptr;
  std::string what = path.substr(slash + 1);
  for (const Route& route : routes_) {
    // The first registered prefix that fits wins, as in SessionRequest; the two loops must keep
    // the same order or a body would be measured by another route's limit.
    if (what.rfind(route.prefix, 0) != 0) continue;
    session = path.substr(prefix.size(), slash - prefix.size());
    rest = what.substr(route.prefix.size());
    return &route;
  }
  return nullptr;
}

// A plan function takes precedence over a limit function, and that over the fixed limit. Paths
// outside the registered routes, the error report and cookie pickup among them, get the default.
size_t ApplicationBridge::BodyLimit(const Request& head) {
  std::string session, rest;
  const Route* route = RouteOf(head, session, rest);
  if (route == nullptr) return kDefaultBodyLimit;
  if (route->planOf) {
    // Only the head is available here, so the plan function sees an empty string and false in
    // place of the connection's details. PlanBody passes it the real context.
    RequestContext context{head, "", false};
    return route->planOf(session, rest, context).limit;
  }
  if (route->limitOf) return route->limitOf(session, rest);
  return route->bodyLimit;
}

BodyPlan ApplicationBridge::PlanBody(const RequestContext& context) {
  std::string session, rest;
  const Route* route = RouteOf(context.request, session, rest);
  if (route != nullptr && route->planOf) return route->planOf(session, rest, context);
  // Routes without a plan function get a default plan in which only the limit is filled in.
  BodyPlan plan;
  plan.limit = BodyLimit(context.request);
  return plan;
}

// Routes are tried in the order they were added, so a prefix "a/" added first hides a later
// "a/b/". The same holds for the other two overloads.
void ApplicationBridge::AddSessionRoute(std::string prefix, SessionRoute route, size_t bodyLimit) {
  routes_.push_back(Route{std::move(prefix), std::move(route), bodyLimit});
}

void ApplicationBridge::AddSessionRoute(std::string prefix, SessionRoute route, SessionRouteLimit bodyLimit) {
  routes_.push_back(Route{std::move(prefix), std::move(route), kDefaultBodyLimit, std::move(bodyLimit)});
}

void ApplicationBridge::AddSessionRoute(std::string prefix, SessionRoute route, SessionRoutePlan plan) {
  Route entry{std::move(prefix), std::move(route), kDefaultBodyLimit};
  entry.planOf = std::move(plan);
  routes_.push_back(std::move(entry));
}

// Compares whole prefixes for registration: with "files/" registered, "files/x" gives false
// although a request for it would be routed.
bool ApplicationBridge::HasSessionRoute(const std::string& prefix) const {
  for (const Route& route : routes_) {
    if (route.prefix == prefix) return true;
  }
  return false;
}

Response ApplicationBridge::HandleRequest(const RequestContext& context) {
  const Request& request = context.request;
  std::string path = PathOf(request);
  // HEAD is let through wherever GET is.
  bool get = request.method() == http::verb::get || request.method() == http::verb::head;

  if (path == "/" || path == "/index.html") {
    if (!get) return Plain(405, "Method Not Allowed", request);
    return Shell(context);
  }
  if (path == "/favicon.ico") {
    if (!get) return Plain(405, "Method Not Allowed", request);
    return FavIcon(context);
  }
  const std::string base = "/_kzq/";
  if (path.rfind(base, 0) != 0) return Plain(404, "Not Found", request);
  std::string rest = path.substr(base.size());
  // Comes before the method check because session requests may be posts; each kind of session
  // request checks its own method.
  if (rest.rfind("s/", 0) == 0) return SessionRequest(context, rest.substr(2));
  if (!get) return Plain(405, "Method Not Allowed", request);
  if (rest == "styles.css") {
    Response response = MakeResponse(200, "text/css; charset=utf-8", app_.StyleSheetText(), request);
    // A cache may keep the style sheet but has to ask again before using it, so a changed sheet is
    // picked up under the same address.
    response.set(http::field::cache_control, "no-cache");
    return response;
  }
  return ClientFile(context, rest);
}

// Serves a built-in client file with its content hash as the entity tag, so a browser that already
// holds the content gets a 304 without a body.
Response ApplicationBridge::ClientFile(const RequestContext& context, const std::string& name) {
  const Request& request = context.request;
  const web::ClientFile* file = FindClientFile(name);
  if (file == nullptr) return Plain(404, "Not Found", request);
  std::string etag = "\"" + std::string(file->hash) + "\"";
  const bool unchanged = NoneMatchHolds(request, etag);
  Response response = MakeResponse(unchanged ? 304 : 200, ContentType(name),
                                   unchanged ? std::string() : std::string(file->content), request);
  // A 304 has the headers that guide caches as its 200 would, and no
  // description of a body it does not carry (RFC 9110 §15.4.5).
  if (unchanged) response.erase(http::field::content_type);
  response.set(http::field::etag, etag);
  // An address with the right hash, "?v=" and the hash, can never mean other content and is cached
  // for a year. A missing or outdated hash still gets the current file, but one that must be
  // revalidated.
  bool versioned = QueryOf(request) == "v=" + std::string(file->hash);
  response.set(http::field::cache_control, versioned ? "public, max-age=31536000, immutable" : "no-cache");
  return response;
}

Response ApplicationBridge::FavIcon(const RequestContext& context) {
  std::string icon(app_._FavIcon.Bytes());
  if (icon.empty()) icon = EmptyIcon();
  // The icon's own leading bytes decide its type; without a PNG signature it is sent as an icon
  // file, which is what EmptyIcon makes.
  bool png = icon.rfind("\x89PNG", 0) == 0;
  Response response = MakeResponse(200, png ? "image/png" : "image/x-icon", icon, context.request);
  // Kept by caches for a day, so a changed icon may take that long to appear.
  response.set(http::field::cache_control, "public, max-age=86400");
  return response;
}

// Each successful load makes a new session, so reloading the page does not return to the old one.
// The page texts are collected first, then the browser is checked, and only then is the page
// built.
Response ApplicationBridge::Shell(const RequestContext& context) {
  const Request& request = context.request;
  if (app_.IsQuitting()) return Plain(503, "Service Unavailable", request);
  WebRequestContext web = ContextOf(context);
  Ref<WebSession> session = EndpointOf(app_).NewSession(web);
  // The application may decline to make a session, which the browser sees as a temporary failure.
  if (!session) return Plain(503, "Service Unavailable", request);

  ShellTexts texts;
  String language = session->LanguageCode();
  texts.sessionIdentifier = session->Identifier().ToUTF8();
  texts.token = EndpointOf(*session).Token();
  texts.timeout = app_.Timeout;
  texts.launch = app_._LaunchString.ToUTF8();
  texts.disconnect = app_._DisconnectString.ToUTF8();
  texts.language = language.ToUTF8();
  // The session's overridable texts are asked for inside Run, as its events are. The lambda fills
  // texts by reference, so it has to finish before ShellPage reads them.
  EndpointOf(*session).Run([&] {
    texts.headerHTML = app_._HeaderHTML.ToUTF8() + session->_GetAllWebControlWrapperHeaders().ToUTF8();
    texts.errorMessage = session->ErrorDialogMessage(String()).ToUTF8();
    texts.errorQuestion = session->ErrorDialogQuestion(String()).ToUTF8();
    texts.errorSubmit = session->ErrorDialogSubmit(String()).ToUTF8();
    texts.errorCancel = session->ErrorDialogCancel(String()).ToUTF8();
    texts.noScriptMessage = session->NoJavascriptMessage(String()).ToUTF8();
    texts.noScriptInstructions = session->NoJavascriptInstructions(String()).ToUTF8();
  });

  if (!IsSupportedBrowser(static_cast<WebBrowser>(session->Browser()))) {
    String message = "This browser is not supported by this application.";
    bool showMessage = false;
    bool allow = false;
    // The event can replace the default message as well as allow the browser; message is read only
    // after Run has returned.
    EndpointOf(*session).Run([&] { allow = session->Event_AllowUnsupportedBrowser(message, showMessage); });
    if (!allow) {
      // The refusal page is given neither the identifier nor the token, so no browser could take
      // up this session; it is ended at once.
      EndpointOf(app_).SessionEnded(*session);
      Response response = MakeResponse(200, "text/html; charset=utf-8", UnsupportedBrowserPage(message.ToUTF8()), request);
      response.set(http::field::cache_control, "no-store");
      return response;
    }
  }

  Response response = MakeResponse(200, "text/html; charset=utf-8", ShellPage(texts), request);
  // The page holds one session's identifier and token, so a stored copy would bring back a session
  // that may be long gone.
  response.set(http::field::cache_control, "no-store");
  response.set("Content-Security-Policy", ShellPolicy());
  response.set("X-Frame-Options", "SAMEORIGIN");
  // Inserted rather than set, because set would replace the previous Set-Cookie field and leave
  // only the last cookie.
  for (const std::string& line : session->Cookies().TakePending()) response.insert(http::field::set_cookie, line);
  return response;
}

// Takes the path after "/_kzq/s/", so "abc/error" is the error report of session "abc". The fixed
// names are tried before the registered routes, and a route that begins with "cookies/" would not
// be reached.
Response ApplicationBridge::SessionRequest(const RequestContext& context, const std::string& rest) {
  const Request& request = context.request;
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return Plain(404, "Not Found", request);
  WebSession* session = EndpointOf(app_).FindSession(rest.substr(0, slash));
  if (session == nullptr || session->HasQuit()) return Plain(404, "Not Found", request);
  // Holds the session for the whole request, since a handler or event may end it and drop other
  // references.
  Ref<WebSession> keep(session);
  std::string what = rest.substr(slash + 1);
  bool post = request.method() == http::verb::post;
  if (what == "error") {
    if (!post) return Plain(405, "Method Not Allowed", request);
    return ErrorReport(*session, context);
  }
  if (what.rfind("cookies/", 0) == 0) {
    if (!post) return Plain(405, "Method Not Allowed", request);
    return CookieDrop(*session, context, what.substr(8));
  }
  for (const Route& route : routes_) {
    if (what.rfind(route.prefix, 0) != 0) continue;
    // Only posts are checked for their origin here; a post without an Origin header passes. Any
    // check of a token is left to the route's handler.
    if (post && !SameOrigin(context, false)) return Plain(403, "Forbidden", request);
    // Remains the answer if Run returns without the handler having produced a response.
    Response response = Plain(500, "Internal Server Error", request);
    EndpointOf(*session).Run([&] { response = route.handler(*session, what.substr(route.prefix.size()), context); });
    app_.FlushAll();
    return response;
  }
  return Plain(404, "Not Found", request);
}

// Takes the form the browser posts after a script error, raises the session's event with it and
// answers with a thank-you page. The token travels as a form field because a plain form cannot set
// request headers.
Response ApplicationBridge::ErrorReport(WebSession& session, const RequestContext& context) {
  const Request& request = context.request;
  if (!SameOrigin(context, false)) return Plain(403, "Forbidden", request);
  auto fields = ParseForm(context.Body());
  if (!SameToken(fields["token"], EndpointOf(session).Token())) return Plain(403, "Forbidden", request);
  // Noted only after the token has been accepted, so a refused post does not count as contact with
  // the session.
  EndpointOf(session).NoteContact();
  // Forms post their line breaks as CR LF; the texts get the platform's.
  auto lines = [](std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        out += '\n';
        // Skips the LF of a CR LF pair so that it gives one line break: "a", CR, LF, "b", CR, "c"
        // becomes three lines.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  String message(lines(fields["message"]));
  String details(lines(fields["userdetails"]));
  EndpointOf(session).Run([&] { session.Event_JavaScriptError(message, details); });
  app_.FlushAll();
  std::string thankYou, thankYouMessage;
  // Asked for after the event has run, so the texts can reflect what the event did.
  EndpointOf(session).Run([&] {
    thankYou = session.ErrorThankYou(String()).ToUTF8();
    thankYouMessage = session.ErrorThankYouMessage(String()).ToUTF8();
  });
  Response response = MakeResponse(200, "text/html; charset=utf-8", ThankYouPage(thankYou, thankYouMessage), request);
  response.set(http::field::cache_control, "no-store");
  return response;
}

// Hands over cookie lines held under the nonce as Set-Cookie headers, which messages on an open
// WebSocket cannot carry. The answer has no body, hence status 204.
Response ApplicationBridge::CookieDrop(WebSession& session, const RequestContext& context, const std::string& nonce) {
  const Request& request = context.request;
  auto token = request.find("X-KZQ-Token");
  // Checked before TakeCookieLines is called, so a refused request leaves the waiting lines where
  // they are.
  if (!SameOrigin(context, false) || token == request.end() || !SameToken(Text(token->value()), EndpointOf(session).Token())) {
    return Plain(403, "Forbidden", request);
  }
  std::vector<std::string> lines = EndpointOf(session).TakeCookieLines(nonce);
  Response response = MakeResponse(204, "text/plain; charset=utf-8", std::string(), request);
  response.set(http::field::cache_control, "no-store");
  for (const std::string& line : lines) response.insert(http::field::set_cookie, line);
  return response;
}

// Gives the HTTP status with which to refuse a WebSocket upgrade, or 0 for no objection. Other
// paths also give 0; AcceptChannel turns those down.
unsigned ApplicationBridge::RefuseChannel(const RequestContext& context) {
  if (PathOf(context.request) != "/_kzq/ws" || SameOrigin(context, true)) return 0;
  // Each pair of origins is told once (a page that cannot connect tries
  // again and again), and only so many pairs, whatever a client sends.
  auto origin = context.request.find(http::field::origin);
  // A real origin is put in quotes, so a header with the text none is told apart from a missing
  // one.
  std::string seen = origin == context.request.end() ? std::string("none") : "\"" + Text(origin->value()) + "\"";
  std::string expected = ExpectedOrigin(context);
  expected = expected.empty() ? std::string("none (no Host)") : "\"" + expected + "\"";
  // The size is tested first, so the set never grows past its limit; insert then reports whether
  // the pair is new. The pair that fills the set is the last one logged and carries the closing
  // remark.
  if (refusalsTold_.size() < kMaxRefusalsTold && refusalsTold_.insert(seen + " " + expected).second) {
    std::cerr << "Refused the WebSocket of " << context.remoteAddress << ": its origin is " << seen << ", the server's is "
              << expected << (refusalsTold_.size() == kMaxRefusalsTold ? " (further refusals are not told)" : "")
              << std::endl;
  }
  return 403;
}

// Returns null to turn the channel down. The origin is required here too, so this method does not
// rely on RefuseChannel having been called. The listener starts without a session and waits for
// the browser's hello.
std::shared_ptr<ChannelListener> ApplicationBridge::AcceptChannel(const RequestContext& context,
                                                                  std::shared_ptr<Channel> channel) {
  if (PathOf(context.request) != "/_kzq/ws" || app_.IsQuitting()) return nullptr;
  if (!SameOrigin(context, true)) return nullptr;
  return std::make_shared<SessionChannel>(app_, std::move(channel), ContextOf(context));
}

}  // namespace kzq::web
