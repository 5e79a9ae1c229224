#include "Consolo/Core/App.h"

#include "Consolo/Core/CrashModule.h"
#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Features.h"
#include "Consolo/Core/LoginPage.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/SignalQuitTimer.h"
#include "Consolo/Core/Styles.h"
#include "Consolo/Core/UtilModule.h"
#include "Library/Clocks.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(App, "App", KZQ_PROPERTY(db), KZQ_PROPERTY(StartDate))

App::App() {
  _Port = 8080;
  _SecurePort = 443;
  _Protocol = 1;
  Timeout = 60;
  _LaunchString = "Launching...";
  _HeaderHTML = String();
  _DisconnectString = "The application has gone off-line. Please try again later.";
  _DefaultPage = "LoginPage";
  MajorVersion = 1;
  MinorVersion = 1;
  NonReleaseVersion = 25;
  LongVersion = "1.1";
  TrustedProxyVariable = "CONSOLO_TRUSTED_PROXY";
}

App::~App() {
  if (Features().applicationEnded) Features().applicationEnded();
  if (db) db->Close();
}

bool App::Event_UnhandledException(const RuntimeException& error) {
  bool reported = ExceptionHandled && ExceptionHandled->ExceptionObject() == error.ExceptionObject();
  if (!reported) ReportException(error, nullptr);
  return false;
}

String App::ApplicationIdentifier() { return "com.kzq.consolo"; }

Ref<WebPage> App::DefaultPage() {
  Ref<class Session> session = Session();
  if (!session) return nullptr;
  return session->LoginPage();
}

Ref<class Session> App::SessionAtIndex(int32_t index) const {
  return CastOrRaise<class Session>(WebApplication::SessionAtIndex(index));
}

Ref<class Session> App::SessionForControl(const Ref<WebControl>& control) const {
  return CastOrRaise<class Session>(WebApplication::SessionForControl(control));
}

Ref<class Session> App::SessionForControlID(const String& controlID) const {
  return CastOrRaise<class Session>(WebApplication::SessionForControlID(controlID));
}

Ref<class Session> App::SessionWithIdentifier(const String& identifier) const {
  return CastOrRaise<class Session>(WebApplication::SessionWithIdentifier(identifier));
}

Ref<WebSession> App::_CreateNewSession(const WebRequestContext& request, const String& identifier) {
  return New<class Session>(request, identifier);
}

Ref<Array<Ref<WebStyle>>> App::_Styles() {
  if (!styleList_) {
    styleList_ = New<Array<Ref<WebStyle>>>(4);
    styleList_->Set(0, WebStyle::_Create("_DefaultStyle"));
    styleList_->Set(1, New<MessageFromUserDialogStyle>());
    styleList_->Set(2, New<class RightAlignedTextStyle>());
    styleList_->Set(3, New<class BoldStyle>());
  }
  return styleList_;
}

void App::Event_Open(const std::vector<String>&) {
  StartDate = New<Date>();
  Started = clocks::SteadyNow();
  if (Features().applicationStarted) Features().applicationStarted();
  InstallCrashHandlers();
  // After the crash handlers: its flag handler takes SIGTERM over, so that a
  // terminate signal ends in an orderly quit.
  SignalQuitTimer::Init();
  db = OpenDatabase();
  lastOpen_ = clocks::SteadyNow();
  const std::string key = db ? StoredSecret(*db, "KnownBrowserKey", KnownBrowsers::kKeyBytes) : std::string();
  // Without one from the database, the cookies made now hold until the end of this run.
  Browsers.SetKey(key.empty() ? KnownBrowsers::NewKey() : key);
  WriteLog("App launched", true);
}

Ref<Database> App::NeededDatabase() {
  if (db) return db;
  const auto now = clocks::SteadyNow();
  if (lastOpen_ && now - *lastOpen_ < kReopenWait) return nullptr;
  lastOpen_ = now;
  // The reason of a failure is on standard error and in the log already.
  db = OpenDatabase();
  if (db) WriteLog("The database is open.", true);
  return db;
}

void App::Event_Close() {
  // No failure goes unwritten: the ones counted in this minute are summed
  // now, and so are the reports and exceptions dropped and not yet told.
  FailedLogins.FlushAll();
  const ReportClock::time_point now = ReportClock::now();
  ScriptErrorsDropped.FlushAll(now);
  ExceptionsDropped.FlushAll(now);
  WriteLog("App close", true);
  OwnWrites.Close();
  CloseLog();
}

Ref<class App> App() { return Ref<class App>(dynamic_cast<class App*>(WebApplication::Current())); }

}  // namespace kzq::consolo
