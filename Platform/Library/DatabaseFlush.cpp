#include "Library/DatabaseFlush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kzq {

namespace {

// ---- the file system of the loop's connections ----------------------------

// Our part of a file, followed in the same allocation by the system file
// system's own.
struct BesideFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool log;        // the write-ahead log
  bool skipSync;   // the next flush is that of a new log's header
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
// The header of a log is its first 32 bytes, written alone when the log begins.
constexpr int kLogHeaderBytes = 32;
int FileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<BesideFile*>(f);
  sqlite3_file* real = file->real;
  if (file->log && offset == 0 && amount == kLogHeaderBytes) {
    sqlite3_int64 size = 0;
    int rc = real->pMethods->xFileSize(real, &size);
    if (rc == SQLITE_OK && size > 0) rc = real->pMethods->xTruncate(real, 0);
    if (rc != SQLITE_OK) return rc;
    rc = real->pMethods->xWrite(real, data, amount, offset);
    file->skipSync = rc == SQLITE_OK;
    return rc;
  }
  file->skipSync = false;
  return real->pMethods->xWrite(real, data, amount, offset);
}
int FileTruncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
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
int FileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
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
  file->log = (flags & SQLITE_OPEN_WAL) != 0;
  file->skipSync = false;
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
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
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
  if (rc != SQLITE_OK || logged > copied) FlushLogFile();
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
  if (!FlushLogFile()) error = std::strerror(errno);
  sqlite3_busy_timeout(db_, static_cast<int>(kFinishWait.count()));
  int logged = 0, copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
  if (rc != SQLITE_OK && error.empty()) error = sqlite3_errmsg(db_);
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return error;
}

}  // namespace kzq
