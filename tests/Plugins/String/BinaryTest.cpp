// AND, OR and XOR with a repeating mask, and concatenation.
#include <gtest/gtest.h>

#include <string>

#include "Binary.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

// The byte rule, one byte at a time.
std::string Reference(std::string_view a, std::string_view m, int64_t start, char op, bool mix = false) {
  // Serves as the slow model for the tests below. The mask must not be empty, because its size is
  // the divisor. A start beyond the mask is reduced by the same modulo.
  std::string out;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = a[i], k = m[(start + i) % m.size()];
    unsigned char r = op == '&' ? x & k : op == '|' ? x | k : x ^ k;
    // Only the low eight bits of the position are mixed in, so position 256 mixes in 0 again.
    if (mix) r ^= static_cast<unsigned char>(i);
    out += static_cast<char>(r);
  }
  return out;
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The shifted term adds 32 for every 256 bytes, so the pattern repeats only after 2048 bytes. A
  // fast path that reads from the wrong block is then likely to show up as a mismatch.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 3)) & 0xFF);
  return s;
}

TEST(Binary, AndAndOrRepeatTheMaskOverTheFirstString) {
  EXPECT_EQ(And("abc", ""), "");
  EXPECT_EQ(Or("", "abc"), "");
  EXPECT_EQ(Or("\x01\x02\x03\x04\x05\x06\x07", "\x10\x20\x40"), "\x11\x22\x43\x14\x25\x46\x17");
  // With a mask longer than the text only its first bytes count: FF & F0 = F0 and 0F & 3C = 0C.
  EXPECT_EQ(And("\xFF\x0F", "\xF0\x3C\x00\x00\x00\x00\x00\x00\x00\x00"s), "\xF0\x0C");
}

TEST(Binary, XorStartsAtTheMaskOffset) {
  EXPECT_EQ(Xor("xyz", "AB", 1, false), Reference("xyz", "AB", 1, '^'));
  // Written out by hand so that the test does not rest on Reference alone: offset 1 starts at B,
  // then wraps to A and B.
  const std::string expected = {'x' ^ 'B', 'y' ^ 'A', 'z' ^ 'B'};
  EXPECT_EQ(Xor("xyz", "AB", 1, false), expected);
  EXPECT_EQ(Xor("abc", "", 0, false), "");
  EXPECT_EQ(Xor("", "abc", 0, false), "");
}

TEST(Binary, OffsetsOutsideTheMaskAreTakenModuloItsLength) {
  const struct {
    int32_t offset;
    size_t start;
  } cases[] = {{0, 0}, {2, 2}, {3, 0}, {7, 1}, {-1, 2}, {-3, 0}, {-4, 2}, {INT32_MIN, 1}, {INT32_MAX, 1}};
  // Negative offsets count back from the mask's end: -4 % 3 is -1 in C++, and adding 3 gives 2.
  // INT32_MIN leaves -2, which becomes 1.
  for (const auto& c : cases) {
    EXPECT_EQ(MaskStart(c.offset, 3), c.start) << c.offset;
    EXPECT_EQ(Xor("hello world", "KEY", c.offset, false), Reference("hello world", "KEY", c.start, '^')) << c.offset;
  }
}

TEST(Binary, Xor2MixesInThePosition) {
  // Zero text under a zero mask leaves just the mixed-in position, and 300 bytes carry it past the
  // wrap at 256.
  const std::string zeros(300, '\0');
  const std::string out = Xor(zeros, "\0"s, 0, true);
  ASSERT_EQ(out.size(), 300u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(out[i]), i % 256) << i;
}

TEST(Binary, XorIsItsOwnInverse) {
  const std::string data = Pattern(1000, 1), mask = Pattern(7, 2);
  for (bool mix : {false, true}) {
    for (int32_t offset : {0, 3, -2, 100}) {
      const std::string once = Xor(data, mask, offset, mix);
      // Without this check, a Xor that returned its input unchanged would pass the round trip.
      EXPECT_NE(once, data);
      EXPECT_EQ(Xor(once, mask, offset, mix), data);
    }
  }
}

TEST(Binary, EveryLengthAndMaskLengthFollowsTheByteRule) {
  // Lengths around the word and chunk sizes of the fast paths, masks shorter,
  // equal and longer, every start.
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 4095u, 4096u, 4097u, 10000u}) {
    const std::string a = Pattern(n, 3);
    for (size_t k : {1u, 2u, 3u, 4u, 5u, 8u, 13u, 2047u, 2048u, 2049u, 5000u}) {
      const std::string m = Pattern(k, 4);
      ASSERT_EQ(And(a, m), Reference(a, m, 0, '&')) << n << " " << k;
      ASSERT_EQ(Or(a, m), Reference(a, m, 0, '|')) << n << " " << k;
      // Start k - 1 makes the mask wrap after one byte. With k = 1, start 1 equals the mask length
      // and has to be reduced to 0.
      for (size_t start : {size_t{0}, size_t{1}, k - 1}) {
        ASSERT_EQ(Xor(a, m, static_cast<int32_t>(start), false), Reference(a, m, start, '^')) << n << " " << k;
        ASSERT_EQ(Xor(a, m, static_cast<int32_t>(start), true), Reference(a, m, start, '^', true)) << n << " " << k;
      }
    }
  }
}

TEST(Binary, ConcatJoinsInOrder) {
  EXPECT_EQ(Concat({"a", "", "b"}), "ab");
  EXPECT_EQ(Concat({"", ""}), "");
  // The expected literal is split after \0 because "\044" would be read as a single octal escape.
  EXPECT_EQ(Concat({"1", "22", "\0"s, "", "4444", "5"}), "122\0" "44445"s);
}

}  // namespace
