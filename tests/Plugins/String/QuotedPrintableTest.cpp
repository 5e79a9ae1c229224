// Quoted-printable both ways, and mail subjects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuotedPrintable.h"

namespace {

using namespace kzq::strings;
using namespace std::string_literals;

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = s.find("\r\n", start)) != std::string::npos; start = at + 2) lines.push_back(s.substr(start, at - start));
  lines.push_back(s.substr(start));
  return lines;
}

TEST(QuotedPrintable, Encodes) {
  const struct {
    std::string in;
    int32_t lineLength;
    std::string out;
  } cases[] = {
      {"a=b", 72, "a=3Db"},
      {"\xC3\xA9", 72, "=C3=A9"},
      {"ab \r\nc", 72, "ab=20\r\nc=\r\n"},
      {"ab ", 72, "ab "},
      {"ab\t\nc\n", 72, "ab=09\r\nc\r\n"},
      {"a\n\rb", 72, "a\r\nb=\r\n"},          // LF CR is one break
      {"a\r\rb", 72, "a\r\n\r\nb=\r\n"},       // CR CR are two
      {"a\n\nb", 72, "a\r\n\r\nb=\r\n"},
      {"a  b", 72, "a  b"},                     // white space that does not end a line stays
      {"\x00\x7F\x1F\x0B\x0C"s, 72, "=00=7F=1F=0B=0C"},
      {"~!", 72, "~!"},
      {"", 72, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQuotedPrintable(c.in, c.lineLength), c.out) << c.in;
}

TEST(QuotedPrintable, BreaksLongLinesSoftly) {
  const std::string letters(100, 'x');
  const auto lines = Lines(EncodeQuotedPrintable(letters, 72));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(70, 'x') + "=");
  EXPECT_EQ(lines[1], std::string(30, 'x'));
  for (int32_t small : {0, 1, -5}) EXPECT_EQ(EncodeQuotedPrintable(letters, small), EncodeQuotedPrintable(letters, 72));
  for (const std::string& line : Lines(EncodeQuotedPrintable(letters, 20))) {
    EXPECT_LE(line.size(), 19u);
    if (line.back() == '=') {
      EXPECT_EQ(line.size(), 19u);  // 18 letters and the "="
    }
  }
  EXPECT_EQ(Lines(EncodeQuotedPrintable(letters, 20))[0], std::string(18, 'x') + "=");
}

TEST(QuotedPrintable, NeverSplitsAnEscape) {
  const std::string in = std::string(68, 'a') + "===" + std::string(5, 'b');
  for (int32_t length : {10, 11, 12, 72, 76}) {
    for (const std::string& line : Lines(EncodeQuotedPrintable(in, length))) {
      // A last "=" is a soft line break; every other one starts a whole escape.
      std::string body = line;
      if (!body.empty() && body.back() == '=') body.pop_back();
      EXPECT_LE(line.size(), static_cast<size_t>(length - 1)) << length;
      for (size_t at = body.find('='); at != std::string::npos; at = body.find('=', at + 3)) {
        EXPECT_LE(at + 3, body.size()) << line;
      }
    }
  }
}

TEST(QuotedPrintable, Decodes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"=41=3d=0D=0A", "A=\r\n"},
      {"a=\r\nb", "ab"},
      {"a=\nb", "ab"},
      {"a=\n\rb", "ab"},
      {"a=\r\rb", "a\nb"},        // the soft break takes one CR, the next CR is a break of its own
      {"a=  x\r\nb", "ab"},
      {"a= x", "a"},              // white space after "=" up to the end of the text: nothing
      {"a=G1b", "ab"},
      {"a=4", "a"},
      {"a=", "a"},
      {"a\r\nb", "a\nb"},
      {"a\n\rb\r\rc", "a\nb\n\nc"},
      {"a \r\n", "a \n"},         // white space at a line end stays
      {"=e9=E9", "\xE9\xE9"},
      {"=4=41", "41"},            // "=4=" is consumed, "41" copied
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeQuotedPrintable(c.in), c.out) << c.in;
}

TEST(QuotedPrintable, DecodingUndoesEncoding) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  }
  all += "  \t end\nline two \t\nthree" + std::string(200, 'z') + "\n\n" + std::string(150, '=') + " ";
  for (int32_t length : {0, 4, 5, 20, 72, 76, 1000}) {
    EXPECT_EQ(DecodeQuotedPrintable(EncodeQuotedPrintable(all, length)), all) << length;
  }
}

TEST(MailSubject, EncodesOneWord) {
  EXPECT_TRUE(SubjectNeedsNoEncoding("Hello World"));
  EXPECT_TRUE(SubjectNeedsNoEncoding("a=b?_\x7F"));
  EXPECT_TRUE(SubjectNeedsNoEncoding("ok\0"s));
  // A zero byte hides nothing after it: a line break there would begin a header line of its own.
  for (const std::string& subject : {"ok\0\x01"s, "H\0Hi\r\nBcc: e.x"s, "\0\n"s, "a\0\0\xC3\xBC"s}) {
    EXPECT_FALSE(SubjectNeedsNoEncoding(subject)) << subject;
  }
  EXPECT_FALSE(SubjectNeedsNoEncoding("\xC3\xBC"));
  EXPECT_FALSE(SubjectNeedsNoEncoding("a\tb"));
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xC3\xBC x?", "=?utf-8?Q?=C3=BC_x=3F?="},
      {"a_b=c\t", "=?utf-8?Q?a=5Fb=3Dc=09?="},
      {"\x7F\x01~", "=?utf-8?Q?=7F=01~?="},
      {"\0"s, "=?utf-8?Q?=00?="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeMailSubject(c.in), c.out) << c.in;
}

}  // namespace
