// Comparisons, counts, ASCII tests and string distances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kzq::strings {

// Three-way order of byte sequences: empty is smaller than non-empty; two
// non-empty sequences compare over the longer length with the shorter one
// extended by zero bytes, by unsigned byte values. -1, 0 or 1.
int32_t CompareBytes(std::string_view a, std::string_view b);

// Non-overlapping occurrences of `find` in `s`, leftmost first; 0 when
// either is empty.
int32_t CountOccurrences(std::string_view s, std::string_view find);

// Whether every byte passes the test of `mode`: 0 below 0x80, 1 printable
// ASCII (0x20 to 0x7F), 2 at least 0x20. False for empty text and any other mode.
bool IsASCII(std::string_view s, int32_t mode);

// A distance, or the size of the scratch memory it could not have.
struct Distance {
  double value = 0;
  int64_t failedBytes = 0;  // 0 when the scratch memory was had
};

// 1 minus the Jaro-Winkler similarity of two code point sequences: 0 for
// equal sequences, 1 for nothing in common. On a failed allocation of a flag
// array, value 0 and the size of that array.
Distance JaroWinklerDistance(std::span<const uint32_t> a, std::span<const uint32_t> b);

// Optimal string alignment distance divided by the shorter length; 1 when
// either is empty. Its matrix of (n + 1) * (m + 1) 32-bit cells must be
// countable in a signed 32-bit byte count and allocatable, else value 1 and
// the matrix's real size.
Distance LevenshteinDistance(std::span<const uint32_t> a, std::span<const uint32_t> b);

}  // namespace kzq::strings
