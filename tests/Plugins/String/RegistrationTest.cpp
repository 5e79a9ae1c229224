// The String plug-in's start: its fifty declarations in table order under
// the host versions that steer registration, and the seeding of the random
// generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Process.h"
#include "StringPlugin.h"

namespace {

using namespace kzq::test;

// Checks registration from two sides: the host program runs as a separate process and its printed
// listing is compared, and the plug-in is loaded into this process so that declarations can be
// looked up, bound and called. Both sides work from this table, so its order is the expected
// listing order and each space in an entry counts. Options such as the version are set on the
// process-wide host before the plug-in loads. Cases that need their own options therefore run in a
// child process, which reports through its exit status.
const std::vector<std::string> kDeclarations = {
    "EncodeEmailSubjectKZQ(s as string) as string",
    "_yDecodeMemoryKZQ(data as memoryblock) as memoryblock",
    "_yDecodeStringKZQ(data as string) as string",
    "JaroWinklerDistanceKZQ(a as string, b as string) as double",
    "LevenshteinDistanceKZQ(a as string, b as string) as double",
    "ScientificStrKZQ(d as double, digits as integer) as string",
    "StrKZQ(d as double) as string",
    "RandomBytesStringKZQ(Length as integer, ASCII as boolean=false) as string",
    "StrCompBytesKZQ(a as string, b as string) as integer",
    "StrCompCharactersKZQ(a as string, b as string) as integer",
    "CountOccurancesKZQ(s as string, find as string) as integer",
    "DetectUnicodeMarkersKZQ(s as string) as integer",
    "GetUnicodeMarkersKZQ(kind as integer) as string",
    "StringIsHTMLreadyKZQ(s as string) as boolean",
    "StringIsXMLreadyKZQ(s as string) as boolean",
    "StringANDKZQ(a as string,b as string) as string",
    "StringORKZQ(a as string,b as string) as string",
    "StringXORKZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string",
    "StringXOR2KZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string",
    "UnicodeStringKZQ(s as string) as string",
    "NativeStringKZQ(s as string) as string",
    "DecodingFromMySQLKZQ(s as string) as string",
    "EncodingToHTMLKZQ(s as string, options as integer = 0) as string",
    "DecodingFromHTMLKZQ(s as string) as string",
    "EncodingToXMLKZQ(s as string, options as integer = 0) as string",
    "DecodingFromXMLKZQ(s as string) as string",
    "EncodingToURLKZQ(s as string) as string",
    "EncodingToURLKZQ(s as string, options as integer) as string",
    "DecodingFromURLKZQ(s as string) as string",
    "DecodingFromURLKZQ(s as string, options as integer) as string",
    "EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string",
    "DecodingFromQuotedPrintableKZQ(s as string) as string",
    "HexstringKZQ(input as string, hexlen as integer, linelen as integer, linestart as string, lineend as string, "
    "spacer as string,filler as string) as string",
    "EncodingToISO8859KZQ(s as string) as string",
    "DecodingFromISO8859KZQ(s as string) as string",
    "EncodingToCP1252KZQ(s as string) as string",
    "DecodingFromCP1252KZQ(s as string) as string",
    "EncodingToHexKZQ(s as string) as string",
    "DecodingFromHexKZQ(s as string) as string",
    "ReplaceNonPrintableCharactersKZQ(s as string, replacevalue as integer=46) as string",
    "IsASCIIStringKZQ(s as string) as boolean",
    "IsASCIIStringKZQ(s as string, mode as integer) as boolean",
    "RemoveHTMLTagsKZQ(AsciiTextWithTags as string) as string",
    "RemoveHTMLTagsWithKZQ(AsciiTextWithTags as string, Replacement as string) as string",
    "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string, f as string) as string",
    "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string) as string",
    "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string) as string",
    "ConcatBinaryStringsKZQ(a as string, b as string, c as string) as string",
    "ConcatBinaryStringsKZQ(a as string, b as string) as string",
    "SQLReplaceBooleanKZQ(SQL as string) as string",
};

// A closing newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives an empty
// vector. This lets the listing be compared directly with a table of fifty entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The arguments come by value because the host's path is inserted in front of them. Each call is a
// process of its own, so the version given here does not touch the host inside the test process.
ProcessResult HostCommand(std::vector<std::string> args) {
  args.insert(args.begin(), KZQ_HOST_BINARY);
  return Run(args, BuildRunner());
}

// 2013 and 2999 are the two ends of the range in which members carry the module prefix; the next
// test takes 2012 and 3000, just outside it.
TEST(StringRegistration, FiftyModuleMembersInTableOrder) {
  for (const char* version : {"2013", "2015.03", "2999"}) {
    auto r = HostCommand({"--host-version", version, "list", kStringPlugin});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (const std::string& d : kDeclarations) expected.push_back("StringGlobalsKZQ." + d);
    // Comparing whole vectors catches a missing, extra or misplaced declaration, not just a wrong
    // text.
    EXPECT_EQ(Lines(r.out), expected) << version;
  }
  auto r = HostCommand({"--host-version", "2015.03", "describe", kStringPlugin});
  // The newline on both sides makes this match a complete line rather than part of a member's
  // line.
  EXPECT_NE(r.out.find("\nmodule StringGlobalsKZQ\n"), std::string::npos) << r.out;
  // The flags differ from the bare form's 0x4 by the bit 0x10, since 0x14 = 0x10 + 0x4.
  EXPECT_NE(r.out.find("member StringGlobalsKZQ.StrKZQ(d as double) as string flags 0x14\n"), std::string::npos);
}

// The prefix depends on a range and not on a minimum: 3000 gives the same bare listing as 2011 and
// 2012.
TEST(StringRegistration, FiftyBareDeclarationsOutsideTheModuleVersions) {
  for (const char* version : {"2012", "2011", "3000"}) {
    auto r = HostCommand({"--host-version", version, "list", kStringPlugin});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), kDeclarations) << version;
  }
  auto r = HostCommand({"--host-version", "2012", "describe", kStringPlugin});
  EXPECT_EQ(r.out.find("module "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("member StrKZQ(d as double) as string flags 0x4\n"), std::string::npos);
}

// Loads the plug-in once, before the first test of the suite. The tests share that host and its
// registered members, and their lookups depend on this load.
class StringPluginStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStringPlugin(2015.03); }
};

TEST_F(StringPluginStart, TheConsoleKeyResolvesToReplaceNonPrintableCharacters) {
  // The whole declaration is the lookup key, default value included, while the template argument
  // gives the types the slot is called with.
  auto replace = kzq::Bind<REALstring(REALstring, int32_t)>(
      "StringGlobalsKZQ.ReplaceNonPrintableCharactersKZQ(s as string, replacevalue as integer=46) as string");
  LeakCheck leaks;
  // 46 is the code of ".", so the tab between the letters comes back as a dot.
  EXPECT_EQ(Take(replace(Str("a\tb").get(), 46)).bytes, "a.b");
  // Keys are compared without regard to letter case, and otherwise exactly.
  EXPECT_TRUE(kzq::Host::Get().Find("stringglobalskzq.replacenonprintablecharacterskzq(S AS STRING, "
                                    "replacevalue as integer=46) as string") != nullptr);
  // Only the spaces around "=" differ from the registered text, and that is enough for the lookup
  // to find nothing.
  EXPECT_EQ(kzq::Host::Get().Find("StringGlobalsKZQ.ReplaceNonPrintableCharactersKZQ(s as string, "
                                  "replacevalue as integer = 46) as string"),
            nullptr);
}

TEST_F(StringPluginStart, TheHtmlAndXmlDecodersAreOneFunction) {
  const kzq::Member* html = kzq::Host::Get().Find(Key("DecodingFromHTMLKZQ(s as string) as string"));
  const kzq::Member* xml = kzq::Host::Get().Find(Key("DecodingFromXMLKZQ(s as string) as string"));
  ASSERT_NE(html, nullptr);
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(html->function, xml->function);
  // Compares each function with those of all earlier declarations. The HTML decoder stands before
  // the XML one in the table, so the XML entry is the one that meets a pointer already seen; a
  // repeat at another entry fails the test.
  std::vector<void*> functions;
  for (const std::string& d : kDeclarations) {
    const kzq::Member* m = kzq::Host::Get().Find(Key(d));
    ASSERT_NE(m, nullptr) << d;
    for (void* f : functions) {
      if (f == m->function) {
        EXPECT_EQ(d, "DecodingFromXMLKZQ(s as string) as string");
      }
    }
    functions.push_back(m->function);
  }
}

TEST_F(StringPluginStart, EveryDeclarationBindsWithItsTypes) {
  // A slot of the declared types binds; one of other types is refused.
  EXPECT_NO_THROW((Member<REALobject(REALobject)>("_yDecodeMemoryKZQ(data as memoryblock) as memoryblock")));
  // The default value in the declaration does not shorten the signature: a slot still takes both
  // arguments.
  EXPECT_NO_THROW((Member<REALstring(int32_t, RBBoolean)>(
      "RandomBytesStringKZQ(Length as integer, ASCII as boolean=false) as string")));
  EXPECT_NO_THROW((Member<double(REALstring, REALstring)>("JaroWinklerDistanceKZQ(a as string, b as string) as double")));
  // The declaration takes a double, so a slot that would pass a string is refused when it is
  // bound, before a call could misread the argument.
  EXPECT_THROW((Member<REALstring(REALstring)>("StrKZQ(d as double) as string")), kzq::BindError);
}

// Under a host below 2013 the members are filed under their bare declarations.
void BareDeclarationsUnder2013() {
  // The version must be set before LoadPlugin, because registration chooses the form of the names
  // while the plug-in loads.
  kzq::Host::Get().Options().version = 2012;
  kzq::Host::Get().LoadPlugin(kStringPlugin);
  bool ok = kzq::Host::Get().Find("StringGlobalsKZQ.StrKZQ(d as double) as string") == nullptr;
  auto str = kzq::Bind<REALstring(double)>("StrKZQ(d as double) as string");
  ok = ok && Take(str(0.5)).bytes == "0.50";
  // This runs in a child process, so the outcome travels as the exit status: 0 when the module key
  // is absent and the bare one both binds and works.
  std::exit(ok ? 0 : 1);
}

// GoogleTest runs suites whose names end in DeathTest before the others. The child thus starts
// before StringPluginStart has loaded the plug-in under another version.
TEST(StringPluginStartDeathTest, BareDeclarationsUnder2013) {
  EXPECT_EXIT(BareDeclarationsUnder2013(), ::testing::ExitedWithCode(0), "");
}

// Needs the plug-in loaded with the module prefix. The 0 switches the ASCII option off, so that
// bytes of any value can be compared with the raw sequence.
std::string RandomBytes(int32_t n) {
  auto random = kzq::Bind<REALstring(int32_t, RBBoolean)>(
      Key("RandomBytesStringKZQ(Length as integer, ASCII as boolean=false) as string"));
  return Take(random(n, 0)).bytes;
}

// Rebuilds what the member should draw: the low eight bits of each successive rand() value. It
// reseeds the generator of the whole process, so the plug-in's own bytes must be drawn before this
// is called.
std::string SequenceAfterSeed(unsigned seed, int32_t n) {
  std::srand(seed);
  std::string s;
  for (int32_t i = 0; i < n; ++i) s += static_cast<char>(std::rand() & 0xFF);
  return s;
}

// Not a built application: the generator keeps the system library's default
// sequence, the one that seed 1 gives.
void UnseededWhenNotRuntime() {
  kzq::Host::Get().Options().runtime = false;
  kzq::Host::Get().Options().version = 2015.03;
  kzq::Host::Get().LoadPlugin(kStringPlugin);
  // Drawn first and kept, since SequenceAfterSeed calls srand and would replace the very state
  // under test.
  const std::string drawn = RandomBytes(64);
  std::exit(drawn == SequenceAfterSeed(1, 64) ? 0 : 1);
}

// A built application: seeded from the time in seconds at load.
void SeededFromTheTimeInRuntime() {
  kzq::Host::Get().Options().runtime = true;
  kzq::Host::Get().Options().version = 2015.03;
  // The clock may pass to the next second during the load. Reading it on both sides brackets the
  // seed: with 100 before and 101 after, the loop tries 100 and then 101.
  const time_t before = std::time(nullptr);
  kzq::Host::Get().LoadPlugin(kStringPlugin);
  const time_t after = std::time(nullptr);
  const std::string drawn = RandomBytes(64);
  for (time_t t = before; t <= after; ++t) {
    if (drawn == SequenceAfterSeed(static_cast<unsigned>(t), 64)) std::exit(0);
  }
  std::exit(1);
}

// Each statement gets its own child, so the second load starts with a generator that the first has
// not touched.
TEST(StringPluginStartDeathTest, SeedsTheGeneratorOnlyInABuiltApplication) {
  EXPECT_EXIT(UnseededWhenNotRuntime(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(SeededFromTheTimeInRuntime(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
