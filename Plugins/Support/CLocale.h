// Numbers in the C conventions and letter case in ASCII, whatever locale the
// host process has adopted: a plug-in runs inside a program that may have
// called setlocale for its user.
#pragma once

#include <locale.h>

#include <cstdint>

namespace kzq::support {

// The C locale, made once for each plug-in library.
inline locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Adopts the C locale on this thread while it lives, for a C library call
// that writes or reads numbers (snprintf, fscanf).
class InCLocale {
 public:
  InCLocale() : previous_(uselocale(CLocale())) {}
  ~InCLocale() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  InCLocale(const InCLocale&) = delete;
  InCLocale& operator=(const InCLocale&) = delete;

 private:
  locale_t previous_;
};

// A byte with A-Z in lower case, as tolower gives it in the C locale.
constexpr uint8_t AsciiLower(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b - 'A' + 'a') : b; }

}  // namespace kzq::support
