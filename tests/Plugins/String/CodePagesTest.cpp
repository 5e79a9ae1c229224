// ISO-8859-1 and Windows-1252 both ways, and MySQL unescaping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePages.h"
#include "MySQL.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

std::vector<uint16_t> Units(std::u16string_view s) { return {s.begin(), s.end()}; }

TEST(CodePages, TheTablesHoldThePublishedCharacters) {
  // ISO-8859-1 maps each byte to the code point of the same value, so its table is the identity.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(escapecharsISO8859[b], b);
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(escapecharsCP1252[b], b);
    }
  }
  // Bytes without a character, such as 0x81, hold 0 in the table, the same value as byte 0. The
  // encoding and round-trip tests below have to allow for that.
  const std::pair<int, uint16_t> windows[] = {{0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x8A, 0x0160},
                                              {0x99, 0x2122}, {0x9F, 0x0178}, {0x81, 0}, {0x8D, 0},
                                              {0x8F, 0},      {0x90, 0},      {0x9D, 0}};
  for (auto [b, unit] : windows) EXPECT_EQ(escapecharsCP1252[b], unit) << b;
}

TEST(CodePages, Encodes) {
  // A unit that the page lacks is dropped without a substitute: U+0100 leaves nothing after 80 FF.
  // ISO-8859-1 does hold U+0080, while Windows-1252 has no byte for U+0081.
  const struct {
    const CodePage& page;
    std::u16string in;
    std::string out;
  } cases[] = {
      {CodePage::ISO8859(), u"a", "a"},
      {CodePage::ISO8859(), u"\u00E9", "\xE9"},
      {CodePage::ISO8859(), u"\u20AC", ""},
      {CodePage::ISO8859(), u"a\U0001F600", "a"},  // both halves of the pair leave nothing
      {CodePage::ISO8859(), u"\u0080\u00FF\u0100", "\x80\xFF"},
      {CodePage::CP1252(), u"\u20AC", "\x80"},
      {CodePage::CP1252(), u"\u0081", ""},
      {CodePage::CP1252(), u"\u00E9", "\xE9"},
      {CodePage::CP1252(), u"\0"s, "\0"s},  // the lowest index holding 0 is byte 0
      {CodePage::CP1252(), u"\u0178\u2122x", "\x9F\x99x"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeCodePage(Units(c.in), c.page), c.out) << c.out;
}

TEST(CodePages, Decodes) {
  EXPECT_EQ(DecodeCodePageUTF16("\x80", CodePage::CP1252()), u"\u20AC");
  // An undefined byte is not dropped on decoding; it becomes a zero unit, so the output keeps one
  // unit per input byte.
  EXPECT_EQ(DecodeCodePageUTF16("\x81", CodePage::CP1252()), u"\0"s);
  EXPECT_EQ(DecodeCodePageUTF16("\xC3\xA9", CodePage::ISO8859()), u"\u00C3\u00A9");
  // The input is taken as two single-byte characters, not as UTF-8, so each of them becomes two
  // bytes: C3 gives C3 83 and A9 gives C2 A9.
  EXPECT_EQ(DecodeCodePageUTF8("\xC3\xA9", CodePage::ISO8859()), "\xC3\x83\xC2\xA9");
  EXPECT_EQ(DecodeCodePageUTF8("a\x80\x9F\x81", CodePage::CP1252()), "a\xE2\x82\xAC\xC5\xB8\0"s);
  // 2000 units take 4000 bytes, more than the 2000 + 1024 that the growth rule starts with, so
  // this length calls for growth.
  EXPECT_EQ(DecodeCodePageUTF16(std::string(2000, 'x'), CodePage::CP1252()).size(), 2000u);
}

TEST(CodePages, EveryCharacterACodePageHoldsComesBack) {
  for (const CodePage* page : {&CodePage::ISO8859(), &CodePage::CP1252()}) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
      // Undefined bytes are left out because they decode to 0, which encodes back as byte 0 and
      // would break the round trip. Byte 0 itself stays in.
      if (b == 0 || page->table()[b] != 0) all += static_cast<char>(b);
    }
    const std::u16string units = DecodeCodePageUTF16(all, *page);
    EXPECT_EQ(EncodeCodePage(Units(units), *page), all);
    // The UTF-8 form is the UTF-16 form written as UTF-8.
    std::string utf8;
    // Three bytes are enough, since each unit is a whole code point below 0x10000 and no surrogate
    // pairs occur. 0x20AC becomes E2 82 AC.
    for (char16_t u : units) {
      if (u < 0x80) {
        utf8 += static_cast<char>(u);
      } else if (u < 0x800) {
        utf8 += static_cast<char>(0xC0 | (u >> 6));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        utf8 += static_cast<char>(0xE0 | (u >> 12));
        utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    EXPECT_EQ(DecodeCodePageUTF8(all, *page), utf8);
  }
}

TEST(CodePages, TheReverseTableFindsTheLowestIndex) {
  for (const CodePage* page : {&CodePage::ISO8859(), &CodePage::CP1252()}) {
    // The whole 16-bit range is tried, so units that the page lacks are covered too; for those
    // Byte must return -1.
    for (uint32_t unit = 0; unit < 65536; ++unit) {
      int lowest = -1;
      for (int k = 0; k < 256 && lowest < 0; ++k) {
        if (page->table()[k] == unit) lowest = k;
      }
      ASSERT_EQ(page->Byte(static_cast<uint16_t>(unit)), lowest) << unit;
    }
  }
}

// The decoding buffer as the growth rule makes it, one unit at a time.
uint64_t SimulatedBufferSize(uint64_t n) {
  // Sizes and positions are in bytes, two per unit. For n = 1025 the buffer starts at 2049; the
  // last unit, at position 2048, needs 2050, so the size becomes 2048 + 1025 = 3073. Up to n =
  // 1024 the first size is enough.
  uint64_t size = n + 1024;
  for (uint64_t pos = 0; pos < 2 * n; pos += 2) {
    if (pos + 2 > size) size = pos + 1025;
  }
  return size;
}

TEST(CodePages, TheDecodingBufferGrowsByTheRule) {
  // Each length up to 5999 is tried, which covers the first growth at 1025 and several later ones.
  for (uint64_t n = 0; n < 6000; ++n) ASSERT_EQ(CodePageDecodeBufferSize(n), SimulatedBufferSize(n)) << n;
  for (uint64_t n : {100000u, 1234567u}) EXPECT_EQ(CodePageDecodeBufferSize(n), SimulatedBufferSize(n)) << n;
  // Refused from about a gibibyte of input on.
  EXPECT_LT(CodePageDecodeBufferSize(0x3FFFF000), static_cast<uint64_t>(kRefusedHandleSize));
  // The simulation would take about a billion steps at this length, so the size is compared with
  // the limit alone. The units themselves need 2 * 0x3FFFFFF9 = 2147483634 bytes, just short of
  // 2^31.
  EXPECT_GE(CodePageDecodeBufferSize(0x3FFFFFF9), static_cast<uint64_t>(kRefusedHandleSize));
}

TEST(MySQL, UndoesBackslashEscapes) {
  // An unknown escape keeps its backslash, and case matters: \N stays as it is while \n becomes a
  // line feed. Pairs are consumed from the left, so three backslashes give two: the first pair
  // becomes one and the last, with nothing after it, is kept.
  const struct {
    std::string in, out;
  } cases[] = {
      {"\\n", "\n"},       {"\\0", "\0"s},      {"\\x", "\\x"},     {"ab\\", "ab\\"},   {"\\\\", "\\"},
      {"\\\"", "\""},      {"\\%", "%"},        {"\\'", "'"},       {"\\Z", "\x1A"},    {"\\_", "_"},
      {"\\b", "\b"},       {"\\r", "\r"},       {"\\t", "\t"},      {"\\\\n", "\\n"},   {"\\N", "\\N"},
      {"a\\%b\\_c", "a%b_c"}, {"", ""},         {"\\", "\\"},       {"\\\\\\", "\\\\"}, {"\\\xC3", "\\\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeMySQL(c.in), c.out) << c.in;
}

}  // namespace
