// Preloaded into a program (LD_PRELOAD): every open, write, truncation,
// rename, removal and flush (fsync, fdatasync) of the files whose name
// begins with "database.rsd" (the shared memory "-shm" aside) is appended,
// in the order made, to the file that KZQ_FILE_RECORD names, each with the
// monotonic clock's time. A flush is written twice: when it begins and when
// it has ended (with its outcome), so that a reader knows which writes it
// covered for certain: those recorded before its beginning. Calls go to the
// kernel directly, but for the flushes, which go to the next library that
// has them (one that slows them, preloaded after this one) or the system's.
//
// Record: a sequence of { uint32 kind, uint32 file, int64 offset, int64
// length, int64 nanoseconds } followed by `length` bytes for a name, a
// write or a rename's target (FileRecord.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "FileRecord.h"

namespace {

using kzq::consolo::test::RecordKind;
using kzq::consolo::test::RecordHead;

std::mutex gMutex;
int gRecord = -2;                   // -2: not opened yet, -1: not recording
std::vector<std::string> gNames;    // file numbers' names
std::vector<int> gFiles;            // by descriptor: file number + 1, 0 when not watched

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void WriteAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const long n = ::syscall(SYS_write, gRecord, p, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Called with gMutex held.
bool Recording() {
  if (gRecord == -2) {
    const char* path = std::getenv("KZQ_FILE_RECORD");
    gRecord = path != nullptr ? static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path,
                                                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644))
                              : -1;
    if (gRecord < 0) gRecord = -1;
  }
  return gRecord >= 0;
}

void Put(RecordKind kind, int file, int64_t offset, int64_t length, const void* data, size_t bytes) {
  RecordHead head{static_cast<uint32_t>(kind), static_cast<uint32_t>(file), offset, length, Now()};
  WriteAll(&head, sizeof head);
  if (bytes > 0) WriteAll(data, bytes);
}

bool Watched(const char* path) {
  if (path == nullptr) return false;
  const char* base = std::strrchr(path, '/');
  base = base != nullptr ? base + 1 : path;
  if (std::strncmp(base, "database.rsd", 12) != 0) return false;
  const size_t n = std::strlen(base);
  return !(n >= 4 && std::strcmp(base + n - 4, "-shm") == 0);
}

// The file number of a watched path (named in the record on first use). gMutex held.
int FileOf(const char* path) {
  std::string full;
  if (path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) full = std::string(cwd) + "/";
  }
  full += path;
  for (size_t i = 0; i < gNames.size(); ++i) {
    if (gNames[i] == full) return static_cast<int>(i);
  }
  gNames.push_back(full);
  const int file = static_cast<int>(gNames.size() - 1);
  Put(RecordKind::Name, file, 0, static_cast<int64_t>(full.size()), full.data(), full.size());
  return file;
}

// The watched file of a descriptor, -1 when none. gMutex held.
int FileOfDescriptor(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= gFiles.size()) return -1;
  return gFiles[static_cast<size_t>(fd)] - 1;
}

void Opened(int fd, const char* path, int flags) {
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(gMutex);
  if (static_cast<size_t>(fd) < gFiles.size()) gFiles[static_cast<size_t>(fd)] = 0;
  if (!Watched(path) || !Recording()) return;
  const int file = FileOf(path);
  if (gFiles.size() <= static_cast<size_t>(fd)) gFiles.resize(static_cast<size_t>(fd) + 1, 0);
  gFiles[static_cast<size_t>(fd)] = file + 1;
  Put(RecordKind::Open, file, flags, 0, nullptr, 0);
}

long OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  const long fd = ::syscall(SYS_openat, dirfd, path, flags, mode);
  if (fd >= 0) Opened(static_cast<int>(fd), path, flags);
  return fd;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// A write at offset, recorded with what it wrote once it is done.
ssize_t Wrote(int fd, const void* data, ssize_t n, int64_t offset) {
  if (n <= 0) return n;
  std::lock_guard<std::mutex> lock(gMutex);
  const int file = FileOfDescriptor(fd);
  if (file >= 0) Put(RecordKind::Write, file, offset, n, data, static_cast<size_t>(n));
  return n;
}

int Flush(int fd, const char* name) {
  using Call = int (*)(int);
  const auto next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const int file = FileOfDescriptor(fd);
    if (file < 0) return next(fd);
    Put(RecordKind::FlushBegin, file, 0, 0, nullptr, 0);
  }
  const int rc = next(fd);
  const int error = errno;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const int file = FileOfDescriptor(fd);
    if (file >= 0) Put(RecordKind::FlushEnd, file, 0, rc, nullptr, 0);
  }
  errno = error;
  return rc;
}

int Truncate(int fd, off_t length) {
  std::lock_guard<std::mutex> lock(gMutex);
  const int rc = static_cast<int>(::syscall(SYS_ftruncate, fd, length));
  const int file = FileOfDescriptor(fd);
  if (rc == 0 && file >= 0) Put(RecordKind::Truncate, file, 0, length, nullptr, 0);
  return rc;
}

int Renamed(int rc, const char* from, const char* to) {
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> lock(gMutex);
  if ((Watched(from) || Watched(to)) && Recording()) {
    const int file = FileOf(from);
    const std::string target = to;
    Put(RecordKind::Rename, file, 0, static_cast<int64_t>(target.size()), target.data(), target.size());
  }
  return rc;
}

int Removed(int rc, const char* path) {
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> lock(gMutex);
  if (Watched(path) && Recording()) Put(RecordKind::Remove, FileOf(path), 0, 0, nullptr, 0);
  return rc;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return static_cast<int>(OpenAt(AT_FDCWD, path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return static_cast<int>(OpenAt(AT_FDCWD, path, flags, mode));
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return static_cast<int>(OpenAt(dirfd, path, flags, mode));
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return static_cast<int>(OpenAt(dirfd, path, flags, mode));
}

int close(int fd) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (fd >= 0 && static_cast<size_t>(fd) < gFiles.size()) gFiles[static_cast<size_t>(fd)] = 0;
  }
  return static_cast<int>(::syscall(SYS_close, fd));
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
  return Wrote(fd, data, ::syscall(SYS_pwrite64, fd, data, n, offset), offset);
}
ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) {
  return Wrote(fd, data, ::syscall(SYS_pwrite64, fd, data, n, offset), offset);
}
ssize_t write(int fd, const void* data, size_t n) {
  bool watched;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    watched = FileOfDescriptor(fd) >= 0;
  }
  if (!watched) return ::syscall(SYS_write, fd, data, n);
  const int64_t offset = ::syscall(SYS_lseek, fd, 0, SEEK_CUR);
  return Wrote(fd, data, ::syscall(SYS_write, fd, data, n), offset);
}

int ftruncate(int fd, off_t length) { return Truncate(fd, length); }
int ftruncate64(int fd, off_t length) { return Truncate(fd, length); }
int fsync(int fd) { return Flush(fd, "fsync"); }
int fdatasync(int fd) { return Flush(fd, "fdatasync"); }

int rename(const char* from, const char* to) {
  return Renamed(static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to)), from, to);
}
int unlink(const char* path) { return Removed(static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0)), path); }

}  // extern "C"
