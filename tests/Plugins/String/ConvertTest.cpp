// Number texts, random bytes, byte-order marks, SQL Booleans and non-printable bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Convert.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

TEST(Str, KeepsAtMostFifteenSignificantCharacters) {
  // Digits are cut off, not rounded: the double nearest 0.3 lies just below it and prints as
  // 0.299999999999999. A minus sign uses up one of the fifteen places, so -1/3 shows one 3 fewer
  // than 1/3. Zeros do not count, which is why 1e20 still has room for its ".0".
  const struct {
    double d;
    std::string text;
  } cases[] = {
      {1, "1.0"},
      {0.5, "0.50"},
      {0, "0.0"},
      {0.1, "0.10"},
      {0.3, "0.299999999999999"},
      {1.0 / 3, "0.333333333333333"},
      {-1.0 / 3, "-0.33333333333333"},
      {100.5, "100.50"},
      {1234567891234567, "1234567891234567"},
      {1e20, "100000000000000000000.0"},
      {2, "2.0"},
      {1.5, "1.50"},
      {-2.25, "-2.250"},
      {123456789012345.6, "123456789012345.5"},  // the zero does not count: 14 significant
      {123456789123456.7, "123456789123456"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.d), c.text) << c.d;
  // Only the beginning is compared, so whatever may follow "nan" is accepted.
  EXPECT_EQ(Str(std::nan("")).find("nan"), 0u);
}

TEST(Str, WritesTheLargestAndSmallestDoubles) {
  EXPECT_EQ(Str(std::numeric_limits<double>::max()).size(), 309u);  // no point: more than 14 significant
  EXPECT_EQ(Str(-std::numeric_limits<double>::max())[0], '-');
  // The value is about 4.9e-324, far below the digits that are kept, so it prints just like zero.
  EXPECT_EQ(Str(std::numeric_limits<double>::denorm_min()), "0.0");
}

TEST(ScientificStr, WritesTheExponentForm) {
  // The digits count only those after the point; with 0 of them the point goes too. Infinity
  // ignores the count.
  const struct {
    double d;
    int32_t digits;
    std::string text;
  } cases[] = {
      {0, 3, "0.000e+00"}, {1234.5, 2, "1.23e+03"}, {-1e-300, 1, "-1.0e-300"}, {5, 0, "5e+00"},
      {std::numeric_limits<double>::infinity(), 10, "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScientificStr(c.d, c.digits), c.text) << c.d;
}

TEST(ScientificStr, TheDigitsLimitKeepsTheExponent) {
  // The values sit where the exponent's width could be misjudged. Without digits 9.99e99 rounds to
  // "1e+100", one character longer than its real exponent form, so a limit measured from that text
  // would come out one too small and the length check would fail.
  for (double d : {0.0, 1.0, -1.0, 1e100, 9.99e99, -9.6, -1e-300, 4.9e-324, 1.7e308}) {
    const int32_t limit = ScientificDigitsLimit(d);
    const std::string text = ScientificStr(d, limit);
    EXPECT_EQ(text.size(), static_cast<size_t>(kScientificMaxLength)) << d;
    EXPECT_NE(text.find('e'), std::string::npos) << d;
  }
  // The three terms are the full length, the text without digits, and the point: 498 - 5 - 1 = 492
  // digits.
  EXPECT_EQ(ScientificDigitsLimit(1.0), 498 - 5 - 1);    // "1e+00"
  EXPECT_EQ(ScientificDigitsLimit(-1e-300), 498 - 7 - 1);  // "-1e-300"
  EXPECT_EQ(ScientificDigitsLimit(std::nan("")), INT32_MAX);
}

TEST(RandomBytes, DrawsOneValuePerByte) {
  // A counter stands in for the random source, which makes the bytes predictable and shows how
  // often it was called.
  int next = 0;
  auto counter = [&next] { return next++ * 37 + 1000; };
  EXPECT_EQ(RandomBytes(0, false, counter), "");
  EXPECT_EQ(RandomBytes(-5, true, counter), "");
  // An empty or negative request must not draw from the source at all.
  EXPECT_EQ(next, 0);
  const std::string raw = RandomBytes(3, false, counter);
  EXPECT_EQ(raw, "\xE8\x0D\x32"s);  // 1000, 1037, 1074: low eight bits
  // Starting over lets the expected value below be worked out from the index alone. The first draw
  // is 1000, and 1000 % 96 = 40 gives byte 72.
  next = 0;
  const std::string ascii = RandomBytes(200, true, counter);
  ASSERT_EQ(ascii.size(), 200u);
  for (size_t i = 0; i < ascii.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(ascii[i]), 32 + (static_cast<int>(i) * 37 + 1000) % 96);
  }
  // The ASCII range runs from 0x20 to 0x7F, both included.
  EXPECT_EQ(RandomBytes(2, true, [v = 95]() mutable { return v++; }), "\x7F ");
}

TEST(UnicodeMarkers, DetectsTheMarkAtTheStart) {
  // FF FE begins both the little-endian UTF-16 and UTF-32 marks, so the longer one has to be tried
  // first: FF FE 00 00 gives 7, while FF FE 00 falls back to 4. An incomplete mark such as EF BB
  // gives 0.
  const struct {
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"\xFF\xFE\x00\x00"s, 7}, {"\xFF\xFE\x41\x00"s, 4}, {"\xFF\xFE\x00"s, 4}, {"\xEF\xBB"s, 0},
      {"\x00\x00\xFE\xFF"s, 6}, {"\x00\x41"s, 0},         {"\xEF\xBB\xBF"s, 1}, {"\xEF\xBB\xBFx"s, 1},
      {"\xFE\xFF"s, 3},         {"\xFF\xFE"s, 4},         {"\xFE\xFFxy"s, 3},   {"\xFE\xFF\x00"s, 3},
      {"\xFF"s, 0},             {""s, 0},                 {"\x00\x00\xFE"s, 0}, {"\xFF\xFF\x00\x00"s, 0},
      {"\xEF\xBF\xBF"s, 0},     {"\x00\x00\xFE\xFE"s, 0}, {"abcd", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectUnicodeMarker(c.bytes), c.code) << c.bytes.size();
}

TEST(UnicodeMarkers, GivesTheMarkOfEachCode) {
  const struct {
    int32_t kind;
    std::string bytes;
    uint32_t encoding;
  } cases[] = {
      {1, "\xEF\xBB\xBF", 0x08000100}, {2, "\xFF\xFE", 0x100},         {3, "\xFE\xFF", 0x100},
      {4, "\xFF\xFE", 0x100},          {5, "\xFF\xFE\x00\x00"s, 0x0C000100}, {6, "\x00\x00\xFE\xFF"s, 0x0C000100},
      {7, "\xFF\xFE\x00\x00"s, 0x0C000100},
  };
  for (const auto& c : cases) {
    auto mark = UnicodeMarkerOf(c.kind);
    ASSERT_TRUE(mark.has_value()) << c.kind;
    // The expected texts with zero bytes carry the s suffix; without it they would end at the
    // first zero, and code 6 would compare against an empty string.
    EXPECT_EQ(std::string(mark->bytes), c.bytes) << c.kind;
    EXPECT_EQ(mark->encoding, c.encoding) << c.kind;
    // Each explicit mark is detected as its own code.
    if (c.kind != 2 && c.kind != 5) {
      EXPECT_EQ(DetectUnicodeMarker(std::string(mark->bytes)), c.kind) << c.kind;
    }
  }
  for (int32_t kind : {0, 8, -1, 1000}) EXPECT_FALSE(UnicodeMarkerOf(kind).has_value());
}

TEST(SQLReplaceBoolean, WritesStandaloneWordsOutsideQuotesAsDigits) {
  // A word is replaced only if at least five bytes follow its first letter. For false that means
  // just a separator, but true needs one more byte behind it, so "x = true)" stays and "TRUE;x"
  // changes. An equals sign is not a separator, and quoted text is copied as it is.
  const struct {
    std::string in, out;
  } cases[] = {
      {"WHERE a = true AND b = FALSE ORDER BY c", "WHERE a = 1 AND b = 0 ORDER BY c"},
      {"VALUES (true, false)", "VALUES (1, 0)"},
      {"x = true)", "x = true)"},
      {"x = true", "x = true"},
      {"x = 'true' AND y = 'a false b' ", "x = 'true' AND y = 'a false b' "},
      {"x = \"true\" AND y = \"false\" ", "x = \"true\" AND y = \"false\" "},
      {"trueish ", "trueish "},
      {"untrue ", "untrue "},
      {"TRUE;x", "1;x"},
      {"a=true ", "a=true "},
      {"a = tRuE    ", "a = 1    "},
      {"fAlSe,x", "0,x"},
      {"false ", "0 "},      // five bytes follow the f
      {"true ", "true "},    // only four follow the t
      {"\"it's\" true x", "\"it's\" 1 x"},        // a single quote inside double quotes changes nothing
      {"'say \"hi' true x", "'say \"hi' 1 x"},    // a double quote inside single quotes neither
      {"true\xC3\xA9xx", "1\xC3\xA9xx"},          // bytes from 0x80 up separate words
      {"true\ttrue\nfalse\r1234", "1\t1\n0\r1234"},
      {"x\0 true "s, "x"},                        // the result ends before its first zero byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SQLReplaceBoolean(c.in), c.out) << c.in;
}

TEST(ReplaceNonPrintable, ReplacesBytesOutsideTheRange) {
  // Bytes from 0x20 to 0x7F stay, 0x7F included. The rule works on bytes and not on characters, so
  // a two-byte UTF-8 letter becomes two replacements. The replacement may itself lie outside the
  // range, as 0xE9 does.
  const struct {
    std::string in;
    unsigned char with;
    std::string out;
  } cases[] = {
      {"a\tb\rc\xE9", '.', "a.b.c."}, {" ~\x7F", '.', " ~\x7F"}, {"\xC3\xA9", '.', ".."},
      {"\x00\x1F\x20\x80\xFF"s, 'X', "XX XX"}, {"", '.', ""}, {"\x01", 0xE9, "\xE9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceNonPrintable(c.in, c.with), c.out) << c.in;
}

}  // namespace
