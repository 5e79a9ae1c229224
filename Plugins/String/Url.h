// Percent-encoding and percent-decoding of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kzq::strings {

// The largest output of EncodeUrlInto for n bytes, counted in 64 bits: in a
// 32-bit word it passes 2^32 from 1,431,655,762 bytes on.
inline constexpr uint64_t UrlEncodedBound(size_t n) { return 3 * uint64_t{n} + 10; }

// Letters, digits and ! * - . @ _ stay; every other byte becomes "%" and two
// upper-case digits. Space and "+" follow options & 3: 0 "%20" and "+",
// 1 "+" and "%2B", 2 "%20" and "%2B", 3 "%20" and "+". Returns the length written.
size_t EncodeUrlInto(const unsigned char* bytes, size_t n, int32_t options, char* out);
std::string EncodeUrl(std::string_view bytes, int32_t options);
// The exact length EncodeUrlInto writes, counted in 64 bits.
uint64_t UrlEncodedLength(const unsigned char* bytes, size_t n, int32_t options);

// "%" and the next two bytes as hexadecimal digits (a non-digit, or a digit
// missing at the end of the text, counts 0); "+" is a space when bit 0 of
// options is set. Returns the length written, at most n.
size_t DecodeUrlInto(const unsigned char* bytes, size_t n, int32_t options, unsigned char* out);
std::string DecodeUrl(std::string_view bytes, int32_t options);

}  // namespace kzq::strings
