/*
 * Turns doubles into text, recognises and supplies byte-order marks, and rewrites SQL text or
 * single bytes. Numbers are written under an InCLocale guard, since the later steps count on '.'
 * as the decimal point. The exponent form takes two calls: first the limit of decimals for the
 * value, then the text with no more decimals than that. Nothing is kept from one call to the next.
 */
#include "Convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Support/CLocale.h"

namespace kzq::strings {

namespace {

using support::InCLocale;

int ScientificLength(double d, int32_t digits) {
  const InCLocale c;
  char format[99];
  std::snprintf(format, sizeof format, "%%.%de", digits);
  // A null buffer of size 0 makes snprintf only count the characters.
  return std::snprintf(nullptr, 0, format, d);
}

}  // namespace

int32_t ScientificDigitsLimit(double d) {
  // Infinities and not-a-number are written without decimals.
  if (!std::isfinite(d)) return INT32_MAX;
  // Without decimals the text is the sign, one digit and the exponent; every
  // decimal adds a character, and the point one more. Rounding may carry
  // into the exponent and make it one digit longer without decimals.
  const int32_t estimate = kScientificMaxLength - ScientificLength(d, 0) - 1;
  // For 1.0, "1e+00" has 5 characters, so the estimate is 498 - 5 - 1 = 492, and 493 decimals
  // would make 499. For 9.99e99, rounding gives "1e+100" and an estimate of 491, yet with decimals
  // the exponent is "e+99" again and 492 fit.
  return ScientificLength(d, estimate + 1) <= kScientificMaxLength ? estimate + 1 : estimate;
}

std::string ScientificStr(double d, int32_t digits) {
  const InCLocale c;
  char format[99];
  std::snprintf(format, sizeof format, "%%.%de", digits);
  // Holds kScientificMaxLength characters and the closing zero; snprintf cuts a longer text but
  // still returns its full length.
  char text[499];
  const int n = std::snprintf(text, sizeof text, format, d);
  if (n < 0) return {};
  return std::string(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

namespace {

// Shortens a trailing run of '0' characters to a single '0'.
void TrimZeros(std::string& s) {
  size_t end = s.size();
  while (end > 1 && s[end - 1] == '0' && s[end - 2] == '0') --end;
  s.resize(end);
}

}  // namespace

std::string Str(double d) {
  char buffer[500] = {};
  {
    const InCLocale c;
    std::snprintf(buffer, sizeof buffer, "%.99f", d);
  }
  std::string s(buffer);
  TrimZeros(s);

  const size_t point = s.find('.');
  if (point != std::string::npos) {
    size_t significant = 0;  // characters before the point other than '0'
    for (size_t i = 0; i < point; ++i) significant += s[i] != '0';
    if (significant > 14) {
      s.resize(point);
    } else {
      size_t f = point + 1;
      while (f < s.size() && s[f] == '0') ++f;
      // The 15 places include those used before the point, a minus sign among them, while zeros
      // right after the point are free. 123.456 has significant 3 and f 4, so 16 characters stay:
      // "123." and 12 decimals.
      const size_t keep = f - significant + 15;
      if (keep < s.size()) s.resize(keep);
    }
  }
  // Only a text that still has its point may lose zeros: in a whole number cut at the point they
  // are digits.
  if (s.find('.') != std::string::npos) TrimZeros(s);
  return s;
}

int32_t DetectUnicodeMarker(std::string_view bytes) {
  const size_t n = bytes.size();
  if (n < 2) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (n >= 4) {
    switch (b(0)) {
      case 0x00: return b(1) == 0x00 && b(2) == 0xFE && b(3) == 0xFF ? 6 : 0;
      case 0xFF:
        // Tested before the two-byte mark, which is a prefix of this one.
        if (b(1) == 0xFE && b(2) == 0x00 && b(3) == 0x00) return 7;
        return b(1) == 0xFE ? 4 : 0;
      case 0xEF: return b(1) == 0xBB && b(2) == 0xBF ? 1 : 0;
      case 0xFE: return b(1) == 0xFF ? 3 : 0;
      default: return 0;
    }
  }
  if (n == 3) {
    switch (b(0)) {
      case 0xEF: return b(1) == 0xBB && b(2) == 0xBF ? 1 : 0;
      case 0xFF: return b(1) == 0xFE ? 4 : 0;
      case 0xFE: return b(1) == 0xFF ? 3 : 0;
      default: return 0;
    }
  }
  if (b(0) == 0xFF && b(1) == 0xFE) return 4;
  if (b(0) == 0xFE && b(1) == 0xFF) return 3;
  return 0;
}

std::optional<UnicodeMarker> UnicodeMarkerOf(int32_t kind) {
  using namespace std::string_view_literals;
  constexpr uint32_t kUTF8 = 0x08000100, kUTF16 = 0x100, kUTF32 = 0x0C000100;
  switch (kind) {
    case 1: return UnicodeMarker{"\xEF\xBB\xBF"sv, kUTF8};
    case 2: return UnicodeMarker{"\xFF\xFE"sv, kUTF16};
    case 3: return UnicodeMarker{"\xFE\xFF"sv, kUTF16};
    case 4: return UnicodeMarker{"\xFF\xFE"sv, kUTF16};
    // The sv suffix keeps the two zero bytes in the length; a plain C string would end before
    // them.
    case 5: return UnicodeMarker{"\xFF\xFE\x00\x00"sv, kUTF32};
    case 6: return UnicodeMarker{"\x00\x00\xFE\xFF"sv, kUTF32};
    case 7: return UnicodeMarker{"\xFF\xFE\x00\x00"sv, kUTF32};
    default: return std::nullopt;
  }
}

namespace {

// Zero bytes and spaces fall under 0x21. An operator such as '=' is no separator, so "a=true" is
// one word and stays.
bool IsSeparator(unsigned char c) { return c < 0x21 || c >= 0x80 || c == '(' || c == ')' || c == ',' || c == ';'; }

// word must be in lower case, and at + word.size() must not pass the end of text.
bool SpellsNoCase(std::string_view text, size_t at, std::string_view word) {
  for (size_t k = 0; k < word.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(text[at + k]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(word[k])) return false;
  }
  return true;
}

}  // namespace

std::string SQLReplaceBoolean(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 10);
  bool single = false, dbl = false;
  size_t run = 0;
  const size_t n = sql.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (c == '\'') {
      if (!dbl) single = !single;
    } else if (c == '"') {
      if (!single) dbl = !dbl;
    }
    // Counts the bytes of the current word, so 1 marks its first byte; quotes count as word bytes
    // too.
    run = IsSeparator(c) ? 0 : run + 1;
    // A word that starts here, outside quotes, with at least five bytes after it.
    if (!single && !dbl && run == 1 && n - i - 1 >= 5) {
      if (SpellsNoCase(sql, i, "false") && IsSeparator(static_cast<unsigned char>(sql[i + 5]))) {
        out.push_back('0');
        // With the loop's own step this lands on the separator, which is copied and sets run back
        // to 0.
        i += 4;
        continue;
      }
      if (SpellsNoCase(sql, i, "true") && IsSeparator(static_cast<unsigned char>(sql[i + 4]))) {
        out.push_back('1');
        i += 3;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  const size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  return out;
}

std::string ReplaceNonPrintable(std::string_view bytes, unsigned char replacement) {
  std::string out(bytes);
  for (char& ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) ch = static_cast<char>(replacement);
  }
  return out;
}

}  // namespace kzq::strings
