// The flushes of an SQLite database kept in write-ahead log mode, made
// beside the event loop, so that a commit on the loop's thread never waits
// for the disk.
//
// A connection of the loop (SQLiteDatabase::SetFlushBeside) runs in WAL
// mode with synchronous=NORMAL and no automatic checkpoints: a commit adds
// its pages to the file "<database>-wal" in the system's cache, which
// survives the process being killed at any moment, and returns. A
// DatabaseFlusher, on a thread and a connection of its own, makes it
// reach the disk: every kPeriod it runs a passive checkpoint (which
// flushes the log, copies it into the database file, flushes that; it
// takes no lock that a reader or the writer waits for) and, when a reader
// kept a part of the log from being copied, flushes the log itself. So a
// change told as done is on the disk within kPeriod and the time of three
// flushes of the disk: those of the checkpoint under way at its commit
// (whose flush of the log may have begun just before it), the period after
// it, and the next checkpoint's flush of the log. Through a power
// loss the database keeps every change that a completed flush of the log
// covered, and is never damaged, as SQLite promises of WAL mode with
// synchronous=NORMAL.
//
// The log is begun anew beside the loop too. Beginning it anew means
// writing over the earlier log from the start of the file, which is safe
// only once its old frames cannot be replayed: the disk may keep any of
// the pages written since its last flush, in any order, so that a new
// frame kept without the new header before it would let a recovery replay
// a part of the old log over the newer database file. SQLite therefore
// flushes the new header before it writes a frame behind it. So the loop's
// connection opens its files through the SQLite file system "kzq-beside",
// which differs from the system's in two things: it refuses the writer the
// readers' locks it asks for to begin the log anew, so that a commit of the
// loop only ever adds to the log, as when a reader still reads it; and the
// header written into a log that this process emptied and flushed is not
// flushed (no frame of an earlier log is left on the disk then; a log found
// otherwise keeps SQLite's flush). The flusher begins the log anew with a
// truncating checkpoint, through the same file system, which flushes the
// emptied file before the writer's lock is let go; it waits for nobody:
// once the log has grown past kRestartBytes and no commit came for a
// period (past kForceRestartBytes at any period). A write of the loop that
// comes meanwhile waits for the end of that (AwaitRestart, kRestartWait at
// most: the file's emptying and one flush) rather than fail for this
// process's own housekeeping, which comes only after a quiet period or past
// the larger size. A lock that another program holds still fails a write
// after the connection's short wait.
//
// Finish, at the connection's close, flushes the log, copies all of it into
// the database file and empties the log (a truncating checkpoint), waiting
// for another program's lock kFinishWait at most, so that after a clean
// quit the database file alone holds every change.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kzq {

class DatabaseFlusher {
 public:
  static constexpr std::chrono::milliseconds kPeriod{200};
  static constexpr std::chrono::milliseconds kFinishWait{2000};
  // The log is begun anew past this size once no commit came for a period,
  // and past the larger one at the next period in any case.
  static constexpr int64_t kRestartBytes = 4 << 20;
  static constexpr int64_t kForceRestartBytes = 64 << 20;
  // The longest a write of the loop waits for a beginning anew of the log.
  static constexpr std::chrono::milliseconds kRestartWait{1000};
  // The name of the file system of the loop's connections (registered on first use).
  static const char* FileSystemName();

  // Starts flushing the database at `path` (in WAL mode already); nil and
  // the reason when its connection cannot be opened.
  static std::unique_ptr<DatabaseFlusher> Start(const std::string& path, std::string& error);
  ~DatabaseFlusher();
  DatabaseFlusher(const DatabaseFlusher&) = delete;
  DatabaseFlusher& operator=(const DatabaseFlusher&) = delete;

  // Stops the thread, then flushes and empties the log as above; the
  // reason on failure (the log then still holds the changes, flushed),
  // empty on success. Once.
  std::string Finish();

  // While the log is begun anew (its writer's lock held), waits for the
  // end of it, `limit` at most, and is true; false at once otherwise. Any thread.
  bool AwaitRestart(std::chrono::milliseconds limit);

 private:
  static constexpr int kFrameHeaderBytes = 24;
  DatabaseFlusher(sqlite3* db, std::string path);
  void Run();
  void Flush();
  void Restart();
  bool FlushLogFile();
  sqlite3* db_;
  std::string path_;
  int pageSize_ = 4096;
  int lastLogged_ = -1;  // the log's frames at the last period, -1 when not all copied
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable restarted_;
  bool restarting_ = false;
  bool stop_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace kzq
