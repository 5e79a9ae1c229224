// Hex digits from bytes and back, and the laid-out dump.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "Hex.h"

namespace {

using kzq::strings::DecodeHex;
using kzq::strings::EncodeHex;
using kzq::strings::HexDump;
using kzq::strings::HexDumpLayout;
using namespace std::string_literals;

// The high half of a byte comes first. The last case is 17 bytes long, so it also covers a run
// with an odd byte at its end.
TEST(Hex, EncodesTwoUpperCaseDigitsPerByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""}, {"abc", "616263"}, {"\xFF", "FF"}, {"\x00\x01\x7F\x80"s, "00017F80"},
      {"\x0A\xBC\xDE\xF0\x12\x34\x56\x78\x9A\xA5\x5A\xC3\x3C\x0F\xF0\x00\x01"s, "0ABCDEF0123456789AA55AC33C0FF00001"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeHex(c.in), c.out) << c.out;
}

TEST(Hex, EncodesEveryByteValueAtEveryBlockPosition) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Cutting 0 to 19 bytes off the front moves each remaining value to other positions and varies
  // the length from 256 down to 237.
  for (size_t start = 0; start < 20; ++start) {
    const std::string in = all.substr(start);
    const std::string out = EncodeHex(in);
    // Must hold before the loop, which indexes out up to twice the input's length.
    ASSERT_EQ(out.size(), 2 * in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      // Without the unsigned cast a byte from 0x80 up could turn negative where char is signed,
      // and its upper half would index far outside the digits.
      const unsigned b = static_cast<unsigned char>(in[i]);
      ASSERT_EQ(out[2 * i], "0123456789ABCDEF"[b >> 4]) << start << " " << i;
      ASSERT_EQ(out[2 * i + 1], "0123456789ABCDEF"[b & 15]) << start << " " << i;
    }
    EXPECT_EQ(DecodeHex(out), in);
  }
}

// Characters are taken strictly in pairs and nothing is skipped. "41 42" splits into "41", " 4"
// and a lone "2": 0x41, then 0x04 with the blank as zero, and the odd last character is dropped.
// The long case uses the neighbours of the digit ranges, such as "/", ":", "@", "G" and "g", where
// a wrong bound would show.
TEST(Hex, DecodesDigitPairsAndCountsOtherCharactersAsZero) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"616263", "abc"},     {"6g", "\x60"},   {"a", ""},      {"", ""},
      {"41 42", "\x41\x04"}, {"4142x", "AB"},  {"ff", "\xFF"}, {"fF0a", "\xFF\x0A"},
      {"\xC3\xA9", "\x00"s}, {"zz", "\x00"s},  {"GG", "\x00"s},
      // A run long enough for the block decoder, with every kind of character.
      {"00112233445566778899AaBbCcDdEeFf:;@G`g\x7F\x80\xFF/ 1", "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF\x00\x00\x00\x00\x00\x01"s},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHex(c.in), c.out) << c.in;
}

// The digits are followed by hexlen * linelen copies of the filler, and the whole lines of that
// text are written. Input that fills its lines exactly therefore gets a further line of filler:
// "ABCD" at 2 by 4 has 8 digits and 8 fillers, so two lines. An empty filler counts as "0".
TEST(HexDump, LaysTheDigitsOutInLines) {
  const struct {
    std::string input;
    int32_t hexlen, linelen;
    std::string linestart, lineend, spacer, filler, out;
  } cases[] = {
      {"ABC", 2, 4, "", "|", " ", " ", "41 42 43   |"},
      {"ABCD", 2, 4, "", "|", " ", "", "41 42 43 44|00 00 00 00|"},
      {"AB", 3, 2, "", "", "-", ".", "414-2.."},
      {"ABC", 3, 2, "", "", "-", ".", "414-243...-..."},
      {"AB", 2, 1, "<", ">\n", "", "", "<41>\n<42>\n<00>\n"},
      // A filler of several characters: T = "4142" and four copies of "xy".
      {"AB", 2, 2, "", "/", ",", "xy", "41,42/xy,xy/xy,xy/"},
      // Groups that straddle the digits and the filler.
      {"\x01\x02\x03", 4, 1, "", "", "", "-", "0102" "03--"},
  };
  for (const auto& c : cases) {
    HexDumpLayout layout{c.hexlen, c.linelen, c.linestart, c.lineend, c.spacer, c.filler};
    EXPECT_EQ(HexDump(c.input, layout), c.out) << c.input << " " << c.hexlen << " " << c.linelen;
  }
}

TEST(HexDump, EveryLineHasTheSameLength) {
  const std::string input = "The quick brown fox";
  for (int32_t hexlen = 1; hexlen < 7; ++hexlen) {
    for (int32_t linelen = 1; linelen < 6; ++linelen) {
      for (std::string filler : {"", ".", "ab", "xyz"}) {
        HexDumpLayout layout{hexlen, linelen, "[", "]\n", " ", filler};
        const std::string out = HexDump(input, layout);
        // One character of line start, the digits, a spacer between groups but none after the
        // last, and two characters of line end.
        const size_t line = 1 + hexlen * linelen + (linelen - 1) + 2;
        const size_t f = filler.empty() ? 1 : filler.size();
        // Integer division drops the incomplete last line. The input's 19 bytes give 38 digits; at
        // 2 by 4 with "." that is (38 + 8) / 8 = 5 lines, with "xyz" (38 + 24) / 8 = 7.
        const size_t lines = (2 * input.size() + hexlen * linelen * f) / (hexlen * linelen);
        ASSERT_EQ(out.size(), lines * line) << hexlen << " " << linelen << " " << filler;
        // The digits come back from the groups in order.
        std::string digits;
        for (size_t k = 0; k < lines; ++k) {
          const std::string l = out.substr(k * line + 1, line - 3);
          for (char ch : l) {
            // No filler in the list contains a blank, so removing blanks takes out the spacers
            // alone.
            if (ch != ' ') digits += ch;
          }
        }
        ASSERT_EQ(digits.substr(0, 2 * input.size()), EncodeHex(input));
      }
    }
  }
}

TEST(HexDump, EmptyInputOrNonPositiveSizesGiveNothing) {
  // Two negative sizes have a positive product, so each size has to be tested by itself.
  for (auto [hexlen, linelen] : {std::pair{0, 4}, {2, 0}, {-1, 4}, {2, -3}, {INT32_MIN, INT32_MIN}}) {
    EXPECT_EQ(HexDump("ABC", {hexlen, linelen, "", "", "", ""}), "");
  }
  EXPECT_EQ(HexDump("", {2, 4, "", "", "", ""}), "");
}

TEST(HexDump, ResultsBeyondAHostStringAreRefused) {
  // Each would take more than 2^31 - 1 characters; sizes are counted in 64 bits.
  const HexDumpLayout huge[] = {
      {INT32_MAX, INT32_MAX, "", "", "", ""},
      {2, INT32_MAX, "", "", " ", ""},
      {2, 1, "", "", "", "x"},  // fits: two short lines
  };
  EXPECT_THROW(HexDump("A", huge[0]), std::bad_alloc);
  EXPECT_THROW(HexDump("A", huge[1]), std::bad_alloc);
  // Two digits and two fillers make two lines of two characters.
  EXPECT_EQ(HexDump("A", huge[2]), "41xx");
  const std::string filler(1 << 20, '.');
  // 4096 digits per line times a filler of 2^20 characters is 2^32 characters, although each
  // number alone is modest.
  EXPECT_THROW(HexDump("A", {2, 2048, "", "", "", filler}), std::bad_alloc);
}

}  // namespace
