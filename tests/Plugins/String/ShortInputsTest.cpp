// Every member over short inputs (0 to 9 bytes, in several encodings), for
// the sanitizers, and the text members under older hosts, which read string
// records themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "StringPlugin.h"

namespace {

using namespace kzq::test;
using namespace std::string_literals;

// Bytes that steer the decoders and parsers.
const std::string kAlphabet = "&#;x1=%\\<>\0 \r\n\xC3\xA9\xFF\x80"s;

// Builds the same 8,575 inputs on each run: the empty one, 18 + 324 + 5,832 texts over the 18-byte
// alphabet, and 400 for each of the six longer lengths.
std::vector<std::string> ShortInputs() {
  std::vector<std::string> inputs = {""};
  // Every text of up to three bytes of the alphabet...
  for (size_t length = 1; length <= 3; ++length) {
    // One alphabet index per position, counted up like an odometer with the first position
    // fastest.
    std::vector<size_t> at(length, 0);
    for (;;) {
      std::string s;
      for (size_t i : at) s += kAlphabet[i];
      inputs.push_back(s);
      // Carries past each position that is full. For length 2, {17, 0} becomes {0, 1}, while {17,
      // 17} carries out of the last position, which leaves k equal to length and ends the loop.
      size_t k = 0;
      while (k < length && ++at[k] == kAlphabet.size()) at[k++] = 0;
      if (k == length) break;
    }
  }
  // ... and a spread of longer ones up to nine.
  uint32_t state = 12345;
  for (size_t length = 4; length <= 9; ++length) {
    for (int n = 0; n < 400; ++n) {
      std::string s;
      for (size_t i = 0; i < length; ++i) {
        // A linear congruential step that wraps modulo 2^32. The fixed start value makes a failing
        // input come back on the next run.
        state = state * 1103515245u + 12345u;
        // About one byte in three is arbitrary and the others come from the alphabet. The choices
        // use higher bits of the state because the lowest bits of such a generator repeat after
        // very short periods.
        s += (state >> 20) % 3 == 0 ? static_cast<char>(state >> 8) : kAlphabet[(state >> 16) % kAlphabet.size()];
      }
      inputs.push_back(s);
    }
  }
  return inputs;
}

class StringShortInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStringPlugin(2015.03); }
};

// Binds the members once, then calls them with each input under four encodings. Most results are
// only released, since the point is that the calls are clean under the sanitizers and leave no
// string behind; the byte codecs are also checked by value.
TEST_F(StringShortInputs, EveryMemberTakesThemAndLeavesNothingAlive) {
  using S1 = REALstring(REALstring);
  using S1I = REALstring(REALstring, int32_t);
  using S2 = REALstring(REALstring, REALstring);
  // The declarations are grouped by signature so that one loop can drive each group. An entry in
  // the wrong group fails to bind.
  const char* one[] = {
      "EncodeEmailSubjectKZQ(s as string) as string",     "_yDecodeStringKZQ(data as string) as string",
      "UnicodeStringKZQ(s as string) as string",          "NativeStringKZQ(s as string) as string",
      "DecodingFromMySQLKZQ(s as string) as string",      "DecodingFromHTMLKZQ(s as string) as string",
      "DecodingFromXMLKZQ(s as string) as string",        "EncodingToURLKZQ(s as string) as string",
      "DecodingFromURLKZQ(s as string) as string",        "DecodingFromQuotedPrintableKZQ(s as string) as string",
      "EncodingToISO8859KZQ(s as string) as string",      "DecodingFromISO8859KZQ(s as string) as string",
      "EncodingToCP1252KZQ(s as string) as string",       "DecodingFromCP1252KZQ(s as string) as string",
      "EncodingToHexKZQ(s as string) as string",          "DecodingFromHexKZQ(s as string) as string",
      "RemoveHTMLTagsKZQ(AsciiTextWithTags as string) as string", "SQLReplaceBooleanKZQ(SQL as string) as string",
  };
  const char* withInteger[] = {
      "EncodingToHTMLKZQ(s as string, options as integer = 0) as string",
      "EncodingToXMLKZQ(s as string, options as integer = 0) as string",
      "EncodingToURLKZQ(s as string, options as integer) as string",
      "DecodingFromURLKZQ(s as string, options as integer) as string",
      "EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string",
      "ReplaceNonPrintableCharactersKZQ(s as string, replacevalue as integer=46) as string",
  };
  const char* two[] = {
      "StringANDKZQ(a as string,b as string) as string",
      "StringORKZQ(a as string,b as string) as string",
      "RemoveHTMLTagsWithKZQ(AsciiTextWithTags as string, Replacement as string) as string",
      "ConcatBinaryStringsKZQ(a as string, b as string) as string",
  };
  std::vector<kzq::Slot<S1>> ones;
  for (const char* d : one) ones.push_back(Member<S1>(d));
  std::vector<kzq::Slot<S1I>> withInts;
  for (const char* d : withInteger) withInts.push_back(Member<S1I>(d));
  std::vector<kzq::Slot<S2>> twos;
  for (const char* d : two) twos.push_back(Member<S2>(d));
  auto xor1 = Member<REALstring(REALstring, REALstring, int32_t)>(
      "StringXORKZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string");
  auto xor2 = Member<REALstring(REALstring, REALstring, int32_t)>(
      "StringXOR2KZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string");
  auto dump = Member<REALstring(REALstring, int32_t, int32_t, REALstring, REALstring, REALstring, REALstring)>(
      "HexstringKZQ(input as string, hexlen as integer, linelen as integer, linestart as string, lineend as string, "
      "spacer as string,filler as string) as string");
  auto count = Member<int32_t(REALstring, REALstring)>("CountOccurancesKZQ(s as string, find as string) as integer");
  auto compare = Member<int32_t(REALstring, REALstring)>("StrCompCharactersKZQ(a as string, b as string) as integer");
  auto detect = Member<int32_t(REALstring)>("DetectUnicodeMarkersKZQ(s as string) as integer");
  auto ready = Member<RBBoolean(REALstring)>("StringIsHTMLreadyKZQ(s as string) as boolean");
  auto ascii = Member<RBBoolean(REALstring, int32_t)>("IsASCIIStringKZQ(s as string, mode as integer) as boolean");
  auto jaro = Member<double(REALstring, REALstring)>("JaroWinklerDistanceKZQ(a as string, b as string) as double");
  auto lev = Member<double(REALstring, REALstring)>("LevenshteinDistanceKZQ(a as string, b as string) as double");
  auto yMemory = Member<REALobject(REALobject)>("_yDecodeMemoryKZQ(data as memoryblock) as memoryblock");
  auto encodeHex = Member<S1>("EncodingToHexKZQ(s as string) as string");
  auto decodeHex = Member<S1>("DecodingFromHexKZQ(s as string) as string");
  auto encodeUrl = Member<S1I>("EncodingToURLKZQ(s as string, options as integer) as string");
  auto decodeUrl = Member<S1I>("DecodingFromURLKZQ(s as string, options as integer) as string");

  // Declared before the mask, the sample and the strings of the loop, so those are released before
  // this object is destroyed.
  LeakCheck leaks;
  const std::vector<std::string> inputs = ShortInputs();
  // The mask has two bytes, one of them with the high bit set; the sample begins like an entity
  // but has no end.
  const StringRef mask = Str("k\x80"s, kBytes), sample = Str("&x");
  for (const std::string& input : inputs) {
    // The encoding labels the same bytes differently and does not convert them. Under UTF-16 an
    // input of odd length therefore ends in half a code unit.
    for (uint32_t encoding : {kUTF8, kBytes, kLatin1, kUTF16}) {
      StringRef s = Str(input, encoding);
      for (auto& m : ones) kzq::UnlockString(m(s.get()));
      for (auto& m : withInts) {
        // The integer is an option set for some of these members, a line length or a replacement
        // value for others, so the small values and -1 reach different branches in each.
        for (int32_t n : {0, 1, 2, 3, -1}) kzq::UnlockString(m(s.get(), n));
      }
      // The input takes each place in turn, and then both at once, where the two arguments are the
      // same string object.
      for (auto& m : twos) {
        kzq::UnlockString(m(s.get(), sample.get()));
        kzq::UnlockString(m(sample.get(), s.get()));
        kzq::UnlockString(m(s.get(), s.get()));
      }
      // The offsets -1 and 7 lie outside the two-byte mask. In the second call the input itself is
      // the mask, which covers an empty mask as well.
      for (int32_t offset : {0, 1, -1, 7}) {
        kzq::UnlockString(xor1(s.get(), mask.get(), offset));
        kzq::UnlockString(xor2(mask.get(), s.get(), offset));
      }
      // The input serves as data, line end, spacer and filler together, so the separators can be
      // empty or longer than the data.
      kzq::UnlockString(dump(s.get(), 3, 2, sample.get(), s.get(), s.get(), s.get()));
      (void)count(s.get(), sample.get());
      (void)count(sample.get(), s.get());
      (void)compare(s.get(), sample.get());
      (void)detect(s.get());
      (void)ready(s.get());
      (void)ascii(s.get(), 1);
      (void)jaro(s.get(), sample.get());
      (void)lev(sample.get(), s.get());
    }
    // Memory blocks carry no encoding, so one call per input is enough. The result and the block
    // are separate references, and each is released.
    REALmemoryBlock block = kzq::NewMemoryBlock(input);
    kzq::ObjectSpace::Unlock(yMemory(block));
    kzq::ObjectSpace::Unlock(block);

    // The byte codecs give the bytes back.
    StringRef bytes = Str(input, kBytes);
    // Hex must restore any bytes, as in C3 A9 to "C3A9" and back. ASSERT stops at the first input
    // that fails.
    Text hex = Take(encodeHex(bytes.get()));
    ASSERT_EQ(Take(decodeHex(Str(hex.bytes, kASCII).get())).bytes, input);
    for (int32_t o = 0; o < 4; ++o) {
      Text url = Take(encodeUrl(bytes.get(), o));
      // The decoder gets 1 only for text encoded with option 1, and 0 for the other three; both
      // ends must agree for the bytes to return.
      ASSERT_EQ(Take(decodeUrl(Str(url.bytes, kASCII).get(), o == 1)).bytes, input);
    }
  }
}

// Text checks that must hold under every host version. Returns the number of
// failures, each written to standard error.
int TextChecks() {
  // Counts failures rather than using EXPECT, because this runs in a child process that hands back
  // only its exit status.
  int failures = 0;
  auto check = [&](const char* what, const std::string& got, const std::string& want) {
    if (got != want) {
      // The comparison covers the whole strings, but this message shows each one only up to its
      // first zero byte.
      std::fprintf(stderr, "%s: got '%s', want '%s'\n", what, got.c_str(), want.c_str());
      ++failures;
    }
  };
  auto s1 = [](const char* d) { return Member<REALstring(REALstring)>(d); };
  auto si = [](const char* d) { return Member<REALstring(REALstring, int32_t)>(d); };
  check("html", Take(si("EncodingToHTMLKZQ(s as string, options as integer = 0) as string")(Str("\xC3\xA9<").get(), 0)).utf8,
        "&eacute;&lt;");
  // The numeric reference lies beyond U+FFFF and needs four UTF-8 bytes, and "&amp" is decoded
  // although its semicolon is missing at the end of the text.
  check("html decode",
        Take(s1("DecodingFromHTMLKZQ(s as string) as string")(Str("&eacute;&#x1F600;&amp").get())).utf8,
        "\xC3\xA9\xF0\x9F\x98\x80&");
  check("xml", Take(si("EncodingToXMLKZQ(s as string, options as integer = 0) as string")(Str("\xC3\xA9<").get(), 1)).utf8,
        "\xC3\xA9&lt;");
  // The euro sign shrinks from three UTF-8 bytes to the single byte 80, a place where Windows-1252
  // differs from Latin-1.
  check("cp1252", Take(s1("EncodingToCP1252KZQ(s as string) as string")(Str("\xE2\x82\xAC\xC3\xA9").get())).bytes,
        "\x80\xE9");
  check("cp1252 decode", Take(s1("DecodingFromCP1252KZQ(s as string) as string")(Str("\x80\xE9", kBytes).get())).utf8,
        "\xE2\x82\xAC\xC3\xA9");
  check("iso decode", Take(s1("DecodingFromISO8859KZQ(s as string) as string")(Str("\xE9", kBytes).get())).utf8,
        "\xC3\xA9");
  check("hex", Take(s1("EncodingToHexKZQ(s as string) as string")(Str("\xC3\xA9").get())).bytes, "C3A9");
  check("hex decode", Take(s1("DecodingFromHexKZQ(s as string) as string")(Str("4142", kUTF8).get())).bytes, "AB");
  check("url", Take(s1("EncodingToURLKZQ(s as string) as string")(Str("a \xC3\xA9").get())).bytes, "a%20%C3%A9");
  // The Latin-1 byte FC must become the UTF-8 pair C3 BC before it is escaped, since the encoded
  // word announces utf-8.
  check("subject", Take(s1("EncodeEmailSubjectKZQ(s as string) as string")(Str("\xFC x?", kLatin1).get())).bytes,
        "=?utf-8?Q?=C3=BC_x=3F?=");
  check("sql", Take(s1("SQLReplaceBooleanKZQ(SQL as string) as string")(Str("\xE9 = true AND x", kCP1252).get())).utf8,
        "\xC3\xA9 = 1 AND x");
  check("tags", Take(s1("RemoveHTMLTagsKZQ(AsciiTextWithTags as string) as string")(Str("\xE9<b>", kLatin1).get())).utf8,
        "\xC3\xA9");
  check("qp", Take(si("EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string")(
                       Str("a=\xC3\xA9").get(), 72)).bytes,
        "a=3D=C3=A9");
  // The same three characters take five bytes in UTF-8 and three in Latin-1, so the distance is 0
  // only if characters are compared and not bytes.
  const double d = Member<double(REALstring, REALstring)>("LevenshteinDistanceKZQ(a as string, b as string) as double")(
      Str("\xC3\xA9t\xC3\xA9").get(), Str("\xE9t\xE9", kLatin1).get());
  check("levenshtein", d == 0 ? "0" : "not 0", "0");
  check("marker", Take(Member<REALstring(int32_t)>("GetUnicodeMarkersKZQ(kind as integer) as string")(1)).bytes,
        "\xEF\xBB\xBF");
  return failures;
}

void ChecksUnderHost(double version) {
  LoadStringPlugin(version);
  // Counted after the load, so strings that the plug-in holds from its start are not taken for
  // leaks.
  const int64_t before = kzq::LiveStrings();
  int failures = TextChecks();
  if (kzq::LiveStrings() != before) {
    std::fprintf(stderr, "host strings left alive\n");
    ++failures;
  }
  // Fifteen checks and the leak test give at most 16, which fits the eight bits of an exit status,
  // so failures cannot wrap round to 0.
  std::exit(failures);
}

// Each version needs a fresh process because the plug-in is loaded under it. The list spans both
// sides of 2013, so the members must be found by bare and by prefixed names alike.
TEST(StringOlderHostsDeathTest, TextMembersReadTheSameUnderEveryHostVersion) {
  for (double version : {2011.0, 2012.0, 2012.5, 2013.04, 2015.03, 2016.0, 2019.03}) {
    EXPECT_EXIT(ChecksUnderHost(version), ::testing::ExitedWithCode(0), "") << version;
  }
}

}  // namespace
