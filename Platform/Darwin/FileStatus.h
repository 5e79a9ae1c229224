// File status with the BSD fields, and the BSD file flags. Linux keeps no
// BSD file flags and gives no generation number through stat, so both read 0
// and flags cannot be changed. Sizes are 64-bit in every build.
#pragma once

#include <cstdint>

namespace kzq::darwin {

struct FileStatus {
  std::uint64_t device = 0;         // the device holding the file
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;           // type and permission bits
  std::uint64_t linkCount = 0;
  std::uint32_t userID = 0;
  std::uint32_t groupID = 0;
  std::uint64_t specialDevice = 0;  // the device a device file stands for
  std::int64_t size = 0;            // bytes
  std::int64_t blocks = 0;          // 512-byte blocks allocated
  std::int64_t blockSize = 0;       // preferred size of a transfer
  std::uint32_t flags = 0;          // BSD file flags: always 0
  std::uint32_t generation = 0;     // file generation number: always 0
};

// The status of the file at path; lstat does not follow a final symbolic
// link. 0, or -1 with errno set and status unchanged.
int stat(const char* path, FileStatus& status) noexcept;
int lstat(const char* path, FileStatus& status) noexcept;

// Sets BSD file flags: -1 with ENOTSUP for every file there is, or with the
// error that reaching the file gives (ENOENT, EACCES, ...).
int chflags(const char* path, std::uint32_t flags) noexcept;

}  // namespace kzq::darwin
