// The Main plug-in under hosts older than 2013 and from 3000 on, where its
// globals are filed under their bare declarations and its extensions as class
// extensions, and under record version 9; its start leaves the random
// generator alone; the double-click interval from GTK's settings. Each case
// loads the plug-in in a child process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "ChildChecks.h"
#include "Host/Arrays.h"
#include "Host/FolderItems.h"
#include "MainPluginHarness.h"
#include "Process.h"

namespace {

using namespace kzq::test;
using kzq::Bind;
using kzq::ObjectSpace;

// LoadMainPlugin ignores calls after the first in a process, so a version takes effect only in a
// process that has loaded nothing yet. That is why the calls below sit inside child processes.
void LoadAt(double version) {
  GTEST_FLAG_SET(death_test_style, "fast");
  LoadMainPlugin(version);
}

TEST(MainOlderHostsDeathTest, BareGlobalsAndClassExtensionsBelow2013) {
  // Both values lie just outside the half-open range 2013 to 3000 that GlobalKey uses. The keys
  // are spelled out here, so the check does not rest on GlobalKey.
  for (double version : {2012.0, 3000.0}) {
    KZQ_EXPECT_IN_CHILD([version] {
      LoadAt(version);
      // Declared after the load and before the owned objects: locals are destroyed in reverse
      // order, so the objects have been released when this one goes.
      LeakCheck leaks;
      auto hash = Bind<uint32_t(REALstring)>("GetHash32KZQ(s as string) as UInt32");
      EXPECT_EQ(hash(Str("a").get()), 113u);
      EXPECT_EQ(kzq::Host::Get().Find("MainGlobalsKZQ.GetHash32KZQ(s as string) as UInt32"), nullptr);
      // As a class extension the method is keyed by its class name and bare declaration; the
      // instance is the slot's first argument and does not appear in the key.
      auto extension = Bind<REALstring(REALobject)>("folderitem.NameExtensionKZQ as string");
      auto path = Bind<REALstring(REALobject, REALstring)>("folderitem.DisplayPathKZQ(delimiter as string = \"/\") as string");
      Obj item(kzq::NewFolderItem("/tmp/notes.txt"));
      EXPECT_EQ(Take(extension(item.get())).bytes, "txt");
      EXPECT_TRUE(Take(path(item.get(), Str("/").get())).nil);
      // The test supplies the TextEncoding class itself, with four bytes of instance data and an
      // Integer property Code. The value kUTF8 written straight into that data is what the
      // extension turns into "UTF-8".
      kzq::ClassInfo* encoding = ObjectSpace::Get().AddClass("TextEncoding", "", sizeof(int32_t));
      kzq::PropertyInfo code;
      code.name = "Code";
      code.type = "Integer";
      code.fieldGetter = true;
      code.owner = encoding;
      encoding->properties.push_back(code);
      Obj utf8(ObjectSpace::Get().NewInstance(encoding));
      *reinterpret_cast<uint32_t*>(encoding->Data(utf8.get())) = kUTF8;
      EXPECT_EQ(Take(Bind<REALstring(REALobject)>("TextEncoding.InternetNameKZQ as string")(utf8.get())).bytes, "UTF-8");
      auto trace = Bind<REALobject(int32_t, int32_t)>(
          "BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string()");
      // The defaults in the declaration are part of the key and are not applied by the slot, so
      // both arguments are passed; skip is 0 here instead of the declared 2.
      Obj frames(trace(0, 0));
      EXPECT_GT(kzq::ArrayUpperBound(frames.get()), 0);
    });
  }
}

TEST(MainOlderHostsDeathTest, StyledTextUnderRecordVersion9) {
  KZQ_EXPECT_IN_CHILD([] {
    LoadAt(2011);
    // The rest of the case presumes the old record layout, so a mismatch ends the lambda here.
    ASSERT_EQ(kzq::Host::Get().Libraries().back().recordVersion, 9);
    LeakCheck leaks;
    auto decode = Bind<REALobject(REALstring, REALstring)>(
        "DecompileMacStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ");
    // One run over the whole text: start 0, size 12, red 0xFF00.
    std::string styles("\x01\x00", 2);
    // Little-endian fields: a four-byte start, then two bytes each for height 1, ascent 1, font 3,
    // style word 0x0100, size 12, red 0xFF00, green 0 and blue 0. The high byte of the style word,
    // 1, is what Bold reads.
    const unsigned char run[20] = {0, 0, 0, 0, 1, 0, 1, 0, 3, 0, 0, 1, 12, 0, 0, 0xFF, 0, 0, 0, 0};
    styles.append(reinterpret_cast<const char*>(run), sizeof run);
    Obj list(decode(Str("styled").get(), Str(styles, kBytes).get()));
    ASSERT_NE(list.get(), nullptr);
    EXPECT_EQ(Bind<int32_t(REALobject)>("StyleDataListKZQ.Count")(list.get()), 1);
    Obj entry(Bind<REALobject(REALobject, int32_t)>("StyleDataListKZQ.Style(index as integer) as StyleDataKZQ")(
        list.get(), 1));
    EXPECT_EQ(Take(Bind<REALstring(REALobject)>("StyleDataKZQ.Text")(entry.get())).bytes, "styled");
    EXPECT_EQ(Bind<int32_t(REALobject)>("StyleDataKZQ.TextSize")(entry.get()), 12);
    EXPECT_EQ(Bind<int32_t(REALobject)>("StyleDataKZQ.FontID")(entry.get()), 3);
    EXPECT_EQ(Bind<uint8_t(REALobject)>("StyleDataKZQ.Bold")(entry.get()), 1);
    EXPECT_EQ(Bind<uint32_t(REALobject)>("StyleDataKZQ.TextColor")(entry.get()), 0xFF0000u);
    // TextColor takes the high byte of each component, so green 0x8000 adds 0x80 in the middle and
    // 0xFF0000 becomes 0xFF8000.
    Bind<void(REALobject, int32_t)>("StyleDataKZQ.Green.Set")(entry.get(), 0x8000);
    EXPECT_EQ(Bind<uint32_t(REALobject)>("StyleDataKZQ.TextColor")(entry.get()), 0xFF8000u);
    Obj zone(ObjectSpace::Get().NewInstance("TimeZoneKZQ"));
    EXPECT_EQ(Bind<double(REALobject)>("TimeZoneKZQ.Latitude.Get")(zone.get()), 0.0);
  });
}

// Drawing advances the process-wide generator, so two results compare equal only if it was seeded
// alike before each call.
std::vector<int> Draws() {
  std::vector<int> draws;
  for (int i = 0; i < 8; ++i) draws.push_back(std::rand());
  return draws;
}

TEST(MainStartDeathTest, TheRandomGeneratorIsNotSeeded) {
  KZQ_EXPECT_IN_CHILD([] {
    std::srand(12345);
    const std::vector<int> expected = Draws();
    // Seeding again returns to the state before the first draws. A call to srand with another
    // seed, or a single rand, during the load would shift the second sequence.
    std::srand(12345);
    kzq::Host::Get().Options().runtime = true;
    LoadAt(2015.03);
    EXPECT_EQ(Draws(), expected);
  });
}

// kzqhost with the stand-in GTK first on the library path.
ProcessResult DoubleClickWith(const std::string& milliseconds) {
  // The variables are set through env, so they reach the host process and leave this one
  // unchanged. An empty argument still defines the variable, with an empty value.
  std::vector<std::string> argv = {"env", std::string("LD_LIBRARY_PATH=") + KZQ_FAKE_GTK_DIR,
                                   "KZQ_FAKE_GTK_DOUBLE_CLICK=" + milliseconds};
  // env runs the first word that is not an assignment, so the runner has to stand after the
  // variables and before the host binary.
  if (!BuildRunner().empty()) argv.push_back(BuildRunner());
  for (const std::string& a : {std::string(KZQ_HOST_BINARY), std::string("call"), kMainPlugin, std::string("--"),
                               std::string("MainGlobalsKZQ.GetDoubleClickIntervalKZQ as integer")}) {
    argv.push_back(a);
  }
  return Run(argv);
}

TEST(MainDoubleClick, TicksFromGtkSettings) {
  struct Case {
    const char* milliseconds;
    const char* ticks;
  };
  // A tick is a sixtieth of a second and fractions are dropped: 333 ms is 19.98 ticks and gives
  // 19, 10 ms is 0.6 and gives 0.
  for (const Case& c : {Case{"500", "30"}, Case{"250", "15"}, Case{"333", "19"}, Case{"1000", "60"}, Case{"0", "0"},
                        Case{"10", "0"}}) {
    ProcessResult r = DoubleClickWith(c.milliseconds);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.ticks) + "\n") << c.milliseconds;
  }
}

TEST(MainDoubleClick, NoSettingsObjectWithoutADisplay) {
  // The stand-in aborts when asked for a setting of no object.
  ProcessResult r = DoubleClickWith("");
  // An abort ends the process by a signal, so this is checked apart from the exit status.
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
}

}  // namespace
