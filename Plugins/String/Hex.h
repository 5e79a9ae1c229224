// Hexadecimal text from bytes and back, and the laid-out hex dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kzq::strings {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the two upper-case digits of each of the n bytes, high half first:
// 2 * n characters.
void EncodeHexInto(const unsigned char* bytes, size_t n, char* out);
std::string EncodeHex(std::string_view bytes);

// The value of one digit character: 0 to 9, 10 to 15 for A-F and a-f, 0 for
// anything else.
unsigned HexDigitValue(unsigned char c);

// Reads `pairs` pairs of characters into bytes, value(first) * 16 +
// value(second). Every character takes part in the pairing.
void DecodeHexInto(const char* text, size_t pairs, unsigned char* out);
// floor(length / 2) bytes; a last unpaired character is ignored.
std::string DecodeHex(std::string_view text);

struct HexDumpLayout {
  int32_t hexlen = 2;    // digits per group
  int32_t linelen = 16;  // groups per line
  std::string_view linestart, lineend, spacer;
  std::string_view filler;  // empty stands for "0"
};

// The digits of `input` laid out in lines of `linelen` groups of `hexlen`
// digits, padded at the end with the filler; a last partial line is dropped.
// Empty for empty input or a non-positive hexlen or linelen. Sizes are
// computed in 64 bits; a result longer than a host string can hold throws
// std::bad_alloc.
std::string HexDump(std::string_view input, const HexDumpLayout& layout);

}  // namespace kzq::strings
