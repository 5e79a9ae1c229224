// kzqhost call: binds a global or shared member of real plug-in libraries by
// its key and calls it with arguments read from the command line, in child
// processes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "AdoptedLocale.h"
#include "BuildPaths.h"
#include "Process.h"

namespace {

const std::string kSuffix = sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32";
const std::string kStrings = std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTestStrings" + kSuffix;
const std::string kTest = std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTest" + kSuffix;
const std::string kModule = "TestStringsGlobalsKZQ.";

const std::string kArguments =
    "ArgumentsKZQ(s as string, n as integer = 7, d as double = 2.5, b as boolean = true, t as string = \"x \"\"y\"\"\") "
    "as string";
const std::string kRaise =
    "RaiseKZQ(className as string, message as string, encoding as integer = &h600, errorNumber as integer = 0)";

kzq::test::ProcessResult Call(const std::vector<std::string>& options, const std::string& library,
                              const std::string& key, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {KZQ_HOST_BINARY};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("call");
  argv.push_back(library);
  argv.push_back("--");
  argv.push_back(key);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return kzq::test::Run(argv, kzq::test::BuildRunner());
}

kzq::test::ProcessResult Call(const std::string& key, const std::vector<std::string>& arguments) {
  return Call({}, kStrings, kModule + key, arguments);
}

struct Case {
  std::string key;
  std::vector<std::string> arguments;
  std::string out;
};

void ExpectPrints(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = Call(c.key, c.arguments);
    EXPECT_EQ(r.status, 0) << c.key << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.key;
    EXPECT_EQ(r.err, "") << c.key;
  }
}

// Arguments of every kind, each printed back.
std::vector<Case> ArgumentCases() {
  return {
      // Defaults of omitted trailing arguments come from the declaration.
      {kArguments, {"h\xC3\xA9llo"}, "s=68C3A96C6C6F n=7 d=2.5 b=true t=7820227922\n"},
      {kArguments, {"hex:00FF", "-42", "-0.125", "false", "a b"}, "s=00FF n=-42 d=-0.125 b=false t=612062\n"},
      {kArguments, {"", "&h10", "1e3", "TRUE"}, "s= n=16 d=1000 b=true t=7820227922\n"},
      {"WideKZQ(a as Int64, b as UInt32, c as Int16, d as UInt8, e as single) as Int64",
       {"-5", "4000000000", "-3", "200", "1.5"}, "4000000193\n"},
      {"BlockDataKZQ(block as memoryblock, offset as Int64 = 0, length as Int64 = 0) as string", {"mb:010203", "1"},
       "2:0203\n"},
      {"BlockDataKZQ(block as memoryblock, offset as Int64 = 0, length as Int64 = 0) as string", {"mb:010203"},
       "3:010203\n"},
      {"BlockDataKZQ(block as memoryblock, offset as Int64 = 0, length as Int64 = 0) as string", {"nil"}, "nil\n"},
      {"FourCharStringKZQ(code as UInt32) as string", {"1413830740"}, "TEXT\n"},
      {"FourCharStringKZQ(code as UInt32) as string", {"0x54455854"}, "TEXT\n"},
  };
}

// Results of every kind.
std::vector<Case> ResultCases() {
  return {
      {"BuildKZQ(bytes as string, encoding as integer) as string", {"hex:41E90A", "&h500"}, "A\xE9\n\n"},
      {"BuildKZQ(bytes as string, encoding as integer) as string", {"hex:41E90A", "&h500", "--hex"}, "41E90A\n"},
      {"BuildKZQ(bytes as string, encoding as integer) as string", {"", "0"}, "\n"},
      {"FourCharCodeKZQ(s as string) as UInt32", {"ab"}, "1633820704\n"},
      {"BuildBlockKZQ(bytes as string, length as Int64) as memoryblock", {"abc", "3"}, "616263\n"},
      {"AllocateBlockKZQ(size as Int64) as memoryblock", {"0"}, "\n"},
      {"AllocateBlockKZQ(size as Int64) as memoryblock", {"-1"}, "nil\n"},
      {"BuildTextKZQ(bytes as string, length as Int64, encoding as integer) as text", {"hex:636166E9", "4", "&h500"},
       "caf\xC3\xA9\n"},
      {"SplitKZQ(s as string) as string()", {"a,b,,c"}, "a\nb\n\nc\n"},
      {"SplitKZQ(s as string) as string()", {"a,\xC3\xA9", "--hex"}, "61\nC3A9\n"},
      // "--hex" in an argument's place is that argument.
      {"BuildKZQ(bytes as string, encoding as integer) as string", {"--hex", "0"}, "--hex\n"},
  };
}

TEST(ConsoleCall, ReadsEveryKindOfArgument) { ExpectPrints(ArgumentCases()); }

TEST(ConsoleCall, PrintsEveryKindOfResult) {
  ExpectPrints(ResultCases());
  // --hex may also come before the key.
  auto r = kzq::test::Run({KZQ_HOST_BINARY, "call", "--hex", kStrings, "--",
                           kModule + "BuildKZQ(bytes as string, encoding as integer) as string", "AB", "0"},
                          kzq::test::BuildRunner());
  EXPECT_EQ(r.out, "4142\n");
  // Booleans and doubles of the foundation's test plug-in.
  r = Call({}, kTest, "TestGlobalsKZQ.TestInRuntimeKZQ as boolean", {});
  EXPECT_EQ(r.out, "true\n");
  r = Call({"--not-runtime"}, kTest, "TestGlobalsKZQ.TestInRuntimeKZQ as boolean", {});
  EXPECT_EQ(r.out, "false\n");
  r = Call({"--host-version", "2011.5"}, kTest, "TestHostVersionKZQ as double", {});
  EXPECT_EQ(r.out, "2011.5\n");
}

// A last "--hex" asks for hexadecimal output however many parameters are
// left to their defaults, also where it stands in the place of one; a
// string argument that is "--hex" itself is written hex:2D2D686578.
TEST(ConsoleCall, ALastHexIsTheOptionWhateverTheDefaults) {
  ExpectPrints({
      // "s= n=7 d=2.5 b=true t=7820227922" in hex.
      {kArguments, {"", "--hex"}, "733D206E3D3720643D322E3520623D7472756520743D37383230323237393232\n"},
      // "s= n=1 d=2 b=false t=7820227922" in hex.
      {kArguments, {"", "1", "2", "false", "--hex"}, "733D206E3D3120643D3220623D66616C736520743D37383230323237393232\n"},
      {kArguments, {"", "1", "2", "false", "hex:2D2D686578"}, "s= n=1 d=2 b=false t=2D2D686578\n"},
      {kArguments, {"hex:2D2D686578"}, "s=2D2D686578 n=7 d=2.5 b=true t=7820227922\n"},
      // Given twice, the one before the last is an argument.
      {kArguments, {"", "1", "2", "false", "--hex", "--hex"},
       "733D206E3D3120643D3220623D66616C736520743D32443244363836353738\n"},
  });
  // Members of the family's own libraries whose last parameters have defaults.
  const std::string strings = std::string(KZQ_PLUGIN_DIR) + "/libKZQString" + kSuffix;
  const std::string uuid = std::string(KZQ_PLUGIN_DIR) + "/libKZQUUID" + kSuffix;
  const struct {
    std::string library, key;
    std::vector<std::string> arguments;
    std::string out;  // a pattern
  } rows[] = {
      {strings, "StringGlobalsKZQ.EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string",
       {"A=B", "--hex"}, "413D334442\n"},
      {strings, "StringGlobalsKZQ.RandomBytesStringKZQ(Length as integer, ASCII as boolean=false) as string",
       {"4", "--hex"}, "[0-9A-F]{8}\n"},
      {uuid, "UUIDGlobalsKZQ.ValidateUUIDKZQ(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string",
       {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "--hex"}, "7B([0-9A-F]{2})+7D\n"},  // its text in braces
  };
  for (const auto& row : rows) {
    auto r = Call({}, row.library, row.key, row.arguments);
    EXPECT_EQ(r.status, 0) << row.key << "\n" << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(row.out))) << row.key << ": " << r.out;
    EXPECT_EQ(r.err, "") << row.key;
  }
}

// A host that adopted its user's locale binds the same declarations, reads
// the same arguments and prints the same results: letter case in ASCII (the
// Turkish i), numbers with a decimal point.
TEST(ConsoleCall, ReadsAndPrintsAlikeInAnyLocale) {
  const std::string main = std::string(KZQ_PLUGIN_DIR) + "/libKZQMain" + kSuffix;
  const std::string hash = "MainGlobalsKZQ.GetHash32KZQ(s as string) as UInt32";
  for (const char* locale : kzq::test::kOtherLocales) {
    std::vector<Case> cases = ArgumentCases();
    for (Case& c : ResultCases()) cases.push_back(std::move(c));
    for (const Case& c : cases) {
      std::vector<std::string> argv = {KZQ_HOST_BINARY, "call", kStrings, "--", kModule + c.key};
      argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
      auto r = kzq::test::RunInLocale(locale, argv);
      EXPECT_EQ(r.status, 0) << locale << " " << c.key << "\n" << r.err;
      EXPECT_EQ(r.out, c.out) << locale << " " << c.key;
    }
    auto r = kzq::test::RunInLocale(locale, {KZQ_HOST_BINARY, "--host-version", "2011.5", "call", kTest, "--",
                                             "TestHostVersionKZQ as double"});
    EXPECT_EQ(r.out, "2011.5\n") << locale << "\n" << r.err;
    // The hash folds A-Z alone, as in the C locale: bytes above 127 stay.
    for (const auto& [text, printed] : {std::pair{"I", "121\n"}, {"hex:C4D6DCDDFE", "974102\n"}}) {
      r = kzq::test::RunInLocale(locale, {KZQ_HOST_BINARY, "call", main, "--", hash, text});
      EXPECT_EQ(r.status, 0) << locale << " " << text << "\n" << r.err;
      EXPECT_EQ(r.out, printed) << locale << " " << text;
    }
  }
}

TEST(ConsoleCall, ReportsARaisedExceptionWithStatus3) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } rows[] = {
      {{"IOException", "disk full"}, "IOException: disk full\n"},
      {{"IOException", "hex:636166E9", "&h500"}, "IOException: caf\xC3\xA9\n"},
      {{"NoSuchClassKZQ", "plain"}, "RuntimeException: plain\n"},
  };
  for (const auto& row : rows) {
    auto r = Call(kRaise, row.arguments);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  auto r = Call("ThrowKZQ(kind as string) as string", {"bad_alloc"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "OutOfMemoryException: Failed to allocate memory.\n");
  r = Call("BuildBlockKZQ(bytes as string, length as Int64) as memoryblock", {"abc", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "nil\n");
}

TEST(ConsoleCall, RefusesWhatItCannotCall) {
  auto r = Call("NoSuchKZQ() as string", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "can't find plugin method " + kModule + "NoSuchKZQ() as string\n");
  const struct {
    std::string key;
    std::vector<std::string> arguments;
  } rows[] = {
      {kArguments, {"s", "seven"}},                // not an integer
      {kArguments, {"s", "2147483648"}},           // beyond Integer
      {kArguments, {"s", "1", "x"}},               // not a double
      {kArguments, {"s", "1", "2", "yes"}},        // not a Boolean
      {kArguments, {"s", "1", "2", "true", "t", "extra"}},
      {kArguments, {"hex:4"}},                     // half a byte
      {kArguments, {}},                            // no default for s
      {"BlockDataKZQ(block as memoryblock, offset as Int64 = 0, length as Int64 = 0) as string", {"010203"}},
  };
  for (const auto& row : rows) {
    r = Call(row.key, row.arguments);
    EXPECT_EQ(r.status, 2) << row.key;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
}

// Under an older host the global methods are registered one by one, and the
// library reads the string records itself.
TEST(ConsoleCall, CallsUnderAnOlderHost) {
  auto r = Call({"--host-version", "2011"}, kStrings, kArguments, {"old"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "s=6F6C64 n=7 d=2.5 b=true t=7820227922\n");
  for (const char* version : {"2011", "2016"}) {
    const std::string key = std::string(version) == "2011" ? "DebugLogKZQ(s as string)" : kModule + "DebugLogKZQ(s as string)";
    r = Call({"--host-version", version}, kStrings, key, {"h\xC3\xA9llo"});
    EXPECT_EQ(r.status, 0) << version;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "h\xC3\xA9llo\n") << version;
  }
}

}  // namespace
