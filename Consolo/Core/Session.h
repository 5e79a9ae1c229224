// The session class of Consolo: one per browser. It holds who is logged in
// (Login, Admin), the session's handle of the application's one database
// connection, when it opened and the user's home page (mainpage). A new
// session is logged in from its remember-me cookie "AutoLogin" when the
// cookie's digest belongs to an account that is not deleted; LogOut ends the
// login.
//
// A login is of an account, the row of Users it was made with, not of a
// name. Before each message of the browser to one of the console's pages
// (KeepAccount, asked by the pages) the session reads that row anew: an
// account renamed meanwhile goes on under its new name (Login follows it);
// one marked deleted or removed, or given a new password since the login
// (its hash changed, however that was done, or its password set anew
// through Edit User, even to the one it had), ends the login, the message
// is not acted on, and the login page says why.
// It records the script errors and unhandled exceptions of its browser. What a feature keeps per session (the message pop-ups of
// Messaging) is the feature's own, in FeatureState.
//
// Every page class of the application has one implicit instance per
// session, made on first use by the session's getter named like the class
// (Session::AdminPage(), ...), and a global accessor of the same name that
// calls the getter on Session(). The getters are declared here, with the
// page classes only named, and defined with their pages: the core knows no
// page of the features.
//
// The texts of the framework's error dialog, thank-you page and no-script
// notice are the framework's own defaults (keys "Session.ErrorDialogQuestion"
// and so on).
//
// Session() is the session of the request being handled. Since the function
// shares its name with the class, the class is written "class Session" where
// the function is in scope.
#pragma once

#include <map>
#include <memory>
#include <typeindex>

#include "Consolo/Core/ScriptErrorLimits.h"
#include "Library/Database.h"
#include "Library/Date.h"
#include "Web/WebPage.h"
#include "Web/WebSession.h"

namespace kzq::consolo {

struct Account;
class AdminPage;
class ChatPage;
class ExceptionsPage;
class FileBrowserPage;
class InfoPage;
class JavaScriptErrorPage;
class LogPage;
class LoginPage;
class MessagesPage;
class ObjectDetailsPage;
class ObjectsPage;
class SQLPage;
class SessionsPage;
class TestPage;
class UserPage;
class UsersPage;

class Session : public WebSession {
  KZQ_OBJECT(Session, WebSession)
  Session(const WebRequestContext& request, const String& identifier);

  // The application's connection (App.db), taken over by OpenSessionDatabase.
  Ref<Database> db;
  bool Admin = false;
  // The logged-in user's login name; empty while nobody is logged in.
  String Login;
  // When the session opened.
  Ref<Date> startdate;
  // The user's home page, which every Back action shows.
  Ref<WebPage> mainpage;

  // The page getters: the session's one implicit instance of each page
  // class, made on first use (never shown by the getter). One line each,
  // in this order: TestPage, MessagesPage, AdminPage, SessionsPage,
  // JavaScriptErrorPage, ExceptionsPage, LoginPage, UsersPage, SQLPage,
  // LogPage, ObjectsPage, ObjectDetailsPage, UserPage, InfoPage,
  // FileBrowserPage, ChatPage.
  // They may be called on any session, not only the current one. Each is
  // defined in its page's source.
  Ref<class TestPage> TestPage();
  Ref<class MessagesPage> MessagesPage();
  Ref<class AdminPage> AdminPage();
  Ref<class SessionsPage> SessionsPage();
  Ref<class JavaScriptErrorPage> JavaScriptErrorPage();
  Ref<class ExceptionsPage> ExceptionsPage();
  Ref<class LoginPage> LoginPage();
  Ref<class UsersPage> UsersPage();
  Ref<class SQLPage> SQLPage();
  Ref<class LogPage> LogPage();
  Ref<class ObjectsPage> ObjectsPage();
  Ref<class ObjectDetailsPage> ObjectDetailsPage();
  Ref<class UserPage> UserPage();
  Ref<class InfoPage> InfoPage();
  Ref<class FileBrowserPage> FileBrowserPage();
  Ref<class ChatPage> ChatPage();

  // After a login: the hub for an administrator, the home page for anyone
  // else (the home-page hook, Features.h), shown and kept as mainpage.
  void ShowHomePage();
  // What a Back action shows: mainpage; the login page while nobody is
  // logged in, when there is no mainpage, or when mainpage is a page of
  // administrators and the user is none.
  void ShowMainPage();

  // Reads the session's account anew from table Users, as KeepAccount does
  // and in the same one query: true while it is an administrator's. An
  // account that is no longer one loses its rights here, and the session
  // shows, in place of what was asked: for an account without Admin, the
  // user's home page, kept as mainpage (Admin False), with a message box
  // that says so; for one whose login KeepAccount ends, the login page.
  // When Users cannot be read nothing changes and the user is told to try
  // again later. Target is the control whose message is about to be handled
  // (nil when a page is about to be shown): after a user's act the message
  // box also says that it was not done.
  bool KeepAdministratorRights(const WebControl* target = nullptr);

  // What KeepAccount found.
  enum class AccountCheck {
    Kept,     // nobody is logged in, or the account is as it was (Login follows a rename)
    Ended,    // the account was deleted or removed, or has a new password: the login is ended
    Unknown,  // Users could not be read (logged); the user is told to try again later
  };
  // Reads the session's account anew from table Users, in one query through
  // its RowID (or, for a login made without one, the unique index of the
  // login; a second query, by the account's seed, only when another account
  // holds that RowID after the table was rebuilt), and acts on it as the
  // class comment says. Target is the control whose message is about to be
  // handled: when it is one the user acted on (not a timer), the login page
  // says that it was not done.
  AccountCheck KeepAccount(const WebControl* target);
  // The account of the login: what a login through the login page or the
  // remember-me cookie found.
  void LoggedInAs(const Account& account);
  // After this session changed the account of that RowID: when it is the
  // session's own, the session takes over its new name and password, so
  // that the change does not end its own login.
  void ChangedAccount(const String& rowID);
  // The RowID of the session's account; 0 while it is not known.
  int64_t AccountRowID() const { return accountRowID_; }

  // Takes over the application's connection when it is an SQLite one; while
  // the application has none, it tries to open it again (App::NeededDatabase).
  void OpenSessionDatabase();

  // What the remember-me cookie gave.
  enum class Remembered {
    NoCookie,       // no "AutoLogin" cookie
    NoAccount,      // no account that is not deleted has the cookie's digest
    DatabaseError,  // the lookup failed (logged)
    LoggedIn,       // Login and Admin are set, the auto-login is logged
  };
  // Looks the account up by the digest of the "AutoLogin" cookie. Without a
  // database, a cookie raises NilObjectException.
  Remembered LogInFromCookie();

  // Ends the login because the account was deleted or given a new password
  // elsewhere: as LogOut, but the account's stored remember-me digest stays
  // as the change left it (a login made meanwhile in another browser keeps
  // its token), and the login page shows the reason in a message box.
  void EndLogin(const String& reason);

  // Ends the login: Admin false, Login empty, the cookie "AutoLogin" removed
  // and the account's stored remember-me digest cleared (so a copy of the
  // cookie logs nobody in), every page closed, the login page shown.
  void LogOut();

  // What a feature keeps for this session: the one object of class T, made
  // on first use and gone with the session.
  template <class T>
  T& FeatureState() {
    std::shared_ptr<void>& state = featureState_[std::type_index(typeid(T))];
    if (!state) state = std::make_shared<T>();
    return *static_cast<T*>(state.get());
  }

  // Events.
  void Event_Open() override;
  // One row in JavaScriptErrors per report, within the bounds of
  // ScriptErrorLimits.h: a report past them is only counted, and a text
  // longer than 16 KiB is stored cut. A report that comes before the
  // session's Open (before its browser's channel) takes over the
  // application's connection first.
  bool Event_JavaScriptError(const String& error, const String& userDetails) override;
  // Records the exception (log and table Exceptions) with the session's
  // details, within the bounds of ScriptErrorLimits.h. One past them is only
  // counted, and marked handled (true) so that the framework writes it
  // nowhere either.
  bool Event_UnhandledException(const RuntimeException& error) override;
  // Every browser is served.
  bool Event_AllowUnsupportedBrowser(String& message, bool& showMessage) override;

 private:
  // KeepAccount, giving also whether the account is an administrator's.
  AccountCheck KeepAccount(const WebControl* target, bool* admin);
  // Admin, Login and the account's tie emptied, every page closed, the login page shown.
  void CloseLogin();
  // The account the login is of: its RowID in Users (0: not known yet, it
  // is then found by Login at the next check), its seed, and its password
  // hash and how many times its password had been set (Account::passwordsSet)
  // at the login (empty hash: both taken at the next check).
  int64_t accountRowID_ = 0;
  String seed_;
  String passwordHash_;
  uint64_t passwordsSet_ = 0;
  ScriptErrorQuota scriptErrorQuota_;
  ScriptErrorQuota exceptionQuota_;
  std::map<std::type_index, std::shared_ptr<void>> featureState_;
};

// The session of the request being handled; nil outside one.
Ref<class Session> Session();

}  // namespace kzq::consolo
