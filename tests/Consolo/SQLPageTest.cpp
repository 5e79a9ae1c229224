// The SQL console over a real database.rsd: the layout, the "DROP" refusal,
// results of one, three, seven and no columns, errors, "result.txt" and the
// database download as the browser fetches them, the tables popup (also for
// a database without tables), and statements that would reach other files.
#include "AdministrationTestSupport.h"

#include "Library/Streams.h"

namespace kzq::consolo::test {
namespace {

class SQLPageTest : public AdministrationTest {
 protected:
  // Runs a statement as the administrator does: typed, then "Execute".
  void Run(TestBrowser& browser, const std::string& sql) {
    ASSERT_TRUE(browser.Type("SQLInput", sql));
    ASSERT_TRUE(browser.Click("RunButton"));
  }
  std::vector<std::string> Lines(const Ref<class SQLPage>& page) {
    std::vector<std::string> lines;
    for (const String& line : page->lines) lines.push_back(line.ToUTF8());
    return lines;
  }
  std::vector<std::string> Headings(const WebListBox& list) {
    std::vector<std::string> headings;
    for (int32_t c = 0; c < list.ColumnCount(); ++c) headings.push_back(list.Heading(c).ToUTF8());
    return headings;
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
  Run(browser, "select Login from Users where Login = 'Joe'");
  const std::vector<std::string> before = {"Login", "Joe"};
  EXPECT_EQ(Lines(page), before);
  for (const char* sql : {"select 'drop'", "select * from Backdrop", "DrOp TABLE Users", "select 1; DROP TABLE Users"}) {
    size_t mark = browser.MessageBoxes().size();
    Run(browser, sql);
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Please don't use drop command here."}) << sql;
    EXPECT_EQ(Lines(page), before) << sql;
    EXPECT_EQ(Rows(*page->List), (std::vector<std::vector<std::string>>{{"Joe"}})) << sql;
  }
  EXPECT_EQ(Count("Users"), 5);
  // Other statements run through the same select operation.
  app->db->SQLExecute("INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead) VALUES ('m', 'a', 'b', 0)");
  Run(browser, "DELETE FROM Messages");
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
    Run(browser, c.sql);
    EXPECT_EQ(page->List->ColumnCount(), static_cast<int32_t>(c.headings.size())) << c.sql;
    EXPECT_EQ(page->List->ColumnWidths(), c.widths) << c.sql;
    EXPECT_EQ(Headings(*page->List), c.headings) << c.sql;
  }
  EXPECT_EQ(Rows(*page->List), (std::vector<std::vector<std::string>>{{"1", "2", "3", "4", "5", "6", "7"}}));
  EXPECT_EQ(Lines(page), (std::vector<std::string>{"c1\tc2\tc3\tc4\tc5\tc6\tc7", "1\t2\t3\t4\t5\t6\t7"}));
  EXPECT_EQ(SQLPage::ColumnWidthText(3), "33%");
  EXPECT_EQ(SQLPage::ColumnWidthText(6), "16%");

  // A statement without columns: no columns, no rows, one empty line.
  Run(browser, "UPDATE Users SET Admin = Admin WHERE Login = 'Joe'");
  EXPECT_TRUE(browser.MessageBoxes().empty());
  EXPECT_EQ(page->List->ColumnCount(), 0);
  EXPECT_EQ(page->List->RowCount(), 0);
  EXPECT_EQ(page->List->ColumnWidths(), "");
  EXPECT_EQ(Lines(page), std::vector<std::string>{""});

  // An error: the database's message alone; no rows, no lines, the columns stay.
  Run(browser, "select Login, Admin from Users");
  Run(browser, "select x from nowhere");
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
  Run(browser, "select k, v from Pairs order by k");
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  EXPECT_EQ(Fetched(browser), "k\tv\none\ta\tb\ntwo\tline\nbreak");
  EXPECT_EQ(page->listfile->Filename(), "result.txt");
  EXPECT_EQ(page->listfile->MIMEType(), "text/plain");
  EXPECT_TRUE(page->listfile->ForceDownload());
  EXPECT_EQ(browser.NavigatedTo(), page->listfile->URL().ToUTF8());

  // The database file, byte for byte, under its own name.
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  ASSERT_TRUE(page->file);
  EXPECT_EQ(page->file->Filename(), "database.rsd");
  EXPECT_TRUE(page->file->ForceDownload());
  EXPECT_EQ(page->file->MIMEType(), "application/octet-stream");
  std::string fetched = Fetched(browser, &status);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(fetched, ReadFile(folder / "database.rsd"));
  EXPECT_EQ(fetched.substr(0, 15), "SQLite format 3");
  Ref<WebFile> first = page->file;
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  EXPECT_NE(page->file.get(), first.get()) << "each download replaces the one before";

  // Without a local database connection.
  InSession(browser, [&] { Session()->db = nullptr; });
  ASSERT_TRUE(browser.Click("DownloadDBButton"));
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"Only possible for local database."});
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
  EXPECT_EQ(page->List->RowCount(), 5);
  // Filled once per page: a table made now does not appear.
  Run(browser, "CREATE TABLE Later (x)");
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
    Run(browser, c.sql);
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{c.message}) << c.sql;
  }
  EXPECT_FALSE(std::filesystem::exists(other));
  // Reading a pragma is allowed, and the application's own statements are
  // not held to the console's rules afterwards.
  Run(browser, "PRAGMA journal_mode");
  EXPECT_EQ(Lines(page), (std::vector<std::string>{"journal_mode", "delete"}));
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
      Run(browser, sql);
      EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"not authorized"}) << sql;
      EXPECT_TRUE(page->lines.empty()) << sql;
    }
  }
  EXPECT_EQ(reads(), before);
  EXPECT_NE(before[1], "schema_version 0");
  // Reading stays allowed.
  Run(browser, "PRAGMA schema_version");
  EXPECT_EQ(Lines(page), (std::vector<std::string>{"schema_version", before[1].substr(15)}));
}

}  // namespace
}  // namespace kzq::consolo::test
