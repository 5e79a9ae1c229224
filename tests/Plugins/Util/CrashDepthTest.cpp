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

#include "ProcessEndings.h"

namespace {

void* gBase = nullptr;

void CountFrames(int, siginfo_t*, void*) {
  static void* frames[8192];
  const int n = backtrace(frames, 8192);
  int here = 0;
  for (int i = 0; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) != 0 && info.dli_fbase == gBase) ++here;
  }
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%d", here);
  ssize_t written = write(1, text, static_cast<size_t>(length));
  (void)written;
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
}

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
    gBase = info.dli_fbase;
    void* warm[4];
    backtrace(warm, 4);
    static char alternate[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_sigaction = &CountFrames;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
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
