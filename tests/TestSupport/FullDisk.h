// A folder whose storage a test fills and frees again, on real files.
//
// Where the process may mount (CI runs as root), the folder is a small tmpfs
// of its own: Fill takes its every free byte, so that writes there fail
// with ENOSPC as on a full disk, and may have written the first part of
// what they were given, as a full disk does. Where it may not, the
// process's file-size limit stands in: while full, RLIMIT_FSIZE is 0 and
// SIGXFSZ ignored, so that every write in the process that would grow a
// file fails with EFBIG (files written there are all the test's own).
// Either way Free gives the room back.
//
// StandardErrorText collects what is written to standard error meanwhile
// through a pipe (a file-size limit leaves a pipe alone), and ReadOnlyMount
// makes a folder a read-only file system while it lives.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "TempFolder.h"

namespace kzq::test {

class FullDisk {
 public:
  explicit FullDisk(size_t bytes = size_t{8} << 20) : folder_("kzq-full") {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~FullDisk() {
    Free();
    // Lazily: a file the test left open there does not keep it.
    if (mounted_) ::umount2(folder_.Path().c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  const std::string& Path() const { return folder_.Path(); }
  std::string operator/(const std::string& name) const { return folder_ / name; }
  // Whether the folder is a file system of its own (else the size limit stands in).
  bool Mounted() const { return mounted_; }
  bool Full() const { return full_; }

  void Fill() {
    if (full_) return;
    full_ = true;
    if (!mounted_) {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGXFSZ, &ignore, &savedSignal_);
      ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
      struct rlimit none = savedLimit_;
      none.rlim_cur = 0;
      ::setrlimit(RLIMIT_FSIZE, &none);
      return;
    }
    const int fd = ::open((folder_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make the filler");
    std::string chunk(size_t{1} << 16, 'x');
    // Large writes, then single bytes, until not one more byte goes in.
    for (size_t size = chunk.size(); size > 0; size /= 16) {
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    while (::write(fd, chunk.data(), 1) == 1) {
    }
    ::close(fd);
  }

  void Free() {
    if (!full_) return;
    full_ = false;
    if (!mounted_) {
      ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
      ::sigaction(SIGXFSZ, &savedSignal_, nullptr);
      return;
    }
    ::unlink((folder_ / ".filler").c_str());
  }

 private:
  TempFolder folder_;
  bool mounted_ = false;
  bool full_ = false;
  struct rlimit savedLimit_ = {};
  struct sigaction savedSignal_ = {};
};

// What is written to standard error (descriptor 2) while it lives, read
// through a pipe by a thread of its own; Text ends the collecting.
class StandardErrorText {
 public:
  StandardErrorText() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    saved_ = ::dup(2);
    ::dup2(ends[1], 2);
    ::close(ends[1]);
    reader_ = std::thread([this, fd = ends[0]] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
    });
  }
  ~StandardErrorText() { Text(); }
  StandardErrorText(const StandardErrorText&) = delete;
  StandardErrorText& operator=(const StandardErrorText&) = delete;

  // Everything written so far; the collecting ends here.
  std::string Text() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
      reader_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};

// The folder bind-mounted read-only over itself for the life of the guard
// (as root); Mounted() says whether that could be done.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& path) : path_(path) {
    if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    bound_ = true;
    if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ReadOnlyMount() {
    if (bound_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  bool bound_ = false;
  bool mounted_ = false;
};

}  // namespace kzq::test
