#include "Consolo/Core/Session.h"

#include "Consolo/Core/App.h"
#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Inspection/InfoPage.h"
#include "Consolo/Inspection/ObjectDetailsPage.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "Consolo/Messaging/ChatPage.h"
#include "Consolo/Messaging/MessagesPage.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(Session, "Session", KZQ_PROPERTY(db), KZQ_PROPERTY(Admin), KZQ_PROPERTY(Login),
                KZQ_PROPERTY(startdate), KZQ_PROPERTY(mainpage))

Session::Session(const WebRequestContext& request, const String& identifier) : WebSession(request, identifier) {}

Ref<WebPage> Session::StartPage(Start which) {
  // The login page, the hub and the home page are written with the pages
  // of the application; until then a session has none of them.
  switch (which) {
    case Start::Login: return nullptr;
    case Start::Hub: return nullptr;
    case Start::Home: return nullptr;
  }
  return nullptr;
}

Ref<class MessagesPage> Session::MessagesPage() { return PageInstance<class MessagesPage>(); }
Ref<class ChatPage> Session::ChatPage() { return PageInstance<class ChatPage>(); }
Ref<class ObjectsPage> Session::ObjectsPage() { return PageInstance<class ObjectsPage>(); }
Ref<class ObjectDetailsPage> Session::ObjectDetailsPage() { return PageInstance<class ObjectDetailsPage>(); }
Ref<class InfoPage> Session::InfoPage() { return PageInstance<class InfoPage>(); }

void Session::OpenSessionDatabase() {
  Ref<class App> app = App();
  if (app && Cast<SQLiteDatabase>(app->db)) db = app->db;
}

Session::Remembered Session::LogInFromCookie() {
  String cookie(Cookies().Value("AutoLogin"));
  if (cookie.IsEmpty()) return Remembered::NoCookie;
  Ref<PreparedSQLStatement> statement =
      PrepareStatement(*db, "SELECT Login, Admin FROM Users WHERE Deleted<>1 AND LoginSecret=? ");
  if (db->Error()) {
    WriteLog(db->ErrorMessage(), true);
    return Remembered::DatabaseError;
  }
  BindText(statement, 0, RememberMeDigest(cookie));
  Ref<RecordSet> rows = statement->SQLSelect();
  if (db->Error()) {
    WriteLog(db->ErrorMessage(), true);
    return Remembered::DatabaseError;
  }
  if (!rows || rows->IsEOF()) return Remembered::NoAccount;
  Login = FieldText(rows->Field("Login"));
  Admin = rows->Field("Admin")->BooleanValue();
  WriteLog("Autologin of " + Login + " from " + RemoteAddress(), true);
  return Remembered::LoggedIn;
}

void Session::Event_Open() {
  startdate = New<Date>();
  OpenSessionDatabase();
  switch (LogInFromCookie()) {
    case Remembered::NoCookie:
    case Remembered::NoAccount:
      if (Ref<WebPage> login = StartPage(Start::Login)) login->Show();
      break;
    case Remembered::DatabaseError:
      // No page: the framework shows the default page, the login page.
      break;
    case Remembered::LoggedIn:
      if (Ref<WebPage> home = StartPage(Admin ? Start::Hub : Start::Home)) {
        home->Show();
        mainpage = home;
      }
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
    Ref<PreparedSQLStatement> statement = PrepareStatement(*db, "UPDATE Users SET LoginSecret=NULL WHERE Login=?");
    if (db->Error()) {
      WriteLog(db->ErrorMessage(), true);
    } else {
      BindText(statement, 0, login);
      statement->SQLExecute();
      if (db->Error()) WriteLog(db->ErrorMessage(), true);
    }
  }
  for (int32_t i = PageCount() - 1; i >= 0; --i) PageAtIndex(i)->Close();
  if (Ref<WebPage> page = StartPage(Start::Login)) page->Show();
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

bool Session::Event_JavaScriptError(const String& error, const String& userDetails) {
  WriteLog("JavaScriptError", true);
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  record->Column("ErrorMessage", ToUTF8(error));
  record->Column("UserDetails", ToUTF8(userDetails));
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
