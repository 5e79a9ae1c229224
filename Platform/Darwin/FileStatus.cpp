/*
 * Wraps the C library's stat and lstat in one shared routine that copies their result into
 * FileStatus, and has chflags look the file up before it refuses.
 */
#include "Darwin/FileStatus.h"

#include <cerrno>
#include <sys/stat.h>

namespace kzq::darwin {
namespace {

using StatCall = int (*)(const char*, struct ::stat*);

int Examine(StatCall call, const char* path, FileStatus& status) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  struct ::stat st{};
  if (call(path, &st) != 0) return -1;
  FileStatus result;
  // flags and generation are not assigned and keep their default of 0.
  result.device = st.st_dev;
  result.inode = st.st_ino;
  result.mode = st.st_mode;
  result.linkCount = st.st_nlink;
  result.userID = st.st_uid;
  result.groupID = st.st_gid;
  result.specialDevice = st.st_rdev;
  result.size = st.st_size;
  result.blocks = st.st_blocks;
  result.blockSize = st.st_blksize;
  // Assigned only after the call has succeeded, so a failure leaves the caller's record as it was.
  status = result;
  return 0;
}

}  // namespace

int stat(const char* path, FileStatus& status) noexcept { return Examine(::stat, path, status); }

int lstat(const char* path, FileStatus& status) noexcept { return Examine(::lstat, path, status); }

int chflags(const char* path, std::uint32_t) noexcept {
  FileStatus status;
  if (Examine(::stat, path, status) != 0) return -1;
  errno = ENOTSUP;
  return -1;
}

}  // namespace kzq::darwin
