// UTF-8 as code points, both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Unicode.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

// Checks the conversion between code points and UTF-8 in both directions, and the removal of byte
// order marks. The encoding table sits on the edges of each sequence length and uses the
// replacement character U+FFFD for surrogates and values above 0x10FFFF. The decoding table sends
// every accepted row back through EncodeUTF8, so both directions have to agree.
TEST(AppendUTF8, WritesScalarValuesAndReplacesTheRest) {
  const struct {
    uint32_t c;
    // Rows holding a zero byte need the s suffix, because a plain literal would end at that byte.
    std::string bytes;
  } cases[] = {
      {0, "\0"s},          {0x7F, "\x7F"},          {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"}, {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendUTF8(out, c.c);
    EXPECT_EQ(out, c.bytes) << std::hex << c.c;
  }
}

TEST(DecodeUTF8, ReadsWellFormedTextOnly) {
  const struct {
    std::string bytes;
    bool ok;
    std::vector<uint32_t> points;
  } cases[] = {
      {"", true, {}},
      {"a\0b"s, true, {'a', 0, 'b'}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, {0xE9, 0x20AC, 0x1F600}},
      {"\xEF\xBB\xBF\xEF\xBF\xBE", true, {0xFEFF, 0xFFFE}},
      {"\xF4\x8F\xBF\xBF", true, {0x10FFFF}},
      {"\xC3", false, {}},              // cut short
      {"\xC3\x41", false, {}},          // no continuation byte
      {"\x80", false, {}},              // a lone continuation byte
      {"\xC0\xAF", false, {}},          // overlong
      {"\xE0\x80\xAF", false, {}},      // overlong
      {"\xED\xA0\x80", false, {}},      // a surrogate
      {"\xF4\x90\x80\x80", false, {}},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", false, {}},
      {"abc\xFF", false, {}},
  };
  for (const auto& c : cases) {
    // The leading 7 shows that decoding appends, and that a failure late in the input, as in
    // "abc\xFF", leaves no partial result behind.
    std::vector<uint32_t> out = {7};
    EXPECT_EQ(DecodeUTF8(c.bytes, out), c.ok) << c.bytes;
    std::vector<uint32_t> expected = {7};
    if (c.ok) expected.insert(expected.end(), c.points.begin(), c.points.end());
    EXPECT_EQ(out, expected) << c.bytes;
    if (c.ok) {
      // Rejected rows are left out, since their empty point list would encode to an empty string
      // and not to the input.
      EXPECT_EQ(EncodeUTF8(c.points), c.bytes);
    }
  }
}

// 0xFFFE goes only when it directly follows a dropped 0xFEFF; at the start it stays, and so does a
// second 0xFEFF.
TEST(WithoutByteOrderMarks, DropsALeadingMarkAndASwappedOneAfterIt) {
  const std::vector<uint32_t> cases[][2] = {
      {{0xFEFF, 'a'}, {'a'}},
      {{0xFEFF, 0xFFFE, 'a'}, {'a'}},
      {{0xFFFE, 'a'}, {0xFFFE, 'a'}},
      {{'a', 0xFEFF}, {'a', 0xFEFF}},
      {{0xFEFF, 0xFEFF}, {0xFEFF}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const auto out = WithoutByteOrderMarks(c[0]);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), c[1]);
  }
}

}  // namespace
