// What an administrator changes of an account reaches the account's open
// sessions at their next event, on every page, with the administrator's own
// session going on untouched: a deleted account is logged out and what it
// asked is not done; a new password makes the account's remember-me cookies
// useless and ends its other sessions; a renamed account's sessions follow
// the new name, so that a message to the new holder of the old name pops up
// in the new holder's session only; and the only administrator keeps its
// rights. Every step goes through the pages as the browsers would drive them
// (the framework's test browser), over the application's real database.rsd.
#include "AdministrationTestSupport.h"

#include <functional>
#include <string>
#include <vector>

#include "Consolo/Messaging/ChatPage.h"
#include "Consolo/Messaging/MessageDialogs.h"

namespace kzq::consolo::test {
namespace {

const char* const kDeleted = "Your account has been deleted. You have been logged out.";
const char* const kNewPassword =
    "Your password has been changed. You have been logged out: please log in with the new password.";
const char* const kNotDone = "What you just did has not been done.";

class AccountChangesTest : public AdministrationTest {
 public:
  using AdministrationTest::Count;
  // The administrator's browser, logged in through the login page and on the Users page.
  TestBrowser& AdministratorOnUsers(const std::string& login = "Admin", const std::string& password = "admin secret") {
    TestBrowser& admin = ConsoloTest::LoggedIn(login, password);
    EXPECT_EQ(admin.CurrentPageName(), "AdminPage");
    EXPECT_TRUE(admin.Click("UsersButton"));
    EXPECT_EQ(admin.CurrentPageName(), "UsersPage");
    return admin;
  }
  void Select(TestBrowser& admin, const std::string& login) {
    Ref<class UsersPage> page = SessionOf(admin)->UsersPage();
    std::vector<std::string> cells = Cells(*page->List, 0);
    auto it = std::find(cells.begin(), cells.end(), login);
    ASSERT_NE(it, cells.end()) << login;
    Choose(admin, page->List, static_cast<int>(it - cells.begin()));
  }
  void Delete(TestBrowser& admin, const std::string& login) {
    Select(admin, login);
    ASSERT_TRUE(admin.Click("DeleteButton"));
  }
  // Edit User on the account: its new login, its Admin box and a password (empty: unchanged), then Change.
  void Edit(TestBrowser& admin, const std::string& login, const std::string& newLogin, bool isAdmin,
            const std::string& password = std::string()) {
    Select(admin, login);
    ASSERT_TRUE(admin.Click("EditButton"));
    ASSERT_TRUE(admin.Type("EditUserDialog1.Login", newLogin));
    ASSERT_TRUE(admin.Type("EditUserDialog1.Passwort", password));
    ASSERT_TRUE(admin.SetChecked("EditUserDialog1.CheckAdmin", isAdmin));
    ASSERT_TRUE(admin.Click("EditUserDialog1.AddButton"));
  }
  void Add(TestBrowser& admin, const std::string& login, const std::string& password, bool isAdmin = false) {
    ASSERT_TRUE(admin.Click("AddButton"));
    ASSERT_TRUE(admin.Type("AddUserDialog1.Login", login));
    ASSERT_TRUE(admin.Type("AddUserDialog1.Passwort", password));
    ASSERT_TRUE(admin.SetChecked("AddUserDialog1.CheckAdmin", isAdmin));
    ASSERT_TRUE(admin.Click("AddUserDialog1.AddButton"));
  }
  std::string Value(const std::string& login, const char* column) {
    std::vector<std::string> values =
        Column("SELECT ifnull(" + std::string(column) + ", 'NULL') AS v FROM Users WHERE Login = '" + login + "'", "v");
    return values.empty() ? std::string("(none)") : values.front();
  }
  // The administrator's session goes on where it was, and its next action is done.
  void GoesOn(TestBrowser& admin, const std::string& login = "Admin") {
    Ref<class Session> session = SessionOf(admin);
    EXPECT_EQ(session->Login, login);
    EXPECT_TRUE(session->Admin);
    EXPECT_EQ(admin.CurrentPageName(), "UsersPage");
    ASSERT_TRUE(admin.Click("UpdateButton1"));
    EXPECT_EQ(admin.CurrentPageName(), "UsersPage");
    EXPECT_EQ(SessionOf(admin)->Login, login);
  }
  // The session is on a new login page, nobody logged in, and was told why (and, after an act, that it was not done).
  void LoggedOut(TestBrowser& browser, size_t mark, const char* why, bool acted) {
    EXPECT_EQ(browser.CurrentPageName(), "LoginPage");
    EXPECT_TRUE(SessionOf(browser)->Login.IsEmpty());
    EXPECT_FALSE(SessionOf(browser)->Admin);
    const std::string told = acted ? std::string(why) + EndOfLine().ToUTF8() + kNotDone : std::string(why);
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{told});
  }
  std::vector<std::string> ChatLines(TestBrowser& browser) {
    std::vector<std::string> lines;
    if (!SessionOf(browser)->HasPageNamed("ChatPage")) return lines;
    return Cells(*SessionOf(browser)->ChatPage()->List, 0);
  }
  // The messages that pop up in the browser's session.
  std::vector<std::string> PoppedUp(TestBrowser& browser) {
    std::vector<std::string> shown;
    for (const auto& dialog : MessageFromUserDialogs(*SessionOf(browser))) {
      const TestBrowser::Element* e = browser.Find("#" + dialog->ID());
      if (e != nullptr && e->open) shown.push_back(dialog->From->Text().ToUTF8() + ": " + dialog->Message->Text().ToUTF8());
    }
    return shown;
  }
};

// What Joe does after his account was deleted, made ready before.
struct JoesAct {
  const char* name;
  std::function<void(TestBrowser&)> prepare;
  std::function<void(TestBrowser&)> act;
  // Whether it took effect.
  std::function<bool(AccountChangesTest&, TestBrowser& admin)> done;
  bool acted;  // false for a timer's tick
};

const JoesAct kJoesActs[] = {
    {"ChatLine",
     [](TestBrowser& joe) {
       ASSERT_TRUE(joe.Click("ChatButton"));
       ASSERT_TRUE(joe.Type("TextField1", "after-delete-chat"));
     },
     [](TestBrowser& joe) { ASSERT_TRUE(joe.Click("Button2")); },
     [](AccountChangesTest& t, TestBrowser& admin) {
       // The administrator's session gets every line that goes round.
       for (const std::string& line : t.ChatLines(admin)) {
         if (line.find("after-delete-chat") != std::string::npos) return true;
       }
       return false;
     },
     true},
    {"ChatTimerTick", [](TestBrowser& joe) { ASSERT_TRUE(joe.Click("ChatButton")); },
     [](TestBrowser& joe) { ASSERT_TRUE(joe.FireTimer("updateTimer")); },
     [](AccountChangesTest&, TestBrowser&) { return false; }, false},
    {"MessageToAdmin",
     [](TestBrowser& joe) {
       ASSERT_TRUE(joe.Click("MessageButton"));
       ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "after-delete-message"));
     },
     [](TestBrowser& joe) { ASSERT_TRUE(joe.Click("MessageToDialog.SendButton")); },
     [](AccountChangesTest& t, TestBrowser&) { return t.Count("Messages WHERE Message = 'after-delete-message'") > 0; },
     true},
    {"HomePageButton", [](TestBrowser&) {}, [](TestBrowser& joe) { ASSERT_TRUE(joe.Click("TestsButton")); },
     [](AccountChangesTest&, TestBrowser& joe) { return joe.CurrentPageName() == "TestPage"; }, true},
};

class DeletedAccountTest : public AccountChangesTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DeletedAccountTest, IsLoggedOutAtItsNextEventAndWhatItAskedIsNotDone) {
  const JoesAct& act = kJoesActs[GetParam()];
  TestBrowser& admin = AdministratorOnUsers();
  // The administrator reads the chat too, where Joe's line would arrive.
  InSession(admin, [] { Session()->ChatPage(); });
  TestBrowser& joe = ConsoloTest::LoggedIn("Joe", "joe secret");
  ASSERT_EQ(joe.CurrentPageName(), "UserPage");
  act.prepare(joe);
  ASSERT_FALSE(HasFatalFailure());

  Delete(admin, "Joe");
  ASSERT_EQ(Value("Joe", "Deleted"), "1");
  EXPECT_EQ(SessionOf(joe)->Login, "Joe") << "the session has not heard of it yet";

  const size_t mark = joe.MessageBoxes().size();
  act.act(joe);
  ASSERT_FALSE(HasFatalFailure());
  TestBrowser& judged = std::string(act.name) == "HomePageButton" ? joe : admin;
  EXPECT_FALSE(act.done(*this, judged));
  LoggedOut(joe, mark, kDeleted, act.acted);
  GoesOn(admin);
  // Logged out, the browser's next login as Joe is refused as any deleted account's is.
  const size_t again = joe.MessageBoxes().size();
  LogIn(joe, "Joe", "joe secret");
  EXPECT_EQ(MessagesSince(joe, again), std::vector<std::string>{"Invalid login or password!"});
}

INSTANTIATE_TEST_SUITE_P(Acts, DeletedAccountTest, ::testing::Range<size_t>(0, std::size(kJoesActs)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kJoesActs[info.param].name; });

// Peter logged in with "Remember me" in one browser and without in another;
// the administrator gives him a new password.
TEST_F(AccountChangesTest, ANewPasswordMakesTheRememberMeCookieUselessAndEndsTheOtherSessions) {
  TestBrowser& admin = AdministratorOnUsers();
  TestBrowser& chatting = ConsoloTest::LoggedIn("Peter", "peter secret");
  ASSERT_TRUE(chatting.Click("ChatButton"));
  ASSERT_TRUE(chatting.Type("TextField1", "after-reset-chat"));
  // The latest login, with "Remember me": its cookie logs a browser in.
  TestBrowser& remembered = Browse();
  LogIn(remembered, "Peter", "peter secret", true);
  ASSERT_EQ(remembered.CurrentPageName(), "UserPage");
  const std::string stolen = remembered.Cookie("AutoLogin");
  ASSERT_FALSE(stolen.empty());
  ASSERT_EQ(Browse(stolen).CurrentPageName(), "UserPage") << "the cookie logs in before the change";

  Edit(admin, "Peter", "Peter", false, "new peter secret");
  EXPECT_EQ(Value("Peter", "LoginSecret"), "NULL") << "the token goes in the same change";

  // Whoever holds the cookie gets the login page.
  EXPECT_EQ(Browse(stolen).CurrentPageName(), "LoginPage");
  // The open sessions end at their next event, and the line is not sent.
  size_t mark = chatting.MessageBoxes().size();
  ASSERT_TRUE(chatting.Click("Button2"));
  LoggedOut(chatting, mark, kNewPassword, true);
  for (const std::string& line : ChatLines(admin)) EXPECT_EQ(line.find("after-reset-chat"), std::string::npos);
  mark = remembered.MessageBoxes().size();
  ASSERT_TRUE(remembered.Click("ChatButton"));
  LoggedOut(remembered, mark, kNewPassword, true);
  GoesOn(admin);

  // The new password logs in, the old one does not.
  TestBrowser& again = Browse();
  mark = again.MessageBoxes().size();
  LogIn(again, "Peter", "peter secret");
  EXPECT_EQ(MessagesSince(again, mark), std::vector<std::string>{"Invalid login or password!"});
  LogIn(again, "Peter", "new peter secret");
  EXPECT_EQ(again.CurrentPageName(), "UserPage");
}

// An administrator who gives their own account a new password goes on; the
// account's session in another browser ends.
TEST_F(AccountChangesTest, AnAdministratorsOwnNewPasswordEndsOnlyTheOtherSessionsOfTheAccount) {
  TestBrowser& admin = AdministratorOnUsers();
  TestBrowser& elsewhere = ConsoloTest::LoggedIn("Admin", "admin secret");
  ASSERT_TRUE(elsewhere.Click("SQLButton"));
  ASSERT_TRUE(elsewhere.Type("SQLInput", "CREATE TABLE MadeElsewhere (x)"));

  Edit(admin, "Admin", "Admin", true, "new admin secret");
  GoesOn(admin);

  const size_t mark = elsewhere.MessageBoxes().size();
  ASSERT_TRUE(elsewhere.Click("RunButton"));
  LoggedOut(elsewhere, mark, kNewPassword, true);
  EXPECT_EQ(Count("sqlite_master WHERE name = 'MadeElsewhere'"), 0);
  GoesOn(admin);
}

// A password hash the administrator writes in the SQL console is a new
// password as one of Edit User is: the account's remember-me cookie logs
// nobody in, its open session ends at its next event, and the file's schema
// stays as it was. A statement that leaves the hash as it was keeps them.
// The administrator who writes a new hash of their own account goes on.
TEST_F(AccountChangesTest, ANewPasswordHashWrittenInTheSQLConsoleMakesTheCookieUseless) {
  TestBrowser& admin = ConsoloTest::LoggedIn("Admin", "admin secret");
  ASSERT_TRUE(admin.Click("SQLButton"));
  ASSERT_EQ(admin.CurrentPageName(), "SQLPage");
  TestBrowser& remembered = Browse();
  LogIn(remembered, "Peter", "peter secret", true);
  ASSERT_EQ(remembered.CurrentPageName(), "UserPage");
  const std::string cookie = remembered.Cookie("AutoLogin");
  ASSERT_FALSE(cookie.empty());
  const auto run = [&](const std::string& sql) {
    const size_t mark = admin.MessageBoxes().size();
    ASSERT_TRUE(admin.Type("SQLInput", sql));
    ASSERT_TRUE(admin.Click("RunButton"));
    EXPECT_EQ(MessagesSince(admin, mark), std::vector<std::string>{}) << sql;
    EXPECT_EQ(admin.CurrentPageName(), "SQLPage");
  };

  for (const char* same : {"UPDATE Users SET PasswordHash = PasswordHash WHERE Login = 'Peter'",
                           "UPDATE Users SET Admin = 0, LoginSecret = LoginSecret WHERE Login = 'Peter'"}) {
    run(same);
    EXPECT_NE(Value("Peter", "LoginSecret"), "NULL") << same;
    EXPECT_EQ(Browse(cookie).CurrentPageName(), "UserPage") << same;
  }
  ASSERT_TRUE(remembered.Click("ChatButton"));
  ASSERT_EQ(remembered.CurrentPageName(), "ChatPage");

  run("UPDATE Users SET PasswordHash = 'D00D' WHERE Login = 'Peter'");
  EXPECT_EQ(Value("Peter", "PasswordHash"), "D00D");
  EXPECT_EQ(Value("Peter", "LoginSecret"), "NULL");
  EXPECT_EQ(Value("Bob", "Deleted"), "0");
  EXPECT_EQ(Browse(cookie).CurrentPageName(), "LoginPage");
  const size_t mark = remembered.MessageBoxes().size();
  ASSERT_TRUE(remembered.Click("Button1"));
  LoggedOut(remembered, mark, kNewPassword, true);
  EXPECT_EQ(Count("sqlite_master WHERE type = 'trigger'"), 0) << "nothing of it is in the file";
  // The administrator's console goes on, also after a new hash of its own
  // account, which ends that account's other session.
  run("SELECT Login FROM Users WHERE Login = 'Peter'");
  TestBrowser& elsewhere = ConsoloTest::LoggedIn("Admin", "admin secret");
  run("UPDATE Users SET PasswordHash = 'BEEF' WHERE Login = 'Admin'");
  run("SELECT Login FROM Users WHERE Login = 'Admin'");
  EXPECT_EQ(SessionOf(admin)->Login, "Admin");
  EXPECT_TRUE(SessionOf(admin)->Admin);
  const size_t other = elsewhere.MessageBoxes().size();
  ASSERT_TRUE(elsewhere.Click("UsersButton"));
  LoggedOut(elsewhere, other, kNewPassword, true);
}

// The password set anew to the one it had is a new password all the same:
// the account's other sessions end at their next event and its cookie logs
// nobody in; the administrator who sets its own so goes on, its other
// session ends.
TEST_F(AccountChangesTest, ThePasswordSetAnewUnchangedEndsTheOtherSessionsAsANewOneDoes) {
  TestBrowser& admin = AdministratorOnUsers();
  TestBrowser& elsewhere = ConsoloTest::LoggedIn("Admin", "admin secret");
  TestBrowser& peter = Browse();
  LogIn(peter, "Peter", "peter secret", true);
  ASSERT_EQ(peter.CurrentPageName(), "UserPage");
  const std::string cookie = peter.Cookie("AutoLogin");
  ASSERT_FALSE(cookie.empty());
  const std::string hash = Value("Peter", "PasswordHash");

  Edit(admin, "Peter", "Peter", false, "peter secret");
  EXPECT_EQ(Value("Peter", "PasswordHash"), hash) << "the same password gives the same hash";
  EXPECT_EQ(Value("Peter", "LoginSecret"), "NULL");
  EXPECT_EQ(Browse(cookie).CurrentPageName(), "LoginPage");
  size_t mark = peter.MessageBoxes().size();
  ASSERT_TRUE(peter.Click("ChatButton"));
  LoggedOut(peter, mark, kNewPassword, true);
  GoesOn(admin);

  Edit(admin, "Admin", "Admin", true, "admin secret");
  GoesOn(admin);
  mark = elsewhere.MessageBoxes().size();
  ASSERT_TRUE(elsewhere.Click("UsersButton"));
  LoggedOut(elsewhere, mark, kNewPassword, true);
  GoesOn(admin);
  // The password is the one it was.
  EXPECT_EQ(ConsoloTest::LoggedIn("Peter", "peter secret").CurrentPageName(), "UserPage");
}

// Joe is renamed Joseph while his session is open, a new account takes the
// name Joe and is sent a message.
TEST_F(AccountChangesTest, ARenamedAccountsSessionFollowsTheNewNameAndNeverGetsTheNewHoldersMessages) {
  TestBrowser& admin = AdministratorOnUsers();
  TestBrowser& old = ConsoloTest::LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(old.Click("ChatButton"));
  ASSERT_TRUE(old.FireTimer("updateTimer"));
  EXPECT_EQ(Cells(*SessionOf(old)->ChatPage()->userList, 0), std::vector<std::string>{"Joe"});
  // A message to Joe waits from before the rename: it is Joseph's.
  Ref<PreparedSQLStatement> waiting = app->db->Prepare(
      "INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead, Timestamp) "
      "VALUES ('before-rename', 'Bob', 'Joe', 0, '2026-01-01 00:00:00')");
  ASSERT_TRUE(waiting);
  waiting->SQLExecute();
  app->db->Commit();

  Edit(admin, "Joe", "Joseph", false);
  ASSERT_EQ(Value("Joseph", "Admin"), "0");
  Add(admin, "Joe", "new joe secret");
  ASSERT_EQ(Value("Joe", "Deleted"), "0");
  Select(admin, "Joe");
  ASSERT_TRUE(admin.Click("MessageButton"));
  ASSERT_TRUE(admin.Type("MessageToDialog.TextArea1", "for-the-new-joe"));
  ASSERT_TRUE(admin.Click("MessageToDialog.SendButton"));
  ASSERT_EQ(Count("Messages WHERE Message = 'for-the-new-joe' AND ToLogin = 'Joe'"), 1);

  // The old session speaks as Joseph and is listed as him.
  ASSERT_TRUE(old.Type("TextField1", "after-rename-chat"));
  ASSERT_TRUE(old.Click("Button2"));
  EXPECT_EQ(SessionOf(old)->Login, "Joseph");
  EXPECT_EQ(ChatLines(old).front(), "Joseph: after-rename-chat");
  ASSERT_TRUE(old.FireTimer("updateTimer"));
  EXPECT_EQ(Cells(*SessionOf(old)->ChatPage()->userList, 0), std::vector<std::string>{"Joseph"});

  // Its next page views pop up Joseph's messages, never the new Joe's.
  ASSERT_TRUE(old.Click("Button1"));
  ASSERT_EQ(old.CurrentPageName(), "UserPage");
  EXPECT_EQ(PoppedUp(old), std::vector<std::string>{"Message from Bob: before-rename"});
  EXPECT_EQ(SessionOf(old)->Login, "Joseph");
  // A message it writes is from Joseph.
  ASSERT_TRUE(old.Click("MessageButton"));
  ASSERT_TRUE(old.Type("MessageToDialog.TextArea1", "from-the-renamed"));
  ASSERT_TRUE(old.Click("MessageToDialog.SendButton"));
  EXPECT_EQ(Column("SELECT FromLogin FROM Messages WHERE Message = 'from-the-renamed'", "FromLogin"),
            std::vector<std::string>{"Joseph"});

  // The new Joe gets the administrator's message.
  TestBrowser& newJoe = ConsoloTest::LoggedIn("Joe", "new joe secret");
  EXPECT_EQ(PoppedUp(newJoe), std::vector<std::string>{"Message from Admin: for-the-new-joe"});
  EXPECT_EQ(Value("Joe", "Login"), "Joe");
  GoesOn(admin);
}

// A message the administrator began to an account of the Users page goes
// to that account under its name when it is sent, never to a new holder of
// the old name; to an account deleted meanwhile it is refused and kept.
TEST_F(AccountChangesTest, AMessageBegunToAnAccountGoesToItAfterARename) {
  TestBrowser& admin = AdministratorOnUsers();
  TestBrowser& other = AdministratorOnUsers();
  for (const char* to : {"Joe", "Bob"}) {
    Select(admin, to);
    ASSERT_TRUE(admin.Click("MessageButton"));
  }
  Ref<class UsersPage> page = SessionOf(admin)->UsersPage();
  std::vector<Ref<MessageToDialog>> dialogs;
  for (int32_t i = 0; i < page->ControlCount(); ++i) {
    if (Ref<MessageToDialog> dialog = Cast<MessageToDialog>(page->ControlAtIndex(i))) dialogs.push_back(dialog);
  }
  ASSERT_EQ(dialogs.size(), 2u);
  ASSERT_EQ(dialogs[0]->ToLogin, "Joe");
  ASSERT_EQ(dialogs[1]->ToLogin, "Bob");

  Edit(other, "Joe", "Joseph", false);
  Add(other, "Joe", "new joe secret");
  Delete(other, "Bob");
  ASSERT_TRUE(admin.Type("#" + dialogs[0]->TextArea1->ID(), "begun-before-rename"));
  ASSERT_TRUE(admin.Click("#" + dialogs[0]->SendButton->ID()));
  EXPECT_EQ(Column("SELECT ToLogin FROM Messages WHERE Message = 'begun-before-rename'", "ToLogin"),
            std::vector<std::string>{"Joseph"});
  const size_t mark = admin.MessageBoxes().size();
  ASSERT_TRUE(admin.Type("#" + dialogs[1]->TextArea1->ID(), "to-the-deleted"));
  ASSERT_TRUE(admin.Click("#" + dialogs[1]->SendButton->ID()));
  EXPECT_EQ(MessagesSince(admin, mark),
            std::vector<std::string>{"The message could not be sent." + EndOfLine().ToUTF8() + "Bob no longer has an account."});
  EXPECT_EQ(Count("Messages WHERE Message = 'to-the-deleted'"), 0);
  EXPECT_EQ(dialogs[1]->TextArea1->Text(), "to-the-deleted") << "the dialog stays with its text";
  EXPECT_TRUE(dialogs[1]->SendButton->Enabled());
  GoesOn(admin);
}

// An answer begun to a shown message goes to the account that sent it,
// under the name the account has when the answer is sent, never to a new
// holder of the old name; to an account deleted meanwhile it is refused and
// kept, as a message begun on the Users page is.
TEST_F(AccountChangesTest, AnAnswerGoesToTheSendersAccountAfterARename) {
  for (const char* from : {"Joe", "Bob"}) {
    Ref<PreparedSQLStatement> waiting = app->db->Prepare(
        "INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead, Timestamp) "
        "VALUES (?, ?, 'Admin', 0, '2026-01-01 00:00:00')");
    ASSERT_TRUE(waiting);
    waiting->SQLExecute({Variant(String(std::string("question-from-") + from)), Variant(String(from))});
    app->db->Commit();
  }
  TestBrowser& admin = AdministratorOnUsers();
  ASSERT_EQ(PoppedUp(admin), (std::vector<std::string>{"Message from Joe: question-from-Joe",
                                                       "Message from Bob: question-from-Bob"}));
  const std::vector<Ref<MessageFromUserDialog>> shown = MessageFromUserDialogs(*SessionOf(admin));
  for (const Ref<MessageFromUserDialog>& message : shown) ASSERT_TRUE(admin.Click("#" + message->AnswerButton->ID()));
  Ref<class UsersPage> page = SessionOf(admin)->UsersPage();
  std::vector<Ref<MessageToDialog>> answers;
  for (const Ref<MessageFromUserDialog>& message : shown) {
    for (int32_t i = 0; i < page->ControlCount(); ++i) {
      Ref<MessageToDialog> answer = Cast<MessageToDialog>(page->ControlAtIndex(i));
      if (answer && answer->parentMessage == message) answers.push_back(answer);
    }
  }
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(answers[0]->ToLogin, "Joe");
  ASSERT_EQ(answers[1]->ToLogin, "Bob");

  TestBrowser& other = AdministratorOnUsers();
  Edit(other, "Joe", "Joseph", false);
  Add(other, "Joe", "new joe secret");
  Delete(other, "Bob");
  ASSERT_TRUE(admin.Type("#" + answers[0]->TextArea1->ID(), "answer-begun-before-rename"));
  ASSERT_TRUE(admin.Click("#" + answers[0]->SendButton->ID()));
  EXPECT_EQ(Column("SELECT ToLogin FROM Messages WHERE Message = 'answer-begun-before-rename'", "ToLogin"),
            std::vector<std::string>{"Joseph"});
  const size_t mark = admin.MessageBoxes().size();
  ASSERT_TRUE(admin.Type("#" + answers[1]->TextArea1->ID(), "answer-to-the-deleted"));
  ASSERT_TRUE(admin.Click("#" + answers[1]->SendButton->ID()));
  EXPECT_EQ(MessagesSince(admin, mark),
            std::vector<std::string>{"The message could not be sent." + EndOfLine().ToUTF8() + "Bob no longer has an account."});
  EXPECT_EQ(Count("Messages WHERE Message = 'answer-to-the-deleted'"), 0);
  EXPECT_EQ(answers[1]->TextArea1->Text(), "answer-to-the-deleted") << "the dialog stays with its text";
  EXPECT_TRUE(answers[1]->SendButton->Enabled());
  // The new Joe gets nothing of it.
  EXPECT_TRUE(PoppedUp(ConsoloTest::LoggedIn("Joe", "new joe secret")).empty());
  GoesOn(admin);
}

// A table rebuilt with new RowIDs (VACUUM may renumber a table without an
// INTEGER PRIMARY KEY): the session stays with its account, found by the
// seed it keeps for life, and never takes the account now at its old RowID.
TEST_F(AccountChangesTest, ASessionWhoseRowIDAnotherAccountTakesStaysWithItsAccount) {
  TestBrowser& joe = ConsoloTest::LoggedIn("Joe", "joe secret");
  const std::string joesRow = Value("Joe", "RowID");
  for (const char* sql : {"UPDATE Users SET RowID = RowID + 1000 WHERE Login = 'Joe'",
                          "UPDATE Users SET RowID = %s WHERE Login = 'Bob'"}) {
    std::string statement(sql);
    if (const size_t at = statement.find("%s"); at != std::string::npos) statement.replace(at, 2, joesRow);
    app->db->SQLExecute(String(statement));
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  }
  app->db->Commit();
  ASSERT_EQ(Value("Bob", "RowID"), joesRow);
  Ref<PreparedSQLStatement> waiting = app->db->Prepare(
      "INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead, Timestamp) "
      "VALUES ('for-bob', 'Admin', 'Bob', 0, '2026-01-01 00:00:00')");
  ASSERT_TRUE(waiting);
  waiting->SQLExecute();
  app->db->Commit();

  ASSERT_TRUE(joe.Click("ChatButton"));
  EXPECT_EQ(joe.CurrentPageName(), "ChatPage");
  EXPECT_EQ(SessionOf(joe)->Login, "Joe");
  EXPECT_EQ(std::to_string(SessionOf(joe)->AccountRowID()), Value("Joe", "RowID"));
  EXPECT_TRUE(PoppedUp(joe).empty());
}

// The only administrator that is not deleted cannot lose the rights, by its
// own hand or another's; with a second administrator, the rights may go.
TEST_F(AccountChangesTest, TheOnlyAdministratorKeepsItsRights) {
  TestBrowser& admin = AdministratorOnUsers();
  const std::string refused = UsersPage::LastAdministratorMessage().ToUTF8();
  ASSERT_EQ(refused, "Please don't remove the administrator rights of the only administrator.");
  const std::string hash = Value("Admin", "PasswordHash");
  struct Case {
    const char* name;
    std::string newLogin, password;
  };
  for (const Case& c : {Case{"box only", "Admin", ""}, Case{"with a new password and name", "Boss", "other"}}) {
    SCOPED_TRACE(c.name);
    const size_t mark = admin.MessageBoxes().size();
    Edit(admin, "Admin", c.newLogin, false, c.password);
    EXPECT_EQ(MessagesSince(admin, mark), std::vector<std::string>{refused});
    EXPECT_EQ(Value("Admin", "Admin"), "1") << "nothing of the change is made";
    EXPECT_EQ(Value("Admin", "PasswordHash"), hash);
    GoesOn(admin);
  }

  // A deleted administrator is none: the only one left still keeps the rights.
  Add(admin, "Carol", "carol secret", true);
  Delete(admin, "Carol");
  ASSERT_EQ(Value("Carol", "Deleted"), "1");
  size_t mark = admin.MessageBoxes().size();
  Edit(admin, "Admin", "Admin", false);
  EXPECT_EQ(MessagesSince(admin, mark), std::vector<std::string>{refused});
  EXPECT_EQ(Value("Admin", "Admin"), "1");
  const AccountResult<> deleted = MarkDeleted(*app->db, String(Value("Admin", "RowID")));
  EXPECT_EQ(deleted.status, AccountStatus::LastAdministrator);
  EXPECT_EQ(Value("Admin", "Deleted"), "0");

  // With a second administrator the first may give the rights away: its
  // session is an administrator's no more from its next action on.
  Add(admin, "Dora", "dora secret", true);
  Edit(admin, "Admin", "Admin", false);
  EXPECT_EQ(Value("Admin", "Admin"), "0");
  TestBrowser& dora = AdministratorOnUsers("Dora", "dora secret");
  mark = dora.MessageBoxes().size();
  Edit(dora, "Dora", "Dora", false);
  EXPECT_EQ(MessagesSince(dora, mark), std::vector<std::string>{refused});
  EXPECT_EQ(Value("Dora", "Admin"), "1");
  GoesOn(dora, "Dora");
  mark = admin.MessageBoxes().size();
  ASSERT_TRUE(admin.Click("UpdateButton1"));
  EXPECT_EQ(admin.CurrentPageName(), "UserPage");
  EXPECT_EQ(MessagesSince(admin, mark),
            std::vector<std::string>{"You are no longer an administrator." + EndOfLine().ToUTF8() + kNotDone});
}

// Two administrators who delete each other: the first deletion is made, the
// second is refused, as its session has been logged out; one administrator is left.
TEST_F(AccountChangesTest, TwoAdministratorsDeletingEachOtherLeaveOne) {
  AddUser(*app->db, "Carol", "carol secret", true);
  app->db->Commit();
  TestBrowser& admin = AdministratorOnUsers();
  TestBrowser& carol = AdministratorOnUsers("Carol", "carol secret");
  Select(carol, "Admin");
  Delete(admin, "Carol");
  const size_t mark = carol.MessageBoxes().size();
  ASSERT_TRUE(carol.Click("DeleteButton"));
  LoggedOut(carol, mark, kDeleted, true);
  EXPECT_EQ(Value("Admin", "Deleted"), "0");
  EXPECT_EQ(Value("Carol", "Deleted"), "1");
  GoesOn(admin);
}

}  // namespace
}  // namespace kzq::consolo::test
