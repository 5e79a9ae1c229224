// The memory the program holds now. HeapBytesInUse: the bytes the
// allocator has handed out and not had back, over every thread; in the
// address sanitizer's build it is the sanitizer's count (freed memory waiting
// in its quarantine is not held), where resident memory says little about
// what the program keeps. ResidentKiB: the process's resident memory.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KZQ_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZQ_HEAP_SANITIZED 1
#endif
#endif
#ifdef KZQ_HEAP_SANITIZED
// The sanitizer's own count (its interface header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kzq::test {

#ifdef KZQ_HEAP_SANITIZED
inline constexpr bool kAddressSanitized = true;
inline int64_t HeapBytesInUse() { return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes()); }
#else
inline constexpr bool kAddressSanitized = false;
inline int64_t HeapBytesInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}
#endif

inline long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace kzq::test
