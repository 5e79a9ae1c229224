// The memory the program holds now. HeapBytesInUse: the bytes the
// allocator has handed out and not had back, over every thread; in the
// builds of the address or the thread sanitizer it is the sanitizer's count
// (freed memory waiting in its quarantine is not held), where resident
// memory says little about what the program keeps (kSanitized). StatusKiB: a figure of the process's
// /proc/self/status ("VmRSS", "VmHWM", "RssAnon"), in KiB, 0 when it has none;
// ResidentKiB: its resident memory.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

// Test code that is itself instrumented knows its sanitizer at compile
// time. The test programs' own code in the address sanitizer's build is not
// (it compiles as in the plain build, and is shared with it): it finds the
// sanitizer's runtime at run time instead, linked or not (kAddressSanitized).
// KZQ_ADDRESS_SANITIZED is given by the build to the one source that must
// know at compile time (Allocations.cpp, which either replaces malloc or
// hooks the sanitizer's).
#if defined(KZQ_ADDRESS_SANITIZED)
#elif defined(__SANITIZE_ADDRESS__)
#define KZQ_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZQ_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KZQ_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KZQ_THREAD_SANITIZED 1
#endif
#endif
#if defined(KZQ_ADDRESS_SANITIZED) || defined(KZQ_THREAD_SANITIZED)
#define KZQ_HEAP_SANITIZED 1
#endif

// The sanitizers' runtimes, where one is linked; null where none is (weak).
// (Their interface header does not come with every compiler.)
extern "C" {
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
void __asan_init() __attribute__((weak));
}

namespace kzq::test {

#ifdef KZQ_ADDRESS_SANITIZED
inline const bool kAddressSanitized = true;
#else
inline const bool kAddressSanitized = &__asan_init != nullptr;
#endif
#ifdef KZQ_THREAD_SANITIZED
inline const bool kThreadSanitized = true;
#else
inline const bool kThreadSanitized = false;
#endif
// A sanitizer's build: unoptimized, every access checked, the heap the
// sanitizer's own.
inline const bool kSanitized = kAddressSanitized || kThreadSanitized;

inline int64_t HeapBytesInUse() {
  if (kSanitized && __sanitizer_get_current_allocated_bytes != nullptr) {
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
  }
  struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

inline long StatusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

inline long ResidentKiB() { return StatusKiB("VmRSS"); }

}  // namespace kzq::test
