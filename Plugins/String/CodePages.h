// The single-byte code pages ISO-8859-1 and Windows-1252, through 256-entry
// tables of UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ByteBuffer.h"

namespace kzq::strings {

// Entry b is the UTF-16 unit of byte b; the five bytes that Windows-1252
// leaves undefined hold 0.
extern const uint16_t escapecharsISO8859[256];
extern const uint16_t escapecharsCP1252[256];

// A code page with its reverse table: for every unit, the lowest index whose
// entry holds it, so that a unit held by several entries takes the first.
class CodePage {
 public:
  explicit CodePage(const uint16_t (&table)[256]);
  static const CodePage& ISO8859();
  static const CodePage& CP1252();

  const uint16_t* table() const { return table_; }
  // The byte of a unit, or -1 when the code page does not hold it.
  int Byte(uint16_t unit) const { return reverse_[unit]; }

 private:
  const uint16_t* table_;
  int16_t reverse_[65536];
};

// Handle sizes that the code-page buffers refuse.
inline constexpr int64_t kRefusedHandleSize = 0x7FFFFFF1;

// Bytes of the units the code page holds; the others (surrogates included)
// leave nothing. Empty when the buffer of two bytes per unit is refused.
std::string EncodeCodePage(std::span<const uint16_t> units, const CodePage& page);

// The size that the decoding buffer reaches for n bytes: it starts at
// n + 1024 bytes and grows, whenever the next unit does not fit, to the write
// position + 1025. Decoding is refused when it reaches kRefusedHandleSize.
uint64_t CodePageDecodeBufferSize(uint64_t n);
// One UTF-16 unit (machine order) per byte, and the same text as UTF-8.
std::u16string DecodeCodePageUTF16(std::string_view bytes, const CodePage& page);
std::string DecodeCodePageUTF8(std::string_view bytes, const CodePage& page);
void DecodeCodePageUTF8(std::string_view bytes, const CodePage& page, ByteBuffer& out);

}  // namespace kzq::strings
