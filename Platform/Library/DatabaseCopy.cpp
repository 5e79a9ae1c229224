#include "Library/DatabaseCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Host/CLocale.h"
#include "Library/EventLoop.h"
#include "Library/FreeMemory.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {

using CopyClock = std::chrono::steady_clock;

// How long the copy leaves the connection alone between two steps, so that
// the loop's thread gets it when it waits, and between two tries while the
// database is locked.
constexpr auto kBetweenSteps = std::chrono::microseconds(200);
constexpr auto kWhileLocked = std::chrono::milliseconds(10);

// What the thread beside the loop hands back: plain values only.
struct CopyOutcome {
  std::string path;   // the copy, when made
  std::string error;  // why it was not
  bool made = false;
};

// The process id in a copy's name ("kzq-database-<pid>-XXXXXX"), 0 when the
// name is not a copy's.
pid_t CopyOwnerOf(const char* name) {
  const size_t prefix = std::strlen(DatabaseCopy::NamePrefix());
  if (std::strncmp(name, DatabaseCopy::NamePrefix(), prefix) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name + prefix, &end, 10);
  if (end == name + prefix || *end != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool CopyOwnerRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Removes the copies (and what SQLite left beside them) of processes that
// no longer run: only regular files of this user.
void RemoveLeftoverCopies(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(dir)) {
    const pid_t owner = CopyOwnerOf(e->d_name);
    if (owner == 0 || owner == self || CopyOwnerRuns(owner)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

void ExecOnCopy(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The copy, beside the loop. `shared` is the application's connection, or
// null to copy from the file at sourcePath through a connection of our own.
void MakeCopy(std::atomic<bool>& cancel, sqlite3* shared, const std::string& sourcePath, const std::string& folder,
              CopyOutcome& out) {
  RemoveLeftoverCopies(folder);

  std::string path = folder + "/" + DatabaseCopy::NamePrefix() + std::to_string(::getpid()) + "-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    out.error = ErrorText(errno);
    return;
  }
  ::close(fd);

  sqlite3* own = nullptr;
  sqlite3* source = shared;
  sqlite3* target = nullptr;
  sqlite3_backup* backup = nullptr;
  bool cancelled = false;
  if (source == nullptr) {
    if (sqlite3_open_v2(sourcePath.c_str(), &own, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      out.error = own != nullptr ? sqlite3_errmsg(own) : "unable to open database file";
    } else {
      ExecOnCopy(own, "PRAGMA cache_size = -2048");
      source = own;
    }
  }
  if (out.error.empty()) {
    // The application's writes reach the copy's connection from the loop's
    // thread too (SQLite updates a backup as its source is written), hence
    // a connection with its mutex.
    if (sqlite3_open_v2(path.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
      out.error = target != nullptr ? sqlite3_errmsg(target) : "unable to open database file";
    } else {
      // A temporary file: no journal, no waiting for the disk.
      ExecOnCopy(target, "PRAGMA journal_mode = OFF");
      ExecOnCopy(target, "PRAGMA synchronous = OFF");
      ExecOnCopy(target, "PRAGMA cache_size = -2048");
      backup = sqlite3_backup_init(target, "main", source, "main");
      if (backup == nullptr) out.error = sqlite3_errmsg(target);
    }
  }
  if (backup != nullptr) {
    auto progressed = CopyClock::now();
    int rc = SQLITE_OK;
    for (;;) {
      if (cancel) {
        cancelled = true;
        break;
      }
      rc = sqlite3_backup_step(backup, DatabaseCopy::kPagesPerStep);
      // What the step read into the application's cache goes.
      if (shared != nullptr) sqlite3_db_release_memory(shared);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_OK) {
        progressed = CopyClock::now();
        std::this_thread::sleep_for(kBetweenSteps);
        continue;
      }
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (CopyClock::now() - progressed > std::chrono::seconds(DatabaseCopy::kLockedSeconds)) {
          out.error = sqlite3_errstr(SQLITE_BUSY);
          break;
        }
        std::this_thread::sleep_for(kWhileLocked);
        continue;
      }
      out.error = sqlite3_errstr(rc);
      break;
    }
    const int finished = sqlite3_backup_finish(backup);
    if (out.error.empty() && !cancelled && finished != SQLITE_OK) out.error = sqlite3_errmsg(target);
  }
  if (target != nullptr && sqlite3_close(target) != SQLITE_OK) {
    if (out.error.empty() && !cancelled) out.error = sqlite3_errmsg(target);
    sqlite3_close_v2(target);
  }
  if (own != nullptr) sqlite3_close_v2(own);
  if (!out.error.empty() || cancelled) {
    ::unlink(path.c_str());
    return;
  }
  out.path = path;
  out.made = true;
}

}  // namespace

std::string DatabaseCopy::Folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : folder.string();
}

std::shared_ptr<DatabaseCopy> DatabaseCopy::Start(const Ref<SQLiteDatabase>& db, Done done) {
  if (!db) throw NilObjectException();
  std::shared_ptr<DatabaseCopy> copy(new DatabaseCopy());
  std::shared_ptr<State> state = copy->state_;
  auto outcome = std::make_shared<CopyOutcome>();
  // Without a connection of the library's own serializing, only the file can be copied.
  sqlite3* shared = sqlite3_threadsafe() != 0 ? db->Handle() : nullptr;
  std::string sourcePath = db->DatabaseFile() ? db->DatabaseFile()->Path() : std::string();
  if (shared == nullptr && sourcePath.empty()) throw NilObjectException();
  std::string folder = Folder();
  EventLoop::Main().RunBeside(
      [state, outcome, shared, sourcePath = std::move(sourcePath), folder = std::move(folder)] {
        MakeCopy(state->cancel, shared, sourcePath, folder, *outcome);
      },
      // The connection object stays until the copy has ended.
      [state, outcome, db, done = std::move(done)] {
        TrimFreeMemory();  // the pages the copy read
        if (outcome->made && state->cancel) {
          ::unlink(outcome->path.c_str());
          outcome->made = false;
        }
        if (!done) {
          if (outcome->made) ::unlink(outcome->path.c_str());
          return;
        }
        if (outcome->made) done(New<FolderItem>(outcome->path), String());
        else done(nullptr, String(outcome->error));
      },
      // At the application's end.
      [state] { state->cancel = true; });
  return copy;
}

}  // namespace kzq
