// The application database "database.rsd": the schema as SQLite stores it,
// the default accounts, the upgrade of an older file, failures to open, the
// text helpers and the search condition.
#include "ConsoloTestSupport.h"
#include "Consolo/Core/Accounts.h"

namespace kzq::consolo::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Fixture for the tests of the database file. ConsoloTest supplies the temporary folder and the
// application object. The tests query through app->db, so one that opens a database by some other
// way than Open() must store it there before it counts rows.
class DatabaseTest : public ConsoloTest {
 protected:
  // Opens the database as the start-up does, and makes it the application's.
  Ref<SQLiteDatabase> Open() {
    // A failed open gives a null reference, and that is stored as well, so app->db then holds no
    // database. Callers test the returned reference before they use it. A test that reopens the
    // file closes the old connection first.
    Ref<SQLiteDatabase> db = OpenDatabase();
    app->db = db;
    return db;
  }
};

TEST_F(DatabaseTest, AFirstOpenCreatesTheTablesAsWritten) {
  // Capturing has to begin before the open, because a generated password is printed while the file
  // is being created.
  CaptureStdout();
  ASSERT_TRUE(Open());
  EXPECT_EQ(GetCapturedStdout(), "") << "every password was given";
  EXPECT_TRUE(std::filesystem::exists(folder / "database.rsd"));
  // SQLite keeps the text of a CREATE TABLE statement in sqlite_master, so these strings are
  // compared character for character: even a changed space inside the parentheses fails the test.
  // Adjacent literals join into one statement.
  const std::vector<std::pair<const char*, const char*>> tables = {
      {"Users",
       "CREATE TABLE Users ( HashSeed VARCHAR(99), LoginSecret VARCHAR(99), Login VARCHAR(99) UNIQUE, Admin Boolean, "
       "Deleted Boolean, PasswordHash VARCHAR(99))"},
      {"JavaScriptErrors",
       "CREATE TABLE JavaScriptErrors ( ErrorMessage VARCHAR(99), UserDetails VARCHAR(99), Login VARCHAR(99), IP "
       "VARCHAR(99), CurrentPage VARCHAR(99), Browser VARCHAR(99), Platform VARCHAR(99), Timestamp TIMESTAMP)"},
      {"Exceptions",
       "CREATE TABLE Exceptions ( ExceptionType VARCHAR(99), ErrorMessage VARCHAR(999), ErrorNumber Integer, Stack "
       "VARCHAR(999), Login VARCHAR(99), IP VARCHAR(99), CurrentPage VARCHAR(99), Browser VARCHAR(99), Platform "
       "VARCHAR(99), Timestamp TIMESTAMP)"},
      {"LogMessages", "CREATE TABLE LogMessages ( Message VARCHAR(999), Timestamp TIMESTAMP)"},
      {"Messages",
       "CREATE TABLE Messages ( Message VARCHAR(999), Timestamp TIMESTAMP, MessageRead BOOLEAN, FromLogin "
       "VARCHAR(99), ToLogin VARCHAR(99))"},
  };
  // Each new table adds a row to sqlite_master, so the order by rowid is the order of creation.
  // The size is asserted before the loop because names is read by the index of tables.
  std::vector<std::string> names = Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", "name");
  ASSERT_EQ(names.size(), tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(names[i], tables[i].first) << "created in this order";
    // Comparing with a vector of one element also proves that exactly one entry has this name.
    EXPECT_EQ(Column(std::string("SELECT sql FROM sqlite_master WHERE name = '") + tables[i].first + "'", "sql"),
              std::vector<std::string>{tables[i].second});
  }
  EXPECT_EQ(Count("LogMessages"), 0);
}

TEST_F(DatabaseTest, TheDefaultAccountsGetTheirPasswordsFromTheEnvironment) {
  ASSERT_TRUE(Open());
  // The NULL test is done in SQL, so that a missing token cannot be confused with an empty one
  // when the field is read as text.
  Ref<RecordSet> rs = app->db->SQLSelect(
      "SELECT Login, Admin, Deleted, HashSeed, PasswordHash, LoginSecret IS NULL AS NoSecret FROM Users ORDER BY rowid");
  std::vector<std::string> logins, seeds;
  // A null or empty record set skips the loop without a failure here; the comparison of logins
  // after it then fails, so the test cannot pass on no rows.
  for (; rs && !rs->IsEOF(); rs->MoveNext()) {
    std::string login = rs->Field("Login")->StringValue().ToUTF8();
    logins.push_back(login);
    EXPECT_EQ(rs->Field("Admin")->StringValue().ToUTF8(), login == "Admin" ? "1" : "0");
    EXPECT_EQ(rs->Field("Deleted")->StringValue().ToUTF8(), "0");
    EXPECT_EQ(rs->Field("NoSecret")->Int64Value(), 1);
    std::string seed = rs->Field("HashSeed")->StringValue().ToUTF8();
    std::string hash = rs->Field("PasswordHash")->StringValue().ToUTF8();
    EXPECT_EQ(seed.size(), 32u);
    EXPECT_TRUE(IsUpperHex(seed)) << seed;
    EXPECT_EQ(hash.size(), 128u);
    // The variable's name is built from the login: "Joe" gives CONSOLO_JOE_PASSWORD. Without a
    // match the password stays empty.
    std::string password;
    for (const auto& [variable, value] : TestPasswords()) {
      if (std::string(variable) == "CONSOLO_" + ToUpper(login) + "_PASSWORD") password = value;
    }
    // The hash is computed again from the known password and the stored seed, which proves that
    // the two columns of the row belong together.
    EXPECT_EQ(hash, HashWithSeed(String(password), String(seed)).ToUTF8()) << login;
    seeds.push_back(seed);
  }
  EXPECT_EQ(logins, (std::vector<std::string>{"Admin", "Guest", "Joe", "Peter", "Bob"}));
  // The set drops duplicates, so five entries left from five accounts mean that no two share a
  // seed.
  EXPECT_EQ(std::set<std::string>(seeds.begin(), seeds.end()).size(), 5u) << "a seed of its own for each";

  // Opening the file again adds nothing and changes nothing.
  std::vector<std::string> before = Column("SELECT PasswordHash || HashSeed AS v FROM Users", "v");
  // Hash and seed were joined into one value per account above, so a new seed or a new hash made
  // by the second open would show up as a difference.
  app->db->Close();
  ASSERT_TRUE(Open());
  EXPECT_EQ(Column("SELECT PasswordHash || HashSeed AS v FROM Users", "v"), before);
}

TEST_F(DatabaseTest, AnUnsetPasswordIsMadeAtRandomAndShownOnceOnly) {
  // Unset and set to empty must both count as no password given. One account takes each way, and
  // the other three keep the passwords of the test environment.
  unsetenv("CONSOLO_JOE_PASSWORD");
  setenv("CONSOLO_BOB_PASSWORD", "", 1);
  CaptureStdout();
  ASSERT_TRUE(Open());
  std::vector<std::string> printed = Lines(GetCapturedStdout());
  ASSERT_EQ(printed.size(), 2u);
  std::smatch m;
  std::map<std::string, std::string> passwords;
  for (const std::string& line : printed) {
    // The first group is the login and the second the password of 16 letters or digits. The
    // pattern must match the whole line, so extra text fails it.
    ASSERT_TRUE(std::regex_match(line, m,
                                 std::regex("Initial password of the account (Joe|Bob): ([A-Za-z0-9]{16}) \\(set "
                                            "CONSOLO_(JOE|BOB)_PASSWORD to choose it\\)")))
        << line;
    passwords[m[1]] = m[2];
  }
  // The map is keyed by login, so two entries mean that each line was for a different account. It
  // also keeps the lookups below from inserting empty entries.
  ASSERT_EQ(passwords.size(), 2u);
  EXPECT_NE(passwords["Joe"], passwords["Bob"]);
  for (const auto& [login, password] : passwords) {
    // The login can be joined into the statement without quoting, since the pattern above let
    // through only Joe or Bob.
    Ref<RecordSet> rs = app->db->SQLSelect(String("SELECT HashSeed, PasswordHash FROM Users WHERE Login = '" + login + "'"));
    ASSERT_TRUE(rs && !rs->IsEOF());
    // What was printed must be the password whose hash was stored, or nobody could log in with it.
    EXPECT_EQ(HashWithSeed(String(password), rs->Field("HashSeed")->StringValue()), rs->Field("PasswordHash")->StringValue());
    // Written nowhere but standard output.
    WriteLog("App launched", true);
    EXPECT_EQ(ReadFile(folder / "log.txt").find(password), std::string::npos);
    // Both tables are searched in every column of every row, so the password would be found even
    // in a column it has no business in.
    for (const char* table : {"LogMessages", "Users"}) {
      Ref<RecordSet> dump = app->db->SQLSelect(String(std::string("SELECT * FROM ") + table));
      for (; dump && !dump->IsEOF(); dump->MoveNext()) {
        // IdxField counts columns from 1, so the loop includes FieldCount itself.
        for (int32_t c = 1; c <= dump->FieldCount(); ++c) {
          EXPECT_EQ(dump->IdxField(c)->StringValue().ToUTF8().find(password), std::string::npos) << table;
        }
      }
    }
  }
  // The two variables are still unset and empty, so only the accounts already in the file keep
  // this open from generating passwords again.
  app->db->Close();
  CaptureStdout();
  ASSERT_TRUE(Open());
  EXPECT_EQ(GetCapturedStdout(), "") << "only the start that creates the database shows them";
}

// The default accounts are made in one transaction, before any password is
// shown: a write that fails at the fourth leaves none of them, and shows no
// password (a password shown for an account that is not there would be a
// lie). The next open that can write them makes all five and shows theirs.
TEST_F(DatabaseTest, TheDefaultAccountsAreMadeAllOrNoneBeforeAnyPasswordIsShown) {
  // Admin is the first account written and Peter the fourth. Admin's insert has therefore
  // succeeded when Peter's fails, and its generated password must still stay unprinted.
  unsetenv("CONSOLO_ADMIN_PASSWORD");
  unsetenv("CONSOLO_PETER_PASSWORD");
  {
    // The file is prepared by hand with its tables but no accounts, because the trigger has to be
    // in place before the open fills Users.
    Ref<SQLiteDatabase> made = New<SQLiteDatabase>();
    made->SetDatabaseFile(New<FolderItem>(folder / "database.rsd"));
    ASSERT_TRUE(made->CreateDatabaseFile());
    CreateTables(*made);
    // RAISE(ABORT) undoes just the statement that failed and leaves the transaction open. Admin,
    // Guest and Joe therefore disappear only if the code under test rolls the transaction back.
    made->SQLExecute("CREATE TRIGGER NoPeter BEFORE INSERT ON Users WHEN NEW.Login = 'Peter' "
                     "BEGIN SELECT RAISE(ABORT, 'no room for Peter'); END");
    ASSERT_FALSE(made->Error()) << made->ErrorMessage().ToUTF8();
    made->Close();
  }
  CaptureStdout();
  CaptureStderr();
  // The open itself still succeeds: missing default accounts do not make the database unusable.
  ASSERT_TRUE(Open());
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(GetCapturedStdout(), "") << "no account, no password";
  EXPECT_NE(err.find("The default accounts could not be made: no room for Peter"), std::string::npos) << err;
  // Zero rows, not three: the inserts before the failing one are gone too.
  EXPECT_EQ(Count("Users"), 0);
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("no room for Peter"), std::string::npos) << log[0];

  // Room again: the table that holds no account gets all five.
  app->db->SQLExecute("DROP TRIGGER NoPeter");
  // Closing and opening again is what makes the accounts: the open finds Users empty and tries
  // anew.
  app->db->Close();
  CaptureStdout();
  ASSERT_TRUE(Open());
  std::vector<std::string> printed = Lines(GetCapturedStdout());
  // Only Admin and Peter have no password in the environment, so only they are printed, in the
  // order of their creation.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].rfind("Initial password of the account Admin: ", 0), 0u) << printed[0];
  EXPECT_EQ(printed[1].rfind("Initial password of the account Peter: ", 0), 0u) << printed[1];
  EXPECT_EQ(Column("SELECT Login FROM Users ORDER BY rowid", "Login"),
            (std::vector<std::string>{"Admin", "Guest", "Joe", "Peter", "Bob"}));
  for (const std::string& line : printed) {
    // The text before the login is 32 characters long, so the login runs from there to the colon:
    // for "Peter" the colon is at 37, which gives 5 characters. The password is the 16 characters
    // after the first colon and space.
    const std::string login = line.substr(32, line.find(':', 32) - 32);
    const std::string password = line.substr(line.find(": ") + 2, 16);
    EXPECT_TRUE(VerifyPassword(*app->db, String(login), String(password)).Done()) << line;
  }
  // Accounts that were all marked deleted are accounts still: none is made anew.
  app->db->SQLExecute("UPDATE Users SET Deleted = 1");
  app->db->Close();
  CaptureStdout();
  ASSERT_TRUE(Open());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(Count("Users"), 5);
}

TEST_F(DatabaseTest, TheUpgradeKeepsTheAccountsOfAnOlderFile) {
  {
    // This Users table has no Deleted column, which is what makes the file an older one that the
    // open has to upgrade.
    Ref<SQLiteDatabase> old = New<SQLiteDatabase>();
    old->SetDatabaseFile(New<FolderItem>(folder / "database.rsd"));
    ASSERT_TRUE(old->CreateDatabaseFile());
    old->SQLExecute(
        "CREATE TABLE Users ( HashSeed VARCHAR(99), LoginSecret VARCHAR(99), Login VARCHAR(99) UNIQUE, Admin Boolean, "
        "PasswordHash VARCHAR(99))");
    old->SQLExecute("INSERT INTO Users (HashSeed, Login, Admin, PasswordHash) VALUES ('S1', 'Ann', 1, 'H1'), "
                    "('S2', 'Ben', 0, 'H2')");
    ASSERT_FALSE(old->Error()) << old->ErrorMessage().ToUTF8();
    old->Close();
  }
  ASSERT_TRUE(Open());
  // The new column must hold 0 and not NULL: joining NULL would make the whole value NULL, and the
  // lookup below with Deleted<>1 would skip such a row. The list also shows that no default
  // accounts join a table that already has some.
  EXPECT_EQ(Column("SELECT Login || ':' || Deleted AS v FROM Users ORDER BY rowid", "v"),
            (std::vector<std::string>{"Ann:0", "Ben:0"}));
  // The logins' lookup finds them.
  EXPECT_EQ(Column("SELECT Login FROM Users WHERE Deleted<>1 ORDER BY rowid", "Login"),
            (std::vector<std::string>{"Ann", "Ben"}));
  // A later open changes nothing: an account marked deleted stays so.
  app->db->SQLExecute("UPDATE Users SET Deleted = 1 WHERE Login = 'Ben'");
  app->db->Close();
  ASSERT_TRUE(Open());
  // Ben keeps his 1, so the upgrade does not set the column back to 0 where it already exists.
  EXPECT_EQ(Column("SELECT Login || ':' || Deleted AS v FROM Users ORDER BY rowid", "v"),
            (std::vector<std::string>{"Ann:0", "Ben:1"}));
}

TEST_F(DatabaseTest, TheIndexesAreMadeInANewFileAndInAnOlderOne) {
  const std::vector<std::string> indexes = {
      "CREATE INDEX MessagesByRecipient ON Messages (ToLogin, MessageRead)",
      "CREATE INDEX MessagesBySender ON Messages (FromLogin, ToLogin, MessageRead)"};
  // SQLite makes an index of its own for the UNIQUE login, with NULL as its sql, and the condition
  // leaves that one out. Sorted by name, MessagesByRecipient comes before MessagesBySender, as in
  // the list above.
  const std::string made = "SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name";
  ASSERT_TRUE(Open());
  EXPECT_EQ(Column(made, "sql"), indexes);
  // Made with the empty tables: nothing to say.
  EXPECT_TRUE(LogLines().empty());
  app->db->Close();

  // A file made before them, with rows: they stay, the file gains every
  // index, and the log says so before it builds them, and when it is done.
  std::filesystem::remove(folder / "database.rsd");
  {
    // CreateTables makes the tables without the indexes, so a file built with it and given some
    // rows can stand for one from before the indexes.
    Ref<SQLiteDatabase> old = New<SQLiteDatabase>();
    old->SetDatabaseFile(New<FolderItem>(folder / "database.rsd"));
    ASSERT_TRUE(old->CreateDatabaseFile());
    CreateTables(*old);
    old->SQLExecute("INSERT INTO Messages (Message, MessageRead, FromLogin, ToLogin) VALUES ('kept', 0, 'Joe', 'Ann')");
    old->SQLExecute("INSERT INTO LogMessages (Message, Timestamp) VALUES ('old entry', '2020-01-01 00:00:00')");
    ASSERT_FALSE(old->Error()) << old->ErrorMessage().ToUTF8();
    old->Commit();
    old->Close();
  }
  ASSERT_TRUE(Open());
  EXPECT_EQ(Column(made, "sql"), indexes);
  EXPECT_EQ(Column("SELECT Message FROM Messages WHERE ToLogin = 'Ann' AND MessageRead = 0", "Message"),
            std::vector<std::string>{"kept"});
  // The two notices about building the indexes do not become rows of this table; the old entry is
  // still alone in it.
  EXPECT_EQ(Column("SELECT Message FROM LogMessages", "Message"), std::vector<std::string>{"old entry"});
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "Building the database's indexes MessagesByRecipient, MessagesBySender; on a large file this may take "
            "a while.");
  EXPECT_TRUE(std::regex_match(log[1], std::regex("The database's indexes were built in [0-9]+ ms\\."))) << log[1];
  // Opening it again makes nothing twice and says nothing.
  app->db->Close();
  ASSERT_TRUE(Open());
  EXPECT_EQ(Column(made, "sql"), indexes);
  // The count covers the whole test, so two means that the last open added no line.
  EXPECT_EQ(LogLines().size(), 2u);
}

// Any statement of the application's connection that gives an account
// another password hash clears its remember-me token with it, on a file
// made now and on one opened again; a statement that leaves the hash as it
// was leaves the token. Nothing of it is written in the file.
TEST_F(DatabaseTest, ANewPasswordHashClearsTheAccountsRememberMeToken) {
  struct Case {
    const char* sql;
    std::vector<std::string> secrets;  // Joe's and Bob's after it
  };
  // The first two cases name the columns but change no value, so the tokens stay. The fourth shows
  // that a token set in the same statement as a new hash is cleared too, and the last that a
  // change to NULL counts as a new hash.
  const Case cases[] = {
      {"UPDATE Users SET PasswordHash = PasswordHash", {"J", "B"}},
      {"UPDATE Users SET Admin = Admin, Login = Login", {"J", "B"}},
      {"UPDATE Users SET PasswordHash = 'AB12' WHERE Login = 'Joe'", {"NULL", "B"}},
      {"UPDATE Users SET PasswordHash = 'CD34', LoginSecret = 'set with it' WHERE Login = 'Joe'", {"NULL", "B"}},
      {"UPDATE Users SET PasswordHash = NULL WHERE Login = 'Bob'", {"J", "NULL"}},
  };
  // Both rounds use the same file: the first open creates it and the second finds it there. What
  // clears the tokens must therefore work again on each new connection.
  for (const char* opened : {"made now", "opened again"}) {
    SCOPED_TRACE(opened);
    ASSERT_TRUE(Open());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      // The hashes are reset before the tokens, and the order matters: a changed hash clears the
      // token, so the other way round the case would start with NULL. Afterwards Joe has hash HJoe
      // and token J, Bob has HBob and B.
      app->db->SQLExecute("UPDATE Users SET PasswordHash = 'H' || Login WHERE Login IN ('Joe', 'Bob')");
      app->db->SQLExecute("UPDATE Users SET LoginSecret = substr(Login, 1, 1) WHERE Login IN ('Joe', 'Bob')");
      app->db->SQLExecute(c.sql);
      ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
      app->db->Commit();
      // NULL is turned into the text 'NULL' so that it can be compared. The sort key is 0 for Joe
      // and 1 for Bob, which gives the order of the secrets in the case.
      EXPECT_EQ(Column("SELECT ifnull(LoginSecret, 'NULL') AS v FROM Users WHERE Login IN ('Joe', 'Bob') "
                       "ORDER BY Login = 'Bob'",
                       "v"),
                c.secrets);
    }
    // Count accepts a condition after the table name. sqlite_master lists what is stored in the
    // file; a temporary trigger of the connection would be listed in sqlite_temp_master instead.
    EXPECT_EQ(Count("sqlite_master WHERE type = 'trigger'"), 0);
    app->db->Close();
  }
}

TEST_F(DatabaseTest, AFileThatCannotBeOpenedIsLogged) {
  // A folder with the database's name stands in the way, so there is something at the path that
  // SQLite cannot open as a file.
  std::filesystem::create_directory(folder / "database.rsd");
  EXPECT_FALSE(Open());
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Failed to connect to database: ", 0), 0u) << log[0];
  // No folder at all: nothing to open, nothing logged.
  CloseLogForTesting();
  SetApplicationFolder(folder / "missing");
  EXPECT_FALSE(DatabaseFile());
  EXPECT_FALSE(OpenDatabase());
  // Looking for the database must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(DatabaseTest, FailedStatementsOfTheCreationGoToTheDebugLog) {
  Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
  db->SetDatabaseFile(New<FolderItem>(folder / "other.rsd"));
  ASSERT_TRUE(db->CreateDatabaseFile());
  // A table of this name is there first, so one of the five CREATE statements fails while the
  // others can succeed.
  db->SQLExecute("CREATE TABLE Exceptions (x)");
  CaptureStderr();
  CreateTables(*db);
  std::vector<std::string> debug = Lines(GetCapturedStderr());
  // One failed statement gives two lines: its own text, then the error message.
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0], kCreateExceptionsTable);
  EXPECT_NE(debug[1].find("already exists"), std::string::npos) << debug[1];
  Ref<RecordSet> rs = db->SQLSelect("SELECT count(*) AS n FROM sqlite_master WHERE type = 'table'");
  // The five are the Exceptions table made above and the four others, so the failure did not stop
  // the statements after it.
  EXPECT_EQ(rs->Field("n")->Int64Value(), 5) << "the other tables were made";

  // A second account of one login is refused by the table, and the refusal logged.
  app->db = db;
  AddUser(*db, "Admin", "one", true);
  // The UNIQUE login refuses this row. AddUser returns nothing that is checked here, so the row
  // count and the log show the refusal.
  AddUser(*db, "Admin", "two", false);
  EXPECT_EQ(Count("Users"), 1);
  std::vector<std::string> log = LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("UNIQUE"), std::string::npos) << log[0];
}

TEST_F(DatabaseTest, TextIsReadAsUTF8WithoutLosingABytes) {
  // Bytes that are no valid UTF-8 and have no other encoding marked are read as ISO 8859-1, one
  // character per byte: E9 becomes C3 A9, and 80 becomes C2 80. Text marked with another encoding
  // is converted from it, so 8E in MacRoman is also C3 A9.
  const struct {
    String in;
    std::string out;
  } cases[] = {
      {String::FromBytes("plain \xC3\xA4"), "plain \xC3\xA4"},                   // valid UTF-8 without encoding
      {String::FromBytes("caf\xE9"), "caf\xC3\xA9"},                             // ISO 8859-1 bytes without encoding
      {String::FromBytes("\x80\xFF", TextEncoding::UTF8()), "\xC2\x80\xC3\xBF"}, // marked UTF-8 but not
      {String::FromBytes("\xE9t\xE9", TextEncoding::ISOLatin1()), "\xC3\xA9t\xC3\xA9"},
      {String::FromBytes("\x8E", TextEncoding::MacRoman()), "\xC3\xA9"},
      {String(), ""},
  };
  for (const auto& c : cases) {
    String out = ToUTF8(c.in);
    // The raw bytes are compared, and the encoding mark is checked separately below. For empty
    // text no mark is required.
    EXPECT_EQ(std::string(out.Bytes()), c.out);
    if (!c.in.IsEmpty()) {
      EXPECT_TRUE(out.Encoding() == TextEncoding::UTF8());
    }
  }
  ASSERT_TRUE(Open());
  // The cast makes text of the bytes 4A E4 without checking them, so the first column arrives as
  // invalid UTF-8, as a file written by other software might hold it. FieldText must repair it and
  // leave the valid second column alone.
  Ref<RecordSet> rs = app->db->SQLSelect("SELECT CAST(X'4AE4' AS TEXT) AS latin, 'Gr\xC3\xBC\xC3\x9F' AS utf8");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(std::string(FieldText(rs->Field("latin")).Bytes()), "J\xC3\xA4");
  EXPECT_EQ(std::string(FieldText(rs->Field("utf8")).Bytes()), "Gr\xC3\xBC\xC3\x9F");
}

TEST_F(DatabaseTest, StatementsTakeTextAndBooleans) {
  ASSERT_TRUE(Open());
  // The parameters are bound by position counted from 0, while SQLite itself counts them from 1.
  Ref<PreparedSQLStatement> insert =
      PrepareStatement(*app->db, "INSERT INTO Messages (Message, MessageRead, ToLogin) VALUES (?, ?, ?)");
  ASSERT_TRUE(insert);
  // The apostrophe needs no doubling because the value is bound and never becomes part of the
  // statement. The byte E9 is stored as C3 A9, as the select below shows.
  BindText(insert, 0, String::FromBytes("it's \xE9"));  // no encoding, not UTF-8
  BindBoolean(insert, 1, true);
  BindText(insert, 2, "Joe");
  insert->SQLExecute();
  ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  // typeof gives the stored type, which rules out that the boolean was written as a word such as
  // "true".
  Ref<PreparedSQLStatement> select = PrepareStatement(*app->db, "SELECT Message, typeof(MessageRead) AS t, MessageRead FROM Messages WHERE ToLogin = ?");
  BindText(select, 0, "Joe");
  Ref<RecordSet> rs = select->SQLSelect();
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(std::string(FieldText(rs->Field("Message")).Bytes()), "it's \xC3\xA9");
  EXPECT_EQ(rs->Field("t")->StringValue().ToUTF8(), "integer");
  EXPECT_EQ(rs->Field("MessageRead")->StringValue().ToUTF8(), "1");
}

TEST_F(DatabaseTest, TheSearchCondition) {
  const std::vector<String> two = {"Message", "FromLogin"}, one = {"Message"};
  // The text loses its apostrophes and is split at each single space. A word must be in at least
  // one column, and every word must be found. So "a  b" gives three words, the middle one empty,
  // and "x' OR '1'='1" becomes the words x, OR and 1=1.
  const struct {
    const char* text;
    const std::vector<String>* columns;
    const char* condition;
  } cases[] = {
      {"a b", &two, "((Message like '%a%') OR (FromLogin like '%a%')) AND ((Message like '%b%') OR (FromLogin like '%b%'))"},
      {"", &two, ""},
      {"'''", &two, ""},
      {"it's", &one, "((Message like '%its%'))"},
      {" a", &one, "((Message like '%%')) AND ((Message like '%a%'))"},
      {"a  b", &one, "((Message like '%a%')) AND ((Message like '%%')) AND ((Message like '%b%'))"},
      {"x' OR '1'='1", &one, "((Message like '%x%')) AND ((Message like '%OR%')) AND ((Message like '%1=1%'))"},
      {"50%", &one, "((Message like '%50%%'))"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildSearchFilter(c.text, *c.columns).ToUTF8(), c.condition) << c.text;

  // Every word in some column, in any letter case.
  ASSERT_TRUE(Open());
  // The four rows spread the words over both columns, and the last has NULL in both, to tell an
  // empty word from no condition.
  app->db->SQLExecute("INSERT INTO Messages (Message, FromLogin) VALUES ('Hello World', 'Joe'), ('hello', 'Bob'), "
                      "('world', 'Ann'), (NULL, NULL)");
  // An empty condition leaves the WHERE out altogether, since the word alone with nothing after it
  // would be a syntax error.
  auto found = [&](const char* text) {
    String condition = BuildSearchFilter(text, two);
    std::string sql = "SELECT FromLogin FROM Messages";
    if (!condition.IsEmpty()) sql += " WHERE " + condition.ToUTF8();
    return Column(sql + " ORDER BY rowid", "FromLogin");
  };
  EXPECT_EQ(found("HELLO world"), (std::vector<std::string>{"Joe"}));
  EXPECT_EQ(found("hello"), (std::vector<std::string>{"Joe", "Bob"}));
  // The two words are found in different columns of one row: bob as the sender and hello in the
  // message.
  EXPECT_EQ(found("bob hello"), (std::vector<std::string>{"Bob"}));
  // One space splits into two empty words, each giving '%%'. That matches any text, but NULL like
  // '%%' is NULL, so the fourth row is left out.
  EXPECT_EQ(found(" "), (std::vector<std::string>{"Joe", "Bob", "Ann"})) << "empty words match rows that are not NULL";
  // Without a condition the NULL row is returned too, which makes four.
  EXPECT_EQ(found("").size(), 4u);
  EXPECT_EQ(found("x' OR '1'='1"), std::vector<std::string>{}) << "an apostrophe ends no literal";
}

}  // namespace
}  // namespace kzq::consolo::test
