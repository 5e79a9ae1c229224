// Preloaded into a program: every flush of a file to the disk (fsync,
// fdatasync) takes 200 ms more (KZQ_SLOW_FLUSH_MS others), as on a disk busy
// with others' writes.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
long Delay() {
  static const long ms = [] {
    const char* text = std::getenv("KZQ_SLOW_FLUSH_MS");
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? value : 200;
  }();
  return ms;
}
int Slowed(int fd, long call) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Delay()));
  return static_cast<int>(::syscall(call, fd));
}
}  // namespace

extern "C" int fsync(int fd) { return Slowed(fd, SYS_fsync); }
extern "C" int fdatasync(int fd) { return Slowed(fd, SYS_fdatasync); }
