// Files: folder items in a real temporary folder, renames, listings,
// permissions, and the text and binary streams.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>

#include "Host/CLocale.h"
#include "Library/EventLoop.h"
#include "Library/FolderItem.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"
#include "FullDisk.h"
#include "NoFreeDescriptors.h"
#include "TestFolder.h"

namespace {

using namespace kzq;

// Each test gets a fresh pair of temporary folders. SetUp makes the first one the application
// folder, so GetFolderItem("log.txt") lands in it, and TearDown clears that setting again. The
// second folder holds the targets of links, which lie outside the first and have to come through
// untouched.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetApplicationFolder(folder.Path()); }
  void TearDown() override { SetApplicationFolder(""); }
  // Builds the item from a full path, so it also serves names that do not exist yet and does not
  // depend on the application folder.
  Ref<FolderItem> Item(const std::string& name) const { return New<FolderItem>(folder / name); }
  test::TestFolder folder;
  test::TestFolder outside;
};

TEST_F(FilesTest, GetFolderItemReadsPathsInTheirMode) {
  EXPECT_EQ(GetFolderItem("")->Path(), folder.Path());
  EXPECT_EQ(GetFolderItem("", kPathModeDefault)->Path(), ApplicationFolder()->Path());
  Ref<FolderItem> log = GetFolderItem("log.txt");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Path(), folder / "log.txt");
  EXPECT_FALSE(log->Exists());
  // The folder x does not exist, yet the ".." after it takes it away again: "/./x/../test.db"
  // comes down to "/test.db" below the folder.
  EXPECT_EQ(GetFolderItem(String(folder.Path() + "/./x/../test.db"), kPathModeNative)->Path(), folder / "test.db");
  // A missing last name is accepted, as with log.txt above, but a missing folder before it gives
  // Nil. Malformed paths are a third outcome and raise an exception.
  EXPECT_TRUE(GetFolderItem("/no-such-folder-kzq/file", kPathModeNative).IsNil()) << "its folder does not exist";
  EXPECT_EQ(GetFolderItem(String("file://" + folder.Path() + "/a%20b"), kPathModeURL)->Path(), folder / "a b");
  // A native path has to be absolute, valid UTF-8 and without a NUL byte. The length 4 keeps the
  // NUL and the b behind it in the string; a lone byte E9 is not valid UTF-8.
  const String malformed[] = {"", "relative/path", String::FromBytes(std::string("/a\0b", 4)),
                              String::FromBytes("/caf\xE9")};
  for (const String& p : malformed) EXPECT_THROW(GetFolderItem(p, kPathModeNative), UnsupportedFormatException);
  EXPECT_THROW(GetFolderItem("http://example.org/", kPathModeURL), UnsupportedFormatException);
}

TEST_F(FilesTest, ListingCountsFromOneWithoutFollowingLinks) {
  folder.Write("a", "1");
  folder.Write("b", "22");
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.Path().c_str(), (folder / "link").c_str()), 0);
  auto dir = GetFolderItem("");
  // The two files, the subfolder and the link make four, so "." and ".." are not counted.
  ASSERT_EQ(dir->Count(), 4);
  // Names go into a set because the order in which a folder lists its entries is not fixed.
  std::set<std::string> names;
  for (int32_t i = 1; i <= dir->Count(); ++i) {
    Ref<FolderItem> entry = dir->TrueItem(i);
    ASSERT_TRUE(entry);
    names.insert(entry->Name().ToUTF8());
    // One index serves both calls: TrueItem(i) gives the link itself, while Item(i) gives what it
    // leads to, here a folder.
    if (entry->Name() == String("link")) {
      EXPECT_TRUE(entry->IsAlias());
      EXPECT_FALSE(entry->Directory()) << "the link itself";
      EXPECT_TRUE(dir->Item(i)->Directory()) << "its target";
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"a", "b", "sub", "link"}));
  // Positions run from 1 to Count, so 0 and 5 both fall outside the four entries and give Nil, not
  // an exception.
  EXPECT_TRUE(dir->TrueItem(0).IsNil());
  EXPECT_TRUE(dir->TrueItem(5).IsNil());
  EXPECT_EQ(Item("b")->Length(), 2);
  EXPECT_EQ(Item("sub")->Parent()->Path(), folder.Path());
  EXPECT_TRUE(New<FolderItem>("/")->Parent().IsNil());
}

// A folder that cannot be opened says why, the listing one at a time
// (FolderEntries) and the count alike: not there, a file, no descriptor to
// be had; a folder read to its end has no error.
TEST_F(FilesTest, AListingThatCannotBeReadSaysWhy) {
  folder.Write("a", "1");
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  // Reads the same path twice, once through FolderEntries and once through FolderItem::Count, so
  // that both can be held to the same count and error code.
  auto read = [](const std::string& path, bool scarce) {
    // Held in an optional so that the shortage begins only when asked for, covers both reads, and
    // ends when the lambda returns, before the results are checked.
    std::optional<test::NoFreeDescriptors> limit;
    if (scarce) limit.emplace();
    FolderEntries entries(path);
    std::string name;
    FolderItem::Info info;
    int count = 0;
    while (entries.Next(name, info)) ++count;
    Ref<FolderItem> item = New<FolderItem>(path);
    // Counted in a statement of its own: the arguments of make_tuple are evaluated in no fixed
    // order, and LastErrorCode has to be read after Count has run.
    const int32_t counted = item->Count();
    return std::make_tuple(count, entries.Error(), entries.ErrorText().ToUTF8(), counted, item->LastErrorCode());
  };
  const struct {
    std::string path;
    bool scarce;
    int count, error;
  } cases[] = {
      {folder.Path(), false, 2, 0},
      {folder / "missing", false, 0, ENOENT},
      {folder / "a", false, 0, ENOTDIR},
      {folder.Path(), true, 0, EMFILE},
  };
  for (const auto& c : cases) {
    const auto [count, error, text, counted, lastError] = read(c.path, c.scarce);
    EXPECT_EQ(count, c.count) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    // Success is told by an empty text. It needs its own branch because strerror(0) returns a text
    // that is not empty.
    EXPECT_EQ(text, c.error == 0 ? std::string() : std::string(std::strerror(c.error))) << c.path;
    EXPECT_EQ(counted, c.count) << c.path;
    EXPECT_EQ(lastError, c.error) << c.path;
  }
}

TEST_F(FilesTest, RenameTakesOneNameAndNeverReplaces) {
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  folder.Write("other", "other");
  struct Case {
    String name;
    int32_t error;
  };
  // A name that is taken gives EEXIST, whether by a file or a folder; the system's plain rename
  // would replace the file. What is not a single path component gives EINVAL. In the last case the
  // length 3 keeps the byte after the NUL, since as a C string the name would end at "x".
  const Case cases[] = {
      {"other", EEXIST},
      {"sub", EEXIST},
      {"", EINVAL},
      {".", EINVAL},
      {"..", EINVAL},
      {"x/y", EINVAL},
      {"../escaped", EINVAL},
      {String::FromBytes(std::string("x\0y", 3)), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.ToUTF8());
    // Written anew in each round, so that one case cannot spoil the next.
    folder.Write("file", "content");
    auto f = Item("file");
    f->SetName(c.name);
    EXPECT_EQ(f->LastErrorCode(), c.error);
    // A refused rename must leave the item on its old name as well as the files on disk, or later
    // calls through the item would go to the wrong path.
    EXPECT_EQ(f->Name(), String("file"));
    EXPECT_EQ(folder.Read("file"), "content");
    EXPECT_EQ(folder.Read("other"), "other");
  }
  auto f = Item("file");
  f->SetName("renamed.txt");
  EXPECT_EQ(f->LastErrorCode(), 0);
  EXPECT_EQ(f->Name(), String("renamed.txt"));
  EXPECT_TRUE(f->Exists()) << "the item follows its file";
  EXPECT_FALSE(Item("file")->Exists());
}

TEST_F(FilesTest, ChildTakesOneNameOnly) {
  auto dir = GetFolderItem("");
  // A bad name raises an exception here, unlike SetName, which only sets the last error. "/etc" is
  // in the list because an absolute path would leave the folder altogether.
  for (const char* bad : {"", ".", "..", "a/b", "/etc"}) {
    EXPECT_THROW(dir->Child(bad), IOException) << bad;
    EXPECT_THROW(dir->TrueChild(bad), IOException) << bad;
  }
  // The file does not exist; Child names it all the same, which is how a new file gets its item.
  EXPECT_EQ(dir->Child("x.txt")->Path(), folder / "x.txt");
}

TEST_F(FilesTest, LengthIsSixtyFourBit) {
  const int fd = open((folder / "big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // 5 << 30 is 5368709120 bytes, above the 4 GiB a 32-bit number can count; cut to 32 bits it
  // would read as 1073741824. The cast comes before the shift because the shift would overflow an
  // int.
  const off_t size = off_t(5) << 30;
  ASSERT_EQ(ftruncate(fd, size), 0);  // sparse
  close(fd);
  EXPECT_EQ(Item("big")->Length(), int64_t(size));
  // A missing file has length 0, so a length alone does not tell it from an empty one.
  EXPECT_EQ(Item("missing")->Length(), 0);
}

TEST_F(FilesTest, PermissionsAndDates) {
  folder.Write("f", "x");
  auto f = Item("f");
  f->SetPermissions(0640);
  EXPECT_EQ(f->LastErrorCode(), 0);
  EXPECT_EQ(f->Permissions(), 0640);
  // Through a listing the link is the item: its permissions are not set,
  // and its target keeps its own.
  outside.Write("target", "t");
  // Set explicitly so that the mode does not depend on the process's umask. 0600 differs from the
  // 0777 asked for below, so a change made through the link would show.
  chmod((outside / "target").c_str(), 0600);
  ASSERT_EQ(symlink((outside / "target").c_str(), (folder / "link").c_str()), 0);
  auto link = GetFolderItem("")->TrueChild("link");
  link->SetPermissions(0777);
  // The refusal is told in the last error and raises no exception.
  EXPECT_EQ(link->LastErrorCode(), EPERM);
  struct stat st;
  ASSERT_EQ(stat((outside / "target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  Ref<Date> modified = f->ModificationDate();
  ASSERT_TRUE(modified);
  // Two minutes of tolerance leave room for a slow machine and coarse file times, yet would still
  // catch a date that is off by a time zone.
  EXPECT_NEAR(modified->UnixTime(), double(time(nullptr)), 120.0);
  // The creation date may be Nil, since not every file system records one; it is checked only
  // where there is one.
  if (Ref<Date> created = f->CreationDate()) {
    EXPECT_NEAR(created->UnixTime(), double(time(nullptr)), 120.0);
  }
  EXPECT_TRUE(Item("missing")->ModificationDate().IsNil());
  EXPECT_TRUE(Item("missing")->CreationDate().IsNil());
}

TEST_F(FilesTest, DeleteRemovesFilesAndEmptyFolders) {
  folder.Write("f", "x");
  ASSERT_EQ(mkdir((folder / "empty").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder / "full").c_str(), 0755), 0);
  folder.Write("full/inside", "x");
  for (const char* name : {"f", "empty"}) {
    auto item = Item(name);
    item->Delete();
    EXPECT_EQ(item->LastErrorCode(), 0);
    EXPECT_FALSE(item->Exists());
  }
  // Delete does not empty a folder first: one with a file in it is refused with ENOTEMPTY and
  // stays.
  auto full = Item("full");
  full->Delete();
  EXPECT_EQ(full->LastErrorCode(), ENOTEMPTY);
  EXPECT_TRUE(full->Exists());
  auto made = Item("made");
  made->CreateAsFolder();
  EXPECT_TRUE(made->Directory());
}

TEST_F(FilesTest, AppendAddsAndCreateReplaces) {
  struct Case {
    const char* name;
    bool existing;
    bool append;
    const char* content;
  };
  // The four pairs of existing and append: old content survives only when both hold, and a missing
  // file is made either way.
  const Case cases[] = {
      {"append to an existing file", true, true, "old\nnew\n"},
      {"create over an existing file", true, false, "new\n"},
      {"append to a missing file", false, true, "new\n"},
      {"create a missing file", false, false, "new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is ignored because in the first round there is no file to remove.
    unlink((folder / "log.txt").c_str());
    if (c.existing) folder.Write("log.txt", "old\n");
    auto stream = c.append ? TextOutputStream::Append(GetFolderItem("log.txt")) : TextOutputStream::Create(GetFolderItem("log.txt"));
    stream->WriteLine("new");
    EXPECT_EQ(folder.Read("log.txt"), c.content) << "written at once, before the stream is closed";
  }
  // The last case above left "new\n" in the file, so the expected content below begins with it.
  auto stream = TextOutputStream::Append(GetFolderItem("log.txt"));
  // The text comes in as ISO Latin-1 and goes out as UTF-8: the one byte E9 becomes the two bytes
  // C3 A9.
  stream->WriteLine(String::FromBytes("caf\xE9", TextEncoding::ISOLatin1()));
  // A line break inside the text is written as it is, and just one more is added at the end.
  stream->WriteLine("a\nb");
  EXPECT_EQ(folder.Read("log.txt"), "new\ncaf\xC3\xA9\na\nb\n");
}

// A line that a file-size limit lets in only in part (the write is cut
// where the limit is, and the rest fails with EFBIG) leaves nothing of
// itself: the file ends where it ended, and the next line is whole.
TEST_F(FilesTest, ALineTheFileCannotTakeWholeLeavesNothingOfIt) {
  auto stream = TextOutputStream::Append(GetFolderItem("log.txt"));
  stream->WriteLine("first");
  struct sigaction ignore = {}, saved = {};
  // A write past the file-size limit raises SIGXFSZ, which by default ends the process. Ignored,
  // it lets the write fail with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
  struct rlimit before = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Only the soft limit is lowered; with the hard limit kept, the process may raise it again
  // afterwards without special rights.
  struct rlimit limit = before;
  limit.rlim_cur = 10;  // "first\n" and four bytes more
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int32_t error = 0;
  try {
    stream->WriteLine("a line longer than the room");
  } catch (const IOException& e) {
    error = e.ErrorNumber();
  }
  const std::string after = folder.Read("log.txt");
  // Both settings are put back before anything is checked, so a failure report written to a file
  // does not meet the limit. The limit goes first, because with the signal's old action back a
  // write past 10 bytes could end the process.
  setrlimit(RLIMIT_FSIZE, &before);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(after, "first\n");
  // The stream stays usable after the failure and goes on at byte 6, right after "first\n", where
  // otherwise "a li" would still stand.
  stream->WriteLine("next");
  EXPECT_EQ(folder.Read("log.txt"), "first\nnext\n");
}

// Whether a stream still writes the file its path names.
TEST_F(FilesTest, AStreamKnowsWhenItsFileWasMovedOrRemoved) {
  auto stream = TextOutputStream::Append(GetFolderItem("log.txt"));
  EXPECT_TRUE(stream->StillAtPath());
  // Renaming does not disturb the open stream, whose descriptor stays with the file under its new
  // name; only the path no longer leads there.
  ASSERT_EQ(rename((folder / "log.txt").c_str(), (folder / "log.1").c_str()), 0);
  EXPECT_FALSE(stream->StillAtPath()) << "moved away";
  // A file by the right name is back, but it is not the one the stream has open, so looking for
  // the name alone would give the wrong answer.
  folder.Write("log.txt", "");
  EXPECT_FALSE(stream->StillAtPath()) << "another file of that name";
  auto again = TextOutputStream::Append(GetFolderItem("log.txt"));
  EXPECT_TRUE(again->StillAtPath());
  ASSERT_EQ(unlink((folder / "log.txt").c_str()), 0);
  EXPECT_FALSE(again->StillAtPath()) << "removed";
  again->Close();
  EXPECT_FALSE(again->StillAtPath()) << "closed";
}

TEST_F(FilesTest, StreamFailuresRaiseIOException) {
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string path;
    int32_t error;
  };
  const Case cases[] = {
      {"missing folder", folder / "missing/log.txt", ENOENT},
      {"a folder", folder / "sub", EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = New<FolderItem>(c.path);
    // The kinds are the three ways to open a file for writing. All have to report the same system
    // error for the same path.
    for (int kind = 0; kind < 3; ++kind) {
      try {
        if (kind == 0) TextOutputStream::Append(item);
        if (kind == 1) TextOutputStream::Create(item);
        if (kind == 2) BinaryStream::Create(item, true);
        // Reached only when nothing was thrown. It records the failure and lets the remaining
        // kinds run, where a fatal one would end the test.
        ADD_FAILURE() << "no exception for kind " << kind;
      } catch (const IOException& e) {
        EXPECT_EQ(e.ErrorNumber(), c.error);
        EXPECT_FALSE(e.Message().IsEmpty());
        EXPECT_FALSE(e.Stack().empty());
      }
    }
  }
  // A Nil item is a mistake in the call rather than a failure of the file system, so it has its
  // own exception type.
  EXPECT_THROW(TextOutputStream::Append(nullptr), NilObjectException);
  auto closed = TextOutputStream::Create(Item("closed.txt"));
  closed->Close();
  EXPECT_THROW(closed->WriteLine("x"), IOException);
}

TEST_F(FilesTest, BinaryStreamsCreateReadAndReplace) {
  folder.Write("data.bin", "a much longer old content");
  // The second argument allows replacing; without it an existing file is an error.
  EXPECT_THROW(BinaryStream::Create(Item("data.bin"), false), IOException);
  {
    // The inner block drops the stream before the file is read back.
    auto out = BinaryStream::Create(Item("data.bin"), true);
    // The length 8 is given because the content has a NUL in it: four bytes up to the G, the NUL,
    // then "new". Without it the string would end after four.
    out->Write(String::FromBytes(std::string("\x89PNG\0new", 8)));
  }
  EXPECT_EQ(folder.Read("data.bin"), std::string("\x89PNG\0new", 8)) << "replaced completely, also when shorter";
  auto in = BinaryStream::Open(Item("data.bin"));
  EXPECT_EQ(in->Length(), 8);
  // Read moves the position, so ReadAll gets only the remaining four bytes, beginning with the
  // NUL, and leaves the stream at its end.
  EXPECT_EQ(in->Read(4).Bytes(), "\x89PNG");
  EXPECT_EQ(in->ReadAll().Bytes(), std::string_view("\0new", 4));
  EXPECT_TRUE(in->IsEOF());
  // A stream from Open is for reading only.
  EXPECT_THROW(in->Write("x"), IOException);
  EXPECT_THROW(BinaryStream::Open(Item("missing")), IOException);

  // A link at the target's place is replaced, never written through.
  outside.Write("secret", "keep");
  ASSERT_EQ(symlink((outside / "secret").c_str(), (folder / "upload").c_str()), 0);
  // TrueChild names the link itself, not its target. The stream has no variable to hold it, so it
  // is dropped at the end of this statement, before the files are read.
  BinaryStream::Create(GetFolderItem("")->TrueChild("upload"), true)->Write("uploaded");
  EXPECT_EQ(outside.Read("secret"), "keep");
  EXPECT_EQ(folder.Read("upload"), "uploaded");
  EXPECT_FALSE(GetFolderItem("")->TrueChild("upload")->IsAlias());
}

}  // namespace

// Confinement to a folder, resolved as the system resolves paths.
class ConfinementTest : public ::testing::Test {
 protected:
  // Builds app with its links beside two sibling folders, app2 and outside. Should a step fail,
  // the ASSERT keeps the test body from running on half a tree.
  void SetUp() override {
    ASSERT_EQ(mkdir(app().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((app() + "/sub").c_str(), 0755), 0);
    // The path ending in "app2" begins with the one ending in "app", so comparing the texts
    // without minding the separator would take it for a part of the folder.
    ASSERT_EQ(mkdir((root / "app2").c_str(), 0755), 0);  // a sibling named like the folder
    ASSERT_EQ(mkdir((root / "outside").c_str(), 0755), 0);
    root.Write("outside/secret", "s");
    ASSERT_EQ(symlink((root / "outside").c_str(), (app() + "/out").c_str()), 0);
    ASSERT_EQ(symlink("sub", (app() + "/in").c_str()), 0);                      // relative, stays inside
    // A relative target is read from the folder the link lies in, so this one leads from app up to
    // root and down into outside.
    ASSERT_EQ(symlink("../outside/secret", (app() + "/secret").c_str()), 0);  // a file outside
    // Each of the two names the other, so following them never ends. The first can be made before
    // the second because symlink does not check its target.
    ASSERT_EQ(symlink("loop2", (app() + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (app() + "/loop2").c_str()), 0);
  }
  std::string app() const { return root / "app"; }
  test::TestFolder root;
};

TEST_F(ConfinementTest, PathsInsideAndOutside) {
  struct Case {
    std::string path;  // below root
    bool within;
  };
  // The pairs to compare are "app/in/.." and "app/out/..": as text both are app, but in leads to
  // app/sub, whose parent is app, while out leads to outside, whose parent is root. Names that do
  // not exist are allowed, and a ".." after one takes it away.
  const Case cases[] = {
      {"app", true},
      {"app/", true},
      {"app/sub", true},
      {"app/./sub/..", true},
      {"app/missing", true},
      {"app/missing/deeper/x.txt", true},
      {"app/missing/..", true},
      {"app/in", true},
      {"app/in/../sub", true},  // in is app/sub, its parent is app
      {"app/..", false},
      {"app/sub/../..", false},
      {"app2", false},
      {"app2/x", false},
      {"app/out", false},
      {"app/out/secret", false},
      {"app/out/..", false},  // the parent of the link's target
      {"app/secret", false},
      {"app/missing/../out", false},  // back on an existing folder, resolving goes on
      {"app/missing/../../outside", false},
      {"app/loop1", false},  // cannot be resolved
      {"outside", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathIsWithin(root / c.path, app()), c.within);
  }
  const std::string real = ResolvePath(root.Path());  // the temporary folder itself may lie behind a link
  // Step by step: out leads to outside, ".." to root, app/in to app/sub, then the missing x is
  // undone by its "..", which leaves app/sub/y.
  EXPECT_EQ(ResolvePath(root / "app/out/../app/in/x/../y"), real + "/app/sub/y");
  EXPECT_EQ(ResolvePath(root / "app/missing/./a/../b"), real + "/app/missing/b");
  EXPECT_EQ(ResolvePath(root / "app/secret"), real + "/outside/secret");
  // With false only the last name is left unresolved; the folders before it are still resolved, as
  // the prefix shows.
  EXPECT_EQ(ResolvePath(root / "app/secret", false), real + "/app/secret") << "the link itself";
  // A loop gives an empty path and no exception, so callers have to check for it.
  EXPECT_EQ(ResolvePath(root / "app/loop1"), "");
}

TEST_F(ConfinementTest, FolderItemsAndTypedPaths) {
  auto folder = New<FolderItem>(app());
  // A folder counts as within itself; its parent does not, and a Nil folder contains nothing.
  EXPECT_TRUE(folder->IsWithin(folder));
  EXPECT_FALSE(folder->Parent()->IsWithin(folder));
  EXPECT_FALSE(folder->IsWithin(nullptr));
  // Listed entries are the links themselves; where they lead decides.
  auto secret = folder->TrueChild("secret");
  EXPECT_TRUE(secret->IsAlias());
  EXPECT_FALSE(secret->IsWithin(folder));
  EXPECT_TRUE(secret->IsWithin(folder, false)) << "the link itself lies in the folder";
  EXPECT_TRUE(folder->TrueChild("in")->IsWithin(folder));
  EXPECT_EQ(secret->ResolvedPath(), String(ResolvePath(root / "outside/secret")));
  // A typed ".." applies to where the path before it leads, as the system reads it.
  Ref<FolderItem> up = GetFolderItem(String(app() + "/out/.."), kPathModeNative);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Path(), ResolvePath(root.Path()));
  EXPECT_FALSE(up->IsWithin(folder));
  Ref<FolderItem> sub = GetFolderItem(String(app() + "/in/../sub"), kPathModeNative);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->Path(), app() + "/sub");
  EXPECT_TRUE(sub->IsWithin(folder));
  Ref<FolderItem> sibling = GetFolderItem(String(root / "app2"), kPathModeNative);
  ASSERT_TRUE(sibling);
  EXPECT_FALSE(sibling->IsWithin(folder));
}

// Files replaced whole: what an upload writes.
// A file's whole content replaced with AtomicFileWriter, flushed and
// committed on this thread.
void ReplaceFileContents(const Ref<FolderItem>& target, const String& bytes) {
  // The target keeps its old content until Commit. If Write or Commit throws, the writer is
  // dropped on the way out and nothing is replaced.
  Ref<AtomicFileWriter> w = AtomicFileWriter::Create(target);
  w->Write(bytes.Bytes());
  w->Commit();
}

// No application folder is set for these tests, so items are built from the full path of the
// temporary folder.
class ReplaceFileTest : public ::testing::Test {
 protected:
  // Goes through TrueChild so that a link of that name is itself the target, and a name that is
  // not one component is refused.
  Ref<FolderItem> Target(const std::string& name) const { return New<FolderItem>(folder.Path())->TrueChild(String(name)); }
  // Lists the whole folder, so a temporary file left behind by a writer shows up as an extra name.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    auto dir = New<FolderItem>(folder.Path());
    for (int32_t i = 1; i <= dir->Count(); ++i) names.insert(dir->TrueItem(i)->Name().ToUTF8());
    return names;
  }
  test::TestFolder folder;
  test::TestFolder outside;
};

TEST_F(ReplaceFileTest, NewReplacedShorterAndTwice) {
  ReplaceFileContents(Target("new.txt"), String::FromBytes(std::string("a\0b", 3)));
  EXPECT_EQ(folder.Read("new.txt"), std::string("a\0b", 3));
  folder.Write("old.txt", "a long old content");
  // The mode is set by hand so that finding 0640 afterwards means it was carried over from the old
  // file.
  chmod((folder / "old.txt").c_str(), 0640);
  ReplaceFileContents(Target("old.txt"), String("short"));
  EXPECT_EQ(folder.Read("old.txt"), "short");
  struct stat st;
  ASSERT_EQ(stat((folder / "old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its permissions";
  ReplaceFileContents(Target("twice"), String("first"));
  ReplaceFileContents(Target("twice"), String("second"));
  EXPECT_EQ(folder.Read("twice"), "second");
  // Writing nothing still makes the file; its name in the listing below proves it is there.
  ReplaceFileContents(Target("empty"), String());
  EXPECT_EQ(folder.Read("empty"), "");
  EXPECT_EQ(Entries(), (std::set<std::string>{"new.txt", "old.txt", "twice", "empty"})) << "no temporary file left";
}

// A range of another file copied beside the loop: exact, after what was
// written, from a descriptor the caller may close at once, on this file
// system and from another one where there is one (a read and write loop
// where the kernel cannot copy between them); a range the source does not
// hold fails and leaves the target as it was.
TEST_F(ReplaceFileTest, ACopyBesideTheLoopTakesARangeOfAnotherFile) {
  // The 11 bytes beyond 3 MiB leave a piece at the end that fills no whole block.
  std::string source(3 * 1024 * 1024 + 11, '\0');
  // Neighbouring bytes differ, so a range taken a few bytes off would not match.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 7919) >> 3);
  struct Case {
    const char* what;
    std::string sourceFolder;
    int64_t offset, length;
    std::string head;  // written before the copy
    int error;
  };
  // The first range starts at 5 and ends 4 bytes before the end, so both edges are cut. The last
  // one starts at 10 and asks for the full size, which is 10 bytes more than the source has left.
  std::vector<Case> cases = {
      {"the middle of a file", folder.Path(), 5, int64_t(source.size()) - 9, "", 0},
      {"after what was written", folder.Path(), 0, 1000, "head", 0},
      {"nothing", folder.Path(), 3, 0, "", 0},
      {"past the end", folder.Path(), 10, int64_t(source.size()), "", EIO},
  };
  if (access("/dev/shm", W_OK) == 0) cases.push_back({"another file system", "/dev/shm", 1, 2 * 1024 * 1024, "", 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // mkstemp writes the name it chose over the X's, so it needs the string's own writable buffer.
    std::string path = c.sourceFolder + "/kzq-source-XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    // The open descriptor keeps the content alive without a name. This also keeps the source out
    // of the folder listing checked at the end.
    unlink(path.c_str());
    ASSERT_EQ(write(fd, source.data(), source.size()), ssize_t(source.size()));
    folder.Write("target", "an old content, longer than some");
    chmod((folder / "target").c_str(), 0640);

    Ref<AtomicFileWriter> w = AtomicFileWriter::Create(Target("target"));
    w->Write(String(c.head));
    bool called = false;
    // Starts at -1 so that a callback that never came cannot pass for success, which is 0.
    int32_t error = -1;
    std::string message;
    w->CommitCopyBeside(fd, c.offset, c.length, [&](int32_t e, const String& m) {
      called = true;
      error = e;
      message = m.ToUTF8();
    });
    close(fd);  // the copy has a descriptor of its own
    EXPECT_FALSE(w->IsOpen()) << "the writer is done at once";
    EXPECT_THROW(w->Write(String("x")), IOException);
    // The callback fills this round's local variables, so the loop has to run until it was called;
    // 30 seconds bound the wait.
    EventLoop::Main().RunUntil([&] { return called; }, std::chrono::seconds(30));
    ASSERT_TRUE(called);
    EXPECT_EQ(error, c.error) << message;
    if (c.error == 0) {
      EXPECT_EQ(message, "");
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
      EXPECT_TRUE(folder.Read("target") == c.head + source.substr(size_t(c.offset), size_t(c.length)));
      struct stat st;
      ASSERT_EQ(stat((folder / "target").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    } else {
      EXPECT_EQ(message, "Cannot read \"" + (folder / "target") + "\": " + kzq::ErrorText(c.error));
      EXPECT_EQ(folder.Read("target"), "an old content, longer than some");
    }
    EXPECT_EQ(Entries(), (std::set<std::string>{"target"})) << "no temporary file left";
  }
}

// Bytes written and committed beside the loop: exact, after what was
// written, with the replaced file's permissions, and done told on the loop
// afterwards; on a full disk the write fails with the system's reason, as
// Write's would, and leaves the target as it was, with no temporary file.
TEST_F(ReplaceFileTest, BytesCommittedBesideTheLoop) {
  test::FullDisk disk;
  struct Case {
    const char* what;
    std::string folder;
    std::string head, bytes;
    bool full;
  };
  const Case cases[] = {
      {"new bytes", folder.Path(), "", std::string("a\0b", 3), false},
      {"after what was written", folder.Path(), "head ", "and the rest", false},
      {"nothing", folder.Path(), "", "", false},
      {"a full disk", disk.Path(), "", std::string(64 * 1024, 'x'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.folder + "/target";
    {
      // The unnamed stream is closed at the end of this statement, so the old content is on disk
      // before the writer starts.
      std::ofstream(path) << "an old content, longer than some";
    }
    chmod(path.c_str(), 0640);
    Ref<AtomicFileWriter> w = AtomicFileWriter::Create(New<FolderItem>(c.folder)->TrueChild("target"));
    w->Write(String(c.head));
    // Filled only after the writer exists and has taken the head, so that it is the bytes given to
    // CommitBeside that find no room.
    if (c.full) disk.Fill();
    bool called = false;
    int32_t error = -1;
    std::string message;
    w->CommitBeside(c.bytes, [&](int32_t e, const String& m) {
      called = true;
      error = e;
      message = m.ToUTF8();
    });
    EXPECT_FALSE(called) << "told on the loop, afterwards";
    EXPECT_FALSE(w->IsOpen()) << "the writer is done at once";
    EXPECT_THROW(w->Write(String("x")), IOException);
    EventLoop::Main().RunUntil([&] { return called; }, std::chrono::seconds(30));
    disk.Free();
    ASSERT_TRUE(called);
    // Read by path because this round's folder may be the small disk and not the fixture's folder.
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!c.full) {
      EXPECT_EQ(error, 0) << message;
      EXPECT_EQ(message, "");
      EXPECT_EQ(content, c.head + c.bytes);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    } else {
      // A mounted disk that is full gives ENOSPC; EFBIG is the error of a file-size limit,
      // expected where there is no mount.
      const int expected = disk.Mounted() ? ENOSPC : EFBIG;
      EXPECT_EQ(error, expected);
      EXPECT_EQ(message, std::string("Cannot write: ") + kzq::ErrorText(expected)) << "as Write says it";
      EXPECT_EQ(content, "an old content, longer than some");
    }
    std::set<std::string> names;
    // Entries looks only into the fixture's folder, so the round's own folder is listed here.
    for (const auto& entry : std::filesystem::directory_iterator(c.folder)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"target"})) << "no temporary file left";
    std::filesystem::remove(path);
  }
}

TEST_F(ReplaceFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  outside.Write("victim", "keep me");
  ASSERT_EQ(symlink((outside / "victim").c_str(), (folder / "link").c_str()), 0);
  // Opening the link for writing would have followed it and overwritten the victim; replacing the
  // name leaves the victim alone.
  ReplaceFileContents(Target("link"), String("uploaded"));
  EXPECT_EQ(outside.Read("victim"), "keep me");
  EXPECT_FALSE(Target("link")->IsAlias());
  EXPECT_EQ(folder.Read("link"), "uploaded");
}

TEST_F(ReplaceFileTest, AFailedOrUnfinishedWriteKeepsTheOldFile) {
  folder.Write("data", "old content");
  {
    Ref<AtomicFileWriter> w = AtomicFileWriter::Create(Target("data"));
    w->Write(String("new cont"));
    EXPECT_EQ(folder.Read("data"), "old content") << "nothing replaced before Commit";
  }  // dropped unfinished, as when the upload is cut off
  EXPECT_EQ(folder.Read("data"), "old content");
  Ref<AtomicFileWriter> w = AtomicFileWriter::Create(Target("data"));
  w->Write(String("x"));
  // Gives up the write at once, without waiting for the writer to be dropped; from then on it
  // takes no more bytes.
  w->Abandon();
  EXPECT_THROW(w->Write(String("y")), IOException);
  EXPECT_EQ(folder.Read("data"), "old content");
  EXPECT_EQ(Entries(), (std::set<std::string>{"data"}));

  // A folder of that name cannot be replaced by a file.
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  folder.Write("sub/inside", "i");
  try {
    ReplaceFileContents(Target("sub"), String("x"));
    // FAIL returns from the test and throws no IOException, so the handler below cannot swallow
    // it.
    FAIL() << "a folder is not replaced";
  } catch (const IOException& e) {
    EXPECT_EQ(e.ErrorNumber(), EISDIR);
    EXPECT_FALSE(e.Message().IsEmpty());
  }
  EXPECT_EQ(folder.Read("sub/inside"), "i");
  // A folder that is gone.
  try {
    // The folder "gone" was never made, and the listing below shows that the attempt does not make
    // it.
    ReplaceFileContents(New<FolderItem>(folder / "gone/file"), String("x"));
    FAIL() << "no folder to write into";
  } catch (const IOException& e) {
    EXPECT_EQ(e.ErrorNumber(), ENOENT);
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"data", "sub"}));
  // A name that is not one path component never becomes a path.
  EXPECT_THROW(New<FolderItem>(folder.Path())->TrueChild("../escaped"), IOException);
}
