// The application object of Consolo: the web settings (port 8080, secured
// port 443, the application as its own HTTP server, time-out 60 s, default
// page "LoginPage"), the one database connection every session uses, the
// start time, the bounds the sessions share (script error reports,
// exceptions, failed logins, the key of the known browsers' cookies), the
// style list, the sessions it hands out (every one a Session) and the
// start-up: crash handlers, signal-driven quit, database, first log line.
//
// App() is the application object. Since the function shares its name with
// the class, the class is written "class App" where the function is in scope.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "Consolo/Core/LoginLimits.h"
#include "Consolo/Core/OwnRows.h"
#include "Consolo/Core/ScriptErrorLimits.h"
#include "Library/Array.h"
#include "Library/Database.h"
#include "Library/Date.h"
#include "Library/RuntimeExceptions.h"
#include "Web/WebApplication.h"
#include "Web/WebStyle.h"

namespace kzq::consolo {

class Session;

class App : public WebApplication {
  KZQ_OBJECT(App, WebApplication)
  App();
  // Releases what the features keep for all sessions (the application-end
  // hook), then closes the database, which writes its log into the file.
  ~App() override;

  // The one connection to "database.rsd"; nil when it could not be opened.
  Ref<Database> db;
  // The connection, for a session that needs it. While there is none (the
  // start, or the last try, could not open or make the file: a full disk, a
  // folder that cannot be written), "database.rsd" is opened again, at most
  // once every kReopenWait, each failure told on standard error with its
  // reason (OpenDatabase); nil until a try succeeds.
  Ref<Database> NeededDatabase();
  static constexpr std::chrono::seconds kReopenWait{2};
  // The exception a session reported last, so that the application's own
  // handler does not record it a second time.
  std::optional<RuntimeException> ExceptionHandled;
  // When Event_Open began: the date, for what shows it, and the monotonic
  // clock's time, which the running time is counted from (a correction of
  // the clock moves no age).
  Ref<Date> StartDate;
  std::chrono::steady_clock::time_point Started{};
  // The script error reports the sessions dropped (ScriptErrorLimits.h).
  DroppedScriptErrors ScriptErrorsDropped;
  // The exceptions the sessions recorded in the last minute, and those they
  // dropped (ScriptErrorLimits.h).
  ExceptionRate SessionExceptions;
  DroppedExceptions ExceptionsDropped;
  // The failed logins of every session: the waits they bring and their
  // lines in the log; the cookies of the browsers that logged in before
  // (LoginLimits.h).
  LoginThrottle LoginFailures;
  FailedLoginLog FailedLogins;
  KnownBrowsers Browsers;
  // The rows the application writes for itself, kept while another
  // program holds the database's lock (OwnRows.h).
  OwnRows OwnWrites;

  // Records an exception no session reported; never marks it handled.
  bool Event_UnhandledException(const RuntimeException& error) override;
  String ApplicationIdentifier() override;
  // The current session's login page; nil without a current session.
  Ref<WebPage> DefaultPage() override;
  // The framework's session lookups with the application's session type
  // (SessionAtIndex raises OutOfBoundsException past the count).
  Ref<class Session> SessionAtIndex(int32_t index) const;
  Ref<class Session> SessionForControl(const Ref<WebControl>& control) const;
  Ref<class Session> SessionForControlID(const String& controlID) const;
  Ref<class Session> SessionWithIdentifier(const String& identifier) const;
  Ref<WebSession> _CreateNewSession(const WebRequestContext& request, const String& identifier) override;
  // "_DefaultStyle", MessageFromUserDialogStyle, RightAlignedTextStyle and
  // BoldStyle; the same array on every call.
  Ref<Array<Ref<WebStyle>>> _Styles() override;

  // The start-up, in this order: StartDate, the features' application-start
  // hook, crash handlers, signal-driven quit, database, the key of the known
  // browsers' cookies (table Secrets; one for this run alone when the
  // database has none to give), "App launched" in the log.
  void Event_Open(const std::vector<String>& args) override;
  // The failed logins counted and not yet written, summed; then "App close"
  // in the log, and the application's own rows still kept are written (or
  // told on standard error).
  void Event_Close() override;

 private:
  // When the database was last tried (the monotonic clock); none before the start.
  std::optional<std::chrono::steady_clock::time_point> lastOpen_;
  Ref<Array<Ref<WebStyle>>> styleList_;
};

// The application object; nil when there is none.
Ref<class App> App();

}  // namespace kzq::consolo
