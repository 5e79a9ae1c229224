// The parts of UUID handling that need no host: the text forms of a 16-byte
// UUID, the validation and normalisation of UUID text, and the version-4 bits
// drawn from the C library's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kzq::uuid {

inline constexpr size_t kUUIDBytes = 16;

// Flags of the validation mode; other bits are ignored.
inline constexpr int32_t kWithoutBraces = 1;   // the result has no braces
inline constexpr int32_t kWithoutHyphens = 2;  // the result has no hyphens; the input may have them
inline constexpr int32_t kLenient = 4;         // missing brace or hyphens accepted, result normalised

// 32 upper-case hexadecimal digits, high nibble of each byte first.
std::string HexString(const uint8_t (&bytes)[kUUIDBytes]);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters, upper case.
std::string FormattedString(const uint8_t (&bytes)[kUUIDBytes]);

// Checks UUID text by `mode` and `requiredVersion` (0 any; 1 and 2 the
// version digit; 3, 4 and 5 the version digit and a variant digit of 8, 9, A
// or B; anything else rejects every input). Strict modes give the input
// itself, lenient ones the normalised copy; an invalid input gives "".
std::string Validate(std::string_view text, int32_t mode, int32_t requiredVersion);

// Fills `bytes` with a version-4 UUID drawn from `draw` (the C library's rand):
// eight draws per byte, lowest bit of each, the first draw the most
// significant bit; then the version nibble of byte 6 and, from one more
// draw, the variant nibble of byte 8 (8, 9, A or B).
void DrawRandomUUID(uint8_t (&bytes)[kUUIDBytes], int (*draw)());

}  // namespace kzq::uuid
