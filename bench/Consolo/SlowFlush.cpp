// Preloaded into a program: every flush of a file to the disk (fsync,
// fdatasync) takes 200 ms more, as on a disk busy with others' writes.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {
int Slowed(int fd, long call) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return static_cast<int>(::syscall(call, fd));
}
}  // namespace

extern "C" int fsync(int fd) { return Slowed(fd, SYS_fsync); }
extern "C" int fdatasync(int fd) { return Slowed(fd, SYS_fdatasync); }
