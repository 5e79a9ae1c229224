// User messages through the pages: the home page's message to "Admin", the
// waiting messages popping up as centred dialogs at every page view in every
// session of the recipient (the five oldest, found through an index, long
// texts cut), Ignore, Answer with Send and with the close box, a message
// that cannot be stored, and the bounds on what a sender leaves waiting.
#include "ConsoloTestSupport.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "BuildPaths.h"
#include "Consolo/Hub/UserPage.h"
#include "Consolo/Messaging/MessageDialogs.h"
#include "Library/Picture.h"
#include "LockHolder.h"

namespace {
// The system's flush calls, as SQLite makes them, for this process: counted
// while gWatchFlushes holds when the loop's thread makes them.
std::atomic<bool> gWatchFlushes{false};
std::atomic<int> gLoopFlushes{0};
std::atomic<std::thread::id> gLoopThread{};

int Flushed(int fd, long call) {
  if (gWatchFlushes && std::this_thread::get_id() == gLoopThread.load()) ++gLoopFlushes;
  return static_cast<int>(::syscall(call, fd));
}
}  // namespace

extern "C" int fdatasync(int fd) { return Flushed(fd, SYS_fdatasync); }
extern "C" int fsync(int fd) { return Flushed(fd, SYS_fsync); }

namespace kzq::consolo::test {
namespace {

class MessagingTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }
  // Stores a message as the composer does.
  void Send(const std::string& from, const std::string& to, const std::string& text) {
    Ref<DatabaseRecord> record = New<DatabaseRecord>();
    record->Column("Message", String(text));
    record->Column("FromLogin", String(from));
    record->Column("ToLogin", String(to));
    record->DateColumn("Timestamp", New<Date>());
    record->BooleanColumn("MessageRead", false);
    app->db->InsertRecord("Messages", record);
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  }
  std::vector<std::string> Rows() {
    return Column("SELECT FromLogin || '>' || ToLogin || ':' || Message || ':' || MessageRead AS v FROM Messages ORDER BY rowid",
                  "v");
  }
  // The browser's open dialogs, with their texts and where they are centred.
  struct Shown {
    std::string from, message, id;
    int vcenter, hcenter;
  };
  std::vector<Shown> OpenMessages(const TestBrowser& browser) {
    std::vector<Shown> shown;
    for (const auto& dialog : MessageFromUserDialogs(*SessionOf(browser))) {
      const TestBrowser::Element* e = browser.Find("#" + dialog->ID());
      if (e == nullptr || !e->open) continue;
      shown.push_back({browser.Text("#" + dialog->From->ID()), browser.Text("#" + dialog->Message->ID()), dialog->ID(),
                       e->props["vcenter"].get<int>(), e->props["hcenter"].get<int>()});
    }
    return shown;
  }
  // Returns from the test page to the home page: one more page view each way.
  void ViewAnotherPage(TestBrowser& browser) {
    ASSERT_TRUE(browser.Click("TestsButton"));
    ASSERT_TRUE(browser.Click("Button2"));
  }
};

TEST_F(MessagingTest, TheHomePageWritesToTheAdministrator) {
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  EXPECT_EQ(joe.Title(), "User");
  EXPECT_EQ(joe.Text("Label1"), "Hello Joe");
  EXPECT_EQ(joe.Text("Label2"), "Test page to create Exceptions");
  EXPECT_EQ(joe.Text("Label4"), "Send Message to Admin");
  ASSERT_TRUE(joe.Click("MessageButton"));
  ASSERT_EQ(joe.OpenDialogNames(), std::vector<std::string>{"MessageToDialog"});
  const TestBrowser::Element* dialog = joe.Find("MessageToDialog");
  EXPECT_EQ(dialog->props["title"], "New Message");
  EXPECT_EQ(dialog->props["type"], WebDialog::TypePalette);
  EXPECT_EQ(dialog->props["width"], 220);
  EXPECT_EQ(dialog->props["height"], 198);
  EXPECT_EQ(dialog->props["style"], "kzqs-MessageFromUserDialogStyle");
  EXPECT_EQ(dialog->props["vcenter"], 400) << "half the page's height (the browser's 800)";
  EXPECT_EQ(dialog->props["hcenter"], 600);
  EXPECT_EQ(joe.Find("MessageToDialog.TextArea1")->props["lock"], "ltrb");
  EXPECT_EQ(joe.Find("MessageToDialog.SendButton")->props["lock"], "rb");
  EXPECT_EQ(joe.Text("MessageToDialog.SendButton"), "Send");
  ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "Hello,\nhow are you?"));
  ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
  EXPECT_TRUE(joe.OpenDialogNames().empty());
  EXPECT_EQ(Rows(), std::vector<std::string>{"Joe>Admin:Hello,\nhow are you?:0"});

  // Closing a new message with its close box sends nothing.
  ASSERT_TRUE(joe.Click("MessageButton"));
  ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "never mind"));
  ASSERT_TRUE(joe.CloseDialog("MessageToDialog"));
  EXPECT_TRUE(joe.OpenDialogNames().empty());
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(MessagingTest, AMessageThatCannotBeStoredKeepsItsDialog) {
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(joe.Click("MessageButton"));
  ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "important"));
  app->db->SQLExecute("ALTER TABLE Messages RENAME TO OldMessages");
  ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
  ASSERT_EQ(joe.MessageBoxes().size(), 1u);
  EXPECT_EQ(joe.MessageBoxes()[0], "The message could not be sent.\nno such table: Messages");
  EXPECT_EQ(LogLines().back(), "Failed to send a message from Joe to Admin: no such table: Messages");
  EXPECT_EQ(joe.OpenDialogNames(), std::vector<std::string>{"MessageToDialog"});
  EXPECT_EQ(joe.Text("MessageToDialog.TextArea1"), "important");
  EXPECT_TRUE(joe.IsEnabled("MessageToDialog.SendButton"));
  // Once the table is back, the same dialog sends it.
  app->db->SQLExecute("ALTER TABLE OldMessages RENAME TO Messages");
  ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
  EXPECT_TRUE(joe.OpenDialogNames().empty());
  EXPECT_EQ(Rows(), std::vector<std::string>{"Joe>Admin:important:0"});
}

// Another program holds the database's write lock (as `BEGIN EXCLUSIVE` or
// `BEGIN IMMEDIATE` in a shell of its own): logins and pages go on, a
// message is answered at once with the database's reason and keeps its
// dialog, and the rows the application writes for itself (the login's, the
// failure's) wait, in order, until the lock has gone. The bound of 1 s per
// click is the fault: a wait of 2 s for the lock in every statement.
TEST_F(MessagingTest, AnotherProgramsLockAnswersAWriteAtOnceAndTheOwnRowsWaitForIt) {
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  const std::string path = folder / "database.rsd";
  for (const char* mode : {"exclusive", "immediate"}) {
    const int64_t logged = Count("LogMessages");
    kzq::test::LockHolder lock;
    ASSERT_NO_FATAL_FAILURE(lock.Take({KZQ_DATABASE_WRITER, "lock", path, mode}));

    auto clicked = [](auto&& click) {
      const auto start = std::chrono::steady_clock::now();
      click();
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    TestBrowser& bob = Browse();
    const double login = clicked([&] { LogIn(bob, "Bob", "bob secret"); });
    EXPECT_EQ(SessionOf(bob)->Login, "Bob") << mode << ": a login reads";
    EXPECT_LT(login, 1000.0) << mode;
    ASSERT_TRUE(joe.Click("MessageButton"));
    ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "while locked"));
    const double send = clicked([&] { ASSERT_TRUE(joe.Click("MessageToDialog.SendButton")); });
    EXPECT_LT(send, 1000.0) << mode;
    EXPECT_EQ(joe.MessageBoxes().back(), "The message could not be sent.\ndatabase is locked") << mode;
    EXPECT_EQ(joe.OpenDialogNames(), std::vector<std::string>{"MessageToDialog"});
    const double page = clicked([&] { ViewAnotherPage(bob); });
    EXPECT_LT(page, 1000.0) << mode << ": page changes";
    EXPECT_EQ(Count("LogMessages"), logged) << mode << ": the own rows wait";
    EXPECT_EQ(app->OwnWrites.Kept(), 3u);

    ASSERT_NO_FATAL_FAILURE(lock.Release());  // the lock ends
    EventLoop::Main().RunUntil([&] { return app->OwnWrites.Kept() == 0; }, std::chrono::seconds(10));
    EXPECT_EQ(app->OwnWrites.Kept(), 0u);
    const std::vector<std::string> rows =
        Column("SELECT Message FROM LogMessages ORDER BY rowid LIMIT -1 OFFSET " + std::to_string(logged), "Message");
    // The login's remember-me token could not be stored: it goes on, and says why.
    ASSERT_EQ(rows.size(), 3u) << mode << ": " << ::testing::PrintToString(rows);
    EXPECT_EQ(rows[0], "database is locked");
    EXPECT_EQ(rows[1].rfind("Login of Bob from ", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2], "Failed to send a message from Joe to Admin: database is locked");
    ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
    EXPECT_TRUE(joe.OpenDialogNames().empty()) << mode << ": sent once the lock has gone";
    InSession(bob, [&] { Session()->Quit(); });
  }
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Joe>Admin:while locked:0", "Joe>Admin:while locked:0"}));
}

// What users do every day writes to the database without the loop's thread
// flushing the disk: a login, a message sent, a pop-up ignored, a logout.
TEST_F(MessagingTest, OrdinaryWritesMakeNoFlushOnTheLoopsThread) {
  Send("Joe", "Guest", "ignore me");
  gLoopThread = std::this_thread::get_id();
  gLoopFlushes = 0;
  gWatchFlushes = true;
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(joe.Click("MessageButton"));
  ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "hello"));
  ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
  EXPECT_TRUE(joe.OpenDialogNames().empty()) << "sent";
  TestBrowser& guest = LoggedIn("Guest", "guest secret");
  ASSERT_EQ(OpenMessages(guest).size(), 1u);
  ASSERT_TRUE(guest.Click("#" + MessageFromUserDialogs(*SessionOf(guest))[0]->IgnoreButton->ID()));
  ASSERT_TRUE(guest.Click("LogoutButton"));
  ASSERT_TRUE(joe.Click("LogoutButton"));
  gWatchFlushes = false;
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Joe>Guest:ignore me:1", "Joe>Admin:hello:0"}));
  EXPECT_EQ(gLoopFlushes.load(), 0) << "flushes made on the loop's thread";
}

TEST_F(MessagingTest, WaitingMessagesPopUpAtEveryPageView) {
  Send("Joe", "Guest", "first");
  Send("Admin", "Guest", "");
  Send("Joe", "Bob", "not for Guest");
  TestBrowser& guest = LoggedIn("Guest", "guest secret");
  std::vector<Shown> shown = OpenMessages(guest);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].from, "Message from Joe");
  EXPECT_EQ(shown[0].message, "first");
  EXPECT_EQ(shown[1].from, "Message from Admin");
  EXPECT_EQ(shown[1].message, "") << "an empty message is shown as it is";
  for (const Shown& s : shown) {
    EXPECT_EQ(s.vcenter, 400);
    EXPECT_EQ(s.hcenter, 600);
  }
  EXPECT_EQ(guest.OpenDialogNames(), (std::vector<std::string>{"MessageFromUserDialog", "MessageFromUserDialog"}));
  EXPECT_EQ(guest.Find("#" + shown[1].id)->props["style"], "kzqs-MessageFromUserDialogStyle");
  // The second lies on top.
  Ref<class Session> session = SessionOf(guest);
  EXPECT_GT(MessageFromUserDialogs(*session)[1]->ZIndex(), MessageFromUserDialogs(*session)[0]->ZIndex());
  const auto& dialog = *MessageFromUserDialogs(*session)[0];
  EXPECT_EQ(dialog.FromLogin, "Joe");
  EXPECT_EQ(dialog.ToLogin, "Guest");
  EXPECT_EQ(dialog.RowID, "1");
  EXPECT_EQ(dialog.Width(), 256);
  EXPECT_EQ(dialog.MinHeight(), 200);
  EXPECT_EQ(dialog.Message->Anchors(), Anchor::All);
  EXPECT_TRUE(dialog.Message->Multiline());
  EXPECT_EQ(dialog.AnswerButton->Anchors(), Anchor::Right | Anchor::Bottom);
  EXPECT_EQ(dialog.IgnoreButton->Anchors(), Anchor::Left | Anchor::Bottom);

  // Another page view closes both and shows both again, on a page 601 high.
  const std::string before = shown[0].id;
  guest.Resize(1000, 601);
  ViewAnotherPage(guest);
  shown = OpenMessages(guest);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0].id, before);
  EXPECT_EQ(shown[0].vcenter, 300);
  EXPECT_EQ(shown[0].hcenter, 500);
  EXPECT_EQ(guest.OpenDialogNames().size(), 2u) << "the old ones are gone";

  // A second session of the same user gets them too; a message to oneself as well.
  Send("Guest", "Guest", "note to self");
  TestBrowser& second = LoggedIn("Guest", "guest secret");
  EXPECT_EQ(OpenMessages(second).size(), 3u);
}

TEST_F(MessagingTest, IgnoredMessagesDoNotComeBackAndTheCloseBoxOnlyCloses) {
  Send("Joe", "Guest", "ignore me");
  Send("Joe", "Guest", "close me");
  TestBrowser& guest = LoggedIn("Guest", "guest secret");
  std::vector<Shown> shown = OpenMessages(guest);
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_TRUE(guest.Click("#" + MessageFromUserDialogs(*SessionOf(guest))[0]->IgnoreButton->ID()));
  EXPECT_TRUE(MessageFromUserDialogs(*SessionOf(guest))[0]->ignore);
  ASSERT_TRUE(guest.CloseDialog("#" + shown[1].id));
  EXPECT_TRUE(guest.OpenDialogNames().empty());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Joe>Guest:ignore me:1", "Joe>Guest:close me:0"}));
  ViewAnotherPage(guest);
  shown = OpenMessages(guest);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "close me");
}

TEST_F(MessagingTest, AnAnswerGoesBackToTheSenderAndMarksTheMessageRead) {
  Send("Joe", "Guest", "question");
  Send("Bob", "Guest", "another");
  TestBrowser& guest = LoggedIn("Guest", "guest secret");
  Ref<MessageFromUserDialog> question = MessageFromUserDialogs(*SessionOf(guest))[0];
  Ref<MessageFromUserDialog> other = MessageFromUserDialogs(*SessionOf(guest))[1];
  ASSERT_TRUE(guest.Click("#" + question->AnswerButton->ID()));
  ASSERT_EQ(guest.OpenDialogNames().back(), "MessageToDialog");
  const TestBrowser::Element* answer = guest.Find("MessageToDialog");
  EXPECT_EQ(answer->props["vcenter"], 400);
  EXPECT_EQ(answer->props["hcenter"], 600);
  ASSERT_TRUE(guest.Type("MessageToDialog.TextArea1", "answer"));
  ASSERT_TRUE(guest.Click("MessageToDialog.SendButton"));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Joe>Guest:question:1", "Bob>Guest:another:0", "Guest>Joe:answer:0"}));
  EXPECT_FALSE(question->IsShown()) << "closed once the answer dialog went away";
  EXPECT_TRUE(other->IsShown());

  // An answer closed with its close box sends nothing, and still marks the message read.
  ASSERT_TRUE(guest.Click("#" + other->AnswerButton->ID()));
  ASSERT_TRUE(guest.CloseDialog("MessageToDialog"));
  EXPECT_EQ(Rows()[1], "Bob>Guest:another:1");
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_TRUE(guest.OpenDialogNames().empty());

  // The sender sees the answer at the next page view.
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  std::vector<Shown> shown = OpenMessages(joe);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].from, "Message from Guest");
  EXPECT_EQ(shown[0].message, "answer");
}

TEST_F(MessagingTest, AnAnswerToADialogWithoutAPageOpensAt200) {
  TestBrowser& guest = LoggedIn("Guest", "guest secret");
  Ref<MessageToDialog> opened;
  InSession(guest, [&] {
    Ref<MessageFromUserDialog> loose = New<MessageFromUserDialog>();
    loose->FromLogin = "Joe";
    loose->ToLogin = "Guest";
    loose->AnswerButton_Action(*loose->AnswerButton);
    opened = Cast<MessageToDialog>(SessionOf(guest)->CurrentPage()->ControlWithName("MessageToDialog"));
  });
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Left(), 200);
  EXPECT_EQ(opened->Top(), 200);
  EXPECT_EQ(opened->FromLogin, "Guest");
  EXPECT_EQ(opened->ToLogin, "Joe");
}

TEST_F(MessagingTest, WithoutADatabaseOrWithAFailingQueryNoDialogIsShown) {
  Send("Joe", "Guest", "waiting");
  TestBrowser& guest = LoggedIn("Guest", "guest secret");
  ASSERT_EQ(OpenMessages(guest).size(), 1u);
  app->db->SQLExecute("ALTER TABLE Messages RENAME TO OldMessages");
  ViewAnotherPage(guest);
  EXPECT_TRUE(guest.OpenDialogNames().empty()) << "the dialogs shown before are closed all the same";
  EXPECT_TRUE(MessageFromUserDialogs(*SessionOf(guest)).empty());
  app->db->SQLExecute("ALTER TABLE OldMessages RENAME TO Messages");
  SessionOf(guest)->db = nullptr;
  ViewAnotherPage(guest);
  EXPECT_TRUE(guest.OpenDialogNames().empty());
  EXPECT_EQ(LogLines().back(), "Login of Guest from 127.0.0.1") << "nothing logged";
}

TEST_F(MessagingTest, APageViewPopsUpTheFiveOldestAndTheOthersOnceTheyAreRead) {
  for (int i = 1; i <= 7; ++i) Send(i % 2 == 0 ? "Bob" : "Joe", "Guest", "message " + std::to_string(i));
  TestBrowser& guest = LoggedIn("Guest", "guest secret");
  auto texts = [&] {
    std::vector<std::string> shown;
    for (const Shown& s : OpenMessages(guest)) shown.push_back(s.message);
    return shown;
  };
  const std::vector<std::string> oldest = {"message 1", "message 2", "message 3", "message 4", "message 5"};
  EXPECT_EQ(texts(), oldest);
  EXPECT_EQ(guest.OpenDialogNames().size(), 5u);
  // Unread, they are the ones the next view shows again.
  ViewAnotherPage(guest);
  EXPECT_EQ(texts(), oldest);
  // Two set aside: the next view brings the next two.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(guest.Click("#" + MessageFromUserDialogs(*SessionOf(guest))[static_cast<size_t>(i)]->IgnoreButton->ID()));
  }
  ViewAnotherPage(guest);
  EXPECT_EQ(texts(), (std::vector<std::string>{"message 3", "message 4", "message 5", "message 6", "message 7"}));
}

TEST_F(MessagingTest, TheWaitingMessagesAreFoundThroughAnIndexAndSoIsASendersCount) {
  // What SQLite plans for the two statements: no scan of the table (which
  // would read every stored text), and no sort of the recipient's rows.
  auto plan = [&](const char* sql) {
    std::string steps;
    for (const std::string& step : Column(std::string("EXPLAIN QUERY PLAN ") + sql, "detail")) steps += step + "; ";
    return steps;
  };
  for (int i = 0; i < 50; ++i) Send("Joe", i % 2 == 0 ? "Guest" : "Bob", std::string(2000, 'x'));
  app->db->SQLExecute("ANALYZE");
  const std::string popUps = plan(kWaitingMessagesSQL);
  EXPECT_NE(popUps.find("USING INDEX MessagesByRecipient (ToLogin=? AND MessageRead=?)"), std::string::npos) << popUps;
  EXPECT_EQ(popUps.find("TEMP B-TREE"), std::string::npos) << popUps;
  const std::string count = plan(kUnreadFromSenderSQL);
  EXPECT_NE(count.find("USING COVERING INDEX MessagesBySender (FromLogin=? AND ToLogin=? AND MessageRead=?)"),
            std::string::npos)
      << count;
}

TEST_F(MessagingTest, AMessageLongerThan64KBIsRefusedAndKeepsItsDialog) {
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  struct Case {
    std::string text;
    bool stored;
  };
  std::string accented;
  for (int i = 0; i < 32768; ++i) accented += "\xC3\xA9";  // "é", two bytes
  const Case cases[] = {
      {std::string(65537, 'a'), false},
      {accented + "a", false},
      {std::string(1024 * 1024, 'b'), false},
      {std::string(65536, 'a'), true},
      {accented, true},
  };
  for (const Case& c : cases) {
    const size_t boxes = joe.MessageBoxes().size();
    const int64_t rows = Count("Messages");
    ASSERT_TRUE(joe.Click("MessageButton"));
    ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", c.text));
    ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
    if (c.stored) {
      EXPECT_EQ(joe.MessageBoxes().size(), boxes) << c.text.size();
      EXPECT_TRUE(joe.OpenDialogNames().empty());
      EXPECT_EQ(Count("Messages"), rows + 1);
      continue;
    }
    ASSERT_EQ(joe.MessageBoxes().size(), boxes + 1) << c.text.size();
    EXPECT_EQ(joe.MessageBoxes().back(), "The message could not be sent.\nA message can be at most 64 KB long (65536 "
                                         "bytes); this one has " + std::to_string(c.text.size()) + " bytes.");
    // The dialog stays, with the text, for another try; nothing is stored or logged.
    EXPECT_EQ(joe.OpenDialogNames(), std::vector<std::string>{"MessageToDialog"});
    EXPECT_EQ(joe.Text("MessageToDialog.TextArea1").size(), c.text.size());
    EXPECT_TRUE(joe.IsEnabled("MessageToDialog.SendButton"));
    EXPECT_EQ(Count("Messages"), rows);
    EXPECT_EQ(LogLines().back(), "Login of Joe from 127.0.0.1");
    ASSERT_TRUE(joe.CloseDialog("MessageToDialog"));
  }
}

TEST_F(MessagingTest, ASenderMayLeaveTwentyUnreadMessagesForOneRecipient) {
  for (int i = 0; i < kUnreadPerRecipient; ++i) Send("Joe", "Admin", "note " + std::to_string(i));
  Send("Joe", "Admin", "read long ago");
  app->db->SQLExecute("UPDATE Messages SET MessageRead = 1 WHERE Message = 'read long ago'");
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(joe.Click("MessageButton"));
  ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "one more"));
  ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
  EXPECT_EQ(joe.MessageBoxes(),
            std::vector<std::string>{"The message could not be sent.\nAdmin has not yet read the 20 messages you sent "
                                     "before. Please send this one when they have been read."});
  EXPECT_EQ(joe.Text("MessageToDialog.TextArea1"), "one more");
  EXPECT_EQ(Count("Messages"), kUnreadPerRecipient + 1);
  // Another sender, and another recipient, are not held by Joe's messages.
  TestBrowser& bob = LoggedIn("Bob", "bob secret");
  ASSERT_TRUE(bob.Click("MessageButton"));
  ASSERT_TRUE(bob.Type("MessageToDialog.TextArea1", "from Bob"));
  ASSERT_TRUE(bob.Click("MessageToDialog.SendButton"));
  EXPECT_TRUE(bob.MessageBoxes().empty());
  bool toGuest = false;
  InSession(joe, [&] { toGuest = SendMessage(*SessionOf(joe), "Joe", "Guest", "to Guest"); });
  EXPECT_TRUE(toGuest);
  // Once Admin has read one, the dialog that waited sends.
  app->db->SQLExecute("UPDATE Messages SET MessageRead = 1 WHERE Message = 'note 0'");
  ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
  EXPECT_TRUE(joe.OpenDialogNames().empty());
  EXPECT_EQ(Column("SELECT count(*) AS n FROM Messages WHERE FromLogin = 'Joe' AND MessageRead = 0 AND ToLogin = 'Admin'",
                   "n"),
            std::vector<std::string>{"20"});
}

TEST_F(MessagingTest, FortyLargeWaitingMessagesPopUpFiveCutToTheBound) {
  // Messages stored before their length was bounded.
  for (int i = 0; i < 40; ++i) Send("Bob", "Admin", std::string(1024 * 1024, static_cast<char>('a' + i % 26)));
  TestBrowser& admin = Browse();
  const size_t before = admin.Operations().size();
  LogIn(admin, "Admin", "admin secret");
  ASSERT_EQ(admin.CurrentPageName(), "AdminPage");
  std::vector<Shown> shown = OpenMessages(admin);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].message, std::string(kMessageTextBytes - 3, 'a') + "\xE2\x80\xA6") << "cut, ending in U+2026";
  EXPECT_EQ(shown[4].message.size(), kMessageTextBytes);
  // What the login sent the browser: the hub and five cut texts, not forty megabytes.
  size_t bytes = 0;
  for (size_t i = before; i < admin.Operations().size(); ++i) bytes += admin.Operations()[i].dump().size();
  EXPECT_LT(bytes, 1024u * 1024u);
  EXPECT_GT(bytes, 5 * kMessageTextBytes);
}

TEST_F(MessagingTest, TheHomePagesPictureCacheTestReportsThatTheCacheWorks) {
  const std::string png(New<Picture>(4, 4)->GetData(Picture::Format::PNG).Bytes());
  { std::ofstream(folder / "logo.png", std::ios::binary) << png; }
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  String result;
  InSession(joe, [&] { result = SessionOf(joe)->UserPage()->TestPictureCache(New<FolderItem>(folder / "logo.png")); });
  EXPECT_EQ(result, "Cache works. Image loaded twice, but only in memory once.");
  EXPECT_EQ(joe.MessageBoxes(), std::vector<std::string>{"Cache works. Image loaded twice, but only in memory once."});
}

}  // namespace
}  // namespace kzq::consolo::test
