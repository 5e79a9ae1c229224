// The threads the plug-in starts, seen from the test program: the program
// defines pthread_create itself (exported, so that the plug-in's calls reach
// it), records each thread's stack size and the name it had when its work
// ended, and can refuse to start threads, as a system out of threads does.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kzq::test {

struct StartedThread {
  size_t stackSize = 0;  // as the attributes asked; 0 for the default
  std::string name;      // the thread's name when its start routine returned
};

// The threads started and ended since the last call, in order.
std::vector<StartedThread> TakeStartedThreads();

// While set, every thread start fails with EAGAIN.
void RefuseThreadStarts(bool refuse);

}  // namespace kzq::test
