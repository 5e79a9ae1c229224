// HTML and XML, URL, quoted-printable and subjects, code pages, MySQL and
// yEnc through the host, as an application calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CodePages.h"
#include "Compare.h"
#include "Entities.h"
#include "Hex.h"
#include "QuotedPrintable.h"
#include "StringPlugin.h"
#include "Unicode.h"
#include "Url.h"

namespace {

using namespace kzq::test;
using namespace std::string_literals;
using StringOfString = REALstring(REALstring);
using StringOfStringInt = REALstring(REALstring, int32_t);

// Calls the plug-in's text members through the loaded host and compares results with literal
// cases, with the core functions in kzq::strings, or with the host's own conversions. A test binds
// a member by its declaration through Member, builds arguments with Str and passes results to Take
// or StringRef. Where a member hands back its argument, the test compares pointers and unlocks the
// result itself. The plug-in must be loaded before the first bind, since the key depends on the
// host version set during loading.
class StringTextMembers : public ::testing::Test {
 protected:
  // Runs before the first test of the suite, so Member already finds the host set up. 2015.03 lies
  // between 2013 and 3000, so Key puts "StringGlobalsKZQ." in front of the declarations. If the
  // plug-in is already loaded, this returns at once and the version given here has no effect.
  static void SetUpTestSuite() { LoadStringPlugin(2015.03); }
  LeakCheck leaks_;
};

// A long text of everything the codecs treat apart, made the same way on every run.
std::string MixedText(size_t n) {
  // Multi-byte characters stand here as whole UTF-8 sequences, so the joined text is well-formed
  // until a caller cuts it. Broken forms such as "&bogus;", "&#-1;" and "%zz" are there on
  // purpose, to take the decoders through their odd paths.
  static const char* const pieces[] = {"word ", "<", ">", "&", "\"", "'", "\x01", "\t", "\r\n", "\n", "\xC3\xA9",
                                       "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC4\x80", "&lt;", "&#65;", "&eacute;",
                                       "&bogus;", "&#x42;", "&#-1;", "%41", "%zz", "+", "=", "=3D", "= \r\n", " ",
                                       "longerwordsthatfillalinefaster", "\x7F"};
  std::string s;
  // The seed must not be zero: the shifts and xors below turn zero into zero, and the text would
  // then be "word " over and over.
  uint32_t x = 12345;
  // Whole pieces are added, so the result can run a few bytes past n. A caller that needs an exact
  // length has to cut it.
  while (s.size() < n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // From the seed 12345 the first step gives 3336926330, whose remainder by 29 pieces is 5, so
    // the text starts with the single quote. Adding or moving a piece changes the whole text.
    s += pieces[x % std::size(pieces)];
  }
  return s;
}

// Results long enough to be written into the host's string in place (and
// trimmed) are the bytes that the cores write on their own.
TEST_F(StringTextMembers, LongResultsWrittenInPlaceAreTheCoresOwn) {
  using namespace kzq::strings;
  auto html = Member<StringOfStringInt>("EncodingToHTMLKZQ(s as string, options as integer = 0) as string");
  auto unhtml = Member<StringOfString>("DecodingFromHTMLKZQ(s as string) as string");
  auto xml = Member<StringOfStringInt>("EncodingToXMLKZQ(s as string, options as integer = 0) as string");
  auto url = Member<StringOfStringInt>("EncodingToURLKZQ(s as string, options as integer) as string");
  auto unurl = Member<StringOfStringInt>("DecodingFromURLKZQ(s as string, options as integer) as string");
  auto qp = Member<StringOfStringInt>("EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string");
  auto unqp = Member<StringOfString>("DecodingFromQuotedPrintableKZQ(s as string) as string");
  auto hex = Member<StringOfString>("EncodingToHexKZQ(s as string) as string");
  auto tags = Member<REALstring(REALstring, REALstring)>(
      "RemoveHTMLTagsWithKZQ(AsciiTextWithTags as string, Replacement as string) as string");
  // The bytes are copied into a std::string while the temporary StringRef still holds the host's
  // string; returning a view would leave it pointing at a string already let go.
  const auto result = [](REALstring s) { return std::string(StringRef(s).bytes()); };
  const std::string whole = MixedText(300000);
  for (size_t n : {size_t{300000}, size_t{299999}, size_t{5000}}) {
    // A cut at byte n can fall inside a multi-byte piece. The loop below then drops the torn
    // bytes, at most three for the emoji, because the cores take code points and the text has to
    // decode.
    std::string text = whole.substr(0, n);
    while (!IsWellFormedUTF8(text)) text.pop_back();
    std::vector<uint32_t> points;
    // An assertion that ends the test, since every expectation on code points below would mean
    // nothing if the decoding failed.
    ASSERT_TRUE(DecodeUTF8(text, points));
    const StringRef s = Str(text);
    for (int32_t options : {0, 1}) {
      EXPECT_EQ(result(html(s.get(), options)), EncodeHtml(points, options)) << n;
      // EncodeXml gives UTF-32, as XML leaves accented letters as characters, so it needs a
      // further step to UTF-8 before the bytes can be compared. EncodeHtml already gives bytes.
      const std::u32string x = EncodeXml(points, options);
      EXPECT_EQ(result(xml(s.get(), options)), EncodeUTF8(std::vector<uint32_t>(x.begin(), x.end()))) << n;
      EXPECT_EQ(result(url(s.get(), options)), EncodeUrl(text, options)) << n;
      // The raw text is decoded, not an encoded one, so stray "%zz" and "+" pieces are met as they
      // come.
      EXPECT_EQ(result(unurl(s.get(), options)), DecodeUrl(text, options)) << n;
    }
    const std::u32string decoded = DecodeHtml(points);
    EXPECT_EQ(result(unhtml(s.get())), EncodeUTF8(std::vector<uint32_t>(decoded.begin(), decoded.end()))) << n;
    for (int32_t lineLength : {72, 20, 3}) {
      EXPECT_EQ(result(qp(s.get(), lineLength)), EncodeQuotedPrintable(text, lineLength)) << n;
    }
    EXPECT_EQ(result(unqp(s.get())), DecodeQuotedPrintable(text)) << n;
    EXPECT_EQ(result(hex(s.get())), EncodeHex(text)) << n;
    EXPECT_EQ(result(tags(s.get(), Str("__").get())), RemoveTags(text, "__")) << n;
  }
}

// With options 0 markup is escaped and control characters are dropped, though a tab stays. With
// options 1 the markup characters pass and "\xC3\xA9" still becomes a reference. A character with
// a name gets it, others get a decimal number: U+0100 becomes "&#256;".
TEST_F(StringTextMembers, HtmlEncoding) {
  auto encode = Member<StringOfStringInt>("EncodingToHTMLKZQ(s as string, options as integer = 0) as string");
  const struct {
    std::string in;
    int32_t options;
    std::string out;
  } cases[] = {
      {"a<b", 0, "a&lt;b"},
      {"'", 0, "&#39;"},
      {"\xC3\xA9", 0, "&eacute;"},
      {"\xE2\x82\xAC", 0, "&euro;"},
      {"\xC4\x80", 0, "&#256;"},
      {"\xF0\x9F\x98\x80", 0, "&#128512;"},
      {"<b>\xC3\xA9", 1, "<b>&eacute;"},
      {"a\x01\x02&\t", 0, "a&amp;\t"},
  };
  for (const auto& c : cases) {
    Text t = Take(encode(Str(c.in).get(), c.options));
    EXPECT_EQ(t.bytes, c.out) << c.in;
    EXPECT_EQ(t.encoding, kASCII);
  }
  // Texts that need nothing come back as the argument itself.
  for (auto [text, options] : {std::pair{"<b>", 1}, {"plain\x01\x02", 0}, {"plain", 1}}) {
    // In "plain\x01\x02" nothing needs a reference, so the argument comes back with its control
    // characters, while "a\x01\x02&\t" above loses them because the ampersand forces a new string.
    StringRef s = Str(text);
    REALstring r = encode(s.get(), options);
    EXPECT_EQ(r, s.get()) << text;
    // The call hands out its own hold on the string even when it is the argument, so it is
    // released here, apart from the one that s gives up at the end of the block.
    kzq::UnlockString(r);
  }
  // The text is read as code points: e-acute in Windows-1252 is &eacute; as well.
  EXPECT_EQ(Take(encode(Str("\xE9", kCP1252).get(), 0)).bytes, "&eacute;");
  EXPECT_TRUE(Take(encode(nullptr, 0)).nil);
}

// Both members run through one table, so HTML names such as "&eacute;" are decoded by the XML
// member too.
TEST_F(StringTextMembers, HtmlAndXmlDecoding) {
  for (const char* declaration :
       {"DecodingFromHTMLKZQ(s as string) as string", "DecodingFromXMLKZQ(s as string) as string"}) {
    auto decode = Member<StringOfString>(declaration);
    // Names and the "x" of a hexadecimal reference are case-sensitive, so "&LT;" and "&#X41;" stay
    // as they are, as do "&#0;" and negative numbers. In "&#65xyz;" what stands between the digits
    // and the ";" is swallowed. 1234567 is 0x12D687, above 0x10FFFF, so it becomes U+FFFD, like
    // the surrogate D800.
    const struct {
      std::string in, out;
    } cases[] = {
        {"&lt;p&gt;&#65;&#x42;&amp", "<p>AB&"},
        {"&l;&LT;&#X41;&#-65;&#0;&;&thetasymx;", "&l;&LT;&#X41;&#-65;&#0;&;&thetasymx;"},
        {"&thetasym;", "\xCF\x91"},
        {"&#65xyz;", "A"},
        {"&eacute;", "\xC3\xA9"},
        {"&#xD800;&#1234567;", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogate, nothing beyond U+10FFFF
        {"\xC3\xA9&#x1F600;", "\xC3\xA9\xF0\x9F\x98\x80"},
        // A reference the text ends without its ";" keeps what follows its digits.
        {"&#65 is A", "A is A"},
        {"a &#x41 b", "a A b"},
        {"5&#8364 ok", "5\xE2\x82\xAC ok"},
        {"x&#233, y", "x\xC3\xA9, y"},
    };
    for (const auto& c : cases) {
      Text t = Take(decode(Str(c.in).get()));
      EXPECT_EQ(t.bytes, c.out) << declaration << " " << c.in;
      EXPECT_EQ(t.encoding, kUTF8);
    }
    // Read through the code points of another encoding.
    EXPECT_EQ(Take(decode(Str("\xE9 &#65 is A", kCP1252).get())).bytes, "\xC3\xA9 A is A") << declaration;
    EXPECT_TRUE(Take(decode(nullptr)).nil);
  }
}

// Unlike the HTML member, this one leaves "\xC3\xA9" as a character and marks the result UTF-8.
// The options choose how an apostrophe is written: "&#39;" for 0 and "&apos;" for 1.
TEST_F(StringTextMembers, XmlEncoding) {
  auto encode = Member<StringOfStringInt>("EncodingToXMLKZQ(s as string, options as integer = 0) as string");
  Text t = Take(encode(Str("<\xC3\xA9").get(), 0));
  EXPECT_EQ(t.bytes, "&lt;\xC3\xA9");
  EXPECT_EQ(t.encoding, kUTF8);
  EXPECT_EQ(Take(encode(Str("'").get(), 0)).bytes, "&#39;");
  EXPECT_EQ(Take(encode(Str("'").get(), 1)).bytes, "&apos;");
  EXPECT_EQ(Take(encode(Str("a\x01\"&b").get(), 0)).bytes, "a&quot;&amp;b");
  // Neither the accented letter nor the control character alone calls for encoding, so the same
  // string comes back with \x01 still in it. In the case above, the quote and the ampersand force
  // a rewrite, which drops \x01.
  StringRef plain = Str("\xC3\xA9\x01");
  REALstring r = encode(plain.get(), 0);
  EXPECT_EQ(r, plain.get());
  kzq::UnlockString(r);
}

TEST_F(StringTextMembers, MarkupReadiness) {
  for (const char* declaration :
       {"StringIsHTMLreadyKZQ(s as string) as boolean", "StringIsXMLreadyKZQ(s as string) as boolean"}) {
    auto ready = Member<RBBoolean(REALstring)>(declaration);
    // The answer depends on the encoding as well as the bytes: "abc" is ready as Mac Roman or
    // Windows-1252 but not as ISO Latin-1 or raw bytes. The empty text goes in as nil and counts
    // as ready. A zero byte makes a text unready, while a tab does not.
    const struct {
      std::string s;
      uint32_t encoding;
      RBBoolean ready;
    } cases[] = {{"", kUTF8, 1},          {"a&b", kASCII, 0},       {"\xC3\xA9", kUTF8, 0},
                 {"a\tb", kASCII, 1},     {"abc", kBytes, 0},       {"abc", kMacRoman, 1},
                 {"abc", kCP1252, 1},     {"abc", kLatin1, 0},      {"a\0"s, kUTF8, 0}};
    for (const auto& c : cases) EXPECT_EQ(ready(Str(c.s, c.encoding).get()), c.ready) << c.s << " " << c.encoding;
  }
}

TEST_F(StringTextMembers, TagRemoval) {
  auto remove = Member<StringOfString>("RemoveHTMLTagsKZQ(AsciiTextWithTags as string) as string");
  auto removeWith = Member<REALstring(REALstring, REALstring)>(
      "RemoveHTMLTagsWithKZQ(AsciiTextWithTags as string, Replacement as string) as string");
  Text t = Take(remove(Str("a<b>c</b>d").get()));
  EXPECT_EQ(t.bytes, "acd");
  EXPECT_EQ(t.encoding, kUTF8);
  // Two spaces come out for "<br>" and a single u-umlaut for "<x>" below: these cases fit one
  // replacement for each character between the brackets, with none for the brackets themselves.
  EXPECT_EQ(Take(removeWith(Str("a<br>b").get(), Str(" ").get())).bytes, "a  b");
  // A ">" that comes first starts a removed stretch and the next "<" ends it, so "b" goes and "c"
  // stays.
  EXPECT_EQ(Take(remove(Str("a>b<c").get())).bytes, "ac");
  // When nothing is left the result is nil, not an empty string.
  EXPECT_TRUE(Take(remove(Str("<only>").get())).nil);
  // The text and the replacement come in different encodings, and both have to be turned into
  // UTF-8 before they are joined.
  EXPECT_EQ(Take(removeWith(Str("\xE9<x>", kCP1252).get(), Str("\xFC", kLatin1).get())).bytes, "\xC3\xA9\xC3\xBC");
}

TEST_F(StringTextMembers, UrlEncoding) {
  auto encode1 = Member<StringOfString>("EncodingToURLKZQ(s as string) as string");
  auto encode2 = Member<StringOfStringInt>("EncodingToURLKZQ(s as string, options as integer) as string");
  auto decode1 = Member<StringOfString>("DecodingFromURLKZQ(s as string) as string");
  auto decode2 = Member<StringOfStringInt>("DecodingFromURLKZQ(s as string, options as integer) as string");
  // The options are plain values, not flags to be combined: 3 writes the same as 0, not the sum of
  // 1 and 2. Only 1 writes a space as "+", and it has to escape a real plus as "%2B" to keep the
  // two apart.
  const std::pair<int32_t, std::string> options[] = {{0, "a%20b+c"}, {1, "a+b%2Bc"}, {2, "a%20b%2Bc"}, {3, "a%20b+c"}};
  for (const auto& [o, out] : options) {
    Text t = Take(encode2(Str("a b+c").get(), o));
    EXPECT_EQ(t.bytes, out) << o;
    EXPECT_EQ(t.encoding, kASCII);
  }
  // A call with options 1 does not change what the next call writes.
  EXPECT_EQ(Take(encode2(Str(" ").get(), 1)).bytes, "+");
  EXPECT_EQ(Take(encode1(Str(" ").get())).bytes, "%20");
  EXPECT_EQ(Take(encode1(Str("aZ09@!*-._~/\"").get())).bytes, "aZ09@!*-._%7E%2F%22");
  EXPECT_EQ(Take(encode1(Str("\xC3\xA9").get())).bytes, "%C3%A9");

  // Without options a "+" stays a plus; with options 1 on the next line it becomes a space.
  EXPECT_EQ(Take(decode1(Str("a%20b+c").get())).bytes, "a b+c");
  EXPECT_EQ(Take(decode2(Str("a%20b+c").get(), 1)).bytes, "a b c");
  EXPECT_EQ(Take(decode1(Str("%41%4a").get())).bytes, "AJ");
  // Characters that are not hexadecimal digits count as zero and are still consumed, so "%zz"
  // gives one zero byte. A "%" that ends the text gives a zero byte as well.
  EXPECT_EQ(Take(decode1(Str("%zz").get())).bytes, "\0"s);
  EXPECT_EQ(Take(decode1(Str("ab%").get())).bytes, "ab\0"s);
  Text e = Take(decode1(Str("%C3%A9").get()));
  EXPECT_EQ(e.bytes, "\xC3\xA9");
  // Decoded bytes may be in any encoding, so the result is marked as raw bytes even where, as
  // here, they form valid UTF-8.
  EXPECT_EQ(e.encoding, kBytes);
  EXPECT_TRUE(Take(decode1(nullptr)).nil);
}

TEST_F(StringTextMembers, UrlRoundTripsForEveryOption) {
  auto encode = Member<StringOfStringInt>("EncodingToURLKZQ(s as string, options as integer) as string");
  auto decode = Member<StringOfStringInt>("DecodingFromURLKZQ(s as string, options as integer) as string");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int32_t o = 0; o < 4; ++o) {
    Text encoded = Take(encode(Str(all, kBytes).get(), o));
    // The decoder must be told when "+" stands for a space, which holds for option 1 alone.
    // Options 0 and 3 leave a real plus as it is, and decoding those with 1 would turn it into a
    // space.
    EXPECT_EQ(Take(decode(Str(encoded.bytes, kASCII).get(), o == 1 ? 1 : 0)).bytes, all) << o;
  }
}

// Encoding calls on several threads at once, with different options, each
// write what their own options say.
TEST_F(StringTextMembers, UrlEncodingFromSeveralThreads) {
  auto encode = Member<StringOfStringInt>("EncodingToURLKZQ(s as string, options as integer) as string");
  StringRef input = Str(std::string(2000, ' ') + std::string(2000, '+'));
  // One expected text per option, for 2000 spaces followed by 2000 pluses. The first and last are
  // equal, as options 3 writes what 0 does.
  const std::string expected[4] = {
      [] { std::string s; for (int i = 0; i < 2000; ++i) s += "%20"; return s + std::string(2000, '+'); }(),
      [] { std::string s(2000, '+'); for (int i = 0; i < 2000; ++i) s += "%2B"; return s; }(),
      [] { std::string s; for (int i = 0; i < 2000; ++i) s += "%20"; for (int i = 0; i < 2000; ++i) s += "%2B"; return s; }(),
      [] { std::string s; for (int i = 0; i < 2000; ++i) s += "%20"; return s + std::string(2000, '+'); }(),
  };
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read after the
  // joins. With std::vector<bool> neighbouring elements could share a byte and the threads would
  // race.
  std::vector<int> wrong(4, 0);
  for (int32_t o = 0; o < 4; ++o) {
    // The option is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and outlives them, as they are joined before the test ends.
    threads.emplace_back([&, o] {
      for (int round = 0; round < 200; ++round) {
        REALstring r = encode(input.get(), o);
        if (kzq::StringBytes(r) != expected[o]) ++wrong[o];
        kzq::UnlockString(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(StringTextMembers, QuotedPrintable) {
  auto encode = Member<StringOfStringInt>(
      "EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string");
  auto decode = Member<StringOfString>("DecodingFromQuotedPrintableKZQ(s as string) as string");
  // A wrapped line holds LineLen minus 2 characters and then "=": 70 at 72, and 18 at 20, so 40
  // characters split into 18, 18 and 4. A length of 1 wraps as 72 does. A blank is written "=20"
  // in front of a line break but stays at the end of a text without one, and the text with a break
  // ends in a soft break here.
  const struct {
    std::string in;
    int32_t lineLength;
    std::string out;
  } encodings[] = {
      {"a=b", 72, "a=3Db"},
      {"\xC3\xA9", 72, "=C3=A9"},
      {std::string(100, 'x'), 72, std::string(70, 'x') + "=\r\n" + std::string(30, 'x')},
      {std::string(40, 'x'), 20, std::string(18, 'x') + "=\r\n" + std::string(18, 'x') + "=\r\nxxxx"},
      {"ab \r\nc", 72, "ab=20\r\nc=\r\n"},
      {"ab ", 72, "ab "},
      {std::string(100, 'x'), 1, std::string(70, 'x') + "=\r\n" + std::string(30, 'x')},
  };
  for (const auto& c : encodings) {
    Text t = Take(encode(Str(c.in, kBytes).get(), c.lineLength));
    EXPECT_EQ(t.bytes, c.out) << c.in;
    EXPECT_EQ(t.encoding, kASCII);
  }
  // A "=" followed by a blank drops everything to the end of the line, and "=G1" vanishes whole. A
  // raw line end comes out as a line feed alone, while "=0D=0A" keeps both bytes.
  const struct {
    std::string in, out;
  } decodings[] = {{"=41=3d=0D=0A", "A=\r\n"}, {"a=\r\nb", "ab"}, {"a=  x\r\nb", "ab"}, {"a=G1b", "ab"},
                   {"a\r\nb", "a\nb"},          {"a=", "a"}};
  for (const auto& c : decodings) EXPECT_EQ(Take(decode(Str(c.in).get())).bytes, c.out) << c.in;
  Text high = Take(decode(Str("=E9").get()));
  EXPECT_EQ(high.bytes, "\xE9");
  EXPECT_EQ(high.encoding, kASCII);  // the caller knows the real encoding
  // Decoding undoes encoding, line ends becoming line feeds.
  std::string all;
  // Carriage return and line feed are left out, since raw line ends do not come back unchanged.
  // Line feeds are added below in places where the result is known.
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  }
  // Adds blanks in front of line ends, which need escaping. The 300 equals signs become 900
  // characters of "=3D", so soft breaks have to fall between these groups of three; one inside a
  // group would spoil the decoding.
  all += " \t\nnext line \n" + std::string(300, '=');
  Text encoded = Take(encode(Str(all, kBytes).get(), 72));
  EXPECT_EQ(Take(decode(Str(encoded.bytes, kASCII).get())).bytes, all);
}

TEST_F(StringTextMembers, MailSubject) {
  auto subject = Member<StringOfString>("EncodeEmailSubjectKZQ(s as string) as string");
  StringRef hello = Str("Hello World");
  // Plain ASCII needs no encoded word, so the argument itself comes back and is unlocked once for
  // the call.
  REALstring r = subject(hello.get());
  EXPECT_EQ(r, hello.get());
  kzq::UnlockString(r);
  Text t = Take(subject(Str("\xC3\xBC x?").get()));
  EXPECT_EQ(t.bytes, "=?utf-8?Q?=C3=BC_x=3F?=");
  EXPECT_EQ(t.encoding, kASCII);
  // An underscore stands for a space inside the encoded word, so a real one has to be written
  // "=5F".
  EXPECT_EQ(Take(subject(Str("a_b=c\t").get())).bytes, "=?utf-8?Q?a=5Fb=3Dc=09?=");
  // Read as UTF-8: u-umlaut in ISO Latin-1 gives the same word.
  EXPECT_EQ(Take(subject(Str("\xFC x?", kLatin1).get())).bytes, "=?utf-8?Q?=C3=BC_x=3F?=");
  EXPECT_TRUE(Take(subject(nullptr)).nil);
  // Whatever comes before it, a line break never reaches the header raw.
  const struct {
    // The texts with a zero byte need the s suffix: without it the std::string would end at that
    // byte, and the line break behind it would go untested.
    std::string in, out;
  } cases[] = {
      {"H\0Hi\r\nBcc: e.x"s, "=?utf-8?Q?H=00Hi=0D=0ABcc:_e.x?="},
      {"\0\n"s, "=?utf-8?Q?=00=0A?="},
      {"Hi\r\nBcc: e.x", "=?utf-8?Q?Hi=0D=0ABcc:_e.x?="},
  };
  for (const auto& c : cases) {
    const std::string encoded = Take(subject(Str(c.in).get())).bytes;
    EXPECT_EQ(encoded, c.out);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos) << encoded;
  }
}

TEST_F(StringTextMembers, CodePages) {
  auto toISO = Member<StringOfString>("EncodingToISO8859KZQ(s as string) as string");
  auto fromISO = Member<StringOfString>("DecodingFromISO8859KZQ(s as string) as string");
  auto toCP = Member<StringOfString>("EncodingToCP1252KZQ(s as string) as string");
  auto fromCP = Member<StringOfString>("DecodingFromCP1252KZQ(s as string) as string");
  // Characters the page does not hold are dropped, so the euro sign gives nothing in ISO 8859 but
  // 0x80 in Windows-1252. A result of plain ASCII is marked so, any other as raw bytes.
  const struct {
    decltype(toISO)* member;
    std::string in, out;
    uint32_t encoding;
  } encodings[] = {
      {&toISO, "a", "a", kASCII},
      {&toISO, "\xC3\xA9", "\xE9", kBytes},
      {&toISO, "\xE2\x82\xAC", "", 0},
      {&toISO, "a\xF0\x9F\x98\x80", "a", kASCII},
      {&toCP, "\xE2\x82\xAC", "\x80", kBytes},
      {&toCP, "\xC2\x81", "", 0},
      {&toCP, "\xC3\xA9", "\xE9", kBytes},
  };
  for (const auto& c : encodings) {
    Text t = Take((*c.member)(Str(c.in).get()));
    EXPECT_EQ(t.bytes, c.out) << c.in;
    // A text that loses its last character comes back as nil, and its encoding is then not looked
    // at.
    EXPECT_EQ(t.nil, c.out.empty());
    if (!t.nil) {
      EXPECT_EQ(t.encoding, c.encoding) << c.in;
    }
  }
  Text euro = Take(fromCP(Str("\x80", kBytes).get()));
  EXPECT_EQ(euro.bytes, "\xE2\x82\xAC");
  EXPECT_EQ(euro.encoding, kUTF8);
  // 0x81 has no character in Windows-1252 and decodes to U+0000, which cannot be turned back into
  // 0x81.
  EXPECT_EQ(Take(fromCP(Str("\x81", kBytes).get())).bytes, "\0"s);
  // The decoder goes by the bytes and ignores that the argument is marked UTF-8: C3 and A9 are
  // read as two characters, which take two bytes each in UTF-8.
  EXPECT_EQ(Take(fromISO(Str("\xC3\xA9", kUTF8).get())).bytes, "\xC3\x83\xC2\xA9");
  EXPECT_EQ(Take(fromCP(Str(std::string(2000, 'x'), kBytes).get())).bytes, std::string(2000, 'x'));
  EXPECT_TRUE(Take(fromCP(nullptr)).nil);
  EXPECT_TRUE(Take(toCP(nullptr)).nil);
}

TEST_F(StringTextMembers, EveryCharacterACodePageHoldsRoundTrips) {
  auto toISO = Member<StringOfString>("EncodingToISO8859KZQ(s as string) as string");
  auto fromISO = Member<StringOfString>("DecodingFromISO8859KZQ(s as string) as string");
  auto toCP = Member<StringOfString>("EncodingToCP1252KZQ(s as string) as string");
  auto fromCP = Member<StringOfString>("DecodingFromCP1252KZQ(s as string) as string");
  std::string iso, cp;
  for (int b = 0; b < 256; ++b) {
    iso += static_cast<char>(b);
    // These five bytes have no character in Windows-1252, so they could not come back from the
    // round trip. ISO 8859 above takes the full 256.
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) cp += static_cast<char>(b);
  }
  Text isoText = Take(fromISO(Str(iso, kBytes).get()));
  EXPECT_EQ(Take(toISO(Str(isoText.bytes, isoText.encoding).get())).bytes, iso);
  Text cpText = Take(fromCP(Str(cp, kBytes).get()));
  EXPECT_EQ(Take(toCP(Str(cpText.bytes, cpText.encoding).get())).bytes, cp);
  // The host's own Windows-1252 text reads the same.
  EXPECT_EQ(cpText.bytes, Take(kzq::ConvertString(Str(cp, kCP1252).get(), kUTF8)).bytes);
}

TEST_F(StringTextMembers, MySQLUnescaping) {
  auto decode = Member<StringOfString>("DecodingFromMySQLKZQ(s as string) as string");
  // An unknown escape such as "\\x" keeps its backslash, and so does a lone one at the end of the
  // text. Before "%", "_" and a quote the backslash goes.
  const struct {
    std::string in, out;
  } cases[] = {{"\\n", "\n"},    {"\\0", "\0"s},     {"\\x", "\\x"},   {"ab\\", "ab\\"}, {"\\\\", "\\"},
               {"\\%\\_", "%_"}, {"\\Z\\b", "\x1A\b"}, {"it\\'s", "it's"}};
  for (const auto& c : cases) {
    Text t = Take(decode(Str(c.in).get()));
    EXPECT_EQ(t.bytes, c.out) << c.in;
    EXPECT_EQ(t.encoding, kASCII);
  }
  // One byte above 0x7F is enough to mark the result as raw bytes instead of ASCII.
  EXPECT_EQ(Take(decode(Str("\xC3\xA9\\t").get())).encoding, kBytes);
  EXPECT_TRUE(Take(decode(nullptr)).nil);
}

TEST_F(StringTextMembers, YEncStrings) {
  auto decode = Member<StringOfString>("_yDecodeStringKZQ(data as string) as string");
  // Decoding takes 42 from a byte, modulo 256: 0x2A gives 0 and 0x29 gives 0xFF. After "=" another
  // 64 is taken off, so 0x7D gives 0x13. Line ends are decoded like other bytes, 0x0D to 0xE3 and
  // 0x0A to 0xE0, and a "=" that ends the data is dropped.
  const struct {
    std::string in, out;
    uint32_t encoding;
  } cases[] = {{"\x2A", "\0"s, kASCII}, {"\x29", "\xFF", kBytes}, {"=\x6A", "\0"s, kASCII},
               {"=\x7D", "\x13", kASCII}, {"\r\n", "\xE3\xE0", kBytes}, {"ab=", "\x37\x38", kASCII}};
  for (const auto& c : cases) {
    Text t = Take(decode(Str(c.in, kBytes).get()));
    EXPECT_EQ(t.bytes, c.out) << c.in;
    EXPECT_EQ(t.encoding, c.encoding) << c.in;
  }
  EXPECT_TRUE(Take(decode(nullptr)).nil);
  EXPECT_TRUE(Take(decode(Str("=", kBytes).get())).nil);
}

TEST_F(StringTextMembers, YEncMemoryBlocks) {
  auto decode = Member<REALobject(REALobject)>("_yDecodeMemoryKZQ(data as memoryblock) as memoryblock");
  // Gives back whether the result was nil beside its bytes, as both an empty block and nil would
  // otherwise read as "". The bytes are copied before the block is unlocked.
  auto run = [&](std::string_view bytes) {
    REALmemoryBlock in = kzq::NewMemoryBlock(bytes);
    REALmemoryBlock out = decode(in);
    std::string result;
    bool nil = out == nullptr;
    if (!nil) result.assign(reinterpret_cast<const char*>(kzq::MemoryBlockBytes(out)), kzq::MemoryBlockSize(out));
    kzq::ObjectSpace::Unlock(out);
    kzq::ObjectSpace::Unlock(in);
    return std::pair{nil, result};
  };
  // 0x72, 0x8F and 0x96 less 42 are 0x48, 0x65 and 0x6C, the letters of "Hel".
  EXPECT_EQ(run("\x72\x8F\x96"), (std::pair{false, "Hel"s}));
  EXPECT_EQ(run("a=\x7D\r\n"), (std::pair{false, "\x37\x13\xE3\xE0"s}));
  EXPECT_EQ(run(""), (std::pair{true, ""s}));
  EXPECT_EQ(run("="), (std::pair{true, ""s}));
  EXPECT_EQ(decode(nullptr), nullptr);
}

TEST_F(StringTextMembers, YEncMemoryBlockThatCannotBeMade) {
  auto decode = Member<REALobject(REALobject)>("_yDecodeMemoryKZQ(data as memoryblock) as memoryblock");
  // The input block is made before the failure is set, so that the decoder's own block is the one
  // that meets it.
  REALmemoryBlock in = kzq::NewMemoryBlock(std::string_view("\x72\x8F\x96"));
  kzq::InjectMemoryBlockFailure(kzq::MemoryBlockFailure::NoBlock, 3);
  // The unlock inside the call releases the block should one be returned after all, so a failing
  // test does not leak as well.
  const std::string raised = RaisedBy([&] { kzq::ObjectSpace::Unlock(decode(in)); });
  // The failure is switched off before the expectation, so it does not reach the tests that follow
  // whatever the outcome.
  kzq::InjectMemoryBlockFailure(kzq::MemoryBlockFailure::None);
  kzq::ObjectSpace::Unlock(in);
  EXPECT_EQ(raised, "OutOfMemoryException: Failed to allocate a memoryblock with 3 bytes in size.");
}

// The code points of a text as the host's UTF-32 form gives them, a leading
// byte-order mark dropped as the support library drops it.
std::vector<uint32_t> HostCodePoints(REALstring s) {
  kzq::StringRef utf32(kzq::ConvertString(s, kUTF32));
  // UTF-32 takes four bytes for each code point. The bytes are copied with memcpy, which needs no
  // alignment from the host's string, and the copy is skipped when there is nothing to copy.
  std::vector<uint32_t> points(utf32.bytes().size() / 4);
  if (!points.empty()) std::memcpy(points.data(), utf32.bytes().data(), 4 * points.size());
  const auto kept = kzq::strings::WithoutByteOrderMarks(points);
  return {kept.begin(), kept.end()};
}

// UTF-8 strings are read from their bytes; the members give what the host's
// own forms of the same strings give.
TEST_F(StringTextMembers, TextsReadFromTheirBytesMatchTheHostsForms) {
  namespace core = kzq::strings;
  auto html = Member<StringOfStringInt>("EncodingToHTMLKZQ(s as string, options as integer = 0) as string");
  auto xml = Member<StringOfStringInt>("EncodingToXMLKZQ(s as string, options as integer = 0) as string");
  auto decode = Member<StringOfString>("DecodingFromHTMLKZQ(s as string) as string");
  auto toCP = Member<StringOfString>("EncodingToCP1252KZQ(s as string) as string");
  auto lev = Member<double(REALstring, REALstring)>("LevenshteinDistanceKZQ(a as string, b as string) as double");
  // Holds single and doubled byte-order marks, one followed by U+FFFE, a leading zero byte, and a
  // sequence cut short, which cannot be read from its bytes.
  const std::string texts[] = {
      "a<\xC3\xA9&amp;",          "\xEF\xBB\xBF<x\xE2\x82\xAC", "\xEF\xBB\xBF\xEF\xBF\xBE<x",
      "\xEF\xBB\xBF\xEF\xBB\xBF&lt;", "\0<\xF0\x9F\x98\x80&#65;"s, "plain",
      "\xC5\xA0\xE2\x84\xA2\xC2\x81", "a\xC3",  // not well-formed: read through the host
  };
  for (const std::string& t : texts) {
    StringRef s = Str(t, kUTF8);
    const std::vector<uint32_t> points = HostCodePoints(s.get());
    const std::u32string text(points.begin(), points.end());
    for (int32_t options : {0, 1}) {
      Text h = Take(html(s.get(), options));
      // Where nothing needs encoding the member returns its argument, so the expected text is the
      // argument's own UTF-8 form, not one rebuilt from the code points, which have lost their
      // byte-order mark.
      const std::string expected = core::HtmlNeedsNoEncoding(points, options) ? kzq::StringUTF8(s.get())
                                                                              : core::EncodeHtml(points, options);
      EXPECT_EQ(h.utf8, points.empty() ? "" : expected) << t;
      Text x = Take(xml(s.get(), options));
      const std::u32string encoded = core::XmlNeedsNoEncoding(points) ? text : core::EncodeXml(points, options);
      EXPECT_EQ(x.utf8, points.empty() ? "" : core::EncodeUTF8(std::vector<uint32_t>(encoded.begin(), encoded.end())))
          << t;
    }
    const std::u32string decoded = core::DecodeHtml(points);
    EXPECT_EQ(Take(decode(s.get())).utf8, core::EncodeUTF8(std::vector<uint32_t>(decoded.begin(), decoded.end())))
        << t;
    std::string cp;
    for (uint32_t c : points) {
      // The UTF-16 form: a pair of surrogates, which no code page holds, from U+10000 on.
      const int b = c < 0x10000 ? core::CodePage::CP1252().Byte(static_cast<uint16_t>(c)) : -1;
      // A negative value means the page lacks the character, which is then left out, as the member
      // does. For "\xC5\xA0\xE2\x84\xA2\xC2\x81" this gives 0x8A and 0x99 and nothing for U+0081.
      if (b >= 0) cp += static_cast<char>(b);
    }
    EXPECT_EQ(Take(toCP(s.get())).bytes, cp) << t;
    EXPECT_DOUBLE_EQ(lev(s.get(), Str("x").get()), kzq::strings::LevenshteinDistance(points, std::vector<uint32_t>{'x'}).value)
        << t;
  }
}

// Decoded code pages are written as UTF-8 directly: the same as the host's
// UTF-8 form of the UTF-16 units.
TEST_F(StringTextMembers, DecodedCodePagesMatchTheHostsUTF8) {
  auto fromCP = Member<StringOfString>("DecodingFromCP1252KZQ(s as string) as string");
  auto fromISO = Member<StringOfString>("DecodingFromISO8859KZQ(s as string) as string");
  std::string all;
  // Takes in the bytes without a character in Windows-1252 too, since this test goes one way and
  // compares what both routes make of them.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (auto [member, page] : {std::pair{&fromCP, &kzq::strings::CodePage::CP1252()},
                              std::pair{&fromISO, &kzq::strings::CodePage::ISO8859()}}) {
    const std::u16string units = kzq::strings::DecodeCodePageUTF16(all, *page);
    // The units are passed as raw memory, two bytes for each, so the length is given in bytes and
    // zero units do not end the text.
    StringRef utf16(std::string_view(reinterpret_cast<const char*>(units.data()), 2 * units.size()), kUTF16);
    Text expected = Take(kzq::ConvertString(utf16.get(), kUTF8));
    Text got = Take((*member)(Str(all, kBytes).get()));
    EXPECT_EQ(got.bytes, expected.bytes);
    EXPECT_EQ(got.encoding, expected.encoding);
  }
}

}  // namespace
