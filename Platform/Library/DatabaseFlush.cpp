#include "Library/DatabaseFlush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "Host/CLocale.h"

namespace kzq {

namespace {

// ---- the file system of the loop's connections ----------------------------

// Our part of a file, followed in the same allocation by the system file
// system's own.
struct BesideFile {
  sqlite3_file base;
  sqlite3_file* real;
  const char* name;  // SQLite's, valid until the close
  bool log;         // the write-ahead log
  bool skipSync;    // the next flush is that of a new log's header
  bool checkpoint;  // this connection holds the checkpointer's lock
};

sqlite3_vfs* gSystem = nullptr;

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<BesideFile*>(f)->real; }

int FileClose(sqlite3_file* f) {
  sqlite3_file* real = Real(f);
  const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
  return rc;
}
int FileRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  return Real(f)->pMethods->xRead(Real(f), out, amount, offset);
}
// The logs this process emptied and flushed since, by name: the file as it
// was then (a file emptied again since, by another program, or written,
// differs).
struct EmptiedLog {
  dev_t device;
  ino_t inode;
  timespec changed;
};
std::mutex gEmptiedMutex;
std::map<std::string, EmptiedLog> gEmptied;

bool StatOf(const char* name, EmptiedLog& out, off_t& size) {
  struct stat st{};
  if (::stat(name, &st) != 0) return false;
  out = {st.st_dev, st.st_ino, st.st_ctim};
  size = st.st_size;
  return true;
}

void MarkEmptied(const char* name) {
  EmptiedLog now{};
  off_t size = 0;
  std::lock_guard<std::mutex> lock(gEmptiedMutex);
  if (StatOf(name, now, size) && size == 0) gEmptied[name] = now;
  else gEmptied.erase(name);
}

// Whether the log is empty on the disk as this process left it: emptied and
// flushed, nothing changed since. Once: the header written next ends that.
bool TakeEmptied(const char* name) {
  std::lock_guard<std::mutex> lock(gEmptiedMutex);
  const auto found = gEmptied.find(name);
  if (found == gEmptied.end()) return false;
  const EmptiedLog marked = found->second;
  gEmptied.erase(found);
  EmptiedLog now{};
  off_t size = 0;
  return StatOf(name, now, size) && size == 0 && now.device == marked.device && now.inode == marked.inode &&
         now.changed.tv_sec == marked.changed.tv_sec && now.changed.tv_nsec == marked.changed.tv_nsec;
}

// The header of a log is its first 32 bytes, written alone when the log begins.
constexpr int kLogHeaderBytes = 32;
int FileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<BesideFile*>(f);
  sqlite3_file* real = file->real;
  if (file->log && offset == 0 && amount == kLogHeaderBytes) {
    // SQLite flushes a new log's header before the frames behind it, so
    // that no frame of an earlier log can be replayed after a power loss
    // that kept the old header. A file that this process emptied and
    // flushed (the flusher's truncating checkpoint, below) has no such
    // frame on the disk: its header needs no flush. Any other keeps
    // SQLite's (a log emptied by another program, whose truncation may
    // still be in the system's cache only).
    const bool emptied = TakeEmptied(file->name);
    const int rc = real->pMethods->xWrite(real, data, amount, offset);
    file->skipSync = rc == SQLITE_OK && emptied;
    return rc;
  }
  file->skipSync = false;
  return real->pMethods->xWrite(real, data, amount, offset);
}
int FileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  auto* file = reinterpret_cast<BesideFile*>(f);
  int rc = file->real->pMethods->xTruncate(file->real, size);
  if (rc != SQLITE_OK || !file->log || size != 0) return rc;
  // An emptied log is flushed before the writer's lock is let go, so that a
  // header written into it next needs no flush of its own: a power loss
  // then finds the file empty, or the new log's header and frames behind it.
  rc = file->real->pMethods->xSync(file->real, SQLITE_SYNC_NORMAL);
  if (rc == SQLITE_OK) MarkEmptied(file->name);
  return rc;
}
int FileSync(sqlite3_file* f, int flags) {
  auto* file = reinterpret_cast<BesideFile*>(f);
  if (file->skipSync) {
    file->skipSync = false;
    return SQLITE_OK;
  }
  return file->real->pMethods->xSync(file->real, flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int FileLock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int FileUnlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int FileCheckReserved(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int FileSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int FileDevice(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int FileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
// The slots of the wal-index's locks (SQLite's WAL_CKPT_LOCK, and
// WAL_READ_LOCK(1) with the readers' slots after it).
constexpr int kCheckpointLock = 1;
constexpr int kFirstLogReader = 4;
constexpr int kLogReaders = SQLITE_SHM_NLOCK - 4;
int FileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  auto* file = reinterpret_cast<BesideFile*>(f);
  // A writer begins the log anew when a checkpoint copied all of it: it
  // asks for every reader's slot of the log at once, and then writes from
  // the start of the file again. Refused, it adds to the log instead (as
  // when a reader still reads it), so that no commit of the loop's
  // connection writes over an earlier log, which would need a flush of its
  // header or the file emptied first, either waiting for the device. The
  // flusher begins the log anew beside the loop. A checkpoint of this
  // connection's own (one typed in a console) holds the checkpointer's
  // lock, and is let through.
  if (offset == kFirstLogReader && n == kLogReaders && flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) &&
      !file->checkpoint) {
    return SQLITE_BUSY;
  }
  const int rc = file->real->pMethods->xShmLock(file->real, offset, n, flags);
  if (offset == kCheckpointLock && n == 1 && rc == SQLITE_OK) {
    if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) file->checkpoint = true;
    else if ((flags & SQLITE_SHM_UNLOCK) != 0) file->checkpoint = false;
  }
  return rc;
}
void FileShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int FileShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }
int FileFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int FileUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, p);
}

// The system's unix file methods are of version 3: so are ours.
const sqlite3_io_methods kBesideMethods = {
    3,           FileClose,     FileRead,   FileWrite,      FileTruncate, FileSync,
    FileSize,    FileLock,      FileUnlock, FileCheckReserved, FileControl, FileSectorSize,
    FileDevice,  FileShmMap,    FileShmLock, FileShmBarrier, FileShmUnmap, FileFetch,
    FileUnfetch,
};

int BesideOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* file = reinterpret_cast<BesideFile*>(f);
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->name = name;
  file->log = (flags & SQLITE_OPEN_WAL) != 0;
  file->skipSync = false;
  file->checkpoint = false;
  const int rc = gSystem->xOpen(gSystem, name, file->real, flags, outFlags);
  if (file->real->pMethods == nullptr) return rc;
  if (file->real->pMethods->iVersion < 3) {
    file->real->pMethods->xClose(file->real);
    return SQLITE_CANTOPEN;
  }
  file->base.pMethods = &kBesideMethods;
  return rc;
}

int BesideDelete(sqlite3_vfs*, const char* name, int syncDir) { return gSystem->xDelete(gSystem, name, syncDir); }
int BesideAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return gSystem->xAccess(gSystem, name, flags, out);
}
int BesideFullPath(sqlite3_vfs*, const char* name, int n, char* out) {
  return gSystem->xFullPathname(gSystem, name, n, out);
}
void* BesideDlOpen(sqlite3_vfs*, const char* name) { return gSystem->xDlOpen(gSystem, name); }
void BesideDlError(sqlite3_vfs*, int n, char* out) { gSystem->xDlError(gSystem, n, out); }
void (*BesideDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return gSystem->xDlSym(gSystem, handle, symbol);
}
void BesideDlClose(sqlite3_vfs*, void* handle) { gSystem->xDlClose(gSystem, handle); }
int BesideRandomness(sqlite3_vfs*, int n, char* out) { return gSystem->xRandomness(gSystem, n, out); }
int BesideSleep(sqlite3_vfs*, int microseconds) { return gSystem->xSleep(gSystem, microseconds); }
int BesideCurrentTime(sqlite3_vfs*, double* out) { return gSystem->xCurrentTime(gSystem, out); }
int BesideLastError(sqlite3_vfs*, int n, char* out) { return gSystem->xGetLastError(gSystem, n, out); }
int BesideCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  if (gSystem->iVersion >= 2 && gSystem->xCurrentTimeInt64 != nullptr) return gSystem->xCurrentTimeInt64(gSystem, out);
  double days = 0;
  const int rc = gSystem->xCurrentTime(gSystem, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs gBeside;

void RegisterBeside() {
  gSystem = sqlite3_vfs_find(nullptr);
  gBeside.iVersion = 2;
  gBeside.szOsFile = static_cast<int>(sizeof(BesideFile)) + gSystem->szOsFile;
  gBeside.mxPathname = gSystem->mxPathname;
  gBeside.zName = "kzq-beside";
  gBeside.xOpen = BesideOpen;
  gBeside.xDelete = BesideDelete;
  gBeside.xAccess = BesideAccess;
  gBeside.xFullPathname = BesideFullPath;
  gBeside.xDlOpen = BesideDlOpen;
  gBeside.xDlError = BesideDlError;
  gBeside.xDlSym = BesideDlSym;
  gBeside.xDlClose = BesideDlClose;
  gBeside.xRandomness = BesideRandomness;
  gBeside.xSleep = BesideSleep;
  gBeside.xCurrentTime = BesideCurrentTime;
  gBeside.xGetLastError = BesideLastError;
  gBeside.xCurrentTimeInt64 = BesideCurrentTimeInt64;
  sqlite3_vfs_register(&gBeside, 0);
}

}  // namespace

const char* DatabaseFlusher::FileSystemName() {
  static std::once_flag once;
  std::call_once(once, RegisterBeside);
  return gBeside.zName;
}

// ---- the flusher ------------------------------------------------------------

std::unique_ptr<DatabaseFlusher> DatabaseFlusher::Start(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  // Through the same file system as the loop's connection, whose emptied logs are flushed.
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, FileSystemName());
  if (rc != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Beside the loop: its checkpoints flush what they copy.
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size = -1024", nullptr, nullptr, nullptr);
  std::unique_ptr<DatabaseFlusher> flusher(new DatabaseFlusher(db, path));
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    flusher->pageSize_ = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  // What an earlier run left in the log is copied and the log emptied
  // before the loop's first write, which then begins it with no flush.
  flusher->Flush();
  flusher->Restart();
  try {
    flusher->thread_ = std::thread([f = flusher.get()] { f->Run(); });
  } catch (const std::system_error& e) {
    error = e.what();
    sqlite3_close_v2(db);
    flusher->db_ = nullptr;
    return nullptr;
  }
  return flusher;
}

DatabaseFlusher::DatabaseFlusher(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

DatabaseFlusher::~DatabaseFlusher() { Finish(); }

void DatabaseFlusher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, kPeriod, [this] { return stop_; });
    if (stop_) break;
    lock.unlock();
    Flush();
    lock.lock();
  }
}

bool DatabaseFlusher::FlushLogFile() {
  const std::string log = path_ + "-wal";
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool flushed = ::fdatasync(fd) == 0;
  ::close(fd);
  return flushed;
}

void DatabaseFlusher::Flush() {
  int logged = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied);
  // What a reader kept back from the copy (or another program's checkpoint
  // kept this one from running) is flushed in the log itself.
  if (rc != SQLITE_OK || logged > copied) {
    FlushLogFile();
    lastLogged_ = -1;
    return;
  }
  // All of the log is in the database file, on the disk. The loop's
  // connection only adds to it; it begins anew here once it has grown past
  // kRestartBytes and nothing was added for a period (or past
  // kForceRestartBytes in any case), so that a write of the loop rarely
  // meets the writer's lock held meanwhile.
  const int64_t bytes = int64_t(logged) * (pageSize_ + kFrameHeaderBytes);
  const bool quiet = logged == lastLogged_;
  lastLogged_ = logged;
  if (logged > 0 && ((quiet && bytes >= kRestartBytes) || bytes >= kForceRestartBytes)) Restart();
}

void DatabaseFlusher::Restart() {
  // Never waits: a writer holding the lock, or a reader still reading the
  // log, puts it off to a later period. With nothing left to copy it makes
  // no flush: it begins the log anew in the wal-index and empties the file.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    restarting_ = true;
  }
  int logged = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
  if (rc == SQLITE_OK) lastLogged_ = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    restarting_ = false;
  }
  restarted_.notify_all();
}

bool DatabaseFlusher::AwaitRestart(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!restarting_) return false;
  restarted_.wait_for(lock, limit, [this] { return !restarting_; });
  return true;
}

std::string DatabaseFlusher::Finish() {
  if (finished_) return std::string();
  finished_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (db_ == nullptr) return std::string();
  std::string error;
  // Flushed first: whatever follows, nothing told as done waits in the system's cache alone.
  if (!FlushLogFile()) error = ErrorText(errno);
  sqlite3_busy_timeout(db_, static_cast<int>(kFinishWait.count()));
  int logged = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
  if (rc != SQLITE_OK && error.empty()) error = sqlite3_errmsg(db_);
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return error;
}

}  // namespace kzq
