// The SQL console over a real database.rsd: the layout, the "DROP" refusal,
// results of one, three, seven and no columns, errors, "result.txt" and the
// database download as the browser fetches them, the tables popup (also for
// a database without tables), and statements that would reach other files.
// The database download is a copy made beside the loop: consistent while the
// application writes, its temporary file gone once the download starts, when
// the next one replaces it, or with the session.
#include "AdministrationTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Library/DatabaseCopy.h"
#include "Library/EventLoop.h"
#include "LoopbackClients.h"
#include "Library/Streams.h"

namespace kzq::consolo::test {
namespace {

class SQLPageTest : public AdministrationTest {
 protected:
  std::vector<std::string> Lines(const Ref<class SQLPage>& page) {
    std::vector<std::string> lines;
    for (const String& line : page->lines.Texts()) lines.push_back(line.ToUTF8());
    return lines;
  }
  std::vector<std::string> Headings(const WebListBox& list) {
    std::vector<std::string> headings;
    for (int32_t c = 0; c < list.ColumnCount(); ++c) headings.push_back(list.Heading(c).ToUTF8());
    return headings;
  }
  // Serves the loop until the database download asked for has been offered
  // (the browser sent somewhere new) or has failed, for at most 60 s; each
  // turn first calls `meanwhile`.
  void AwaitDatabase(TestBrowser& browser, const Ref<class SQLPage>& page, const std::function<void()>& meanwhile = {}) {
    const std::string before = browser.NavigatedTo();
    const size_t messages = browser.MessageBoxes().size();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      if (meanwhile) meanwhile();
      EventLoop::Main().RunFor(std::chrono::milliseconds(1));
      browser.Pump();
      if (!page->MakingDatabaseCopy() && (browser.NavigatedTo() != before || browser.MessageBoxes().size() > messages))
        return;
    }
    ADD_FAILURE() << "the database download was never offered";
  }
  // The copies of the database this process has in the temporary folder.
  static std::vector<std::string> Copies() {
    std::vector<std::string> copies;
    const std::string mine = std::string(DatabaseCopy::NamePrefix()) + std::to_string(::getpid()) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(DatabaseCopy::Folder())) {
      if (entry.path().filename().string().rfind(mine, 0) == 0) copies.push_back(entry.path().string());
    }
    return copies;
  }
  // A database file's bytes without what a copy of it writes anew in the
  // header: the change counter, the schema cookie and the version that last
  // wrote it. Every page is the same.
  static std::string WithoutCounters(std::string bytes) {
    for (auto [at, length] : {std::pair<size_t, size_t>{24, 4}, {40, 4}, {92, 8}}) {
      if (bytes.size() >= at + length) std::memset(bytes.data() + at, 0, length);
    }
    return bytes;
  }
  // Pages enough that a copy takes many steps.
  void Fill(int rows) {
    app->db->SQLExecute("CREATE TABLE Filler (id INTEGER PRIMARY KEY, balance INTEGER, pad BLOB)");
    app->db->SQLExecute(String("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                               std::to_string(rows) + ") INSERT INTO Filler SELECT x, 1000, randomblob(4000) FROM c"));
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  }
};

TEST_F(SQLPageTest, TheLayout) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  EXPECT_EQ(page->Name(), "SQLPage");
  EXPECT_EQ(page->Title(), "SQL");
  EXPECT_EQ(page->DesignWidth(), 774);
  EXPECT_EQ(page->DesignHeight(), 632);
  EXPECT_EQ(page->MinWidth(), 600);
  EXPECT_EQ(page->MinHeight(), 400);
  ExpectLayout(*page, {{"List", 20, 48, 734, 530, 1, Anchor::All},
                       {"SQLInput", 244, 14, 398, 22, 2, Anchor::Left | Anchor::Top | Anchor::Right},
                       {"RunButton", 654, 14, 100, 22, 3, Anchor::Top | Anchor::Right},
                       {"BackButton", 20, 14, 100, 22, 4, Anchor::Left | Anchor::Top},
                       {"DownloadDBButton", 591, 590, 163, 22, 5, Anchor::Right | Anchor::Bottom},
                       {"DownloadListButton", 20, 590, 220, 22, 6, Anchor::Left | Anchor::Bottom},
                       {"TablesPopupMenu", 132, 14, 100, 22, 7, Anchor::Left | Anchor::Top}});
  EXPECT_EQ(browser.Text("RunButton"), "Execute");
  EXPECT_EQ(browser.Text("BackButton"), "Back");
  EXPECT_EQ(browser.Text("DownloadDBButton"), "Download Database");
  EXPECT_EQ(browser.Text("DownloadListButton"), "Download Result as Text File");
  EXPECT_EQ(Headings(*page->List), std::vector<std::string>{"Column 0"});
  EXPECT_EQ(page->List->ColumnWidths(), "*");
  EXPECT_EQ(page->List->MinimumRowHeight(), 11);
  EXPECT_TRUE(page->List->Multiline());
  EXPECT_TRUE(page->SQLInput->Text().IsEmpty());
  EXPECT_TRUE(page->lines.empty());
  EXPECT_FALSE(page->file);
  EXPECT_FALSE(page->listfile);
  // Enter in the field runs nothing.
  ASSERT_TRUE(browser.Type("SQLInput", "DELETE FROM Users"));
  ASSERT_TRUE(browser.PressKey("SQLInput", 13));
  EXPECT_EQ(Count("Users"), 5);
}

TEST_F(SQLPageTest, AnyTextWithDropIsRefused) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  RunSQL(browser, "select Login from Users where Login = 'Joe'");
  const std::vector<std::string> before = {"Login", "Joe"};
  EXPECT_EQ(Lines(page), before);
  for (const char* sql : {"select 'drop'", "select * from Backdrop", "DrOp TABLE Users", "select 1; DROP TABLE Users"}) {
    size_t mark = browser.MessageBoxes().size();
    RunSQL(browser, sql);
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Please don't use drop command here."}) << sql;
    EXPECT_EQ(Lines(page), before) << sql;
    EXPECT_EQ(Rows(*page->List), (std::vector<std::vector<std::string>>{{"Joe"}})) << sql;
  }
  EXPECT_EQ(Count("Users"), 5);
  // Other statements run through the same select operation.
  app->db->SQLExecute("INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead) VALUES ('m', 'a', 'b', 0)");
  RunSQL(browser, "DELETE FROM Messages");
  EXPECT_EQ(Count("Messages"), 0);
  EXPECT_EQ(browser.MessageBoxes().size(), 4u);
}

TEST_F(SQLPageTest, ColumnsHeadingsWidthsAndLines) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  struct Case {
    const char* sql;
    const char* widths;
    std::vector<std::string> headings;
  };
  const Case cases[] = {
      {"select Login from Users where Admin = 1", "100%", {"Login"}},
      {"select 1 as a, 'x' as b, NULL as c", "33%,33%,33%", {"a", "b", "c"}},
      {"select 1 as c1, 2 as c2, 3 as c3, 4 as c4, 5 as c5, 6 as c6, 7 as c7", "14%,14%,14%,14%,14%,14%,14%",
       {"c1", "c2", "c3", "c4", "c5", "c6", "c7"}},
  };
  for (const Case& c : cases) {
    RunSQL(browser, c.sql);
    EXPECT_EQ(page->List->ColumnCount(), static_cast<int32_t>(c.headings.size())) << c.sql;
    EXPECT_EQ(page->List->ColumnWidths(), c.widths) << c.sql;
    EXPECT_EQ(Headings(*page->List), c.headings) << c.sql;
  }
  EXPECT_EQ(Rows(*page->List), (std::vector<std::vector<std::string>>{{"1", "2", "3", "4", "5", "6", "7"}}));
  EXPECT_EQ(Lines(page), (std::vector<std::string>{"c1\tc2\tc3\tc4\tc5\tc6\tc7", "1\t2\t3\t4\t5\t6\t7"}));
  EXPECT_EQ(SQLPage::ColumnWidthText(3), "33%");
  EXPECT_EQ(SQLPage::ColumnWidthText(6), "16%");

  // A statement without columns: no columns, no rows, one empty line.
  RunSQL(browser, "UPDATE Users SET Admin = Admin WHERE Login = 'Joe'");
  EXPECT_TRUE(browser.MessageBoxes().empty());
  EXPECT_EQ(page->List->ColumnCount(), 0);
  EXPECT_EQ(page->List->RowCount(), 0);
  EXPECT_EQ(page->List->ColumnWidths(), "");
  EXPECT_EQ(Lines(page), std::vector<std::string>{""});

  // An error: the database's message alone; no rows, no lines, the columns stay.
  RunSQL(browser, "select Login, Admin from Users");
  RunSQL(browser, "select x from nowhere");
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"no such table: nowhere"});
  EXPECT_TRUE(page->lines.empty());
  EXPECT_EQ(page->List->RowCount(), 0);
  EXPECT_EQ(Headings(*page->List), (std::vector<std::string>{"Login", "Admin"})) << "the previous result's columns";
}

TEST_F(SQLPageTest, ResultTextAndDatabaseDownloads) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  // Before any run: an empty result.txt.
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  ASSERT_TRUE(page->listfile);
  unsigned status = 0;
  EXPECT_EQ(Fetched(browser, &status), "");
  EXPECT_EQ(status, 200u);

  app->db->SQLExecute("CREATE TABLE Pairs (k, v)");
  app->db->SQLExecute("INSERT INTO Pairs VALUES ('one', 'a\tb'), ('two', 'line\nbreak')");
  RunSQL(browser, "select k, v from Pairs order by k");
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  EXPECT_EQ(Fetched(browser), "k\tv\none\ta\tb\ntwo\tline\nbreak");
  EXPECT_EQ(page->listfile->Filename(), "result.txt");
  EXPECT_EQ(page->listfile->MIMEType(), "text/plain");
  EXPECT_TRUE(page->listfile->ForceDownload());
  EXPECT_EQ(browser.NavigatedTo(), page->listfile->URL().ToUTF8());

  // The database file under its own name: a copy with every page of it.
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  AwaitDatabase(browser, page);
  ASSERT_TRUE(page->file);
  EXPECT_EQ(browser.NavigatedTo(), page->file->URL().ToUTF8());
  EXPECT_EQ(page->file->Filename(), "database.rsd");
  EXPECT_TRUE(page->file->ForceDownload());
  EXPECT_EQ(page->file->MIMEType(), "application/octet-stream");
  std::string fetched = Fetched(browser, &status);
  EXPECT_EQ(status, 200u);
  // The file holds every page once SQLite's log has been copied into it.
  app->db->SQLExecute("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_TRUE(WithoutCounters(fetched) == WithoutCounters(ReadFile(folder / "database.rsd")));
  EXPECT_EQ(fetched.substr(0, 15), "SQLite format 3");
  Ref<WebFile> first = page->file;
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  AwaitDatabase(browser, page);
  EXPECT_NE(page->file.get(), first.get()) << "each download replaces the one before";
  EXPECT_TRUE(browser.MessageBoxes().empty());

  // Without a local database connection.
  InSession(browser, [&] { Session()->db = nullptr; });
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"Only possible for local database."});
}

// Transfers between accounts spread over a database of many pages, each in
// a transaction that also numbers it, go on while the copy is made: the
// copy passes the integrity check and holds the first k transfers exactly
// (every balance as they leave it, the sum unchanged), k at least the
// number made before the press. Between them a read of one row: it waits
// for one step of the copy at most, never for the whole of it.
TEST_F(SQLPageTest, TheDatabaseDownloadIsConsistentWhileRowsAreWritten) {
  const int accounts = kzq::test::kSanitized ? 4000 : 12000;  // 16 or 48 MB
  Fill(accounts);
  app->db->SQLExecute("CREATE TABLE Transfers (n INTEGER PRIMARY KEY)");
  auto from = [&](int k) { return static_cast<int>((static_cast<int64_t>(k) * 7919) % accounts) + 1; };
  auto to = [&](int k) { return static_cast<int>((static_cast<int64_t>(k) * 104729 + 17) % accounts) + 1; };
  auto amount = [](int k) { return k % 50 + 1; };
  int made = 0;
  auto transfer = [&] {
    const int k = ++made;
    app->db->SQLExecute("BEGIN");
    app->db->SQLExecute(String("UPDATE Filler SET balance = balance - " + std::to_string(amount(k)) +
                               " WHERE id = " + std::to_string(from(k))));
    app->db->SQLExecute(String("UPDATE Filler SET balance = balance + " + std::to_string(amount(k)) +
                               " WHERE id = " + std::to_string(to(k))));
    app->db->SQLExecute(String("INSERT INTO Transfers VALUES (" + std::to_string(k) + ")"));
    app->db->SQLExecute("COMMIT");
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  };
  for (int i = 0; i < 20; ++i) transfer();

  using Clock = std::chrono::steady_clock;
  Clock::duration longestRead{};
  int reads = 0;
  auto read = [&] {
    const auto start = Clock::now();
    const std::string sql = "SELECT balance FROM Filler WHERE id = " + std::to_string(from(reads++));
    Ref<RecordSet> row = app->db->SQLSelect(String(sql));
    longestRead = std::max(longestRead, Clock::now() - start);
    ASSERT_TRUE(row);
  };

  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  const int beforePress = made;
  const auto pressed = Clock::now();
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  AwaitDatabase(browser, page, [&] {
    transfer();
    read();
  });
  const auto copying = Clock::now() - pressed;
  ASSERT_TRUE(page->file);
  ASSERT_GT(made, beforePress + 1) << "transfers while the copy was made";
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("database copy: made in %.0f ms; %d reads meanwhile, the longest %.1f ms\n", ms(copying), reads,
              ms(longestRead));
  // A step copies 256 KiB, in well under a millisecond; the whole copy
  // takes a hundred times that and more.
  EXPECT_LT(longestRead, copying / 4);
  EXPECT_LT(longestRead, std::chrono::milliseconds(50));
  EXPECT_EQ(Copies().size(), 1u);

  const std::string downloaded = folder / "downloaded.rsd";
  { std::ofstream(downloaded, std::ios::binary) << Fetched(browser); }
  auto copy = New<SQLiteDatabase>();
  copy->SetDatabaseFile(New<FolderItem>(downloaded));
  ASSERT_TRUE(copy->Connect());
  Ref<RecordSet> check = copy->SQLSelect("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->IdxField(1)->StringValue(), "ok");
  Ref<RecordSet> numbered = copy->SQLSelect("SELECT count(*), coalesce(max(n), 0) FROM Transfers");
  ASSERT_TRUE(numbered);
  const int k = static_cast<int>(numbered->IdxField(1)->IntegerValue());
  EXPECT_EQ(numbered->IdxField(2)->IntegerValue(), k) << "transfers 1 to k, none missing";
  EXPECT_GE(k, beforePress);
  EXPECT_LE(k, made);
  std::vector<int64_t> expected(static_cast<size_t>(accounts) + 1, 1000);
  for (int t = 1; t <= k; ++t) {
    expected[static_cast<size_t>(from(t))] -= amount(t);
    expected[static_cast<size_t>(to(t))] += amount(t);
  }
  Ref<RecordSet> balances = copy->SQLSelect("SELECT id, balance FROM Filler ORDER BY id");
  ASSERT_TRUE(balances);
  int wrong = 0, rows = 0;
  for (; !balances->IsEOF(); balances->MoveNext(), ++rows) {
    if (balances->IdxField(2)->IntegerValue() != expected[static_cast<size_t>(balances->IdxField(1)->IntegerValue())])
      ++wrong;
  }
  EXPECT_EQ(rows, accounts);
  EXPECT_EQ(wrong, 0) << "balances as transfer " << k << " left them";
  std::printf("database copy: %d transfers before the press, %d while it was made; it holds the first %d\n",
              beforePress, made - beforePress, k);
  copy->Close();
  EXPECT_TRUE(Copies().empty()) << "the copy goes as its download starts";
  unsigned status = 0;
  Fetched(browser, &status);
  EXPECT_EQ(status, 404u);
}

// The copy's file lives no longer than its download: a press while it is
// made makes no second copy; an unfetched copy goes when the next one
// replaces it and when the session ends, also while it is being made.
TEST_F(SQLPageTest, TheDatabaseCopyGoesWithItsDownloadOrItsSession) {
  Fill(kzq::test::kSanitized ? 1000 : 4000);
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  ASSERT_TRUE(page->MakingDatabaseCopy());
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  AwaitDatabase(browser, page);
  ASSERT_TRUE(page->file);
  EXPECT_EQ(Copies().size(), 1u) << "one copy for two presses";
  const std::string first = browser.NavigatedTo();
  EventLoop::Main().RunFor(std::chrono::milliseconds(100));
  browser.Pump();
  EXPECT_EQ(browser.NavigatedTo(), first) << "one download offered";

  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  AwaitDatabase(browser, page);
  EXPECT_EQ(Copies().size(), 1u) << "the unfetched one replaced";
  InSession(browser, [&] { Session()->Quit(); });
  page = nullptr;
  browsers.clear();
  EventLoop::Main().RunFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(Copies().empty()) << "gone with the session";

  // The session ends while the copy is made.
  TestBrowser& other = LoggedIn();
  auto making = Show(other, &SQLPage);
  ASSERT_TRUE(other.Click("DownloadDBButton"));
  ASSERT_TRUE(making->MakingDatabaseCopy());
  InSession(other, [&] { Session()->Quit(); });
  making = nullptr;
  browsers.clear();
  EventLoop::Main().RunUntil([&] { return Copies().empty(); }, std::chrono::seconds(60));
  EventLoop::Main().RunFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(Copies().empty());
}

// The application quits while the copy is being made, or just after it was
// offered: nothing of it is left in the temporary folder, in twenty quits
// of twenty, each at another moment of the copy.
TEST_F(SQLPageTest, QuittingWhileTheDatabaseIsCopiedLeavesNoCopyBehind) {
  Fill(kzq::test::kSanitized ? 2000 : 8000);
  int whileMade = 0;
  for (int round = 0; round < 20; ++round) {
    TestBrowser& browser = LoggedIn();
    auto page = Show(browser, &SQLPage);
    ASSERT_TRUE(browser.Click("DownloadDBButton"));
    EventLoop::Main().RunFor(std::chrono::milliseconds(round * 5));
    browser.Pump();
    if (page->MakingDatabaseCopy()) ++whileMade;
    page = nullptr;
    app->Quit();
    // Nothing runs the loop after the quit: the copy has ended, and what it
    // left is gone, before the quit returns.
    EXPECT_EQ(EventLoop::Main().BesideCount(), 0u) << "round " << round;
    EXPECT_TRUE(Copies().empty()) << "round " << round;
    browsers.clear();
    app.reset();
    EXPECT_TRUE(Copies().empty()) << "round " << round;
    app = std::make_unique<AppClass>();
    Start();
    ASSERT_TRUE(app->db);
  }
  EXPECT_GT(whileMade, 5) << "quits while the copy was being made";
}

// Copies that ended processes left behind go before a copy is made; those of
// a process that runs stay. A copy that cannot be made is the I/O failure's
// message, and no download.
TEST_F(SQLPageTest, LeftoverCopiesGoAndAFailedCopyIsAMessage) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string base = DatabaseCopy::Folder() + "/" + DatabaseCopy::NamePrefix();
  const std::string ended = base + std::to_string(child) + "-Ab12Cd", endedJournal = ended + "-journal",
                    running = base + std::to_string(::getppid()) + "-Ab12Cd";
  for (const std::string& path : {ended, endedJournal, running}) std::ofstream(path) << "left over";

  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  AwaitDatabase(browser, page);
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_FALSE(std::filesystem::exists(endedJournal));
  EXPECT_TRUE(std::filesystem::exists(running));
  std::filesystem::remove(running);

  // A connection that is not connected is copied from its file: here none.
  Ref<SQLiteDatabase> gone = New<SQLiteDatabase>();
  gone->SetDatabaseFile(New<FolderItem>(folder / "gone.rsd"));
  InSession(browser, [&] { Session()->db = gone; });
  const Ref<WebFile> offered = page->file;
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  AwaitDatabase(browser, page);
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"IOException: unable to open database file"});
  EXPECT_EQ(page->file.get(), offered.get()) << "no file offered";
  EXPECT_EQ(Copies().size(), 1u) << "only the one offered before";
}

TEST_F(SQLPageTest, ThePopupListsTheTablesAndWritesAQuery) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  std::vector<std::string> tables;
  for (int32_t i = 0; i < page->TablesPopupMenu->RowCount(); ++i) tables.push_back(page->TablesPopupMenu->List(i).ToUTF8());
  EXPECT_EQ(tables,
            (std::vector<std::string>{"Users", "JavaScriptErrors", "Exceptions", "LogMessages", "Messages", "Secrets"}));
  EXPECT_TRUE(browser.IsVisible("TablesPopupMenu"));
  Choose(browser, page->TablesPopupMenu, 0);
  EXPECT_EQ(browser.Text("SQLInput"), "select * from Users limit 99");
  EXPECT_TRUE(page->lines.empty()) << "nothing was run";
  ASSERT_TRUE(browser.Click("RunButton"));
  ReadSQLRows(browser);
  EXPECT_EQ(page->List->RowCount(), 5);
  // Filled once per page: a table made now does not appear.
  RunSQL(browser, "CREATE TABLE Later (x)");
  ASSERT_TRUE(browser.Click("BackButton"));
  Show(browser, &SQLPage);
  EXPECT_EQ(page->TablesPopupMenu->RowCount(), 6);
}

TEST_F(SQLPageTest, ADatabaseWithoutTablesHidesThePopup) {
  TestBrowser& browser = LoggedIn();
  Ref<SQLiteDatabase> empty = New<SQLiteDatabase>();
  empty->SetDatabaseFile(New<FolderItem>(folder / "empty.rsd"));
  ASSERT_TRUE(empty->CreateDatabaseFile());
  InSession(browser, [&] { Session()->db = empty; });
  auto page = Show(browser, &SQLPage);
  EXPECT_EQ(page->TablesPopupMenu->RowCount(), 0);
  EXPECT_FALSE(browser.IsVisible("TablesPopupMenu"));
  EXPECT_EQ(page->SQLInput->Left(), 132);
  EXPECT_EQ(page->SQLInput->Width(), 510);
  EXPECT_EQ(browser.Find("SQLInput")->props["left"], 132);
}

TEST_F(SQLPageTest, StatementsThatWouldReachOtherFilesAreRefused) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  const std::string other = folder / "other.db";
  struct Case {
    std::string sql;
    std::string message;
  };
  const Case cases[] = {
      {"ATTACH DATABASE '" + other + "' AS other", "not authorized"},
      {"VACUUM INTO '" + other + "'", "authorization denied"},
      {"select load_extension('/nonexistent')", "not authorized to use function: load_extension"},
      {"PRAGMA journal_mode = MEMORY", "not authorized"},
      {"PRAGMA writable_schema = 1", "not authorized"},
  };
  for (const Case& c : cases) {
    size_t mark = browser.MessageBoxes().size();
    RunSQL(browser, c.sql);
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{c.message}) << c.sql;
  }
  EXPECT_FALSE(std::filesystem::exists(other));
  // Reading a pragma is allowed (the database keeps its write-ahead log,
  // which the console cannot turn off), and the application's own
  // statements are not held to the console's rules afterwards.
  RunSQL(browser, "PRAGMA journal_mode");
  EXPECT_EQ(Lines(page), (std::vector<std::string>{"journal_mode", "wal"}));
  EXPECT_FALSE(Cast<SQLiteDatabase>(app->db)->HasAuthorizer());
  app->db->SQLExecute(String("ATTACH DATABASE '" + other + "' AS other"));
  EXPECT_FALSE(app->db->Error());
  app->db->SQLExecute("DETACH DATABASE other");
}

// An empty value sets a pragma as any other does: the console refuses the
// empty and quoted-empty forms of every pragma it refuses, and the database
// and the connection read as before.
TEST_F(SQLPageTest, APragmaGivenAnEmptyValueIsRefused) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  const char* const pragmas[] = {"writable_schema", "schema_version",       "journal_mode",        "journal_size_limit",
                                 "locking_mode",    "temp_store_directory", "data_store_directory"};
  auto reads = [&] {
    std::vector<std::string> texts;
    for (const char* pragma : pragmas) {
      Ref<RecordSet> rs = app->db->SQLSelect(String("PRAGMA ") + pragma);
      std::string text = pragma;
      for (; rs && !rs->IsEOF(); rs->MoveNext()) text += " " + rs->IdxField(1)->StringValue().ToUTF8();
      texts.push_back(text);
    }
    return texts;
  };
  const std::vector<std::string> before = reads();
  for (const char* pragma : pragmas) {
    for (const char* value : {" = ''", " = \"\"", "('')"}) {
      const std::string sql = std::string("PRAGMA ") + pragma + value;
      size_t mark = browser.MessageBoxes().size();
      RunSQL(browser, sql);
      EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"not authorized"}) << sql;
      EXPECT_TRUE(page->lines.empty()) << sql;
    }
  }
  EXPECT_EQ(reads(), before);
  EXPECT_NE(before[1], "schema_version 0");
  // Reading stays allowed.
  RunSQL(browser, "PRAGMA schema_version");
  EXPECT_EQ(Lines(page), (std::vector<std::string>{"schema_version", before[1].substr(15)}));
}


// The descriptors this process holds open on files of the temporary folder
// that have no name any more: the results' files.
int OpenResultFiles() {
  const std::string folder = std::filesystem::temp_directory_path().string() + "/";
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind(folder, 0) == 0 && target.find(" (deleted)") != std::string::npos) ++n;
  }
  return n;
}

std::string CountingWith(int rows, const std::string& value) {
  return "with recursive c(x) as (select 1 union all select x+1 from c where x < " + std::to_string(rows) +
         ") select x, " + value + " as v from c";
}

// A result past the page's bounds is read no further: the list and
// result.txt hold the rows within them and then the line that says where
// and why it was cut, which a message box shows too; a result that just
// fits is whole and says nothing.
TEST_F(SQLPageTest, AResultPastItsBoundsIsCutWithALineThatSaysSo) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  const std::string heading = "x\tv";
  // Each row's line: its number, a tab and 20 letters; with its line end
  // before it, 23 bytes for rows 1 to 9.
  const std::string letters = "'" + std::string(20, 'a') + "'";
  struct Case {
    int rows;              // the statement's
    int64_t maxRows, maxBytes;
    int kept;              // rows kept
    const char* cut;       // the line, when cut
  };
  const Case cases[] = {
      {9, 5, 1 << 20, 5, "The result was cut after row 5: a result keeps at most 5 rows and 1 MiB of text."},
      {5, 5, 1 << 20, 5, nullptr},
      {9, 100, 3 + 4 * 23, 4, "The result was cut after row 4: a result keeps at most 100 rows and 95 bytes of text."},
      {9, 100, 3 + 4 * 23 - 1, 3, "The result was cut after row 3: a result keeps at most 100 rows and 94 bytes of text."},
      {4, 100, 3 + 4 * 23, 4, nullptr},
      {9, 100, 25, 0, "The result was cut after row 0: a result keeps at most 100 rows and 25 bytes of text."},
  };
  for (const Case& c : cases) {
    page->SetResultLimits(c.maxRows, c.maxBytes);
    const size_t mark = browser.MessageBoxes().size();
    RunSQL(browser, CountingWith(c.rows, letters));
    std::vector<std::string> expected = {heading};
    std::vector<std::vector<std::string>> rows;
    for (int r = 1; r <= c.kept; ++r) {
      expected.push_back(std::to_string(r) + "\t" + std::string(20, 'a'));
      rows.push_back({std::to_string(r), std::string(20, 'a')});
    }
    if (c.cut != nullptr) {
      expected.push_back(c.cut);
      rows.push_back({c.cut, ""});
    }
    const std::string what = std::to_string(c.rows) + " rows, at most " + std::to_string(c.maxRows) + " and " +
                             std::to_string(c.maxBytes) + " bytes";
    EXPECT_FALSE(page->ReadingRows()) << what;
    EXPECT_EQ(Lines(page), expected) << what;
    EXPECT_EQ(Rows(*page->List), rows) << what;
    EXPECT_EQ(MessagesSince(browser, mark),
              c.cut != nullptr ? std::vector<std::string>{c.cut} : std::vector<std::string>{})
        << what;
    ASSERT_TRUE(browser.Click("DownloadListButton"));
    std::string joined;
    for (const std::string& line : expected) joined += (joined.empty() && &line == &expected.front() ? "" : "\n") + line;
    EXPECT_EQ(Fetched(browser), joined) << what;
  }
  page->SetResultLimits(SQLPage::kMaxResultRows, SQLPage::kMaxResultTextBytes);
  EXPECT_EQ(page->CutLine(1234567),
            "The result was cut after row 1,234,567: a result keeps at most 1,000,000 rows and 128 MiB of text.");
}

// A value longer than a result may be is refused by the database as the
// statement runs, whether it is made by the statement or read from a table;
// the rows before it stay. The application's own statements make such values
// as before.
TEST_F(SQLPageTest, AValueLongerThanAResultMayBeIsRefused) {
  app->db->SQLExecute("CREATE TABLE Long (n, t)");
  app->db->SQLExecute("INSERT INTO Long VALUES (1, 'short'), (2, printf('%.*c', 5000, 'x'))");
  ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  page->SetResultLimits(100, 4000);
  for (const char* sql : {"select hex(zeroblob(2500))", "select zeroblob(5000)", "select t from Long"}) {
    const size_t mark = browser.MessageBoxes().size();
    RunSQL(browser, sql);
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"string or blob too big"}) << sql;
    EXPECT_LE(page->List->RowCount(), 1) << sql;
  }
  EXPECT_EQ(Rows(*page->List), (std::vector<std::vector<std::string>>{{"short"}}));
  Ref<RecordSet> made = app->db->SQLSelect("select length(hex(zeroblob(2500))), length(t) from Long where n = 2");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->IdxField(1)->IntegerValue(), 5000);
  EXPECT_EQ(made->IdxField(2)->IntegerValue(), 5000);
}

// result.txt is served from the result's file, whole, to every request of
// it; the result (its rows, its lines, its file and its download) is given
// back when the next statement runs, when the page is left and when the
// administrator logs out, and the page shows no rows when it comes back.
TEST_F(SQLPageTest, TheResultIsGivenBackWhenThePageIsLeftOrAnotherStatementRuns) {
  const int before = OpenResultFiles();
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  const int rows = 60000;  // past a block of the file
  const std::string sql = CountingWith(rows, "x*2");
  std::string expected = "x\tv";
  for (int r = 1; r <= rows; ++r) expected += "\n" + std::to_string(r) + "\t" + std::to_string(2 * r);

  struct Leaving {
    const char* how;
    std::function<void()> leave;
  };
  const Leaving ways[] = {
      {"another statement", [&] { RunSQL(browser, "select 1 as one"); }},
      {"Back", [&] { ASSERT_TRUE(browser.Click("BackButton")); }},
      {"the logout", [&] { InSession(browser, [&] { Session()->LogOut(); }); }},
  };
  for (const Leaving& way : ways) {
    if (!page->IsCurrent()) page = Show(browser, &SQLPage);
    RunSQL(browser, sql);
    ASSERT_EQ(page->lines.size(), static_cast<size_t>(rows) + 1) << way.how;
    ASSERT_TRUE(browser.Click("DownloadListButton"));
    const std::string url = browser.NavigatedTo();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(Fetched(browser) == expected) << way.how << ", request " << i;
    EXPECT_EQ(OpenResultFiles(), before + 2) << way.how << ": the page's and its download's";

    way.leave();
    // Closed beside the loop, at once on an idle machine; the fault is a file that stays.
    EventLoop::Main().RunUntil([&] { return OpenResultFiles() == before; }, std::chrono::seconds(10));
    EXPECT_EQ(OpenResultFiles(), before) << way.how;
    EXPECT_FALSE(page->listfile) << way.how;
    unsigned status = 0;
    browser.Request("GET", url, std::string(), &status);
    EXPECT_EQ(status, 404u) << way.how;
    if (std::string(way.how) == "another statement") {
      EXPECT_EQ(Lines(page), (std::vector<std::string>{"one", "1"}));
    } else {
      EXPECT_TRUE(page->lines.empty()) << way.how;
      EXPECT_EQ(page->List->RowCount(), 0) << way.how;
    }
  }
}

}  // namespace
}  // namespace kzq::consolo::test
