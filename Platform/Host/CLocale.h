// Text and numbers in the C conventions, whatever locale the process has
// adopted: letter case and white space in ASCII, numbers written and read
// with a decimal point.
#pragma once

#include <locale.h>

#include <string>
#include <string_view>

namespace kzq {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiAlpha(char c) { return IsAsciiLower(AsciiLower(c)); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
constexpr bool IsAsciiHexDigit(char c) { return IsAsciiDigit(c) || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f'); }
// Space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether a and b are the same but for the letter case of A-Z.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);

// The C locale, made once.
locale_t CLocale();

// The C library's text for an errno value, in the C locale (strerror follows
// the process's messages locale).
std::string ErrorText(int error);

// strtod in the C locale.
double ParseDoubleC(const char* text, char** end = nullptr);

// snprintf in the C locale: the text written, whole.
[[gnu::format(printf, 1, 2)]] std::string FormatC(const char* format, ...);

// Adopts the C locale on this thread while it lives, for a library call
// that reads or writes numbers (fscanf, snprintf).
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

}  // namespace kzq
