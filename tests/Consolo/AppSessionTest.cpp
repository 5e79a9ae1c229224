// The application object and the session: settings, start-up, styles,
// session lookups, the remember-me opening, the logout, error recording
// (one row per exception and per script error) and sending messages.
#include "ConsoloTestSupport.h"
#include <signal.h>

#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Core/SignalQuitTimer.h"
#include "Consolo/Core/Styles.h"
#include "Consolo/Messaging/MessageDialogs.h"

namespace kzq::consolo::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using AppTest = ConsoloTest;

// Nothing here calls Start(), so these are the values the constructor alone leaves behind: db and
// StartDate are still null, and DefaultPage() yields nothing because it needs a current session.
TEST_F(AppTest, TheConstructorWritesTheWebSettings) {
  EXPECT_EQ(app->_Port, 8080);
  EXPECT_EQ(app->_SecurePort, 443);
  EXPECT_EQ(app->_Protocol, 1);
  EXPECT_EQ(app->Timeout, 60);
  EXPECT_EQ(app->_LaunchString, "Launching...");
  EXPECT_TRUE(app->_HeaderHTML.IsEmpty());
  EXPECT_EQ(app->_DisconnectString, "The application has gone off-line. Please try again later.");
  EXPECT_EQ(app->_DefaultPage, "LoginPage");
  EXPECT_EQ(app->ApplicationIdentifier(), "com.kzq.consolo");
  EXPECT_EQ(app->MajorVersion, 1);
  EXPECT_EQ(app->MinorVersion, 1);
  EXPECT_EQ(app->NonReleaseVersion, 25);
  EXPECT_EQ(app->LongVersion, "1.1");
  EXPECT_EQ(App().get(), app.get());
  EXPECT_FALSE(app->db);
  EXPECT_FALSE(app->StartDate);
  EXPECT_FALSE(app->DefaultPage()) << "no session is current";
}

TEST_F(AppTest, TheFirstStartCreatesTheDatabaseAndLogsTheLaunch) {
  // Taken before Start(), so a StartDate set during the start can't be earlier. Equal values pass
  // too, as both may fall in the same second.
  Ref<Date> before = New<Date>();
  Start();
  ASSERT_TRUE(app->StartDate);
  EXPECT_GE(app->StartDate->TotalSeconds(), before->TotalSeconds());
  ASSERT_TRUE(app->db);
  // A new database comes with five accounts; the tests below use them by login: Admin, Joe, Peter,
  // Bob and Guest.
  EXPECT_EQ(Count("Users"), 5);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"App launched"});
  EXPECT_EQ(Column("SELECT Message FROM LogMessages", "Message"), std::vector<std::string>{"App launched"});
  app->Event_Close();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"App launched", "App close"}));
  // Two rows need ORDER BY rowid to come back in the order they were inserted, as SQL promises no
  // order without it. The single row above could do without.
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message"),
            (std::vector<std::string>{"App launched", "App close"}));
}

TEST_F(AppTest, WithoutADatabaseTheApplicationStillStarts) {
  // A directory standing where the database file belongs can't be opened as a database, so
  // connecting fails without any change to the application.
  std::filesystem::create_directory(folder / "database.rsd");
  Start();
  EXPECT_FALSE(app->db);
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  // rfind with position 0 can match at the very start of the text and nowhere else, so a result of
  // 0 means "begins with". The rest of the line, the reason for the failure, is left open.
  EXPECT_EQ(log[0].rfind("Failed to connect to database: ", 0), 0u);
  EXPECT_EQ(log[1], "App launched");
  // The server listens all the same.
  ASSERT_TRUE(app->Start({"--port=0"}));
  // Port 0 asks the system for any free port, so Port() has to report the one actually bound and
  // not the 0 that was passed.
  EXPECT_GT(app->Port(), 0);
  app->Stop();
}

TEST_F(AppTest, TheStyleListIsMadeOnce) {
  Ref<Array<Ref<WebStyle>>> styles = app->_Styles();
  ASSERT_EQ(styles->Count(), 4);
  std::vector<std::string> names;
  for (const Ref<WebStyle>& style : styles->Items()) names.push_back(style->Name().ToUTF8());
  EXPECT_EQ(names, (std::vector<std::string>{"_DefaultStyle", "MessageFromUserDialogStyle", "RightAlignedTextStyle",
                                             "BoldStyle"}));
  EXPECT_TRUE(Cast<MessageFromUserDialogStyle>(styles->At(1)));
  Ref<Array<Ref<WebStyle>>> again = app->_Styles();
  // Pointers are compared, not contents: the second call must hand back the very same array with
  // the same style objects in it. A list rebuilt with equal styles would fail here.
  EXPECT_EQ(again.get(), styles.get());
  EXPECT_EQ(again->At(3).get(), styles->At(3).get());
  EXPECT_NE(styles->At(3).get(), BoldStyle().get()) << "the list holds instances of its own";
  EXPECT_NE(app->StyleSheetText().find("font-weight: bold"), std::string::npos);
}

TEST_F(AppTest, SessionsAreLookedUpWithTheApplicationsType) {
  Start();
  TestBrowser& first = Browse();
  TestBrowser& second = Browse();
  ASSERT_EQ(app->SessionCount(), 2);
  EXPECT_EQ(app->SessionAtIndex(0).get(), SessionOf(first).get());
  EXPECT_EQ(app->SessionAtIndex(1).get(), SessionOf(second).get());
  // With two sessions the valid indexes are 0 and 1, so 2 is the first one past the end. Unlike
  // this, the lookups by identifier and by control return null when nothing matches.
  EXPECT_THROW(app->SessionAtIndex(2), OutOfBoundsException);
  EXPECT_EQ(app->SessionWithIdentifier(String(second.SessionIdentifier())).get(), SessionOf(second).get());
  EXPECT_FALSE(app->SessionWithIdentifier("no such session"));
  EXPECT_FALSE(app->SessionForControlID("no such control"));
  // The word class is needed because the function Session() hides the type of the same name.
  Ref<class Session> current;
  // InSession makes the browser's session current while the lambda runs, so the result is kept in
  // a variable outside and compared afterwards, when no session is current any more.
  InSession(first, [&] { current = Session(); });
  EXPECT_EQ(current.get(), SessionOf(first).get());
  EXPECT_FALSE(Session()) << "no session outside a request";
}

TEST_F(AppTest, EachQuitSignalIsLoggedOnceAndQuitsOnce) {
  Start();
  Ref<SignalQuitTimer> timer = SignalQuitTimer::Instance();
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->Period(), 10);
  EXPECT_EQ(timer->Mode(), Timer::kModeMultiple);
  SignalQuitTimer::Init();
  EXPECT_EQ(SignalQuitTimer::Instance().get(), timer.get()) << "one timer only";
  // (Tests before may have given the signals back to their default handling.)
  for (int32_t signal : {2, 3, 15}) ASSERT_TRUE(SignalHandlerKZQ::SetFlagHandler(signal));
  // SIGTERM is raised first, yet the log expected below has signal 2 before 15: the lines follow
  // the order in which Poll() checks the signals, not the order of arrival.
  raise(SIGTERM);
  raise(SIGINT);
  timer->Poll();
  EXPECT_TRUE(app->IsQuitting());
  timer->Poll();  // ticks during the shutdown add nothing
  // A signal that arrives when the application is already quitting still gets its line. The second
  // Poll() after it must not repeat that line.
  raise(SIGQUIT);
  timer->Poll();
  timer->Poll();
  std::vector<std::string> log = LogLines();
  // The first line is "App launched" from Start(), so the comparison begins at the second. The
  // table is counted with it: 1 launch and 3 signals make 4 rows.
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()),
            (std::vector<std::string>{"Got signal 2. Will terminate.", "Got signal 15. Will terminate.",
                                      "Got signal 3. Will terminate."}));
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message").size(), 4u);
  // The flags belong to the process and not to this fixture, so they are cleared lest a later test
  // find a signal still pending.
  for (int32_t signal : {2, 3, 15}) SignalHandlerKZQ::ClearFlag(signal);
}

// ---- the session ---------------------------------------------------------------

class SessionTest : public ConsoloTest {
 protected:
  // Start() runs before every test of this fixture, so app->db is open for the helpers below and
  // the log already holds "App launched". That is why the tests look for their own first line at
  // log[1].
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }
  // A remember-me token stored for the login, as a login with "Remember me" stores it.
  std::string RememberedToken(const std::string& login) {
    // The caller gets the token itself, as a browser's cookie would carry it, while the table gets
    // its digest. A second call for the same login overwrites the digest, so the earlier token
    // stops matching.
    std::string token = NewRememberMeToken().ToUTF8();
    app->db->SQLExecute(String("UPDATE Users SET LoginSecret = '" + RememberMeDigest(String(token)).ToUTF8() +
                               "' WHERE Login = '" + login + "'"));
    // This catches a failing statement. An UPDATE that matches no row is no error in SQL, so a
    // mistyped login shows up later, as a browser that isn't logged in.
    EXPECT_FALSE(app->db->Error());
    return token;
  }
  // Gives the stored digest, or the text "NULL" when the column is NULL, the login has no row or
  // the query fails.
  std::string Secret(const std::string& login) {
    Ref<RecordSet> rs = app->db->SQLSelect(String("SELECT LoginSecret FROM Users WHERE Login = '" + login + "'"));
    return rs && !rs->IsEOF() && !rs->Field("LoginSecret")->IsNull() ? rs->Field("LoginSecret")->StringValue().ToUTF8()
                                                                      : "NULL";
  }
};

TEST_F(SessionTest, ANewSessionWithoutTheCookieIsNobodys) {
  Ref<Date> before = New<Date>();
  TestBrowser& browser = Browse();
  Ref<class Session> session = SessionOf(browser);
  ASSERT_TRUE(session->startdate);
  EXPECT_GE(session->startdate->TotalSeconds(), before->TotalSeconds());
  EXPECT_EQ(session->db.get(), app->db.get()) << "the application's one connection";
  EXPECT_TRUE(session->Login.IsEmpty());
  EXPECT_FALSE(session->Admin);
  EXPECT_FALSE(session->mainpage);
  EXPECT_TRUE(MessageFromUserDialogs(*session).empty());
  // Opening a session without the cookie writes no log line of its own.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"App launched"});
  String message;
  bool show = false;
  EXPECT_TRUE(session->Event_AllowUnsupportedBrowser(message, show));
}

TEST_F(SessionTest, TheRememberMeCookieLogsTheAccountIn) {
  std::string token = RememberedToken("Admin");
  // The digest has to be in the table before the browser opens, because the cookie is looked up
  // while the session is being opened.
  TestBrowser& browser = Browse(token);
  Ref<class Session> session = SessionOf(browser);
  EXPECT_EQ(session->Login, "Admin");
  EXPECT_TRUE(session->Admin);
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(log.back(), "Autologin of Admin from 127.0.0.1");
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message").back(),
            "Autologin of Admin from 127.0.0.1");

  TestBrowser& user = Browse(RememberedToken("Joe"));
  EXPECT_EQ(SessionOf(user)->Login, "Joe");
  // Admin follows the account found: true for the first browser, false for this one, although both
  // came in by a cookie.
  EXPECT_FALSE(SessionOf(user)->Admin);
}

TEST_F(SessionTest, ACookieOfNoActiveAccountLogsNobodyIn) {
  // The token is stored before the account is marked deleted, and the later UPDATE leaves
  // LoginSecret alone. The digest therefore still matches, and it is the Deleted column that keeps
  // the account out.
  std::string deleted = RememberedToken("Peter");
  app->db->SQLExecute("UPDATE Users SET Deleted = 1 WHERE Login = 'Peter'");
  std::string unmarked = RememberedToken("Bob");
  // Deleted is neither 0 nor 1 here but NULL, and such an account counts as not active either.
  app->db->SQLExecute("UPDATE Users SET Deleted = NULL WHERE Login = 'Bob'");
  for (const std::string& cookie : {deleted, unmarked, std::string(128, 'A')}) {
    TestBrowser& browser = Browse(cookie);
    EXPECT_TRUE(SessionOf(browser)->Login.IsEmpty());
    SessionClass::Remembered result{};
    // The opening has already tried the cookie once. It is tried again by hand to see the result
    // value, which tells "no account" apart from the other outcomes.
    InSession(browser, [&] { result = SessionOf(browser)->LogInFromCookie(); });
    EXPECT_EQ(result, SessionClass::Remembered::NoAccount);
  }
  EXPECT_EQ(LogLines(), std::vector<std::string>{"App launched"}) << "nothing logged";
}

TEST_F(SessionTest, AFailingLookupIsLoggedAndShowsNoPage) {
  // With the table renamed the lookup ends in an SQL error, not in an empty result. LogMessages is
  // untouched, so the error can still be written to the log table as well.
  app->db->SQLExecute("ALTER TABLE Users RENAME TO OldUsers");
  TestBrowser& browser = Browse("0123");
  EXPECT_TRUE(SessionOf(browser)->Login.IsEmpty());
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("no such table: Users"), std::string::npos) << log[1];
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message").back(), log[1]);
}

TEST_F(SessionTest, ACookieWithoutADatabaseTakesTheUnhandledExceptionPath) {
  // Set to null before the browser opens, so the session has no connection to take over and the
  // cookie lookup runs into a null object. The log lines can still be read, as they don't depend
  // on the database.
  app->db = nullptr;
  CaptureStderr();  // the framework's own report of the exception
  TestBrowser& browser = Browse("0123");
  GetCapturedStderr();
  EXPECT_FALSE(SessionOf(browser)->db);
  std::vector<std::string> log = LogLines();
  // At least two lines are asked for, since others may follow; the one checked comes directly
  // after "App launched".
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "UnhandledException: NilObjectException");
}

TEST_F(SessionTest, LogOutEndsTheLoginAndTheCookiesUse) {
  std::string token = RememberedToken("Joe");
  TestBrowser& browser = Browse(token);
  Ref<class Session> session = SessionOf(browser);
  ASSERT_EQ(session->Login, "Joe");
  // Holding the old page keeps the object alive through the logout, so the new login page can't be
  // given the same address and the pointer comparison below means something.
  Ref<WebPage> home = session->CurrentPage();
  InSession(browser, [&] { session->LogOut(); });
  EXPECT_TRUE(session->Login.IsEmpty());
  EXPECT_FALSE(session->Admin);
  // Only the new login page is left.
  ASSERT_EQ(session->PageCount(), 1);
  EXPECT_EQ(session->PageAtIndex(0)->Name(), "LoginPage");
  EXPECT_EQ(browser.CurrentPageName(), "LoginPage");
  EXPECT_NE(session->PageAtIndex(0).get(), home.get());
  EXPECT_EQ(browser.Cookie("AutoLogin"), "") << browser.CookieLine("AutoLogin");
  EXPECT_NE(browser.CookieLine("AutoLogin").find("HttpOnly; SameSite=Lax"), std::string::npos);
  // Clearing the cookie reaches this one browser; removing the digest is what makes a copy of the
  // token useless elsewhere.
  EXPECT_EQ(Secret("Joe"), "NULL") << "the stored digest is gone";
  // A copy of the cookie taken before the logout logs nobody in.
  TestBrowser& copy = Browse(token);
  EXPECT_TRUE(SessionOf(copy)->Login.IsEmpty());
  // Logging out of an anonymous session touches no account.
  std::string other = RememberedToken("Bob");
  // The copy's session has an empty Login. Bob's digest is stored just before, so a logout that
  // cleared more than its own account's row would show here.
  InSession(copy, [&] { SessionOf(copy)->LogOut(); });
  EXPECT_EQ(Secret("Bob"), RememberMeDigest(String(other)).ToUTF8());
}

TEST_F(SessionTest, EveryScriptErrorGivesOneRow) {
  TestBrowser& browser = Browse(RememberedToken("Guest"));
  // The first report comes from a session without a current page.
  Ref<WebPage> home = SessionOf(browser)->CurrentPage();
  // With its page closed the session has no current page, so the first row gets NULL in
  // CurrentPage. Showing the page again gives the second row "UserPage".
  InSession(browser, [&] { home->Close(); });
  browser.ReportScriptError("x is not defined", "I pressed the button");
  InSession(browser, [&] { home->Show(); });
  browser.ReportScriptError("second", "");
  EXPECT_EQ(Count("JavaScriptErrors"), 2);
  Ref<RecordSet> rs = app->db->SQLSelect(
      "SELECT ErrorMessage, UserDetails, Login, IP, CurrentPage IS NULL AS NoPage, Browser, Platform, Timestamp FROM "
      "JavaScriptErrors ORDER BY rowid");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("ErrorMessage")->StringValue().ToUTF8(), "x is not defined");
  EXPECT_EQ(rs->Field("UserDetails")->StringValue().ToUTF8(), "I pressed the button");
  EXPECT_EQ(rs->Field("Login")->StringValue().ToUTF8(), "Guest");
  EXPECT_EQ(rs->Field("IP")->StringValue().ToUTF8(), "127.0.0.1");
  // NULL is asked for in the SQL itself, because the Column helper returns it as "", which would
  // look the same as an empty text.
  EXPECT_EQ(rs->Field("NoPage")->Int64Value(), 1);
  EXPECT_EQ(rs->Field("Browser")->StringValue().ToUTF8(), "Chrome");
  EXPECT_EQ(rs->Field("Platform")->StringValue().ToUTF8(), "Linux");
  EXPECT_FALSE(rs->Field("Timestamp")->StringValue().IsEmpty());
  EXPECT_EQ(Column("SELECT CurrentPage FROM JavaScriptErrors ORDER BY rowid", "CurrentPage"),
            (std::vector<std::string>{"", "UserPage"}));
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "JavaScriptError"), 2);
  EXPECT_EQ(Count("Exceptions"), 0);
}

TEST_F(SessionTest, AFailedScriptErrorInsertIsLogged) {
  TestBrowser& browser = Browse();
  app->db->SQLExecute("DROP TABLE JavaScriptErrors");
  browser.ReportScriptError("lost", "");
  std::vector<std::string> log = LogLines();
  // The three lines are the launch, "JavaScriptError" and the database error. The second is
  // written even though the insert fails, so the report leaves a trace without its table.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "JavaScriptError");
  EXPECT_EQ(log[2].rfind("Database Error: ", 0), 0u) << log[2];
}

TEST_F(SessionTest, EachUnhandledExceptionGivesOneRow) {
  TestBrowser& browser = Browse(RememberedToken("Joe"));
  // A session whose current page is gone: only CurrentPage stays NULL.
  InSession(browser, [&] { SessionOf(browser)->CurrentPage()->Close(); });
  CaptureStderr();
  InSession(browser, [] { throw OutOfBoundsException("index 5", 0); });
  // Thrown through the application and not in a session, so the row has no login and no browser to
  // name: those columns stay NULL.
  app->RunHandler([] { throw IOException("outside every session", 2); }, "test");
  GetCapturedStderr();
  Ref<RecordSet> rs = app->db->SQLSelect(
      "SELECT ExceptionType, ErrorMessage, ErrorNumber, Login, IP, CurrentPage IS NULL AS NoPage, Browser, Platform FROM "
      "Exceptions ORDER BY rowid");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("ExceptionType")->StringValue().ToUTF8(), "OutOfBoundsException");
  EXPECT_EQ(rs->Field("ErrorMessage")->StringValue().ToUTF8(), "index 5");
  EXPECT_EQ(rs->Field("Login")->StringValue().ToUTF8(), "Joe");
  EXPECT_EQ(rs->Field("IP")->StringValue().ToUTF8(), "127.0.0.1");
  EXPECT_EQ(rs->Field("NoPage")->Int64Value(), 1);
  EXPECT_EQ(rs->Field("Browser")->StringValue().ToUTF8(), "Chrome");
  EXPECT_EQ(rs->Field("Platform")->StringValue().ToUTF8(), "Linux");
  rs->MoveNext();
  ASSERT_FALSE(rs->IsEOF());
  EXPECT_EQ(rs->Field("ExceptionType")->StringValue().ToUTF8(), "IOException");
  EXPECT_TRUE(rs->Field("Login")->IsNull());
  EXPECT_TRUE(rs->Field("Browser")->IsNull());
  rs->MoveNext();
  // Two exceptions, two rows: the second MoveNext() must run past the end. A third row would mean
  // that one exception was recorded both by the session and by the application.
  EXPECT_TRUE(rs->IsEOF()) << "the application's handler adds nothing for the session's exception";
  ASSERT_TRUE(app->ExceptionHandled);
  // Still the session's exception, although the IOException came after it.
  EXPECT_EQ(app->ExceptionHandled->ClassName(), "OutOfBoundsException");
  // The framework's own handling goes on: the browser's console hears of it.
  bool told = false;
  for (const std::string& line : browser.ConsoleLines()) told = told || line.find("index 5") != std::string::npos;
  EXPECT_TRUE(told);
}

TEST_F(SessionTest, MessagesAreStoredAndAFailureIsReportedToTheSender) {
  TestBrowser& browser = Browse(RememberedToken("Joe"));
  Ref<class Session> session = SessionOf(browser);
  bool sent = false;
  // The two escaped bytes are "ä" in UTF-8, so the comparison below also shows that text beyond
  // ASCII comes back from the table unchanged.
  InSession(browser, [&] { sent = SendMessage(*session, "Joe", "Admin", "Hello \xC3\xA4"); });
  EXPECT_TRUE(sent);
  // The columns are joined into one text, so a single comparison covers the whole row:
  // "Joe>Admin:Hello ä:0", where the final 0 is MessageRead. A NULL in any of them would turn the
  // whole text into NULL.
  EXPECT_EQ(Column("SELECT FromLogin || '>' || ToLogin || ':' || Message || ':' || MessageRead AS v FROM Messages", "v"),
            std::vector<std::string>{"Joe>Admin:Hello \xC3\xA4:0"});
  EXPECT_EQ(Column("SELECT Timestamp IS NOT NULL AS v FROM Messages", "v"), std::vector<std::string>{"1"});

  app->db->SQLExecute("DROP TABLE Messages");
  InSession(browser, [&] { sent = SendMessage(*session, "Joe", "Admin", "lost?"); });
  EXPECT_FALSE(sent);
  // Exactly one box after two sends: the successful one showed none.
  ASSERT_EQ(browser.MessageBoxes().size(), 1u);
  EXPECT_EQ(browser.MessageBoxes()[0].rfind("The message could not be sent.\nno such table: Messages", 0), 0u)
      << browser.MessageBoxes()[0];
  EXPECT_EQ(LogLines().back(), "Failed to send a message from Joe to Admin: no such table: Messages");

  // The session's own reference is cleared while app->db stays set, so the failure shows that
  // SendMessage works with the session's connection and doesn't fall back on the application's.
  session->db = nullptr;
  InSession(browser, [&] { sent = SendMessage(*session, "Joe", "Admin", "no database"); });
  EXPECT_FALSE(sent);
  EXPECT_EQ(browser.MessageBoxes().back(), "The message could not be sent.\nNo database open.");
}

TEST_F(SessionTest, OnlyAnSQLiteConnectionIsTakenOver) {
  // This reference keeps the connection open while app->db is null, so the same object can be put
  // back later.
  Ref<SQLiteDatabase> shared = Cast<SQLiteDatabase>(app->db);
  app->db = nullptr;
  TestBrowser& browser = Browse();
  EXPECT_FALSE(SessionOf(browser)->db);
  app->db = shared;
  // Called by hand because the session opened while there was nothing to take over; it doesn't
  // pick up a connection that is set on the application afterwards by itself.
  SessionOf(browser)->OpenSessionDatabase();
  EXPECT_EQ(SessionOf(browser)->db.get(), shared.get());
}

}  // namespace
}  // namespace kzq::consolo::test
