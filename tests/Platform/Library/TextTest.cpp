// Text: encodings, number texts and masks, pieces of text, base64,
// localizable texts and the debug log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "AdoptedLocale.h"
#include "Library/Text.h"
#include "TestFolder.h"

namespace {

using namespace kzq;

// Pins the exact results of the class library's text functions, mostly by running small tables of
// input and expected text through them. Results are compared as bytes or UTF-8 where the stored
// form matters, and as String values where equal text is enough, since two Strings in different
// encodings can be equal. Some tests also touch state of the whole process: one adopts other
// locales, one sets the current language, and one points descriptor 2 at a file and back again.
TEST(TextTest, FormatMasks) {
  struct Case {
    double value;
    const char* mask;
    const char* text;
  };
  // Halves round away from zero (2.5 gives 3, -2.5 gives -3), and a value that rounds to zero
  // loses its minus sign (-0.4 gives 0). Semicolons part the masks for positive, negative and zero
  // values; a negative section supplies its own sign, so -2 under "0;(0)" is "(2)". A "-" in front
  // shows for negative values and vanishes for 3.6, while "#" prints no needless zero, so 0.25 is
  // ".25".
  const Case cases[] = {
      {1025.0 / 1024, "0.0", "1.0"},   {10.0, "0.0", "10.0"},       {10241.0 / 1024, "0", "10"},
      {1024, "0", "1024"},             {-5, "0", "-5"},             {1.5, "0.0", "1.5"},
      {-3.6, "-0", "-4"},              {3.6, "-0", "4"},            {1499.4, "-0", "1499"},
      {2.5, "0", "3"},                 {-2.5, "0", "-3"},           {-0.4, "0", "0"},
      {1234567.891, "#,##0.00", "1,234,567.89"},                    {0.5, "0%", "50%"},
      {5, "\\$0", "$5"},               {-2, "0;(0)", "(2)"},        {0, "0;-0;zero", "zero"},
      {7, "+0", "+7"},                 {0.25, "#.##", ".25"},       {3, "000", "003"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.value, c.mask).ToUTF8(), c.text) << c.value << " " << c.mask;
  EXPECT_EQ(Str(10240.0 / 1024, "0.0").ToUTF8(), "10.0");
}

TEST(TextTest, NumbersAsText) {
  EXPECT_EQ(Str(int32_t(-3)), String("-3"));
  // Ten times 2^30 does not fit in 32 bits, so this fails if the 64-bit overload narrows its
  // argument.
  EXPECT_EQ(Str(int64_t(10737418240)), String("10737418240"));
  EXPECT_EQ(Str(1.5), String("1.5"));
  EXPECT_EQ(Str(0.1), String("0.1"));
  EXPECT_EQ(Str(1234567.0), String("1234567"));
  EXPECT_EQ(Str(true), String("True"));
  struct HexCase {
    int64_t value;
    bool wide;
    const char* hex;
    const char* oct;
  };
  // The two rows for -1 show that the width of the argument decides the digits: 32 bits give 8 hex
  // and 11 octal digits, 64 bits give 16 and 22.
  const HexCase cases[] = {
      {0, false, "0", "0"},
      {255, false, "FF", "377"},
      {493, false, "1ED", "755"},
      {10, false, "A", "12"},
      {-1, false, "FFFFFFFF", "37777777777"},
      {-1, true, "FFFFFFFFFFFFFFFF", "1777777777777777777777"},
  };
  for (const HexCase& c : cases) {
    // The cast picks the 32-bit overload; without it -1 would print as sixteen F digits in both
    // rows.
    EXPECT_EQ((c.wide ? Hex(c.value) : Hex(int32_t(c.value))).ToUTF8(), c.hex);
    EXPECT_EQ((c.wide ? Oct(c.value) : Oct(int32_t(c.value))).ToUTF8(), c.oct);
  }
}

TEST(TextTest, ValReadsLiteralsAndLeadingNumbers) {
  struct Case {
    const char* text;
    double value;
  };
  // Reading stops at the first character that does not belong to the number: "&o789" is 7 because
  // 8 is no octal digit, and "-7x" is -7. Text without a number gives 0, not an error.
  // "&hFFFFFFFF" gives -1, so a full 32-bit literal is read as signed.
  const Case cases[] = {
      {"&o755", 493}, {"&o075", 61},     {"&o7", 7},       {"&o0755", 493},   {"&o789", 7},
      {"&oabc", 0},   {"&o", 0},         {"&hFF", 255},    {"&hFFFFFFFF", -1}, {"&b101", 5},
      {"12.5e1", 125}, {"-7x", -7},      {"  42", 42},     {"", 0},           {"abc", 0},
      {".5", 0.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << c.text;
  // Three octal digits whose first is not 0 read back unchanged.
  for (const char* t : {"755", "644", "700"}) EXPECT_EQ(Oct(int32_t(Val(String("&o") + t))), String(t));
  for (const char* t : {"075", "7", "0755", "789", "abc"}) {
    // The length and the round trip are both needed: "7" survives the round trip but is too short,
    // while "075" has three characters but comes back as "75", and "789" as "7".
    const bool valid = std::string(t).size() == 3 && Oct(int32_t(Val(String("&o") + t))) == String(t);
    EXPECT_FALSE(valid) << t;
  }
}

// Numbers are written and read with a decimal point and grouped with commas
// whatever locale the process adopted.
TEST(TextTest, NumbersAreTheSameInAnyLocale) {
  for (const char* locale : test::kOtherLocales) {
    // Declared inside the loop, so each object lives for one pass and the next locale is adopted
    // after it is gone.
    const test::AdoptedLocale adopted(locale);
    // Without this stop, a locale missing on the machine would let the checks below pass without
    // testing anything.
    ASSERT_TRUE(adopted.adopted()) << locale;
    EXPECT_EQ(Format(1234567.891, "#,##0.00").ToUTF8(), "1,234,567.89") << locale;
    EXPECT_EQ(Format(1025.0 / 1024, "0.0").ToUTF8(), "1.0") << locale;
    EXPECT_EQ(Str(1.5), String("1.5")) << locale;
    // Seven significant digits are kept, so the eight digits of 12345678 round to 1.234568 with an
    // exponent, whereas 1234567 still prints in full.
    EXPECT_EQ(Str(12345678.0).ToUTF8(), "1.234568e+7") << locale;
    EXPECT_DOUBLE_EQ(Val("1.5"), 1.5) << locale;
    EXPECT_DOUBLE_EQ(Val("12.5e1"), 125) << locale;
    // The comma ends the number even in a locale that uses it as the decimal sign.
    EXPECT_DOUBLE_EQ(Val("1,5"), 1) << locale;
  }
}

TEST(TextTest, EncodingsDefineConvertAndValidate) {
  const String latin1 = String::FromBytes("caf\xE9", TextEncoding::ISOLatin1());
  const String utf8 = ConvertEncoding(latin1, TextEncoding::UTF8());
  EXPECT_EQ(std::string(utf8.Bytes()), "caf\xC3\xA9");
  EXPECT_EQ(utf8.Encoding(), TextEncoding::UTF8());
  EXPECT_TRUE(utf8 == latin1) << "the same text in two encodings";
  const String bare = String::FromBytes("caf\xE9");
  EXPECT_TRUE(bare.Encoding().IsNil());
  // In UTF-8 the byte E9 opens a three-byte sequence, and nothing follows it here.
  EXPECT_FALSE(IsValidUTF8(bare));
  // Text without an encoding is defined, not converted.
  EXPECT_EQ(ConvertEncoding(bare, TextEncoding::UTF8()).Bytes(), bare.Bytes());
  // DefineEncoding names the encoding of the bytes; the conversion to two bytes for the last
  // letter happens in ToUTF8.
  EXPECT_EQ(DefineEncoding(bare, TextEncoding::ISOLatin1()).ToUTF8(), "caf\xC3\xA9");
  // Marked ASCII, the byte that ASCII cannot hold is replaced.
  EXPECT_EQ(ConvertEncoding(DefineEncoding(bare, TextEncoding::ASCII()), TextEncoding::UTF8()).ToUTF8(), "caf\xEF\xBF\xBD");
  struct Case {
    const char* bytes;
    bool valid;
  };
  // The invalid rows are a sequence cut off after its first byte and an overlong form of "/",
  // which a decoder must not accept.
  for (const Case& c : {Case{"plain", true}, Case{"\xE2\x9C\x94", true}, Case{"\xC3", false}, Case{"\xC0\xAF", false}}) {
    EXPECT_EQ(IsValidUTF8(String::FromBytes(c.bytes)), c.valid) << c.bytes;
  }
  EXPECT_EQ(GetTextEncoding("utf-8"), TextEncoding::UTF8());
  EXPECT_TRUE(GetTextEncoding("no such").IsNil());
}

TEST(TextTest, ComparisonsIgnoreLetterCaseOnlyWhereAsked) {
  EXPECT_TRUE(SameText("Admin", "ADMIN"));
  EXPECT_TRUE(SameText("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));
  EXPECT_FALSE(SameText("Admin", "Admins"));
  EXPECT_FALSE(String("Admin") == String("ADMIN"));
  // By plain byte values "B" sorts before "a", so this holds only when letter case is ignored.
  EXPECT_LT(CompareText("apple", "Banana"), 0);
}

TEST(TextTest, PiecesCountCharactersOfTheEncoding) {
  const String word = "h\xC3\xA9llo";  // 5 characters, 6 bytes
  EXPECT_EQ(word.Len(), 5);
  EXPECT_EQ(std::string(Left(word, 2).Bytes()), "h\xC3\xA9");
  EXPECT_EQ(Right(word, 3), String("llo"));
  // Positions start at 1, so this takes the second and third characters, which are three bytes.
  EXPECT_EQ(Mid(word, 2, 2), String("\xC3\xA9l"));
  EXPECT_EQ(Left(word, 99), word);
  const String latin1 = String::FromBytes("h\xE9llo", TextEncoding::ISOLatin1());
  EXPECT_EQ(latin1.Len(), 5);
  EXPECT_EQ(Left(String(std::string(300, 'x')), 200).Len(), 200);
  // The match ignores letter case and the position is counted from 1; 0 is thereby free to mean
  // "not found".
  EXPECT_EQ(InStr("select * from Backdrop", "DROP"), 19);
  EXPECT_EQ(InStr("abc", "x"), 0);
  EXPECT_EQ(Uppercase("h\xC3\xA9llo"), String("H\xC3\x89LLO"));
  EXPECT_EQ(Trim("  a b \r\n"), String("a b"));
  // A carriage return with its line feed counts as one ending, so "\r\n" becomes a single "\n".
  EXPECT_EQ(ReplaceLineEndings("a\r\nb\rc\nd", EndOfLine()), String("a\nb\nc\nd"));
  EXPECT_EQ(ReplaceAll("a'b''c", "'", ""), String("abc"));
}

TEST(TextTest, SplitAtEveryDelimiter) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::vector<std::string> pieces;
  };
  // Empty text gives no pieces at all, yet neighbouring, leading and trailing delimiters each give
  // an empty piece. An empty delimiter splits into characters.
  const Case cases[] = {
      {"", " ", {}},
      {"a b", " ", {"a", "b"}},
      {"a  b", " ", {"a", "", "b"}},
      {" a", " ", {"", "a"}},
      {"a,", ",", {"a", ""}},
      {"abc", "", {"a", "b", "c"}},
      {"one\tTWO", "\t", {"one", "TWO"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const String& s : Split(c.text, c.delimiter)) got.push_back(s.ToUTF8());
    EXPECT_EQ(got, c.pieces) << "\"" << c.text << "\"";
  }
  EXPECT_EQ(Join({"a", "", "b"}, "\t"), String("a\t\tb"));
}

TEST(TextTest, Base64) {
  EXPECT_EQ(std::string(DecodeBase64("aGVsbG8=").Bytes()), "hello");
  EXPECT_TRUE(DecodeBase64("aGVsbG8=").Encoding().IsNil());
  // Line breaks inside the data are skipped, and the missing "=" at the end is tolerated.
  EXPECT_EQ(std::string(DecodeBase64("aGVs\r\nbG8").Bytes()), "hello");
  // The explicit length keeps the zero byte and what follows it; a plain C string would end after
  // "PNG".
  const String binary = String::FromBytes(std::string("\x89PNG\0\xFF\x01", 7));
  EXPECT_EQ(DecodeBase64(EncodeBase64(binary)).Bytes(), binary.Bytes());
  EXPECT_EQ(EncodeBase64("ab"), String("YWI="));
  EXPECT_TRUE(DecodeBase64("").IsEmpty());
}

TEST(TextTest, LocalizableTextsByKeyWithADefault) {
  EXPECT_EQ(LocalizedText("Session.ErrorDialogSubmit", "Send"), String("Send"));
  DefineLocalizedText("de", "Session.ErrorDialogSubmit", "Senden");
  EXPECT_EQ(LocalizedText("Session.ErrorDialogSubmit", "Send", "de"), String("Senden"));
  EXPECT_EQ(LocalizedText("Session.ErrorDialogSubmit", "Send"), String("Send"));
  SetCurrentLanguage("de");
  EXPECT_EQ(LocalizedText("Session.ErrorDialogSubmit", "Send"), String("Senden"));
  // A key without a text in the current language falls back to the default given in the call.
  EXPECT_EQ(LocalizedText("Session.Other", "Other"), String("Other"));
  SetCurrentLanguage("");
}

TEST(TextTest, DebugLogWritesOneLineToStandardError) {
  test::TestFolder folder;
  const std::string path = folder / "stderr.txt";
  // Keeps a second descriptor for the real standard error, which would otherwise be lost when
  // descriptor 2 is replaced.
  const int saved = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  DebugLog(String::FromBytes("Failed to connect to db. caf\xE9", TextEncoding::ISOLatin1()));
  dup2(saved, 2);
  close(fd);
  close(saved);
  EXPECT_EQ(folder.Read("stderr.txt"), "Failed to connect to db. caf\xC3\xA9\n");
}

}  // namespace
