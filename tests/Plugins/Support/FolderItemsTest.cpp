// Folder item paths and streams through the test plug-in, with real files in
// a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildChecks.h"
#include "Host/FolderItems.h"
#include "Host/Objects.h"
#include "ValuesPlugin.h"

namespace {

using kzq::test::BindGlobal;
using kzq::test::Str;
using kzq::test::Take;

// Checks what the plug-in makes of the host's folder items: their path in several text forms, and
// C streams opened on them with a chosen buffer size. Form and Open call plug-in functions that
// report their findings as one string, which the tests compare. Each test works in a fresh folder
// that is removed afterwards, while the plug-in is loaded once for the suite.
class FolderItems : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kzq::test::LoadValuesPlugin(2019.03); }

  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a literal.
    char pattern[] = "/tmp/kzq-folderitems-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Form(REALobject item, const std::string& form) {
    // The static slot is bound on the first call, which comes after SetUpTestSuite has loaded the
    // plug-in; later calls reuse it.
    static auto slot = BindGlobal<REALstring(REALobject, REALstring)>("TestFolderItemKZQ(f as FolderItem, form as string) as string");
    return Take(slot(item, Str(form).get()));
  }
  std::string Open(REALobject item, int64_t buffer, const std::string& mode, const std::string& content = "") {
    static auto slot = BindGlobal<REALstring(REALobject, int64_t, REALstring, REALstring)>(
        "TestOpenFolderItemKZQ(f as FolderItem, bufferSize as int64, mode as string, content as string) as string");
    // The strings made by Str are temporaries that live until the end of this statement, so their
    // pointers stay valid during the call.
    return Take(slot(item, buffer, Str(mode).get(), Str(content).get()));
  }

  std::string dir_;
};

TEST_F(FolderItems, PathInEveryForm) {
  const std::string path = dir_ + "/\xC3\xA9t\xC3\xA9.txt";  // "été.txt"
  REALobject item = kzq::NewFolderItem(path);
  EXPECT_EQ(Form(item, "UTF8"), "[" + path + "]");
  EXPECT_EQ(Form(item, "Copy"), "[" + path + "]");
  EXPECT_EQ(Form(item, "System"), path);
  std::string units;
  // The folder name is plain ASCII, so each of its bytes is also one UTF-16 unit.
  for (unsigned char c : dir_) units += std::to_string(c) + " ";
  EXPECT_EQ(Form(item, "UTF16"), units + "47 233 116 233 46 116 120 116 ");
  const std::string utf32 = Form(item, "UTF32");
  // The number before the colon counts code points, not bytes: "/été.txt" adds 8, though it takes
  // 10 bytes in UTF-8.
  EXPECT_EQ(utf32.substr(0, utf32.find(':')), std::to_string(dir_.size() + 8));
  EXPECT_TRUE(utf32.ends_with(" 47 233 116 233 46 116 120 116")) << utf32;
  EXPECT_EQ(Form(item, "HasTrueItem"), "true");
  kzq::ObjectSpace::Unlock(item);
}

TEST_F(FolderItems, NoItemOrNoPathOpensNothing) {
  EXPECT_EQ(Form(nullptr, "UTF8"), "null");
  EXPECT_EQ(Form(nullptr, "Copy"), "null");
  EXPECT_EQ(Form(nullptr, "System"), "null");
  EXPECT_EQ(Open(nullptr, 0, "read"), "null");
  // An item whose native path the host does not give.
  REALobject pathless = kzq::NewFolderItem("");
  EXPECT_EQ(Form(pathless, "UTF8"), "null");
  EXPECT_EQ(Form(pathless, "UTF32"), "null");
  EXPECT_EQ(Open(pathless, 0, "read"), "null");
  kzq::ObjectSpace::Unlock(pathless);
  // An object of another class has no TrueItem.
  REALobject other = kzq::ObjectSpace::Get().NewInstance("Dictionary");
  EXPECT_EQ(Form(other, "HasTrueItem"), "false");
  kzq::ObjectSpace::Unlock(other);
  REALobject missing = kzq::NewFolderItem(dir_ + "/missing/file");
  EXPECT_EQ(Open(missing, 0, "read"), "null");
  EXPECT_EQ(Open(missing, -1, "read"), "null");
  // Writing fails too, because opening a file does not create the folder it should lie in.
  EXPECT_EQ(Open(missing, 16, "write"), "null");
  kzq::ObjectSpace::Unlock(missing);
}

// The buffer asked for is the buffer the stream gets: 10 MiB, 1 MiB for 0,
// the C library's own for -1.
TEST_F(FolderItems, StreamsGetTheBufferAskedFor) {
  // Taken before the item exists, so the comparison at the end shows a reference to it that a
  // stream failed to give back.
  const int64_t live = kzq::ObjectSpace::Get().LiveObjects();
  REALobject item = kzq::NewFolderItem(dir_ + "/data.bin");
  EXPECT_EQ(Open(item, 0xA00000, "write", "hello, world"), "buffer=10485760 buffer-after-write=10485760");
  {
    // Reading the file independently shows that the written data has reached it by the time Open
    // returns.
    std::ifstream in(dir_ + "/data.bin", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "hello, world");
  }
  EXPECT_EQ(Open(item, 0xA00000, "read"), "buffer=10485760 data=hello, world second=e");
  EXPECT_EQ(Open(item, 0, "read"), "buffer=1048576 data=hello, world second=e");
  EXPECT_EQ(Open(item, 100, "read"), "buffer=100 data=hello, world second=e");
  const std::string plain = Open(item, -1, "read");
  // The C library chooses this buffer size, so only the rest of the report is compared exactly.
  EXPECT_TRUE(plain.ends_with(" data=hello, world second=e")) << plain;
  // rfind with position 0 returns 0 only when the text starts with the prefix, so this rules out
  // the 1 MiB default.
  EXPECT_NE(plain.rfind("buffer=1048576 ", 0), 0u);
  // Appending keeps the earlier content, which is why the next read ends in "world!".
  EXPECT_EQ(Open(item, 0, "ab", "!"), "buffer=1048576 buffer-after-write=1048576");
  EXPECT_EQ(Open(item, 0, "rb"), "buffer=1048576 data=hello, world! second=e");
  kzq::ObjectSpace::Unlock(item);
  EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), live);
}

}  // namespace
