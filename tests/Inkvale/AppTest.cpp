// The application object and its picture store "test.db": settings, the
// store's first and later starts, a store without its table, a store that
// cannot be opened or made, the default page and the style list.
#include <fstream>

#include "InkvaleTestSupport.h"
#include "Library/RuntimeExceptions.h"

namespace kzq::inkvale::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Each test drives the fixture's application object through a start, often over a store file
// prepared in the temporary folder, and reads the result back through app->db, the raw bytes of
// the file or the text written to stderr. A prepared file must be in place before the start,
// because the store is opened there. CaptureStderr goes directly before the start, and
// GetCapturedStderr ends the capture. MakeDatabase builds such a file with the database class
// alone and closes it, so that the application opens it by itself. ReadFile and Columns turn a
// file or a table into values that can be compared.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A null record set gives an empty list, so the caller's comparison fails with a readable message
// and nothing is dereferenced.
std::vector<std::string> Columns(SQLiteDatabase& db, const char* table) {
  std::vector<std::string> names;
  Ref<RecordSet> rs = db.FieldSchema(table);
  for (; rs && !rs->IsEOF(); rs->MoveNext()) names.push_back(rs->Field("ColumnName")->StringValue().ToUTF8());
  return names;
}

// A database file made elsewhere, with the statements given.
void MakeDatabase(const std::string& path, const std::vector<const char*>& statements) {
  Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
  db->SetDatabaseFile(New<FolderItem>(path));
  // A failed ASSERT returns from this helper only; the failure is recorded, but the calling test
  // runs on.
  ASSERT_TRUE(db->CreateDatabaseFile());
  for (const char* sql : statements) {
    db->SQLExecute(sql);
    ASSERT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
  }
  db->Close();
}

using AppTest = InkvaleTest;

TEST_F(AppTest, TheConstructorWritesTheWebSettings) {
  EXPECT_EQ(app->_Port, 8080);
  EXPECT_EQ(app->_SecurePort, 443);
  EXPECT_EQ(app->_Protocol, 1);
  EXPECT_EQ(app->Timeout, 60);
  EXPECT_EQ(app->_LaunchString, "Launching...");
  EXPECT_TRUE(app->_HeaderHTML.IsEmpty());
  EXPECT_EQ(app->_DisconnectString, "The application has gone off-line. Please try again later.");
  EXPECT_EQ(app->_DefaultPage, "MainPage");
  EXPECT_FALSE(app->ApplicationIdentifier().IsEmpty());
  EXPECT_EQ(App().get(), app.get());
  EXPECT_FALSE(app->db) << "the store is opened by Open";
}

TEST_F(AppTest, TheCommandLinePortOverridesTheSetting) {
  // Port 0 lets the operating system pick a free port, so the number can only be checked as
  // positive and different from 8080. This start really listens, unlike the fixture's Start(), and
  // therefore needs the Stop at the end.
  ASSERT_TRUE(app->Start({"--port=0"}));
  EXPECT_GT(app->Port(), 0);
  EXPECT_NE(app->Port(), 8080);
  ASSERT_TRUE(app->db) << "Open ran before the server listened";
  EXPECT_TRUE(app->db->IsConnected());
  app->Stop();
}

TEST_F(AppTest, TheFirstStartCreatesTheStoreWithItsTable) {
  CaptureStderr();
  Start();
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_TRUE(app->db);
  EXPECT_TRUE(app->db->IsConnected());
  EXPECT_EQ(app->db->DatabaseFile()->Path(), folder / "test.db");
  EXPECT_TRUE(std::filesystem::exists(folder / "test.db"));
  // The order is that of the table's definition: the picture bytes come first and ID last.
  EXPECT_EQ(Columns(*app->db, "Pictures"), (std::vector<std::string>{"PicData", "CreationDate", "ID"}));
  Ref<RecordSet> sql = app->db->SQLSelect("SELECT sql FROM sqlite_master WHERE name = 'Pictures'");
  ASSERT_TRUE(sql && !sql->IsEOF());
  // SQLite keeps the text of the statement that made a table in sqlite_master, so this also
  // notices a changed type or constraint, which the column names would not show.
  EXPECT_EQ(sql->Field("sql")->StringValue(), kCreatePicturesTable);
}

TEST_F(AppTest, ALaterStartOpensTheStoreUnchanged) {
  Start();
  String error;
  ASSERT_TRUE(SavePicture(app->db, PNGFile(), error));
  // The first application object is destroyed before the file is read, so both snapshots are taken
  // with no application holding the store.
  app.reset();
  std::string before = ReadFile(folder / "test.db");

  app = std::make_unique<AppClass>();
  CaptureStderr();
  Start();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(app->db->IsConnected());
  EXPECT_EQ(StoredPictures().size(), 1u);
  app.reset();
  // Comparing whole files catches a start that writes anything, even where the number of rows
  // stays 1.
  EXPECT_EQ(ReadFile(folder / "test.db"), before);
}

TEST_F(AppTest, AStoreWithoutTablePicturesGetsIt) {
  // The file is a valid database with a table of its own, so it opens normally; the start has to
  // add Pictures beside Other, not replace the file.
  MakeDatabase(folder / "test.db", {"CREATE TABLE Other (x INTEGER)", "INSERT INTO Other VALUES (7)"});
  CaptureStderr();
  Start();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(Columns(*app->db, "Pictures"), (std::vector<std::string>{"PicData", "CreationDate", "ID"}));
  EXPECT_EQ(Columns(*app->db, "Other"), std::vector<std::string>{"x"});
  String error;
  EXPECT_TRUE(SavePicture(app->db, JPEGFile(), error)) << error.ToUTF8();
  EXPECT_EQ(StoredPictures().size(), 1u);
}

// The list of stored pictures reads the index alone, not the pictures'
// bytes that lie before CreationDate in each row; an older store gets it.
TEST_F(AppTest, TheListOfStoredPicturesReadsItsIndexAlone) {
  MakeDatabase(folder / "test.db", {kCreatePicturesTable});
  Start();
  std::string statement = kListPicturesStatement;
  // Each pass replaces the first '?' still there, so 0, 100 and 50 fill the placeholders from left
  // to right and no values need binding. If the statement had fewer than three, find would return
  // npos and replace would throw std::out_of_range.
  for (const char* value : {"0", "100", "50"}) statement.replace(statement.find('?'), 1, value);
  Ref<RecordSet> plan = app->db->SQLSelect(String("EXPLAIN QUERY PLAN ") + String(statement));
  ASSERT_TRUE(plan);
  std::string steps;
  for (; !plan->IsEOF(); plan->MoveNext()) steps += plan->Field("detail")->StringValue().ToUTF8() + "\n";
  // In SQLite's plan, COVERING INDEX means that the query is answered from the index without
  // visiting the table's rows. A plan with plain "USING INDEX" would fail here.
  EXPECT_NE(steps.find("COVERING INDEX PicturesListed"), std::string::npos) << steps;
}

TEST_F(AppTest, AFileThatIsNoDatabaseLeavesTheStoreUnconnected) {
  {
    std::ofstream out(folder / "test.db", std::ios::binary);
    out << "this is not a database file, not at all, no header here";
  }
  CaptureStderr();
  Start();
  std::string log = GetCapturedStderr();
  // rfind with position 0 can match only at the very start, so this is a prefix test that leaves
  // the detail after it open.
  EXPECT_EQ(log.rfind("Failed to connect to db. ", 0), 0u) << log;
  // One newline means one logged line: the failed connection must not be followed by a second
  // message, such as one about the table.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  ASSERT_TRUE(app->db);
  EXPECT_FALSE(app->db->IsConnected());
  // The application still serves its pages.
  TestBrowser& browser = Browse();
  EXPECT_EQ(browser.CurrentPageName(), "MainPage");
}

TEST_F(AppTest, AStoreThatCannotBeMadeIsReported) {
  // The name leads into a folder that does not exist.
  std::filesystem::create_symlink(folder / "missing/test.db", folder / "test.db");
  CaptureStderr();
  Start();
  std::string log = GetCapturedStderr();
  // The link points into a missing folder, and SQLite makes no folders. This start therefore fails
  // while creating the store, with another message than a file that exists but is no database.
  EXPECT_EQ(log.rfind("Failed to create db. ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_FALSE(app->db->IsConnected());
  String error;
  // Saving to an unconnected store must return false and fill in the error, since the pages build
  // their message from it.
  EXPECT_FALSE(SavePicture(app->db, PNGFile(), error));
  EXPECT_FALSE(error.IsEmpty());
}

TEST_F(AppTest, WithoutAFileReferenceOpenRaisesAfterSettingTheStore) {
  SetApplicationFolder(folder / "gone");
  EXPECT_THROW(Start(), NilObjectException);
  // These checks fix the order inside Open: the store object is assigned before the file reference
  // is used, so after the exception db is set but has no file and no connection.
  ASSERT_TRUE(app->db);
  EXPECT_FALSE(app->db->IsConnected());
  EXPECT_FALSE(app->db->DatabaseFile());
}

TEST_F(AppTest, SavedRowsGetTheirOwnNumbersAndTheTimeOfSaving) {
  Start();
  String error;
  ASSERT_TRUE(SavePicture(app->db, PNGFile(), error));
  ASSERT_TRUE(SavePicture(app->db, PNGFile(), error));
  Ref<RecordSet> rs = app->db->SQLSelect("SELECT ID, CreationDate FROM Pictures ORDER BY ID");
  ASSERT_TRUE(rs);
  std::vector<int64_t> ids;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    ids.push_back(rs->Field("ID")->Int64Value());
    Ref<Date> saved = rs->Field("CreationDate")->DateValue();
    ASSERT_TRUE(saved) << rs->Field("CreationDate")->StringValue().ToUTF8();
    // The 60 second margin allows for a slow run but still rules out a time zone mix-up, as an
    // offset of one hour would be 3600 seconds.
    EXPECT_NEAR(saved->TotalSeconds(), Date().TotalSeconds(), 60);
    // The date takes 10 characters, the space 1 and the time 8, which makes 19; fractions of a
    // second or a zone suffix would change the length.
    EXPECT_EQ(rs->Field("CreationDate")->StringValue().ByteLength(), 19u) << "YYYY-MM-DD HH:MM:SS";
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(AppTest, SaveFailuresCarryTheDatabaseError) {
  Start();
  // The table is dropped through the application's own connection, so the store stays connected
  // and only the insert fails.
  app->db->SQLExecute("DROP TABLE Pictures");
  String error;
  EXPECT_FALSE(SavePicture(app->db, PNGFile(), error));
  // Only the table's name is looked for, which leaves the database's wording free to change.
  EXPECT_NE(error.ToUTF8().find("Pictures"), std::string::npos) << error.ToUTF8();
  EXPECT_EQ(SaveFailedMessage(error), "Failed to save to DB.\n" + error.ToUTF8());
}

TEST_F(AppTest, DefaultPageWithoutASessionIsNil) {
  Start();
  EXPECT_FALSE(app->DefaultPage());
  EXPECT_EQ(app->SessionCount(), 0);
}

TEST_F(AppTest, TheStyleListIsMadeOnce) {
  auto styles = app->_Styles();
  ASSERT_TRUE(styles);
  // The same pointer on the second call shows that the list is kept and not built again.
  EXPECT_EQ(styles.get(), app->_Styles().get());
  ASSERT_EQ(styles->Count(), 2);
  EXPECT_EQ(styles->At(0)->Name(), "_DefaultStyle");
  EXPECT_EQ(styles->At(0)->NormalValues()->Count(), 0);
  auto style1 = Cast<Style1>(styles->At(1));
  ASSERT_TRUE(style1);
  EXPECT_EQ(style1->Name(), "Style1");
  EXPECT_EQ(style1->NormalValues()->Count(), 5);
  EXPECT_EQ(style1->NormalValues()->Count(), 5) << "entered once";
  EXPECT_EQ(style1->NormalValues()->Value("border-left").StringValue(), "1px solid B6B6B6FF");
  EXPECT_EQ(style1->NormalValues()->Value("misc-background").StringValue(), "solid FFFFFFFF");
  for (auto values : {style1->HoverValues(), style1->PressedValues(), style1->VisitedValues()}) {
    ASSERT_TRUE(values);
    EXPECT_EQ(values->Count(), 0);
  }
  EXPECT_NE(app->StyleSheetText().find(style1->ClassName()), std::string::npos);
}

TEST_F(AppTest, UnhandledExceptionsAreLeftToTheFramework) {
  EXPECT_FALSE(app->Event_UnhandledException(NilObjectException()));
}

}  // namespace
}  // namespace kzq::inkvale::test
