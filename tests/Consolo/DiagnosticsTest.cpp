// The administrator's diagnostics: the viewers of script errors, exceptions
// and log entries on their shared reload (newest 100, the search over their
// columns, the count lines, a failing select, rows without a readable time),
// the function column of the exceptions page, the session list (its cells,
// the selection that follows its session, ending a session) and the
// confirmation that quits the application once.
#include "ConsoloTestSupport.h"

#include "Consolo/Core/ListViewer.h"
#include "Consolo/Hub/AdminPage.h"
#include "Consolo/Hub/ConfirmDialog.h"
#include "Consolo/Hub/ExceptionsPage.h"
#include "Consolo/Hub/JavaScriptErrorPage.h"
#include "Consolo/Hub/LogPage.h"
#include "Consolo/Hub/SessionsPage.h"

namespace kzq::consolo::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Fixture for the diagnostics pages: it starts the application for a test, runs SQL straight on
// the application's database to arrange the rows, brings an administrator to a page, and reads
// list boxes back as plain text. With the text in vectors, a single comparison checks the cells,
// their order and their number.
class DiagnosticsTest : public ConsoloTest {
 protected:
  // The base fixture comes first and Start after it, so a test's body finds the application
  // running and can use its database at once.
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }
  // Runs one statement on the application's own database, so the pages see the change at their
  // next select. A fatal assertion here ends only this helper: the failure names the statement and
  // the database's message, but the calling test goes on.
  void Execute(const std::string& sql) {
    app->db->SQLExecute(String(sql));
    ASSERT_FALSE(app->db->Error()) << sql << ": " << app->db->ErrorMessage().ToUTF8();
  }
  // An administrator on the page the hub's button shows.
  TestBrowser& AdminOn(const char* button, const char* page) {
    TestBrowser& admin = LoggedIn("Admin", "admin secret");
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void and this one returns the browser.
    EXPECT_TRUE(admin.Click(button)) << button;
    EXPECT_EQ(admin.CurrentPageName(), page);
    return admin;
  }
  // Reads as many cells as the list has columns, so a column too many or too few fails the
  // comparison just as a wrong text does.
  static std::vector<std::string> Row(const WebListBox& list, int32_t row) {
    std::vector<std::string> cells;
    for (int32_t column = 0; column < list.ColumnCount(); ++column) cells.push_back(list.Cell(row, column).ToUTF8());
    return cells;
  }
  // Reads one column from the top row down. Expected values are therefore given in the order
  // shown, which is newest first on the viewer pages; an empty list gives an empty vector.
  static std::vector<std::string> ColumnOf(const WebListBox& list, int32_t column) {
    std::vector<std::string> cells;
    for (int32_t row = 0; row < list.RowCount(); ++row) cells.push_back(list.Cell(row, column).ToUTF8());
    return cells;
  }
};

// Walks from the hub to the four pages and back, then checks the two guards apart: the hub's
// buttons for a session that is no longer an administrator's, and the pages' own refusal when they
// are shown without the hub.
TEST_F(DiagnosticsTest, TheHubsButtonsOpenThePagesAndBackReturns) {
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  struct Target {
    const char* button;
    const char* label;
    int top;
    const char* caption;
    const char* description;
    const char* page;
    const char* title;
  };
  for (const Target& t : {
           Target{"SessionsButton", "Label3", 146, "See all Sessions", "View sessions and see what people are looking at",
                  "SessionsPage", "Sessions"},
           Target{"JavaScriptErrorsButton", "Label4", 180, "JavaScript Errors", "See log of JavaScript errors",
                  "JavaScriptErrorPage", "JavaScriptErrors"},
           Target{"ExceptionsButton", "Label5", 214, "Exceptions", "See log of Exceptions", "ExceptionsPage",
                  "Exceptions"},
           Target{"LogButton", "Label6", 248, "Read Log", "View the log file", "LogPage", "Log"},
       }) {
    // Fatal, since the lookups below need the hub's controls: if the previous round's BackButton
    // had not returned here, Find would be asked for controls of another page.
    ASSERT_EQ(admin.CurrentPageName(), "AdminPage");
    EXPECT_EQ(admin.Text(t.button), t.caption);
    EXPECT_EQ(admin.Text(t.label), t.description);
    EXPECT_EQ(admin.Find(t.button)->props["top"], t.top);
    // The description stands on its button's line, so both are held to the same top. The four
    // lines lie 34 apart: 146, 180, 214, 248.
    EXPECT_EQ(admin.Find(t.label)->props["top"], t.top);
    EXPECT_EQ(admin.Find(t.label)->props["width"], 362);
    ASSERT_TRUE(admin.Click(t.button));
    EXPECT_EQ(admin.CurrentPageName(), t.page);
    EXPECT_EQ(admin.Title(), t.title);
    ASSERT_TRUE(admin.Click("BackButton")) << t.page;
    EXPECT_EQ(admin.CurrentPageName(), "AdminPage");
  }

  // For anyone but an administrator the buttons do nothing, and the pages
  // refuse to be shown.
  Ref<class Session> session = SessionOf(admin);
  // The right is withdrawn while the hub is already on screen, so its buttons can still be
  // clicked. The clicks below are delivered and it is the page's staying the same that shows they
  // had no effect.
  session->Admin = false;
  for (const char* button : {"SessionsButton", "JavaScriptErrorsButton", "ExceptionsButton", "LogButton"}) {
    ASSERT_TRUE(admin.Click(button));
    EXPECT_EQ(admin.CurrentPageName(), "AdminPage") << button;
  }
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  // Show is called directly inside Joe's session, past any button, so only the page itself can
  // refuse. Joe stays on the page his login led to.
  InSession(joe, [] { SessionsPage()->Show(); });
  EXPECT_EQ(joe.CurrentPageName(), "UserPage");
  InSession(joe, [] { LogPage()->Show(); });
  EXPECT_EQ(joe.CurrentPageName(), "UserPage");
}

// Covers the shared reload through its plainest user: the limit of 100 with its order, the search
// by words, rows whose time cannot be read, and a select that fails.
TEST_F(DiagnosticsTest, TheLogPageListsTheNewestHundredAndSearchesThem) {
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  // Emptied after the login, so that an entry written up to then cannot take one of the hundred
  // places counted below.
  Execute("DELETE FROM LogMessages");
  // 105 entries a minute apart; entries 0 and 1 share their time.
  Execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 104) "
          "INSERT INTO LogMessages (Message, Timestamp) SELECT 'entry ' || i, "
          "datetime('2024-01-10 08:00:00', '+' || max(i, 1) || ' minutes') FROM n");
  ASSERT_TRUE(admin.Click("LogButton"));
  Ref<class LogPage> page = SessionOf(admin)->LogPage();
  const WebListBox& list = *page->List;
  // Of the 105 entries, numbered 0 to 104, the newest hundred are 104 down to 5. Row 0 is entry
  // 104, and row 99 is entry 104 - 99 = 5.
  ASSERT_EQ(list.RowCount(), 100);
  EXPECT_EQ(admin.Text("Info"), "100 entries shown.");
  // 104 minutes after 08:00 is 09:44. The cell shows minutes only, although the stored time has
  // seconds.
  EXPECT_EQ(Row(list, 0), (std::vector<std::string>{"2024-01-10 09:44", "entry 104"}));
  EXPECT_EQ(Row(list, 99), (std::vector<std::string>{"2024-01-10 08:05", "entry 5"}));
  EXPECT_EQ(list.ColumnWidths(), "10%");
  EXPECT_EQ(list.Heading(0), "Timestamp");
  EXPECT_EQ(list.Heading(1), "Message");
  const TestBrowser::Element* search = admin.Find("Search");
  EXPECT_EQ(search->props["left"], 536);
  EXPECT_EQ(search->props["width"], 300);

  // The hundred rows give way to eight chosen ones, so that a search's whole result can be written
  // out below. They are inserted in this order, and the later a row was inserted the higher it is
  // listed.
  Execute("DELETE FROM LogMessages");
  Execute("INSERT INTO LogMessages (Message, Timestamp) VALUES ('entry 0', '2024-01-10 08:00:00'), "
          "('entry 1', '2024-01-10 08:00:00'), ('disk is full', '2024-01-11 00:00:00'), "
          "('full disk', '2024-01-11 00:01:00'), ('disk ok', '2024-01-11 00:02:00'), "
          "('cant start', '2024-01-11 00:03:00'), ('no time', NULL), ('bad time', 'yesterday')");
  struct Case {
    const char* search;
    std::vector<std::string> messages;
  };
  // All words of a search must occur, in whatever order: "disk full" finds "disk is full" and
  // "full disk" but not "disk ok". An apostrophe is dropped from the search, so "can't" looks for
  // "cant" and finds "cant start".
  for (const Case& c : {
           Case{"disk full", {"full disk", "disk is full"}},
           Case{"can't", {"cant start"}},
           Case{"nothing like it", {}},
           // Two entries of the same time: the later one first. Rows without
           // a readable time are listed with an empty time cell.
           Case{"entry", {"entry 1", "entry 0"}},
           Case{"time", {"bad time", "no time"}},
       }) {
    ASSERT_TRUE(admin.Type("Search", c.search));
    // No button is pressed in this loop: the typed text followed by ReadSearch is enough to bring
    // the list up to date.
    ReadSearch(admin, *page);
    EXPECT_EQ(ColumnOf(list, 1), c.messages) << c.search;
    EXPECT_EQ(admin.Text("Info"), std::to_string(c.messages.size()) + " entries shown.") << c.search;
  }
  // Relies on the loop's last case, "time", still being shown. Its two rows hold the text
  // "yesterday" and NULL as their times, and both give an empty cell.
  EXPECT_EQ(ColumnOf(list, 0), (std::vector<std::string>{"", ""}));
  // Blanks only: empty words, which every entry with a message matches.
  ASSERT_TRUE(admin.Type("Search", "  "));
  ReadSearch(admin, *page);
  EXPECT_EQ(list.RowCount(), 8);

  // A failing select: the database's message goes to the log, the list is empty.
  ASSERT_TRUE(admin.Type("Search", ""));
  // With its table renamed, the select cannot run. Update must then empty the list as well as
  // change the count line, or old rows would stand under "Failed to query.".
  Execute("ALTER TABLE LogMessages RENAME TO OldLog");
  ASSERT_TRUE(admin.Click("UpdateButton"));
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(admin.Text("Info"), "Failed to query.");
  // The error has to be the last line of the log, so nothing may be logged after it during the
  // failed reload.
  EXPECT_NE(LogLines().back().find("no such table: LogMessages"), std::string::npos) << LogLines().back();
}

// Follows one error with texts of two lines from the list, which shows only their first lines, to
// the two areas, which show them whole. Then come the search across columns, the areas' widths
// when the window changes, and the failing select.
TEST_F(DiagnosticsTest, TheScriptErrorPageShowsFirstLinesAndTheWholeTextsOfTheSelectedRow) {
  // Emptied before the page is opened, because opening it already reads the table: the zero rows
  // below are checked without pressing Update.
  Execute("DELETE FROM JavaScriptErrors");
  TestBrowser& admin = AdminOn("JavaScriptErrorsButton", "JavaScriptErrorPage");
  Ref<class JavaScriptErrorPage> page = SessionOf(admin)->JavaScriptErrorPage();
  const WebListBox& list = *page->List;
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(admin.Text("Info"), "0 entries.");
  EXPECT_EQ(list.ColumnWidths(), "10%,10%,10%,*,*,10%,10%,10%");

  Execute("INSERT INTO JavaScriptErrors (ErrorMessage, UserDetails, Login, IP, CurrentPage, Browser, Platform, Timestamp) "
          "VALUES ('TypeError: x' || char(10) || 'at line 3', 'I clicked' || char(10) || 'twice', 'Joe', '10.0.0.7', "
          "'TestPage', 'Chrome', 'Linux', '2024-03-01 12:30:00')");
  ASSERT_TRUE(admin.Click("UpdateButton"));
  ASSERT_EQ(list.RowCount(), 1);
  EXPECT_EQ(admin.Text("Info"), "1 entries.");
  EXPECT_EQ(Row(list, 0), (std::vector<std::string>{"2024-03-01 12:30", "Joe", "TestPage", "TypeError: x", "I clicked",
                                                    "10.0.0.7", "Chrome", "Linux"}));
  // Set inside the session, as a user's selection would be. Selecting the row is what fills both
  // areas; they then hold the line breaks that the cells leave out.
  InSession(admin, [&] { page->List->SetListIndex(0); });
  EXPECT_EQ(admin.Text("TextArea1"), "TypeError: x\nat line 3");
  EXPECT_EQ(admin.Text("TextArea2"), "I clicked\ntwice");
  // The same error is still listed after this reload, yet both areas must be empty: details belong
  // to a selection, and a reload leaves none.
  ASSERT_TRUE(admin.Click("UpdateButton"));
  EXPECT_EQ(admin.Text("TextArea1"), "");
  EXPECT_EQ(admin.Text("TextArea2"), "");

  // Two words, each in some searched column; the time stamp is not searched.
  Execute("INSERT INTO JavaScriptErrors (ErrorMessage, Login, Browser, Timestamp) "
          "VALUES ('other', 'Bob', 'Firefox', '2024-03-02 08:00:00')");
  // The words of a search may match different columns but must match in one row. "joe chrome"
  // finds Joe's row by login and browser; "bob chrome" finds nothing, since Bob's row says
  // Firefox. "2024" stands only in the time stamps and so finds nothing either.
  for (const auto& [search, logins] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"", {"Bob", "Joe"}}, {"joe chrome", {"Joe"}}, {"bob chrome", {}}, {"2024", {}}, {"Firefox", {"Bob"}}}) {
    ASSERT_TRUE(admin.Type("Search", search));
    ASSERT_TRUE(admin.Click("UpdateButton"));
    ReadSearch(admin, *page);
    EXPECT_EQ(ColumnOf(list, 1), logins) << search;
  }

  // The detail areas share the width below the list.
  EXPECT_EQ(admin.Find("TextArea1")->props["lock"], "lb");
  EXPECT_EQ(admin.Find("TextArea2")->props["lock"], "lb");
  // Both sizes checked fit a width of (window - 57) / 2 for the two areas, with the second area
  // starting 33 past that width. A window of 857 gives 400 and 433; one of 600 gives 271.5,
  // expected as 272, and 305.
  admin.Resize(857, 700);
  EXPECT_EQ(page->TextArea1->Width(), 400);
  EXPECT_EQ(page->TextArea2->Width(), 400);
  EXPECT_EQ(page->TextArea2->Left(), 433);
  admin.Resize(600, 700);
  EXPECT_EQ(page->TextArea1->Width(), 272);
  EXPECT_EQ(page->TextArea2->Left(), 305);

  // The last search left Bob's row in the list, so the zero rows expected below show that the
  // failed select cleared it.
  Execute("DROP TABLE JavaScriptErrors");
  ASSERT_TRUE(admin.Click("UpdateButton"));
  EXPECT_EQ(admin.Text("Info"), "Failed to query.");
  EXPECT_EQ(list.RowCount(), 0);
}

// Checks the two static helpers in the order the page needs them: StackLines cuts the stored text
// into lines, and FunctionText picks from those lines the name for the function column.
TEST_F(DiagnosticsTest, TheFunctionColumnSkipsTheRaisingFrames) {
  struct Case {
    std::string stack;
    std::vector<std::string> lines;
    std::string function;
  };
  // A leading line that begins with "raise" or "RuntimeException", in either case, is passed over,
  // but no more than two are: in the "RAISE" case the third line is taken although it begins with
  // "Raise". If no line is left, the last one is used. "Rais" and "RuntimeExceptio" are one letter
  // short of the prefixes and are taken. LF, CR LF and CR all end a line, and an empty line is
  // kept.
  const Case cases[] = {
      {"", {}, ""},
      {"RuntimeException.Constructor", {"RuntimeException.Constructor"}, "RuntimeException.Constructor"},
      {"Raise1\nRaise2", {"Raise1", "Raise2"}, "Raise2"},
      {"RaiseNil\nRuntimeExceptionX\nTestPage.Button_Action\nmain",
       {"RaiseNil", "RuntimeExceptionX", "TestPage.Button_Action", "main"},
       "TestPage.Button_Action"},
      {"raise it\r\nPage.Handler\r\nmain", {"raise it", "Page.Handler", "main"}, "Page.Handler"},
      {"RAISE\rRUNTIMEEXCEPTION\rRaise again\rlast", {"RAISE", "RUNTIMEEXCEPTION", "Raise again", "last"}, "Raise again"},
      {"Page.Handler\nRaise", {"Page.Handler", "Raise"}, "Page.Handler"},
      {"Rais\nnext", {"Rais", "next"}, "Rais"},
      {"RuntimeExceptio\nnext", {"RuntimeExceptio", "next"}, "RuntimeExceptio"},
      {"one\n\nthree", {"one", "", "three"}, "one"},
  };
  for (const Case& c : cases) {
    // The cut lines go on into FunctionText below, so a mistake in cutting can show up in both
    // checks; the first of them tells which helper it was.
    std::vector<String> lines = ExceptionsPage::StackLines(String(c.stack));
    std::vector<std::string> texts;
    for (const String& line : lines) texts.push_back(line.ToUTF8());
    EXPECT_EQ(texts, c.lines) << c.stack;
    EXPECT_EQ(ExceptionsPage::FunctionText(lines).ToUTF8(), c.function) << c.stack;
  }
}

// Two records are enough here: one with all its columns filled, and one with an empty stack, no
// time and mostly empty texts, which must still be listed.
TEST_F(DiagnosticsTest, TheExceptionsPageListsTheRecordsWithTheirStacks) {
  Execute("DELETE FROM Exceptions");
  TestBrowser& admin = AdminOn("ExceptionsButton", "ExceptionsPage");
  Ref<class ExceptionsPage> page = SessionOf(admin)->ExceptionsPage();
  const WebListBox& list = *page->List;
  EXPECT_EQ(admin.Text("Info"), "0 entries shown.");
  EXPECT_EQ(list.ColumnWidths(), "8%,8%,8%,8%,*,8%,*,8%,8%,8%");
  EXPECT_FALSE(page->StackList->HasHeading());

  Execute("INSERT INTO Exceptions (ExceptionType, ErrorMessage, ErrorNumber, Stack, Login, IP, CurrentPage, Browser, "
          "Platform, Timestamp) VALUES "
          "('NilObjectException', 'first' || char(10) || 'second', 7, 'RaiseNil' || char(13, 10) || "
          "'TestPage.NilObjectExceptionButton_Action' || char(13, 10) || 'main', 'Joe', '10.0.0.9', 'TestPage', "
          "'Chrome', 'Linux', '2024-03-01 12:30:00'), "
          "('OutOfBoundsException', '', 0, '', 'Bob', '', '', '', '', NULL)");
  ASSERT_TRUE(admin.Click("UpdateButton"));
  // Unlike the script errors' list, this one keeps the message whole, line break included. The
  // function cell of Joe's record is the second line of its stack, since "RaiseNil" is passed
  // over.
  ASSERT_EQ(list.RowCount(), 2);
  EXPECT_EQ(admin.Text("Info"), "2 entries shown.");
  // The last written first.
  EXPECT_EQ(Row(list, 1), (std::vector<std::string>{"2024-03-01 12:30", "Joe", "TestPage", "NilObjectException",
                                                    "first\nsecond", "7", "TestPage.NilObjectExceptionButton_Action",
                                                    "10.0.0.9", "Chrome", "Linux"}));
  // An error number of 0 is shown as "0" and not left blank, while the missing time and the empty
  // stack give empty cells.
  EXPECT_EQ(Row(list, 0), (std::vector<std::string>{"", "Bob", "", "OutOfBoundsException", "", "0", "", "", "", ""}));

  // The stack list shows the frames in full, "RaiseNil" among them; only the function column
  // passes over such lines.
  InSession(admin, [&] { page->List->SetListIndex(1); });
  EXPECT_EQ(ColumnOf(*page->StackList, 0),
            (std::vector<std::string>{"RaiseNil", "TestPage.NilObjectExceptionButton_Action", "main"}));
  // Bob's record has no stack, so selecting it must clear the three lines of the record selected
  // before.
  InSession(admin, [&] { page->List->SetListIndex(0); });
  EXPECT_EQ(page->StackList->RowCount(), 0);
  // Fills the stack list once more, so that the empty list after Update is the reload's doing and
  // not left over from Bob's record.
  InSession(admin, [&] { page->List->SetListIndex(1); });
  ASSERT_TRUE(admin.Click("UpdateButton"));
  EXPECT_EQ(page->StackList->RowCount(), 0);

  // The type is not searched, the stack is.
  ASSERT_TRUE(admin.Type("Search", "OutOfBoundsException"));
  ReadSearch(admin, *page);
  EXPECT_EQ(list.RowCount(), 0);
  // The word with "Button" at its end stands only in the stack's handler name, not in the type
  // "NilObjectException", so finding Joe's row shows that the stack is searched.
  ASSERT_TRUE(admin.Type("Search", "NilObjectExceptionButton"));
  ReadSearch(admin, *page);
  EXPECT_EQ(ColumnOf(list, 1), std::vector<std::string>{"Joe"});

  Execute("DROP TABLE Exceptions");
  ASSERT_TRUE(admin.Click("UpdateButton"));
  EXPECT_EQ(admin.Text("Info"), "Failed to query.");
}

// Uses exceptions really raised by the test page's buttons instead of inserted records, and
// follows them from the stored stack to the name in the function column.
TEST_F(DiagnosticsTest, TheTestPagesExceptionsNameTheirHandlers) {
  Execute("DELETE FROM Exceptions");
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(joe.Click("TestsButton"));
  // Keeps what the two exceptions write to standard error out of the test's own output.
  // GetCapturedStderr must end the capture, and its text is dropped.
  CaptureStderr();
  ASSERT_TRUE(joe.Click("NilObjectExceptionButton"));
  ASSERT_TRUE(joe.Click("OutOfBoundsExceptionButton1"));
  GetCapturedStderr();

  // The stored stack begins where the exception was raised, and every frame
  // of the program has its function's name.
  const std::string bare = std::string(program_invocation_short_name) + "+0x";
  std::vector<std::string> stacks = Column("SELECT Stack FROM Exceptions ORDER BY rowid", "Stack");
  ASSERT_EQ(stacks.size(), 2u);
  for (const std::string& stack : stacks) {
    std::vector<std::string> lines = Lines(stack);
    // At least two lines are needed, because the search below starts at the second one: the
    // button's event handling must lie beneath the frame that raised.
    ASSERT_GE(lines.size(), 2u) << stack;
    EXPECT_NE(std::find(lines.begin() + 1, lines.end(), "WebButton::HandleEvent"), lines.end()) << stack;
    EXPECT_EQ(lines.back(), "main") << stack;
    for (const std::string& line : lines) EXPECT_EQ(line.find(bare), std::string::npos) << line;
  }

  TestBrowser& admin = AdminOn("ExceptionsButton", "ExceptionsPage");
  std::vector<std::string> functions = ColumnOf(*SessionOf(admin)->ExceptionsPage()->List, 6);
  // Sorted, since which of the two was raised last does not matter here.
  std::sort(functions.begin(), functions.end());
  EXPECT_EQ(functions, (std::vector<std::string>{"TestPage::NilObjectExceptionButton_Action",
                                                 "TestPage::OutOfBoundsExceptionButton1_Action"}));
}

// Compares the SQL text itself, without running it: the statement with no search, with one word in
// it, and with an apostrophe.
TEST_F(DiagnosticsTest, TheListViewersStatement) {
  // An empty search leaves the WHERE clause out altogether; the two spaces before ORDER BY mark
  // its place and belong to the expected text.
  EXPECT_EQ(ListViewerStatement(LogPage::Query(), "").ToUTF8(),
            "select RowID, Message, Timestamp from LogMessages  ORDER BY RowID DESC LIMIT 100");
  // One word gives one group of conditions joined by OR, one for each searched column. Timestamp
  // is selected but has no condition, which is why a search for a year finds nothing.
  EXPECT_EQ(ListViewerStatement(JavaScriptErrorPage::Query(), "a").ToUTF8(),
            "select RowID, ErrorMessage, UserDetails, Login, IP, CurrentPage, Timestamp, Browser, Platform from "
            "JavaScriptErrors WHERE ((ErrorMessage like '%a%') OR (UserDetails like '%a%') OR (Login like '%a%') OR "
            "(IP like '%a%') OR (CurrentPage like '%a%') OR (Browser like '%a%') OR (Platform like '%a%')) ORDER BY "
            "RowID DESC LIMIT 100");
  // An apostrophe typed in the search never leaves its quoted pattern.
  const std::string injected = ListViewerStatement(ExceptionsPage::Query(), "x' OR 1=1 --").ToUTF8();
  // The word "x'" loses its apostrophe and becomes the pattern '%x%', so the quotes around it
  // remain the statement's own.
  EXPECT_NE(injected.find("(ErrorMessage like '%x%')"), std::string::npos) << injected;
  EXPECT_EQ(injected.find("x'"), std::string::npos) << injected;
}

// Compares the cells of three sessions: the administrator's own, a visitor's who has not logged
// in, and one that was constructed but not opened, for which most cells have nothing to show.
TEST_F(DiagnosticsTest, TheSessionListsCells) {
  TestBrowser& admin = AdminOn("SessionsButton", "SessionsPage");
  // The page's Open fills the list once, while the hub is still the current page.
  ASSERT_EQ(SessionOf(admin)->SessionsPage()->List->RowCount(), 1);
  EXPECT_EQ(SessionOf(admin)->SessionsPage()->List->Cell(0, 2), "AdminPage");
  TestBrowser::Options options;
  options.acceptLanguage = "de-CH,de;q=0.8";
  options.remoteAddress = "10.1.2.3";
  browsers.push_back(std::make_unique<TestBrowser>(*app, options));
  // The vector holds pointers, so this reference stays valid when further browsers are added to
  // it.
  TestBrowser& stranger = *browsers.back();
  ASSERT_TRUE(stranger.Open());
  // The page refreshes its list from this timer. Firing it by hand spares the test the 3000 ms
  // period and makes the moment of the refresh certain.
  ASSERT_TRUE(admin.FireTimer("Timer1"));
  Ref<class SessionsPage> page = SessionOf(admin)->SessionsPage();
  const WebListBox& list = *page->List;
  ASSERT_EQ(list.RowCount(), 2);
  // The administrator's session was opened first and is listed first; the visitor's follows.
  std::vector<std::string> own = Row(list, 0), other = Row(list, 1);
  EXPECT_EQ(own[0], SessionOf(admin)->Identifier().ToUTF8());
  EXPECT_EQ(own[1], "Admin");
  EXPECT_EQ(own[2], "SessionsPage");
  EXPECT_EQ(own[3], "127.0.0.1");
  EXPECT_EQ(own[4], "Chrome");
  EXPECT_EQ(own[5], "Linux");
  EXPECT_EQ(own[6], SessionOf(admin)->startdate->ShortTime().ToUTF8());
  EXPECT_EQ(own[7], "en-US,en;q=0.9");
  // Not logged in: no login, but the time the session opened.
  EXPECT_EQ(other[0], SessionOf(stranger)->Identifier().ToUTF8());
  EXPECT_EQ(other[1], "");
  EXPECT_EQ(other[2], "LoginPage");
  EXPECT_EQ(other[3], "10.1.2.3");
  EXPECT_FALSE(other[6].empty());
  EXPECT_EQ(other[7], "de-CH,de;q=0.8");

  // A session whose Open has not run: no login, no open time, no page, no clock.
  Ref<class Session> unopened = New<class Session>(WebRequestContext{.remoteAddress = "10.9.9.9", .secure = false, .path = "/", .headers = {}}, String("fresh"));
  std::vector<String> cells = SessionsPage::Cells(*unopened);
  // Fatal, because the checks below index up to cell 8. Even a session with nothing to tell must
  // give all nine cells, or its row would not fit the list's columns.
  ASSERT_EQ(cells.size(), 9u);
  EXPECT_EQ(cells[0].ToUTF8(), "fresh");
  for (int column : {1, 2, 6, 7, 8}) EXPECT_TRUE(cells[size_t(column)].IsEmpty()) << column;
  EXPECT_EQ(cells[3].ToUTF8(), "10.9.9.9");

  EXPECT_EQ(list.ColumnCount(), 9);
  EXPECT_EQ(list.Heading(6), "LoginTime");
  EXPECT_EQ(list.Heading(8), "Client Time");
  EXPECT_EQ(admin.Text("QuitButton"), "Quit all Sessions and Quit Web App");
  EXPECT_EQ(admin.Find("Timer1")->props["period"], 3000);
  EXPECT_FALSE(admin.IsEnabled("KillButton"));
}

// The browser's clock as its hello tells it, at the ends of what a browser
// can tell and beyond: the list shows the time it can hold, or none for a
// time no browser has, on every refresh.
TEST_F(DiagnosticsTest, TheSessionListShowsNoClockBeyondWhatABrowserCanTell) {
  // The administrator's page stays open through all the cases, so a time that upset the refresh
  // for one visitor would also show in the cases after it.
  TestBrowser& admin = AdminOn("SessionsButton", "SessionsPage");
  // 8.64e15 ms since 1970, the last moment a script's Date holds, is midnight UTC.
  struct Case {
    // Held as JSON so that a case can send null as well as a number of extreme size.
    nlohmann::json time, timezoneOffset;
    const char* shown;
  };
  // The offset is in minutes and is taken from the UTC time, as a script's getTimezoneOffset
  // defines it: midnight with 90 gives 22:30, with -90 gives 01:30. One millisecond past the limit
  // already shows nothing; 8.64e15 + 1 is below 2^53, so the double holds it exactly. A null
  // offset gives the same time as 0.
  const Case cases[] = {
      {1e22, 0, ""},
      {1.7976931348623157e308, 0, ""},
      {-1e22, 0, ""},
      {8.64e15 + 1, 0, ""},
      {8.64e15, 0, "00:00"},
      {8.64e15, 90, "22:30"},
      {8.64e15, -90, "01:30"},
      {8.64e15, 1e308, "00:00"},   // a whole day behind at most
      {8.64e15, -1e308, "00:00"},  // ahead
      {8.64e15, nullptr, "00:00"},
      {1, 0, "00:00"},  // 1970-01-01 00:00:00.001
  };
  Ref<class SessionsPage> page = SessionOf(admin)->SessionsPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.dump() + " " + c.timezoneOffset.dump());
    TestBrowser::Options options;
    options.helloTime = c.time;
    options.helloTimezoneOffset = c.timezoneOffset;
    browsers.push_back(std::make_unique<TestBrowser>(*app, options));
    TestBrowser& visitor = *browsers.back();
    ASSERT_TRUE(visitor.Open());
    const std::string identifier = SessionOf(visitor)->Identifier().ToUTF8();
    for (int refresh = 0; refresh < 2; ++refresh) {
      ASSERT_TRUE(admin.FireTimer("Timer1"));
      // The visitor's row is found by its identifier, not its place. Gathering the clocks in a
      // vector makes a missing row or a second one fail the comparison too.
      std::vector<std::string> shown;
      for (int32_t row = 0; row < page->List->RowCount(); ++row) {
        if (page->List->Cell(row, 0).ToUTF8() == identifier) shown.push_back(page->List->Cell(row, 8).ToUTF8());
      }
      EXPECT_EQ(shown, std::vector<std::string>{c.shown});
    }
    // The visitor's session is ended after its case, so that sessions do not pile up in the list
    // from case to case.
    visitor.Disconnect();
    SessionOf(visitor)->Quit();
  }
  EXPECT_EQ(admin.CurrentPageName(), "SessionsPage");
}

// Sessions end around the selected one, at the selected one, and between a refresh and a click.
// The selection must stay with the session's identifier and not with the row number, since "Quit
// Session" acts on whatever is selected.
TEST_F(DiagnosticsTest, TheSelectionFollowsItsSessionAndQuitSessionEndsThatOne) {
  TestBrowser& admin = AdminOn("SessionsButton", "SessionsPage");
  std::vector<TestBrowser*> others;
  for (int i = 0; i < 4; ++i) others.push_back(&Browse());
  Ref<class SessionsPage> page = SessionOf(admin)->SessionsPage();
  ASSERT_TRUE(admin.FireTimer("Timer1"));
  ASSERT_EQ(page->List->RowCount(), 5);
  // The administrator has row 0 and the four others rows 1 to 4 in the order they came, so
  // others[2] is row 3. The check below makes sure of that before the row is selected.
  const std::string chosen = SessionOf(*others[2])->Identifier().ToUTF8();
  ASSERT_EQ(page->List->Cell(3, 0).ToUTF8(), chosen);
  InSession(admin, [&] { page->List->SetListIndex(3); });
  EXPECT_TRUE(admin.IsEnabled("KillButton"));

  // A session listed before it ends: the chosen session keeps the selection.
  SessionOf(*others[0])->Quit();
  ASSERT_TRUE(admin.FireTimer("Timer1"));
  ASSERT_EQ(page->List->RowCount(), 4);
  // The chosen row moves up from 3 to 2 when others[0] goes. The index must be valid before it is
  // used to read a cell, hence the fatal check.
  ASSERT_GE(page->List->ListIndex(), 0);
  EXPECT_EQ(page->List->Cell(page->List->ListIndex(), 0).ToUTF8(), chosen);
  EXPECT_TRUE(admin.IsEnabled("KillButton"));

  // "Quit Session" ends the chosen one: its browser is told, the row goes.
  ASSERT_TRUE(admin.Click("KillButton"));
  others[2]->Pump();
  EXPECT_TRUE(others[2]->QuitReceived());
  EXPECT_FALSE(others[1]->QuitReceived());
  EXPECT_FALSE(others[3]->QuitReceived());
  // The administrator, others[1] and others[3] remain. The list shows this right after the click,
  // with no timer fired in between.
  EXPECT_EQ(page->List->RowCount(), 3);
  EXPECT_EQ(page->List->ListIndex(), -1);
  EXPECT_FALSE(admin.IsEnabled("KillButton"));
  ASSERT_TRUE(admin.FireTimer("Timer1"));
  for (int32_t row = 0; row < page->List->RowCount(); ++row) EXPECT_NE(page->List->Cell(row, 0).ToUTF8(), chosen);

  // The chosen session ends elsewhere: no row is selected after the rebuild.
  InSession(admin, [&] { page->List->SetListIndex(2); });
  SessionOf(*others[3])->Quit();
  ASSERT_TRUE(admin.FireTimer("Timer1"));
  EXPECT_EQ(page->List->ListIndex(), -1);
  EXPECT_FALSE(admin.IsEnabled("KillButton"));

  // A row whose session has gone in the meantime: nothing happens.
  InSession(admin, [&] { page->List->SetListIndex(1); });
  // Two rows are listed, and others[1] in row 1 ends without a refresh, so its row is still
  // selected when the button is pressed. The count must stay the same: the handler finds no
  // session and leaves the list to the next refresh.
  const int32_t rows = page->List->RowCount();
  SessionOf(*others[1])->Quit();
  ASSERT_TRUE(admin.Click("KillButton"));
  EXPECT_EQ(page->List->RowCount(), rows);
  EXPECT_EQ(admin.CurrentPageName(), "SessionsPage");
}

// The dialog reports its answer through ok and cancel, and closing it without an answer leaves
// both false. Follows the flags through cancelling, showing again and plain hiding, none of which
// may quit the application.
TEST_F(DiagnosticsTest, TheConfirmationsFlags) {
  Ref<ConfirmDialog> fresh = New<ConfirmDialog>();
  EXPECT_EQ(fresh->Message->Text(), "Do you really....");
  EXPECT_FALSE(fresh->ok);
  EXPECT_FALSE(fresh->cancel);

  TestBrowser& admin = AdminOn("SessionsButton", "SessionsPage");
  // The page keeps one dialog and uses it again for later questions, so this reference sees the
  // flags of all the rounds below.
  Ref<ConfirmDialog> dialog = SessionOf(admin)->SessionsPage()->MyConfirmDialog;
  EXPECT_EQ(dialog->Title(), "Confirm");
  EXPECT_EQ(dialog->DialogType(), WebDialog::TypeModal);
  EXPECT_EQ(dialog->Width(), 300);
  EXPECT_EQ(dialog->Height(), 159);
  EXPECT_TRUE(dialog->Resizable());
  EXPECT_TRUE(admin.OpenDialogNames().empty());

  ASSERT_TRUE(admin.Click("QuitButton"));
  EXPECT_EQ(admin.OpenDialogNames(), std::vector<std::string>{"MyConfirmDialog"});
  EXPECT_EQ(admin.Text("MyConfirmDialog.Message"), "Do you really want to end all sessions and quit this web app?");
  ASSERT_TRUE(admin.Click("MyConfirmDialog.CancelButton"));
  EXPECT_TRUE(dialog->cancel);
  EXPECT_FALSE(dialog->ok);
  EXPECT_TRUE(admin.OpenDialogNames().empty());
  EXPECT_FALSE(app->IsQuitting());

  // Shown again without Init, the flags stay; Init clears both.
  InSession(admin, [&] { dialog->Show(); });
  EXPECT_TRUE(dialog->cancel);
  InSession(admin, [&] { dialog->Hide(); });
  ASSERT_TRUE(admin.Click("QuitButton"));
  EXPECT_FALSE(dialog->cancel);
  EXPECT_FALSE(dialog->ok);
  // Closed without an answer: neither flag, nothing happens.
  InSession(admin, [&] { dialog->Hide(); });
  EXPECT_TRUE(admin.OpenDialogNames().empty());
  EXPECT_FALSE(dialog->cancel);
  EXPECT_FALSE(dialog->ok);
  EXPECT_FALSE(app->IsQuitting());
}

// Two administrators have the question open at once and both agree. The first answer ends all
// sessions; the second must do no harm to an application already on its way out.
TEST_F(DiagnosticsTest, YesQuitsTheApplicationOnceAlsoFromTwoSessions) {
  TestBrowser& first = AdminOn("SessionsButton", "SessionsPage");
  TestBrowser& second = AdminOn("SessionsButton", "SessionsPage");
  ASSERT_TRUE(first.Click("QuitButton"));
  // Both dialogs are open before either is answered; afterwards the second browser could no longer
  // reach its button.
  ASSERT_TRUE(second.Click("QuitButton"));
  // These references are taken before the quit and keep the second session and its dialog alive
  // for the late answer below.
  Ref<class Session> secondSession = SessionOf(second);
  Ref<ConfirmDialog> secondDialog = secondSession->SessionsPage()->MyConfirmDialog;
  ASSERT_TRUE(first.Click("MyConfirmDialog.YesButton"));
  EXPECT_TRUE(app->IsQuitting());
  EXPECT_TRUE(first.QuitReceived());
  second.Pump();
  EXPECT_TRUE(second.QuitReceived()) << "every session ends with the application";
  // The other session's "Yes" comes when the application is already going:
  // it is left to finish. (That the real server logs "App close" once and
  // ends with status 0 is shown by the browser suite.)
  secondDialog->ok = true;
  web::ControlsOf(*secondSession).Run([&] { secondSession->SessionsPage()->MyConfirmDialog_Dismissed(*secondDialog); });
  EXPECT_TRUE(app->IsQuitting());
}

}  // namespace
}  // namespace kzq::consolo::test
