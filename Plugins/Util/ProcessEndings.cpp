#include "ProcessEndings.h"

#include <csignal>
#include <cstdlib>

namespace kzq {

namespace {

// Delivers SIGSEGV to the calling thread; returns only when a handler
// returned or the signal is blocked.
void Fault() { std::raise(SIGSEGV); }

// Calls itself down to a value of 1 and faults there. Each level keeps a
// volatile local that it reads after the inner call returns, so the call is
// never the last thing the level does: no optimisation level can turn the
// recursion into a jump or a loop, and every level keeps its own frame.
// (clang makes no clones, and knows no such attribute.)
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, noclone))
#endif
int FaultBelow(int value) {
  volatile int level = value;
  if (value <= 1) {
    Fault();
  } else {
    FaultBelow(value - 1);
  }
  return level;
}

}  // namespace

void ExitProcess(int32_t code) { std::exit(code); }

void AbortProcess() { std::abort(); }

void CrashNice() {
  Fault();
  std::abort();
}

void CrashUgly() {
  FaultBelow(1000);
  std::abort();
}

}  // namespace kzq
