// The login page and the login: its form as the browser gets it, the
// messages of a failed login, the cookies and the stored token of a
// successful one, the remember-me opening it leads to, and the routing to
// the hub or the home page.
#include "ConsoloTestSupport.h"

#include <ctime>
#include <iomanip>

#include "Consolo/Core/LoginPage.h"
#include "Library/Clocks.h"
#include "Consolo/Hub/AdminPage.h"
#include "Consolo/Hub/UserPage.h"

namespace kzq::consolo::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class LoginTest : public ConsoloTest {
 protected:
  void SetUp() override {
    setenv("CONSOLO_LOGIN_NOTE", "Try Guest with the password you were given.", 1);
    ConsoloTest::SetUp();
    Start();
  }
  void TearDown() override {
    ConsoloTest::TearDown();
    unsetenv("CONSOLO_LOGIN_NOTE");
  }
  std::string Secret(const std::string& login) {
    std::vector<std::string> values =
        Column("SELECT coalesce(LoginSecret, 'NULL') AS s FROM Users WHERE Login = '" + login + "'", "s");
    return values.empty() ? "no such user" : values[0];
  }
  // Seconds from now until the expiry of the cookie's Set-Cookie line.
  static double SecondsToExpiry(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("Expires=([^;]+)"))) return -1;
    std::tm tm{};
    std::istringstream in(m[1].str());
    in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
    return std::difftime(timegm(&tm), std::time(nullptr));
  }
};

TEST_F(LoginTest, ANewBrowserGetsTheLoginPage) {
  TestBrowser& browser = Browse();
  EXPECT_EQ(browser.CurrentPageName(), "LoginPage");
  EXPECT_EQ(browser.Title(), "Login");
  Ref<WebPage> page = SessionOf(browser)->CurrentPage();
  ASSERT_TRUE(Cast<class LoginPage>(page));
  EXPECT_EQ(page.get(), SessionOf(browser)->LoginPage().get()) << "the session's one login page";
  const TestBrowser::Element* container = browser.Find("LoginContainer1");
  ASSERT_TRUE(container);
  EXPECT_EQ(container->props["left"], 276);
  EXPECT_EQ(container->props["top"], 177);
  EXPECT_EQ(container->props["width"], 300);
  EXPECT_EQ(container->props["height"], 192);
  EXPECT_EQ(container->props["lock"], "hv") << "locked to no edge, kept in the middle";
  EXPECT_EQ(browser.Text("Label1"), "Try Guest with the password you were given.");
  EXPECT_EQ(browser.Find("Label1")->props["lock"], "lb");
  // The form, in the order of its layers.
  std::vector<std::string> names;
  for (const std::string& id : container->children) names.push_back(browser.Find("#" + id)->props["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Label1", "Login", "Label2", "Passwort", "LoginButton", "CheckRemember"}));
  EXPECT_EQ(browser.Text("LoginContainer1.Label1"), "Login:");
  EXPECT_EQ(browser.Text("LoginContainer1.Label2"), "Password:");
  EXPECT_EQ(browser.Text("LoginContainer1.LoginButton"), "Login");
  EXPECT_EQ(browser.Text("LoginContainer1.CheckRemember"), "Remember me");
  EXPECT_TRUE(browser.Find("LoginContainer1.Passwort")->props["password"].get<bool>());
  EXPECT_FALSE(browser.Find("LoginContainer1.Login")->props["password"].get<bool>());
  EXPECT_FALSE(browser.IsEnabled("LoginContainer1.LoginButton"));
  EXPECT_EQ(browser.FocusedID(), browser.Find("LoginContainer1.Login")->id);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"App launched"}) << "no query, nothing logged";

  // The button follows the login field; Return runs the login all the same.
  ASSERT_TRUE(browser.Type("LoginContainer1.Login", "Admin"));
  EXPECT_TRUE(browser.IsEnabled("LoginContainer1.LoginButton"));
  ASSERT_TRUE(browser.Type("LoginContainer1.Login", ""));
  EXPECT_FALSE(browser.IsEnabled("LoginContainer1.LoginButton"));
  ASSERT_TRUE(browser.PressKey("LoginContainer1.Login", 13));
  ASSERT_TRUE(browser.PressKey("LoginContainer1.Passwort", 13));
  ASSERT_TRUE(browser.PressKey("LoginContainer1.Passwort", 65));
  EXPECT_EQ(browser.MessageBoxes(),
            (std::vector<std::string>{"Invalid login or password!", "Invalid login or password!"}));
}

TEST_F(LoginTest, AFailedLoginTellsNothingAboutWhy) {
  app->db->SQLExecute("UPDATE Users SET Deleted = 1 WHERE Login = 'Peter'");
  app->db->SQLExecute("UPDATE Users SET Deleted = NULL WHERE Login = 'Bob'");
  struct Case {
    const char* login;
    const char* password;
  };
  for (const Case& c : {Case{"Admin", "wrong"}, Case{"Nobody", "admin secret"}, Case{"admin", "admin secret"},
                        Case{"Admin ", "admin secret"}, Case{"Peter", "peter secret"}, Case{"Bob", "bob secret"},
                        Case{"' OR 1=1 --", "x"}}) {
    TestBrowser& browser = Browse();
    LogIn(browser, c.login, c.password);
    EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"Invalid login or password!"}) << c.login;
    EXPECT_EQ(browser.CurrentPageName(), "LoginPage") << c.login;
    EXPECT_TRUE(SessionOf(browser)->Login.IsEmpty()) << c.login;
    EXPECT_EQ(browser.Cookie("Login"), "") << c.login;
  }
  // Each failure is logged with the name as typed and the address, never the password.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"App launched", "Failed login of \"Admin\" from 127.0.0.1",
                                                  "Failed login of \"Nobody\" from 127.0.0.1",
                                                  "Failed login of \"admin\" from 127.0.0.1",
                                                  "Failed login of \"Admin \" from 127.0.0.1",
                                                  "Failed login of \"Peter\" from 127.0.0.1",
                                                  "Failed login of \"Bob\" from 127.0.0.1",
                                                  "Failed login of \"' OR 1=1 --\" from 127.0.0.1"}));
  EXPECT_EQ(ReadFile(folder / "log.txt").find("secret"), std::string::npos);
}

TEST_F(LoginTest, WithoutADatabaseOrWithAFailingOneTheLoginSaysSo) {
  TestBrowser& broken = Browse();
  app->db->SQLExecute("ALTER TABLE Users RENAME TO OldUsers");
  LogIn(broken, "Admin", "admin secret");
  EXPECT_EQ(broken.MessageBoxes(), std::vector<std::string>{"Database error. Please try again later."});
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("no such table: Users"), std::string::npos) << log[1];
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message").back(), log[1]);

  // Neither the session nor the application has one, and the file cannot
  // be opened when the login tries it again (past the wait between tries).
  struct Shifted {
    ~Shifted() { clocks::ShiftForTests({}, {}); }
  } shifted;
  TestBrowser& none = Browse();
  SessionOf(none)->db = nullptr;
  app->db->Close();
  app->db = nullptr;
  std::filesystem::remove(folder / "database.rsd");
  std::filesystem::create_directory(folder / "database.rsd");
  clocks::ShiftForTests({}, App::kReopenWait);
  LogIn(none, "Admin", "admin secret");
  EXPECT_EQ(none.MessageBoxes(), std::vector<std::string>{"No database open."});
  log = LogLines();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].rfind("Failed to connect to database: ", 0), 0u) << log[2];
  // Within the wait, no try: nothing more in the log.
  LogIn(none, "Admin", "admin secret");
  EXPECT_EQ(none.MessageBoxes().back(), "No database open.");
  EXPECT_EQ(LogLines().size(), 3u);
}

TEST_F(LoginTest, AnAdministratorLandsOnTheHubAndIsRemembered) {
  TestBrowser& browser = Browse();
  // The stored hash is compared without regard to letter case.
  app->db->SQLExecute("UPDATE Users SET PasswordHash = lower(PasswordHash) WHERE Login = 'Admin'");
  LogIn(browser, "Admin", "admin secret", true);
  Ref<class Session> session = SessionOf(browser);
  EXPECT_TRUE(browser.MessageBoxes().empty());
  EXPECT_EQ(session->Login, "Admin");
  EXPECT_TRUE(session->Admin);
  EXPECT_EQ(browser.CurrentPageName(), "AdminPage");
  ASSERT_TRUE(Cast<class AdminPage>(session->mainpage));
  EXPECT_EQ(session->mainpage.get(), session->AdminPage().get());
  EXPECT_EQ(session->mainpage.get(), session->CurrentPage().get());
  EXPECT_EQ(LogLines().back(), "Login of Admin from 127.0.0.1");
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message").back(),
            "Login of Admin from 127.0.0.1");

  // "Login" keeps the name for a year, "AutoLogin" the token for seven
  // days; both are for the server only. The table holds the token's digest.
  EXPECT_EQ(browser.Cookie("Login"), "Admin");
  const std::string token = browser.Cookie("AutoLogin");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{128}"))) << token;
  EXPECT_EQ(Secret("Admin"), RememberMeDigest(String(token)).ToUTF8());
  for (const char* name : {"Login", "AutoLogin"}) {
    EXPECT_NE(browser.CookieLine(name).find("HttpOnly"), std::string::npos) << browser.CookieLine(name);
    EXPECT_NE(browser.CookieLine(name).find("SameSite=Lax"), std::string::npos);
    EXPECT_EQ(browser.CookieLine(name).find("Secure"), std::string::npos) << "not over TLS";
  }
  EXPECT_NEAR(SecondsToExpiry(browser.CookieLine("Login")), 365.5 * 86400, 1.5 * 86400);
  EXPECT_NEAR(SecondsToExpiry(browser.CookieLine("AutoLogin")), 7 * 86400, 3700);

  // A new browser with that cookie alone opens on the hub.
  TestBrowser& again = Browse(token);
  EXPECT_EQ(again.CurrentPageName(), "AdminPage");
  EXPECT_TRUE(SessionOf(again)->Admin);
  EXPECT_EQ(SessionOf(again)->mainpage.get(), SessionOf(again)->CurrentPage().get());
  EXPECT_EQ(LogLines().back(), "Autologin of Admin from 127.0.0.1");

  // Over TLS the cookies are secure as well.
  TestBrowser::Options tls;
  tls.secure = true;
  browsers.push_back(std::make_unique<TestBrowser>(*app, tls));
  TestBrowser& secure = *browsers.back();
  ASSERT_TRUE(secure.Open());
  LogIn(secure, "Admin", "admin secret", true);
  EXPECT_NE(secure.CookieLine("AutoLogin").find("Secure"), std::string::npos) << secure.CookieLine("AutoLogin");
}

TEST_F(LoginTest, AnOrdinaryUserLandsOnTheHomePage) {
  TestBrowser& remembered = Browse();
  LogIn(remembered, "Joe", "joe secret", true);
  const std::string token = remembered.Cookie("AutoLogin");
  ASSERT_FALSE(token.empty());

  // Another login without "Remember me": no cookie, and the token stored
  // before is replaced, so the first browser's cookie logs nobody in.
  TestBrowser& browser = Browse();
  browser.SetCookie("AutoLogin", "stale");
  LogIn(browser, "Joe", "joe secret");
  Ref<class Session> session = SessionOf(browser);
  EXPECT_FALSE(session->Admin);
  EXPECT_EQ(browser.CurrentPageName(), "UserPage");
  ASSERT_TRUE(Cast<class UserPage>(session->mainpage));
  EXPECT_EQ(session->mainpage.get(), session->UserPage().get());
  EXPECT_EQ(browser.Cookie("AutoLogin"), "");
  EXPECT_NE(browser.CookieLine("AutoLogin").find("Expires=Thu, 01 Jan 1970"), std::string::npos)
      << browser.CookieLine("AutoLogin");
  EXPECT_NE(Secret("Joe"), "NULL");
  EXPECT_NE(Secret("Joe"), RememberMeDigest(String(token)).ToUTF8());
  TestBrowser& copy = Browse(token);
  EXPECT_EQ(copy.CurrentPageName(), "LoginPage");
  EXPECT_TRUE(SessionOf(copy)->Login.IsEmpty());

  // The name is filled in from the cookie "Login", and the password field has the focus.
  browsers.push_back(std::make_unique<TestBrowser>(*app));
  TestBrowser& returning = *browsers.back();
  returning.SetCookie("Login", "Joe");
  ASSERT_TRUE(returning.Open());
  EXPECT_EQ(returning.Text("LoginContainer1.Login"), "Joe");
  EXPECT_TRUE(returning.IsEnabled("LoginContainer1.LoginButton"));
  EXPECT_EQ(returning.FocusedID(), returning.Find("LoginContainer1.Passwort")->id);
}

TEST_F(LoginTest, TheRoutingOfTheOpeningAndTheDefaultPage) {
  // A failing remember-me lookup shows no page of the session's own: the
  // application's default page, the login page, is shown.
  app->db->SQLExecute("ALTER TABLE Users RENAME TO OldUsers");
  TestBrowser& browser = Browse("0123");
  EXPECT_EQ(browser.CurrentPageName(), "LoginPage");
  Ref<WebPage> page;
  InSession(browser, [&] { page = app->DefaultPage(); });
  EXPECT_EQ(page.get(), SessionOf(browser)->LoginPage().get());
  app->db->SQLExecute("ALTER TABLE OldUsers RENAME TO Users");

  // Logging out of the hub and in again as someone else: a fresh page greeting the new login.
  TestBrowser& hub = LoggedIn("Admin", "admin secret");
  Ref<WebPage> oldHub = SessionOf(hub)->CurrentPage();
  ASSERT_TRUE(hub.Click("LogoutButton"));
  EXPECT_EQ(hub.CurrentPageName(), "LoginPage");
  EXPECT_EQ(SessionOf(hub)->PageCount(), 1);
  LogIn(hub, "Guest", "guest secret");
  EXPECT_EQ(hub.CurrentPageName(), "UserPage");
  EXPECT_EQ(hub.Text("Label1"), "Hello Guest");
  ASSERT_TRUE(hub.Click("LogoutButton"));
  LogIn(hub, "Joe", "joe secret");
  EXPECT_EQ(hub.Text("Label1"), "Hello Joe");
}

}  // namespace
}  // namespace kzq::consolo::test
