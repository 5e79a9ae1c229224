// The BSD system-control interface over a fixed table of the machine's
// figures. Each name (such as "hw.ncpu") has a numeric name, its MIB: the
// numbers of its levels ("hw" is 6, "ncpu" 3). The values are read-only and
// computed from Linux at the time of the call:
//
//   hw.ncpu          6.3    32-bit integer  processors configured
//   hw.pagesize      6.7    64-bit integer  bytes in a page
//   hw.memsize       6.24   64-bit integer  bytes of physical memory
//   hw.physicalcpu   6.100  32-bit integer  processor cores online
//   hw.logicalcpu    6.101  32-bit integer  processors online
//   kern.ostype      1.1    string          kernel name ("Linux")
//   kern.osrelease   1.2    string          kernel release
//   kern.hostname    1.10   string          the machine's host name
//
// Names without a fixed number take theirs from 100 up, as automatically
// numbered names do; ask sysctlnametomib for them rather than relying on the
// number. Integers are in the machine's byte order; strings end with a zero
// byte, which their size counts.
//
// Every call returns 0, or -1 with errno set:
//   ENOENT  no such name
//   EPERM   a new value was given: nothing can be written
//   ENOMEM  the buffer is too short; what fits was copied and the size
//           tells how much
//   EINVAL  a missing name, level count 0 or above kMaxLevels, a buffer
//           without its size, or a new-value size without a new value
#pragma once

#include <cstddef>

namespace kzq::darwin {

// The deepest a MIB can be.
inline constexpr unsigned kMaxLevels = 12;

// Reads the value named by the MIB of levels numbers. The size protocol:
// with oldSize null nothing is read; with old null *oldSize receives the
// value's size; otherwise *oldSize is the buffer's size on the way in and the
// bytes copied on the way out. newValue must be null and newSize 0.
int sysctl(const int* mib, unsigned levels, void* old, std::size_t* oldSize,
           const void* newValue, std::size_t newSize) noexcept;

// The same for a name in dotted text.
int sysctlbyname(const char* name, void* old, std::size_t* oldSize,
                 const void* newValue, std::size_t newSize) noexcept;

// Turns a name into its MIB. *levels is the room in mib on the way in and
// the number of levels on the way out; with mib null it just receives the
// number of levels.
int sysctlnametomib(const char* name, int* mib, std::size_t* levels) noexcept;

}  // namespace kzq::darwin
