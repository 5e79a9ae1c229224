// WebApplication: the one web application of the process. Its settings
// (ports, time-out, texts of the application page, default page) are set by
// the subclass's constructor; Run reads the command line ("--port",
// "--secureport", "--certificate", ... see CommandLine.h), takes its ports
// for HTTP (and HTTPS when a certificate file is found: the "certificate"
// argument, else the executable's name with ".crt" beside it, PEM holding
// the certificate and its key), raises Open with the arguments, then
// accepts connections, prints the addresses it serves ("Listening on
// http://127.0.0.1:8080/") and the folder it keeps its files in, and runs
// the event loop until Quit; then it raises Close, ends the sessions, stops
// its timers and its servers. A "--" argument whose value cannot be read,
// or an interface index that names no address, ends the start with a
// message and exit status 2; a port that cannot be listened on (HTTP, or
// HTTPS asked for by "--certificate" or "--secureport") ends it with the
// reason and exit status 1, before Open: nothing is made. The certificate
// beside the executable, not asked for, is served only where its port can
// be listened on.
//
// The servers listen on IPv6 and IPv4 both unless an address or interface
// is chosen: "--NetworkInterfaceIndex=N" ("--SecureNetworkInterfaceIndex=N"
// for HTTPS) is the Nth of the machine's IPv4 addresses as IPv4Addresses
// lists them (counted from 0), below 0 every interface.
// "--trustedproxy=ADDRESS[/BITS],..." (or the variable that
// TrustedProxyVariable names) names the reverse proxies in front of the
// application: of their requests, the browser's address, scheme and host
// are those the proxy forwards (Web/TrustedProxies.h), and every limit per
// address, the sessions' RemoteAddress and the origin check use them.
//
// The framework answers /favicon.ico with _FavIcon, or an empty icon.
//
// At start the process's descriptor limit is raised to its hard limit. Each
// server takes 10,000 connections unless "--maxsockets" ("--maxsecuresockets")
// says otherwise (fewer when descriptors are scarcer), an eighth of them
// from any one remote address unless "--maxsocketsperaddress" says
// otherwise. A session whose browser has not connected its channel within
// 10 s ends (sooner with a shorter Timeout); of those waiting, at most 64
// from one address and 10,000 in all are kept, and a new one ends the
// oldest. A session whose browser left (its channel closed) is kept for
// it to come back until Timeout; of those, at most 256 from one address
// and 10,000 in all are kept, and the one that left first gives way.
// (An address group: an IPv4 address, or an IPv6 /64.) Sessions end a
// bounded number at a time, so that many of them never hold up the loop;
// the memory they held goes back to the system once they have ended
// (EventLoop::TrimWhenAtRest).
//
// An exception that neither the session nor the application handles is
// written to standard error with its stack, and to the browser's console of
// the session that raised it, within a bound (Web/ExceptionLimit.h): at
// most 60 in any minute, the ones past it counted and told as
// "UnhandledException: N exceptions dropped".
//
// Everything runs on EventLoop::Main(): connections, timers and handlers,
// one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Library/Array.h"
#include "Library/FolderItem.h"
#include "Library/Introspection.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Text.h"
#include "Web/CommandLine.h"
#include "Web/Endpoints.h"
#include "Web/SessionTable.h"
#include "Web/WebSession.h"

namespace kzq {

namespace web {
class ApplicationBridge;
class HttpHandler;
class HttpServer;
class SessionChannel;
}  // namespace web

class WebControl;
class WebPage;
class WebStyle;

class WebApplication : public Object, public web::ApplicationEndpoint {
  KZQ_OBJECT(WebApplication, Object)
  WebApplication();
  ~WebApplication() override;
  WebApplication(const WebApplication&) = delete;
  WebApplication& operator=(const WebApplication&) = delete;

  // The application object (null before it is made and after it is gone).
  static WebApplication* Current();

  // Settings, written by the subclass's constructor.
  int32_t _Port = 8080;
  int32_t _SecurePort = 443;
  int32_t _Protocol = 1;  // 1: the application is its own HTTP server
  int32_t Timeout = 60;   // seconds without contact after which a session ends; 0: never
  String _LaunchString = "Launching...";
  String _HeaderHTML;
  String _DisconnectString = "The application has gone off-line. Please try again later.";
  String _DefaultPage;
  // The bytes of the application's icon (ICO or PNG); empty: the framework's empty icon.
  String _FavIcon;
  // The address the servers listen on (the interface indexes of the command
  // line override it): "::", every interface on IPv6 and IPv4 (IPv4 alone
  // on a machine without IPv6), "0.0.0.0" every interface on IPv4 alone, or
  // one interface's address.
  String BindAddress = "::";
  // The environment variable that names the trusted proxies when the
  // command line's "--trustedproxy" does not (empty: none is read).
  String TrustedProxyVariable;
  // Version settings.
  int32_t MajorVersion = 1;
  int32_t MinorVersion = 0;
  int32_t NonReleaseVersion = 0;
  String LongVersion;

  // The ports the servers listen on (0 while they do not).
  int32_t Port() const { return listeningPort_; }
  int32_t SSLPort() const { return listeningSecurePort_; }
  const WebArguments& Arguments() const { return arguments_; }
  Ref<FolderItem> ExecutableFile() const;

  // Sessions.
  int32_t SessionCount() const { return static_cast<int32_t>(sessions_.Count()); }
  Ref<WebSession> SessionAtIndex(int32_t index) const;  // raises OutOfBoundsException
  Ref<WebSession> SessionWithIdentifier(const String& identifier) const;
  Ref<WebSession> SessionForControl(const Ref<WebControl>& control) const;
  Ref<WebSession> SessionForControlID(const String& controlID) const;

  // Ends the application: the loop stops, Close is raised, the servers stop.
  // Further calls do nothing.
  void Quit();
  bool IsQuitting() const { return quitting_; }

  // Overridable members the framework calls.
  virtual String ApplicationIdentifier();
  // The page for a session whose Open showed none; the base gives the
  // session's implicit page named _DefaultPage, if it has one.
  virtual Ref<WebPage> DefaultPage();
  virtual Ref<WebSession> _CreateNewSession(const WebRequestContext& request, const String& identifier);
  // The styles of the application's style sheet.
  virtual Ref<Array<Ref<WebStyle>>> _Styles();

  // Events.
  virtual void Event_Open(const std::vector<String>& args);
  virtual void Event_Close();
  // A session has ended (its Quit, its time-out, the application's quit, or
  // a browser that is not served); it is no longer among the sessions.
  // Raised once for each session the application made.
  virtual void Event_SessionEnded(WebSession& session);
  // True marks the exception as handled.
  virtual bool Event_UnhandledException(const RuntimeException& error);

  // Runs the application (see above); the process's exit status.
  int Run(int argc, char** argv);
  int Run(const std::vector<std::string>& args);

  // ---- for tests and the framework ----

  // Starts the servers without running the loop; false when the command
  // line cannot be read or a port asked for cannot be listened on, and Open
  // has not been raised then. Open has been raised when it returns true.
  bool Start(const std::vector<std::string>& args);
  // Stops the servers and ends every session (Close is raised once).
  void Stop();
  // Sends what every session has queued.
  void FlushAll();
  // Ends the sessions whose browser has not been in contact for Timeout seconds.
  void ExpireSessions(std::chrono::steady_clock::time_point now);
  // The framework's HTTP entry (the test browser speaks to it directly;
  // other parts of the framework add their session routes to it).
  web::ApplicationBridge& HttpEntry();
  // The HTTP server, while it runs (null before Start and after Stop).
  const web::HttpServer* Server() const;
  // Sessions whose browser has not connected its channel yet.
  int32_t UnconnectedSessionCount() const { return static_cast<int32_t>(sessions_.UnconnectedCount()); }
  // Sessions whose browser left, kept for it to come back: their number,
  // and the most kept from one address group and in all (kMaxLeftPerAddress,
  // kMaxLeftSessions unless a test sets others).
  int32_t LeftSessionCount() const { return static_cast<int32_t>(sessions_.LeftCount()); }
  static constexpr size_t kMaxLeftPerAddress = 256;
  static constexpr size_t kMaxLeftSessions = 10000;
  void SetLeftSessionLimits(size_t perAddress, size_t inAll) {
    maxLeftPerAddress_ = perAddress;
    maxLeftSessions_ = inAll;
  }
  // The application's style sheet.
  const std::string& StyleSheetText();
  // Runs a handler of the application (outside any session) with its exception routing.
  void RunHandler(const std::function<void()>& handler, const char* where);

 private:
  // ---- web::ApplicationEndpoint ----
  WebSession* FindSession(const std::string& identifier) const override;
  Ref<WebSession> NewSession(const WebRequestContext& request) override;
  void SessionEnded(WebSession& session) override;
  void Contacted(WebSession& session) override;
  void Left(WebSession& session) override;
  void Dirty(WebSession& session) override;
  void HandleException(const RuntimeException& error, WebSession* session) override;
  bool RaisesEvents() const override { return !destroying_; }
  Ref<WebPage> FirstPage() override { return DefaultPage(); }
  int32_t SessionTimeout() const override { return Timeout; }
  std::string DisconnectText() const override { return _DisconnectString.ToUTF8(); }
  const std::string& StyleSheet() override { return StyleSheetText(); }
  bool Logging() const override { return arguments_.logging; }

  void ScheduleFlush();
  // Counts an unhandled exception that is not written: the line that tells
  // such drops now, or when the minute since the last one is over.
  void TellDroppedExceptions(std::chrono::steady_clock::time_point now);
  void StartExpiryTimer(std::chrono::milliseconds wait);
  // Ends at most `budget` of the sessions that are due; true when more are due.
  bool ExpireDue(std::chrono::steady_clock::time_point now, size_t budget);
  void EndSession(WebSession& session);

  web::SessionTable sessions_;
  size_t maxLeftPerAddress_ = kMaxLeftPerAddress;
  size_t maxLeftSessions_ = kMaxLeftSessions;
  std::vector<Ref<WebSession>> dirty_;
  std::unordered_set<const WebSession*> dirtySet_;
  bool flushScheduled_ = false;
  bool quitting_ = false;
  bool closed_ = false;
  bool running_ = false;
  bool started_ = false;
  bool destroying_ = false;
  int32_t listeningPort_ = 0;
  int32_t listeningSecurePort_ = 0;
  WebArguments arguments_;
  Ref<Array<Ref<WebStyle>>> styles_;
  std::string styleSheet_;
  bool styleSheetBuilt_ = false;
  struct Runtime;  // the bridge, the servers and the time-out timer
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<bool> alive_;
};

}  // namespace kzq
