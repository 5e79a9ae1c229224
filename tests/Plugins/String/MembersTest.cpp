// Hex, comparisons, distances, conversions and binary operations through the
// host, as an application calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "AdoptedLocale.h"
#include "StringPlugin.h"

namespace {

using namespace kzq::test;
using namespace std::string_literals;
using StringOfString = REALstring(REALstring);
using StringOfTwo = REALstring(REALstring, REALstring);

// The plugin is loaded once and shared by the tests, while the leak check belongs to the fixture
// object, which is new for each test. Strings held by a test's local variables are released before
// that object is destroyed.
class StringMembers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStringPlugin(2015.03); }
  LeakCheck leaks_;
};

TEST_F(StringMembers, HexEncodingAndDecoding) {
  // The template argument and the declaration text have to agree by hand: the compiler checks
  // calls against the type and can't read the text.
  auto encode = Member<StringOfString>("EncodingToHexKZQ(s as string) as string");
  auto decode = Member<StringOfString>("DecodingFromHexKZQ(s as string) as string");
  const struct {
    std::string in;
    uint32_t encoding;
    std::string out;
  } encodings[] = {{"abc", kASCII, "616263"}, {"\xFF", kBytes, "FF"}, {"\xC3\xA9", kUTF8, "C3A9"}, {"", kUTF8, ""}};
  for (const auto& c : encodings) {
    // The temporary from Str lives until the end of the full expression, so the string passed with
    // get() stays valid during the call.
    Text t = Take(encode(Str(c.in, c.encoding).get()));
    EXPECT_EQ(t.bytes, c.out);
    // An empty result comes back as a nil string, and the encoding is compared just when there is
    // a string.
    EXPECT_EQ(t.nil, c.out.empty());
    if (!t.nil) {
      EXPECT_EQ(t.encoding, kASCII);
    }
  }
  const struct {
    std::string in, out;
    // ASCII when the decoded bytes are all below 0x80, otherwise kBytes: "C3A9" decodes to valid
    // UTF-8 but is not labelled as such. The 0 next to the empty result is not compared.
    uint32_t encoding;
  } decodings[] = {{"616263", "abc", kASCII},    {"6g", "\x60", kASCII},  {"a", "", 0},
                   {"41 42", "\x41\x04", kASCII}, {"4142x", "AB", kASCII}, {"C3A9", "\xC3\xA9", kBytes}};
  for (const auto& c : decodings) {
    Text t = Take(decode(Str(c.in, kASCII).get()));
    EXPECT_EQ(t.bytes, c.out) << c.in;
    if (!t.nil) {
      EXPECT_EQ(t.encoding, c.encoding) << c.in;
    }
  }
  // The input is read as ASCII text: a UTF-8 string of digits decodes the same.
  EXPECT_EQ(Take(decode(Str("4142", kUTF8).get())).bytes, "AB");
  EXPECT_TRUE(Take(decode(nullptr)).nil);
}

TEST_F(StringMembers, HexDump) {
  // Seven parameters have to keep this order, and the four trailing strings are easy to swap
  // because they share one type.
  auto dump = Member<REALstring(REALstring, int32_t, int32_t, REALstring, REALstring, REALstring, REALstring)>(
      "HexstringKZQ(input as string, hexlen as integer, linelen as integer, linestart as string, lineend as string, "
      "spacer as string,filler as string) as string");
  const struct {
    std::string input;
    int32_t hexlen, linelen;
    std::string linestart, lineend, spacer, filler, out;
  } cases[] = {
      {"ABC", 2, 4, "", "|", " ", " ", "41 42 43   |"},
      {"ABCD", 2, 4, "", "|", " ", "", "41 42 43 44|00 00 00 00|"},
      {"AB", 3, 2, "", "", "-", ".", "414-2.."},
      {"ABC", 3, 2, "", "", "-", ".", "414-243...-..."},
      {"ABC", 0, 4, "", "", "", "", ""},
      {"ABC", 2, -1, "", "", "", "", ""},
      {"", 2, 4, "", "", "", "", ""},
      {"AB", 2, 2, "", "/", ",", "xy", "41,42/xy,xy/xy,xy/"},  // a filler longer than one character
  };
  // Covers the layout rules again through host strings, where a size of zero or below and empty
  // input give an empty result rather than an exception.
  for (const auto& c : cases) {
    Text t = Take(dump(Str(c.input).get(), c.hexlen, c.linelen, Str(c.linestart).get(), Str(c.lineend).get(),
                       Str(c.spacer).get(), Str(c.filler).get()));
    EXPECT_EQ(t.bytes, c.out) << c.input << " " << c.hexlen << " " << c.linelen;
    if (!t.nil) {
      EXPECT_EQ(t.encoding, kASCII);
    }
  }
  // A result that no host string can hold is refused with an exception.
  EXPECT_EQ(RaisedBy([&] { Take(dump(Str("A").get(), INT32_MAX, INT32_MAX, nullptr, nullptr, nullptr, nullptr)); }),
            "OutOfMemoryException: Failed to allocate memory.");
}

// The results are exactly -1, 0 or 1, not just a sign. Bytes compare as unsigned, so 0x80 is above
// 0x7F, and a prefix sorts before the longer text. A zero byte ends the comparison: "a" equals "a"
// followed by zero.
TEST_F(StringMembers, Comparisons) {
  auto bytes = Member<int32_t(REALstring, REALstring)>("StrCompBytesKZQ(a as string, b as string) as integer");
  auto chars = Member<int32_t(REALstring, REALstring)>("StrCompCharactersKZQ(a as string, b as string) as integer");
  const struct {
    std::string a, b;
    int32_t result;
  } cases[] = {{"", "", 0},   {"", "a", -1},  {"a", "", 1},         {"a", "ab", -1},
               {"b", "ab", 1}, {"A", "a", -1}, {"a", "a\0"s, 0},     {"\x80", "\x7F", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(bytes(Str(c.a, kBytes).get(), Str(c.b, kBytes).get()), c.result) << c.a << "/" << c.b;
    EXPECT_EQ(chars(Str(c.a, kBytes).get(), Str(c.b, kBytes).get()), c.result) << c.a << "/" << c.b;
  }
  // é in ISO Latin-1 and in UTF-8: the same text, different bytes.
  StringRef latin1 = Str("\xE9", kLatin1), utf8 = Str("\xC3\xA9", kUTF8);
  // Texts in different encodings are compared by their characters, which makes these two equal;
  // the byte comparison already differs at 0xE9 against 0xC3.
  EXPECT_EQ(chars(latin1.get(), utf8.get()), 0);
  EXPECT_NE(bytes(latin1.get(), utf8.get()), 0);
  // The same encoding: the bytes decide.
  EXPECT_EQ(chars(Str("\xE9", kLatin1).get(), Str("\xEA", kLatin1).get()), -1);
}

TEST_F(StringMembers, CountOccurrences) {
  // Matches do not overlap: "aaaa" holds "aa" twice, not three times. An empty search text counts
  // 0, case matters, and a zero byte is searched for like any other, unlike in the comparisons.
  auto count = Member<int32_t(REALstring, REALstring)>("CountOccurancesKZQ(s as string, find as string) as integer");
  const struct {
    std::string s, find;
    int32_t n;
  } cases[] = {{"banana", "an", 2}, {"aaaa", "aa", 2}, {"aa", "aaa", 0}, {"abc", "", 0}, {"", "a", 0},
               {"Banana", "b", 0},  {"a\0a"s, "\0"s, 1}};
  for (const auto& c : cases) EXPECT_EQ(count(Str(c.s).get(), Str(c.find).get()), c.n) << c.s << "/" << c.find;
}

TEST_F(StringMembers, ASCIITests) {
  auto one = Member<RBBoolean(REALstring)>("IsASCIIStringKZQ(s as string) as boolean");
  auto two = Member<RBBoolean(REALstring, int32_t)>("IsASCIIStringKZQ(s as string, mode as integer) as boolean");
  const struct {
    std::string s;
    // Indexed by the mode. In these cases mode 0 accepts bytes below 0x80, mode 1 also refuses the
    // tab, mode 2 refuses the tab but takes 0xE9, and mode 3 gives false throughout. An empty
    // string is false in each of them.
    RBBoolean modes[4];
  } cases[] = {{"", {0, 0, 0, 0}}, {"\t", {1, 0, 0, 0}}, {"\xE9", {0, 0, 1, 0}}, {"a~\x7F", {1, 1, 1, 0}}};
  for (const auto& c : cases) {
    // The form without a mode has to answer as mode 0 does.
    EXPECT_EQ(one(Str(c.s, kBytes).get()), c.modes[0]) << c.s;
    for (int32_t mode = 0; mode < 4; ++mode) EXPECT_EQ(two(Str(c.s, kBytes).get(), mode), c.modes[mode]) << c.s;
  }
}

TEST_F(StringMembers, Distances) {
  auto jaro = Member<double(REALstring, REALstring)>("JaroWinklerDistanceKZQ(a as string, b as string) as double");
  auto lev = Member<double(REALstring, REALstring)>("LevenshteinDistanceKZQ(a as string, b as string) as double");
  // Distance, not similarity: 0 means equal. Two nil strings are equal, while nil against any text
  // here is the full distance of 1.
  EXPECT_EQ(jaro(nullptr, nullptr), 0);
  EXPECT_EQ(jaro(nullptr, Str("a").get()), 1);
  EXPECT_EQ(jaro(Str("a").get(), nullptr), 1);
  // The similarity of this pair is 0.9611: 0.9444 from six matches and one transposition, raised
  // by the shared prefix "MAR". The tolerance is half a unit of the fourth decimal.
  EXPECT_NEAR(jaro(Str("MARTHA").get(), Str("MARHTA").get()), 0.0389, 5e-5);
  EXPECT_EQ(jaro(Str("same").get(), Str("same").get()), 0);
  const struct {
    std::string a, b;
    // The number of edits divided by the length of a, so it can exceed 1: "a" to "xyz" is 3 / 1.
    // Swapping two neighbours is one edit, which gives "abc" to "acb" 1 / 3. "ca" to "abc" takes
    // three edits, since a swapped pair is not edited again, hence 3 / 2. An empty a, which can't
    // be a divisor, gives 1.
    double d;
  } cases[] = {{"abc", "abc", 0}, {"abc", "acb", 1.0 / 3}, {"a", "xyz", 3}, {"ca", "abc", 1.5}, {"", "abc", 1},
               {"abc", "", 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(lev(Str(c.a).get(), Str(c.b).get()), c.d) << c.a << "/" << c.b;
  // Code points, not bytes: é against e is one substitution, in any encoding.
  EXPECT_DOUBLE_EQ(lev(Str("\xC3\xA9", kUTF8).get(), Str("\xE9", kLatin1).get()), 0);
  EXPECT_DOUBLE_EQ(lev(Str("\xC3\xA9", kUTF8).get(), Str("e").get()), 1);
  EXPECT_DOUBLE_EQ(jaro(Str("\xF0\x9F\x98\x80", kUTF8).get(), Str("\xF0\x9F\x98\x80", kUTF8).get()), 0);
}

TEST_F(StringMembers, LevenshteinRefusesAnUncountableMatrixWithItsRealSize) {
  auto lev = Member<double(REALstring, REALstring)>("LevenshteinDistanceKZQ(a as string, b as string) as double");
  // The matrix has one row and one column more than the texts are long: 23171 * 23171 cells of 4
  // bytes are 2147580964, just over 2^31 - 1. With one character less on each side it would be
  // 2147395600 and below that bound.
  const std::string a(23170, 'a'), b(23170, 'b');
  EXPECT_EQ(RaisedBy([&] { (void)lev(Str(a).get(), Str(b).get()); }),
            "OutOfMemoryException: Failed to allocate 2147580964 bytes of memory.");
}

TEST_F(StringMembers, NumberTexts) {
  auto str = Member<REALstring(double)>("StrKZQ(d as double) as string");
  // Long fractions are cut, not rounded: the double nearest 0.3 lies slightly below it, so 15
  // decimals read 0.299999999999999. The minus sign costs a digit, as both thirds come out 17
  // characters long. Short fractions get at least two decimals unless the value is whole.
  const struct {
    double d;
    std::string text;
  } cases[] = {{1, "1.0"},   {0.5, "0.50"}, {0, "0.0"}, {0.1, "0.10"}, {0.3, "0.299999999999999"},
               {1.0 / 3, "0.333333333333333"}, {-1.0 / 3, "-0.33333333333333"}, {100.5, "100.50"},
               {1234567891234567, "1234567891234567"}, {1e20, "100000000000000000000.0"},
               {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& c : cases) {
    Text t = Take(str(c.d));
    EXPECT_EQ(t.bytes, c.text) << c.d;
    EXPECT_EQ(t.encoding, kASCII);
  }
  auto sci = Member<REALstring(double, int32_t)>("ScientificStrKZQ(d as double, digits as integer) as string");
  EXPECT_EQ(Take(sci(0, 3)).bytes, "0.000e+00");
  EXPECT_EQ(Take(sci(1234.5, 2)).bytes, "1.23e+03");
  // "1." and 492 digits and "e+00" make 2 + 492 + 4 = 498 characters.
  EXPECT_EQ(Take(sci(1, 492)).bytes.size(), 498u);
}

// A host that adopted its user's locale gets the same texts: a decimal point,
// never the locale's comma, and the rounding that looks for it.
TEST_F(StringMembers, NumberTextsAreTheSameInAnyLocale) {
  auto str = Member<REALstring(double)>("StrKZQ(d as double) as string");
  auto sci = Member<REALstring(double, int32_t)>("ScientificStrKZQ(d as double, digits as integer) as string");
  const struct {
    double d;
    int32_t digits;
    // 1234.5 is exact in binary, so three decimals are a true tie, which goes to the even digit:
    // 1.234, not 1.235. The case with 0 digits has no decimal point to get wrong.
    std::string str, scientific;
  } cases[] = {
      {0.1, 3, "0.10", "1.000e-01"},
      {1234.5, 3, "1234.50", "1.234e+03"},
      {-1.0 / 3, 5, "-0.33333333333333", "-3.33333e-01"},
      {1e20, 0, "100000000000000000000.0", "1e+20"},
  };
  for (const char* locale : kzq::test::kOtherLocales) {
    // Stays in scope for the whole iteration, so the conversions below run while it is in force.
    const kzq::test::AdoptedLocale adopted(locale);
    // Stops the test instead of going on: without the locale the comparisons would pass and prove
    // nothing.
    ASSERT_TRUE(adopted.adopted()) << locale;
    for (const auto& c : cases) {
      EXPECT_EQ(Take(str(c.d)).bytes, c.str) << locale << " " << c.d;
      EXPECT_EQ(Take(sci(c.d, c.digits)).bytes, c.scientific) << locale << " " << c.d;
    }
  }
}

// The upper limit depends on the value, because the whole text may have 498 characters. For
// -1e-300 the sign and the third exponent digit take two places, which leaves 490 digits: 3 + 490
// + 5 = 498. The message reports the limit that holds for the value passed.
TEST_F(StringMembers, ScientificDigitsOutsideTheRangeAreRefused) {
  auto sci = Member<REALstring(double, int32_t)>("ScientificStrKZQ(d as double, digits as integer) as string");
  EXPECT_EQ(RaisedBy([&] { Take(sci(1.5, -1)); }),
            "OutOfBoundsException: Parameter digits to method ScientificStrKZQ is too small. Range is 0 to 492, but "
            "value is -1.");
  EXPECT_EQ(RaisedBy([&] { Take(sci(-1e-300, 491)); }),
            "OutOfBoundsException: Parameter digits to method ScientificStrKZQ is too big. Range is 0 to 490, but "
            "value is 491.");
  // The largest integer must be refused as too big and not wrap around when the other characters
  // are added to it.
  EXPECT_EQ(RaisedBy([&] { Take(sci(2, INT32_MAX)); }),
            "OutOfBoundsException: Parameter digits to method ScientificStrKZQ is too big. Range is 0 to 492, but "
            "value is 2147483647.");
  // The limit itself is allowed; an empty text from RaisedBy means that nothing was thrown.
  EXPECT_EQ(RaisedBy([&] { Take(sci(1, 492)); }), "");
}

TEST_F(StringMembers, RandomBytes) {
  auto random = Member<REALstring(int32_t, RBBoolean)>(
      "RandomBytesStringKZQ(Length as integer, ASCII as boolean=false) as string");
  // A length of zero or below gives a nil string, not an exception.
  EXPECT_TRUE(Take(random(0, 0)).nil);
  EXPECT_TRUE(Take(random(-5, 1)).nil);
  Text ascii = Take(random(16, 1));
  ASSERT_EQ(ascii.bytes.size(), 16u);
  EXPECT_EQ(ascii.encoding, kASCII);
  // The ASCII form still includes 0x7F but no control characters below the blank.
  for (unsigned char c : ascii.bytes) {
    EXPECT_GE(c, 0x20);
    EXPECT_LE(c, 0x7F);
  }
  Text raw = Take(random(4096, 0));
  ASSERT_EQ(raw.bytes.size(), 4096u);
  bool high = false;
  // Read as unsigned char, because a signed one would never reach 0x80. That all 4096 random bytes
  // stay below it has a chance of 2^-4096, so the test won't fail by luck.
  for (unsigned char c : raw.bytes) high |= c >= 0x80;
  EXPECT_TRUE(high);
  EXPECT_EQ(raw.encoding, kBytes);
}

TEST_F(StringMembers, UnicodeMarkers) {
  // The longer mark has to be tried first: FF FE 00 00 begins with FF FE, yet must give 7 and not
  // 4. With one zero byte less it is 4 again. An incomplete mark such as EF BB gives 0.
  auto detect = Member<int32_t(REALstring)>("DetectUnicodeMarkersKZQ(s as string) as integer");
  const struct {
    std::string bytes;
    int32_t code;
  } cases[] = {{"\xFF\xFE\x00\x00"s, 7}, {"\xFF\xFE\x41\x00"s, 4}, {"\xFF\xFE\x00"s, 4}, {"\xEF\xBB"s, 0},
               {"\x00\x00\xFE\xFF"s, 6}, {"\x00\x41"s, 0},         {"\xEF\xBB\xBF"s, 1}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(detect(Str(c.bytes, kBytes).get()), c.code) << c.bytes.size();

  auto mark = Member<REALstring(int32_t)>("GetUnicodeMarkersKZQ(kind as integer) as string");
  // The codes run from 1 to 7; the values on both sides of that range give a nil string.
  EXPECT_TRUE(Take(mark(0)).nil);
  EXPECT_TRUE(Take(mark(8)).nil);
  // Code 1 is the UTF-8 mark itself; the others come back in the host's
  // UTF-8 form of the mark's text.
  Text utf8 = Take(mark(1));
  EXPECT_EQ(utf8.bytes, "\xEF\xBB\xBF");
  EXPECT_EQ(utf8.encoding, kUTF8);
  for (int32_t kind = 2; kind <= 7; ++kind) {
    Text t = Take(mark(kind));
    // A nil string is accepted for these codes, so the encoding is checked just where text came
    // back.
    if (!t.nil) {
      EXPECT_EQ(t.encoding, kUTF8) << kind;
    }
  }
  // Once converted to UTF-8 the two byte orders of one width can't be told apart, so detecting the
  // returned text would not give back the code that was asked for.
  EXPECT_EQ(Take(mark(4)).bytes, Take(mark(2)).bytes);
  EXPECT_EQ(Take(mark(7)).bytes, Take(mark(5)).bytes);
}

// The character stays the same while its bytes change: é is E9 in Latin-1, E9 00 in UTF-16 with
// the low byte first, and C3 A9 in UTF-8. The expected UTF-16 bytes hold on a little-endian host.
TEST_F(StringMembers, HostConversions) {
  auto unicode = Member<StringOfString>("UnicodeStringKZQ(s as string) as string");
  auto native = Member<StringOfString>("NativeStringKZQ(s as string) as string");
  Text u = Take(unicode(Str("\xE9", kLatin1).get()));
  EXPECT_EQ(u.encoding, kUTF16);
  EXPECT_EQ(u.bytes, "\xE9\x00"s);
  Text n = Take(native(Str("\xE9", kLatin1).get()));
  EXPECT_EQ(n.encoding, kUTF8);
  EXPECT_EQ(n.bytes, "\xC3\xA9");
  EXPECT_TRUE(Take(native(nullptr)).nil);
}

// The words are replaced in any case, but only when they stand alone. "trueish " and "untrue "
// stay, values in single or double quotes stay, and "a=true " stays because an "=" directly before
// the word is not a boundary. The start of the text is one, as "TRUE;x" shows.
TEST_F(StringMembers, SQLBooleans) {
  auto replace = Member<StringOfString>("SQLReplaceBooleanKZQ(SQL as string) as string");
  const struct {
    std::string in, out;
  } cases[] = {
      {"WHERE a = true AND b = FALSE ORDER BY c", "WHERE a = 1 AND b = 0 ORDER BY c"},
      {"VALUES (true, false)", "VALUES (1, 0)"},
      {"x = true)", "x = true)"},
      {"a = 'true' OR b = \"false\" ", "a = 'true' OR b = \"false\" "},
      {"trueish ", "trueish "},
      {"untrue ", "untrue "},
      {"TRUE;x", "1;x"},
      {"a=true ", "a=true "},
  };
  for (const auto& c : cases) {
    Text t = Take(replace(Str(c.in).get()));
    EXPECT_EQ(t.bytes, c.out) << c.in;
    // Holds for the unchanged texts too, so the label does not tell whether something was
    // replaced.
    EXPECT_EQ(t.encoding, kUTF8);
  }
  // Read as UTF-8 text: a Windows-1252 string comes out in UTF-8.
  EXPECT_EQ(Take(replace(Str("\xE9 = true AND x", kCP1252).get())).bytes, "\xC3\xA9 = 1 AND x");
  EXPECT_TRUE(Take(replace(nullptr)).nil);
}

TEST_F(StringMembers, NonPrintableBytes) {
  auto replace = Member<REALstring(REALstring, int32_t)>(
      "ReplaceNonPrintableCharactersKZQ(s as string, replacevalue as integer=46) as string");
  // Works byte by byte: values below 0x20 and from 0x80 up are replaced, and 0x7F is kept. That is
  // why the two bytes of a UTF-8 é become two dots.
  EXPECT_EQ(Take(replace(Str("a\tb\rc\xE9", kBytes).get(), 46)).bytes, "a.b.c.");
  EXPECT_EQ(Take(replace(Str(" ~\x7F").get(), 46)).bytes, " ~\x7F");
  EXPECT_EQ(Take(replace(Str("\xC3\xA9").get(), 46)).bytes, "..");
  // Just the low eight bits of the replacement count: 0x158 becomes 0x58, which is "X".
  EXPECT_EQ(Take(replace(Str("\x01").get(), 0x158)).bytes, "X");
  Text high = Take(replace(Str("\x01").get(), 0xE9));
  EXPECT_EQ(high.bytes, "\xE9");
  EXPECT_EQ(high.encoding, kASCII);  // ASCII whatever the replacement put in
  EXPECT_TRUE(Take(replace(nullptr, 46)).nil);
}

// The first string sets the length of the result, and the second is repeated or cut to fit. A nil
// operand on either side gives nil instead of the other string.
TEST_F(StringMembers, BitwiseOperations) {
  auto andOp = Member<StringOfTwo>("StringANDKZQ(a as string,b as string) as string");
  auto orOp = Member<StringOfTwo>("StringORKZQ(a as string,b as string) as string");
  EXPECT_TRUE(Take(andOp(Str("abc").get(), nullptr)).nil);
  EXPECT_TRUE(Take(orOp(nullptr, Str("abc").get())).nil);
  // The three mask bytes repeat over seven: 01|10, 02|20, 03|40, then 04|10 and so on up to 07|10
  // = 17.
  Text o = Take(orOp(Str("\x01\x02\x03\x04\x05\x06\x07").get(), Str("\x10\x20\x40").get()));
  EXPECT_EQ(o.bytes, "\x11\x22\x43\x14\x25\x46\x17");
  EXPECT_EQ(o.encoding, kASCII);
  // The mask is longer than the data, so its bytes from the third on are not used.
  Text a = Take(andOp(Str("\xFF\x0F", kBytes).get(), Str("\xF0\x3C\x00\x00\x00\x00\x00\x00\x00\x00"s, kBytes).get()));
  EXPECT_EQ(a.bytes, "\xF0\x0C");
  EXPECT_EQ(a.encoding, kBytes);
}

TEST_F(StringMembers, XorWithMaskOffsets) {
  using Xor = REALstring(REALstring, REALstring, int32_t);
  auto xor1 = Member<Xor>("StringXORKZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string");
  auto xor2 = Member<Xor>("StringXOR2KZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string");
  EXPECT_TRUE(Take(xor1(Str("abc").get(), nullptr, 0)).nil);
  // Offset 1 starts the mask "AB" at its second byte, so B, A, B meet x, y, z.
  const std::string xyz = {'x' ^ 'B', 'y' ^ 'A', 'z' ^ 'B'};
  EXPECT_EQ(Take(xor1(Str("xyz").get(), Str("AB").get(), 1)).bytes, xyz);
  // Offsets outside the mask are taken modulo its length, rounding down.
  for (int32_t offset : {3, -1, -3, INT32_MAX, INT32_MIN + 1}) {
    EXPECT_EQ(Take(xor1(Str("xyz").get(), Str("AB").get(), offset)).bytes, xyz) << offset;
  }
  // Zero data with a zero mask shows what the second variant adds: the byte's position modulo 256.
  // A length of 300 goes past the point where it wraps to 0.
  const std::string zeros(300, '\0');
  Text mixed = Take(xor2(Str(zeros, kBytes).get(), Str("\0"s, kBytes).get(), 0));
  ASSERT_EQ(mixed.bytes.size(), 300u);
  for (size_t i = 0; i < 300; ++i) EXPECT_EQ(static_cast<unsigned char>(mixed.bytes[i]), i % 256);
  EXPECT_EQ(mixed.encoding, kBytes);
  // Both variants undo themselves when mask and offset are the same. The 43 bytes are no multiple
  // of the 3-byte mask, so the last repeat is incomplete.
  for (auto* op : {&xor1, &xor2}) {
    for (int32_t offset : {0, 5, -7}) {
      const std::string data = "The quick brown fox jumps over the lazy dog";
      Text once = Take((*op)(Str(data).get(), Str("k3y").get(), offset));
      EXPECT_EQ(Take((*op)(Str(once.bytes, once.encoding).get(), Str("k3y").get(), offset)).bytes, data);
    }
  }
}

// Five overloads share one name and are told apart by their declaration text. Nil parts add
// nothing, and nil alone gives nil.
TEST_F(StringMembers, Concatenation) {
  auto two = Member<StringOfTwo>("ConcatBinaryStringsKZQ(a as string, b as string) as string");
  auto three = Member<REALstring(REALstring, REALstring, REALstring)>(
      "ConcatBinaryStringsKZQ(a as string, b as string, c as string) as string");
  auto four = Member<REALstring(REALstring, REALstring, REALstring, REALstring)>(
      "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string) as string");
  auto five = Member<REALstring(REALstring, REALstring, REALstring, REALstring, REALstring)>(
      "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string) as string");
  auto six = Member<REALstring(REALstring, REALstring, REALstring, REALstring, REALstring, REALstring)>(
      "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string, f as string) as "
      "string");
  EXPECT_EQ(Take(three(Str("a").get(), nullptr, Str("b").get())).bytes, "ab");
  EXPECT_TRUE(Take(two(nullptr, nullptr)).nil);
  // The array holds the references, so the strings outlive the calls that share them.
  StringRef s[] = {Str("1"), Str("22"), Str("\xE9", kLatin1), Str("4"), Str("5"), Str("6")};
  Text t = Take(six(s[0].get(), s[1].get(), s[2].get(), s[3].get(), s[4].get(), s[5].get()));
  // The literal is split because "\xE9456" would be read as one long hex escape.
  EXPECT_EQ(t.bytes, "122\xE9" "456");
  // A single part with a byte above 0x7F makes the whole result kBytes; without s[2] the result
  // below stays ASCII.
  EXPECT_EQ(t.encoding, kBytes);
  EXPECT_EQ(Take(five(s[0].get(), s[1].get(), s[3].get(), s[4].get(), s[5].get())).bytes, "122456");
  Text ascii = Take(four(s[0].get(), s[1].get(), s[3].get(), nullptr));
  EXPECT_EQ(ascii.bytes, "1224");
  EXPECT_EQ(ascii.encoding, kASCII);
}

}  // namespace
