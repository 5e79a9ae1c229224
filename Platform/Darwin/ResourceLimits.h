// The limit on the number of files the process may hold open, read and set
// through the C library by its name: the resource's number differs between
// systems (it is 8 on the BSDs, 7 on Linux).
#pragma once

#include <cstdint>

namespace kzq::darwin {

// No limit.
inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

struct OpenFileLimit {
  std::uint64_t current = 0;  // the soft limit, enforced now
  std::uint64_t maximum = 0;  // the hard limit, the ceiling of current
};

// 0, or -1 with errno set. Setting fails with EINVAL when current exceeds
// maximum, and with EPERM when maximum rises above what the process may
// have; Linux caps it by /proc/sys/fs/nr_open, so kUnlimited is refused.
int GetOpenFileLimit(OpenFileLimit& limit) noexcept;
int SetOpenFileLimit(const OpenFileLimit& limit) noexcept;

}  // namespace kzq::darwin
