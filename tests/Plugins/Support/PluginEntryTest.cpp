// The plug-in entry under the host versions that steer it, run through
// kzqhost in child processes (the host's state is per process), and the
// banner of plug-in libraries started as programs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Host.h"
#include "Process.h"

namespace {

// Three ways of running are used here. Host() starts the host binary on the test plug-in, and the
// tests search the lines it prints. The death tests set up a kzq::Host inside a child process and
// report through its exit code. The last test starts the libraries themselves as programs.
const std::string kSuffix = sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32";
// Has to stay below kSuffix: objects at namespace scope in one source file are initialised in the
// order of their definitions.
const std::string kTestPlugin = std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTest" + kSuffix;

// Takes the arguments by value because the path of the host binary is put in front of them. The
// class of the same name is written kzq::Host below to tell the two apart.
kzq::test::ProcessResult Host(std::vector<std::string> args) {
  args.insert(args.begin(), KZQ_HOST_BINARY);
  return kzq::test::Run(args, kzq::test::BuildRunner());
}

// Line ends are dropped, a last line without one still counts, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines, since a search within the text would find "record-version 1" in
// "record-version 13" and a bare member in its module-qualified form.
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

TEST(PluginEntry, AnnouncesTheRecordVersionToTheHost) {
  // The rows sit on both sides of the steps: 2011.99 still gets 9 and 2012 gets 10, 2013.03 gets
  // 12 and 2013.04 gets 13. Later versions stay at 13.
  const struct {
    const char* host;
    const char* record;
  } cases[] = {{"0", "9"},       {"2011.99", "9"},  {"2012", "10"},    {"2013", "11"},
               {"2013.03", "12"}, {"2013.04", "13"}, {"2015.03", "13"}, {"3000", "13"}};
  for (const auto& c : cases) {
    auto r = Host({"--host-version", c.host, "describe", kTestPlugin});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, "library " + kTestPlugin + " record-version " + c.record)) << c.host << "\n" << r.out;
  }
  // A host without a version is version 0.
  auto r = Host({"--no-host-version", "describe", kTestPlugin});
  EXPECT_TRUE(HasLine(r.out, "library " + kTestPlugin + " record-version 9")) << r.out;
  // A host without the announcement service still loads the plug-in.
  r = Host({"--withhold", "RegisterPluginVersion", "describe", kTestPlugin});
  ASSERT_EQ(r.status, 0) << r.err;
  // 0 shows that the host was never told a version. The class below still arrives with 29 words,
  // so its record was not converted to the shorter form.
  EXPECT_TRUE(HasLine(r.out, "library " + kTestPlugin + " record-version 0")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "class TestThingKZQ words 29 data-size 96 offset 16 super -")) << r.out;
}

TEST(PluginEntry, GlobalMethodsBecomeAModuleFrom2013To3000) {
  auto r = Host({"--host-version", "2015.03", "describe", kTestPlugin});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasLine(r.out, "module TestGlobalsKZQ"));
  // Inside the module the flags read 0x14, against 0x4 for the same method registered globally
  // below: the bit 0x10 is added.
  EXPECT_TRUE(HasLine(r.out, "member TestGlobalsKZQ.TestAddKZQ(a as integer, b as integer) as integer flags 0x14"));
  EXPECT_TRUE(HasLine(r.out, "member TestGlobalsKZQ.TestHostVersionKZQ as double flags 0x14"));
  // One version on each side of the range. The upper end is exclusive, as 3000 itself already gets
  // plain global methods.
  for (const char* version : {"2012", "3000"}) {
    r = Host({"--host-version", version, "describe", kTestPlugin});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(HasLine(r.out, "module TestGlobalsKZQ")) << version;
    EXPECT_TRUE(HasLine(r.out, "member TestAddKZQ(a as integer, b as integer) as integer flags 0x4")) << version;
  }
  // list prints the keys alone, in registration order.
  r = Host({"--host-version", "2015.03", "list", kTestPlugin});
  auto lines = Lines(r.out);
  std::vector<std::string> globals;
  for (const auto& l : lines) {
    // rfind with position 0 only matches at the start of the line, so this is a prefix test.
    if (l.rfind("TestGlobalsKZQ.", 0) == 0) globals.push_back(l);
  }
  EXPECT_EQ(globals, (std::vector<std::string>{
                         "TestGlobalsKZQ.TestAddKZQ(a as integer, b as integer) as integer",
                         "TestGlobalsKZQ.TestHostVersionKZQ as double", "TestGlobalsKZQ.TestRecordVersionKZQ as integer",
                         "TestGlobalsKZQ.TestInRuntimeKZQ as boolean", "TestGlobalsKZQ.TestEventLinkedKZQ as boolean",
                         "TestGlobalsKZQ.TestDataOffsetKZQ as integer"}));
}

TEST(PluginEntry, ClassExtensionsBecomeAModuleWithRewrittenDeclarations) {
  auto r = Host({"--host-version", "2015.03", "list", kTestPlugin});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> entries;
  for (const auto& l : Lines(r.out)) {
    // 27 is the length of the prefix "folderitemTestExtensionKZQ." with its dot, and must change
    // with it.
    if (l.rfind("folderitemTestExtensionKZQ.", 0) == 0) entries.push_back(l.substr(27));
  }
  // The order counts: for each property the setter is registered before the getter. Close declares
  // no type, so its assigned value has none either.
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "VolumeUUIDKZQ(extends ref as folderitem, assigns value as string)",
                         "VolumeUUIDKZQ(extends ref as folderitem) as string",
                         "FSRefNameKZQ(extends ref as folderitem, byref name as string, assigns value as memoryblock)",
                         "FSRefNameKZQ(extends ref as folderitem, byref name as string) as memoryblock",
                         "Close(extends ref as folderitem, assigns value)",
                         "Close(extends ref as folderitem)",
                     }));
  // Outside 2013..3000 the extension goes to the host as such.
  r = Host({"--host-version", "2012", "list", kTestPlugin});
  // The declaration is unchanged here: the class stands in front of the dot and no "extends"
  // parameter is added.
  EXPECT_TRUE(HasLine(r.out, "folderitem.VolumeUUIDKZQ as string")) << r.out;
}

TEST(PluginEntry, RecordVersion9ConvertsTheTables) {
  auto r = Host({"--host-version", "2011", "describe", kTestPlugin});
  ASSERT_EQ(r.status, 0) << r.err;
  // Record version 9 has 25 words per class instead of 29. Data sizes are rounded up to 16, so 17
  // becomes 32. A subclass places its data behind that of its parent: TestThingKZQ starts at 16
  // and takes 96, which puts TestSubThingKZQ at 112.
  for (const char* line : {"class TestThingKZQ words 25 data-size 96 offset 16 super -",
                           "class TestSize0KZQ words 25 data-size 0 offset 16 super -",
                           "class TestSize16KZQ words 25 data-size 16 offset 16 super -",
                           "class TestSize17KZQ words 25 data-size 32 offset 16 super -",
                           "class TestSubThingKZQ words 25 data-size 16 offset 112 super TestThingKZQ",
                           "member TestThingKZQ.Poked(n as integer) as integer flags 0x0",
                           "member TestThingKZQ.Add(n as integer) as integer flags 0x4",
                           "member TestThingKZQ.kAnswer = 42 flags 0x0",
                           "member TestModuleKZQ.Sum(a as integer, b as integer) as integer flags 0x4",
                           "member TestAddKZQ(a as integer, b as integer) as integer flags 0x4"}) {
    EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  }
  r = Host({"--host-version", "2015.03", "describe", kTestPlugin});
  // Only the number of words differs from the older record. Size and offset stay the same.
  EXPECT_TRUE(HasLine(r.out, "class TestSize17KZQ words 29 data-size 32 offset 16 super -")) << r.out;
}

// Stands in for an application's event handler. Adding 1 makes its answer differ from the
// argument, so an echoed value cannot pass.
int32_t Poked(REALobject, int32_t n) { return n + 1; }

// Under record version 9 events fire through the link to the converted copy.
void EventsUnderVersion(double version) {
  kzq::Host& host = kzq::Host::Get();
  // Set before the plug-in is loaded, because its entry chooses the record version from it.
  host.Options().version = version;
  host.LoadPlugin(kTestPlugin);
  // The classes are resolved before a subclass is derived from one of them.
  host.ResolveClasses();
  kzq::ObjectSpace::Get().DefineSubclass("AppThing", "TestThingKZQ", {{"Poked", reinterpret_cast<void*>(&Poked)}});
  // From 2013 on the global methods sit in the module, so the key to bind needs its name in front.
  // The callers pass 2011 and 2016, one for each branch.
  const char* prefix = version >= 2013 ? "TestGlobalsKZQ." : "";
  bool linked = kzq::Bind<bool()>(std::string(prefix) + "TestEventLinkedKZQ as boolean")();
  REALobject o = kzq::ObjectSpace::Get().NewInstance("AppThing");
  // Poke makes the plug-in fire Poked on the object, which reaches the handler of AppThing: 41
  // goes in and 42 comes back.
  int32_t answer = kzq::Bind<int32_t(REALobject, int32_t)>("TestThingKZQ.Poke(n as integer) as integer")(o, 41);
  kzq::ObjectSpace::Unlock(o);
  // The exit status is the only result the parent sees, so both conditions are folded into it.
  std::exit(linked && answer == 42 ? 0 : 1);
}

TEST(PluginEntryDeathTest, EventsFireUnderEveryRecordVersion) {
  // 2011 leads to record version 9 and 2016 to 13. Each EXPECT_EXIT runs in its own child process,
  // so the second does not meet the host set up by the first.
  EXPECT_EXIT(EventsUnderVersion(2011), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(EventsUnderVersion(2016), ::testing::ExitedWithCode(0), "");
}

void InRuntimeUnder(bool runtime) {
  kzq::Host& host = kzq::Host::Get();
  // Chosen before loading, so that the plug-in already starts under it.
  host.Options().runtime = runtime;
  host.LoadPlugin(kTestPlugin);
  // Neither 10 nor 20 is a usual exit status such as 0 or 1, so a child that ends early is not
  // taken for an answer.
  std::exit(kzq::Bind<bool()>("TestGlobalsKZQ.TestInRuntimeKZQ as boolean")() ? 10 : 20);
}

TEST(PluginEntryDeathTest, ReportsWhetherTheHostIsABuiltApplication) {
  EXPECT_EXIT(InRuntimeUnder(true), ::testing::ExitedWithCode(10), "");
  EXPECT_EXIT(InRuntimeUnder(false), ::testing::ExitedWithCode(20), "");
}

TEST(PluginEntry, EveryPluginLibraryStartedAsAProgramPrintsItsBanner) {
  std::vector<std::string> libraries = kzq::test::FilesEndingWith(KZQ_PLUGIN_DIR, kSuffix);
  for (const std::string& lib : kzq::test::FilesEndingWith(KZQ_TEST_PLUGIN_DIR, kSuffix)) libraries.push_back(lib);
  // Without this an empty directory would pass, as the loop would have nothing to check.
  ASSERT_FALSE(libraries.empty());
  for (const std::string& lib : libraries) {
    auto r = kzq::test::Run({lib}, kzq::test::BuildRunner());
    EXPECT_EQ(r.status, 0) << lib;
    EXPECT_EQ(r.out, "KZQ Plugin, version 16.0, built Jan  1 2016\n") << lib;
    // The banner has to arrive in a single write, not in pieces.
    EXPECT_EQ(r.writes, 1) << lib;
    EXPECT_EQ(r.err, "") << lib;
  }
}

}  // namespace
