#include "Darwin/ResourceLimits.h"

#include <sys/resource.h>

namespace kzq::darwin {
namespace {

// The library is built with 64-bit limits in every build, so RLIM_INFINITY
// is all ones and matches kUnlimited.
static_assert(sizeof(rlim_t) == sizeof(std::uint64_t));
static_assert(RLIM_INFINITY == kUnlimited);

}  // namespace

int GetOpenFileLimit(OpenFileLimit& limit) noexcept {
  rlimit value{};
  if (::getrlimit(RLIMIT_NOFILE, &value) != 0) return -1;
  limit.current = value.rlim_cur;
  limit.maximum = value.rlim_max;
  return 0;
}

int SetOpenFileLimit(const OpenFileLimit& limit) noexcept {
  rlimit value{};
  value.rlim_cur = limit.current;
  value.rlim_max = limit.maximum;
  return ::setrlimit(RLIMIT_NOFILE, &value);
}

}  // namespace kzq::darwin
