// A locale adopted by the whole test program for a while, as a desktop host
// adopts its user's (setlocale(LC_ALL, ...)); the one before comes back at
// the end. Tests that use it run on the main thread alone.
#pragma once

#include <clocale>
#include <string>

namespace kzq::test {

// The locales whose conventions differ most from C's: the Turkish dotted and
// dotless i, a decimal comma, and a single-byte character set whose letters
// above 127 have cases.
inline const char* const kOtherLocales[] = {"tr_TR.UTF-8", "de_DE.UTF-8", "de_DE.ISO-8859-1"};

class AdoptedLocale {
 public:
  explicit AdoptedLocale(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
    adopted_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~AdoptedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  AdoptedLocale(const AdoptedLocale&) = delete;
  AdoptedLocale& operator=(const AdoptedLocale&) = delete;

  // Whether the locale is installed and was adopted.
  bool adopted() const { return adopted_; }

 private:
  std::string previous_;
  bool adopted_ = false;
};

}  // namespace kzq::test
