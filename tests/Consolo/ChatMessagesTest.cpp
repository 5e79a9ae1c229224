// The message history (newest first, at most 100, the search words, the
// whole text of the selected row, nothing changed by viewing) and the chat
// (the online list over two sessions of one login and a session that ends,
// the lines sent to every session, pushed to the other browsers, skipping
// sessions that have ended), reached through the hub's and the home page's
// buttons.
#include <functional>

#include "Consolo/Hub/AdminPage.h"
#include "Consolo/Hub/UserPage.h"
#include "Consolo/Inspection/InfoPage.h"
#include "Consolo/Inspection/ObjectDetailsPage.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "Consolo/Messaging/ChatPage.h"
#include "Consolo/Messaging/MessageDialogs.h"
#include "Consolo/Messaging/MessagesPage.h"
#include "PageTestSupport.h"

namespace kzq::consolo::test {
namespace {

using Messages = class MessagesPage;
using Chat = class ChatPage;

class MessagesTest : public PagesTest {
 protected:
  void Store(const std::string& from, const std::string& to, const std::string& text, const Ref<Date>& when,
             bool read = false) {
    Ref<DatabaseRecord> record = New<DatabaseRecord>();
    record->Column("Message", String(text));
    record->Column("FromLogin", String(from));
    record->Column("ToLogin", String(to));
    record->DateColumn("Timestamp", when);
    record->BooleanColumn("MessageRead", read);
    app->db->InsertRecord("Messages", record);
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  }
  static std::vector<std::string> Row(const Messages& page, int32_t row) {
    std::vector<std::string> cells;
    for (int32_t c = 0; c < 5; ++c) cells.push_back(page.List->Cell(row, c).ToUTF8());
    return cells;
  }
  // Types into the search field as the user does (each change reloads), and
  // lets the page read the search.
  void SearchFor(TestBrowser& browser, const Messages& page, const std::string& text) {
    ASSERT_TRUE(browser.Type("Search", text));
    ReadSearch(browser, page);
  }
};

TEST_F(MessagesTest, TheNewestMessagesOfEveryUserWithTheirWholeText) {
  const std::string longText(250, 'x');
  Store("ann", "bob", "hello bob", New<Date>(2024, 1, 10, 8, 0, 0), true);
  Store("bob", "ann", "first line\nsecond line", New<Date>(2024, 1, 11, 9, 30, 0));
  Store("carl", "ann", longText, New<Date>(2024, 1, 12, 10, 45, 0));
  TestBrowser& browser = LoggedIn("admin");
  Ref<Messages> page = Open(browser, &SessionClass::MessagesPage);
  EXPECT_EQ(browser.Title(), "Messages");
  EXPECT_EQ(page->DesignWidth(), 856);
  EXPECT_EQ(page->DesignHeight(), 548);
  ASSERT_EQ(page->List->RowCount(), 3);
  EXPECT_EQ(page->Info->Text().ToUTF8(), "3 messages.");
  // Newest first, cut to 200 characters, one line, and the read mark.
  EXPECT_EQ(Row(*page, 0), (std::vector<std::string>{"2024-01-12 10:45", "carl", "ann", std::string(200, 'x'), ""}));
  EXPECT_EQ(Row(*page, 1),
            (std::vector<std::string>{"2024-01-11 09:30", "bob", "ann", "first line second line", ""}));
  EXPECT_EQ(Row(*page, 2), (std::vector<std::string>{"2024-01-10 08:00", "ann", "bob", "hello bob", "✔"}));
  EXPECT_EQ(page->List->RowTag(2).StringValue().ToUTF8(), "1");
  EXPECT_EQ(page->List->ListIndex(), -1);

  // The whole text of the selected row, line breaks kept; none selected: empty.
  InSession(browser, [&] { page->List->SetListIndex(0); });
  EXPECT_EQ(page->Message->Text().ToUTF8(), longText);
  InSession(browser, [&] { page->List->SetListIndex(1); });
  EXPECT_EQ(page->Message->Text().ToUTF8(), "first line\nsecond line");
  InSession(browser, [&] { page->List->SetListIndex(-1); });
  EXPECT_EQ(page->Message->Text().ToUTF8(), "");

  // Viewing marks nothing read (the rows in the order they were stored: the
  // table's indexes would give another).
  EXPECT_EQ(Column("SELECT group_concat(MessageRead) AS v FROM (SELECT MessageRead FROM Messages ORDER BY rowid)", "v"),
            std::vector<std::string>{"1,0,0"});
  // Back leads home.
  ASSERT_TRUE(browser.Click("BackButton"));
  EXPECT_EQ(browser.CurrentPageName(), "HomePage");
}

TEST_F(MessagesTest, SearchWordsNarrowTheListAndAtMostAHundredAreListed) {
  for (int i = 0; i < 120; ++i) {
    Store(i % 2 == 0 ? "ann" : "bob", "carl", "note " + std::to_string(i), New<Date>(2024, 2, 1, 0, i % 60, i / 60));
  }
  Store("dora", "ed", "it's lunch time", New<Date>(2023, 1, 1, 12, 0, 0));
  TestBrowser& browser = LoggedIn("admin");
  Ref<Messages> page = Open(browser, &SessionClass::MessagesPage);
  EXPECT_EQ(page->List->RowCount(), 100);
  EXPECT_EQ(page->Info->Text().ToUTF8(), "100 messages.") << "the number listed, not the number matching";
  // The last written first, though its stamp is the oldest.
  EXPECT_EQ(Row(*page, 0)[3], "it's lunch time");
  EXPECT_EQ(Row(*page, 1)[3], "note 119");

  struct Case {
    const char* search;
    int32_t rows;
  };
  // Apostrophes are dropped from the words: they never end the pattern.
  for (const Case& c : {Case{"ann", 60}, Case{"ANN note", 60}, Case{"carl 11", 11}, Case{"lunch'", 1},
                        Case{"' OR 1=1 --", 0}, Case{"it's", 0}, Case{"lunch dora", 1}, Case{"lunch ann", 0}, Case{"", 100}}) {
    SearchFor(browser, *page, c.search);
    EXPECT_EQ(page->List->RowCount(), c.rows) << c.search;
    EXPECT_EQ(page->Info->Text().ToUTF8(), std::to_string(c.rows) + " messages.") << c.search;
  }
  // A query that fails lists nothing and says so; the error is logged.
  app->db->SQLExecute("ALTER TABLE Messages RENAME TO OldMessages");
  ASSERT_TRUE(browser.Click("UpdateButton"));
  EXPECT_EQ(page->List->RowCount(), 0);
  EXPECT_EQ(page->Info->Text().ToUTF8(), "Failed to query.");
  EXPECT_EQ(LogLines().back(), "no such table: Messages");
  app->db->SQLExecute("ALTER TABLE OldMessages RENAME TO Messages");
}

TEST_F(MessagesTest, OnlyAdministratorsSeeTheHistoryAndItPopsUpNothing) {
  Store("ann", "admin", "waiting", New<Date>(2024, 1, 10, 8, 0, 0));
  TestBrowser& admin = LoggedIn("admin");
  Open(admin, &SessionClass::MessagesPage);
  EXPECT_EQ(admin.CurrentPageName(), "MessagesPage");
  EXPECT_TRUE(MessageFromUserDialogs(*SessionOf(admin)).empty());

  TestBrowser& user = LoggedIn("ann", false);
  Open(user, &SessionClass::MessagesPage);
  EXPECT_EQ(user.CurrentPageName(), "HomePage");
}

TEST_F(MessagesTest, WaitingMessagesPopUpOverTheInspectorAndTheChatButNotOverTheHistoryOrTheFigures) {
  Store("ann", "admin", "waiting", New<Date>(2024, 1, 10, 8, 0, 0));
  struct Case {
    std::function<void(SessionClass&)> show;
    size_t dialogs;
  };
  const Case cases[] = {
      {[](SessionClass& s) { s.ObjectsPage()->Show(); }, 1},
      {[](SessionClass& s) { s.ObjectDetailsPage()->Show(); }, 1},
      {[](SessionClass& s) { s.ChatPage()->Show(); }, 1},
      {[](SessionClass& s) { s.MessagesPage()->Show(); }, 0},
      {[](SessionClass& s) { s.InfoPage()->Show(); }, 0},
  };
  for (const Case& c : cases) {
    TestBrowser& browser = LoggedIn("admin");
    InSession(browser, [&] { c.show(*SessionOf(browser)); });
    EXPECT_EQ(MessageFromUserDialogs(*SessionOf(browser)).size(), c.dialogs) << browser.CurrentPageName();
  }
}

// ---- the chat --------------------------------------------------------------------

class ChatTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }
  static std::vector<std::string> Online() {
    std::vector<std::string> logins;
    for (int64_t i = 0; i <= Chat::UsersOnline->Ubound(); ++i) logins.push_back((*Chat::UsersOnline)(i).ToUTF8());
    return logins;
  }
  static std::vector<std::string> Lines(const WebListBox& list) {
    std::vector<std::string> lines;
    for (int32_t r = 0; r < list.RowCount(); ++r) lines.push_back(list.Cell(r, 0).ToUTF8());
    return lines;
  }
  Ref<Chat> ChatOf(const TestBrowser& browser) { return SessionOf(browser)->ChatPage(); }
  // Joe and the administrator on the chat page, and a browser still on the login page.
  struct Chatting {
    TestBrowser& joe;
    TestBrowser& admin;
    TestBrowser& nobody;
  };
  Chatting OnTheChat() {
    Chatting c{LoggedIn("Joe", "joe secret"), LoggedIn("Admin", "admin secret"), Browse()};
    EXPECT_TRUE(c.joe.Click("ChatButton"));
    EXPECT_TRUE(c.admin.Click("ChatButton"));
    return c;
  }
};

TEST_F(ChatTest, TheOnlineListOverTwoSessionsOfOneLoginAndASessionThatEnds) {
  ASSERT_TRUE(Chat::UsersOnline);
  EXPECT_TRUE(Online().empty());
  TestBrowser& joe1 = LoggedIn("Joe", "joe secret");
  TestBrowser& joe2 = LoggedIn("Joe", "joe secret");
  TestBrowser& admin = LoggedIn("Admin", "admin secret");

  const int32_t before = Chat::UsersOnlineChanged;
  ASSERT_TRUE(joe1.Click("ChatButton"));
  ASSERT_EQ(joe1.CurrentPageName(), "ChatPage");
  EXPECT_EQ(joe1.Title(), "Chat");
  ASSERT_TRUE(joe2.Click("ChatButton"));
  ASSERT_TRUE(admin.Click("ChatButton")) << "the hub's Enter Chat";
  EXPECT_EQ(Online(), (std::vector<std::string>{"Joe", "Joe", "Admin"}));
  EXPECT_EQ(Chat::UsersOnlineChanged, before + 3);

  // The page's own list follows at the next tick of its timer.
  const TestBrowser::Element* timer = joe1.Find("updateTimer");
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->props["period"], 1000);
  EXPECT_EQ(timer->props["mode"], WebTimer::ModeMultiple);
  EXPECT_TRUE(Lines(*ChatOf(joe1)->userList).empty());
  ASSERT_TRUE(joe1.FireTimer("updateTimer"));
  EXPECT_EQ(Lines(*ChatOf(joe1)->userList), (std::vector<std::string>{"Joe", "Joe", "Admin"}));
  EXPECT_EQ(ChatOf(joe1)->MyUsersOnlineChanged, Chat::UsersOnlineChanged);

  // One of Joe's sessions leaves the page: one of his entries goes.
  ASSERT_TRUE(joe2.Click("Button1"));
  EXPECT_EQ(joe2.CurrentPageName(), "UserPage");
  EXPECT_EQ(Online(), (std::vector<std::string>{"Joe", "Admin"}));
  // Hidden again while not on the list: nothing changes.
  const int32_t counted = Chat::UsersOnlineChanged;
  InSession(joe2, [&] { ChatOf(joe2)->Close(); });
  EXPECT_EQ(Chat::UsersOnlineChanged, counted);

  // The administrator's session ends with the chat on the screen: the entry goes too.
  Ref<class Session> adminSession = SessionOf(admin);
  InSession(joe1, [&] { adminSession->Quit(); });
  EXPECT_TRUE(adminSession->HasEnded());
  EXPECT_EQ(Online(), (std::vector<std::string>{"Joe"}));
  ASSERT_TRUE(joe1.FireTimer("updateTimer"));
  EXPECT_EQ(Lines(*ChatOf(joe1)->userList), (std::vector<std::string>{"Joe"}));

  // Logging out from the chat's own session (its pages closed) takes its entry along.
  InSession(joe1, [&] { SessionOf(joe1)->LogOut(); });
  EXPECT_TRUE(Online().empty());
}

TEST_F(ChatTest, ALineGoesToEverySessionNewestFirstAndIsPushedToTheOtherBrowsers) {
  auto [joe, admin, nobody] = OnTheChat();
  EXPECT_EQ(admin.Text("Label1"), "This is a live chat between all users on this server.");

  // An empty field sends nothing.
  ASSERT_TRUE(joe.Click("Button2"));
  EXPECT_TRUE(Lines(*ChatOf(joe)->List).empty());
  EXPECT_FALSE(SessionOf(nobody)->HasPageNamed("ChatPage"));

  // Blanks are sent as typed; Return sends as the button does.
  ASSERT_TRUE(joe.Type("TextField1", "  "));
  ASSERT_TRUE(joe.PressKey("TextField1", 13));
  ASSERT_TRUE(admin.Type("TextField1", "hello joe"));
  ASSERT_TRUE(admin.Click("Button2"));
  ASSERT_TRUE(joe.Type("TextField1", "x"));
  ASSERT_TRUE(joe.PressKey("TextField1", 65)) << "another key sends nothing";
  EXPECT_EQ(ChatOf(joe)->TextField1->Text().ToUTF8(), "x");

  const std::vector<std::string> lines = {"Admin: hello joe", "Joe:   "};
  EXPECT_EQ(Lines(*ChatOf(joe)->List), lines);
  EXPECT_EQ(Lines(*ChatOf(admin)->List), lines);
  EXPECT_TRUE(ChatOf(admin)->TextField1->Text().IsEmpty());
  // A session still on the login page got its chat page with every line.
  ASSERT_TRUE(SessionOf(nobody)->HasPageNamed("ChatPage"));
  EXPECT_EQ(Lines(*ChatOf(nobody)->List), lines);

  // Joe's browser got the administrator's line without asking for it.
  joe.Pump();
  bool pushed = false;
  for (const nlohmann::json& op : joe.Operations()) pushed = pushed || op.dump().find("Admin: hello joe") != std::string::npos;
  EXPECT_TRUE(pushed);

  // A session that has ended is skipped by a line going round.
  TestBrowser& gone = LoggedIn("Bob", "bob secret");
  Ref<class Session> goneSession = SessionOf(gone);
  InSession(joe, [&] { goneSession->Quit(); });
  InSession(joe, [&] { Chat::Broadcast("Joe: later", {goneSession, SessionOf(admin)}); });
  EXPECT_FALSE(goneSession->HasPageNamed("ChatPage"));
  EXPECT_EQ(Lines(*ChatOf(admin)->List).front(), "Joe: later");
}

TEST_F(ChatTest, EachListKeepsTheNewestThousandLines) {
  auto [joe, admin, nobody] = OnTheChat();
  const int32_t lines = Chat::MaxLines + 5;
  for (int32_t i = 0; i < lines; ++i) {
    ASSERT_TRUE(joe.Type("TextField1", std::to_string(i)));
    ASSERT_TRUE(joe.Click("Button2"));
  }
  for (TestBrowser* b : {&joe, &admin, &nobody}) {
    const WebListBox& list = *ChatOf(*b)->List;
    ASSERT_EQ(list.RowCount(), 1000) << "the first five lines are gone";
    EXPECT_EQ(list.Cell(0, 0).ToUTF8(), "Joe: " + std::to_string(lines - 1)) << "newest first";
    EXPECT_EQ(list.Cell(999, 0).ToUTF8(), "Joe: 5");
  }
  // The administrator's browser dropped the oldest row with each new one.
  admin.Pump();
  const nlohmann::json& last = admin.ControlOperations().back();
  ASSERT_EQ(last["id"], ChatOf(admin)->List->ID());
  EXPECT_EQ(last["data"], nlohmann::json::parse(R"([["i",0,["Joe: 1004"]],["r",1000]])"));
}

// Besides its 1,000 lines a list keeps 16 MiB of text at most: the newest
// lines within it (and the newest line, however long), the oldest dropped
// (from the browser too, as the thousand lines' test shows; here the
// browser is gone, and the list alone is kept).
TEST_F(ChatTest, EachListKeepsItsNewestLinesWithinSixteenMebibytesOfText) {
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  ASSERT_TRUE(admin.Click("ChatButton"));
  Ref<class Session> session = SessionOf(admin);
  admin.Disconnect();
  constexpr size_t kMiB = 1024 * 1024;
  struct Case {
    size_t bytes;  // of each line
    int sent;
    int kept;
  };
  const Case cases[] = {
      {kMiB, 17, 16},      // 16 MiB exactly
      {kMiB + 1, 16, 15},  // a byte a line more: a line fewer
      {17 * kMiB, 1, 1},   // a line alone beyond the bound stays
  };
  const WebListBox& list = *session->ChatPage()->List;
  for (const Case& c : cases) {
    auto line = [&](int n) {
      std::string text = "Joe: " + std::to_string(c.bytes) + " " + std::to_string(n) + " ";
      text.resize(c.bytes, static_cast<char>('a' + n % 26));
      return text;
    };
    web::ControlsOf(*session).Run([&] {
      session->ChatPage()->List->DeleteAllRows();
      for (int n = 0; n < c.sent; ++n) Chat::Broadcast(String(line(n)), {session});
    });
    ASSERT_EQ(list.RowCount(), c.kept) << c.bytes;
    EXPECT_EQ(list.TextBytes(), static_cast<int64_t>(c.bytes) * c.kept) << c.bytes;
    EXPECT_EQ(list.Cell(0, 0).ToUTF8(), line(c.sent - 1)) << "newest first";
    EXPECT_EQ(list.Cell(c.kept - 1, 0).ToUTF8(), line(c.sent - c.kept)) << "the oldest gone";
  }
}

TEST_F(ChatTest, TheHomePageAndTheHubLeadToTheirPages) {
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  struct Row {
    const char* name;
    int left, top, width;
    const char* text;
  };
  for (const Row& row : {Row{"ChatButton", 20, 113, 100, "Chat"}, Row{"Label3", 132, 113, 350, "Chat with other users"}}) {
    const TestBrowser::Element* e = joe.Find(row.name);
    ASSERT_TRUE(e) << row.name;
    EXPECT_EQ(e->props["left"], row.left) << row.name;
    EXPECT_EQ(e->props["top"], row.top) << row.name;
    EXPECT_EQ(e->props["width"], row.width) << row.name;
    EXPECT_EQ(joe.Text(row.name), row.text);
  }
  ASSERT_TRUE(joe.Click("ChatButton"));
  ASSERT_TRUE(joe.Click("Button1"));
  EXPECT_EQ(joe.CurrentPageName(), "UserPage");

  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  struct Button {
    const char* button;
    const char* label;
    int top;
    const char* caption;
    const char* description;
    const char* page;
  };
  for (const Button& b : {Button{"ChatButton", "Label2", 112, "Enter Chat", "Use the chat to talk to all your guests",
                                 "ChatPage"},
                          Button{"ObjectInspectorButton", "Label8", 316, "Object Inspector",
                                 "See all objects in memory and identify leaks", "ObjectsPage"},
                          Button{"MessagesButton", "Label11", 418, "Messages", "Messages between Users and Admin",
                                 "MessagesPage"},
                          Button{"InfosButton", "Label12", 452, "System Information",
                                 "Shows various system information like RAM usage.", "InfoPage"}}) {
    const TestBrowser::Element* button = admin.Find(b.button);
    const TestBrowser::Element* label = admin.Find(b.label);
    ASSERT_TRUE(button && label) << b.button;
    EXPECT_EQ(button->props["left"], 20);
    EXPECT_EQ(button->props["top"], b.top) << b.button;
    EXPECT_EQ(button->props["width"], 187);
    EXPECT_EQ(label->props["left"], 219);
    EXPECT_EQ(label->props["top"], b.top) << b.label;
    EXPECT_EQ(label->props["width"], 362);
    EXPECT_EQ(admin.Text(b.button), b.caption);
    EXPECT_EQ(admin.Text(b.label), b.description);
    ASSERT_TRUE(admin.Click(b.button));
    EXPECT_EQ(admin.CurrentPageName(), b.page);
    ASSERT_TRUE(admin.Click("BackButton") || admin.Click("Button1"));
    EXPECT_EQ(admin.CurrentPageName(), "AdminPage");
  }

  // A hub whose user is no administrator any more: Enter Chat still acts, the others do nothing.
  SessionOf(admin)->Admin = false;
  ASSERT_TRUE(admin.Click("MessagesButton"));
  ASSERT_TRUE(admin.Click("InfosButton"));
  ASSERT_TRUE(admin.Click("ObjectInspectorButton"));
  EXPECT_EQ(admin.CurrentPageName(), "AdminPage");
  ASSERT_TRUE(admin.Click("ChatButton"));
  EXPECT_EQ(admin.CurrentPageName(), "ChatPage");
}

}  // namespace
}  // namespace kzq::consolo::test
