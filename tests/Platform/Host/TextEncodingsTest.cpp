/*
 * Checks how text passes between single-byte code pages, ASCII, the Unicode forms and bytes
 * without an encoding. Small helpers turn literals into raw bytes and wrap Decode, Encode and
 * Convert, so that most tests are tables of input and expected output. Decode turns bytes into
 * code points and puts U+FFFD for what is malformed; Encode writes code points and puts "?" where
 * a narrow target has no such character. Convert goes straight from bytes to bytes, and is held to
 * the same result as the other two in turn, except for bytes without an encoding, which it copies.
 */
#include "Host/TextEncodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kzq::text {
namespace {

using namespace std::string_literals;

// The loops over encodings take their codes from here, so an encoding missing from this list is
// not covered by them.
constexpr uint32_t kAllEncodings[] = {kMacRoman, kUTF16, kLatin1, kWindows1252,
                                      kASCII, kUTF8, kUTF32, kBytes};
// ASCII is left out because its bytes from 0x80 up do not survive decoding, and kBytes because it
// is no code page of its own.
constexpr uint32_t kSingleByte[] = {kMacRoman, kLatin1, kWindows1252};

std::string Raw(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// UTF-16 and UTF-32 texts as the bytes they are in memory (machine order).
std::string Raw(std::u16string_view s) {
  // The length is in units, hence the factor of two for the bytes.
  return std::string(reinterpret_cast<const char*>(s.data()), 2 * s.size());
}
std::string Raw(std::u32string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), 4 * s.size());
}

// The output starts with old content to show that Convert replaces what it is given instead of
// appending to it.
std::string Converted(const std::string& bytes, uint32_t from, uint32_t to) {
  std::string out = "stale";
  EXPECT_TRUE(Convert(bytes.data(), bytes.size(), from, to, out));
  return out;
}

std::u32string Decoded(const std::string& bytes, uint32_t from) {
  return Decode(bytes.data(), bytes.size(), from);
}

std::string Encoded(std::u32string_view text, uint32_t to) {
  return Encode(text.data(), text.size(), to);
}

TEST(TextEncodingsTest, NamesAndCodes) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  const Case cases[] = {{kMacRoman, "macintosh"}, {kUTF16, "UTF-16"},
                        {kLatin1, "ISO-8859-1"},  {kWindows1252, "windows-1252"},
                        {kASCII, "US-ASCII"},     {kUTF8, "UTF-8"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(EncodingName(c.code), c.name);
    EXPECT_EQ(EncodingFromName(c.name), c.code) << c.name;
  }
  // UTF-32 has no name in either direction. Bytes without an encoding borrow the name of Latin-1,
  // which reads back as kLatin1, so this code cannot be in the round-trip table above.
  EXPECT_EQ(EncodingName(kUTF32), nullptr);
  EXPECT_STREQ(EncodingName(kBytes), "ISO-8859-1");
  EXPECT_EQ(EncodingName(0x1234), nullptr);

  EXPECT_EQ(EncodingFromName("Windows-1252"), kWindows1252);
  EXPECT_EQ(EncodingFromName("MACINTOSH"), kMacRoman);
  EXPECT_EQ(EncodingFromName("utf-8"), kUTF8);
  // Apart from letter case a name must match exactly: no aliases, no missing hyphen, no trailing
  // space.
  for (const char* unknown : {"", "UTF-32", "UTF8", "latin1", "UTF-8 "}) {
    EXPECT_EQ(EncodingFromName(unknown), std::nullopt) << unknown;
  }

  for (uint32_t code : kAllEncodings) EXPECT_TRUE(IsKnownEncoding(code)) << code;
  for (uint32_t code : {0x101u, 0x202u, 0xFFFEu, 0x08000101u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(IsKnownEncoding(code)) << code;
  }
}

TEST(TextEncodingsTest, EveryByteOfTheSingleByteEncodingsSurvivesUnicode) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  for (uint32_t encoding : kSingleByte) {
    std::u32string text = Decoded(all, encoding);
    ASSERT_EQ(text.size(), 256u);
    // 256 different characters mean that no two bytes share one; otherwise the way back could not
    // tell them apart.
    EXPECT_EQ(std::set<char32_t>(text.begin(), text.end()).size(), 256u) << encoding;
    EXPECT_EQ(Encoded(text, encoding), all) << encoding;
    for (uint32_t unicode : {kUTF8, kUTF16, kUTF32}) {
      EXPECT_EQ(Converted(Converted(all, encoding, unicode), unicode, encoding), all)
          << encoding << " via " << unicode;
    }
  }
}

TEST(TextEncodingsTest, CodePageCharacters) {
  struct Case {
    uint32_t encoding;
    uint8_t byte;
    char32_t character;
  };
  // The same byte differs by encoding: 0x80 is Ä in MacRoman, the euro sign in Windows-1252 and
  // the control character U+0080 in Latin-1. The bytes Windows-1252 leaves undefined, such as
  // 0x81, map to the code point of the same value.
  const Case cases[] = {
      {kMacRoman, 0x41, U'A'},         {kMacRoman, 0x80, U'\u00C4'},
      {kMacRoman, 0xA5, U'\u2022'},    {kMacRoman, 0xCA, U'\u00A0'},
      {kMacRoman, 0xD9, U'\u0178'},    {kMacRoman, 0xDB, U'\u20AC'},
      {kMacRoman, 0xDE, U'\uFB01'},    {kMacRoman, 0xF0, U'\uF8FF'},
      {kMacRoman, 0xF5, U'\u0131'},    {kMacRoman, 0xFF, U'\u02C7'},
      {kWindows1252, 0x80, U'\u20AC'}, {kWindows1252, 0x81, U'\u0081'},
      {kWindows1252, 0x8A, U'\u0160'}, {kWindows1252, 0x8D, U'\u008D'},
      {kWindows1252, 0x8F, U'\u008F'}, {kWindows1252, 0x90, U'\u0090'},
      {kWindows1252, 0x99, U'\u2122'}, {kWindows1252, 0x9D, U'\u009D'},
      {kWindows1252, 0x9F, U'\u0178'}, {kWindows1252, 0xA0, U'\u00A0'},
      {kWindows1252, 0xE9, U'\u00E9'}, {kLatin1, 0x80, U'\u0080'},
      {kLatin1, 0x9F, U'\u009F'},      {kLatin1, 0xFF, U'\u00FF'},
  };
  for (const Case& c : cases) {
    std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(Decoded(byte, c.encoding), std::u32string(1, c.character))
        << c.encoding << " byte " << int{c.byte};
    EXPECT_EQ(Encoded(std::u32string(1, c.character), c.encoding), byte)
        << c.encoding << " byte " << int{c.byte};
  }
}

TEST(TextEncodingsTest, UnicodeFormsConvertIntoEachOther) {
  struct Case {
    std::u8string_view utf8;
    std::u16string_view utf16;
    std::u32string_view utf32;
  };
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give the unit D83D and its lower
  // ten, 0x200, give DE00. U+10000 and U+10FFFF are the ends of the range that needs pairs. U+FEFF
  // is kept as a character and not dropped as a byte order mark.
  const Case cases[] = {
      {u8"", u"", U""},
      {u8"A", u"A", U"A"},
      {u8"\u00E9", u"\u00E9", U"\u00E9"},
      {u8"\u20AC\uFFFF\uFEFF", u"\u20AC\uFFFF\uFEFF", U"\u20AC\uFFFF\uFEFF"},
      {u8"\U0001F600", u"\xD83D\xDE00", U"\U0001F600"},
      {u8"\U00010000\U0010FFFF", u"\xD800\xDC00\xDBFF\xDFFF", U"\U00010000\U0010FFFF"},
      {u8"a\u00E9\u20AC\U0001F600z", u"a\u00E9\u20AC\xD83D\xDE00z",
       U"a\u00E9\u20AC\U0001F600z"},
  };
  for (const Case& c : cases) {
    const std::pair<uint32_t, std::string> forms[] = {
        {kUTF8, Raw(c.utf8)}, {kUTF16, Raw(c.utf16)}, {kUTF32, Raw(c.utf32)}};
    // Each form is also converted to itself, which must leave well-formed text unchanged.
    for (const auto& [from, source] : forms) {
      EXPECT_EQ(Decoded(source, from), c.utf32) << from;
      EXPECT_EQ(Encoded(c.utf32, from), source) << from;
      for (const auto& [to, target] : forms) {
        EXPECT_EQ(Converted(source, from, to), target) << from << " to " << to;
      }
    }
  }
}

TEST(TextEncodingsTest, MalformedUTF8DecodesEachBadSequenceToReplacement) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u32string text;
  };
  // A lead byte and the continuation bytes that follow it, up to the number it calls for, count as
  // one bad sequence. So E2 82 before "A" gives one U+FFFD and "A" is still read, while F8 is no
  // lead and each of its five bytes gives one. Literals are split after a hex escape where the
  // next letter would be taken as another hex digit.
  const Case cases[] = {
      {"stray continuation", "A\xBF" "B", U"A\uFFFDB"},
      {"bad leads", "\xFF\xFE", U"\uFFFD\uFFFD"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "\xC3\xA9\xE2\x82", U"\u00E9\uFFFD"},
      {"cut short by ASCII", "\xE2\x82" "A", U"\uFFFDA"},
      {"cut short by a lead", "\xF0\x9F\x98\xC3\xA9", U"\uFFFD\u00E9"},
      {"overlong two bytes", "\xC0\xAF", U"\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF" "x", U"\uFFFDx"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", U"\uFFFD"},
      {"high surrogate", "\xED\xA0\x80", U"\uFFFD"},
      {"encoded pair", "\xED\xA0\xBD\xED\xB8\x80", U"\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD"},
      {"lead above U+10FFFF", "\xF7\xBF\xBF\xBF", U"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded(c.bytes, kUTF8), c.text) << c.what;
    EXPECT_FALSE(IsValidUTF8(c.bytes.data(), c.bytes.size())) << c.what;
  }

  // U+FFFD written out is valid input, so a replacement character in decoded text does not prove
  // that the source was malformed. The other samples touch the limits: U+D7FF and U+E000 on either
  // side of the surrogates, and U+10FFFF.
  for (std::string valid : {"", "plain", "\xEF\xBF\xBD", "\xED\x9F\xBF\xEE\x80\x80",
                            "\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80"}) {
    EXPECT_TRUE(IsValidUTF8(valid.data(), valid.size())) << valid;
  }
  EXPECT_TRUE(IsValidUTF8(nullptr, 0));
}

TEST(TextEncodingsTest, BadUTF16AndUTF32DecodeToReplacement) {
  struct Case16 {
    std::u16string units;
    std::u32string text;
  };
  // Only the unpaired unit is replaced, and the one after it is read afresh: in D83D D83D DE00 the
  // first becomes U+FFFD and the other two still form U+1F600.
  const Case16 cases16[] = {
      {u"\xD800", U"\uFFFD"},
      {u"\xDC00" "A", U"\uFFFDA"},
      {u"\xD800" "A", U"\uFFFDA"},
      {u"\xDE00\xD83D", U"\uFFFD\uFFFD"},
      {u"\xD83D\xD83D\xDE00", U"\uFFFD\U0001F600"},
  };
  for (const Case16& c : cases16) {
    EXPECT_EQ(Decoded(Raw(c.units), kUTF16), c.text);
    // Converting UTF-16 to itself is no plain copy, as lone surrogates are repaired on the way.
    EXPECT_EQ(Converted(Raw(c.units), kUTF16, kUTF16), Encoded(c.text, kUTF16));
  }

  // The first and last surrogate, the first value past U+10FFFF and the largest 32-bit value.
  const std::u32string bad32[] = {{char32_t{0xD800}}, {char32_t{0xDFFF}},
                                  {char32_t{0x110000}}, {char32_t{0xFFFFFFFF}}};
  for (const std::u32string& value : bad32) {
    EXPECT_EQ(Decoded(Raw(value), kUTF32), U"\uFFFD") << uint32_t{value[0]};
    // A value that no Unicode form can hold is written as U+FFFD too.
    EXPECT_EQ(Encoded(value, kUTF8), Raw(u8"\uFFFD")) << uint32_t{value[0]};
    EXPECT_EQ(Encoded(value, kUTF16), Raw(u"\uFFFD")) << uint32_t{value[0]};
  }
  EXPECT_EQ(Decoded(Raw(U"\U0010FFFF"), kUTF32), U"\U0010FFFF");

  // An incomplete last unit is ignored.
  EXPECT_EQ(Decoded(Raw(u"AB") + "C", kUTF16), U"AB");
  EXPECT_EQ(Decoded(Raw(U"AB") + "CDE", kUTF32), U"AB");
  EXPECT_EQ(Converted(Raw(u"AB") + "C", kUTF16, kUTF16), Raw(u"AB"));
  EXPECT_EQ(Converted(Raw(U"AB") + "CDE", kUTF32, kUTF8), "AB");
  // A single byte is less than one unit, so nothing is left to decode.
  EXPECT_EQ(Decoded("C", kUTF16), U"");
}

TEST(TextEncodingsTest, ASCII) {
  EXPECT_EQ(Decoded("A\x80\xFF", kASCII), U"A\uFFFD\uFFFD");
  EXPECT_EQ(Converted("A\xE9", kASCII, kUTF8), Raw(u8"A\uFFFD"));
  // The bad byte decodes to U+FFFD, which ASCII cannot hold, so it ends as "?". In the next line é
  // is a proper character and ends the same way.
  EXPECT_EQ(Converted("A\xE9", kASCII, kASCII), "A?");
  EXPECT_EQ(Converted("A\xE9", kWindows1252, kASCII), "A?");
  EXPECT_EQ(Converted("plain text", kASCII, kUTF16), Raw(u"plain text"));
}

TEST(TextEncodingsTest, UnrepresentableCharactersBecomeOneQuestionMarkEach) {
  struct Case {
    std::u32string text;
    uint32_t to;
    std::string bytes;
  };
  // One "?" stands for one character, not for one byte: the emoji takes four bytes in UTF-8 and
  // still gives a single mark. In the Windows-1252 row U+0080 and U+009F are lost because bytes
  // 0x80 and 0x9F stand for other characters there, while U+0081 keeps its byte.
  const Case cases[] = {
      {U"1\u20AC\u0152", kLatin1, "1??"},
      {U"a\U0001F600b", kMacRoman, "a?b"},
      {U"a\U0001F600b", kWindows1252, "a?b"},
      {U"\u00A4\u20AC", kMacRoman, "?\xDB"},
      {U"\u0080\u0081\u009F", kWindows1252, "?\x81?"},
      {U"\u0160\u0161", kMacRoman, "??"},
      {U"\u65E5\u672C", kASCII, "??"},
      {U"\uFFFD", kLatin1, "?"},
      {U"?", kMacRoman, "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded(c.text, c.to), c.bytes) << c.bytes;
    // Going through UTF-8 first must give the same bytes as encoding the code points directly.
    EXPECT_EQ(Converted(Encoded(c.text, kUTF8), kUTF8, c.to), c.bytes) << c.bytes;
  }
}

TEST(TextEncodingsTest, BytesWithoutEncodingAreNeverConverted) {
  // The samples include malformed UTF-8 and odd lengths, since the copy must not depend on what
  // the bytes would mean in the other encoding.
  const std::string samples[] = {"", "abc", "\xE9\xFF\x00\x80" "x"s,
                                 "\xC0\xAF\xED\xA0\x80", "odd"};
  for (const std::string& bytes : samples) {
    for (uint32_t other : kAllEncodings) {
      EXPECT_EQ(Converted(bytes, kBytes, other), bytes) << other;
      EXPECT_EQ(Converted(bytes, other, kBytes), bytes) << other;
    }
  }
  // Read on their own, such bytes are ISO Latin-1.
  EXPECT_EQ(Decoded("\xE9\x80", kBytes), U"\u00E9\u0080");
  // Encode has code points to write, so it falls back to Latin-1 here, where the euro sign has no
  // byte.
  EXPECT_EQ(Encoded(U"\u00E9\u20AC", kBytes), "\xE9?");
}

// The shortcuts (same encoding, ASCII-only text) give what decoding and
// encoding give.
TEST(TextEncodingsTest, ConvertAgreesWithDecodeThenEncode) {
  // Each sample is read under each encoding in turn, whatever it was written as, so the comparison
  // also covers misread and cut-off text.
  const std::string samples[] = {
      "",
      "ASCII only, longer than one machine word",
      "caf\xC3\xA9 \xE2\x82\xAC",
      "\xE9t\xE9\x80\x81\x9D\xFF",
      "a\xC0\xAF\xED\xA0\x80\xF0\x9F",
      Raw(u"\xD83D\xDE00\xD800 ") + "!",
      Raw(U"\U0001F600\xD800") + "xyz",
  };
  for (const std::string& bytes : samples) {
    for (uint32_t from : kAllEncodings) {
      // Left out because the two ways differ by design: Convert would copy the byte E9 to UTF-8
      // unchanged, while decoding it as Latin-1 and encoding it gives C3 A9.
      if (from == kBytes) continue;
      for (uint32_t to : kAllEncodings) {
        if (to == kBytes) continue;
        EXPECT_EQ(Converted(bytes, from, to), Encoded(Decoded(bytes, from), to))
            << from << " to " << to << ": " << bytes;
      }
    }
  }
  // The shortcut for equal encodings must not let malformed UTF-8 through; for a single-byte
  // encoding the bytes stay as they are.
  EXPECT_EQ(Converted("a\xC0\xAF", kUTF8, kUTF8), Raw(u8"a\uFFFD"));
  EXPECT_EQ(Converted("\xE9\x81", kWindows1252, kWindows1252), "\xE9\x81");
}

TEST(TextEncodingsTest, UnknownEncodingsAndNullInput) {
  std::string out = "untouched";
  EXPECT_FALSE(Convert("abc", 3, kUTF8, 0x1234, out));
  EXPECT_FALSE(Convert("abc", 3, 0x1234, kUTF8, out));
  // Two equal but unknown codes fail too, so equality alone does not make a conversion possible.
  EXPECT_FALSE(Convert("abc", 3, 0x1234, 0x1234, out));
  // A refused conversion leaves the caller's output as it was.
  EXPECT_EQ(out, "untouched");
  // Decode and Encode have no way to report failure, so an unknown code gives an empty result, the
  // same as for empty input.
  EXPECT_EQ(Decoded("abc", 0x1234), U"");
  EXPECT_EQ(Encoded(U"abc", 0x1234), "");

  for (uint32_t from : kAllEncodings) {
    // A null pointer counts as empty input even with a length of 5: the call succeeds and clears
    // the output, which still holds "untouched" on the first pass.
    EXPECT_TRUE(Convert(nullptr, 5, from, kUTF16, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(Decode(nullptr, 5, from), U"");
  }
  EXPECT_EQ(Encode(nullptr, 5, kUTF8), "");
}

}  // namespace
}  // namespace kzq::text
