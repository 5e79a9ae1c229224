// The framework's HTTP routes and browser channels: the application page
// (each load makes a new session), the runtime's files, the application's
// style sheet and icon (/favicon.ico), the session addresses under "/_kzq/s/<session>/" (error
// reports, cookies, and routes other parts of the framework add), and the
// WebSocket at "/_kzq/ws", whose first message names the session and its
// token. WebSocket upgrades and posts whose Origin is not the server's own
// (the scheme and host the browser used, as a trusted proxy tells them) are
// refused; a refused upgrade is answered 403, and told on standard error
// once for each origin and the one expected.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Web/HttpServer.h"

namespace kzq {
class WebApplication;
class WebSession;
struct WebRequestContext;
}  // namespace kzq

namespace kzq::web {

// Answers a request under "/_kzq/s/<session>/<prefix>...": rest is what
// follows the prefix.
using SessionRoute = std::function<Response(WebSession& session, const std::string& rest, const RequestContext& request)>;
// The body size a post to a route may have, decided from the request's head:
// the session's identifier and what follows the prefix.
using SessionRouteLimit = std::function<size_t(const std::string& session, const std::string& rest)>;
// What becomes of the body of a request to a route (BodyPlan), decided from
// its head: the session's identifier, what follows the prefix, the request
// (its head only).
using SessionRoutePlan =
    std::function<BodyPlan(const std::string& session, const std::string& rest, const RequestContext& head)>;

class ApplicationBridge : public HttpHandler {
 public:
  explicit ApplicationBridge(WebApplication& app) : app_(app) {}

  size_t BodyLimit(const Request& head) override;
  BodyPlan PlanBody(const RequestContext& context) override;
  Response HandleRequest(const RequestContext& context) override;
  unsigned RefuseChannel(const RequestContext& context) override;
  std::shared_ptr<ChannelListener> AcceptChannel(const RequestContext& context,
                                                 std::shared_ptr<Channel> channel) override;

  // Adds a route under each session's address; a body limit above the
  // default applies to posts there.
  void AddSessionRoute(std::string prefix, SessionRoute route, size_t bodyLimit = kDefaultBodyLimit);
  // The same with a body limit decided per request.
  void AddSessionRoute(std::string prefix, SessionRoute route, SessionRouteLimit bodyLimit);
  // The same with the body's plan decided per request.
  void AddSessionRoute(std::string prefix, SessionRoute route, SessionRoutePlan plan);
  // Whether a route with exactly this prefix was added.
  bool HasSessionRoute(const std::string& prefix) const;

  static WebRequestContext ContextOf(const RequestContext& context);
  // The request came from a page of this server (Origin matches the scheme
  // and host the browser used), or has no Origin.
  static bool SameOrigin(const RequestContext& context, bool required);
  // The origin of this server's pages as the browser sees them
  // ("https://console.example"); empty for a request without Host.
  static std::string ExpectedOrigin(const RequestContext& context);

 private:
  Response Shell(const RequestContext& context);
  Response FavIcon(const RequestContext& context);
  Response ClientFile(const RequestContext& context, const std::string& name);
  Response SessionRequest(const RequestContext& context, const std::string& rest);
  Response ErrorReport(WebSession& session, const RequestContext& context);
  Response CookieDrop(WebSession& session, const RequestContext& context, const std::string& nonce);

  struct Route {
    std::string prefix;
    SessionRoute handler;
    size_t bodyLimit;
    SessionRouteLimit limitOf = nullptr;  // when set, decides in place of bodyLimit
    SessionRoutePlan planOf = nullptr;    // when set, decides the whole plan
  };
  // The route a request's path goes to, with the session's identifier and what follows the prefix.
  const Route* RouteOf(const Request& head, std::string& session, std::string& rest) const;
  static constexpr size_t kMaxRefusalsTold = 64;
  WebApplication& app_;
  std::vector<Route> routes_;
  std::unordered_set<std::string> refusalsTold_;  // the origins seen and expected of the refusals told
};

}  // namespace kzq::web
