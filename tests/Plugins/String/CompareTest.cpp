// Byte order, counts, ASCII tests and the two distances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Compare.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

std::vector<uint32_t> Units(std::u32string_view s) { return {s.begin(), s.end()}; }

TEST(CompareBytes, OrdersByUnsignedBytesWithZeroExtension) {
  // The shorter string is compared as if padded with zero bytes, so "a" equals "a\0", while
  // "ab\0c" is greater than "ab" because of its c. An empty string is the exception: it sorts
  // before "\0" instead of equalling it. Bytes compare unsigned, which puts E9 after C3 and 80
  // after 7F.
  const struct {
    std::string a, b;
    int32_t result;
  } cases[] = {
      {"", "", 0},          {"", "a", -1},       {"a", "", 1},          {"a", "ab", -1},
      {"b", "ab", 1},       {"A", "a", -1},      {"a", "a\0"s, 0},      {"a\0\0"s, "a", 0},
      {"\x80", "\x7F", 1},  {"\xFF", "\x01", 1}, {"", "\0"s, -1},       {"\0"s, "", 1},
      {"abc", "abc", 0},    {"ab\0c"s, "ab", 1}, {"ab", "ab\0c"s, -1},  {"\xE9", "\xC3\xA9", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareBytes(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(CountOccurrences, CountsNonOverlappingLeftmostMatches) {
  // An empty search string counts as 0, not as a match at each position. In "xyxyxyx" the match at
  // 0 moves the scan to 3, so the overlapping one at 2 is passed over and the next is found at 4,
  // which makes 2.
  const struct {
    std::string s, find;
    int32_t count;
  } cases[] = {
      {"banana", "an", 2}, {"aaaa", "aa", 2},  {"aaa", "aa", 1},   {"aa", "aaa", 0}, {"abc", "", 0},
      {"", "a", 0},        {"", "", 0},        {"Banana", "b", 0}, {"a\0a\0"s, "\0"s, 2},
      {"abcabc", "abcabc", 1}, {"aaaaa", "a", 5}, {"xyxyxyx", "xyx", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(CountOccurrences(c.s, c.find), c.count) << c.s << " / " << c.find;
}

// The count of the byte rule: at each position a match counts and the scan
// goes on after it, otherwise one byte further.
int32_t ReferenceCount(const std::string& s, const std::string& f) {
  // An empty search string has to leave here: it would match without moving p, and the loop would
  // never end.
  if (f.empty() || f.size() > s.size()) return 0;
  int32_t count = 0;
  for (size_t p = 0; p + f.size() <= s.size();) {
    if (s.compare(p, f.size(), f) == 0) {
      ++count;
      p += f.size();
    } else {
      ++p;
    }
  }
  return count;
}

TEST(CountOccurrences, FollowsTheByteRuleAtEveryLengthAndAlignment) {
  // Texts of few letters, so that matches are dense, overlap and straddle blocks.
  uint32_t state = 99;
  // The generator's state runs on through lengths and rounds, so the rounds use different texts,
  // yet the fixed seed makes a failure repeatable.
  for (size_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1000u, 5000u}) {
    for (int round = 0; round < 20; ++round) {
      std::string s(n, 'a');
      for (char& c : s) {
        state = state * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after a short
        // period. The letter a fills two of the five places and so comes up most often.
        c = "aab\0\xFF"[(state >> 16) % 5];
      }
      // The last search string is the text's own beginning, up to 20 bytes, so at least one is
      // certain to match. For the shortest texts it is the whole text, and others are longer than
      // the text.
      for (const std::string& f : {"a"s, "aa"s, "ab"s, "aaa"s, "aba"s, "\0"s, "\xFF\xFF"s, "aaaaaaaaaaaaaaaaaa"s,
                                   s.substr(0, std::min<size_t>(n, 20))}) {
        ASSERT_EQ(CountOccurrences(s, f), ReferenceCount(s, f)) << n << " " << f.size();
      }
    }
  }
}

TEST(IsASCII, TestsEveryByteByMode) {
  // Mode 0 accepts bytes below 0x80, mode 1 those from 0x20 to 0x7F, and mode 2 those from 0x20
  // up, high bytes included. Other modes answer false, and so does an empty string in every mode.
  const struct {
    std::string s;
    bool mode0, mode1, mode2, mode3;
  } cases[] = {
      {"", false, false, false, false},
      {"\t", true, false, false, false},
      {"\xE9", false, false, true, false},
      {"Hello ~\x7F", true, true, true, false},
      {"\x1F", true, false, false, false},
      {"a\0"s, true, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsASCII(c.s, 0), c.mode0) << c.s;
    EXPECT_EQ(IsASCII(c.s, 1), c.mode1) << c.s;
    EXPECT_EQ(IsASCII(c.s, 2), c.mode2) << c.s;
    EXPECT_EQ(IsASCII(c.s, 3), c.mode3) << c.s;
    EXPECT_FALSE(IsASCII(c.s, -1));
  }
}

TEST(JaroWinklerDistance, MeasuresCodePoints) {
  // The distance is 1 minus the similarity. MARTHA and MARHTA share 6 letters with one
  // transposition: J = (1 + 1 + 5/6) / 3 = 0.9444, and the common prefix of 3 raises it by 0.3 *
  // (1 - J) to 0.9611.
  const struct {
    std::u32string a, b;
    double distance;
  } cases[] = {
      {U"", U"", 0},
      {U"", U"a", 1},
      {U"a", U"", 1},
      {U"MARTHA", U"MARHTA", 1 - 0.9611111111111111},
      {U"abc", U"abc", 0},
      {U"abc", U"xyz", 1},
      // Below the threshold no prefix is added.
      {U"ab", U"ba", 1.0},
      {U"\U0001F600x", U"\U0001F600x", 0},
  };
  for (const auto& c : cases) {
    const auto a = Units(c.a), b = Units(c.b);
    const Distance d = JaroWinklerDistance(a, b);
    EXPECT_EQ(d.failedBytes, 0);
    EXPECT_NEAR(d.value, c.distance, 1e-12);
  }
  // DIXON / DIXONX: m = 5, t = 0, J = (1 + 5/6 + 1) / 3, and a prefix of 4.
  const double j = (5.0 / 5 + (5.0 / 6 + 5.0 / 5)) / 3.0;
  // Each of the 4 prefix letters closes a tenth of the gap to 1: J = 0.9444 becomes 0.9667, a
  // distance of 0.0333.
  EXPECT_NEAR(JaroWinklerDistance(Units(U"DIXON"), Units(U"DIXONX")).value, 1 - (j + (1 - j) * 0.4), 1e-12);
  EXPECT_NEAR(JaroWinklerDistance(Units(U"MARTHA"), Units(U"MARHTA")).value, 0.0389, 5e-5);
}

TEST(LevenshteinDistance, DividesTheAlignmentDistanceByTheShorterLength) {
  // Swapping neighbours costs one step, so "abc" and "acb" give 1/3. No part is edited twice, so
  // "ca" to "abc" takes 3 steps and gives 3/2. The result can exceed 1, as 3 steps over a length
  // of 1 show. With an empty side it is fixed at 1, even when both are empty, where the
  // Jaro-Winkler distance gives 0.
  const struct {
    std::u32string a, b;
    double distance;
  } cases[] = {
      {U"abc", U"abc", 0},      {U"abc", U"acb", 1.0 / 3}, {U"a", U"xyz", 3},  {U"ca", U"abc", 1.5},
      {U"", U"abc", 1},         {U"abc", U"", 1},          {U"", U"", 1},      {U"kitten", U"sitting", 3.0 / 6},
      {U"\u00E9", U"e", 1},     {U"abcd", U"badc", 2.0 / 4},
  };
  for (const auto& c : cases) {
    const Distance d = LevenshteinDistance(Units(c.a), Units(c.b));
    EXPECT_EQ(d.failedBytes, 0);
    EXPECT_DOUBLE_EQ(d.value, c.distance);
  }
}

TEST(LevenshteinDistance, RefusesAMatrixBeyondA32BitByteCountWithItsRealSize) {
  // 23170 units each: 23171^2 * 4 = 2147580964 bytes, just above 2^31 - 1.
  const std::vector<uint32_t> a(23170, 'a'), b(23170, 'b');
  // The matrix has one more row and column than there are units. With one unit less on each side
  // it would need 23170^2 * 4 = 2147395600 bytes, which still fits.
  const Distance d = LevenshteinDistance(a, b);
  EXPECT_EQ(d.value, 1.0);
  // The first factor is 64-bit so that the product does not overflow an int. A refusal is told
  // from a real distance of 1 by this field, which is 0 on success.
  EXPECT_EQ(d.failedBytes, int64_t{23171} * 23171 * 4);
}

}  // namespace
