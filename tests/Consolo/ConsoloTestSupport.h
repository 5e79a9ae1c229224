// Consolo in the test's process: the nine plug-ins loaded from the build
// and bound as the application binds them, the application object with its
// folder (database.rsd, log.txt, crash logs) in a temporary folder of its
// own, and test browsers with sessions on it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Consolo/Core/Accounts.h"
#include "Host/CLocale.h"
#include "Consolo/Core/App.h"
#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/ListViewer.h"
#include "Consolo/Core/PluginTable.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Hub/Features.h"
#include "Host/Host.h"
#include "Library/EventLoop.h"
#include "TempFolder.h"
#include "Web/TestBrowser.h"
#include "WebAppTest.h"

namespace kzq::consolo::test {

using AppClass = class App;
using SessionClass = class Session;

// Loads the application's plug-ins (the build's files, in the application's
// order), binds the table and wires the features, once per process, as the
// executable does.
inline void LoadConsoloPlugins() {
  static bool loaded = [] {
    static const char* const names[] = {"OpenSSL", "Darwin", "ExceptionHandler", "Main", "Signal",
                                        "String",  "SystemInformation", "Util", "UUID"};
    for (const char* name : names) {
      Host::Get().LoadPlugin(std::string(KZQ_PLUGIN_DIR) + "/libKZQ" + name + ".linuxintel64");
    }
    Host::Get().ResolveClasses();
    BindPlugins();
    InstallFeatures();
    return true;
  }();
  (void)loaded;
}

using kzq::test::TempFolder;

// Whether the text is upper-case hexadecimal digits only, as the plug-ins write digests and seeds.
inline bool IsUpperHex(const std::string& s) { return s.find_first_not_of("0123456789ABCDEF") == std::string::npos; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string ToUpper(std::string s) {
  for (char& c : s) c = kzq::AsciiUpper(c);
  return s;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the event loop until the work queued to run on later turns
// (EventLoop::PostWhenIdle, WebSession::RunLater) before the call has run,
// and what that queued in turn, twice over: work a page goes on with a
// turn at a time has had three turns by then.
inline void RunQueuedTurns() {
  int turns = 0;
  std::function<void()> turn = [&] {
    if (++turns < 3) EventLoop::Main().PostWhenIdle(turn);
  };
  EventLoop::Main().PostWhenIdle(turn);
  EventLoop::Main().RunUntil([&] { return turns == 3; }, std::chrono::seconds(60));
}

// Runs the event loop until done() holds, for at most a minute, then
// delivers what changed to the browser: for a page's work that goes on a
// slice at a time on the loop's later turns, as many as the data and the
// machine's load ask.
inline void RunUntilDone(TestBrowser& browser, const std::function<bool()>& done) {
  EventLoop::Main().RunUntil(done, std::chrono::seconds(60));
  ASSERT_TRUE(done());
  browser.Pump();
}

// Until a list viewer has read its search.
inline void ReadSearch(TestBrowser& browser, const ListViewerPage& page) {
  RunUntilDone(browser, [&] { return !page.Searching(); });
}

// Fixed initial passwords of the default accounts for the tests.
inline const std::vector<std::pair<const char*, const char*>>& TestPasswords() {
  static const std::vector<std::pair<const char*, const char*>> passwords = {
      {"CONSOLO_ADMIN_PASSWORD", "admin secret"}, {"CONSOLO_GUEST_PASSWORD", "guest secret"},
      {"CONSOLO_JOE_PASSWORD", "joe secret"},     {"CONSOLO_PETER_PASSWORD", "peter secret"},
      {"CONSOLO_BOB_PASSWORD", "bob secret"},
  };
  return passwords;
}

// The application, its folder a fresh temporary folder. Start() raises its
// Open as the framework does before it listens.
class ConsoloTest : public kzq::test::WebAppTest<AppClass, SessionClass> {
 protected:
  ConsoloTest() : WebAppTest("consolo-test") {}
  static void SetUpTestSuite() { LoadConsoloPlugins(); }
  void SetUp() override {
    for (const auto& [name, value] : TestPasswords()) setenv(name, value, 1);
    SetApplicationFolder(folder.Path());
    app = std::make_unique<AppClass>();
  }
  void TearDown() override {
    // The test process keeps no handlers of the application's signals.
    for (int32_t signal : {2, 3, 4, 5, 6, 7, 8, 11, 15}) Plugins().SignalHandler_SetDefaultHandler(signal);
    browsers.clear();
    app.reset();
    CloseLogForTesting();
    ForgetUnclearedTokensForTesting();
    SetApplicationFolder("");
  }

  TestBrowser& Browse(const std::string& autoLoginCookie = std::string()) {
    browsers.push_back(std::make_unique<TestBrowser>(*app));
    TestBrowser& browser = *browsers.back();
    if (!autoLoginCookie.empty()) browser.SetCookie("AutoLogin", autoLoginCookie);
    EXPECT_TRUE(browser.Open());
    return browser;
  }

  // Logs in on the login page as a user does: name, password, "Remember me"
  // when asked, then the Login button.
  void LogIn(TestBrowser& browser, const std::string& login, const std::string& password, bool remember = false) {
    ASSERT_EQ(browser.CurrentPageName(), "LoginPage");
    ASSERT_TRUE(browser.Type("LoginContainer1.Login", login));
    ASSERT_TRUE(browser.Type("LoginContainer1.Passwort", password));
    if (remember) {
      ASSERT_TRUE(browser.SetChecked("LoginContainer1.CheckRemember", true));
    }
    ASSERT_TRUE(browser.Click("LoginContainer1.LoginButton"));
  }
  // A browser logged in through the login page.
  TestBrowser& LoggedIn(const std::string& login, const std::string& password) {
    TestBrowser& browser = Browse();
    LogIn(browser, login, password);
    EXPECT_EQ(SessionOf(browser)->Login, login);
    return browser;
  }

  // An account of that login in Users that is an administrator and not
  // deleted (made when there is none), as a session's rights are read there.
  void AdministratorAccount(const std::string& login) {
    Ref<PreparedSQLStatement> upsert = app->db->Prepare(
        "INSERT INTO Users (Login, Admin, Deleted) VALUES (?, 1, 0) "
        "ON CONFLICT(Login) DO UPDATE SET Admin = 1, Deleted = 0");
    ASSERT_TRUE(upsert) << app->db->ErrorMessage().ToUTF8();
    upsert->SQLExecute({Variant(String(login))});
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
    app->db->Commit();
  }

  // The same for an account that is not an administrator.
  void UserAccount(const std::string& login) {
    Ref<PreparedSQLStatement> upsert = app->db->Prepare(
        "INSERT INTO Users (Login, Admin, Deleted) VALUES (?, 0, 0) "
        "ON CONFLICT(Login) DO UPDATE SET Admin = 0, Deleted = 0");
    ASSERT_TRUE(upsert) << app->db->ErrorMessage().ToUTF8();
    upsert->SQLExecute({Variant(String(login))});
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
    app->db->Commit();
  }

  std::vector<std::string> LogLines() { return Lines(ReadFile(folder / "log.txt")); }
  // One column of a query's rows, as text.
  std::vector<std::string> Column(const std::string& sql, const char* column) {
    std::vector<std::string> values;
    Ref<RecordSet> rs = app->db->SQLSelect(String(sql));
    for (; rs && !rs->IsEOF(); rs->MoveNext()) values.push_back(rs->Field(column)->StringValue().ToUTF8());
    return values;
  }
  int64_t Count(const std::string& table) {
    Ref<RecordSet> rs = app->db->SQLSelect(String("SELECT count(*) AS n FROM " + table));
    return rs && !rs->IsEOF() ? rs->Field("n")->Int64Value() : -1;
  }
};

}  // namespace kzq::consolo::test
