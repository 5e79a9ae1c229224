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
// change told as done is on the disk within a second at most, also
// through a power loss, which never leaves a damaged file.
//
// The loop's connection opens its files through the SQLite file system
// "kzq-beside", which differs from the system's in one thing: when the
// writer begins the log anew (after a checkpoint copied all of it), the
// log file is emptied before its new header is written, and the flush that
// SQLite makes of that header is left out. Emptying the file is what makes
// that flush unneeded: no frame of the earlier log is left that a recovery
// could replay after the new header had been lost.
//
// Finish, at the connection's close, flushes the log, copies all of it into
// the database file and empties the log (a truncating checkpoint), waiting
// for another program's lock kFinishWait at most, so that after a clean
// quit the database file alone holds every change.
#pragma once

#include <sqlite3.h>

#include <chrono>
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

 private:
  DatabaseFlusher(sqlite3* db, std::string path);
  void Run();
  void Flush();
  bool FlushLogFile();
  sqlite3* db_;
  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace kzq
