// The four list viewers over tables of many rows: every statement they run
// (the newest 100, and each slice of a search) reads the table in RowID
// order, without sorting, in a new database and in an older file that has
// indexes on Timestamp; the rows last written come first, whatever their
// stamps say; a search of many rows is read in more than one turn of the
// loop, in slices that hold the loop about as long on long rows as on short
// ones, and lists what the one select lists; a search that a later reload
// or leaving the page overtook never shows.
#include <sqlite3.h>

#include <ctime>

#include "PageTestSupport.h"

#include "Consolo/Core/ListViewer.h"
#include "Consolo/Hub/ExceptionsPage.h"
#include "Consolo/Hub/JavaScriptErrorPage.h"
#include "Consolo/Hub/LogPage.h"
#include "Consolo/Messaging/MessagesPage.h"
#include "Library/EventLoop.h"

namespace kzq::consolo::test {
namespace {

using Messages = class MessagesPage;

std::string ToLower(std::string s) {
  for (char& c : s) c = kzq::AsciiLower(c);
  return s;
}

// The statements the connection runs meanwhile (their text, placeholders unbound).
class StatementTrace {
 public:
  explicit StatementTrace(SQLiteDatabase& db) : db_(db.Handle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementTrace::Noted, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;
  std::vector<std::string> statements;

 private:
  static int Noted(unsigned, void* self, void* statement, void*) {
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) {
      static_cast<StatementTrace*>(self)->statements.emplace_back(sql);
    }
    return 0;
  }
  sqlite3* db_;
};

// The statements of a connection slowed for a while (a wait of a few
// microseconds every few steps of SQLite's machine), so that a walk of
// thousands of rows spans several slices of the loop on any machine, however
// fast it reads them.
class SlowedStatements {
 public:
  explicit SlowedStatements(SQLiteDatabase& db) : db_(db.Handle()) {
    sqlite3_progress_handler(db_, 10, &SlowedStatements::Step, nullptr);
  }
  ~SlowedStatements() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  SlowedStatements(const SlowedStatements&) = delete;
  SlowedStatements& operator=(const SlowedStatements&) = delete;

 private:
  static int Step(void*) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(3);
    while (std::chrono::steady_clock::now() < until) {
    }
    return 0;
  }
  sqlite3* db_;
};

class ListViewersTest : public PagesTest {
 protected:
  // Started in SetUp by the tests that need an older file first.
  void SetUp() override { ConsoloTest::SetUp(); }

  void Execute(const std::string& sql) {
    app->db->SQLExecute(String(sql));
    ASSERT_FALSE(app->db->Error()) << sql << ": " << app->db->ErrorMessage().ToUTF8();
  }
  Ref<SQLiteDatabase> Database() { return Cast<SQLiteDatabase>(app->db); }
  // What SQLite plans for a statement, its steps joined.
  std::string Plan(const std::string& sql) {
    std::string steps;
    for (const std::string& step : Column("EXPLAIN QUERY PLAN " + sql, "detail")) steps += step + "; ";
    return steps;
  }
  // RowIDs as the one select of a reload lists them.
  std::vector<std::string> OneSelect(const ListViewerQuery& query, const std::string& search) {
    return Column(ListViewerStatement(query, String(search)).ToUTF8(), "RowID");
  }
  static std::vector<std::string> Tags(const WebListBox& list) {
    std::vector<std::string> tags;
    for (int32_t row = 0; row < list.RowCount(); ++row) tags.push_back(list.RowTag(row).StringValue().ToUTF8());
    return tags;
  }

  // 12,000 messages of 2 KB: three at a time share a Timestamp, the last
  // 4,000 have none; the word "needle" in every 97th.
  void ManyMessages() {
    Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
            "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) SELECT "
            "printf('%.2000c', 'x') || ' message ' || i || CASE WHEN i % 97 = 0 THEN ' needle' ELSE '' END, "
            "CASE WHEN i > 8000 THEN NULL ELSE datetime('2024-01-01', '+' || (i / 3) || ' minutes') END, 0, 'Joe', "
            "'Bob' FROM n");
  }
};

// Rows of every kind of Timestamp in the four tables: dated ones, ties, a
// text that is not a date, a number, and NULLs.
void FillViewedTables(const std::function<void(const std::string&)>& execute) {
  const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 23000) ";
  const std::string time =
      "CASE WHEN i > 3000 THEN NULL WHEN i = 1 THEN 'yesterday' WHEN i = 3 THEN 17 "
      "ELSE datetime('2024-01-01', '+' || (i / 4) || ' minutes') END";
  execute(rows + "INSERT INTO JavaScriptErrors (ErrorMessage, Login, Timestamp) SELECT 'error ' || i, 'Joe', " + time +
          " FROM n");
  execute(rows + "INSERT INTO Exceptions (ExceptionType, ErrorMessage, ErrorNumber, Stack, Timestamp) "
                 "SELECT 'NilObjectException', 'exception ' || i, i, 'main', " + time + " FROM n");
  execute(rows + "INSERT INTO LogMessages (Message, Timestamp) SELECT 'entry ' || i, " + time + " FROM n");
  execute(rows + "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) "
                 "SELECT 'message ' || i, " + time + ", 0, 'Joe', 'Bob' FROM n");
}

class ViewerPlansTest : public ListViewersTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ViewerPlansTest, EveryStatementOfAViewerReadsItsTableInRowIDOrder) {
  const bool olderFile = GetParam();
  if (olderFile) {
    // A file of when the viewers ordered by Timestamp, with its indexes on it and its rows.
    Ref<SQLiteDatabase> old = New<SQLiteDatabase>();
    old->SetDatabaseFile(New<FolderItem>(folder / "database.rsd"));
    ASSERT_TRUE(old->CreateDatabaseFile());
    CreateTables(*old);
    old->SQLExecute(kCreateMessagesByRecipientIndex);
    old->SQLExecute(kCreateMessagesBySenderIndex);
    for (const char* table : {"JavaScriptErrors", "Exceptions", "LogMessages", "Messages"}) {
      old->SQLExecute(String(std::string("CREATE INDEX ") + table + "ByTime ON " + table + " (Timestamp)"));
      ASSERT_FALSE(old->Error()) << old->ErrorMessage().ToUTF8();
    }
    FillViewedTables([&](const std::string& sql) {
      old->SQLExecute(String(sql));
      ASSERT_FALSE(old->Error()) << old->ErrorMessage().ToUTF8();
    });
    old->Close();
    Start();
  } else {
    Start();
    FillViewedTables([&](const std::string& sql) { Execute(sql); });
  }
  TestBrowser& admin = LoggedIn("Admin");

  struct Viewer {
    const char* table;
    std::function<Ref<ListViewerPage>()> open;
    const ListViewerQuery& query;
  };
  const Viewer viewers[] = {
      {"JavaScriptErrors", [&] { return Open(admin, &SessionClass::JavaScriptErrorPage); },
       JavaScriptErrorPage::Query()},
      {"Exceptions", [&] { return Open(admin, &SessionClass::ExceptionsPage); }, ExceptionsPage::Query()},
      {"LogMessages", [&] { return Open(admin, &SessionClass::LogPage); }, LogPage::Query()},
      {"Messages", [&] { return Open(admin, &SessionClass::MessagesPage); }, Messages::Query()},
  };
  for (const Viewer& viewer : viewers) {
    SCOPED_TRACE(viewer.table);
    std::vector<std::string> statements;
    {
      StatementTrace trace(*Database());
      Ref<ListViewerPage> page = viewer.open();
      EXPECT_EQ(page->List->RowCount(), 100);
      // A search that nothing matches walks the whole table.
      ASSERT_TRUE(admin.Type("Search", "nothing like it"));
      ReadSearch(admin, *page);
      EXPECT_EQ(page->List->RowCount(), 0);
      ASSERT_TRUE(admin.Type("Search", ""));
      ASSERT_TRUE(admin.Click("BackButton"));
      statements = trace.statements;
    }
    size_t read = 0;
    for (const std::string& sql : statements) {
      const std::string lower = ToLower(sql);
      if (lower.find("from " + ToLower(viewer.table)) == std::string::npos) continue;
      EXPECT_EQ(lower.find("order by timestamp"), std::string::npos) << sql;
      if (lower.find("order by rowid desc") == std::string::npos) continue;
      ++read;
      // The table itself, from its end (or the rows found, by RowID): no index, nothing sorted.
      const std::string plan = Plan(sql);
      EXPECT_EQ(plan.find("INDEX"), std::string::npos) << sql << "\n" << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    }
    // The newest 100 twice and the slices of the search.
    EXPECT_GT(read, 2u);
    EXPECT_EQ(OneSelect(viewer.query, "").size(), 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(NewAndOlderFile, ViewerPlansTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OlderFile" : "NewFile";
                         });

TEST_F(ListViewersTest, ASearchOfManyRowsIsReadInTurnsAndListsWhatTheOneSelectLists) {
  Start();
  ManyMessages();
  // A few more matches far back, and among the rows without a Timestamp.
  Execute("UPDATE Messages SET Message = Message || ' rare' WHERE rowid IN (5, 600, 601, 11970, 11990)");
  Execute("UPDATE Messages SET Timestamp = 'yesterday' WHERE rowid = 600");
  // Matches at every fourth row, or every 64th: a slice that ends on one
  // must not list it twice, nor the next leave it out. Among the newest
  // rows, and among those without a Timestamp.
  Execute("UPDATE Messages SET Message = Message || ' fourth' WHERE rowid IN (SELECT id FROM (SELECT rowid AS id, "
          "row_number() OVER (ORDER BY rowid DESC) AS place FROM Messages) WHERE place % 4 = 0 AND "
          "place <= 1000)");
  Execute("UPDATE Messages SET Message = Message || ' sixtyfourth' WHERE rowid IN (SELECT id FROM (SELECT rowid AS "
          "id, row_number() OVER (ORDER BY rowid DESC) AS place FROM Messages WHERE Timestamp IS NULL) WHERE "
          "place % 64 = 0)");
  TestBrowser& admin = LoggedIn("Admin");
  Ref<Messages> page = Open(admin, &SessionClass::MessagesPage);
  ASSERT_EQ(admin.Text("Info"), "100 messages.");
  SlowedStatements slowed(*Database());

  struct Case {
    const char* search;
    size_t listed;
    bool manyRows;  // the newest matches lie far apart: more than one slice reads them
  };
  for (const Case& c : {Case{"needle", 100, true}, Case{"rare message", 5, true}, Case{"missing", 0, true},
                        Case{"fourth", 100, false}, Case{"sixtyfourth", 62, true}}) {
    SCOPED_TRACE(c.search);
    const std::vector<std::string> expected = OneSelect(Messages::Query(), c.search);
    ASSERT_EQ(expected.size(), c.listed);
    ASSERT_TRUE(admin.Type("Search", c.search));
    if (c.manyRows) {
      // The handler read one slice: the rest comes on later turns, and what
      // waits on the loop meanwhile runs before the search is done.
      ASSERT_TRUE(page->Searching());
      EXPECT_EQ(page->List->RowCount(), 0);
      bool served = false, servedWhileSearching = false;
      EventLoop::Main().Post([&] {
        served = true;
        servedWhileSearching = page->Searching();
      });
      EventLoop::Main().RunUntil([&] { return served; }, std::chrono::seconds(60));
      EXPECT_TRUE(servedWhileSearching);
    }
    ReadSearch(admin, *page);
    EXPECT_EQ(Tags(*page->List), expected);
    EXPECT_EQ(admin.Text("Info"), std::to_string(c.listed) + " messages.");
  }
  // The one select's order: the rows last written first, whatever their
  // Timestamp (none, a text that is not a date, a date); and the rows'
  // cells and whole texts.
  ASSERT_TRUE(admin.Type("Search", "rare message"));
  ReadSearch(admin, *page);
  EXPECT_EQ(Tags(*page->List), (std::vector<std::string>{"11990", "11970", "601", "600", "5"}));
  EXPECT_EQ(page->List->Cell(0, 0), "");
  EXPECT_EQ(page->List->Cell(3, 0), "");
  EXPECT_EQ(page->List->Cell(4, 0), "2024-01-01 00:01");
  EXPECT_EQ(page->List->Cell(4, 3).ToUTF8(), std::string(200, 'x'));
  EXPECT_EQ(page->List->CellTag(4, 4).StringValue().ToUTF8(), std::string(2000, 'x') + " message 5 rare");
}

// After the clock was set back: rows stamped a year ahead, then a line
// written now. Each viewer lists that line first, and a search finds the
// same rows in the same order; the stamps are the wall clock's, as written.
TEST_F(ListViewersTest, TheRowsLastWrittenComeFirstWhateverTheirStamps) {
  Start();
  const std::string ahead = "datetime('now', '+1 year', '+' || i || ' seconds')";
  const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 110) ";
  Execute(rows + "INSERT INTO JavaScriptErrors (ErrorMessage, Login, Timestamp) SELECT 'ahead ' || i, 'Joe', " +
          ahead + " FROM n");
  Execute(rows + "INSERT INTO Exceptions (ExceptionType, ErrorMessage, ErrorNumber, Stack, Timestamp) SELECT "
                 "'NilObjectException', 'ahead ' || i, i, 'main', " + ahead + " FROM n");
  Execute(rows + "INSERT INTO LogMessages (Message, Timestamp) SELECT 'ahead ' || i, " + ahead + " FROM n");
  Execute(rows + "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) SELECT 'ahead ' || i, " +
          ahead + ", 0, 'Joe', 'Bob' FROM n");
  // The lines written now: the log's through the application's own writing.
  Execute("INSERT INTO JavaScriptErrors (ErrorMessage, Login, Timestamp) VALUES ('ahead now', 'Joe', "
          "datetime('now', 'localtime'))");
  Execute("INSERT INTO Exceptions (ExceptionType, ErrorMessage, ErrorNumber, Stack, Timestamp) VALUES "
          "('NilObjectException', 'ahead now', 0, 'main', datetime('now', 'localtime'))");
  WriteLog("Login of Bob: ahead now", true);
  Execute("INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) VALUES ('ahead now', "
          "datetime('now', 'localtime'), 0, 'Joe', 'Bob')");
  TestBrowser& admin = LoggedIn("Admin");

  struct Viewer {
    const char* table;
    std::function<Ref<ListViewerPage>()> open;
    int32_t column;  // the list's column of the text
    const char* now;
  };
  const Viewer viewers[] = {
      {"JavaScriptErrors", [&] { return Open(admin, &SessionClass::JavaScriptErrorPage); }, 3, "ahead now"},
      {"Exceptions", [&] { return Open(admin, &SessionClass::ExceptionsPage); }, 4, "ahead now"},
      {"LogMessages", [&] { return Open(admin, &SessionClass::LogPage); }, 1, "Login of Bob: ahead now"},
      {"Messages", [&] { return Open(admin, &SessionClass::MessagesPage); }, 3, "ahead now"},
  };
  for (const Viewer& viewer : viewers) {
    SCOPED_TRACE(viewer.table);
    Ref<ListViewerPage> page = viewer.open();
    ASSERT_EQ(page->List->RowCount(), 100);
    EXPECT_EQ(page->List->Cell(0, viewer.column), viewer.now);
    EXPECT_EQ(page->List->Cell(1, viewer.column), "ahead 110");
    EXPECT_EQ(page->List->Cell(99, viewer.column), "ahead 12");
    std::vector<std::string> listed;
    for (int32_t row = 0; row < 100; ++row) listed.push_back(page->List->Cell(row, viewer.column).ToUTF8());
    // A year ahead, as written.
    const std::string year = Column("SELECT strftime('%Y', 'now', '+1 year') AS y", "y").front();
    EXPECT_EQ(page->List->Cell(1, 0).ToUTF8().substr(0, 4), year);
    // The search for a word of every row finds the same rows, in the same order.
    ASSERT_TRUE(admin.Type("Search", "ahead"));
    ReadSearch(admin, *page);
    std::vector<std::string> found;
    for (int32_t row = 0; row < page->List->RowCount(); ++row) {
      found.push_back(page->List->Cell(row, viewer.column).ToUTF8());
    }
    EXPECT_EQ(found, listed);
    ASSERT_TRUE(admin.Type("Search", ""));
    ASSERT_TRUE(admin.Click("BackButton"));
  }
}

// Short rows newer than long ones, searched for words the long rows hold
// (each looked for through their whole text) and one that no row holds: a
// slice works about kListViewerSlice on either, and the search lists what
// the one select lists (nothing). Counted in the loop thread's processor
// time, which a busy neighbour's preemptions do not lengthen: a slice sized
// for the short rows that ran over the long ones would work 100 ms and more.
TEST_F(ListViewersTest, ASliceOfASearchHoldsTheLoopAsLongOnLongRowsAsOnShortOnes) {
  Start();
  Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
          "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) SELECT "
          "printf('%.65536c', 'x') || ' long ' || i, datetime('2024-01-01', '+' || i || ' seconds'), 0, 'Joe', "
          "'Bob' FROM n");
  Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
          "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) SELECT 'short ' || i, "
          "datetime('2024-01-02', '+' || i || ' seconds'), 0, 'Joe', 'Bob' FROM n");
  const std::string words = "long long long long long long nowhere";
  ASSERT_TRUE(OneSelect(Messages::Query(), words).empty());
  const ListViewerQuery& query = Messages::Query();
  auto processorTime = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  // Three searches, the best of them counted: a slice sized for the short
  // rows works long in every one, while a page fault that reclaims memory
  // for a busy neighbour (which counts as this thread's processor time)
  // lengthens one slice of one search now and then.
  std::chrono::nanoseconds best = std::chrono::hours(1);
  for (int run = 0; run < 3; ++run) {
    ListViewerSearch search(app->db, query, BuildSearchFilter(String(words), query.searchColumns));
    std::chrono::nanoseconds longest{};
    int slices = 0;
    ListViewerSearch::Outcome outcome = ListViewerSearch::Outcome::More;
    while (outcome == ListViewerSearch::Outcome::More && slices < 100000) {
      const auto start = processorTime();
      outcome = search.Read(kListViewerSlice);
      longest = std::max(longest, processorTime() - start);
      ++slices;
    }
    ASSERT_EQ(outcome, ListViewerSearch::Outcome::Done);
    std::printf("a search of 40,000 short rows and 600 of 64 KiB: %d slices, the longest %.1f ms of processor time\n",
                slices, std::chrono::duration<double, std::milli>(longest).count());
    EXPECT_GT(slices, 2);
    best = std::min(best, longest);
  }
  EXPECT_LT(best, std::chrono::milliseconds(40));
}

TEST_F(ListViewersTest, ASearchThatALaterReloadOrLeavingThePageOvertookNeverShows) {
  Start();
  ManyMessages();
  TestBrowser& admin = LoggedIn("Admin");
  Ref<Messages> page = Open(admin, &SessionClass::MessagesPage);
  const std::vector<std::string> needles = OneSelect(Messages::Query(), "needle");
  const std::vector<std::string> newest = OneSelect(Messages::Query(), "message");
  SlowedStatements slowed(*Database());

  struct Case {
    const char* name;
    std::function<void()> overtake;
    std::vector<std::string> listed;
    const char* info;
  };
  const Case cases[] = {
      // Every word matches the newest rows: the later search is done at once.
      {"a change of the text", [&] { ASSERT_TRUE(admin.Type("Search", "message")); }, newest, "100 messages."},
      // The same search anew: its rows are listed once.
      {"Update", [&] { ASSERT_TRUE(admin.Click("UpdateButton")); }, needles, "100 messages."},
      {"leaving the page", [&] { ASSERT_TRUE(admin.Click("BackButton")); }, {}, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (admin.CurrentPageName() != "MessagesPage") page = Open(admin, &SessionClass::MessagesPage);
    ASSERT_TRUE(admin.Type("Search", ""));
    InSession(admin, [&] { page->Info->SetText("before"); });
    ASSERT_TRUE(admin.Type("Search", "needle"));
    ASSERT_TRUE(page->Searching());
    c.overtake();
    ReadSearch(admin, *page);
    // The overtaken search had its next turns: it would have gone on there.
    RunQueuedTurns();
    admin.Pump();
    EXPECT_EQ(Tags(*page->List), c.listed);
    EXPECT_EQ(page->Info->Text().ToUTF8(), c.info);
  }
}

}  // namespace
}  // namespace kzq::consolo::test
