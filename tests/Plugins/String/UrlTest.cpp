// Percent-encoding for every option and its decoding.
#include <gtest/gtest.h>

#include <string>

#include "Url.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

// Checks percent-encoding and decoding under an options number that decides how space and plus are
// treated. Encoding is tried with fixed strings and with each of the 256 byte values alone,
// decoding with complete and broken escapes, and the last test runs one into the other.
TEST(Url, EncodesSpaceAndPlusByTheOptions) {
  const struct {
    // Only the low two bits matter in these rows: 4 acts like 0, 5 like 1 and -1 like 3.
    int32_t options;
    std::string out;
  } cases[] = {{0, "a%20b+c"}, {1, "a+b%2Bc"}, {2, "a%20b%2Bc"}, {3, "a%20b+c"}, {4, "a%20b+c"}, {5, "a+b%2Bc"},
               {-1, "a%20b+c"}};
  for (const auto& c : cases) EXPECT_EQ(EncodeUrl("a b+c", c.options), c.out) << c.options;
}

TEST(Url, KeepsLettersDigitsAndSixMarks) {
  std::string kept, escaped;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string out = EncodeUrl(one, 0);
    if (out == one) {
      kept += one;
    } else {
      // Room for the percent sign, two hex digits and the closing zero, as in "%7E".
      char expected[4];
      std::snprintf(expected, sizeof expected, "%%%02X", b);
      EXPECT_EQ(out, b == '+' ? "+" : expected) << b;
    }
  }
  EXPECT_EQ(kept, "!*+-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(EncodeUrl("~/\"", 0), "%7E%2F%22");
  EXPECT_EQ(EncodeUrl("\xC3\xA9", 0), "%C3%A9");
  EXPECT_EQ(EncodeUrl("", 0), "");
}

// Alternating options within one process would expose escapes carried over from an earlier call.
TEST(Url, EachCallChoosesItsOwnEscapes) {
  EXPECT_EQ(EncodeUrl(" ", 1), "+");
  EXPECT_EQ(EncodeUrl(" ", 0), "%20");
  EXPECT_EQ(EncodeUrl("+", 2), "%2B");
  EXPECT_EQ(EncodeUrl("+", 3), "+");
}

// A percent sign takes the next two characters whatever they are, and a bad or absent digit counts
// as 0. So "%4" gives 0x40, and "%%41" reads "%4" as its digits, giving 0x04 and then a plain "1".
TEST(Url, Decodes) {
  const struct {
    std::string in;
    int32_t options;
    std::string out;
  } cases[] = {
      {"a%20b+c", 0, "a b+c"}, {"a%20b+c", 1, "a b c"}, {"%41%4a", 0, "AJ"}, {"%zz", 0, "\0"s},
      {"ab%", 0, "ab\0"s},     {"%4", 0, "\x40"},       {"%", 0, "\0"s},   {"", 0, ""},
      {"+%2B", 3, " +"},       {"+", 2, "+"},           {"%C3%a9", 0, "\xC3\xA9"}, {"%%41", 0, "\x04" "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUrl(c.in, c.options), c.out) << c.in << " " << c.options;
}

TEST(Url, DecodingUndoesEncodingForEveryOption) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  for (int32_t options = 0; options < 4; ++options) {
    const std::string encoded = EncodeUrl(all, options);
    EXPECT_LE(encoded.size(), UrlEncodedBound(all.size()));
    // Space written as "+" needs the decoder's option; a literal "+" needs it clear.
    const int32_t decodeOptions = options == 1 ? 1 : 0;
    // Option 3 writes "+" literally but would decode it to a space, so its text is decoded with 0.
    EXPECT_EQ(DecodeUrl(encoded, decodeOptions), all) << options;
  }
}

}  // namespace
