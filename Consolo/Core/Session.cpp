#include "Consolo/Core/Session.h"

#include "Consolo/Core/Accounts.h"
#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Core/App.h"
#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Features.h"
#include "Consolo/Core/LoginPage.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(Session, "Session", KZQ_PROPERTY(db), KZQ_PROPERTY(Admin), KZQ_PROPERTY(Login),
                KZQ_PROPERTY(startdate), KZQ_PROPERTY(mainpage))

Session::Session(const WebRequestContext& request, const String& identifier) : WebSession(request, identifier) {}

void Session::ShowHomePage() {
  Ref<WebPage> home = Features().homePage ? Features().homePage(*this) : Ref<WebPage>(LoginPage());
  home->Show();
  mainpage = home;
}

void Session::ShowMainPage() {
  Ref<WebPage> page = mainpage;
  if (Login.IsEmpty() || !page || (!Admin && Cast<AdminOnlyPage>(page))) page = LoginPage();
  page->Show();
}

bool Session::KeepAdministratorRights() {
  Ref<class App> app = App();
  switch (app && app->db ? CurrentRights(*app->db, Login) : AccountRights::Unknown) {
    case AccountRights::Administrator:
      return true;
    case AccountRights::User:
      Admin = false;
      ShowHomePage();
      return false;
    case AccountRights::None:
      LogOut();
      return false;
    case AccountRights::Unknown:
      break;
  }
  MsgBox("Database error. Please try again later.");
  return false;
}

void Session::OpenSessionDatabase() {
  Ref<class App> app = App();
  if (!app) return;
  Ref<Database> opened = app->NeededDatabase();
  if (Cast<SQLiteDatabase>(opened)) db = opened;
}

Session::Remembered Session::LogInFromCookie() {
  String cookie(Cookies().Value("AutoLogin"));
  if (cookie.IsEmpty()) return Remembered::NoCookie;
  const AccountResult<Account> account = FindByRememberMeToken(*db, cookie);
  if (account.status == AccountStatus::ReadFailed) {
    WriteLog(account.error, true);
    return Remembered::DatabaseError;
  }
  if (!account.Done()) return Remembered::NoAccount;
  Login = account.value.login;
  Admin = account.value.admin;
  WriteLog("Autologin of " + Login + " from " + RemoteAddress(), true);
  return Remembered::LoggedIn;
}

void Session::Event_Open() {
  startdate = New<Date>();
  OpenSessionDatabase();
  switch (LogInFromCookie()) {
    case Remembered::NoCookie:
    case Remembered::NoAccount:
      LoginPage()->Show();
      break;
    case Remembered::DatabaseError:
      // No page: the framework shows the default page, the login page.
      break;
    case Remembered::LoggedIn:
      ShowHomePage();
      break;
  }
}

void Session::LogOut() {
  String login = Login;
  Admin = false;
  Login = String();
  Cookies().Remove("AutoLogin");
  // A copy of the cookie taken before the logout must not log anyone in.
  if (db && !login.IsEmpty()) {
    const AccountResult<> cleared = ClearRememberMeToken(*db, login);
    // Not written (a full disk, say): the token is refused all the same
    // (ClearRememberMeToken holds it) until the table takes the change.
    if (!cleared.Done()) {
      WriteLog("Logout of " + login + ": the remember-me token could not be cleared in the database (" + cleared.error +
                   "); it is refused until it is.",
               true, true);
    }
  }
  for (int32_t i = PageCount() - 1; i >= 0; --i) PageAtIndex(i)->Close();
  // The pages are gone from the session: this is a new login page.
  LoginPage()->Show();
}

bool Session::Event_JavaScriptError(const String& error, const String& userDetails) {
  const ReportClock::time_point now = ReportClock::now();
  if (!scriptErrorQuota_.Take(!Login.IsEmpty(), now)) {
    if (Ref<class App> app = App()) app->ScriptErrorsDropped.Drop(now);
    return false;
  }
  WriteLog("JavaScriptError", true);
  // A report may come before the channel's hello, and so before Open.
  if (!db) OpenSessionDatabase();
  if (!db) return false;  // no database to store it in
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  record->Column("ErrorMessage", CutScriptErrorText(ToUTF8(error)));
  record->Column("UserDetails", CutScriptErrorText(ToUTF8(userDetails)));
  record->Column("Login", Login);
  record->Column("IP", RemoteAddress());
  if (Ref<WebPage> page = CurrentPage()) record->Column("CurrentPage", page->Name());
  record->DateColumn("Timestamp", New<Date>());
  record->Column("Browser", BrowserName(*this));
  record->Column("Platform", PlatformName(*this));
  Ref<class App> app = App();
  const bool written = app ? app->OwnWrites.Insert(db, "JavaScriptErrors", record)
                           : (db->InsertRecord("JavaScriptErrors", record), !db->Error());
  if (!written) WriteLog("Database Error: " + db->ErrorMessage(), true);
  db->Commit();
  return false;
}

bool Session::Event_UnhandledException(const RuntimeException& error) {
  Ref<class App> app = App();
  if (app) app->ExceptionHandled = error;
  const ReportClock::time_point now = ReportClock::now();
  const bool loggedIn = !Login.IsEmpty();
  if (!exceptionQuota_.Allows(loggedIn, now) || (app && !app->SessionExceptions.Take(now))) {
    if (app) app->ExceptionsDropped.Drop(now);
    return true;
  }
  exceptionQuota_.Take(loggedIn, now);
  ReportException(error, this);
  return false;
}

bool Session::Event_AllowUnsupportedBrowser(String&, bool&) { return true; }

Ref<class Session> Session() { return Cast<class Session>(WebSession::Current()); }

}  // namespace kzq::consolo
