// The framework's own helpers for the ASCII text of HTTP headers, cookies,
// forms and style sheets: letter case and the blanks around a field.
#pragma once

#include <string>
#include <string_view>

#include "Host/CLocale.h"

namespace kzq::web {

// s with its letters A-Z in lower case.
inline std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// s without the spaces and tabs before and after it.
inline std::string_view TrimASCII(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// s without the white space (spaces, tabs, line ends) before and after it.
inline std::string_view TrimWhiteSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace kzq::web
