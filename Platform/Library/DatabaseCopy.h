// A consistent copy of an SQLite database in a temporary file, made beside
// the event loop while the application goes on reading and writing the
// database.
//
// The copy is SQLite's online backup, run a few pages at a time on a thread
// of its own (EventLoop::RunBeside) from the application's connection
// itself: what that connection writes meanwhile goes into the copy as well,
// so that the copy is the database as it stands when its last page is
// copied, however often the application writes. (From a connection of its
// own the backup would start again at the first page after every write of
// the application, and might never end.) Between steps the connection is
// free: no statement of the application waits longer than one step. SQLite
// serializes the connection's use from the two threads (its connections are
// opened with SQLITE_OPEN_FULLMUTEX); the thread beside the loop touches no
// object of the class library, only the connection's handle. The pages the
// copy reads into the connection's cache are given back after each step, so
// that a copy holds a few MiB, whatever the size of the database. A
// connection that is not connected is copied from its file, through a
// connection of the copy's own.
//
// The copy is made in the system's temporary folder as
// "kzq-database-<pid>-XXXXXX". Before each copy, the copies that processes
// which have ended left there (a crash, a kill) are removed, beside the loop
// too; those of a process that still runs are left alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Library/Database.h"
#include "Library/FolderItem.h"
#include "Library/Text.h"

namespace kzq {

class DatabaseCopy {
 public:
  // What became of a copy, on the loop's thread: the copy's file (which the
  // receiver now owns and removes when it is done with it), or nil and the
  // error's message; nil and an empty message after Cancel.
  using Done = std::function<void(const Ref<FolderItem>& copy, const String& error)>;
  // From the loop's thread: starts copying the main database of db (nil
  // raises NilObjectException); `done` runs on the loop when the copy has
  // ended, and the connection object is kept until then.
  static std::shared_ptr<DatabaseCopy> Start(const Ref<SQLiteDatabase>& db, Done done);

  // The copy stops at its next step and its file is removed.
  void Cancel() { state_->cancel = true; }
  // Pages a step copies at most: 256 KiB in pages of 4 KiB.
  static constexpr int kPagesPerStep = 64;
  // A copy whose database stays locked (by a transaction left open, another
  // process) this long without a page copied fails with "database is locked".
  static constexpr int kLockedSeconds = 30;
  // Where copies are made, and how their names begin ("kzq-database-").
  static std::string Folder();
  static const char* NamePrefix() { return "kzq-database-"; }

 private:
  struct State {
    std::atomic<bool> cancel{false};
  };
  DatabaseCopy() : state_(std::make_shared<State>()) {}
  std::shared_ptr<State> state_;
};

}  // namespace kzq
