// A connection that flushes beside the loop, over real files: its commits
// never wait for the disk's flush (the system's flush calls are slowed here
// to 200 ms and watched for the thread that makes them), what it told as
// done survives the process being killed (a writer of its own, killed with
// SIGKILL in a stream of writes), its close leaves the database file whole
// on its own, another connection's lock fails a write at once, and the
// flusher's own beginning anew of the log makes a write wait for its end.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "Library/Database.h"
#include "Library/DatabaseFlush.h"
#include "LockHolder.h"
#include "TestFolder.h"

namespace {

// The system's flush calls, as SQLite makes them, for this process: slowed
// while gSlowFlush holds, and counted by the thread they come from.
std::atomic<bool> gSlowFlush{false};
std::atomic<int> gLoopFlushes{0};
std::atomic<int> gOtherFlushes{0};
std::atomic<std::thread::id> gLoopThread{};

int Flushed(int fd, long call) {
  if (gSlowFlush) {
    if (std::this_thread::get_id() == gLoopThread.load()) ++gLoopFlushes;
    else ++gOtherFlushes;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return static_cast<int>(::syscall(call, fd));
}

// Files emptied or cut, counted the same way: on a disk mounted with
// online discard, freeing a file's blocks waits for the device.
// While gSlowTruncate holds, a log emptied beside the loop takes 300 ms,
// and gTruncating tells when that is under way.
std::atomic<bool> gWatchTruncates{false};
std::atomic<int> gLoopTruncates{0};
std::atomic<int> gOtherTruncates{0};
std::atomic<bool> gSlowTruncate{false};
std::atomic<bool> gTruncating{false};

// Whether fd is a write-ahead log ("<database>-wal").
bool IsLog(int fd) {
  std::error_code ec;
  const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  return !ec && path.size() > 4 && path.compare(path.size() - 4, 4, "-wal") == 0;
}

int Truncated(int fd, off_t length) {
  const bool loop = std::this_thread::get_id() == gLoopThread.load();
  if (gWatchTruncates) {
    if (loop) ++gLoopTruncates;
    else ++gOtherTruncates;
  }
  if (gSlowTruncate && !loop && length == 0 && IsLog(fd)) {
    gTruncating = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int rc = static_cast<int>(::syscall(SYS_ftruncate, fd, length));
    gTruncating = false;
    return rc;
  }
  return static_cast<int>(::syscall(SYS_ftruncate, fd, length));
}

}  // namespace

extern "C" int fdatasync(int fd) { return Flushed(fd, SYS_fdatasync); }
extern "C" int fsync(int fd) { return Flushed(fd, SYS_fsync); }
extern "C" int ftruncate(int fd, off_t length) { return Truncated(fd, length); }
extern "C" int ftruncate64(int fd, off_t length) { return Truncated(fd, length); }

namespace kzq::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Ref<SQLiteDatabase> Beside(const std::string& path) {
  Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
  db->SetDatabaseFile(New<FolderItem>(path));
  db->SetFlushBeside(true);
  EXPECT_TRUE(db->CreateDatabaseFile()) << db->ErrorMessage().ToUTF8();
  return db;
}

std::string One(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    value = text != nullptr ? text : "";
  }
  sqlite3_finalize(st);
  return value;
}

// The size of the database's log file, 0 when there is none.
int64_t LogSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path + "-wal", ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// Rows (n, 3,000 random bytes) of T in commits of their own, numbered on
// from `written`, until the log is past the size at which it begins anew.
void FillLogPastRestart(SQLiteDatabase& db, const std::string& path, int& written) {
  while (LogSize(path) < DatabaseFlusher::kRestartBytes + (1 << 20)) {
    db.SQLExecute(String("INSERT INTO T VALUES (" + std::to_string(++written) + ", randomblob(3000))"));
    ASSERT_FALSE(db.Error()) << db.ErrorMessage().ToUTF8();
  }
}

// The database file, opened alone after the close, is whole and holds the rows of T.
void ExpectWholeOnItsOwn(const std::string& path, int rows) {
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &check, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(One(check, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(One(check, "SELECT count(*) FROM T"), std::to_string(rows));
  sqlite3_close(check);
}

class SlowFlushes {
 public:
  SlowFlushes() {
    gLoopThread = std::this_thread::get_id();
    gLoopFlushes = 0;
    gOtherFlushes = 0;
    gLoopTruncates = 0;
    gOtherTruncates = 0;
    gSlowFlush = true;
    gWatchTruncates = true;
  }
  ~SlowFlushes() {
    gSlowFlush = false;
    gWatchTruncates = false;
  }
};

// With every flush taking 200 ms, writes on the loop's thread take no
// longer than they do without: none of them flushes or empties the log,
// also after a checkpoint copied all of it; the flusher flushes beside it,
// within a second of a write. A commit that waited for a flush, its own or
// the flusher's, would wait at each of the flusher's periods, many times
// in the run; one may meet a busy neighbour's stall, and is let be.
TEST(DatabaseFlushTest, ACommitWaitsForNoFlushOfTheDisk) {
  TestFolder folder;
  Ref<SQLiteDatabase> db = Beside(folder / "flush.rsd");
  db->SQLExecute("CREATE TABLE T (n INTEGER PRIMARY KEY, pad BLOB)");
  ASSERT_FALSE(db->Error());
  SlowFlushes slow;
  std::vector<double> took;
  const auto start = Clock::now();
  int written = 0;
  // Writes with pauses between, so that checkpoints copy the whole log and
  // the writer begins it anew, many times.
  while (MsSince(start) < 4500) {
    const auto before = Clock::now();
    db->SQLExecute(String("INSERT INTO T VALUES (" + std::to_string(++written) + ", randomblob(5000))"));
    ASSERT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
    took.push_back(MsSince(before));
    // A pause longer than a checkpoint's two slowed flushes and its period.
    std::this_thread::sleep_for(std::chrono::milliseconds(written % 10 == 0 ? 1000 : 5));
  }
  EXPECT_EQ(gLoopFlushes.load(), 0) << "flushes made on the loop's thread";
  EXPECT_EQ(gLoopTruncates.load(), 0) << "the log emptied on the loop's thread";
  std::sort(took.begin(), took.end(), std::greater<>());
  ASSERT_GE(took.size(), 2u);
  EXPECT_LT(took[1], 100.0) << "commits waited for a flush of 200 ms";
  EXPECT_GT(gOtherFlushes.load(), 4) << "the flusher flushes beside the loop";
  std::printf("%d commits, the longest %.1f ms, the next %.1f ms; %d flushes beside the loop\n", written, took[0],
              took[1], gOtherFlushes.load());
}

// The log is begun anew beside the loop: once it has grown past its size
// for that and no commit came for a while, the flusher empties it, and the
// next commits begin it again from the start of the file; the loop's
// thread never empties the file nor flushes it, and every row stays.
TEST(DatabaseFlushTest, TheLogIsBegunAnewBesideTheLoop) {
  TestFolder folder;
  const std::string path = folder / "anew.rsd";
  Ref<SQLiteDatabase> db = Beside(path);
  db->SQLExecute("CREATE TABLE T (n INTEGER PRIMARY KEY, pad BLOB)");
  ASSERT_FALSE(db->Error());
  SlowFlushes slow;
  int written = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(FillLogPastRestart(*db, path, written));
    // Then quiet: within a few periods (each with two slowed flushes) the file is empty.
    const auto quiet = Clock::now();
    while (LogSize(path) > 0 && MsSince(quiet) < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(LogSize(path), 0) << "round " << round << ": the log was not begun anew";
  }
  EXPECT_EQ(gLoopTruncates.load(), 0) << "the log emptied on the loop's thread";
  EXPECT_EQ(gLoopFlushes.load(), 0) << "flushes made on the loop's thread";
  EXPECT_GE(gOtherTruncates.load(), 3) << "the flusher empties the log";
  Ref<RecordSet> rows = db->SQLSelect("SELECT count(*), count(DISTINCT n), max(length(pad)) FROM T");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->IdxField(1)->IntegerValue(), written);
  EXPECT_EQ(rows->IdxField(2)->IntegerValue(), written);
  EXPECT_EQ(rows->IdxField(3)->IntegerValue(), 3000);
  db->Close();
  ExpectWholeOnItsOwn(path, written);
}

// The close copies the whole log into the database file and empties it,
// also while another connection has the file open (whose own close would
// not): the file alone, copied elsewhere, holds every row and is whole.
TEST(DatabaseFlushTest, TheCloseLeavesTheDatabaseFileWholeOnItsOwn) {
  TestFolder folder;
  const std::string path = folder / "whole.rsd";
  Ref<SQLiteDatabase> db = Beside(path);
  db->SQLExecute("CREATE TABLE T (n INTEGER PRIMARY KEY, pad BLOB)");
  for (int i = 1; i <= 300; ++i) db->SQLExecute(String("INSERT INTO T VALUES (" + std::to_string(i) + ", randomblob(2000))"));
  ASSERT_FALSE(db->Error());
  std::error_code ec;
  EXPECT_GT(fs::file_size(path + "-wal", ec), 0u) << "the rows are in the log before the close";
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(One(reader, "SELECT count(*) FROM T"), "300");
  db->Close();
  EXPECT_EQ(fs::exists(path + "-wal") ? fs::file_size(path + "-wal") : 0u, 0u);
  fs::create_directory(folder / "alone");
  fs::copy_file(path, folder / "alone/whole.rsd");
  sqlite3* alone = nullptr;
  ASSERT_EQ(sqlite3_open_v2((folder / "alone/whole.rsd").c_str(), &alone, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(One(alone, "SELECT count(*) FROM T"), "300");
  EXPECT_EQ(One(alone, "PRAGMA integrity_check"), "ok");
  sqlite3_close(alone);
  sqlite3_close(reader);
}

// A writer process killed with SIGKILL at moments of its stream of writes,
// ten times: every row it told as written is there, and the file is whole.
TEST(DatabaseFlushTest, AKilledWriterLosesNoRowItToldAsWritten) {
  TestFolder folder;
  const std::string path = folder / "killed.rsd";
  std::set<long long> told;
  for (int round = 0; round < 10; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(KZQ_DATABASE_WRITER, KZQ_DATABASE_WRITER, "write", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);  // kill(-1, ...) below would reach every process
    ::close(out[1]);
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string pending;
    const size_t before = told.size();
    auto drain = [&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        told.insert(std::stoll(pending.substr(0, end)));
      }
    };
    // Killed at another moment of its stream in each round, once it writes.
    const auto start = Clock::now();
    while (told.size() == before && MsSince(start) < 60000) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto writing = Clock::now();
    while (MsSince(writing) < 17.0 * round) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    drain();  // what it wrote before the kill
    ::close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_GT(told.size(), before) << "round " << round << " wrote rows";
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(One(db, "PRAGMA integrity_check"), "ok");
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT n FROM Stream", -1, &st, nullptr), SQLITE_OK);
  std::set<long long> stored;
  while (sqlite3_step(st) == SQLITE_ROW) stored.insert(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  size_t missing = 0;
  for (long long n : told) missing += stored.count(n) == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0u) << "of " << told.size() << " rows told as written";
  std::printf("%zu rows told as written in 10 killed runs, %zu stored\n", told.size(), stored.size());
}

// Another connection holds the write lock: reads go on, a write fails with
// the database's reason after the connection's short wait, not the old
// wait of two seconds; once the lock is gone, writes go on.
TEST(DatabaseFlushTest, AnotherConnectionsLockFailsAWriteAtOnceAndReadsGoOn) {
  TestFolder folder;
  const std::string path = folder / "locked.rsd";
  Ref<SQLiteDatabase> db = Beside(path);
  db->SetTimeout(10);
  db->SQLExecute("CREATE TABLE T (n INTEGER)");
  db->SQLExecute("INSERT INTO T VALUES (1)");
  for (const char* mode : {"exclusive", "immediate"}) {
    LockHolder lock;
    ASSERT_NO_FATAL_FAILURE(lock.Take({KZQ_DATABASE_WRITER, "lock", path, mode}));

    auto start = Clock::now();
    Ref<RecordSet> rows = db->SQLSelect("SELECT count(*) FROM T");
    ASSERT_TRUE(rows) << db->ErrorMessage().ToUTF8();
    EXPECT_LT(MsSince(start), 1000.0) << mode << ": a read waited for the lock";
    start = Clock::now();
    db->SQLExecute("INSERT INTO T VALUES (2)");
    const double failedAfter = MsSince(start);
    EXPECT_TRUE(db->Error());
    EXPECT_EQ(db->ErrorMessage().ToUTF8(), "database is locked");
    EXPECT_LT(failedAfter, 1000.0) << mode << ": the write waited for the lock";

    ASSERT_NO_FATAL_FAILURE(lock.Release());  // the lock ends
    db->SQLExecute("INSERT INTO T VALUES (3)");
    EXPECT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
  }
}

// The flusher begins the log anew, holding the writer's lock while it
// empties the file (slowed to 300 ms here, as on a disk that frees the
// blocks with a device command): a write of the loop that comes then
// waits for the end of it and is written, where a lock of another
// connection fails it after the short wait (above).
TEST(DatabaseFlushTest, AWriteThatMeetsTheLogBegunAnewWaitsForItAndIsWritten) {
  TestFolder folder;
  const std::string path = folder / "restart.rsd";
  Ref<SQLiteDatabase> db = Beside(path);
  db->SetTimeout(10);
  db->SQLExecute("CREATE TABLE T (n INTEGER PRIMARY KEY, pad BLOB)");
  ASSERT_FALSE(db->Error());
  gLoopThread = std::this_thread::get_id();
  gSlowTruncate = true;
  struct Restore {
    ~Restore() { gSlowTruncate = false; }
  } restore;
  int written = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_NO_FATAL_FAILURE(FillLogPastRestart(*db, path, written));
    // Quiet, until the flusher empties the log; the write comes meanwhile.
    const auto quiet = Clock::now();
    while (!gTruncating && MsSince(quiet) < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(gTruncating) << "round " << round << ": the log was not begun anew";
    const auto start = Clock::now();
    db->SQLExecute(String("INSERT INTO T VALUES (" + std::to_string(++written) + ", 'during')"));
    const double took = MsSince(start);
    EXPECT_FALSE(db->Error()) << "round " << round << ": " << db->ErrorMessage().ToUTF8();
    EXPECT_LT(took, 5000.0) << "round " << round;
    std::printf("round %d: a write during the log's beginning anew took %.1f ms\n", round, took);
  }
  Ref<RecordSet> rows = db->SQLSelect("SELECT count(*) FROM T WHERE pad = 'during'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->IdxField(1)->IntegerValue(), 3);
  db->Close();
  ExpectWholeOnItsOwn(path, written);
}

}  // namespace
}  // namespace kzq::test
