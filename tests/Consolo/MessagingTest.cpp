// User messages through the pages: the home page's message to "Admin", the
// waiting messages popping up as centred dialogs at every page view in every
// session of the recipient, Ignore, Answer with Send and with the close box,
// and a message that cannot be stored.
#include "ConsoloTestSupport.h"

#include "Consolo/Hub/UserPage.h"
#include "Consolo/Messaging/MessageDialogs.h"
#include "Library/Picture.h"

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
