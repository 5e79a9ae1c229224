// Consolo on storage that fails, on real files: the application's folder on
// a disk that fills and gets room again (FullDisk), a database file of 0
// bytes, without tables or columns, or damaged, a log.txt moved away or
// removed. Nothing asks for a restart: what could not be written is said,
// held or refused, and done once there is room.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ConsoloTestSupport.h"
#include "Consolo/Core/Accounts.h"
#include "FullDisk.h"
#include "Library/Clocks.h"

namespace kzq::consolo::test {
namespace {

using kzq::test::FullDisk;
using kzq::test::StandardErrorText;
using kzq::test::ReadOnlyMount;

// The application with its folder on a disk of its own.
class StorageFailureTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    SetApplicationFolder(disk.Path());
  }
  void TearDown() override {
    disk.Free();
    ConsoloTest::TearDown();
  }
  std::vector<std::string> LogFileLines() { return Lines(ReadFile(disk / "log.txt")); }
  // The database's tables by name, in the order SQLite made them.
  std::vector<std::string> Tables() { return Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", "name"); }

  FullDisk disk;
};

const std::vector<std::string> kAllTables = {"Users", "JavaScriptErrors", "Exceptions", "LogMessages", "Messages"};

// ---- the database ----

TEST_F(StorageFailureTest, AFirstStartOnAFullDiskGetsItsTablesWhenThereIsRoomAgain) {
  disk.Fill();
  {
    StandardErrorText err;
    app->db = OpenDatabase();
    // The failure went to standard error with the database's reason (the
    // write-ahead log's files cannot be made before any table).
    EXPECT_NE(err.Text().find("database or disk is full"), std::string::npos) << err.Text();
  }
  if (app->db) app->db->Close();
  disk.Free();
  // The next start (room again) finds the file the first one left, and makes what it lacks.
  app->db = OpenDatabase();
  ASSERT_TRUE(app->db);
  EXPECT_EQ(Tables(), kAllTables);
  EXPECT_EQ(Column("SELECT Login FROM Users ORDER BY rowid", "Login"),
            (std::vector<std::string>{"Admin", "Guest", "Joe", "Peter", "Bob"}));
  EXPECT_TRUE(VerifyPassword(*app->db, "Admin", "admin secret").Done());
}

// A first start on a full disk runs without a database; once there is room,
// the next session that needs it opens it (a try at most every
// App::kReopenWait, each failure told on standard error with its reason):
// Admin logs in without a restart, and the default accounts are made then.
TEST_F(StorageFailureTest, AFirstStartOnAFullDiskOpensTheDatabaseWhenASessionNeedsIt) {
  struct Shifted {
    ~Shifted() { clocks::ShiftForTests({}, {}); }
  } shifted;
  disk.Fill();
  StandardErrorText err;
  Start();
  ASSERT_FALSE(app->db);
  TestBrowser& browser = Browse();
  LogIn(browser, "Admin", "admin secret");
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"No database open."}) << "no try within the wait";
  // After the wait, a login tries again: still full, told again.
  clocks::ShiftForTests({}, App::kReopenWait);
  LogIn(browser, "Admin", "admin secret");
  EXPECT_EQ(browser.MessageBoxes().back(), "No database open.");
  ASSERT_FALSE(app->db);
  disk.Free();
  // Room again, but the last try was just now: none yet.
  LogIn(browser, "Admin", "admin secret");
  EXPECT_EQ(browser.MessageBoxes().back(), "No database open.");
  EXPECT_FALSE(app->db);
  clocks::ShiftForTests({}, 2 * App::kReopenWait);
  LogIn(browser, "Admin", "admin secret");
  EXPECT_EQ(browser.CurrentPageName(), "AdminPage");
  ASSERT_TRUE(app->db);
  EXPECT_EQ(SessionOf(browser)->db, app->db);
  EXPECT_EQ(Tables(), kAllTables);
  EXPECT_EQ(Column("SELECT Login FROM Users ORDER BY rowid", "Login"),
            (std::vector<std::string>{"Admin", "Guest", "Joe", "Peter", "Bob"}));
  // Each try that failed said why: the start's and the one after the wait.
  const std::string text = err.Text();
  size_t told = 0;
  for (size_t at = 0; (at = text.find("running without a database", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 2u) << text;
  EXPECT_NE(text.find("database or disk is full"), std::string::npos) << text;
  // A browser that comes now finds it open.
  TestBrowser& later = LoggedIn("Joe", "joe secret");
  EXPECT_EQ(later.CurrentPageName(), "UserPage");
}

// "database.rsd" on a read-only file system is opened for reading only:
// logins and reads work (3,000 messages read back, the five oldest pop up),
// every write is refused with a message that names the database as
// read-only, and the rows the application writes for itself are not kept
// to wait for it.
TEST_F(StorageFailureTest, ADatabaseOnAReadOnlyFileSystemIsReadAndRefusesEveryWrite) {
  constexpr int kMessages = 3000;
  {
    app->db = OpenDatabase();
    ASSERT_TRUE(app->db);
    Ref<PreparedSQLStatement> insert = app->db->Prepare(
        "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) VALUES (?, '2026-01-01 10:00:00', "
        "0, 'Bob', 'Admin')");
    app->db->SQLExecute("BEGIN");
    for (int i = 0; i < kMessages; ++i) insert->SQLExecute({Variant(String("message " + std::to_string(i)))});
    app->db->SQLExecute("COMMIT");
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
    app->db->Close();
    app->db = nullptr;
    CloseLogForTesting();
  }
  ReadOnlyMount readOnly(disk.Path());
  if (!readOnly.Mounted()) GTEST_SKIP() << "a read-only bind mount needs root: " << readOnly.Error();
  StandardErrorText err;
  Start();
  ASSERT_TRUE(app->db) << err.Text();
  EXPECT_TRUE(Cast<SQLiteDatabase>(app->db)->IsReadOnly());
  EXPECT_NE(err.Text().find("The database " + disk / "database.rsd" +
                            " is on a read-only file system: it is open for reading only, and every change is "
                            "refused."),
            std::string::npos)
      << err.Text();
  // The messages read back, all of them, in order.
  std::vector<std::string> texts = Column("SELECT Message FROM Messages WHERE ToLogin = 'Admin' ORDER BY rowid", "Message");
  ASSERT_EQ(texts.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(texts.front(), "message 0");
  EXPECT_EQ(texts.back(), "message " + std::to_string(kMessages - 1));
  // Admin logs in; the five oldest pop up, as they are read.
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  EXPECT_EQ(admin.CurrentPageName(), "AdminPage");
  EXPECT_EQ(admin.OpenDialogNames().size(), 5u);
  // A message sent is refused, naming the read-only database; its dialog stays.
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(joe.Click("MessageButton"));
  ASSERT_TRUE(joe.Type("MessageToDialog.TextArea1", "hello"));
  ASSERT_TRUE(joe.Click("MessageToDialog.SendButton"));
  ASSERT_FALSE(joe.MessageBoxes().empty());
  EXPECT_EQ(joe.MessageBoxes().back(),
            "The message could not be sent.\nThe database database.rsd is open read-only: attempt to write a readonly "
            "database");
  EXPECT_EQ(joe.OpenDialogNames(), std::vector<std::string>{"MessageToDialog"});
  EXPECT_EQ(Column("SELECT count(*) AS n FROM Messages", "n"), std::vector<std::string>{std::to_string(kMessages)});
  // A write of any statement is refused the same way.
  app->db->SQLExecute("DELETE FROM Messages");
  EXPECT_TRUE(app->db->Error());
  EXPECT_EQ(app->db->ErrorMessage().ToUTF8().rfind("The database database.rsd is open read-only: ", 0), 0u)
      << app->db->ErrorMessage().ToUTF8();
  // The log's rows and the other rows of the application's own are refused
  // too, not kept to wait: however many come, nothing piles up.
  for (int i = 0; i < static_cast<int>(OwnRows::kBound) + 10; ++i) WriteLog("line " + String(std::to_string(i)), true);
  EXPECT_EQ(app->OwnWrites.Kept(), 0u);
  EXPECT_EQ(Column("SELECT count(*) AS n FROM LogMessages", "n"), std::vector<std::string>{"0"});
}

// On a read-only file system, a write-ahead log that a process left
// without its shared memory file (it did not quit in order, and the -shm
// went) cannot be read: the file is opened as it is, and standard error
// says that the changes in the log are not seen. With its -shm beside it,
// the log is read.
TEST_F(StorageFailureTest, OnAReadOnlyFileSystemAWriteAheadLogWithoutItsSharedMemoryIsToldAsUnseen) {
  const std::string made = disk / "made";
  std::filesystem::create_directory(made);
  SetApplicationFolder(made);
  Ref<SQLiteDatabase> writer = OpenDatabase();
  ASSERT_TRUE(writer);
  // The tables in the file (its close writes the log into it), then a row
  // in the log only: a plain connection that never copies its log into
  // the file, and is still open when the files are copied.
  writer->Close();
  writer = New<SQLiteDatabase>();
  writer->SetDatabaseFile(New<FolderItem>(made + "/database.rsd"));
  ASSERT_TRUE(writer->Connect()) << writer->ErrorMessage().ToUTF8();
  writer->SQLExecute("PRAGMA wal_autocheckpoint = 0");
  writer->SQLExecute("INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead) VALUES ('in the log', 'Bob', 'Admin', 0)");
  ASSERT_FALSE(writer->Error()) << writer->ErrorMessage().ToUTF8();
  struct Case {
    const char* what;
    bool shm;
  };
  for (const Case& c : {Case{"without its -shm", false}, Case{"with its -shm", true}}) {
    SCOPED_TRACE(c.what);
    const std::string copy = disk / (c.shm ? "with-shm" : "without-shm");
    std::filesystem::create_directory(copy);
    for (const char* name : {"database.rsd", "database.rsd-wal", "database.rsd-shm"}) {
      if (std::string(name) == "database.rsd-shm" && !c.shm) continue;
      std::filesystem::copy_file(made + "/" + name, copy + "/" + name);
    }
    const bool logged = std::filesystem::file_size(copy + "/database.rsd-wal") > 0;
    ASSERT_TRUE(logged) << "the row is in the log";
    ReadOnlyMount readOnly(copy);
    if (!readOnly.Mounted()) GTEST_SKIP() << "a read-only bind mount needs root: " << readOnly.Error();
    SetApplicationFolder(copy);
    StandardErrorText err;
    Ref<SQLiteDatabase> db = OpenDatabase();
    ASSERT_TRUE(db) << err.Text();
    Ref<RecordSet> rs = db->SQLSelect("SELECT count(*) AS n FROM Messages WHERE Message = 'in the log'");
    ASSERT_TRUE(rs && !rs->IsEOF());
    EXPECT_EQ(rs->Field("n")->Int64Value(), c.shm ? 1 : 0);
    const std::string told = "Its write-ahead log " + copy + "/database.rsd-wal (";
    EXPECT_EQ(err.Text().find(told) != std::string::npos, !c.shm) << err.Text();
    db->Close();
    CloseLogForTesting();
  }
  writer->Close();
}

// Files that lack their tables or columns get them at open; the rows they
// hold stay.
TEST_F(StorageFailureTest, AFileWithoutItsTablesOrColumnsGetsThem) {
  struct Case {
    const char* what;
    std::vector<const char*> statements;  // what the file holds; none: a file of 0 bytes
    bool defaultAccounts;                 // made with the table Users
  };
  const std::vector<Case> cases = {
      {"a file of 0 bytes", {}, true},
      {"a table of the five", {"CREATE TABLE Messages ( Message VARCHAR(999))", "INSERT INTO Messages VALUES ('kept')"},
       true},
      {"Users without two columns",
       {"CREATE TABLE Users ( HashSeed VARCHAR(99), Login VARCHAR(99) UNIQUE, Admin Boolean, PasswordHash VARCHAR(99))",
        "INSERT INTO Users (Login, Admin) VALUES ('Ann', 1)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(disk / "database.rsd");
    {
      std::ofstream(disk / "database.rsd", std::ios::binary);
      Ref<SQLiteDatabase> old = New<SQLiteDatabase>();
      old->SetDatabaseFile(New<FolderItem>(disk / "database.rsd"));
      ASSERT_TRUE(old->Connect());
      for (const char* sql : c.statements) old->SQLExecute(sql);
      ASSERT_FALSE(old->Error()) << old->ErrorMessage().ToUTF8();
      old->Close();
    }
    app->db = OpenDatabase();
    ASSERT_TRUE(app->db);
    std::vector<std::string> tables = Tables();
    std::sort(tables.begin(), tables.end());
    std::vector<std::string> all = kAllTables;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(tables, all);
    // Every column of every table is there: a query that names them all runs.
    for (const char* sql : {"SELECT HashSeed, LoginSecret, Login, Admin, Deleted, PasswordHash FROM Users",
                            "SELECT Message, Timestamp, MessageRead, FromLogin, ToLogin FROM Messages",
                            "SELECT ErrorMessage, UserDetails, Login, IP, CurrentPage, Browser, Platform, Timestamp "
                            "FROM JavaScriptErrors",
                            "SELECT ExceptionType, ErrorMessage, ErrorNumber, Stack, Login, IP, CurrentPage, Browser, "
                            "Platform, Timestamp FROM Exceptions",
                            "SELECT Message, Timestamp FROM LogMessages"}) {
      app->db->SQLSelect(sql);
      EXPECT_FALSE(app->db->Error()) << sql << ": " << app->db->ErrorMessage().ToUTF8();
    }
    if (c.defaultAccounts) {
      EXPECT_EQ(Count("Users"), 5);
    } else {
      EXPECT_EQ(Column("SELECT Login || ':' || Deleted AS v FROM Users", "v"), std::vector<std::string>{"Ann:0"});
    }
    if (std::string(c.what) == "a table of the five") {
      EXPECT_EQ(Column("SELECT Message FROM Messages", "Message"), std::vector<std::string>{"kept"});
    }
    app->db->Close();
  }
}

// A file that cannot be opened is told to whoever starts the application,
// with its reason, as well as to the log; the start goes on without a
// database.
TEST_F(StorageFailureTest, ADamagedFileIsToldOnStandardError) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"junk in place of the first page",
       [&] { std::ofstream(disk / "database.rsd", std::ios::binary) << std::string(8192, 'J'); }},
      {"a folder in its place", [&] { std::filesystem::create_directory(disk / "database.rsd"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(disk / "database.rsd");
    c.make();
    CloseLogForTesting();
    std::filesystem::remove(disk / "log.txt");
    StandardErrorText err;
    app->db = OpenDatabase();
    const std::string said = err.Text();
    EXPECT_FALSE(app->db);
    EXPECT_EQ(said.rfind("Failed to connect to database " + (disk / "database.rsd") + ": ", 0), 0u) << said;
    EXPECT_NE(said.find("; running without a database."), std::string::npos) << said;
    std::vector<std::string> log = LogFileLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Failed to connect to database: ", 0), 0u) << log[0];
  }
}

// ---- the remember-me token at logout ----

TEST_F(StorageFailureTest, LogoutOnAFullDiskRevokesTheTokenAllTheSame) {
  Start();
  ASSERT_TRUE(app->db);
  TestBrowser& browser = Browse();
  LogIn(browser, "Joe", "joe secret", true);
  const std::string token = browser.Cookie("AutoLogin");
  ASSERT_FALSE(token.empty());
  disk.Fill();
  {
    StandardErrorText err;
    InSession(browser, [&] { SessionOf(browser)->LogOut(); });
    err.Text();
  }
  // The table still holds the digest, but no copy of the cookie logs in.
  Ref<RecordSet> rs = app->db->SQLSelect("SELECT LoginSecret FROM Users WHERE Login = 'Joe'");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("LoginSecret")->StringValue(), RememberMeDigest(String(token)));
  TestBrowser& copy = Browse(token);
  EXPECT_EQ(copy.CurrentPageName(), "LoginPage");
  EXPECT_TRUE(SessionOf(copy)->Login.IsEmpty());

  // Room again: the next look at a token writes the clearing, and the token stays refused.
  disk.Free();
  TestBrowser& later = Browse(token);
  EXPECT_EQ(later.CurrentPageName(), "LoginPage");
  rs = app->db->SQLSelect("SELECT LoginSecret IS NULL AS cleared FROM Users WHERE Login = 'Joe'");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("cleared")->Int64Value(), 1);
  // A new login with "Remember me" is remembered again.
  TestBrowser& again = Browse();
  LogIn(again, "Joe", "joe secret", true);
  TestBrowser& remembered = Browse(again.Cookie("AutoLogin"));
  EXPECT_EQ(SessionOf(remembered)->Login, "Joe");
  // The failure is in the log, held until the file had room, before the login's line.
  std::vector<std::string> log = LogFileLines();
  auto failure = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.rfind("Logout of Joe: the remember-me token could not be cleared in the database (", 0) == 0;
  });
  ASSERT_NE(failure, log.end());
  auto login = std::find(failure, log.end(), "Login of Joe from " + SessionOf(again)->RemoteAddress().ToUTF8());
  EXPECT_NE(login, log.end());
}

// ---- the log ----

// Lines written until the full disk refuses one: each in the file whole or
// not at all, nothing glued; standard error says so once, and again with
// the number lost when there is room; the failed logins of the time wait
// and are all in the file afterwards, before the later lines.
TEST_F(StorageFailureTest, TheLogOnAFullDiskLosesNoLineHalfAndNoFailedLogin) {
  WriteLog("App launched", false);
  disk.Fill();
  StandardErrorText err;
  // The last page of the file may still take a few lines; at most a page of
  // them. The line refused leaves room for less than its 60 bytes: the
  // lines after it are longer.
  std::vector<std::string> written = {"App launched"};
  int lost = 0;
  for (int i = 0; i < 100 && lost == 0; ++i) {
    const std::string line = "Line " + std::to_string(i) + " " + std::string(50, 'x');
    WriteLog(String(line), false);
    if (LogFileLines().back() == line) written.push_back(line);
    else ++lost;
  }
  ASSERT_EQ(lost, 1) << "a line was refused";
  EXPECT_EQ(LogFileLines(), written);
  const std::string whole = ReadFile(disk / "log.txt");
  EXPECT_EQ(whole.back(), '\n') << "no line cut";
  // Two more lost, and twelve failed logins: ten lines and, at the end of
  // the minute, one sum; they wait.
  WriteLog(String("Lost too " + std::string(60, 'l')), false);
  WriteLog(String("And this " + std::string(60, 'a')), true);
  lost += 2;
  const auto start = std::chrono::steady_clock::now();
  auto guess = [](int i) { return "guess" + std::to_string(i) + std::string(50, 'g'); };
  for (int i = 0; i < 12; ++i) app->FailedLogins.Failed(String(guess(i)), "10.0.0.1", start);
  app->FailedLogins.Flush(start + std::chrono::minutes(1));
  EXPECT_EQ(LogFileLines(), written);

  disk.Free();
  WriteLog("Room again", false);
  std::vector<std::string> log = LogFileLines();
  ASSERT_EQ(log.size(), written.size() + 12);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), log.begin()));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(log[written.size() + i], "Failed login of \"" + guess(i) + "\" from 10.0.0.1");
  }
  EXPECT_EQ(log[written.size() + 10].rfind("Failed logins: 2 more in the last minute (", 0), 0u);
  EXPECT_EQ(log.back(), "Room again");
  const std::vector<std::string> said = Lines(err.Text());
  ASSERT_EQ(said.size(), 2u) << err.Text();
  const std::string reason = kzq::ErrorText(disk.Mounted() ? ENOSPC : EFBIG);
  EXPECT_EQ(said[0], "log.txt cannot be written (Cannot write: " + reason +
                         "); its lines are lost until it can be written again.");
  EXPECT_EQ(said[1], "log.txt is written again; " + std::to_string(lost) + " lines were lost.");
}

// Lines that wait go to the file by themselves once it has room, without
// a later line; what still waits at the application's end goes to
// standard error.
TEST_F(StorageFailureTest, WaitingLinesAreWrittenWhenThereIsRoomOrToldAtTheEnd) {
  WriteLog("App launched", false);
  disk.Fill();
  StandardErrorText err;
  for (int i = 0; i < 100 && LogFileLines().size() == 1u + i; ++i) {
    WriteLog(String("Failed login of \"x" + std::to_string(i) + "\" from 10.0.0.2" + std::string(90, ' ')), false,
             true);
  }
  const size_t before = LogFileLines().size();
  WriteLog("Failed login of \"last\" from 10.0.0.2", false, true);
  disk.Free();
  // Tried again every few seconds (5): found within four times that.
  EventLoop::Main().RunUntil([&] { return LogFileLines().size() > before; }, std::chrono::seconds(20));
  std::vector<std::string> log = LogFileLines();
  ASSERT_GE(log.size(), before + 1);
  EXPECT_EQ(log.back(), "Failed login of \"last\" from 10.0.0.2");
  EXPECT_NE(err.Text().find("log.txt is written again; no line was lost."), std::string::npos);

  // Full at the end: the waiting line is told on standard error.
  disk.Fill();
  StandardErrorText end;
  // More than the page the file may still have room in.
  auto line = [](int i) { return "Failed login of \"y" + std::to_string(i) + std::string(60, 'y') + "\" from 10.0.0.3"; };
  for (int i = 0; i < 100; ++i) WriteLog(String(line(i)), false, true);
  CloseLog();
  disk.Free();
  const std::string told = end.Text();
  EXPECT_NE(told.find("the lines that waited for it:"), std::string::npos) << told;
  for (int i = 0; i < 100; ++i) {
    const bool inFile = ReadFile(disk / "log.txt").find(line(i)) != std::string::npos;
    EXPECT_NE(inFile, told.find(line(i) + "\n") != std::string::npos) << line(i) << ": in the file or told, once";
  }
}

// A log.txt moved away (as a log rotation does) or removed is made anew by
// the next line.
TEST_F(StorageFailureTest, AMovedOrRemovedLogIsMadeAnew) {
  WriteLog("first", false);
  std::filesystem::rename(disk / "log.txt", disk / "log.1");
  WriteLog("second", false);
  EXPECT_EQ(Lines(ReadFile(disk / "log.1")), std::vector<std::string>{"first"});
  EXPECT_EQ(LogFileLines(), std::vector<std::string>{"second"});
  std::filesystem::remove(disk / "log.txt");
  WriteLog("third", false);
  EXPECT_EQ(LogFileLines(), std::vector<std::string>{"third"});
  // A file put in its place is written, not the one that was open.
  std::filesystem::rename(disk / "log.txt", disk / "log.2");
  std::ofstream(disk / "log.txt") << "made by someone\n";
  WriteLog("fourth", false);
  EXPECT_EQ(LogFileLines(), (std::vector<std::string>{"made by someone", "fourth"}));
  EXPECT_EQ(Lines(ReadFile(disk / "log.2")), std::vector<std::string>{"third"});
}

}  // namespace
}  // namespace kzq::consolo::test
