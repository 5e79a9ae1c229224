// Administrators' rights are read at every action, not once at login: an
// administrator (Carol, logged in through the login page) whom another
// administrator's session demotes (Admin cleared in the edit dialog), marks
// deleted (Delete User), removes (DELETE in the SQL console) or gives a new
// password (Edit User) meanwhile gets nothing more done on any
// administrators' page: each action of the table below, prepared while she
// still was one, does not take effect, and she is shown her home page, or
// the login page once her account can no longer log in or its login has
// ended. An administrator who stays one keeps working, also when renamed
// meanwhile: her session goes on under the new name.
#include "AdministrationTestSupport.h"

#include <chrono>
#include <functional>
#include <tuple>

#include "Consolo/Core/Accounts.h"
#include "Consolo/Hub/SessionsPage.h"
#include "Consolo/Hub/UserPage.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "Library/EventLoop.h"

namespace kzq::consolo::test {
namespace {

namespace fs = std::filesystem;

// What the other administrator does to Carol's account before she acts.
enum class Change { None, AdminCleared, Deleted, Removed, NewPassword, Renamed };

// The text becomes the first half of a generated test name, so each one has to be distinct and
// made of letters, digits or underscores, as GoogleTest demands of parameter names.
const char* NameOf(Change change) {
  switch (change) {
    case Change::None:
      return "StillAdministrator";
    case Change::AdminCleared:
      return "AdminCleared";
    case Change::Deleted:
      return "MarkedDeleted";
    case Change::Removed:
      return "Removed";
    case Change::NewPassword:
      return "NewPassword";
    case Change::Renamed:
      return "Renamed";
  }
  // Without a default label a compiler can warn when an enumerator has no case; only a value
  // outside the enumeration gets this far.
  return "?";
}

// Declared ahead because the signatures in Action take the fixture by reference, while the fixture
// is defined only after it.
class AdministratorRightsTest;

// One administrators' action: made ready while Carol is an administrator
// (from her hub), done after the change, and whether it took effect.
struct Action {
  const char* name;
  // Starts with Carol on AdminPage. An ASSERT that fails in here leaves only this function, so the
  // test asks HasFatalFailure() after the call.
  std::function<void(AdministratorRightsTest&, TestBrowser&)> prepare;
  std::function<void(AdministratorRightsTest&, TestBrowser&)> act;
  // Asked twice: before the change, where it has to answer false, and after the act. It must
  // therefore work before anything was fetched or clicked, and change nothing itself.
  std::function<bool(AdministratorRightsTest&, TestBrowser&)> tookEffect;
};

// The members are public, and some inherited ones are made public again by the using lines,
// because the functions in kActions stand outside the class and reach the fixture through a
// reference.
class AdministratorRightsTest : public AdministrationTest {
 public:
  using AdministrationTest::Count;
  using AdministrationTest::folder;
  using AdministrationTest::RunSQL;
  // The row of a list whose first cell is the text.
  static int RowOf(const WebListBox& list, const std::string& text) {
    std::vector<std::string> cells = Cells(list, 0);
    auto it = std::find(cells.begin(), cells.end(), text);
    // The first row whose whole cell equals the text wins; -1 means there is none.
    return it == cells.end() ? -1 : static_cast<int>(it - cells.begin());
  }
  void Choose(TestBrowser& browser, const Ref<WebListBox>& list, const std::string& text) {
    const int row = RowOf(*list, text);
    // Stops before a -1 is sent, which the browser's report would express as "no row chosen" and
    // the action would then run without a selection.
    ASSERT_GE(row, 0) << text;
    // The qualified name is needed: this class's own Choose hides the inherited one that takes a
    // row number.
    AdministrationTest::Choose(browser, list, row);
  }
  // Writes to the table directly, past every page. A statement that fails returns at the ASSERT
  // and is not committed.
  void Exec(const std::string& sql) {
    app->db->SQLExecute(String(sql));
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
    app->db->Commit();
  }
  // The login goes into the SQL text as it is, so it must not contain a quote. "(none)" stands for
  // a missing row, which keeps a removed account apart from one whose column is empty.
  std::string Value(const std::string& login, const char* column) {
    std::vector<std::string> values =
        Column("SELECT " + std::string(column) + " FROM Users WHERE Login = '" + login + "'", column);
    return values.empty() ? std::string("(none)") : values.front();
  }
  // Searches from the newest operation back, so an earlier one of the same name is passed over.
  // The result points into the browser's own record and is no copy: take what is needed from it
  // before the browser goes on.
  static const Json* LastOperation(const TestBrowser& browser, const std::string& name) {
    const auto& ops = browser.ControlOperations();
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
      if ((*it)["name"] == name) return &(*it)["data"];
    }
    return nullptr;
  }

  // The other administrator's browser and session, which change Carol's account.
  TestBrowser* other = nullptr;
  // Set, like the browser above, only by the parameterised test. Holding the reference here lets
  // SessionsQuit ask HasQuit() of the session after it was ended.
  Ref<class Session> otherSession;
  // Where an action that fetches something fetches it, and what it got.
  std::string address;
  // Zero until a request is made, so the check for status 200 fails as it should before the act.
  unsigned status = 0;
  std::string fetched;
};

// The type is spelled "class Session" because a function Session() is in scope as well.
Ref<class Session> SessionIn(const TestBrowser& browser) { return Cast<class Session>(browser.Session()); }

// The body's separator lines are this boundary with two more hyphens in front: four here, six in
// Multipart. The last separator also ends in two hyphens, which closes the body.
const std::string kMultipartType = "multipart/form-data; boundary=----KzqTestBoundary";
// Builds a form with a single file part. Nothing is escaped, so key and name must be free of
// quotes and the data must not contain the separator line.
std::string Multipart(const std::string& key, const std::string& name, const std::string& data) {
  return "------KzqTestBoundary\r\nContent-Disposition: form-data; name=\"" + key + "\"; filename=\"" + name +
         "\"\r\nContent-Type: text/plain\r\n\r\n" + data + "\r\n------KzqTestBoundary--\r\n";
}

// For an action that starts on the hub, where Carol already is after her login.
void Nothing(AdministratorRightsTest&, TestBrowser&) {}

// The file browser from the hub, with Carol's file chosen.
void ChooseCarolsFile(AdministratorRightsTest& t, TestBrowser& carol) {
  ASSERT_TRUE(carol.Click("FileBrowserButton"));
  Ref<class FileBrowserPage> page = SessionIn(carol)->FileBrowserPage();
  // The folder is listed over several turns of the event loop; looking for the row before that has
  // ended could miss the file.
  RunUntilDone(carol, [&] { return !page->Listing(); });
  t.Choose(carol, page->List, "carol.txt");
}

// Fetches what the browser was last sent to, as it does for a download.
void FetchDownload(AdministratorRightsTest& t, TestBrowser& carol) {
  // The address was handed out in prepare, while Carol was an administrator, and is requested only
  // now. A refusal therefore has to come when the request is served, not when the address is made.
  t.fetched = carol.Request("GET", t.address, std::string(), &t.status);
}

// A test is given an index into this table, so a new row takes part without further changes. Each
// row must bring its own way to its page, as every test starts from a fresh login.
const Action kActions[] = {
    {"SQLExecute",
     [](AdministratorRightsTest&, TestBrowser& carol) {
       ASSERT_TRUE(carol.Click("SQLButton"));
       ASSERT_TRUE(carol.Type("SQLInput", "INSERT INTO LogMessages (Message) VALUES ('typed by Carol')"));
     },
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("RunButton")); },
     [](AdministratorRightsTest& t, TestBrowser&) {
       // Looks at the table rather than the page: no such row before the act, exactly one if the
       // statement ran.
       return t.Count("LogMessages WHERE Message = 'typed by Carol'") == 1;
     }},
    {"SQLDownloadDatabase",
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("SQLButton")); },
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       // Taken just before the click, so that any later difference means the browser was sent to a
       // new address, the one of the copy.
       t.address = carol.NavigatedTo();
       ASSERT_TRUE(carol.Click("DownloadDBButton"));
       // A copy that was started is offered once it is made.
       Ref<class SQLPage> page = SessionIn(carol)->SQLPage();
       // A refused click starts no copy, and waiting for a new address would then use up the whole
       // 60 seconds.
       if (!page->MakingDatabaseCopy()) return;
       EventLoop::Main().RunUntil(
           [&] {
             carol.Pump();
             return carol.NavigatedTo() != t.address;
           },
           std::chrono::seconds(60));
     },
     [](AdministratorRightsTest& t, TestBrowser& carol) { return carol.NavigatedTo() != t.address; }},
    {"SQLResultPreparedBefore",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ASSERT_TRUE(carol.Click("SQLButton"));
       t.RunSQL(carol, "SELECT 'kept result' AS r");
       ASSERT_TRUE(carol.Click("DownloadListButton"));
       t.address = carol.NavigatedTo();
     },
     FetchDownload,
     [](AdministratorRightsTest& t, TestBrowser&) {
       // Both are needed: a page that refuses with status 200 would not contain the text, and a
       // body alone does not show that the request succeeded.
       return t.status == 200 && t.fetched.find("kept result") != std::string::npos;
     }},
    {"HubButton",
     Nothing,
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("SQLButton")); },
     [](AdministratorRightsTest&, TestBrowser& carol) { return carol.CurrentPageName() == "SQLPage"; }},
    {"UsersAddDialog",
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("UsersButton")); },
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("AddButton")); },
     [](AdministratorRightsTest&, TestBrowser& carol) {
       return carol.OpenDialogNames() == std::vector<std::string>{"AddUserDialog1"};
     }},
    {"UsersDelete",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ASSERT_TRUE(carol.Click("UsersButton"));
       t.Choose(carol, SessionIn(carol)->UsersPage()->List, "Joe");
     },
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("DeleteButton")); },
     [](AdministratorRightsTest& t, TestBrowser&) { return t.Value("Joe", "Deleted") == "1"; }},
    {"UsersEditDialogChange",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ASSERT_TRUE(carol.Click("UsersButton"));
       t.Choose(carol, SessionIn(carol)->UsersPage()->List, "Joe");
       ASSERT_TRUE(carol.Click("EditButton"));
       // The tick is only in the open dialog so far. Joe's row changes when the dialog's AddButton
       // is clicked, which is the act.
       ASSERT_TRUE(carol.SetChecked("EditUserDialog1.CheckAdmin", true));
     },
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("EditUserDialog1.AddButton")); },
     [](AdministratorRightsTest& t, TestBrowser&) { return t.Value("Joe", "Admin") == "1"; }},
    {"FilesRename",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ChooseCarolsFile(t, carol);
       ASSERT_TRUE(carol.Type("NewNameField", "renamed.txt"));
     },
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("RenameButton")); },
     [](AdministratorRightsTest& t, TestBrowser&) { return fs::exists(t.folder / "renamed.txt"); }},
    {"FilesDownloadPreparedBefore",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ChooseCarolsFile(t, carol);
       ASSERT_TRUE(carol.Click("DownloadButton"));
       t.address = carol.NavigatedTo();
     },
     FetchDownload,
     [](AdministratorRightsTest& t, TestBrowser&) { return t.status == 200 && t.fetched == "Carol's file"; }},
    {"FilesUploadArrives",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ASSERT_TRUE(carol.Click("FileBrowserButton"));
       ASSERT_TRUE(carol.Click("UploadButton"));
       const auto* uploader = carol.Find("UploadDialog1.FileUploader1");
       ASSERT_NE(uploader, nullptr);
       // Reports the file as the browser would: its key, name, size and type. The size 8 is the
       // length of "uploaded", the data sent later, and "f1" returns as the form field's name in
       // that request.
       carol.SendEvent(uploader->id, "FileAdded", Json::array({"f1", "uploaded.txt", 8, "text/plain"}));
       ASSERT_TRUE(carol.Click("UploadDialog1.StartButton"));
       // Starting the upload makes the server answer with an operation that carries the address to
       // send the file to.
       const Json* upload = t.LastOperation(carol, "upload");
       ASSERT_NE(upload, nullptr);
       t.address = (*upload)["url"].get<std::string>();
     },
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       t.fetched = carol.Request("POST", t.address, Multipart("f1", "uploaded.txt", "uploaded"), &t.status,
                                 kMultipartType);
       // The file is written beside the loop; at most 30 s.
       auto dialog = SessionIn(carol)->FileBrowserPage()->UploadDialog1;
       // Without this wait the check for the file could come too early, and an upload that was
       // accepted would pass as refused.
       EventLoop::Main().RunUntil([&] { return !dialog->IsWriting(); }, std::chrono::seconds(30));
     },
     [](AdministratorRightsTest& t, TestBrowser&) { return fs::exists(t.folder / "uploaded.txt"); }},
    {"SessionsQuit",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ASSERT_TRUE(carol.Click("SessionsButton"));
       // The session chosen is the other administrator's own. When the act succeeds, that session
       // has quit, so nothing after it may need that browser.
       t.Choose(carol, SessionIn(carol)->SessionsPage()->List, t.other->SessionIdentifier());
     },
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("KillButton")); },
     [](AdministratorRightsTest& t, TestBrowser&) { return t.otherSession->HasQuit(); }},
    {"InspectorShowObjects",
     [](AdministratorRightsTest& t, TestBrowser& carol) {
       ASSERT_TRUE(carol.Click("ObjectInspectorButton"));
       t.Choose(carol, SessionIn(carol)->ObjectsPage()->List, "Consolo.Session");
     },
     [](AdministratorRightsTest&, TestBrowser& carol) { ASSERT_TRUE(carol.Click("ShowButton")); },
     [](AdministratorRightsTest&, TestBrowser& carol) { return carol.CurrentPageName() == "ObjectDetailsPage"; }},
};

class AdministratorRightsActionTest : public AdministratorRightsTest,
                                      public ::testing::WithParamInterface<std::tuple<Change, size_t>> {};

// Order matters: Carol prepares the action, the other session then changes her account, and only
// after that does she act. The cases None and Renamed show that the action works at all; without
// them one that is broken for everybody would count as refused.
TEST_P(AdministratorRightsActionTest, AnActionReadsTheRightsFirst) {
  const auto [change, index] = GetParam();
  const Action& action = kActions[index];
  AddUser(*app->db, "Carol", "carol secret", true);
  app->db->Commit();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // any listing or download.
  std::ofstream(folder / "carol.txt") << "Carol's file";
  TestBrowser& carol = ConsoloTest::LoggedIn("Carol", "carol secret");
  ASSERT_EQ(carol.CurrentPageName(), "AdminPage");
  other = &ConsoloTest::LoggedIn("Admin", "admin secret");
  otherSession = SessionIn(*other);
  ASSERT_EQ(other->CurrentPageName(), "AdminPage");
  action.prepare(*this, carol);
  ASSERT_FALSE(HasFatalFailure());
  // If the effect were already there, the check after the act would prove nothing.
  ASSERT_FALSE(action.tookEffect(*this, carol)) << "not yet";

  // The other administrator's session changes Carol's account.
  switch (change) {
    case Change::None:
      break;
    case Change::AdminCleared:
    case Change::Deleted:
      ASSERT_TRUE(other->Click("UsersButton"));
      Choose(*other, SessionIn(*other)->UsersPage()->List, "Carol");
      if (change == Change::Deleted) {
        ASSERT_TRUE(other->Click("DeleteButton"));
        // Reads the table to make sure the change arrived; otherwise a refusal later could have
        // another cause.
        ASSERT_EQ(Value("Carol", "Deleted"), "1");
      } else {
        ASSERT_TRUE(other->Click("EditButton"));
        ASSERT_TRUE(other->SetChecked("EditUserDialog1.CheckAdmin", false));
        ASSERT_TRUE(other->Click("EditUserDialog1.AddButton"));
        ASSERT_EQ(Value("Carol", "Admin"), "0");
      }
      break;
    case Change::NewPassword:
    case Change::Renamed:
      ASSERT_TRUE(other->Click("UsersButton"));
      Choose(*other, SessionIn(*other)->UsersPage()->List, "Carol");
      ASSERT_TRUE(other->Click("EditButton"));
      if (change == Change::NewPassword) {
        ASSERT_TRUE(other->Type("EditUserDialog1.Passwort", "new carol secret"));
      } else {
        ASSERT_TRUE(other->Type("EditUserDialog1.Login", "Caroline"));
      }
      ASSERT_TRUE(other->Click("EditUserDialog1.AddButton"));
      // Admin is still 1 in both cases. With a new password it is thus the password alone that
      // ends Carol's login, not a lost right. A renamed account has to be looked up under its new
      // login.
      ASSERT_EQ(Value(change == Change::Renamed ? "Caroline" : "Carol", "Admin"), "1");
      break;
    case Change::Removed:
      ASSERT_TRUE(other->Click("SQLButton"));
      RunSQL(*other, "DELETE FROM Users WHERE Login = 'Carol'");
      ASSERT_EQ(Value("Carol", "Login"), "(none)");
      break;
  }
  // This stale flag is the point of the test: an action that relied on it alone would still go
  // through.
  ASSERT_TRUE(SessionIn(carol)->Admin) << "the session has not heard of it yet";

  action.act(*this, carol);
  // A failed ASSERT inside the act ended only the act, so the test has to stop here itself.
  ASSERT_FALSE(HasFatalFailure());
  carol.Pump();
  Ref<class Session> session = SessionIn(carol);
  if (change == Change::None || change == Change::Renamed) {
    EXPECT_TRUE(action.tookEffect(*this, carol));
    EXPECT_TRUE(session->Admin);
    // The session took over the new login although the old one no longer exists in the table, so
    // it cannot have found the account by the name it held.
    EXPECT_EQ(session->Login, change == Change::Renamed ? "Caroline" : "Carol");
    return;
  }
  EXPECT_FALSE(action.tookEffect(*this, carol));
  // The session itself gives up the right, beyond refusing the one action.
  EXPECT_FALSE(session->Admin);
  if (change == Change::AdminCleared) {
    // Still a user: her home page, which Back now leads to.
    EXPECT_EQ(carol.CurrentPageName(), "UserPage");
    EXPECT_EQ(session->Login, "Carol");
    // Compares the objects, not their names. The cast brings both pointers to the type WebPage.
    EXPECT_EQ(session->mainpage.get(), static_cast<WebPage*>(session->UserPage().get()));
  } else {
    // The account can no longer log in: the login ends.
    EXPECT_EQ(carol.CurrentPageName(), "LoginPage");
    // Reached for Deleted, Removed and NewPassword.
    EXPECT_TRUE(session->Login.IsEmpty());
  }
  // The other administrator is not touched by it.
  EXPECT_TRUE(otherSession->Admin);
}

// Combines every change with every action: 6 times 12 gives 72 tests. The range excludes its end,
// so the size of the table is the right limit. A new enumerator of Change must be added to the
// list by hand.
INSTANTIATE_TEST_SUITE_P(
    Actions, AdministratorRightsActionTest,
    ::testing::Combine(::testing::Values(Change::None, Change::AdminCleared, Change::Deleted, Change::Removed,
                                         Change::NewPassword, Change::Renamed),
                       ::testing::Range<size_t>(0, std::size(kActions))),
    [](const ::testing::TestParamInfo<std::tuple<Change, size_t>>& info) {
      // For example, Change::Deleted with index 5 gives "MarkedDeleted_UsersDelete".
      return std::string(NameOf(std::get<0>(info.param))) + "_" + kActions[std::get<1>(info.param)].name;
    });

// An administrators' page that is shown after the change (Back from the
// chat to the hub) reads the rights as an action does.
TEST_F(AdministratorRightsTest, ShowingAnAdministratorsPageReadsTheRights) {
  AddUser(*app->db, "Carol", "carol secret", true);
  app->db->Commit();
  TestBrowser& carol = ConsoloTest::LoggedIn("Carol", "carol secret");
  ASSERT_TRUE(carol.Click("ChatButton"));
  ASSERT_EQ(carol.CurrentPageName(), "ChatPage");
  // The right is taken away while Carol is in the chat, so the hub she left is still the page her
  // session would return to.
  Exec("UPDATE Users SET Admin = 0 WHERE Login = 'Carol'");
  InSession(carol, [] { Session()->ShowMainPage(); });
  EXPECT_EQ(carol.CurrentPageName(), "UserPage");
  EXPECT_FALSE(SessionIn(carol)->Admin);
  // Logout needs no rights.
  Exec("UPDATE Users SET Admin = 1 WHERE Login = 'Carol'");
  // A second browser with a new login, since the first session has lost its rights. Its account is
  // then removed, and the logout must still lead to the login page.
  TestBrowser& again = ConsoloTest::LoggedIn("Carol", "carol secret");
  Exec("DELETE FROM Users WHERE Login = 'Carol'");
  ASSERT_TRUE(again.Click("LogoutButton"));
  EXPECT_EQ(again.CurrentPageName(), "LoginPage");
}

// Reading the rights: one query through the unique index of Users.Login
// (its cost per action, measured over the application's own database, is
// printed and recorded); a session's account, read before every event, is
// one query through the table's RowID.
TEST_F(AdministratorRightsTest, ReadingTheRightsIsOneCheapQuery) {
  EXPECT_EQ(CurrentRights(*app->db, "Admin"), AccountRights::Administrator);
  EXPECT_EQ(CurrentRights(*app->db, "Joe"), AccountRights::User);
  EXPECT_EQ(CurrentRights(*app->db, "admin"), AccountRights::None) << "a login is its stored spelling";
  Exec("UPDATE Users SET Deleted = 1 WHERE Login = 'Joe'");
  // A deleted account has no rights at all; it does not fall back to those of an ordinary user.
  EXPECT_EQ(CurrentRights(*app->db, "Joe"), AccountRights::None);
  // SQLite describes how it would run the statement instead of running it. The plan holds for the
  // text written here, so this has to be kept like the query that CurrentRights runs.
  Ref<RecordSet> plan =
      app->db->SQLSelect("EXPLAIN QUERY PLAN SELECT Admin FROM Users WHERE Deleted<>1 AND Login='Admin'");
  ASSERT_TRUE(plan);
  // A search through an index says so in this column, while reading the whole table is reported as
  // a scan.
  EXPECT_NE(plan->Field("detail")->StringValue().ToUTF8().find("USING INDEX"), std::string::npos)
      << plan->Field("detail")->StringValue().ToUTF8();

  constexpr int kReads = 2000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) ASSERT_EQ(CurrentRights(*app->db, "Admin"), AccountRights::Administrator);
  // The mean of one read: 30 milliseconds for the 2000 reads would give 15 microseconds. No limit
  // is checked, so a slow machine cannot fail the test.
  const double micros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kReads;
  RecordProperty("MicrosecondsPerRead", std::to_string(micros));
  std::cout << "reading the rights: " << micros << " us per action" << std::endl;

  // Kept as text to compare with the account's rowID, and turned into a number below for the
  // lookup.
  const String rowID(Column("SELECT RowID FROM Users WHERE Login = 'Admin'", "RowID").front());
  const int64_t row = std::stoll(rowID.ToUTF8());
  const AccountResult<Account> byRow = SessionAccount(*app->db, row, String());
  ASSERT_TRUE(byRow.Done());
  EXPECT_EQ(byRow.value.login, "Admin");
  EXPECT_TRUE(byRow.value.admin);
  EXPECT_EQ(byRow.value.rowID, rowID);
  EXPECT_EQ(byRow.value.passwordHash.ToUTF8(), Value("Admin", "PasswordHash"));
  // Row 0 stands for "not known", and the login then decides; both ways must find the same
  // account.
  EXPECT_EQ(SessionAccount(*app->db, 0, "Admin").value.rowID, rowID) << "without a RowID, by the login";
  Exec("UPDATE Users SET Deleted = 1 WHERE Login = 'Admin'");
  EXPECT_EQ(SessionAccount(*app->db, row, String()).status, AccountStatus::NoAccount);
  // Restored because the timing loop below needs an account that can be read.
  Exec("UPDATE Users SET Deleted = 0 WHERE Login = 'Admin'");
  Ref<RecordSet> rowPlan = app->db->SQLSelect(
      "EXPLAIN QUERY PLAN SELECT RowID, Login, Admin, PasswordHash FROM Users WHERE Deleted<>1 AND RowID=" + rowID);
  ASSERT_TRUE(rowPlan);
  // SQLite's wording for a lookup by RowID, which goes straight to the row without a separate
  // index.
  EXPECT_NE(rowPlan->Field("detail")->StringValue().ToUTF8().find("INTEGER PRIMARY KEY"), std::string::npos)
      << rowPlan->Field("detail")->StringValue().ToUTF8();
  const auto rowStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kReads; ++i) ASSERT_TRUE(SessionAccount(*app->db, row, String()).Done());
  const double rowMicros =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - rowStart).count() / kReads;
  RecordProperty("MicrosecondsPerAccountRead", std::to_string(rowMicros));
  std::cout << "reading a session's account: " << rowMicros << " us per event" << std::endl;
}

}  // namespace
}  // namespace kzq::consolo::test
