// For child processes that crash on purpose: at the segmentation fault, counts
// the frames of the faulting stack that lie in one loaded object (a plug-in,
// or the test program itself), writes the count to standard output in the
// format given ("%d ..."), then lets the signal end the process.
#pragma once

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace kzq::test {

namespace fault_frames {

inline void* base = nullptr;
inline const char* format = "%d";

inline void Count(int, siginfo_t*, void*) {
  static void* frames[8192];
  const int n = backtrace(frames, 8192);
  int inside = 0;
  for (int i = 0; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) != 0 && info.dli_fbase == base) ++inside;
  }
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, inside);
  ssize_t written = write(1, text, static_cast<size_t>(length));
  (void)written;
  // Blocked while this handler runs, the signal ends the process on return.
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
}

}  // namespace fault_frames

// Installs the counter for the object loaded at `base`. It runs on an
// alternate stack, since a deep recursion leaves none for it, and the
// unwinder is loaded now, not inside the handler.
inline void CountFaultFramesIn(void* base, const char* format) {
  fault_frames::base = base;
  fault_frames::format = format;
  void* warm[4];
  backtrace(warm, 4);
  static char alternate[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_sigaction = &fault_frames::Count;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}

}  // namespace kzq::test
