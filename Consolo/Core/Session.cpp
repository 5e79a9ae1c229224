/*
 * Carries a visitor's session from opening to logout and keeps its login in step with the stored
 * account. Event_Open opens the database, tries the remember-me cookie and shows the home or login
 * page. LoggedInAs keeps a snapshot of the account, which KeepAccount later compares with a fresh
 * read. A deleted account or a new password goes through EndLogin to CloseLogin, which LogOut uses
 * too. The two error events record script errors and unhandled exceptions within the session's
 * quotas and count the others as dropped.
 */
#include "Consolo/Core/Session.h"

#include <string>

#include "Consolo/Core/Accounts.h"
#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Core/App.h"
#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Features.h"
#include "Consolo/Core/LoginPage.h"
#include "Consolo/Core/UtilModule.h"
#include "Web/WebTimer.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(Session, "Session", KZQ_PROPERTY(db), KZQ_PROPERTY(Admin), KZQ_PROPERTY(Login),
                KZQ_PROPERTY(startdate), KZQ_PROPERTY(mainpage))

Session::Session(const WebRequestContext& request, const String& identifier) : WebSession(request, identifier) {}

namespace {

// What the login page says when a change made elsewhere ended the login.
const char* const kAccountDeleted = "Your account has been deleted. You have been logged out.";
const char* const kNewPassword =
    "Your password has been changed. You have been logged out: please log in with the new password.";
const char* const kNoLongerAdministrator = "You are no longer an administrator.";
const char* const kNotDone = "What you just did has not been done.";

// The text, and when the user acted on the control (a timer's tick is no act) that it was not done.
String Told(const char* text, const WebControl* target) {
  const bool acted = target && !dynamic_cast<const WebTimer*>(target);
  return acted ? String(text) + EndOfLine() + kNotDone : String(text);
}

// Gives 0 for text that is empty, not all digits or longer than 18 digits, and the session uses 0
// for no account. Eighteen digits always fit in an int64_t, so stoll cannot overflow: "42" gives
// 42, "-1" gives 0.
int64_t RowIDOf(const String& rowID) {
  const std::string digits = rowID.ToUTF8();
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return 0;
  return std::stoll(digits);
}

}  // namespace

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

// True only when the account was read just now and is still an administrator's. A failed read
// therefore refuses too, but leaves the login and Admin as they are; KeepAccount has then already
// told the user.
bool Session::KeepAdministratorRights(const WebControl* target) {
  if (Login.IsEmpty()) return false;
  bool admin = false;
  if (KeepAccount(target, &admin) != AccountCheck::Kept) return false;
  if (admin) return true;
  // Cleared before ShowHomePage, which hands this session to the home page's maker: that must not
  // find Admin still set.
  Admin = false;
  ShowHomePage();
  MsgBox(Told(kNoLongerAdministrator, target));
  return false;
}

Session::AccountCheck Session::KeepAccount(const WebControl* target) { return KeepAccount(target, nullptr); }

Session::AccountCheck Session::KeepAccount(const WebControl* target, bool* admin) {
  if (Login.IsEmpty()) return AccountCheck::Kept;
  Ref<class App> app = App();
  Ref<Database> database = app && app->db ? app->db : db;
  // Starts as a failed read, so that having no database takes the same default branch as a
  // database error: logged, told to the user, login kept.
  AccountResult<Account> account{AccountStatus::ReadFailed, "No database open.", {}};
  if (database) account = SessionAccount(*database, accountRowID_, Login, seed_);
  switch (account.status) {
    case AccountStatus::Done:
      break;
    case AccountStatus::NoAccount:
      EndLogin(Told(kAccountDeleted, target));
      return AccountCheck::Ended;
    default:
      WriteLog(account.error, true);
      MsgBox("Database error. Please try again later.");
      return AccountCheck::Unknown;
  }
  // A new password, or the old one set anew, since the login.
  if (!passwordHash_.IsEmpty() && (!SameText(passwordHash_, account.value.passwordHash) ||
                                   passwordsSet_ != account.value.passwordsSet)) {
    EndLogin(Told(kNewPassword, target));
    return AccountCheck::Ended;
  }
  // The comparison is over, so the values just read become the base for the next one. Taking them
  // over any earlier would hide a new password.
  accountRowID_ = RowIDOf(account.value.rowID);
  seed_ = account.value.seed;
  passwordHash_ = account.value.passwordHash;
  passwordsSet_ = account.value.passwordsSet;
  // Renamed meanwhile: the login goes on under the account's new name.
  Login = account.value.login;
  if (admin) *admin = account.value.admin;
  return AccountCheck::Kept;
}

void Session::LoggedInAs(const Account& account) {
  accountRowID_ = RowIDOf(account.rowID);
  seed_ = account.seed;
  passwordHash_ = account.passwordHash;
  passwordsSet_ = account.passwordsSet;
  Login = account.login;
  Admin = account.admin;
}

// Takes over the new password values when the changed row is this session's own. Without this the
// next KeepAccount would find a different hash and end the login.
void Session::ChangedAccount(const String& rowID) {
  // The test for 0 is needed because RowIDOf also gives 0 for unusable text, which would otherwise
  // match a session without an account.
  if (accountRowID_ == 0 || RowIDOf(rowID) != accountRowID_) return;
  Ref<class App> app = App();
  Ref<Database> database = app && app->db ? app->db : db;
  if (!database) return;
  const AccountResult<Account> account = SessionAccount(*database, accountRowID_, Login, seed_);
  if (!account.Done()) return;  // the next check reads it again
  passwordHash_ = account.value.passwordHash;
  passwordsSet_ = account.value.passwordsSet;
  Login = account.value.login;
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
  LoggedInAs(account.value);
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

void Session::CloseLogin() {
  Admin = false;
  Login = String();
  accountRowID_ = 0;
  seed_ = String();
  passwordHash_ = String();
  passwordsSet_ = 0;
  // Backwards, because a closed page leaves the session's list and the pages after it would move
  // to lower indexes.
  for (int32_t i = PageCount() - 1; i >= 0; --i) PageAtIndex(i)->Close();
  // The pages are gone from the session: this is a new login page.
  LoginPage()->Show();
}

void Session::EndLogin(const String& reason) {
  // Logged before CloseLogin, which empties Login. The message to the user comes last, once the
  // old pages are closed and the new login page is shown.
  WriteLog("Login of " + Login + " from " + RemoteAddress() + " ended: " + reason, true);
  Cookies().Remove("AutoLogin");
  CloseLogin();
  MsgBox(reason);
}

void Session::LogOut() {
  String login = Login;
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
  CloseLogin();
}

bool Session::Event_JavaScriptError(const String& error, const String& userDetails) {
  const ReportClock::time_point now = ReportClock::now();
  // The slot is used up here, before a database is known to be there, so a report that then cannot
  // be stored still counts.
  if (!scriptErrorQuota_.Take(!Login.IsEmpty(), now)) {
    if (Ref<class App> app = App()) app->ScriptErrorsDropped.Drop(now);
    return false;
  }
  WriteLog("JavaScriptError", true);
  // A report may come before the channel's hello, and so before Open.
  if (!db) OpenSessionDatabase();
  if (!db) return false;  // no database to store it in
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  // Converted first because the limit counts UTF-8 bytes. Each text has its own 16 KiB, so the two
  // together can take 32 KiB of a record.
  record->Column("ErrorMessage", CutScriptErrorText(ToUTF8(error)));
  record->Column("UserDetails", CutScriptErrorText(ToUTF8(userDetails)));
  record->Column("Login", Login);
  record->Column("IP", RemoteAddress());
  if (Ref<WebPage> page = CurrentPage()) record->Column("CurrentPage", page->Name());
  record->DateColumn("Timestamp", New<Date>());
  record->Column("Browser", BrowserName(*this));
  record->Column("Platform", PlatformName(*this));
  Ref<class App> app = App();
  // Without an App the insert goes straight to db, and the comma expression makes the result from
  // its error state.
  const bool written = app ? app->OwnWrites.Insert(db, "JavaScriptErrors", record)
                           : (db->InsertRecord("JavaScriptErrors", record), !db->Error());
  if (!written) WriteLog("Database Error: " + db->ErrorMessage(), true);
  db->Commit();
  return false;
}

bool Session::Event_UnhandledException(const RuntimeException& error) {
  Ref<class App> app = App();
  // Set before the quotas are asked, so a dropped exception is noted here as well.
  if (app) app->ExceptionHandled = error;
  const ReportClock::time_point now = ReportClock::now();
  const bool loggedIn = !Login.IsEmpty();
  // Allows only looks, so an exception that the application's rate refuses costs the session
  // nothing. The order matters the other way too: a session with 30 in the last minute fails the
  // first test and, by short circuit, uses up none of the application's 60.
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
