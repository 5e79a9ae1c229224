/*
 * Runs stat, lstat and chflags from kzq::darwin on real files and links, in a temporary directory
 * made anew for each test. Tests create files through Write, then compare the returned FileStatus,
 * or the result and errno, with what they made. Where it matters whether a call wrote a field or
 * left it alone, the status starts from Marked.
 */
#include "Darwin/FileStatus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kzq::darwin;

class FileStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so the pattern has
    // to be a writable string, and afterwards it holds the real path.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kzqdarwin.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // Returns the full path of the new file. Mode 0640 loses no bits to a umask of 022 or 027, so a
  // test can expect exactly 0640.
  std::string Write(const char* name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    return path;
  }
  std::string dir_;
};

// A status whose every field reads something no real file gives.
FileStatus Marked() {
  FileStatus status;
  status.size = -7;
  status.mode = 0xFFFF;
  status.flags = 99;
  return status;
}

TEST_F(FileStatusTest, StatGivesTheFilesFieldsWithBSDExtrasZero) {
  const std::string path = Write("plain", "twelve bytes");
  // Flags start at 99, so reading zero below shows that the call itself cleared them.
  FileStatus status = Marked();
  ASSERT_EQ(kzq::darwin::stat(path.c_str(), status), 0);
  EXPECT_TRUE(S_ISREG(status.mode));
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  EXPECT_EQ(status.mode & 07777, 0640u);
  EXPECT_EQ(status.size, 12);
  EXPECT_EQ(status.linkCount, 1u);
  EXPECT_EQ(status.userID, ::geteuid());
  EXPECT_GT(status.blockSize, 0);
  EXPECT_NE(status.inode, 0u);
  EXPECT_EQ(status.flags, 0u);
  EXPECT_EQ(status.generation, 0u);
}

TEST_F(FileStatusTest, StatFollowsASymbolicLinkAndLstatDoesNot) {
  const std::string target = Write("target", std::string(1000, 'x'));
  const std::string link = dir_ + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  FileStatus followed;
  ASSERT_EQ(kzq::darwin::stat(link.c_str(), followed), 0);
  EXPECT_TRUE(S_ISREG(followed.mode));
  EXPECT_EQ(followed.size, 1000);

  FileStatus itself;
  ASSERT_EQ(kzq::darwin::lstat(link.c_str(), itself), 0);
  EXPECT_TRUE(S_ISLNK(itself.mode));
  // A link's size is the length of the path it holds, not the target's 1000 bytes.
  EXPECT_EQ(itself.size, static_cast<std::int64_t>(target.size()));
  EXPECT_NE(itself.inode, followed.inode);
}

TEST_F(FileStatusTest, SizesAbove4GiBAreExact) {
  const std::string path = Write("sparse", "");
  // 5 * 2^30 + 3 = 5368709123; cut to 32 bits it would read 1073741827.
  const std::int64_t size = (std::int64_t{5} << 30) + 3;
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
  FileStatus status;
  ASSERT_EQ(kzq::darwin::stat(path.c_str(), status), 0);
  EXPECT_EQ(status.size, size);
  EXPECT_EQ(static_cast<double>(status.size), 5368709123.0);
  // Blocks count 512 bytes each. truncate extends the file without writing data, so less is
  // allocated than the size says.
  EXPECT_LT(status.blocks * 512, size) << "the file is sparse";
}

TEST_F(FileStatusTest, FailuresLeaveTheStatusUnchanged) {
  const std::string missing = dir_ + "/missing";
  const std::string dangling = dir_ + "/dangling";
  ASSERT_EQ(::symlink(missing.c_str(), dangling.c_str()), 0);
  struct Case {
    const char* path;
    int (*call)(const char*, FileStatus&) noexcept;
    int error;
  };
  const Case cases[] = {
      {missing.c_str(), kzq::darwin::stat, ENOENT},
      {missing.c_str(), kzq::darwin::lstat, ENOENT},
      {dangling.c_str(), kzq::darwin::stat, ENOENT},
      {nullptr, kzq::darwin::stat, EFAULT},
      {nullptr, kzq::darwin::lstat, EFAULT},
  };
  for (const Case& c : cases) {
    FileStatus status = Marked();
    // Cleared for each case, so an error left by the one before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(c.call(c.path, status), -1) << (c.path ? c.path : "null");
    EXPECT_EQ(errno, c.error) << (c.path ? c.path : "null");
    EXPECT_EQ(status.size, -7);
    EXPECT_EQ(status.mode, 0xFFFFu);
  }
  FileStatus status;
  // The dangling link that fails under stat succeeds here, because lstat describes the link and
  // never looks for its target.
  EXPECT_EQ(kzq::darwin::lstat(dangling.c_str(), status), 0);
}

TEST_F(FileStatusTest, ChflagsIsNotSupported) {
  const std::string path = Write("plain", "x");
  const std::string missing = dir_ + "/missing";
  struct Case {
    const char* path;
    std::uint32_t flags;
    int error;
  };
  // Even flags of 0 are refused. A missing or null path gives its own error instead of ENOTSUP, so
  // callers can tell a bad path from an unsupported call.
  const Case cases[] = {
      {path.c_str(), 0x2, ENOTSUP},
      {path.c_str(), 0, ENOTSUP},
      {dir_.c_str(), 0x8000, ENOTSUP},
      {missing.c_str(), 0x2, ENOENT},
      {nullptr, 0x2, EFAULT},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(kzq::darwin::chflags(c.path, c.flags), -1);
    EXPECT_EQ(errno, c.error) << (c.path ? c.path : "null") << " flags " << c.flags;
  }
}

}  // namespace
