// Number formatting, random bytes, byte-order marks, SQL Boolean words and
// the replacement of non-printable bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kzq::strings {

// d in exponent form with `digits` decimals, as "%.<digits>e" writes it.
// Texts are at most kScientificMaxLength characters; ScientificDigitsLimit
// gives the highest number of decimals whose text stays within that for d.
inline constexpr int32_t kScientificMaxLength = 498;
int32_t ScientificDigitsLimit(double d);
// Requires 0 <= digits <= ScientificDigitsLimit(d).
std::string ScientificStr(double d, int32_t digits);

// d in fixed-point form with at most 15 significant characters and at least
// one decimal ("1.0", "0.50", "0.333333333333333").
std::string Str(double d);

// `length` bytes of the generator `next` (called once per byte): the low
// eight bits, or 32 + value mod 96 for ASCII.
template <typename Generator>
std::string RandomBytes(int32_t length, bool ascii, Generator next) {
  if (length < 1) return {};
  std::string out(static_cast<size_t>(length), '\0');
  for (char& c : out) {
    const int v = next();
    c = static_cast<char>(ascii ? 32 + v % 96 : v & 0xFF);
  }
  return out;
}

// Byte-order-mark codes: 1 UTF-8, 2 UTF-16 in machine order, 3 UTF-16 BE,
// 4 UTF-16 LE, 5 UTF-32 in machine order, 6 UTF-32 BE, 7 UTF-32 LE.
int32_t DetectUnicodeMarker(std::string_view bytes);

struct UnicodeMarker {
  std::string_view bytes;
  uint32_t encoding;  // host encoding code of the mark
};
std::optional<UnicodeMarker> UnicodeMarkerOf(int32_t kind);

// SQL text with the words true and false (any letter case, outside quotes,
// standing alone) written as 1 and 0; the result ends before its first zero byte.
std::string SQLReplaceBoolean(std::string_view sql);

// Every byte below 0x20 or from 0x80 up replaced by `replacement`.
std::string ReplaceNonPrintable(std::string_view bytes, unsigned char replacement);

}  // namespace kzq::strings
