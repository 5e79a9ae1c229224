// Host strings: reference-counted bytes with an encoding, followed in memory by
// four zero bytes. The empty string is the null reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "HostTypes.h"

namespace kzq {

inline constexpr uint32_t kNoEncoding = 0xFFFF;

// A new string holding a copy of the bytes (owned, one reference); null for
// an empty text or when memory runs out.
REALstring NewString(const void* bytes, size_t length, uint32_t encoding);
REALstring NewString(std::string_view bytes, uint32_t encoding);
void LockString(REALstring s);
void UnlockString(REALstring s);

std::string_view StringBytes(REALstring s);
uint32_t StringEncoding(REALstring s);
void SetStringEncoding(REALstring s, uint32_t encoding);

// Strings alive in the process, for leak checks.
int64_t LiveStrings();

// An owned reference, released when it goes.
class StringRef {
 public:
  StringRef() = default;
  explicit StringRef(REALstring owned) : s_(owned) {}
  StringRef(std::string_view bytes, uint32_t encoding) : s_(NewString(bytes, encoding)) {}
  StringRef(const StringRef& o) : s_(o.s_) { LockString(s_); }
  StringRef(StringRef&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  StringRef& operator=(StringRef o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~StringRef() { UnlockString(s_); }
  REALstring get() const { return s_; }
  REALstring release() {
    REALstring s = s_;
    s_ = nullptr;
    return s;
  }
  std::string_view bytes() const { return StringBytes(s_); }
  uint32_t encoding() const { return StringEncoding(s_); }

 private:
  REALstring s_ = nullptr;
};

}  // namespace kzq
