// The database layer over real SQLite files in a temporary folder.
#include <gtest/gtest.h>

#include <functional>

#include "Library/Database.h"
#include "Library/RuntimeExceptions.h"
#include "TestFolder.h"

namespace {

using namespace kzq;

// Runs the database classes against files in a folder that each test gets for itself. Open makes a
// connection and creates or opens its file; ReadBack asks through a second connection, so that
// what it finds has reached the file and isn't just the first connection's view. Failed statements
// don't throw: they leave an error on the connection and give a nil record set or statement, which
// is why the tests look at Error after their calls. The later tests put an authorizer on the
// connection, which decides what a statement may do while SQLite compiles it.
class DatabaseTest : public ::testing::Test {
 protected:
  // Pass false for a file that is already there, since Connect creates none. A failure is recorded
  // as a failed check with the database's message, and the connection is returned all the same.
  Ref<SQLiteDatabase> Open(const std::string& name, bool create = true) const {
    auto db = New<SQLiteDatabase>();
    db->SetDatabaseFile(New<FolderItem>(folder / name));
    EXPECT_TRUE(create ? db->CreateDatabaseFile() : db->Connect()) << db->ErrorMessage().ToUTF8();
    return db;
  }
  // One value read back through a second connection to the same file.
  String ReadBack(const std::string& name, const String& sql) const {
    auto other = Open(name, false);
    Ref<RecordSet> rs = other->SQLSelect(sql);
    // The marker keeps a failed or empty query apart from a NULL or empty value, which would both
    // read as an empty string.
    if (!rs || rs->IsEOF()) return "(no row)";
    return rs->IdxField(1)->StringValue();
  }
  test::TestFolder folder;
};

TEST_F(DatabaseTest, ConnectAndCreate) {
  auto db = New<SQLiteDatabase>();
  // Without a file set, Connect has nothing to open and must report that as an error.
  EXPECT_FALSE(db->Connect()) << "no database file";
  EXPECT_TRUE(db->Error());
  db->SetDatabaseFile(New<FolderItem>(folder / "test.db"));
  EXPECT_FALSE(db->Connect()) << "the file does not exist";
  EXPECT_FALSE(db->ErrorMessage().IsEmpty());
  EXPECT_FALSE(db->DatabaseFile()->Exists()) << "Connect creates nothing";
  EXPECT_TRUE(db->CreateDatabaseFile());
  EXPECT_FALSE(db->Error());
  EXPECT_TRUE(db->DatabaseFile()->Exists());
  db->SQLExecute("CREATE TABLE Pictures (PicData BLOB, CreationDate TIMESTAMP, ID INTEGER PRIMARY KEY AUTOINCREMENT)");
  EXPECT_FALSE(db->Error());
  // A second connection opens the same file while the first still has it open.
  EXPECT_TRUE(Open("test.db", false)->IsConnected());

  // SQLite opens a file without reading it and notices a wrong header at the first access. Connect
  // therefore has to read from the file for this one to fail there and not at the first statement.
  folder.Write("garbage.db", std::string(4096, 'x'));
  auto bad = New<SQLiteDatabase>();
  bad->SetDatabaseFile(New<FolderItem>(folder / "garbage.db"));
  EXPECT_FALSE(bad->Connect());
  EXPECT_NE(bad->ErrorMessage().ToUTF8().find("not a database"), std::string::npos) << bad->ErrorMessage().ToUTF8();
  EXPECT_FALSE(bad->IsConnected());
  // After a failed Connect the object can still be used: a query gives nil and an error.
  EXPECT_TRUE(bad->SQLSelect("select 1").IsNil());
  EXPECT_TRUE(bad->Error());
}

// A connection opened read-only reads the file, in WAL mode too, and
// refuses every write with a message that names the file as read-only:
// through its shared memory beside a writer that has it open (whose latest
// commits it reads), or as immutable once nothing writes it. A name with
// the characters of a URI of its own is the file's name all the same.
TEST_F(DatabaseTest, AReadOnlyConnectionReadsAndRefusesEveryWriteNamingTheFile) {
  // In a URI the question mark would end the path and %20 would become a space, so a name passed
  // on unescaped would lead to another file.
  const std::string name = "odd ?#%20 name.db";
  auto writer = Open(name);
  // The journal mode is stored in the file, so the readers below meet a database in WAL mode
  // without setting it.
  writer->SQLExecute("PRAGMA journal_mode = WAL");
  writer->SQLExecute("CREATE TABLE T (x)");
  writer->SQLExecute("INSERT INTO T VALUES (1), (2)");
  ASSERT_FALSE(writer->Error()) << writer->ErrorMessage().ToUTF8();
  struct Case {
    const char* what;
    SQLiteDatabase::Access access;
    bool writerOpen;  // else it is closed before the reader opens
  };
  // The order matters: the second case closes the writer for good, and it expects the row that the
  // writer adds in the first.
  const Case cases[] = {
      {"shared, beside the writer", SQLiteDatabase::Access::ReadOnly, true},
      {"immutable, nothing writing", SQLiteDatabase::Access::Immutable, false},
  };
  int64_t rows = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // When its last connection closes, SQLite copies the log into the database file. The rows are
    // then in the file itself for a reader that takes it as unchanging.
    if (!c.writerOpen) writer->Close();
    auto reader = New<SQLiteDatabase>();
    reader->SetDatabaseFile(New<FolderItem>(folder / name));
    // The access is chosen before Connect, as it decides how the file is opened.
    reader->SetAccess(c.access);
    ASSERT_TRUE(reader->Connect()) << reader->ErrorMessage().ToUTF8();
    EXPECT_TRUE(reader->IsReadOnly());
    Ref<RecordSet> rs = reader->SQLSelect("SELECT count(*) FROM T");
    ASSERT_TRUE(rs && !rs->IsEOF());
    EXPECT_EQ(rs->IdxField(1)->Int64Value(), rows) << "every row committed is read";
    if (c.writerOpen) {
      writer->SQLExecute("INSERT INTO T VALUES (3)");
      rs = reader->SQLSelect("SELECT count(*) FROM T");
      // The count goes from 2 to 3 here, and the raised value is what the immutable case then
      // expects.
      EXPECT_EQ(rs->IdxField(1)->Int64Value(), ++rows) << "a commit of the writer is seen at the next read";
    }
    // The sentence about the file is put in front of SQLite's own message, which names no file.
    const std::string refused = "The database " + name + " is open read-only: attempt to write a readonly database";
    for (const char* sql : {"INSERT INTO T VALUES (9)", "DELETE FROM T", "CREATE TABLE U (y)"}) {
      reader->SQLExecute(sql);
      EXPECT_TRUE(reader->Error()) << sql;
      EXPECT_EQ(reader->ErrorMessage().ToUTF8(), refused) << sql;
    }
    Ref<PreparedSQLStatement> insert = reader->Prepare("INSERT INTO T VALUES (?)");
    // Compiling an INSERT writes nothing, so Prepare succeeds and the refusal comes when the
    // statement runs.
    ASSERT_TRUE(insert);
    insert->SQLExecute({Variant(int64_t{9})});
    EXPECT_TRUE(reader->Error());
    EXPECT_EQ(reader->ErrorMessage().ToUTF8(), refused);
    reader->Close();
  }
  // The 3 is the writer's. A 9 in the list would have come from a reader.
  EXPECT_EQ(ReadBack(name, "SELECT group_concat(x) FROM T"), "1,2,3") << "nothing written by the readers";

  // A read-only connection makes no file.
  auto none = New<SQLiteDatabase>();
  none->SetDatabaseFile(New<FolderItem>(folder / "none.db"));
  none->SetAccess(SQLiteDatabase::Access::Immutable);
  // Creating is refused for this access, and Connect then finds no file to open.
  EXPECT_FALSE(none->CreateDatabaseFile());
  EXPECT_FALSE(none->Connect());
  EXPECT_FALSE(none->DatabaseFile()->Exists());
}

// Runs failing and succeeding calls in turn on one connection. An error left over from the call
// before, or one not reported, fails the step it shows up in.
TEST_F(DatabaseTest, ErrorStateDescribesTheLastCall) {
  auto db = Open("database.rsd");
  db->SQLExecute("CREATE TABLE Users (Login VARCHAR(99) UNIQUE, Admin Boolean)");
  // Filled by the step named "prepare" and used by the two after it, so it is declared outside the
  // table for the steps to share.
  Ref<PreparedSQLStatement> insert;
  struct Step {
    const char* name;
    std::function<void()> call;
    bool error;
    const char* message;  // part of ErrorMessage when error
  };
  // The steps build on each other: the second one stores 'Admin', and that row is what makes the
  // prepared insert of the same login break the UNIQUE rule later.
  const Step steps[] = {
      {"bad statement", [&] { db->SQLExecute("SELEC 1"); }, true, "syntax error"},
      {"good statement", [&] { db->SQLExecute("INSERT INTO Users (Login) VALUES ('Admin')"); }, false, ""},
      {"select of a missing table", [&] { EXPECT_TRUE(db->SQLSelect("select * from Nope").IsNil()); }, true, "no such table"},
      {"select", [&] { EXPECT_TRUE(db->SQLSelect("select * from Users")); }, false, ""},
      {"bad prepare", [&] { EXPECT_TRUE(db->Prepare("select * frm Users").IsNil()); }, true, "syntax error"},
      {"prepare", [&] { insert = db->Prepare("INSERT INTO Users (Login) VALUES (?)"); }, false, ""},
      {"statement failing", [&] { insert->SQLExecute({Variant("Admin")}); }, true, "UNIQUE constraint failed"},
      {"statement succeeding", [&] { insert->SQLExecute({Variant("Guest")}); }, false, ""},
      {"insert into a missing table", [&] { db->InsertRecord("Nope", New<DatabaseRecord>()); }, true, "no such table"},
      {"commit", [&] { db->Commit(); }, false, ""},
      {"ALTER of an existing column", [&] { db->SQLExecute("ALTER TABLE Users ADD Admin BOOLEAN"); }, true, "duplicate column"},
      {"rollback", [&] { db->Rollback(); }, false, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.call();
    EXPECT_EQ(db->Error(), s.error);
    // The code is nonzero exactly when Error is true, and the message is empty when it is false.
    EXPECT_EQ(db->ErrorCode() != 0, s.error);
    if (s.error) EXPECT_NE(db->ErrorMessage().ToUTF8().find(s.message), std::string::npos) << db->ErrorMessage().ToUTF8();
    else EXPECT_TRUE(db->ErrorMessage().IsEmpty());
  }
}

TEST_F(DatabaseTest, BindTypesTextAndBoolean) {
  auto db = Open("database.rsd");
  db->SQLExecute("CREATE TABLE Users (Login VARCHAR(99), Admin Boolean, Deleted Boolean)");
  struct Case {
    Variant login;
    bool admin;
    const char* storedLogin;
    const char* storedAdmin;
  };
  // The last login is given in Latin-1, where the second letter is the single byte F6. It must be
  // stored as UTF-8, where the same letter is the two bytes C3 B6.
  const Case cases[] = {
      {Variant("Admin"), true, "Admin", "1"},
      {Variant("Guest"), false, "Guest", "0"},
      {Variant("123"), true, "123", "1"},
      {Variant(String::FromBytes("J\xF6rg", TextEncoding::ISOLatin1())), false, "J\xC3\xB6rg", "0"},
  };
  // The cast is to the SQLite class, whose BindType the loop calls.
  auto insert = Cast<SQLitePreparedStatement>(db->Prepare("INSERT INTO Users (Login, Admin, Deleted) VALUES (?, ?, ?)"));
  ASSERT_TRUE(insert);
  for (const Case& c : cases) {
    // Placeholders count from 0 here, while IdxField counts columns from 1. The type may follow in
    // a call of its own or go along with the value, as for the third placeholder. The same
    // statement is run again for each case with new values.
    insert->Bind(0, c.login);
    insert->BindType(0, SQLitePreparedStatement::kBindText);
    insert->Bind(1, Variant(c.admin));
    insert->BindType(1, SQLitePreparedStatement::kBindBoolean);
    insert->Bind(2, Variant(false), SQLitePreparedStatement::kBindBoolean);
    insert->SQLExecute();
    ASSERT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
  }
  // typeof tells how SQLite stored the value and not just how it reads back. Ordering by RowID
  // returns the rows in the order of the cases, so both can be walked together.
  Ref<RecordSet> rs = db->SQLSelect("select typeof(Login), Login, typeof(Admin), Admin, Deleted from Users order by RowID");
  ASSERT_TRUE(rs);
  for (const Case& c : cases) {
    ASSERT_FALSE(rs->IsEOF());
    EXPECT_EQ(rs->IdxField(1)->StringValue(), String("text"));
    EXPECT_EQ(rs->IdxField(2)->StringValue().ToUTF8(), c.storedLogin);
    EXPECT_EQ(rs->IdxField(3)->StringValue(), String("integer"));
    EXPECT_EQ(rs->IdxField(4)->StringValue().ToUTF8(), c.storedAdmin);
    EXPECT_EQ(rs->Field("Admin")->BooleanValue(), c.admin);
    EXPECT_EQ(rs->Field("Deleted")->IntegerValue(), 0);
    rs->MoveNext();
  }
  EXPECT_TRUE(rs->IsEOF());
  // A query bound the same way finds the rows that are not marked deleted.
  auto find = db->Prepare("select Login, Admin from Users WHERE Deleted<>1 AND Login=?");
  // The condition on Deleted finds the row only because false was stored there: for NULL,
  // Deleted<>1 would be NULL and the row would be left out.
  find->Bind(0, Variant("Admin"), SQLitePreparedStatement::kBindText);
  Ref<RecordSet> found = find->SQLSelect();
  ASSERT_TRUE(found && !found->IsEOF());
  EXPECT_TRUE(found->Field("Admin")->BooleanValue());
  // A placeholder that is not there.
  find->Bind(5, Variant("x"));
  // The statement has one placeholder, so index 5 does not exist. The error is looked for once the
  // query is run.
  EXPECT_TRUE(find->SQLSelect().IsNil());
  EXPECT_TRUE(db->Error());
}

TEST_F(DatabaseTest, InsertRecordColumnsAndNullForUnsetOnes) {
  auto db = Open("database.rsd");
  db->SQLExecute(
      "CREATE TABLE Exceptions (ExceptionType VARCHAR(99), ErrorNumber Integer, Handled Boolean, PicData BLOB, "
      "Timestamp TIMESTAMP, Login VARCHAR(99), CurrentPage VARCHAR(99))");
  auto when = New<Date>(2016, 1, 31, 23, 59, 7);
  auto rec = New<DatabaseRecord>();
  rec->Column("ExceptionType", "NilObjectException");
  rec->IntegerColumn("ErrorNumber", 42);
  rec->BooleanColumn("Handled", true);
  // The length is given because the data has a zero byte in it, at which a plain C string would
  // end: one byte, the three letters, the zero and one more make 6.
  rec->BlobColumn("PicData", String::FromBytes(std::string("\x89PNG\0\x01", 6)));
  rec->DateColumn("Timestamp", when);
  rec->Column("Login", "first");
  rec->Column("login", "second");  // the same column again: the last value counts
  db->InsertRecord("Exceptions", rec);
  ASSERT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
  Ref<RecordSet> rs = db->SQLSelect(
      "select ExceptionType, ErrorNumber, typeof(ErrorNumber), Handled, PicData, typeof(PicData), Timestamp, Login, "
      "CurrentPage, typeof(CurrentPage) from Exceptions");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("ExceptionType")->StringValue(), String("NilObjectException"));
  EXPECT_EQ(rs->Field("ErrorNumber")->IntegerValue(), 42);
  EXPECT_EQ(rs->IdxField(3)->StringValue(), String("integer"));
  EXPECT_EQ(rs->Field("Handled")->StringValue(), String("1"));
  EXPECT_EQ(rs->Field("PicData")->StringValue().Bytes(), std::string_view("\x89PNG\0\x01", 6));
  EXPECT_EQ(rs->IdxField(6)->StringValue(), String("blob"));
  // A date is stored as text in this form, and DateValue reads the same moment back from it.
  EXPECT_EQ(rs->Field("Timestamp")->StringValue(), String("2016-01-31 23:59:07"));
  EXPECT_DOUBLE_EQ(rs->Field("Timestamp")->DateValue()->TotalSeconds(), when->TotalSeconds());
  EXPECT_EQ(rs->Field("Login")->StringValue(), String("second"));
  // A column that was not set is stored as NULL. Its StringValue is empty, so IsNull is needed to
  // tell it from an empty text.
  EXPECT_TRUE(rs->Field("CurrentPage")->IsNull());
  EXPECT_EQ(rs->Field("CurrentPage")->StringValue(), String(""));
  EXPECT_EQ(rs->IdxField(10)->StringValue(), String("null"));
  EXPECT_EQ(db->LastRowID(), 1);
  // A nil record raises an exception; it is not reported through the connection's error state.
  EXPECT_THROW(db->InsertRecord("Exceptions", nullptr), NilObjectException);
}

// SQLSelect also runs statements that return no rows. The result is then a record set without
// columns, already at its end, so nil still means that the statement failed.
TEST_F(DatabaseTest, SelectRunsDataChangingStatementsToDisk) {
  auto db = Open("database.rsd");
  db->SQLExecute("CREATE TABLE Messages (Message VARCHAR(999), MessageRead BOOLEAN)");
  db->SQLExecute("INSERT INTO Messages VALUES ('a', 0), ('b', 0)");
  struct Case {
    const char* sql;
    const char* check;
    const char* expected;
  };
  // The last case needs the table made by the one before it. It holds two statements in one
  // string, and the sum 5 + 6 = 11 shows that both ran.
  const Case cases[] = {
      {"UPDATE Messages SET MessageRead=1 WHERE Message='a'", "select MessageRead from Messages where Message='a'", "1"},
      {"DELETE FROM Messages WHERE Message='b'", "select count(*) from Messages", "1"},
      {"CREATE TABLE Extra (x)", "select count(*) from sqlite_master where name='Extra'", "1"},
      {"INSERT INTO Extra VALUES (5); INSERT INTO Extra VALUES (6)", "select sum(x) from Extra", "11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Ref<RecordSet> rs = db->SQLSelect(c.sql);
    ASSERT_TRUE(rs) << db->ErrorMessage().ToUTF8();
    EXPECT_FALSE(db->Error());
    EXPECT_EQ(rs->FieldCount(), 0);
    EXPECT_TRUE(rs->IsEOF());
    EXPECT_EQ(ReadBack("database.rsd", c.check).ToUTF8(), c.expected) << "seen by another connection";
  }
}

TEST_F(DatabaseTest, CommitAndRollbackInAutocommit) {
  auto db = Open("database.rsd");
  db->SQLExecute("CREATE TABLE LogMessages (Message VARCHAR(999))");
  // SQLite itself refuses COMMIT and ROLLBACK when no transaction is open. Here both calls must
  // pass without an error, since outside a BEGIN every statement is committed by itself.
  db->Commit();
  EXPECT_FALSE(db->Error()) << "no transaction open";
  db->Rollback();
  EXPECT_FALSE(db->Error());
  db->SQLExecute("INSERT INTO LogMessages VALUES ('kept')");
  EXPECT_EQ(ReadBack("database.rsd", "select count(*) from LogMessages"), String("1")) << "on disk before any commit";
  // From here to the Rollback the insert is part of an open transaction, so it can still be
  // undone.
  db->SQLExecute("BEGIN");
  db->SQLExecute("INSERT INTO LogMessages VALUES ('undone')");
  db->Rollback();
  EXPECT_FALSE(db->Error());
  db->SQLExecute("BEGIN");
  db->SQLExecute("INSERT INTO LogMessages VALUES ('committed')");
  db->Commit();
  EXPECT_FALSE(db->Error());
  // The row between BEGIN and Rollback is missing, and the rows on either side of it are there.
  EXPECT_EQ(ReadBack("database.rsd", "select group_concat(Message, ',') from LogMessages"), String("kept,committed"));
}

TEST_F(DatabaseTest, FieldValuesAndDateValueThatMayBeNil) {
  auto db = Open("test.db");
  db->SQLExecute("CREATE TABLE T (v)");
  struct Case {
    const char* literal;
    const char* text;
    bool date;
    bool boolean;
    int32_t integer;
  };
  // A text's integer is the number it begins with: 2016 from a date, 0 from 'garbage'. In these
  // rows the boolean is true for 'true' and wherever that integer is not 0. 30 February has the
  // form of a date but is no day of the calendar, so DateValue is nil while the text stays
  // readable.
  const Case cases[] = {
      {"NULL", "", false, false, 0},
      {"'2016-01-31 23:59:07'", "2016-01-31 23:59:07", true, true, 2016},
      {"'2016-02-30 00:00:00'", "2016-02-30 00:00:00", false, true, 2016},
      {"'garbage'", "garbage", false, false, 0},
      {"'true'", "true", false, true, 0},
      {"'0'", "0", false, false, 0},
      {"5", "5", false, true, 5},
      {"2.5", "2.5", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // The literal is selected directly, so no column type of a table changes it on the way.
    Ref<RecordSet> rs = db->SQLSelect(String("select ") + c.literal + " as v");
    ASSERT_TRUE(rs && !rs->IsEOF());
    // The column is named v, so this lookup also depends on names being matched without regard to
    // letter case.
    Ref<DatabaseField> f = rs->Field("V");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->StringValue().ToUTF8(), c.text);
    EXPECT_EQ(bool(f->DateValue()), c.date);
    EXPECT_EQ(f->BooleanValue(), c.boolean);
    EXPECT_EQ(f->IntegerValue(), c.integer);
  }
}

TEST_F(DatabaseTest, RecordSetColumnsAndNavigation) {
  auto db = Open("test.db");
  db->SQLExecute("CREATE TABLE Users (Login, Admin)");
  db->SQLExecute("INSERT INTO Users VALUES ('Admin', 1), ('Joe', 0)");
  Ref<RecordSet> rs = db->SQLSelect("select RowID, Login, Admin from Users order by RowID");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->FieldCount(), 3);
  EXPECT_EQ(rs->RecordCount(), 2);
  // SQLite chooses the name of a column without an alias, so the letter case of this one is not
  // fixed.
  EXPECT_TRUE(SameText(rs->ColumnName(1), "rowid"));
  EXPECT_EQ(rs->ColumnName(2), String("Login"));
  EXPECT_EQ(rs->IdxField(2)->Name(), String("Login"));
  // Columns are numbered 1 to FieldCount. Both neighbours of that range, 0 and 4, give nil, as an
  // unknown name does.
  EXPECT_TRUE(rs->IdxField(0).IsNil());
  EXPECT_TRUE(rs->IdxField(4).IsNil());
  EXPECT_TRUE(rs->Field("Nope").IsNil());
  EXPECT_EQ(rs->Field("login")->StringValue(), String("Admin"));
  EXPECT_EQ(rs->Field("RowID")->StringValue(), String("1"));
  rs->MoveNext();
  EXPECT_EQ(rs->Field("Login")->StringValue(), String("Joe"));
  EXPECT_FALSE(rs->Field("Admin")->BooleanValue());
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
  // Past the last row there are no values, so a column that exists gives nil as well. Code that
  // reads a field must check IsEOF first.
  EXPECT_TRUE(rs->Field("Login").IsNil());
  Ref<RecordSet> none = db->SQLSelect("select * from Users where 0");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->IsEOF());
  // A result without rows still knows its columns.
  EXPECT_EQ(none->FieldCount(), 2);
}

TEST_F(DatabaseTest, TableSchemaListsTheApplicationsTables) {
  auto db = Open("test.db");
  // A database without tables gives an empty record set, not nil, so the loop below would need no
  // check for it.
  Ref<RecordSet> empty = db->TableSchema();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->IsEOF());
  db->SQLExecute("CREATE TABLE Users (Login)");
  db->SQLExecute("CREATE TABLE Pictures (PicData BLOB, CreationDate TIMESTAMP, ID INTEGER PRIMARY KEY AUTOINCREMENT)");
  db->SQLExecute("INSERT INTO Pictures (PicData) VALUES (x'00')");  // makes SQLite's own sequence table
  std::vector<std::string> names;
  for (Ref<RecordSet> rs = db->TableSchema(); !rs->IsEOF(); rs->MoveNext()) names.push_back(rs->IdxField(1)->StringValue().ToUTF8());
  // The sequence table that SQLite made for AUTOINCREMENT is left out, and the others come in the
  // order of their creation.
  EXPECT_EQ(names, (std::vector<std::string>{"Users", "Pictures"}));
  Ref<RecordSet> fields = db->FieldSchema("Pictures");
  ASSERT_TRUE(fields && !fields->IsEOF());
  EXPECT_EQ(fields->Field("ColumnName")->StringValue(), String("PicData"));
  EXPECT_EQ(fields->Field("FieldType")->StringValue(), String("BLOB"));
}

TEST_F(DatabaseTest, ExtensionLoadingStaysOff) {
  auto db = Open("test.db");
  // There is no such file, so the message tells the two outcomes apart: "not authorized" means the
  // call was refused before the file was looked for.
  EXPECT_TRUE(db->SQLSelect("SELECT load_extension('/nonexistent/ext')").IsNil());
  EXPECT_TRUE(db->Error());
  EXPECT_NE(db->ErrorMessage().ToUTF8().find("not authorized"), std::string::npos) << db->ErrorMessage().ToUTF8();
}

TEST_F(DatabaseTest, RealSQLDatabaseIsTheSameEngine) {
  auto db = New<RealSQLDatabase>();
  db->SetDatabaseFile(New<FolderItem>(folder / "database.rsd"));
  ASSERT_TRUE(db->CreateDatabaseFile());
  // Held as the base class, the object still casts to SQLiteDatabase, while introspection names
  // the class it was made as.
  Ref<Database> any = db;
  EXPECT_TRUE(Cast<SQLiteDatabase>(any));
  any->SQLExecute("CREATE TABLE T (x)");
  EXPECT_FALSE(any->Error());
  EXPECT_EQ(Introspection::GetType(Ref<Object>(any))->FullName(), String("Library.RealSQLDatabase"));
}

TEST_F(DatabaseTest, ConsolePolicyKeepsStatementsToTheDatabaseFile) {
  auto db = Open("database.rsd");
  db->SQLExecute("CREATE TABLE Users (Login)");
  db->SQLExecute("INSERT INTO Users VALUES ('admin')");
  const std::string attached = folder / "other.db";
  const std::string copy = folder / "copy.db";
  struct Case {
    std::string sql;
    bool refused;
  };
  const Case cases[] = {
      {"ATTACH '" + attached + "' AS other", true},
      {"ATTACH '' AS scratch", true},
      {"ATTACH ':memory:' AS scratch", true},
      {"DETACH other", true},
      {"VACUUM INTO '" + copy + "'", true},
      {"VACUUM main INTO '" + copy + "'", true},
      {"SELECT load_extension('/nonexistent/ext')", true},
      {"PRAGMA writable_schema = 1", true},
      {"PRAGMA main.writable_schema = ON", true},
      {"PRAGMA schema_version = 99", true},
      {"PRAGMA journal_mode = WAL", true},
      {"PRAGMA journal_mode(DELETE)", true},
      {"PRAGMA journal_size_limit = 0", true},
      {"PRAGMA locking_mode = EXCLUSIVE", true},
      {"PRAGMA temp_store_directory = '" + folder.Path() + "'", true},
      {"SELECT 1; ATTACH '" + attached + "' AS other", true},
      {"SELECT * FROM Users", false},
      {"INSERT INTO Users VALUES ('joe')", false},
      {"CREATE TABLE Messages (Message)", false},
      {"DELETE FROM Messages", false},
      {"PRAGMA journal_mode", false},
      {"PRAGMA table_info(Users)", false},
      {"PRAGMA user_version = 3", false},
      {"VACUUM", false},
  };
  {
    // The policy holds for this block. The scope takes it off the connection at the end, also when
    // a check leaves the block early.
    SQLiteDatabase::AuthorizerScope policy(*db, ConsoleAuthorizerPolicy);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      Ref<RecordSet> rs = db->SQLSelect(String(c.sql));
      EXPECT_EQ(db->Error(), c.refused) << db->ErrorMessage().ToUTF8();
      EXPECT_EQ(rs.IsNil(), c.refused);
      if (c.refused) {
        // The refusal has to be the policy's own. DETACH, for one, would fail without it too, as
        // nothing is attached, but with another message.
        EXPECT_NE(db->ErrorMessage().ToUTF8().find("authoriz"), std::string::npos) << db->ErrorMessage().ToUTF8();
      }
    }
  }
  // Neither ATTACH nor VACUUM INTO got as far as creating its file.
  EXPECT_FALSE(FolderItem(attached).Exists());
  EXPECT_FALSE(FolderItem(copy).Exists());
  EXPECT_EQ(ReadBack("database.rsd", "PRAGMA journal_mode"), String("delete"));
  // The user from the start and the one inserted under the policy: the allowed statements did take
  // effect.
  EXPECT_EQ(ReadBack("database.rsd", "SELECT count(*) FROM Users"), String("2"));
  // The scope over, the connection is as it was.
  EXPECT_FALSE(db->HasAuthorizer());
  // The same ATTACH that was refused above now succeeds.
  db->SQLExecute(String("ATTACH '" + attached + "' AS other"));
  EXPECT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
}

// SQLite takes any value given to a pragma as one to set, the empty one
// included ('' sets schema_version and journal_size_limit to 0): each value
// form of each pragma the console refuses is refused, and nothing changes.
TEST_F(DatabaseTest, ConsolePolicyRefusesEveryValueOfTheRefusedPragmas) {
  auto db = Open("database.rsd");
  db->SQLExecute("CREATE TABLE Users (Login)");
  const char* const pragmas[] = {"writable_schema",     "schema_version",       "journal_mode",        "journal_size_limit",
                                 "locking_mode",        "temp_store_directory", "data_store_directory"};
  const char* const values[] = {" = ''", " = \"\"", "('')", "(\"\")", " = []", " = -1",
                                "(-1)",  " = 0",      " = delete", "(name)", " = ON"};
  // What each pragma reads (its rows as text); reading stays allowed.
  auto reads = [&] {
    std::vector<std::string> texts;
    for (const char* pragma : pragmas) {
      std::string text = pragma;
      Ref<RecordSet> rs = db->SQLSelect(String("PRAGMA ") + pragma);
      EXPECT_FALSE(db->Error()) << pragma << ": " << db->ErrorMessage().ToUTF8();
      for (; rs && !rs->IsEOF(); rs->MoveNext()) text += " " + rs->IdxField(1)->StringValue().ToUTF8();
      texts.push_back(text);
    }
    return texts;
  };
  const std::vector<std::string> before = reads();
  // Read through another connection, so it is the value in the file and not one kept by this
  // connection.
  const String schemaVersion = ReadBack("database.rsd", "PRAGMA schema_version");
  {
    SQLiteDatabase::AuthorizerScope policy(*db, ConsoleAuthorizerPolicy);
    EXPECT_EQ(reads(), before);
    for (const char* pragma : pragmas) {
      for (const std::string& sql : {std::string("PRAGMA ") + pragma, std::string("PRAGMA main.") + pragma}) {
        for (const char* value : values) {
          SCOPED_TRACE(sql + value);
          Ref<RecordSet> rs = db->SQLSelect(String(sql + value));
          EXPECT_TRUE(db->Error());
          EXPECT_TRUE(rs.IsNil());
          EXPECT_EQ(db->ErrorMessage(), String("not authorized"));
        }
      }
    }
    // Compared once under the policy and once after it, so that a setting which took effect in
    // spite of the error would show.
    EXPECT_EQ(reads(), before);
  }
  EXPECT_EQ(reads(), before);
  EXPECT_EQ(ReadBack("database.rsd", "PRAGMA schema_version"), schemaVersion);
  EXPECT_EQ(ReadBack("database.rsd", "SELECT count(*) FROM Users"), String("0"));
  // Without the policy the empty value is a setting, as SQLite takes it.
  db->SQLExecute("PRAGMA journal_size_limit = ''");
  EXPECT_FALSE(db->Error());
  // The empty text became 0, so a policy that let empty values through would let this setting
  // through as well.
  EXPECT_EQ(db->SQLSelect("PRAGMA journal_size_limit")->IdxField(1)->StringValue(), String("0"));
}

TEST_F(DatabaseTest, AnAuthorizerSeesCompiledAndRunningStatements) {
  auto db = Open("test.db");
  db->SQLExecute("CREATE TABLE T (a, secret)");
  db->SQLExecute("INSERT INTO T VALUES (1, 'hidden')");
  // The authorizer keeps a reference to this list, so it must be replaced or removed before the
  // list goes away.
  std::vector<std::string> seen;
  db->SetAuthorizer([&seen](const AuthorizerRequest& r) {
    if (r.action == 20 /* SQLITE_READ */) {
      // Written as table.column, with a mark when the request comes while a statement runs and not
      // while it is compiled.
      seen.push_back(r.first.ToUTF8() + "." + r.second.ToUTF8() + (r.running ? " running" : ""));
      if (SameText(r.second, "secret")) return AuthorizerAnswer::Ignore;
    }
    // Other actions, such as the SELECT itself, are asked about too and must be allowed for the
    // query to compile.
    return AuthorizerAnswer::Allow;
  });
  Ref<RecordSet> rs = db->SQLSelect("SELECT a, secret FROM T");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->IdxField(1)->StringValue(), String("1"));
  EXPECT_TRUE(rs->IdxField(2)->IsNull()) << "an ignored column reads as NULL";
  // One request for each column and neither marked as running: both were decided at compile time,
  // before a row was read.
  EXPECT_EQ(seen, (std::vector<std::string>{"T.a", "T.secret"}));
  // The same through a prepared statement; a throwing authorizer refuses.
  db->SetAuthorizer([](const AuthorizerRequest&) -> AuthorizerAnswer { throw std::runtime_error("broken"); });
  // The exception must not pass through SQLite's C code, so it ends in the callback and turns into
  // a refusal.
  EXPECT_TRUE(db->Prepare("SELECT a FROM T").IsNil());
  EXPECT_EQ(db->ErrorMessage(), String("not authorized"));
  // Null removes the authorizer, and the statement refused just before then compiles.
  db->SetAuthorizer(nullptr);
  EXPECT_TRUE(db->Prepare("SELECT a FROM T"));
}

}  // namespace
