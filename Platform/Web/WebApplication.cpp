#include "Web/WebApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "Library/EventLoop.h"
#include "Library/FreeMemory.h"
#include "Library/Timer.h"
#include "Web/ApplicationBridge.h"
#include "Web/ExceptionLimit.h"
#include "Web/HttpServer.h"
#include "Web/Protocol.h"
#include "Web/SessionTokens.h"
#include "Web/WebControl.h"
#include "Web/WebPage.h"
#include "Web/WebStyle.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebApplication, "WebApplication", KZQ_GETTER("SessionCount", SessionCount),
                KZQ_PROPERTY(_Port), KZQ_PROPERTY(_SecurePort), KZQ_PROPERTY(Timeout), KZQ_PROPERTY(_DefaultPage),
                KZQ_PROPERTY(LongVersion), KZQ_PROPERTY(NonReleaseVersion))

namespace {

WebApplication* gApplication = nullptr;

// Connections a server takes unless the command line says otherwise, and
// the descriptors kept for everything else of the process.
constexpr int kDefaultMaxSockets = 10000;
constexpr rlim_t kReservedDescriptors = 64;
// The share of a server's connections one remote address may have.
constexpr int kAddressShare = 8;
// Sessions whose browser has not connected: how long they wait, and how many
// are kept, from one address and in all.
constexpr auto kUnconnectedWait = std::chrono::seconds(10);
constexpr size_t kMaxUnconnectedPerAddress = 64;
constexpr size_t kMaxUnconnectedSessions = 10000;
// Sessions ended by one turn of the expiry timer; when more are due, the
// next turn comes soon, with the loop's other work between.
constexpr size_t kExpiriesPerTurn = 200;
constexpr auto kExpiryPeriod = std::chrono::milliseconds(1000);
constexpr auto kExpiryCatchUp = std::chrono::milliseconds(10);
// How long the end of the application waits for its work beside the loop.
constexpr auto kBesideEndWait = std::chrono::milliseconds(3000);

// Raises the process's descriptor limit to its hard limit; the limit now.
rlim_t RaiseDescriptorLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 1024;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur;
}

// The connections a server takes by default: kDefaultMaxSockets, fewer when
// the process has fewer descriptors.
int DefaultMaxSockets(rlim_t descriptors) {
  if (descriptors == RLIM_INFINITY || descriptors > static_cast<rlim_t>(kDefaultMaxSockets) + kReservedDescriptors) {
    return kDefaultMaxSockets;
  }
  return static_cast<int>(std::max<rlim_t>(descriptors > kReservedDescriptors ? descriptors - kReservedDescriptors : 0, 16));
}

// The address a browser on this machine reaches a server at: an address
// that stands for every interface is reached on the loopback one.
std::string AddressForBrowsers(const std::string& listening) {
  if (listening.empty() || listening == "0.0.0.0" || listening == "::") return "127.0.0.1";
  if (listening.find(':') != std::string::npos) return "[" + listening + "]";
  return listening;
}

std::string ExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// The secure server's certificate: the one "--certificate" names, else the
// executable's name with ".crt" beside it. One the command line asks for
// (a certificate named, or a secure port given) that cannot be read or
// used adds the reason to `errors`, which ends the start; the one beside
// the executable, unasked, is used when it is there and can be, else the
// start goes on without the secure server. Nil without one.
std::shared_ptr<boost::asio::ssl::context> ChosenCertificate(const WebArguments& arguments, std::string& path,
                                                             std::vector<std::string>& errors) {
  const bool named = arguments.certificate && !arguments.certificate->empty();
  const bool asked = named || arguments.securePort.has_value();
  path = named ? *arguments.certificate : std::string();
  if (!named) {
    const std::string exe = ExecutablePath();
    if (!exe.empty()) path = exe + ".crt";
  }
  const std::string argument =
      named ? "\"--certificate=" + path + "\"" : "\"--secureport=" + std::to_string(arguments.securePort.value_or(0)) + "\"";
  // `problem` says what is wrong with the file, `reason` why (may be empty).
  auto refuse = [&](const std::string& problem, const std::string& reason) -> std::shared_ptr<boost::asio::ssl::context> {
    const std::string why = reason.empty() ? problem : problem + ": " + reason;
    if (asked) errors.push_back(argument + ": the certificate " + path + " " + why);
    else std::cerr << "Could not use the certificate " << path << ": " << (reason.empty() ? problem : reason) << std::endl;
    return nullptr;
  };
  if (path.empty()) {
    if (asked) errors.push_back(argument + ": there is no certificate: name its file with --certificate=FILE");
    return nullptr;
  }
  struct stat status;
  const bool found = ::stat(path.c_str(), &status) == 0;
  // Not asked for, and no file beside the executable: HTTP only, without a word.
  if (!asked && (!found || !S_ISREG(status.st_mode))) return nullptr;
  if (!found) {
    const int error = errno;
    if (!named && error == ENOENT) {
      errors.push_back(argument + ": there is no certificate " + path + ": name its file with --certificate=FILE");
      return nullptr;
    }
    return refuse("cannot be read", std::strerror(error));
  }
  if (!S_ISREG(status.st_mode)) return refuse("is not a file", "");
  // Read access as the process has it: an unreadable file is told as such,
  // not as a certificate that does not parse.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refuse("cannot be read", std::strerror(errno));
  ::close(fd);
  std::string tlsError;
  auto tls = web::LoadCertificate(path, &tlsError);
  if (tls == nullptr) return refuse("cannot be used", tlsError);
  return tls;
}

}  // namespace

struct WebApplication::Runtime {
  explicit Runtime(WebApplication& app) : bridge(app) {}
  web::ApplicationBridge bridge;
  std::unique_ptr<web::HttpServer> server;
  std::unique_ptr<boost::asio::steady_timer> expiry;
  web::ExceptionLimit exceptions;
  std::unique_ptr<boost::asio::steady_timer> droppedLine;  // tells the exceptions dropped when the minute is over
};

WebApplication::WebApplication() : runtime_(std::make_unique<Runtime>(*this)), alive_(std::make_shared<bool>(true)) {
  gApplication = this;
  EventLoop::Main().SetUnhandledExceptionHandler([](const RuntimeException& error) {
    if (gApplication != nullptr) gApplication->HandleException(error, WebSession::CurrentOrNull());
  });
}

WebApplication::~WebApplication() {
  // What derives from this class is gone: no events reach it any more.
  destroying_ = true;
  Stop();
  *alive_ = false;
  if (gApplication == this) {
    gApplication = nullptr;
    EventLoop::Main().SetUnhandledExceptionHandler(nullptr);
  }
}

WebApplication* WebApplication::Current() { return gApplication; }

Ref<FolderItem> WebApplication::ExecutableFile() const { return kzq::ExecutableFile(); }

// ---- sessions ---------------------------------------------------------------

Ref<WebSession> WebApplication::SessionAtIndex(int32_t index) const {
  if (index < 0 || index >= SessionCount()) throw OutOfBoundsException();
  return Ref<WebSession>(sessions_.At(static_cast<size_t>(index)));
}

Ref<WebSession> WebApplication::SessionWithIdentifier(const String& identifier) const {
  return Ref<WebSession>(FindSession(identifier.ToUTF8()));
}

Ref<WebSession> WebApplication::SessionForControl(const Ref<WebControl>& control) const {
  if (!control) return nullptr;
  return SessionForControlID(control->ControlID());
}

Ref<WebSession> WebApplication::SessionForControlID(const String& controlID) const {
  std::string id = controlID.ToUTF8();
  for (const auto& session : sessions_.All()) {
    if (web::EndpointOf(*session).FindControl(id) != nullptr) return session;
  }
  return nullptr;
}

WebSession* WebApplication::FindSession(const std::string& identifier) const { return sessions_.Find(identifier); }

Ref<WebSession> WebApplication::NewSession(const WebRequestContext& request) {
  std::string identifier;
  do {
    identifier = web::RandomHex(16);
  } while (FindSession(identifier) != nullptr);
  // The session is made knowing its application.
  WebRequestContext made = request;
  made.application = this;
  made.applicationAlive = alive_;
  Ref<WebSession> session;
  RunHandler([&] { session = _CreateNewSession(made, String(identifier)); }, "App._CreateNewSession");
  if (!session) return nullptr;
  // The session answers to the identifier the framework chose.
  web::EndpointOf(*session).AssignIdentifier(identifier);
  const std::string group = web::AddressGroup(request.remoteAddress);
  sessions_.Add(session, identifier, group, std::chrono::steady_clock::now());
  // Page loads that never connect cost little: the oldest of them give way.
  while (sessions_.UnconnectedCount(group) > kMaxUnconnectedPerAddress) {
    EndSession(*sessions_.OldestUnconnected(group));
  }
  while (sessions_.UnconnectedCount() > kMaxUnconnectedSessions) EndSession(*sessions_.OldestUnconnected());
  return session;
}

void WebApplication::EndSession(WebSession& session) {
  Ref<WebSession> keep(&session);
  session.Quit();
  // A session that had quit already, or that quit without its application.
  if (sessions_.Contains(session)) SessionEnded(session);
}

void WebApplication::SessionEnded(WebSession& session) {
  Ref<WebSession> keep(&session);
  sessions_.Remove(session);
  web::EndpointOf(session).End();
  if (!destroying_) RunHandler([&] { Event_SessionEnded(session); }, "App.SessionEnded");
  // What the session held lies in the heap's free lists: after a batch of
  // ends it goes back to the system.
  if (!destroying_) EventLoop::Main().TrimWhenAtRest();
}

void WebApplication::Contacted(WebSession& session) { sessions_.Contacted(session, session.IsConnected()); }

void WebApplication::Left(WebSession& session) {
  sessions_.Left(session);
  // Sessions left by their browsers cost their pages' memory until they
  // time out: of one address group, and in all, the one that left first gives way.
  const std::string group = sessions_.AddressOf(session);
  while (sessions_.LeftCount(group) > maxLeftPerAddress_) EndSession(*sessions_.FirstLeft(group));
  while (sessions_.LeftCount() > maxLeftSessions_) EndSession(*sessions_.FirstLeft());
}

void WebApplication::ExpireSessions(std::chrono::steady_clock::time_point now) {
  while (ExpireDue(now, kExpiriesPerTurn)) {
  }
}

bool WebApplication::ExpireDue(std::chrono::steady_clock::time_point now, size_t budget) {
  const auto wait = Timeout > 0 ? std::min<std::chrono::steady_clock::duration>(kUnconnectedWait, std::chrono::seconds(Timeout))
                                : std::chrono::steady_clock::duration(kUnconnectedWait);
  for (; budget > 0; --budget) {
    WebSession* unconnected = sessions_.OldestUnconnected();
    if (unconnected != nullptr && now - sessions_.MadeAt(*unconnected) >= wait) {
      EndSession(*unconnected);
      continue;
    }
    WebSession* idle = sessions_.LeastRecentlyContacted();
    if (Timeout > 0 && idle != nullptr && web::EndpointOf(*idle).SecondsSinceContact(now) > Timeout) {
      EndSession(*idle);
      continue;
    }
    return false;
  }
  return true;
}

// ---- output to the browsers -------------------------------------------------

void WebApplication::Dirty(WebSession& session) {
  if (!dirtySet_.insert(&session).second) return;
  dirty_.push_back(Ref<WebSession>(&session));
  ScheduleFlush();
}

void WebApplication::ScheduleFlush() {
  if (flushScheduled_) return;
  flushScheduled_ = true;
  std::weak_ptr<bool> alive = alive_;
  EventLoop::Main().Post([this, alive] {
    auto flag = alive.lock();
    if (!flag || !*flag) return;
    flushScheduled_ = false;
    FlushAll();
  });
}

void WebApplication::FlushAll() {
  while (!dirty_.empty()) {
    std::vector<Ref<WebSession>> dirty;
    dirty.swap(dirty_);
    for (const Ref<WebSession>& session : dirty) {
      dirtySet_.erase(session.get());
      web::EndpointOf(*session).Flush();
    }
  }
}

// ---- exceptions -------------------------------------------------------------

void WebApplication::HandleException(const RuntimeException& error, WebSession* session) {
  bool handled = false;
  try {
    handled = Event_UnhandledException(error);
  } catch (...) {
    DebugLog(String("UnhandledException handler of the application raised ") +
             RuntimeException::FromCurrentException().ClassName());
  }
  if (handled) return;
  const auto now = web::ExceptionLimit::Clock::now();
  if (!runtime_->exceptions.Take(now)) return TellDroppedExceptions(now);
  String text = String("Unhandled ") + error.ClassName() + ": " + error.Message();
  for (const String& frame : error.Stack()) text += String("\n  ") + frame;
  DebugLog(text);
  if (session != nullptr) web::EndpointOf(*session).Enqueue(web::op::Console(text.ToUTF8()));
}

void WebApplication::TellDroppedExceptions(std::chrono::steady_clock::time_point now) {
  web::ExceptionLimit& limit = runtime_->exceptions;
  const std::string line = limit.DueLine(now);
  if (!line.empty()) {
    DebugLog(String(line));
    return;
  }
  auto& timer = runtime_->droppedLine;
  if (closed_ || (timer && timer->expiry() > now)) return;  // armed already
  if (!timer) timer = std::make_unique<boost::asio::steady_timer>(EventLoop::Main().Context());
  timer->expires_at(*limit.LineDue());
  std::weak_ptr<bool> alive = alive_;
  timer->async_wait([this, alive](const boost::system::error_code& ec) {
    auto flag = alive.lock();
    if (ec || !flag || !*flag) return;
    const std::string due = runtime_->exceptions.DueLine(std::chrono::steady_clock::now());
    if (!due.empty()) DebugLog(String(due));
  });
}

void WebApplication::RunHandler(const std::function<void()>& handler, const char* where) {
  try {
    handler();
  } catch (...) {
    RuntimeException error = RuntimeException::FromCurrentException();
    (void)where;
    HandleException(error, nullptr);
  }
}

// ---- overridable members ----------------------------------------------------

String WebApplication::ApplicationIdentifier() { return "com.example.kzq.webapp"; }

Ref<WebPage> WebApplication::DefaultPage() {
  WebSession* session = WebSession::CurrentOrNull();
  if (session == nullptr || _DefaultPage.IsEmpty()) return nullptr;
  return session->PageWithName(_DefaultPage, true);
}

Ref<WebSession> WebApplication::_CreateNewSession(const WebRequestContext& request, const String& identifier) {
  return New<WebSession>(request, identifier);
}

Ref<Array<Ref<WebStyle>>> WebApplication::_Styles() {
  if (!styles_) {
    styles_ = New<Array<Ref<WebStyle>>>();
    styles_->Append(WebStyle::_Create("_DefaultStyle"));
  }
  return styles_;
}

const std::string& WebApplication::StyleSheetText() {
  if (!styleSheetBuilt_) {
    styleSheetBuilt_ = true;
    RunHandler(
        [this] {
          Ref<Array<Ref<WebStyle>>> styles = _Styles();
          if (!styles) return;
          for (const Ref<WebStyle>& style : styles->Items()) {
            if (style) styleSheet_ += style->CSS();
          }
        },
        "App._Styles");
  }
  return styleSheet_;
}

void WebApplication::Event_Open(const std::vector<String>&) {}
void WebApplication::Event_Close() {}
void WebApplication::Event_SessionEnded(WebSession&) {}
bool WebApplication::Event_UnhandledException(const RuntimeException&) { return false; }

web::ApplicationBridge& WebApplication::HttpEntry() { return runtime_->bridge; }

const web::HttpServer* WebApplication::Server() const { return runtime_->server.get(); }

// ---- running ----------------------------------------------------------------

void WebApplication::Quit() {
  if (quitting_) return;
  quitting_ = true;
  if (running_) {
    EventLoop::Main().Stop();
  } else {
    Stop();
  }
}

bool WebApplication::Start(const std::vector<std::string>& args) {
  if (started_) return true;
  arguments_ = WebArguments::Parse(args);
  std::string certificate;
  std::shared_ptr<boost::asio::ssl::context> tls;
  // The addresses of the interface indexes given (0 or more); an index below
  // 0 stands for every interface.
  std::optional<std::string> plainInterface, secureInterface;
  if (arguments_.errors.empty()) {
    // Read before anything starts: an interface index that names no address
    // and a certificate asked for that cannot be used end the start, as a
    // value that cannot be read does. An interface asked for is never
    // widened to every interface.
    auto interfaceOf = [&](const char* key, const std::optional<int>& index) -> std::optional<std::string> {
      if (!index || *index < 0) return std::nullopt;
      std::string why;
      auto address = NetworkInterfaceAddress(*index, &why);
      if (!address) arguments_.errors.push_back("\"--" + std::string(key) + "=" + std::to_string(*index) + "\": " + why);
      return address;
    };
    plainInterface = interfaceOf("NetworkInterfaceIndex", arguments_.networkInterfaceIndex);
    secureInterface = interfaceOf("SecureNetworkInterfaceIndex", arguments_.secureNetworkInterfaceIndex);
    if (arguments_.errors.empty()) tls = ChosenCertificate(arguments_, certificate, arguments_.errors);
  }
  if (!arguments_.errors.empty()) {
    for (const std::string& error : arguments_.errors) std::cerr << "Cannot start: " << error << "." << std::endl;
    return false;
  }
  if (!arguments_.trustedProxies && !TrustedProxyVariable.IsEmpty()) {
    const std::string variable = TrustedProxyVariable.ToUTF8();
    if (const char* value = std::getenv(variable.c_str()); value != nullptr) {
      std::string why;
      arguments_.trustedProxies = web::TrustedProxies::Parse(value, &why);
      if (!arguments_.trustedProxies) {
        arguments_.errors.push_back(variable + "=\"" + value + "\": " + why +
                                    "; a trusted proxy is an IPv4 or IPv6 address, or a network as ADDRESS/BITS, "
                                    "several parted by commas");
        std::cerr << "Cannot start: " << arguments_.errors.back() << "." << std::endl;
        return false;
      }
    }
  }
  if (arguments_.port) _Port = *arguments_.port;
  if (arguments_.securePort) _SecurePort = *arguments_.securePort;
  // HTTPS is asked for by a certificate named or a secure port given; the
  // certificate beside the executable, unasked, serves it only where it can.
  const bool secureAsked = (arguments_.certificate && !arguments_.certificate->empty()) || arguments_.securePort;
  // Output for the browsers comes and goes in large texts: each goes back to
  // the system when it has been written.
  MapLargeBlocks();
  // A file that would outgrow the process's file-size limit fails its write
  // (EFBIG), as on a full disk, where the signal would end the process.
  ::signal(SIGXFSZ, SIG_IGN);
  // A write to a pipe whose reader has gone (standard output into `head`,
  // a log reader that ended) fails with EPIPE rather than ending the server.
  ::signal(SIGPIPE, SIG_IGN);

  auto& loop = EventLoop::Main();
  const int defaultMaxSockets = DefaultMaxSockets(RaiseDescriptorLimit());
  // A listener's total, and what one remote address may have of it.
  auto limit = [&](web::ListenOptions& options, const std::optional<int>& total) {
    options.maxConnections = total.value_or(defaultMaxSockets);
    options.maxConnectionsPerAddress =
        arguments_.maxSocketsPerAddress.value_or(options.maxConnections > 0 ? std::max(1, options.maxConnections / kAddressShare) : 0);
  };
  runtime_->server = std::make_unique<web::HttpServer>(loop.Context(), runtime_->bridge);
  runtime_->server->SetLogging(arguments_.logging);
  if (arguments_.trustedProxies) runtime_->server->SetTrustedProxies(*arguments_.trustedProxies);
  if (arguments_.maxQueuedOutput) {
    runtime_->server->SetQueuedOutputLimit(static_cast<size_t>(*arguments_.maxQueuedOutput) * 1024 * 1024);
  }

  // Every interface on IPv6 ("::") takes IPv4 as well; a machine without
  // IPv6 listens on every interface of IPv4 instead, and says so once.
  bool toldIPv4Only = false;
  auto everyInterface = [&](std::string address) {
    if (address != "::") return address;
    std::string why;
    if (web::IPv6Available(&why)) return address;
    if (!toldIPv4Only) std::cerr << "IPv6 cannot be used here (" << why << "): listening on IPv4 only." << std::endl;
    toldIPv4Only = true;
    return std::string("0.0.0.0");
  };
  auto bindAddress = [&](const std::optional<int>& interfaceIndex, const std::optional<std::string>& interface) {
    if (interface) return *interface;
    if (!interfaceIndex) return everyInterface(BindAddress.ToUTF8());
    return everyInterface("::");
  };
  // The ports are taken before Open, so that a start that cannot serve makes
  // nothing (no database, no password shown); connections are accepted once
  // Open is over.
  web::ListenOptions plain;
  plain.address = bindAddress(arguments_.networkInterfaceIndex, plainInterface);
  plain.port = static_cast<uint16_t>(_Port);
  limit(plain, arguments_.maxSockets);
  std::string error;
  const int32_t plainPort = runtime_->server->Listen(plain, &error, false);
  if (plainPort == 0) {
    std::cerr << "Could not listen for HTTP on port " << _Port << ": " << error << std::endl;
    return false;
  }
  web::ListenOptions secure;
  int32_t securePort = 0;
  if (tls) {
    secure.address = bindAddress(arguments_.secureNetworkInterfaceIndex, secureInterface);
    secure.port = static_cast<uint16_t>(_SecurePort);
    secure.tls = tls;
    limit(secure, arguments_.maxSecureSockets);
    securePort = runtime_->server->Listen(secure, &error, false);
    if (securePort == 0) {
      std::cerr << "Could not listen for HTTPS on port " << _SecurePort << ": " << error << std::endl;
      // Asked for, HTTPS is served or the start ends; the certificate found
      // beside the executable leaves HTTP alone served.
      if (secureAsked) return false;
    }
  }

  std::vector<String> openArgs;
  for (const std::string& a : args) openArgs.emplace_back(a);
  RunHandler([&] { Event_Open(openArgs); }, "App.Open");
  started_ = true;
  // Open quit the application: nothing is served.
  if (closed_) return true;

  runtime_->server->AcceptConnections();
  listeningPort_ = plainPort;
  listeningSecurePort_ = securePort;
  std::cout << "Listening on http://" << AddressForBrowsers(plain.address) << ":" << listeningPort_ << "/" << std::endl;
  if (listeningSecurePort_ != 0) {
    std::cout << "Listening on https://" << AddressForBrowsers(secure.address) << ":" << listeningSecurePort_ << "/"
              << std::endl;
  }
  if (Ref<FolderItem> folder = ApplicationFolder()) std::cout << "Files are kept in " << folder->Path() << std::endl;
  std::cout.flush();
  StartExpiryTimer(kExpiryPeriod);
  return true;
}

void WebApplication::StartExpiryTimer(std::chrono::milliseconds wait) {
  auto& timer = runtime_->expiry;
  if (!timer) timer = std::make_unique<boost::asio::steady_timer>(EventLoop::Main().Context());
  timer->expires_after(wait);
  std::weak_ptr<bool> alive = alive_;
  timer->async_wait([this, alive](const boost::system::error_code& ec) {
    auto flag = alive.lock();
    if (ec || !flag || !*flag || closed_) return;
    bool more = ExpireDue(std::chrono::steady_clock::now(), kExpiriesPerTurn);
    FlushAll();
    StartExpiryTimer(more ? kExpiryCatchUp : kExpiryPeriod);
  });
}

void WebApplication::Stop() {
  if (closed_) return;
  closed_ = true;
  quitting_ = true;
  if (started_ && !destroying_) RunHandler([this] { Event_Close(); }, "App.Close");
  for (auto& session : sessions_.All()) EndSession(*session);
  sessions_.Clear();
  // The application's timers do not outlive it, nor does its work beside
  // the loop (a database copy, a file written): it is stopped and waited
  // for, and what it leaves is cleared by its continuation.
  Timer::StopAll();
  if (const size_t left = EventLoop::Main().EndBeside(kBesideEndWait); left > 0) {
    std::cerr << left << " work(s) beside the event loop did not end within " << kBesideEndWait.count()
              << " ms of the application's end." << std::endl;
  }
  dirty_.clear();
  dirtySet_.clear();
  if (runtime_->expiry) runtime_->expiry->cancel();
  if (runtime_->droppedLine) runtime_->droppedLine->cancel();
  // The exceptions dropped since the last line are told now.
  if (const std::string line = runtime_->exceptions.LastLine(); !line.empty()) DebugLog(String(line));
  if (runtime_->server) {
    runtime_->server->Stop();
    // Let the close frames reach the browsers.
    auto* server = runtime_->server.get();
    EventLoop::Main().RunUntil([server] { return server->ConnectionCount() == 0; }, std::chrono::milliseconds(1500));
  }
  listeningPort_ = 0;
  listeningSecurePort_ = 0;
}

int WebApplication::Run(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Run(args);
}

int WebApplication::Run(const std::vector<std::string>& args) {
  if (!Start(args)) {
    Stop();
    // 2: the command line could not be read; 1: the servers could not start.
    return arguments_.errors.empty() ? 1 : 2;
  }
  if (!quitting_) {
    running_ = true;
    EventLoop::Main().Run();
    running_ = false;
  }
  Stop();
  return 0;
}

namespace web {

ApplicationEndpoint& EndpointOf(WebApplication& app) { return app; }

}  // namespace web

}  // namespace kzq
