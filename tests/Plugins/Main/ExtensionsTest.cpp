// The "folderitem" and "TextEncoding" extensions, EncodingNameKZQ and
// TimeZoneKZQ, through the declarations of the generated extension modules.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "Host/FolderItems.h"
#include "Host/MemoryBlocks.h"
#include "MainPluginHarness.h"

namespace {

using namespace kzq::test;
using kzq::Bind;
using kzq::ClassInfo;
using kzq::ObjectSpace;

const char* const kFolderItemModule = "folderitemMainExtensionKZQ.";

// Binds one member of the folderitem module. The text passed starts at the member's name and
// spells the extended item as an ordinary first parameter, which is why the signatures begin with
// a REALobject.
template <typename Sig>
kzq::Slot<Sig> Extension(const std::string& rewritten) {
  return Bind<Sig>(kFolderItemModule + rewritten);
}

// A folder item of the application's kind, with a parent and a display name.
struct ShownItemData {
  // Holds a reference of its own, or null for an item at the top.
  REALobject parent;
  REALstring displayName;
};

// Declares a property that is read straight from the object's data. param carries the field's byte
// offset, so it must come from the same struct whose size was given to AddClass. No setter is
// filled in.
void AddField(ClassInfo* cls, const char* name, const char* type, intptr_t offset) {
  kzq::PropertyInfo p;
  p.name = name;
  p.type = type;
  p.fieldGetter = true;
  p.param = offset;
  p.owner = cls;
  cls->properties.push_back(p);
}

// Registers the class on the first call and hands back the same pointer afterwards. ShownItem()
// asks for it twice per item, so registering without the static would repeat the same name.
ClassInfo* ShownItemClass() {
  static ClassInfo* cls = [] {
    ClassInfo* c = ObjectSpace::Get().AddClass("MainTestShownItem", "FolderItem", sizeof(ShownItemData));
    AddField(c, "Parent", "FolderItem", offsetof(ShownItemData, parent));
    AddField(c, "DisplayName", "String", offsetof(ShownItemData, displayName));
    // Gives back the two references that ShownItem() put into the data, so releasing a leaf also
    // drops its hold on the folder above it. c is captured by value because the local variable is
    // gone when an object dies.
    c->hostDestructor = [c](REALobject o) {
      auto* d = reinterpret_cast<ShownItemData*>(c->Data(o));
      ObjectSpace::Unlock(d->parent);
      kzq::UnlockString(d->displayName);
    };
    return c;
  }();
  return cls;
}

// parent gets an extra Lock because hostDestructor unlocks it, while the caller keeps its own
// reference. The name needs none: the reference from NewString passes to the item. For a top item
// both Lock and the later Unlock are called with null.
Obj ShownItem(const char* displayName, REALobject parent) {
  Obj o(ObjectSpace::Get().NewInstance(ShownItemClass()));
  auto* d = reinterpret_cast<ShownItemData*>(ShownItemClass()->Data(o.get()));
  d->displayName = kzq::NewString(displayName, kUTF8);
  ObjectSpace::Lock(parent);
  d->parent = parent;
  return o;
}

// The host's "TextEncoding" objects, by their "Code".
ClassInfo* TextEncodingClass() {
  static ClassInfo* cls = [] {
    ClassInfo* c = ObjectSpace::Get().AddClass("TextEncoding", "", sizeof(int32_t));
    AddField(c, "Code", "Integer", 0);
    return c;
  }();
  return cls;
}

// Stores the code unsigned in the four bytes that "Code" reads as an Integer, so 0xFFFFFFFF has
// the bits of -1 there.
Obj Encoding(uint32_t code) {
  Obj o(ObjectSpace::Get().NewInstance(TextEncodingClass()));
  *reinterpret_cast<uint32_t*>(TextEncodingClass()->Data(o.get())) = code;
  return o;
}

using Extensions = MainPluginTest;

// The name splits at its last dot, unless that dot is the first character: "archive.tar.gz" gives
// "archive.tar" and "gz", while ".profile" stays whole. In "..b" the last dot is at index 1, which
// leaves "." and "b"; in "a.." the part after it is empty and comes back as nil.
TEST_F(Extensions, NamesWithoutAndWithTheirExtension) {
  auto without = Extension<REALstring(REALobject)>("NameWithoutExtensionKZQ(extends ref as folderitem) as string");
  auto extension = Extension<REALstring(REALobject)>("NameExtensionKZQ(extends ref as folderitem) as string");
  struct Case {
    const char* path;
    const char* without;  // nullptr for nil
    const char* extension;
  };
  const Case cases[] = {
      {"/tmp/archive.tar.gz", "archive.tar", "gz"},
      {"/tmp/photo.JPG", "photo", "JPG"},
      {"/home/u/.profile", ".profile", nullptr},
      {"/tmp/plain", "plain", nullptr},
      {"/tmp/ending.", "ending", nullptr},  // the empty extension
      {"/tmp/x", "x", nullptr},
      {"/tmp/..b", ".", "b"},
      {"/tmp/a..", "a.", nullptr},
      {"/tmp/caf\xC3\xA9.t\xC3\xABxt", "caf\xC3\xA9", "t\xC3\xABxt"},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Obj item(kzq::NewFolderItem(c.path));
    Text w = Take(without(item.get()));
    Text e = Take(extension(item.get()));
    // Nil is compared on its own, because a null expectation must not reach the comparison with a
    // std::string below.
    EXPECT_EQ(w.nil, c.without == nullptr) << c.path;
    EXPECT_EQ(e.nil, c.extension == nullptr) << c.path;
    if (c.without != nullptr) {
      EXPECT_EQ(w.bytes, c.without) << c.path;
    }
    if (c.extension != nullptr) {
      EXPECT_EQ(e.bytes, c.extension) << c.path;
    }
    if (!e.nil) {
      EXPECT_EQ(e.encoding, kUTF8) << c.path;
    }
  }
  // An object without a "Name" has neither.
  Obj block(kzq::NewMemoryBlock(1));
  EXPECT_TRUE(Take(without(block.get())).nil);
  EXPECT_TRUE(Take(extension(nullptr)).nil);
}

// The path comes from following "Parent" up to the item whose parent is null and joining each
// "DisplayName" from there down. The test therefore needs objects with those two properties, which
// ShownItem() supplies.
TEST_F(Extensions, DisplayPathJoinsTheDisplayNamesFromTheTop) {
  auto path = Extension<REALstring(REALobject, REALstring)>(
      "DisplayPathKZQ(extends ref as folderitem, delimiter as string = \"/\") as string");
  Obj root = ShownItem("Macintosh HD", nullptr);
  Obj folder = ShownItem("Users", root.get());
  Obj leaf = ShownItem("r\xC3\xA9sum\xC3\xA9.txt", folder.get());
  Text joined = Take(path(leaf.get(), Str("\\").get()));
  EXPECT_EQ(joined.bytes, "Macintosh HD\\Users\\r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(joined.encoding, kUTF8);
  EXPECT_EQ(Take(path(leaf.get(), Str("/").get())).bytes, "Macintosh HD/Users/r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(Take(path(leaf.get(), Str(" \xE2\x96\xB8 ").get())).bytes,
            "Macintosh HD \xE2\x96\xB8 Users \xE2\x96\xB8 r\xC3\xA9sum\xC3\xA9.txt");
  // A delimiter in another encoding is converted to UTF-8.
  EXPECT_EQ(Take(path(folder.get(), Str("\xBB", kLatin1).get())).bytes, "Macintosh HD\xC2\xBBUsers");
  // A nil delimiter counts as an empty one: the names run together.
  EXPECT_EQ(Take(path(leaf.get(), nullptr)).bytes, "Macintosh HDUsersr\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(Take(path(root.get(), Str("/").get())).bytes, "Macintosh HD");
  // A path of nothing is nil.
  Obj plain(kzq::NewFolderItem("/tmp"));
  EXPECT_TRUE(Take(path(plain.get(), Str("/").get())).nil);
}

TEST_F(Extensions, VolumeMembersAnswerNothingOnLinux) {
  Obj item(kzq::NewFolderItem("/"));
  EXPECT_TRUE(Take(Extension<REALstring(REALobject)>("VolumeUUIDKZQ(extends ref as folderitem) as string")(item.get())).nil);
  // The sizes answer -1 for unknown, which can't be mistaken for a full volume with 0 bytes free.
  for (const char* d : {"VolumeSizeKBKZQ(extends ref as folderitem) as Int64", "VolumeSizeKZQ(extends ref as folderitem) as Int64",
                        "VolumeFreeSizeKBKZQ(extends ref as folderitem) as Int64",
                        "VolumeFreeSizeKZQ(extends ref as folderitem) as Int64"}) {
    EXPECT_EQ(Extension<int64_t(REALobject)>(d)(item.get()), -1) << d;
  }
  EXPECT_EQ(
      Extension<uint8_t(REALobject)>("IsFileResourceForkOpenReadWriteKZQ(extends ref as folderitem) as boolean")(item.get()),
      0);
}

TEST_F(Extensions, MacFileReferencesAreRefused) {
  Obj item(kzq::NewFolderItem("/tmp"));
  auto fsspec = Extension<REALobject(REALobject)>("FSSpecKZQ(extends ref as folderitem) as memoryblock");
  auto fsref = Extension<REALobject(REALobject)>("FSRefKZQ(extends ref as folderitem) as memoryblock");
  auto fsrefName = Extension<REALobject(REALobject, REALstring*)>(
      "FSRefNameKZQ(extends ref as folderitem, byref name as string) as memoryblock");
  EXPECT_EQ(RaisedBy([&] { fsspec(item.get()); }), "UnsupportedOperationException: Only for Mac OS with 32 bit.");
  EXPECT_EQ(RaisedBy([&] { fsref(item.get()); }), "UnsupportedOperationException: Only for Mac OS.");
  kzq::StringRef name("kept", kUTF8);
  // value borrows the pointer without a reference of its own; name keeps the string alive. The
  // last check shows that the exception leaves the byref argument untouched.
  REALstring value = name.get();
  EXPECT_EQ(RaisedBy([&] { fsrefName(item.get(), &value); }), "UnsupportedOperationException: Only for Mac OS.");
  EXPECT_EQ(value, name.get());
}

TEST_F(Extensions, DataForkOpenReadWriteMeansLockedByAnother) {
  auto isOpen = Extension<uint8_t(REALobject)>("IsFileDataForkOpenReadWriteKZQ(extends ref as folderitem) as boolean");
  char path[] = "/tmp/kzq-main-fork-XXXXXX";
  // mkstemp fills in the X's, so path must be a writable array. fd takes no lock, so the first
  // check finds the file free although it is open here.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  Obj item(kzq::NewFolderItem(path));
  EXPECT_EQ(isOpen(item.get()), 0);
  // Another open file description holding the lock.
  const int other = open(path, O_RDWR);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description, so a lock held through other conflicts with a
  // separate open of the path even within one process. LOCK_NB makes a conflict fail at once
  // instead of hanging the test.
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(isOpen(item.get()), 1);
  flock(other, LOCK_UN);
  EXPECT_EQ(isOpen(item.get()), 0);
  // The check leaves no lock behind.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  close(fd);
  unlink(path);
  // A file that cannot be opened for reading and writing counts as open.
  EXPECT_EQ(isOpen(item.get()), 1);
  Obj folder(kzq::NewFolderItem("/tmp"));
  // A directory can't be opened for writing, so it gets the same answer as the file just unlinked.
  EXPECT_EQ(isOpen(folder.get()), 1);
  EXPECT_EQ(RaisedBy([&] { isOpen(nullptr); }), "NilObjectException: folderitem is nil");
}

TEST_F(Extensions, InternetNameOfATextEncoding) {
  auto name = Bind<REALstring(REALobject)>(
      "TextEncodingMainExtensionKZQ.InternetNameKZQ(extends ref as TextEncoding) as string");
  struct Case {
    uint32_t code;
    const char* name;
  };
  // The whole 32-bit code selects the name, not its lower half: 0x100, 0x08000100 and 0x1C000100
  // all end in 0x0100 yet give UTF-16, UTF-8 and UTF-32LE. 0xFFFF has a text of its own, apart
  // from the unknown codes.
  const Case cases[] = {
      {1281, "windows-1250"},      {0x600, "US-ASCII"},    {0x08000100, "UTF-8"},  {0x100, "UTF-16"},
      {0x1C000100, "UTF-32LE"},    {0, "macintosh"},       {33, "Adobe-Symbol-Encoding"}, {518, "ISO-8859-6-I"},
      {1047, "DOS-862"},           {1296, "Johab"},        {2564, "ISO-8859-1"},   {2561, "Shift_JIS"},
      {0xFFFF, "No Encoding"},     {8, "Unknown Encoding"}, {32, "Unknown Encoding"}, {0xFFFFFFFF, "Unknown Encoding"},
  };
  for (const Case& c : cases) {
    Obj e = Encoding(c.code);
    Text t = Take(name(e.get()));
    EXPECT_EQ(t.bytes, c.name) << c.code;
    EXPECT_EQ(t.encoding, kASCII) << c.code;
  }
  // An object without a "Code" gives the message, not an exception.
  Obj notAnEncoding(kzq::NewMemoryBlock(4));
  EXPECT_EQ(Take(name(notAnEncoding.get())).bytes, "Failed to get encoding.");
  EXPECT_EQ(Take(name(nullptr)).bytes, "Failed to get encoding.");
}

TEST_F(Extensions, EncodingNameOfAString) {
  auto name = Global<REALstring(REALstring)>("EncodingNameKZQ(extends Text as string) as string");
  struct Case {
    const char* bytes;
    uint32_t encoding;
    const char* name;
  };
  // The name comes from the encoding value stored with the string, not from its bytes: "x" gives
  // four different names here.
  for (const Case& c : {Case{"x", kUTF8, "UTF-8"}, Case{"\xE9", kBytes, "No Encoding"}, Case{"x", 8, "Unknown Encoding"},
                        Case{"x", kCP1252, "windows-1252"}, Case{"x", 0x0C000100, "UTF-32"}}) {
    Text t = Take(name(Str(c.bytes, c.encoding).get()));
    EXPECT_EQ(t.bytes, c.name) << c.encoding;
    EXPECT_EQ(t.encoding, kASCII);
  }
  // The empty string has no encoding.
  EXPECT_EQ(Take(name(nullptr)).bytes, "No Encoding");
}

TEST_F(Extensions, ANewTimeZoneIsEmptyOnLinux) {
  Obj zone(ObjectSpace::Get().NewInstance("TimeZoneKZQ"));
  ASSERT_NE(zone.get(), nullptr);
  for (const char* p : {"GmtDeltaTotalseconds", "GmtDeltaSeconds", "GmtDeltaMinutes", "GmtDeltaHours"}) {
    EXPECT_EQ(Bind<int32_t(REALobject)>(std::string("TimeZoneKZQ.") + p)(zone.get()), 0) << p;
    // Binding with a setter's signature has to fail, which shows that the property is read-only.
    // For Latitude below, Find answers null instead of throwing.
    EXPECT_THROW(Bind<void(REALobject, int32_t)>(std::string("TimeZoneKZQ.") + p), kzq::BindError) << p;
  }
  EXPECT_EQ(Bind<double(REALobject)>("TimeZoneKZQ.Latitude.Get")(zone.get()), 0.0);
  EXPECT_EQ(Bind<double(REALobject)>("TimeZoneKZQ.Longitude.Get")(zone.get()), 0.0);
  EXPECT_EQ(kzq::Host::Get().Find("TimeZoneKZQ.Latitude.Set"), nullptr);
  for (const char* p : {"StandardName", "DaylightName"}) {
    EXPECT_TRUE(Take(Bind<REALstring(REALobject)>(std::string("TimeZoneKZQ.") + p)(zone.get())).nil) << p;
  }
}

}  // namespace
