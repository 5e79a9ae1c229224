// The host loads the test plug-in through a real dlopen, files its members
// under their keys, resolves its classes and binds calls to them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Host.h"
#include "Process.h"

namespace {

// The suffix follows the pointer size of the test itself, because a process can only dlopen a
// library built for its own word size.
const std::string kTestPlugin = std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTest" +
                                (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");

// Tests on this fixture work on the one host of the process, so what one of them defines there,
// such as the subclass AppThing, stays for those that run after it.
class HostRegistry : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The plug-in is loaded first so that its classes
  // are registered by the time they are resolved.
  static void SetUpTestSuite() {
    kzq::Host::Get().LoadPlugin(kTestPlugin);
    kzq::Host::Get().ResolveClasses();
  }
};

// Stands in for an application's event handler. Multiplying by ten makes its answer (3 gives 30)
// distinct both from the argument and from the -1 returned without a handler.
int32_t PokedHandler(REALobject, int32_t n) { return n * 10; }

TEST_F(HostRegistry, FilesMembersUnderTheirKeys) {
  kzq::Host& host = kzq::Host::Get();
  // The keys cover the forms a member can take: constructor and destructor, data properties,
  // getter and setter functions, methods with their whole signature, constants with their value,
  // shared members, module members and globals.
  for (const char* key : {"TestThingKZQ.__init", "TestThingKZQ.__exit", "TestThingKZQ.Count", "TestThingKZQ.Ready",
                          "TestThingKZQ.Value.Get", "TestThingKZQ.Value.Set", "TestThingKZQ.Add(n as integer) as integer",
                          "TestThingKZQ.Poked(n as integer) as integer", "TestThingKZQ.kAnswer = 42",
                          "TestThingKZQ.Shared.Get", "TestThingKZQ.Twice(n as integer) as integer",
                          "TestModuleKZQ.Sum(a as integer, b as integer) as integer", "TestModuleKZQ.kVersion = 3",
                          "TestGlobalsKZQ.TestAddKZQ(a as integer, b as integer) as integer"}) {
    EXPECT_NE(host.Find(key), nullptr) << key;
  }
  // Keys compare without regard to letter case, and otherwise exactly.
  EXPECT_NE(host.Find("testthingkzq.ADD(N AS INTEGER) AS INTEGER"), nullptr);
  // Differs from a registered key only by a second space before "as", which is enough to miss it.
  EXPECT_EQ(host.Find("TestThingKZQ.Add(n as integer)  as integer"), nullptr);
  EXPECT_EQ(host.Find("TestThingKZQ.Value"), nullptr);  // served by functions only
}

TEST_F(HostRegistry, ResolvesDataOffsetsIntoTheRecord) {
  kzq::ObjectSpace& space = kzq::ObjectSpace::Get();
  const kzq::ClassInfo* thing = space.FindClass("TestThingKZQ");
  const kzq::ClassInfo* sub = space.FindClass("TestSubThingKZQ");
  ASSERT_NE(thing, nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(thing->record[3], 96);  // 84 raised to a multiple of 16
  // The class has no plug-in superclass data before it, so its own data begins right behind the
  // object header.
  EXPECT_EQ(thing->record[4], static_cast<intptr_t>(kzq::kObjectHeaderSize));
  EXPECT_EQ(sub->super, thing);
  // The subclass's data follows the 96 bytes reserved for its superclass, so plug-in code for
  // TestThingKZQ finds its data at the same offset in both kinds of object.
  EXPECT_EQ(sub->record[4], thing->record[4] + 96);
  // Asks the plug-in which offset it sees, to show that both sides agree on the number.
  auto offset = kzq::Bind<int32_t()>("TestGlobalsKZQ.TestDataOffsetKZQ as integer");
  EXPECT_EQ(offset(), static_cast<int32_t>(thing->record[4]));
}

TEST_F(HostRegistry, BindsAndCallsMembersOfEveryKind) {
  kzq::ObjectSpace& space = kzq::ObjectSpace::Get();
  // The count is compared with this starting value rather than with zero, as the space is shared
  // by the whole process.
  const int64_t before = space.LiveObjects();
  REALobject thing = space.NewInstance("TestSubThingKZQ");  // the plug-in's constructor runs for subclasses too
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(kzq::Bind<int32_t(REALobject)>("TestThingKZQ.Constructed as integer")(thing), 1);
  auto add = kzq::Bind<int32_t(REALobject, int32_t)>("TestThingKZQ.Add(n as integer) as integer");
  EXPECT_EQ(add(thing, 5), 5);
  EXPECT_EQ(add(thing, 2), 7);
  auto count = kzq::Bind<int32_t(REALobject)>("TestThingKZQ.Count");
  // The same key binds as getter or setter depending on the signature: a result and no value
  // reads, a value and no result writes.
  auto setCount = kzq::Bind<void(REALobject, int32_t)>("TestThingKZQ.Count");
  EXPECT_EQ(count(thing), 7);
  setCount(thing, 40);
  // Add sees the 40 written through the setter, so both work on the same storage: 40 + 2 = 42.
  EXPECT_EQ(add(thing, 2), 42);
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_THROW((kzq::Bind<void(REALobject, bool)>("TestThingKZQ.Ready")), kzq::BindError);  // read-only
  auto setValue = kzq::Bind<void(REALobject, double)>("TestThingKZQ.Value.Set");
  auto getValue = kzq::Bind<double(REALobject)>("TestThingKZQ.Value.Get");
  setValue(thing, 2.5);
  EXPECT_EQ(getValue(thing), 2.5);
  // A shared method takes no object, so the bound signature starts with the first declared
  // parameter.
  EXPECT_EQ(kzq::Bind<int32_t(int32_t)>("TestThingKZQ.Twice(n as integer) as integer")(21), 42);
  EXPECT_EQ(kzq::Bind<int32_t(int32_t, int32_t)>("TestModuleKZQ.Sum(a as integer, b as integer) as integer")(2, 3), 5);
  kzq::ObjectSpace::Unlock(thing);
  EXPECT_EQ(space.LiveObjects(), before);
}

TEST_F(HostRegistry, BindingChecksTheDeclaration) {
  // Caught by hand, since the text of the error is checked and not just its type.
  try {
    kzq::Bind<int32_t()>("NoSuchThingKZQ(x as integer) as integer");
    FAIL();
  } catch (const kzq::BindError& e) {
    EXPECT_STREQ(e.what(), "can't find plugin method NoSuchThingKZQ(x as integer) as integer");
  }
  // One parameter too few for the declaration; the next check has the right parameters but the
  // wrong result type.
  EXPECT_THROW((kzq::Bind<int32_t(int32_t)>("TestGlobalsKZQ.TestAddKZQ(a as integer, b as integer) as integer")),
               kzq::BindError);
  EXPECT_THROW((kzq::Bind<double(int32_t, int32_t)>("TestGlobalsKZQ.TestAddKZQ(a as integer, b as integer) as integer")),
               kzq::BindError);
  // The constant is filed under this key, but it is a value and cannot be bound as a call.
  EXPECT_THROW((kzq::Bind<int32_t()>("TestThingKZQ.kAnswer = 42")), kzq::BindError);
}

TEST_F(HostRegistry, EventsReachTheApplicationSubclass) {
  kzq::ObjectSpace& space = kzq::ObjectSpace::Get();
  // Handlers are matched to the plug-in's event by its bare name, without the parameter list.
  space.DefineSubclass("AppThing", "TestThingKZQ", {{"Poked", reinterpret_cast<void*>(&PokedHandler)}});
  auto poke = kzq::Bind<int32_t(REALobject, int32_t)>("TestThingKZQ.Poke(n as integer) as integer");
  REALobject plain = space.NewInstance("TestThingKZQ");
  REALobject app = space.NewInstance("AppThing");
  EXPECT_EQ(poke(plain, 3), -1);  // no handler
  EXPECT_EQ(poke(app, 3), 30);
  kzq::ObjectSpace::Unlock(plain);
  kzq::ObjectSpace::Unlock(app);
}

// Runs the host program as a separate process, with the good plug-in listed first: one library
// that fails is enough to end the run with status 1.
TEST(HostLoader, RefusesLibrariesThatCannotBeLoaded) {
  const std::string runner = kzq::test::BuildRunner();
  for (const std::string& lib : {std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQNoEntry.so", std::string("/nonexistent/libX.so")}) {
    auto r = kzq::test::Run({KZQ_HOST_BINARY, "list", kTestPlugin, lib}, runner);
    EXPECT_EQ(r.status, 1) << lib;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("Failed to load plugin " + lib + ":\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // The missing file fails in opening; the other library fails for want of the entry point,
    // which the message names.
    EXPECT_NE(r.err.find(lib == "/nonexistent/libX.so" ? "No such file" : "REALPluginMain"), std::string::npos) << r.err;
  }
}

TEST(HostLoader, ApplicationPluginsLieInTheFolderNamedAfterTheExecutable) {
  // The link names the running executable, whatever the current directory is.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(kzq::ApplicationPluginFolder(), (exe.parent_path() / (exe.filename().string() + " Libs")).string());
  // That folder does not exist beside the test: the start ends as for any library that cannot be opened.
  EXPECT_EXIT(kzq::LoadApplicationPluginsOrExit({"KZQ_Test_Plugin"}), ::testing::ExitedWithCode(1),
              "^Failed to load plugin .* Libs/KZQ_Test_Plugin\\.so:\n");
}

TEST_F(HostRegistry, AStartWhoseBindingFailsEndsWithTheDeclaration) {
  // What binds stays bound; the first declaration nobody registered ends the start.
  EXPECT_EXIT(kzq::BindOrExit([] {
                // This one binds, so the message checked below must come from the second
                // declaration.
                kzq::Bind<int32_t(REALobject, int32_t)>("TestThingKZQ.Add(n as integer) as integer");
                kzq::Bind<void()>("NoSuchModuleKZQ.Missing(a as integer)");
              }),
              ::testing::ExitedWithCode(1), "^can't find plugin method NoSuchModuleKZQ\\.Missing\\(a as integer\\)\n$");
  // When nothing fails, BindOrExit runs its argument and returns to the caller.
  bool ran = false;
  kzq::BindOrExit([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
