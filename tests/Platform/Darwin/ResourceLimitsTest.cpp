#include "Darwin/ResourceLimits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kzq::darwin;

// Runs body in a child process, whose limits the test may change freely, and
// returns its exit status: 0 when every check held, else the failing step.
template <typename Body>
int InChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ResourceLimits, CurrentLimitIsWithinTheMaximum) {
  OpenFileLimit limit;
  ASSERT_EQ(GetOpenFileLimit(limit), 0);
  EXPECT_GT(limit.current, 0u);
  EXPECT_LE(limit.current, limit.maximum);
}

TEST(ResourceLimits, SetLimitRoundTripsInAChild) {
  OpenFileLimit before;
  ASSERT_EQ(GetOpenFileLimit(before), 0);
  int result = InChild([] {
    OpenFileLimit limit{1000, 1000};
    if (SetOpenFileLimit(limit) != 0) return 1;
    OpenFileLimit read;
    if (GetOpenFileLimit(read) != 0) return 2;
    if (read.current != 1000 || read.maximum != 1000) return 3;
    if (SetOpenFileLimit({200, 500}) != 0 || GetOpenFileLimit(read) != 0) return 4;
    if (read.current != 200 || read.maximum != 500) return 5;
    return 0;
  });
  EXPECT_EQ(result, 0);
  OpenFileLimit after;
  ASSERT_EQ(GetOpenFileLimit(after), 0);
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.maximum, before.maximum);
}

TEST(ResourceLimits, ImpossibleLimitsAreRefused) {
  int result = InChild([] {
    OpenFileLimit kept;
    if (GetOpenFileLimit(kept) != 0) return 1;
    errno = 0;
    if (SetOpenFileLimit({600, 500}) != -1 || errno != EINVAL) return 2;
    // The kernel caps the number of open files, so there is no unlimited.
    errno = 0;
    if (SetOpenFileLimit({kUnlimited, kUnlimited}) != -1 || errno != EPERM) return 3;
    OpenFileLimit read;
    if (GetOpenFileLimit(read) != 0) return 4;
    if (read.current != kept.current || read.maximum != kept.maximum) return 5;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
