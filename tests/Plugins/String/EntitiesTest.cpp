// HTML and XML references, the readiness test and tag removal.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Entities.h"
#include "Unicode.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

// One element per code point, so U+1F600 counts as a single unit; the encoders and decoders under
// test take their text in this form.
std::vector<uint32_t> Units(std::u32string_view s) { return {s.begin(), s.end()}; }
// Gives the UTF-8 form of a case, both for readable failure messages and as the expected bytes of
// the decoders that write UTF-8.
std::string Utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) AppendUTF8(out, c);
  return out;
}

// The walk stops at the entry whose code point is 0, so the table needs that end mark and the
// count leaves it out. The fixed indexes follow from the layout: 5 markup entities at 0 to 4, 96
// Latin-1 ones at 5 to 100 (160 to 255), then the rest up to 252, which makes 253.
TEST(EntityTables, HoldTheHtmlEntitiesAndApos) {
  std::set<std::string> names;
  uint32_t previous = 0;
  size_t count = 0;
  for (const Entity* e = escapecodes; e->codePoint != 0; ++e, ++count) {
    EXPECT_GT(e->codePoint, previous) << e->name;  // ascending, each once
    previous = e->codePoint;
    // insert reports false for a name already seen; two entries with one name would leave a lookup
    // by name with two answers.
    EXPECT_TRUE(names.insert(e->name).second) << e->name;
  }
  EXPECT_EQ(count, kHtmlEntityCount);
  const std::pair<uint32_t, const char*> firsts[] = {{34, "quot"}, {38, "amp"}, {39, "apos"}, {60, "lt"}, {62, "gt"},
                                                     {160, "nbsp"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(escapecodes[i].codePoint, firsts[i].first);
    EXPECT_STREQ(escapecodes[i].name, firsts[i].second);
  }
  EXPECT_EQ(escapecodes[100].codePoint, 255u);  // yuml ends the 96 Latin-1 entities
  EXPECT_STREQ(escapecodes[101].name, "OElig");
  EXPECT_EQ(escapecodes[252].codePoint, 0x2666u);
  EXPECT_STREQ(escapecodes[252].name, "diams");
  EXPECT_EQ(escapecodes[253].codePoint, 0u);

  const std::pair<uint32_t, const char*> xml[] = {{34, "quot"}, {38, "amp"}, {39, "apos"}, {60, "lt"}, {62, "gt"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(escapecodesXML[i].codePoint, xml[i].first);
    EXPECT_STREQ(escapecodesXML[i].name, xml[i].second);
  }
  EXPECT_EQ(escapecodesXML[5].codePoint, 0u);
}

TEST(EntityTables, SampleNamesAndCodePoints) {
  const std::pair<const char*, uint32_t> samples[] = {
      {"eacute", 0xE9},   {"euro", 0x20AC},   {"thetasym", 0x3D1}, {"Alpha", 913}, {"alefsym", 8501},
      {"lang", 9001},     {"rang", 9002},     {"image", 8465},     {"sigmaf", 962}, {"Prime", 8243},
      {"prime", 8242},    {"zwnj", 8204},     {"yuml", 255},       {"Yuml", 376},   {"loz", 9674},
  };
  // Each pair is looked up both ways, so a name and its code point must lead back to each other.
  // Pairs such as yuml (255) and Yuml (376) show that case matters.
  for (auto [name, cp] : samples) {
    EXPECT_EQ(EntityCodePoint(name), cp) << name;
    EXPECT_STREQ(EntityName({escapecodes, kHtmlEntityCount}, cp), name);
  }
  // A failed lookup differs by direction: by name it gives an empty optional, by code point a null
  // pointer. 256 falls in the gap between yuml (255) and OElig (338).
  EXPECT_FALSE(EntityCodePoint("LT").has_value());
  EXPECT_FALSE(EntityCodePoint("").has_value());
  EXPECT_EQ(EntityName({escapecodes, kHtmlEntityCount}, 256), nullptr);
}

// A character with a name in the table is written by name, other non-ASCII ones in decimal: U+2666
// becomes "&diams;", its neighbour U+2667 "&#9831;". The apostrophe is the exception and is
// written as "&#39;". Control characters below 32 vanish except tab, line feed and carriage
// return. U+FEFF or U+FFFE vanishes at the start, while U+FEFF further on is written as a number.
TEST(EncodeHtml, WritesReferences) {
  const struct {
    std::u32string in;
    // Bit 0 set leaves the five markup characters as they are; non-ASCII characters still become
    // references.
    int32_t options;
    std::string out;
  } cases[] = {
      {U"a<b", 0, "a&lt;b"},
      {U"'", 0, "&#39;"},
      {U"\u00E9", 0, "&eacute;"},
      {U"\u20AC", 0, "&euro;"},
      {U"\u0100", 0, "&#256;"},
      {U"\U0001F600", 0, "&#128512;"},
      {U"<b>\u00E9", 1, "<b>&eacute;"},
      {U"'\"&<>", 1, "'\"&<>"},
      {U"'\"&<>", 0, "&#39;&quot;&amp;&lt;&gt;"},
      {U"a\u0001b\tc\nd\re\u0000f&"s, 0, "ab\tc\nd\ref&amp;"},
      {U"\uFEFFa&", 0, "a&amp;"},
      {U"\uFFFEa&", 0, "a&amp;"},
      {U"a\uFEFF&", 0, "a&#65279;&amp;"},
      {U"\u00A0\u00FF\u0152\u2666\u2667", 0, "&nbsp;&yuml;&OElig;&diams;&#9831;"},
      {U"\u007F\u0080\u009F", 0, "\x7F&#128;&#159;"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeHtml(Units(c.in), c.options), c.out) << c.out;
}

TEST(EncodeHtml, OnlyBitZeroOfTheOptionsCounts) {
  // Holds a markup character, a named one and an apostrophe, so the two settings of bit 0 give
  // different results. In binary 2 ends in 0, while 3 and -1 end in 1.
  const auto text = Units(U"<\u00E9'");
  EXPECT_EQ(EncodeHtml(text, 2), EncodeHtml(text, 0));
  EXPECT_EQ(EncodeHtml(text, 3), EncodeHtml(text, 1));
  EXPECT_EQ(EncodeHtml(text, -1), EncodeHtml(text, 1));
}

TEST(EncodeHtml, TheShortcutTestLooksForMarkupAndNonASCII) {
  // Control characters don't count here: U+0001 passes the test, although EncodeHtml itself would
  // drop it.
  EXPECT_TRUE(HtmlNeedsNoEncoding(Units(U"abc\u0001\t"), 0));
  EXPECT_TRUE(HtmlNeedsNoEncoding({}, 0));
  for (std::u32string s : {U"a&", U"<", U">", U"\"", U"'"}) {
    EXPECT_FALSE(HtmlNeedsNoEncoding(Units(s), 0));
    EXPECT_TRUE(HtmlNeedsNoEncoding(Units(s), 1));  // kept as they are with bit 0 set
  }
  // Bit 0 spares markup alone, so a character from U+0080 up needs encoding under both settings.
  for (std::u32string s : {U"\u0080", U"a\U0001F600"}) {
    EXPECT_FALSE(HtmlNeedsNoEncoding(Units(s), 0));
    EXPECT_FALSE(HtmlNeedsNoEncoding(Units(s), 1));
  }
  // The XML encoder keeps non-ASCII characters as they are, so é needs nothing, but the apostrophe
  // does.
  EXPECT_TRUE(XmlNeedsNoEncoding(Units(U"\u00E9\u0001")));
  EXPECT_FALSE(XmlNeedsNoEncoding(Units(U"\u00E9'")));
}

// The result is code points rather than bytes, because non-ASCII text passes through unchanged.
// Bit 0 has another meaning than in EncodeHtml: it chooses "&apos;" over "&#39;", and the other
// markup is escaped without it.
TEST(EncodeXml, WritesTheFiveEntities) {
  const struct {
    std::u32string in;
    int32_t options;
    std::u32string out;
  } cases[] = {
      {U"<\u00E9", 0, U"&lt;\u00E9"},
      {U"'", 0, U"&#39;"},
      {U"'", 1, U"&apos;"},
      {U"\"&<>", 0, U"&quot;&amp;&lt;&gt;"},
      {U"\uFEFFa\u0001\u001F\t\n\r\U0001F600&", 0, U"a\t\n\r\U0001F600&amp;"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeXml(Units(c.in), c.options), c.out) << Utf8(c.out);
}

// The ";" has to be among the nine characters after the "&": "thetasym;" just fits, "thetasymx;"
// is one too long. Anything that is not a known reference stays as written, and the scan goes on
// behind its "&", so "&&lt;" gives "&<". Decoded text is not read again: "&amp;lt;" ends as
// "&lt;". If the text ends within the nine, the end stands in for the ";".
TEST(DecodeHtml, ReplacesReferences) {
  const struct {
    std::u32string in, out;
  } cases[] = {
      {U"&lt;p&gt;&#65;&#x42;&amp", U"<p>AB&"},
      {U"&l;", U"&l;"},
      {U"&LT;", U"&LT;"},
      {U"&#X41;", U"&#X41;"},
      {U"&#-65;", U"&#-65;"},
      {U"&#6-5;", U"&#6-5;"},
      {U"&#0;", U"&#0;"},
      {U"&;", U"&;"},
      {U"&thetasymx;", U"&thetasymx;"},
      {U"&thetasym;", U"\u03D1"},
      {U"&#65xyz;", U"A"},
      {U"&eacute;", U"\u00E9"},
      {U"&apos;&quot;", U"'\""},
      {U"&", U"&"},
      {U"a&", U"a&"},
      {U"&&lt;", U"&<"},
      {U"&#x1F600;", U"\U0001F600"},
      {U"&#x;", U"&#x;"},
      {U"&#;", U"&#;"},
      {U"&#65", U"A"},
      {U"&#65;x", U"Ax"},
      {U"&#12345678;", U"&#12345678;"},  // nine after the "&": no ";" among them
      {U"&#1234567;", U"\uFFFD"},        // beyond U+10FFFF
      {U"&#xD800;", U"\uFFFD"},          // a surrogate
      {U"&#xDFFF;&#xE000;", U"\uFFFD\uE000"},
      {U"&#x10FFFF;&#x110000;", U"\U0010FFFF\uFFFD"},
      {U"\uFEFF&amp;", U"&"},
      {U"\uFFFEx", U"x"},
      {U"&amp;lt;", U"&lt;"},
      {U"&\u00E9;", U"&\u00E9;"},
      {U"&lt", U"<"},
      {U"&ltx", U"&ltx"},
      {U"&abcdefgh", U"&abcdefgh"},
      {U"&#1;&#x9;", U"\u0001\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHtml(Units(c.in)), c.out) << Utf8(c.in);
}

// A numeric reference that the text ends without its ";" takes its digits
// alone, in the code point decoder and in the one over UTF-8 bytes alike.
TEST(DecodeHtml, KeepsTheTextAfterAnUnterminatedReference) {
  const struct {
    std::u32string in, out;
  } cases[] = {
      {U"&#65 is A", U"A is A"},
      {U"a &#x41 b", U"a A b"},
      {U"5&#8364 ok", U"5\u20AC ok"},
      {U"x&#233, y", U"x\u00E9, y"},
      {U"&#65xyz", U"Axyz"},
      {U"&#65&#66", U"AB"},
      {U"&#65 &#66", U"A B"},
      {U"&#x1F600\u00E9", U"\U0001F600\u00E9"},
      {U"&#xDFFF x", U"\uFFFD x"},
      {U"&#xD800\u20AC", U"\uFFFD\u20AC"},
      {U"&#x41G", U"AG"},
      {U"&#X41 a", U"&#X41 a"},   // no reference: kept as written
      {U"&#-65 a", U"&#-65 a"},
      {U"&#6-5 a", U"&#6-5 a"},
      {U"&#0 a", U"&#0 a"},
      {U"&# a", U"&# a"},
      {U"&lt a", U"&lt a"},       // a name takes the rest of the text
      {U"&#65 is a longer text", U"&#65 is a longer text"},  // no ";" among the nine
      {U"&#65 x;", U"A"},         // with its ";", what follows the digits is part of the name
  };
  for (const auto& c : cases) {
    // One expectation serves three routes: code points to code points, code points to UTF-8, and
    // UTF-8 to UTF-8. For "&#65 is A" eight characters follow the "&", so the text ends inside the
    // window; 65 becomes "A" and the scan resumes at the blank.
    EXPECT_EQ(DecodeHtml(Units(c.in)), c.out) << Utf8(c.in);
    ByteBuffer points(16), bytes(16);
    // The span views a temporary vector that lives until the end of this statement, which covers
    // the call.
    DecodeHtmlUTF8(std::span<const uint32_t>(Units(c.in)), points);
    const std::string utf8 = Utf8(c.in);
    DecodeHtmlUTF8(UTF8Points(utf8), bytes);
    EXPECT_EQ(points.str(), Utf8(c.out)) << utf8;
    EXPECT_EQ(bytes.str(), Utf8(c.out)) << utf8;
  }
}

TEST(DecodeHtml, UndoesTheEncoder) {
  std::u32string all;
  // Runs past U+2666, the last named entity, so each name in the table makes the round trip along
  // with the unnamed characters between them.
  for (char32_t c = 9; c < 0x2700; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The encoder drops these controls, so they could not come back.
    if (c < 32 && c != 9 && c != 10 && c != 13) continue;
    all += c;
  }
  all += U"\U0001F600\U0010FFFF";
  // With bit 0 set the "&" stays bare in the encoded text. It survives decoding because the nine
  // characters after it are U+0027 to U+002F, with no ";" (U+003B) among them; another order of
  // characters in the text could break this.
  for (int32_t options : {0, 1}) {
    const std::string encoded = EncodeHtml(Units(all), options);
    // The encoder's output is pure ASCII, so each char is one code point and widening it can't
    // produce a negative value.
    std::vector<uint32_t> units(encoded.begin(), encoded.end());
    EXPECT_EQ(DecodeHtml(units), all) << options;
  }
  std::u32string xml = U"a<b>&'\"\u00E9";
  // With options 1 the XML encoder writes "&apos;", which the HTML decoder knows because its table
  // holds that name too.
  for (int32_t options : {0, 1}) EXPECT_EQ(DecodeHtml(Units(EncodeXml(Units(xml), options))), xml);
}

TEST(Markup, BytesAreReadyWithoutMarkupZeroOrHighBytes) {
  const struct {
    std::string bytes;
    bool ready;
  } cases[] = {
      {"", true}, {"abc\t\x01\x1F", true}, {"a&b", false}, {"\xC3\xA9", false}, {"a\0"s, false},
      {"<", false}, {">", false}, {"'", false}, {"\"", false}, {"\x7F", true},
  };
  // Zero is the one control byte that makes the text not ready; 0x01, 0x1F and 0x7F pass. Any byte
  // from 0x80 up fails, so UTF-8 text beyond ASCII does too.
  for (const auto& c : cases) EXPECT_EQ(BytesAreMarkupReady(c.bytes), c.ready) << c.bytes;
}

// A depth goes up at "<" and down at ">", and just the bytes at depth 0 are kept. In "a>b<c" the
// ">" makes it -1, which drops b, and the "<" brings it back to 0 for c. The replacement goes in
// once per dropped character, not per tag: "br" gives two blanks. Brackets and zero bytes leave
// nothing behind.
TEST(RemoveTags, DropsEverythingBetweenAngleBrackets) {
  const struct {
    std::string in, replacement, out;
  } cases[] = {
      {"a<b>c</b>d", "", "acd"},
      {"a<br>b", " ", "a  b"},
      {"a>b<c", "", "ac"},
      {"<<a>>b", "", "b"},
      {"<a>>b<c", "", "c"},  // the depth goes below 0 and comes back
      {"a\0b<\0c>d"s, "-", "ab-d"},
      {"x<yz>", "\xC3\xA9", "x\xC3\xA9\xC3\xA9"},
      {"<only>", "", ""},
      {"", "x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveTags(c.in, c.replacement), c.out) << c.in;
}

}  // namespace
