// How a change of table Users fails, over the application's database.rsd
// and a second connection to the same file: a statement that fails leaves
// nothing of the change and commits nothing, not even a transaction that
// was open on the connection before (as BEGIN in the SQL console leaves
// one); a change that another connection's write lock blocks keeps nothing
// and leaves no transaction open.
#include <functional>

#include "Consolo/Core/Accounts.h"
#include "ConsoloTestSupport.h"

namespace kzq::consolo::test {
namespace {

class AccountsTest : public ConsoloTest {
 public:
  String RowIDOf(const char* login) {
    return String(Column(std::string("SELECT RowID AS id FROM Users WHERE Login = '") + login + "'", "id").at(0));
  }

 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
    ASSERT_TRUE(app->db);
    other = New<SQLiteDatabase>();
    other->SetDatabaseFile(DatabaseFile());
    ASSERT_TRUE(other->Connect()) << other->ErrorMessage().ToUTF8();
  }
  void TearDown() override {
    other->Close();
    ConsoloTest::TearDown();
  }
  void Exec(Database& db, const std::string& sql) {
    db.SQLExecute(String(sql));
    ASSERT_FALSE(db.Error()) << sql << ": " << db.ErrorMessage().ToUTF8();
  }
  // Table Users as a connection sees it, one text.
  std::string Users(Database& db) {
    Ref<RecordSet> rs = db.SQLSelect(
        "SELECT group_concat(Login || ',' || Admin || ',' || Deleted || ',' || PasswordHash || ',' || "
        "coalesce(LoginSecret, 'NULL'), ';') AS t FROM (SELECT * FROM Users ORDER BY RowID)");
    return rs && !rs->IsEOF() ? rs->Field("t")->StringValue().ToUTF8() : "<failed>";
  }
  int64_t Pending(Database& db) {
    Ref<RecordSet> rs = db.SQLSelect("SELECT count(*) AS n FROM Messages WHERE Message = 'pending'");
    return rs && !rs->IsEOF() ? rs->Field("n")->Int64Value() : -1;
  }
  Ref<SQLiteDatabase> other;
};

struct Case {
  const char* name;
  std::function<AccountStatus(AccountsTest&, Database&)> change;
};

// Each of these fails in its statement: a login another account holds, or
// a column a trigger refuses to change.
const Case kRefused[] = {
    {"AddAnExistingLogin", [](AccountsTest&, Database& db) { return AddAccount(db, "Joe", "x", false).status; }},
    {"ChangeToATakenLogin",
     [](AccountsTest& t, Database& db) { return ChangeAccount(db, t.RowIDOf("Joe"), "Bob", true, "").status; }},
    {"ChangeToATakenLoginWithAPassword",
     [](AccountsTest& t, Database& db) { return ChangeAccount(db, t.RowIDOf("Joe"), "Bob", true, "pw").status; }},
    {"MarkDeleted", [](AccountsTest& t, Database& db) { return MarkDeleted(db, t.RowIDOf("Bob")).status; }},
    {"IssueAToken", [](AccountsTest&, Database& db) { return IssueRememberMeToken(db, "Admin").status; }},
    {"ClearTheToken", [](AccountsTest&, Database& db) { return ClearRememberMeToken(db, "Admin").status; }},
};

TEST_F(AccountsTest, AFailedStatementCommitsNothing) {
  Exec(*app->db, "UPDATE Users SET LoginSecret = 'SECRET' WHERE Login = 'Admin'");
  Exec(*app->db,
       "CREATE TRIGGER Refused BEFORE UPDATE OF Deleted, LoginSecret ON Users BEGIN SELECT RAISE(ABORT, 'refused'); "
       "END");
  const std::string before = Users(*other);
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.name);
    // Work of someone else on the connection, not committed yet.
    Exec(*app->db, "BEGIN");
    Exec(*app->db, "INSERT INTO Messages (Message) VALUES ('pending')");
    EXPECT_EQ(c.change(*this, *app->db), AccountStatus::WriteFailed);
    EXPECT_EQ(Pending(*other), 0) << "nothing committed";
    EXPECT_EQ(Users(*other), before);
    // The open transaction is as it was: its work is there, and it ends as
    // its owner ends it.
    EXPECT_EQ(Pending(*app->db), 1);
    Exec(*app->db, "ROLLBACK");
    EXPECT_EQ(Pending(*app->db), 0);
  }
  // The database's message comes with the result.
  EXPECT_EQ(AddAccount(*app->db, "Joe", "x", false).error, "UNIQUE constraint failed: Users.Login");
  EXPECT_EQ(MarkDeleted(*app->db, RowIDOf("Bob")).error, "refused");

  // A change that succeeds is committed with what was open, on disk when
  // the call returns.
  Exec(*app->db, "BEGIN");
  Exec(*app->db, "INSERT INTO Messages (Message) VALUES ('pending')");
  EXPECT_TRUE(AddAccount(*app->db, "Carol", "c", true).Done());
  EXPECT_EQ(Pending(*other), 1);
  EXPECT_EQ(Column("SELECT Login FROM Users WHERE Login = 'Carol'", "Login").size(), 1u);
}

// Another connection holds the write lock (the database keeps a
// write-ahead log, where a reader blocks no commit), so that no change can
// be written; each is refused at its write and keeps nothing.
TEST_F(AccountsTest, AChangeThatIsBlockedKeepsNothing) {
  Cast<SQLiteDatabase>(app->db)->SetTimeout(0);
  const std::string before = Users(*other);
  const Case blocked[] = {
      {"Add", [](AccountsTest&, Database& db) { return AddAccount(db, "Carol", "c", true).status; }},
      {"Change",
       [](AccountsTest& t, Database& db) { return ChangeAccount(db, t.RowIDOf("Joe"), "Joseph", true, "pw").status; }},
      kRefused[3],
      kRefused[4],
      kRefused[5],
  };
  for (const Case& c : blocked) {
    SCOPED_TRACE(c.name);
    Exec(*other, "BEGIN IMMEDIATE");
    EXPECT_EQ(c.change(*this, *app->db), AccountStatus::WriteFailed);
    EXPECT_EQ(app->db->ErrorMessage(), "") << "the failed change is rolled back";
    Exec(*other, "ROLLBACK");
    EXPECT_EQ(Users(*other), before);
    // No transaction was left open on the connection.
    Exec(*app->db, "BEGIN");
    Exec(*app->db, "ROLLBACK");
  }
  Exec(*other, "BEGIN IMMEDIATE");
  EXPECT_EQ(MarkDeleted(*app->db, RowIDOf("Bob")).error, "database is locked");
  Exec(*other, "ROLLBACK");
}

}  // namespace
}  // namespace kzq::consolo::test
