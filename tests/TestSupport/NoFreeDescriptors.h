// While it lives, the process can open no further descriptor, as under a
// service manager's descriptor limit that its connections have used up:
// the soft limit is the lowest descriptor number free now, so that the next
// open fails with EMFILE. The limit before comes back with its end.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace kzq::test {

class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest = ::dup(0);
    if (lowest >= 0) ::close(lowest);
    struct rlimit scarce = saved_;
    scarce.rlim_cur = static_cast<rlim_t>(lowest >= 0 ? lowest : 0);
    setrlimit(RLIMIT_NOFILE, &scarce);
  }
  ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

 private:
  struct rlimit saved_{};
};

}  // namespace kzq::test
