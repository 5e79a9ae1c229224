// Validation modes, text forms and the version-4 bits of UUIDs, without a host.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "UUIDValues.h"

namespace {

using kzq::uuid::Validate;

// A version 4 UUID (variant digit 9) and a version 1 UUID (variant digit C).
const std::string kV4Braced = "{6ba7b810-9dad-41d1-90b4-00c04fd430c8}";
// The braced, the bare and the digits-only text spell the same 16 bytes, so the expected results
// below can be built from one another.
const std::string kV4Bare = "6ba7b810-9dad-41d1-90b4-00c04fd430c8";
const std::string kV4Digits = "6ba7b8109dad41d190b400c04fd430c8";
// The version is the first digit of the third group, here 1, and the variant is the first digit of
// the fourth, here c.
const std::string kV1VariantC = "{6ba7b810-9dad-11d1-c0b4-00c04fd430c8}";

// Changes a copy and leaves braces and hyphens as they are. The cast is needed because toupper is
// undefined for negative values other than EOF.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The rows show the mode as three bits. 1 means no braces and 2 makes hyphens optional. Without 4
// the text must fit that form and comes back unchanged; with 4 the input is read leniently and
// written anew in upper case, in the form the other two bits ask for. So the braced text in mode 5
// (4 + 1) loses its braces, and in mode 6 (4 + 2) it keeps them and loses its hyphens.
TEST(UUIDValidate, ModesTable) {
  const struct {
    std::string input;
    int32_t mode;
    std::string expected;
  } rows[] = {
      // Braced and hyphenated, lower case.
      {kV4Braced, 0, kV4Braced},
      {kV4Braced, 4, Upper(kV4Braced)},
      {kV4Braced, 1, ""},
      {kV4Braced, 5, Upper(kV4Bare)},
      {kV4Braced, 2, kV4Braced},
      {kV4Braced, 6, "{" + Upper(kV4Digits) + "}"},
      // Without braces.
      {kV4Bare, 0, ""},
      {kV4Bare, 1, kV4Bare},
      {kV4Bare, 4, "{" + Upper(kV4Bare) + "}"},
      // No braces, hyphens optional.
      {kV4Bare, 3, kV4Bare},
      {kV4Digits, 3, kV4Digits},
      {kV4Bare, 7, Upper(kV4Digits)},
      {kV4Digits, 7, Upper(kV4Digits)},
      {kV4Digits, 1, ""},  // hyphens wanted, strictly
      {kV4Digits, 5, Upper(kV4Bare)},
      // Hyphens optional, braces wanted.
      {"{" + kV4Digits + "}", 2, "{" + kV4Digits + "}"},
      {"{" + kV4Digits + "}", 6, "{" + Upper(kV4Digits) + "}"},
      // After the closing brace: strictly nothing; leniently not even the brace is looked at.
      {kV4Braced + "x", 0, ""},
      {kV4Braced + "x", 4, Upper(kV4Braced)},
      {"{" + kV4Bare + "x", 4, Upper(kV4Braced)},
      {"{" + kV4Bare, 0, ""},
      {kV4Bare + "x", 1, ""},
      {kV4Bare + "}", 1, ""},
      {kV4Bare + "x", 5, Upper(kV4Bare)},
      // Mixed hyphens in a lenient mode.
      {"6ba7b8109dad-41d190b4-00c04fd430c8", 4, "{" + Upper(kV4Bare) + "}"},
      {"6ba7b8109dad-41d190b4-00c04fd430c8", 1, ""},
      // Other bits are ignored.
      {kV4Braced, 8, kV4Braced},
      {kV4Bare, 1 | 64, kV4Bare},
      // Not a UUID.
      {"", 0, ""},
      {"", 4, ""},
      {"", 7, ""},
      {"{6ba7b810-9dad-41d1-90b4-00c04fd430cg}", 0, ""},
      {"{6ba7b810-9dad-41d1-90b4-00c04fd430c}", 0, ""},
      {"{6ba7b81-09dad-41d1-90b4-00c04fd430c8}", 4, ""},
      {"{6ba7b810 9dad 41d1 90b4 00c04fd430c8}", 4, ""},
      {"6ba7b810-9dad-41d1-90b4-00c04fd430c", 7, ""},
  };
  // Version 0 asks for no particular version, so only the mode decides here.
  for (const auto& row : rows) {
    EXPECT_EQ(Validate(row.input, row.mode, 0), row.expected) << row.input << " mode " << row.mode;
  }
}

// Version 0 accepts any version, 1 to 5 must match the version digit, and -1, 6 and 7 refuse
// everything tried. The variant digit matters for version 4, where c and 7 are refused, but not
// for versions 1 and 2, which pass with c.
TEST(UUIDValidate, RequiredVersionTable) {
  const std::string v1 = "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}";
  const std::string v2 = "{6ba7b810-9dad-21d1-c0b4-00c04fd430c8}";
  const std::string v3 = "{6ba7b810-9dad-31d1-a0b4-00c04fd430c8}";
  // An upper-case variant digit in otherwise lower-case text: the check must not depend on case.
  const std::string v3VariantUpper = "{6ba7b810-9dad-31d1-B0b4-00c04fd430c8}";
  const std::string v5 = "{6ba7b810-9dad-51d1-b0b4-00c04fd430c8}";
  const std::string v4VariantC = "{6ba7b810-9dad-41d1-c0b4-00c04fd430c8}";
  const std::string v4Variant7 = "{6ba7b810-9dad-41d1-70b4-00c04fd430c8}";
  const struct {
    std::string input;
    int32_t version;
    bool passes;
  } rows[] = {
      {kV1VariantC, 0, true},  {kV1VariantC, 1, true},  {kV1VariantC, 4, false}, {v1, 1, true},
      {v1, 2, false},          {v2, 2, true},           {v3, 3, true},           {v3VariantUpper, 3, true},
      {v5, 5, true},           {v5, 4, false},          {kV4Braced, 4, true},    {v4VariantC, 0, true},
      {v4VariantC, 4, false},  {v4Variant7, 4, false},  {kV4Braced, 6, false},   {kV4Braced, -1, false},
      {kV4Braced, 7, false},   {kV1VariantC, 6, false}, {kV1VariantC, -1, false},
  };
  for (const auto& row : rows) {
    // Run strictly and leniently, because lenient reading must not relax the version check.
    for (int32_t mode : {0, 4}) {
      const std::string result = Validate(row.input, mode, row.version);
      // Only emptiness is compared, since the two modes return the same UUID in different case.
      EXPECT_EQ(!result.empty(), row.passes) << row.input << " version " << row.version << " mode " << mode;
    }
  }
}

TEST(UUIDText, HexAndFormattedForms) {
  // Starts with 0x00 and 0x01 so that a dropped leading zero would show, and uses all sixteen hex
  // digits.
  const uint8_t bytes[16] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd,
                             0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x10};
  EXPECT_EQ(kzq::uuid::HexString(bytes), "000123456789ABCDEFFEDCBA98765410");
  EXPECT_EQ(kzq::uuid::FormattedString(bytes), "{00012345-6789-ABCD-EFFE-DCBA98765410}");
  // Bytes with the top bit set would come out with extra digits if they were widened as signed
  // values.
  const uint8_t ones[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(kzq::uuid::FormattedString(ones), "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
  // The formatted form validates in every mode that wants braces and hyphens.
  EXPECT_EQ(Validate(kzq::uuid::FormattedString(bytes), 0, 0), kzq::uuid::FormattedString(bytes));
}

// Draws from a fixed sequence, counting the draws.
const int* gSequence = nullptr;
int gSequenceLength = 0;
int gDraws = 0;
// A plain function, since DrawRandomUUID is handed its address; the sequence and the counter are
// therefore globals that each test sets before drawing. The index wraps round, so a short pattern
// can feed any number of draws, but the length must not be zero.
int Draw() { return gSequence[gDraws++ % gSequenceLength]; }

// Only the parity of each draw counts: 7 and 3 are odd, the six between them even, which gives the
// bits 10000001.
TEST(UUIDRandom, BitsComeFromTheLowestBitOfEachDrawMostSignificantFirst) {
  // 1, 0, 0, 0, 0, 0, 0, 1 repeated makes every byte 0x81 before the version and variant.
  const int pattern[] = {7, 2, 4, 6, 8, 10, 12, 3};
  gSequence = pattern;
  gSequenceLength = 8;
  gDraws = 0;
  uint8_t bytes[16];
  kzq::uuid::DrawRandomUUID(bytes, &Draw);
  // 16 bytes of 8 bits take 128 draws, and the variant takes one more.
  EXPECT_EQ(gDraws, 129);
  for (int i = 0; i < 16; ++i) {
    if (i == 6) {
      // The upper nibble of 0x81 is replaced by the version 4, and the lower one, 1, stays as
      // drawn.
      EXPECT_EQ(bytes[i], 0x41);
    } else if (i == 8) {
      // The 129th draw is 7: 8 + 7 mod 4 = 11, upper nibble B.
      EXPECT_EQ(bytes[i], 0xB1);
    } else {
      EXPECT_EQ(bytes[i], 0x81) << i;
    }
  }
}

// The nibble is 8 plus the last draw modulo 4, so 4 gives 8 again and 2147483647, which leaves 3,
// gives B.
TEST(UUIDRandom, VariantNibbleFollowsTheLastDraw) {
  const struct {
    int last;
    uint8_t nibble;
  } rows[] = {{0, 0x8}, {1, 0x9}, {2, 0xA}, {3, 0xB}, {4, 0x8}, {2147483647, 0xB}};
  for (const auto& row : rows) {
    // 128 draws of 0, then the variant draw.
    static int sequence[129];
    // The array is static and keeps the previous row's values, so it is filled afresh each time.
    for (int& v : sequence) v = 0;
    sequence[128] = row.last;
    gSequence = sequence;
    // As long as the number of draws, so the last one reads the row's value without wrapping
    // round.
    gSequenceLength = 129;
    gDraws = 0;
    uint8_t bytes[16];
    kzq::uuid::DrawRandomUUID(bytes, &Draw);
    EXPECT_EQ(bytes[8] >> 4, row.nibble) << row.last;
    EXPECT_EQ(bytes[6], 0x40);
    const std::string formatted = kzq::uuid::FormattedString(bytes);
    EXPECT_EQ(formatted[15], '4');
    // Ties the generator to the validator: every variant nibble it can produce passes the version
    // 4 check.
    EXPECT_FALSE(Validate(formatted, 0, 4).empty()) << formatted;
  }
}

}  // namespace
