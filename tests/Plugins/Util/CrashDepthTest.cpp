// The fault of CrashUgly lies 1000 calls deep however the code is optimised:
// this binary carries the process endings compiled at the optimisation level
// that its build gives (see CMakeLists.txt), and counts the frames of the
// crashing stack that lie in it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "FaultFrames.h"
#include "ProcessEndings.h"

namespace {

// Frames of this binary on the stack when the fault of `crash` arrives.
int FramesAtTheFault(void (*crash)()) {
  int out[2];
  if (pipe(out) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&FramesAtTheFault), &info) == 0) _exit(98);
    kzq::test::CountFaultFramesIn(info.dli_fbase, "%d");
    crash();
    _exit(99);
  }
  close(out[1]);
  std::string text;
  char buffer[64];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  int frames = -1;
  return std::sscanf(text.c_str(), "%d", &frames) == 1 ? frames : -1;
}

void Ugly() { kzq::CrashUgly(); }
void Nice() { kzq::CrashNice(); }

TEST(CrashDepth, UglyFaultsAThousandCallsBelowNice) {
  const int nice = FramesAtTheFault(&Nice);
  const int ugly = FramesAtTheFault(&Ugly);
  ASSERT_GT(nice, 0);
  // The same caller above both: the difference is the recursion.
  EXPECT_GE(ugly - nice, 1000);
  EXPECT_LE(ugly - nice, 1002);
}

}  // namespace
