// Host strings: reference-counted bytes with an encoding, followed in memory by
// four zero bytes. The empty string is the null reference.
//
// Also the host language's Text: immutable Unicode text, reference-counted,
// kept as UTF-8 and followed by a zero byte. The empty text is null as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Host/HostTypes.h"

extern "C" {
struct REALtextStruct;
typedef REALtextStruct* REALtext;
}

namespace kzq {

inline constexpr uint32_t kNoEncoding = 0xFFFF;

// A new string holding a copy of the bytes (owned, one reference); null for
// an empty text or when memory runs out.
REALstring NewString(const void* bytes, size_t length, uint32_t encoding);
REALstring NewString(std::string_view bytes, uint32_t encoding);
// A new string of `length` bytes copied from `bytes`, or left for the caller
// to fill when `bytes` is null; null for a length of 0 or above 0x7FFFFFFF.
REALstring NewStringToFill(size_t length, uint32_t encoding, const void* bytes = nullptr);
void LockString(REALstring s);
void UnlockString(REALstring s);

std::string_view StringBytes(REALstring s);
uint32_t StringEncoding(REALstring s);
void SetStringEncoding(REALstring s, uint32_t encoding);

// Strings alive in the process, for leak checks.
int64_t LiveStrings();

// The longest text a conversion gives (ConvertString, and the forms that
// plug-ins ask for), 0x7FFFFFFF bytes like every string; a longer result is
// refused. A test may lower it to meet that refusal, which a text of more
// than 2^31 - 1 bytes at four bytes a character meets in its UTF-32 form,
// with a short text; 0 sets it back.
void SetLargestConversion(size_t bytes);

// The string's text in another encoding, as a new string (owned); null for
// null, for an empty result and when either encoding is unknown. Characters
// the target cannot hold become "?"; kNoEncoding on either side keeps the
// bytes as they are.
REALstring ConvertString(REALstring s, uint32_t encoding);
// The text of a and b joined, as a new string (owned). Strings of one
// encoding are joined as they are; ASCII joins any ASCII-compatible encoding
// in that encoding; anything else is joined as UTF-8.
REALstring AddStrings(REALstring a, REALstring b);
// The string's text as UTF-8 (the bytes as they are for kNoEncoding and for
// an unknown encoding).
std::string StringUTF8(REALstring s);

// Texts. NewText returns an owned text, or null for an empty one.
REALtext NewText(std::string_view utf8);
// A text from bytes in the named encoding ("UTF-8", "windows-1252", ...);
// null for an unknown name, for null bytes and for an empty result.
REALtext BuildText(const void* bytes, size_t length, const char* encodingName);
void LockText(REALtext t);
void UnlockText(REALtext t);
std::string_view TextBytes(REALtext t);  // UTF-8
int64_t LiveTexts();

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
