// Conversions between the host's text encodings.
//
// The host names an encoding by a 32-bit code. This component decodes bytes
// in any of those encodings to Unicode scalar values, encodes scalar values
// back to bytes, and converts directly between two encodings. It has no
// dependency on the rest of the host and never fails on data: whatever the
// input bytes, a conversion between two known encodings produces text.
//
// Rules:
// - A character the target encoding cannot hold becomes one '?'.
// - The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
//   0x9D) stand for U+0081, U+008D, U+008F, U+0090 and U+009D and back, so
//   every byte survives a round trip through Unicode.
// - Malformed input decodes to U+FFFD: each bad UTF-8 sequence (a byte that
//   cannot start a sequence, a sequence cut short, an overlong form, an
//   encoded surrogate, a value above U+10FFFF) gives one U+FFFD; an unpaired
//   UTF-16 surrogate gives one; a UTF-32 value that is a surrogate or above
//   U+10FFFF gives one; an ASCII byte of 0x80 or above gives one.
// - A UTF-16 or UTF-32 text whose length is not a whole number of units
//   ignores the incomplete unit at its end.
// - kBytes declares no encoding: converting from or to it copies the bytes
//   unchanged. Decoded or encoded on its own it reads as ISO Latin-1.
// - UTF-16 and UTF-32 are in the machine's byte order; a byte-order mark is
//   an ordinary character and is neither added nor removed.
// - Null bytes (or a null text) read as an empty text, whatever the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kzq::text {

inline constexpr uint32_t kMacRoman = 0;
inline constexpr uint32_t kUTF16 = 0x100;
inline constexpr uint32_t kLatin1 = 0x201;
inline constexpr uint32_t kWindows1252 = 0x500;
inline constexpr uint32_t kASCII = 0x600;
inline constexpr uint32_t kUTF8 = 0x08000100;
inline constexpr uint32_t kUTF32 = 0x0C000100;
inline constexpr uint32_t kBytes = 0xFFFF;

// True for the eight codes above.
bool IsKnownEncoding(uint32_t encoding);

// The encoding's name ("macintosh", "UTF-16", "ISO-8859-1", "windows-1252",
// "US-ASCII", "UTF-8"; "ISO-8859-1" for kBytes); nullptr for kUTF32, which
// has no name, and for unknown codes.
const char* EncodingName(uint32_t encoding);

// The code whose name is `name`, compared without regard to ASCII letter
// case. "ISO-8859-1" gives kLatin1.
std::optional<uint32_t> EncodingFromName(std::string_view name);

// Decodes `length` bytes in `from` to scalar values (never a surrogate or a
// value above U+10FFFF). An unknown code or null bytes give an empty text.
std::u32string Decode(const void* bytes, size_t length, uint32_t from);

// Encodes `count` values to bytes in `to`. A value that is no Unicode scalar
// value (a surrogate or above U+10FFFF) is taken as U+FFFD. An unknown code
// gives an empty result.
std::string Encode(const char32_t* text, size_t count, uint32_t to);

// Converts `length` bytes in `from` to `to`, replacing `out`. Gives the same
// bytes as Encode(Decode(...)) except where kBytes is involved. False (and
// `out` untouched) only when either code is unknown.
bool Convert(const void* bytes, size_t length, uint32_t from, uint32_t to, std::string& out);

// True when the bytes are well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF). An empty text is valid.
bool IsValidUTF8(const void* bytes, size_t length);

}  // namespace kzq::text
