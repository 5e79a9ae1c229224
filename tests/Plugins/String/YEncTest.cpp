// yEnc data decoding.
#include <gtest/gtest.h>

#include <string>

#include "YEnc.h"

namespace {

using kzq::strings::DecodeYEnc;
using namespace std::string_literals;

// Checks yEnc decoding, which subtracts 42 modulo 256 from a byte and a further 64 when "="
// precedes it: "=\x6A" is 106 - 64 - 42 = 0. Line breaks are decoded like other bytes.
TEST(YEnc, SubtractsFortyTwoAndUndoesEscapes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x2A", "\0"s},             {"\x29", "\xFF"},         {"=\x6A", "\0"s},       {"=\x7D", "\x13"},
      {"\x72\x8F\x96", "Hel"},     {"\r\n", "\xE3\xE0"},     {"", ""},
      {"=", ""},                   {"ab=", "\x37\x38"},      // a last "=" has nothing to escape
      {"==", "\xD3"},              {"=\x3D\x3D", "\xD3"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeYEnc(c.in), c.out) << c.in;
}

TEST(YEnc, TheResultIsOneByteShorterPerEscape) {
  std::string encoded;
  std::string plain;
  for (int b = 0; b < 256; ++b) {
    // The cast wraps the sum, so 214 + 42 becomes 0 and needs an escape.
    const unsigned char e = static_cast<unsigned char>(b + 42);
    if (e == 0 || e == '\n' || e == '\r' || e == '=') {
      encoded += '=';
      encoded += static_cast<char>(e + 64);
    } else {
      encoded += static_cast<char>(e);
    }
    plain += static_cast<char>(b);
  }
  EXPECT_EQ(DecodeYEnc(encoded), plain);
  // Exactly four values are escaped, so 260 encoded bytes give 256.
  EXPECT_EQ(DecodeYEnc(encoded).size(), encoded.size() - 4);
}

}  // namespace
