/*
 * Converts between single bytes and UTF-16 units by table lookup, and writes the decoded text as
 * UTF-16 or UTF-8. Decoding indexes the forward table by byte; encoding uses the reverse table
 * that the constructor derives from it. The two shared pages are built on first use and only read
 * afterwards. The decode buffer size is computed separately, and the decoders here do not consult
 * it.
 */
#include "CodePages.h"

namespace kzq::strings {

const uint16_t escapecharsISO8859[256] = {
#define ROW(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14, b + 15
    ROW(0x00), ROW(0x10), ROW(0x20), ROW(0x30), ROW(0x40), ROW(0x50), ROW(0x60), ROW(0x70),
    ROW(0x80), ROW(0x90), ROW(0xA0), ROW(0xB0), ROW(0xC0), ROW(0xD0), ROW(0xE0), ROW(0xF0),
};

const uint16_t escapecharsCP1252[256] = {
    ROW(0x00), ROW(0x10), ROW(0x20), ROW(0x30), ROW(0x40), ROW(0x50), ROW(0x60), ROW(0x70),
    // 0x80 to 0x9F
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
    ROW(0xA0), ROW(0xB0), ROW(0xC0), ROW(0xD0), ROW(0xE0), ROW(0xF0),
#undef ROW
};

CodePage::CodePage(const uint16_t (&table)[256]) : table_(table) {
  for (int16_t& r : reverse_) r = -1;
  // Unit 0 shows why the order matters: in CP1252 it stands at 0x00 and at the undefined bytes
  // such as 0x81, and it must encode to 0x00.
  for (int b = 255; b >= 0; --b) reverse_[table[b]] = static_cast<int16_t>(b);  // the lowest index wins
}

const CodePage& CodePage::ISO8859() {
  static const CodePage page(escapecharsISO8859);
  return page;
}

const CodePage& CodePage::CP1252() {
  static const CodePage page(escapecharsCP1252);
  return page;
}

std::string EncodeCodePage(std::span<const uint16_t> units, const CodePage& page) {
  // The largest count accepted is 0x3FFFFFF8 units, which makes 0x7FFFFFF0 bytes.
  if (2 * int64_t{static_cast<int64_t>(units.size())} >= kRefusedHandleSize) return {};
  std::string out(units.size(), '\0');
  size_t w = 0;
  for (uint16_t u : units) {
    // A unit that is not held does not advance w, so later bytes close the gap and the resize
    // trims the rest.
    const int b = page.Byte(u);
    if (b >= 0) out[w++] = static_cast<char>(b);
  }
  out.resize(w);
  return out;
}

uint64_t CodePageDecodeBufferSize(uint64_t n) {
  const uint64_t first = n + 1024;
  if (2 * n <= first) return first;
  // The first unit that does not fit is written at the even position at or
  // just below the size; from then on a unit fails to fit every 1024 bytes,
  // and each growth goes to its position + 1025.
  const uint64_t p1 = first & ~uint64_t{1};
  const uint64_t last = 2 * n - 2;
  // For n = 3000 the buffer starts at 4024 and grows at position 4024 to 5049, then at 5048 to
  // 6073. The formula agrees: 4024 + 1974 / 1024 * 1024 + 1025 = 6073.
  return p1 + (last - p1) / 1024 * 1024 + 1025;
}

std::u16string DecodeCodePageUTF16(std::string_view bytes, const CodePage& page) {
  std::u16string out(bytes.size(), u'\0');
  const uint16_t* table = page.table();
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<char16_t>(table[static_cast<unsigned char>(bytes[i])]);
  return out;
}

void DecodeCodePageUTF8(std::string_view bytes, const CodePage& page, ByteBuffer& out) {
  // Each byte gives a unit below U+10000: at most three UTF-8 bytes.
  char* const start = out.Room(CheckedSize(3 * uint64_t{bytes.size()}));
  char* w = start;
  const uint16_t* table = page.table();
  for (unsigned char b : bytes) {
    const uint16_t u = table[b];
    if (u < 0x80) {
      *w++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *w++ = static_cast<char>(0xC0 | (u >> 6));
      *w++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *w++ = static_cast<char>(0xE0 | (u >> 12));
      *w++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  out.Commit(static_cast<size_t>(w - start));
}

std::string DecodeCodePageUTF8(std::string_view bytes, const CodePage& page) {
  // Reserving the worst case here means that the Room call in the other overload never has to grow
  // the buffer.
  ByteBuffer out(CheckedSize(3 * uint64_t{bytes.size()} + 1));
  DecodeCodePageUTF8(bytes, page, out);
  return out.str();
}

}  // namespace kzq::strings
