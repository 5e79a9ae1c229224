#include "Consolo/Core/Session.h"

#include "Consolo/Administration/FileBrowserPage.h"
#include "Consolo/Administration/SQLPage.h"
#include "Consolo/Administration/UsersPage.h"
#include "Consolo/Core/Accounts.h"
#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Core/App.h"
#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/LoginPage.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Hub/AdminPage.h"
#include "Consolo/Hub/ExceptionsPage.h"
#include "Consolo/Hub/JavaScriptErrorPage.h"
#include "Consolo/Hub/LogPage.h"
#include "Consolo/Hub/SessionsPage.h"
#include "Consolo/Hub/TestPage.h"
#include "Consolo/Inspection/InfoPage.h"
#include "Consolo/Inspection/ObjectDetailsPage.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "Consolo/Messaging/ChatPage.h"
#include "Consolo/Messaging/MessagesPage.h"
#include "Consolo/Messaging/UserPage.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(Session, "Session", KZQ_PROPERTY(db), KZQ_PROPERTY(Admin), KZQ_PROPERTY(Login),
                KZQ_PROPERTY(startdate), KZQ_PROPERTY(mainpage))

Session::Session(const WebRequestContext& request, const String& identifier) : WebSession(request, identifier) {}

// ---- pages ------------------------------------------------------------------------

Ref<class TestPage> Session::TestPage() { return PageInstance<class TestPage>(); }
Ref<class MessagesPage> Session::MessagesPage() { return PageInstance<class MessagesPage>(); }
Ref<class AdminPage> Session::AdminPage() { return PageInstance<class AdminPage>(); }
Ref<class SessionsPage> Session::SessionsPage() { return PageInstance<class SessionsPage>(); }
Ref<class JavaScriptErrorPage> Session::JavaScriptErrorPage() { return PageInstance<class JavaScriptErrorPage>(); }
Ref<class ExceptionsPage> Session::ExceptionsPage() { return PageInstance<class ExceptionsPage>(); }
Ref<class LoginPage> Session::LoginPage() { return PageInstance<class LoginPage>(); }
Ref<class UsersPage> Session::UsersPage() { return PageInstance<class UsersPage>(); }
Ref<class SQLPage> Session::SQLPage() { return PageInstance<class SQLPage>(); }
Ref<class LogPage> Session::LogPage() { return PageInstance<class LogPage>(); }
Ref<class ObjectsPage> Session::ObjectsPage() { return PageInstance<class ObjectsPage>(); }
Ref<class ObjectDetailsPage> Session::ObjectDetailsPage() { return PageInstance<class ObjectDetailsPage>(); }
Ref<class UserPage> Session::UserPage() { return PageInstance<class UserPage>(); }
Ref<class InfoPage> Session::InfoPage() { return PageInstance<class InfoPage>(); }
Ref<class FileBrowserPage> Session::FileBrowserPage() { return PageInstance<class FileBrowserPage>(); }
Ref<class ChatPage> Session::ChatPage() { return PageInstance<class ChatPage>(); }

void Session::ShowHomePage() {
  Ref<WebPage> home = Admin ? Ref<WebPage>(AdminPage()) : Ref<WebPage>(UserPage());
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
  if (app && Cast<SQLiteDatabase>(app->db)) db = app->db;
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
    if (!cleared.Done()) WriteLog(cleared.error, true);
  }
  for (int32_t i = PageCount() - 1; i >= 0; --i) PageAtIndex(i)->Close();
  // The pages are gone from the session: this is a new login page.
  LoginPage()->Show();
}

bool Session::SendMessage(const String& fromLogin, const String& toLogin, const String& message) {
  String failure;
  if (!db) {
    failure = "No database open.";
  } else {
    Ref<DatabaseRecord> record = New<DatabaseRecord>();
    record->Column("Message", message);
    record->Column("FromLogin", fromLogin);
    record->Column("ToLogin", toLogin);
    record->DateColumn("Timestamp", New<Date>());
    record->BooleanColumn("MessageRead", false);
    db->InsertRecord("Messages", record);
    if (db->Error()) failure = db->ErrorMessage();
    db->Commit();
  }
  if (failure.IsEmpty()) return true;
  WriteLog("Failed to send a message from " + fromLogin + " to " + toLogin + ": " + failure, true);
  MsgBox("The message could not be sent." + EndOfLine() + failure);
  return false;
}

void Session::CheckMessage(const Ref<WebPage>& page) {
  for (const Ref<MessageFromUserDialog>& dialog : MessageFromUserDialogs) dialog->Close();
  MessageFromUserDialogs.clear();
  if (!db) return;
  Ref<PreparedSQLStatement> statement =
      PrepareStatement(*db, "select RowID, ToLogin, Message, FromLogin from Messages where MessageRead = 0 and ToLogin = ?");
  // A statement that cannot be made shows nothing.
  if (!statement) return;
  BindText(statement, 0, Login);
  Ref<RecordSet> rows = statement->SQLSelect();
  if (!rows) return;
  for (; !rows->IsEOF(); rows->MoveNext()) {
    String from = FieldText(rows->Field("FromLogin"));
    String to = FieldText(rows->Field("ToLogin"));
    String message = FieldText(rows->Field("Message"));
    String rowID = FieldText(rows->Field("RowID"));
    Ref<MessageFromUserDialog> dialog = New<MessageFromUserDialog>();
    dialog->SetVerticalCenter(page->Height() / 2);
    dialog->SetHorizontalCenter(page->Width() / 2);
    dialog->Message->SetText(message);
    dialog->From->SetText("Message from " + from);
    dialog->FromLogin = from;
    dialog->ToLogin = to;
    dialog->RowID = rowID;
    page->AddControl(dialog);
    dialog->Show();
    MessageFromUserDialogs.push_back(dialog);
  }
}

bool Session::Event_JavaScriptError(const String& error, const String& userDetails) {
  const ReportClock::time_point now = ReportClock::now();
  if (!scriptErrorQuota_.Take(!Login.IsEmpty(), now)) {
    if (Ref<class App> app = App()) app->ScriptErrorsDropped.Drop(now);
    return false;
  }
  WriteLog("JavaScriptError", true);
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  record->Column("ErrorMessage", CutScriptErrorText(ToUTF8(error)));
  record->Column("UserDetails", CutScriptErrorText(ToUTF8(userDetails)));
  record->Column("Login", Login);
  record->Column("IP", RemoteAddress());
  if (Ref<WebPage> page = CurrentPage()) record->Column("CurrentPage", page->Name());
  record->DateColumn("Timestamp", New<Date>());
  record->Column("Browser", BrowserName(*this));
  record->Column("Platform", PlatformName(*this));
  db->InsertRecord("JavaScriptErrors", record);
  if (db->Error()) WriteLog("Database Error: " + db->ErrorMessage(), true);
  db->Commit();
  return false;
}

bool Session::Event_UnhandledException(const RuntimeException& error) {
  if (Ref<class App> app = App()) app->ExceptionHandled = error;
  ReportException(error, this);
  return false;
}

bool Session::Event_AllowUnsupportedBrowser(String&, bool&) { return true; }

Ref<class Session> Session() { return Cast<class Session>(WebSession::Current()); }

Ref<class MessagesPage> MessagesPage() { return Session()->MessagesPage(); }
Ref<class ChatPage> ChatPage() { return Session()->ChatPage(); }
Ref<class ObjectsPage> ObjectsPage() { return Session()->ObjectsPage(); }
Ref<class ObjectDetailsPage> ObjectDetailsPage() { return Session()->ObjectDetailsPage(); }
Ref<class InfoPage> InfoPage() { return Session()->InfoPage(); }

}  // namespace kzq::consolo
