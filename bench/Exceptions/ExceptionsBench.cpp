// What an exception costs the code that raises and records it: a
// NilObjectException raised through a nil Ref some frames below the catcher
// (as deep as a page's button handler below the event loop), caught, and its
// stack read, as the application's exception handlers read it. The first one
// also reads the symbol tables of the files on the stack; it is shown apart.
// Each figure is the median of the rounds, with the lowest and highest round.
//
//   ExceptionsBench [--depth N] [--rounds N] [--count N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Library/FolderItem.h"
#include "Library/RuntimeExceptions.h"

// Exported, so that names by export and by symbol table compare alike.
namespace bench {
__attribute__((noinline)) void Raise(int depth) {
  if (depth > 0) {
    Raise(depth - 1);
    asm volatile("");  // no tail call: every level keeps its frame
    return;
  }
  kzq::Ref<kzq::FolderItem> nothing;
  kzq::DebugLog(nothing->Name());
}
}  // namespace bench

namespace {

using Clock = std::chrono::steady_clock;

size_t gFrames = 0;

void RecordOne(int depth) {
  try {
    bench::Raise(depth);
  } catch (const kzq::RuntimeException& e) {
    gFrames = e.Stack().size();
  }
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int depth = 16, rounds = 7, count = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--depth") == 0) depth = value;
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = value;
    if (std::strcmp(argv[i], "--count") == 0) count = value;
  }
  Clock::time_point start = Clock::now();
  RecordOne(depth);
  std::printf("first exception: %.0f µs (%zu frames recorded)\n", Micros(Clock::now() - start), gFrames);
  std::vector<double> perException;
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    for (int i = 0; i < count; ++i) RecordOne(depth);
    perException.push_back(Micros(Clock::now() - start) / count);
  }
  std::sort(perException.begin(), perException.end());
  std::printf("one exception raised, recorded and caught: %.1f µs (rounds %.1f–%.1f, %zu frames)\n",
              perException[perException.size() / 2], perException.front(), perException.back(), gFrames);
  return 0;
}
