// The host's string and text services as plug-ins call them: the string
// record older plug-ins read, conversion with the host's replacement rules,
// string data records, joining, texts and "LenB".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/TextEncodings.h"

namespace {

using namespace kzq;
using namespace std::string_literals;
using text::kASCII;
using text::kBytes;
using text::kLatin1;
using text::kMacRoman;
using text::kUTF16;
using text::kUTF32;
using text::kUTF8;
using text::kWindows1252;

// Looks up a host service by the name a plug-in would use. The cast checks nothing, so F must
// state the exact signature. EXPECT is used because ASSERT cannot appear in a function that
// returns a value.
template <typename F>
F Service(const char* name) {
  auto entry = reinterpret_cast<F>(Host::Get().Resolve(name));
  EXPECT_NE(entry, nullptr) << name;
  return entry;
}

// Reads one pointer-sized word of the string record by position, as a plug-in with its own idea of
// the layout would. Copying with memcpy avoids reading the record through an unrelated type.
intptr_t Word(REALstring s, size_t index) {
  intptr_t w;
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(s) + index * sizeof(intptr_t), sizeof w);
  return w;
}

// Holds each test to its references: the numbers of live strings and texts must be the same after
// the test as before. StringRef locals are gone by then, because the test body ends before
// TearDown runs.
class HostStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the counting, so that whatever the host creates on its first use is already
    // part of the baseline.
    Host::Get();
    strings_ = LiveStrings();
    texts_ = LiveTexts();
  }
  void TearDown() override {
    EXPECT_EQ(LiveStrings(), strings_) << "host strings left alive";
    EXPECT_EQ(LiveTexts(), texts_) << "host texts left alive";
  }

 private:
  int64_t strings_ = 0;
  int64_t texts_ = 0;
};

TEST_F(HostStrings, KeepTheRecordThatOlderPluginsRead) {
  StringRef s("abc", kWindows1252);
  // Word 1 points one byte before the text, so the first character is at offset 1.
  const auto* before = reinterpret_cast<const unsigned char*>(Word(s.get(), 1));
  EXPECT_EQ(std::memcmp(before + 1, "abc\0\0\0\0", 7), 0);  // the text, then zero bytes
  EXPECT_EQ(reinterpret_cast<uintptr_t>(before + 1) % 8, 0u);  // wide texts can be read in place
  // Word 3 is the length in bytes and word 4 the encoding code.
  EXPECT_EQ(Word(s.get(), 3), 3);
  EXPECT_EQ(Word(s.get(), 4), static_cast<intptr_t>(kWindows1252));
  // Setting the encoding relabels the string in place: the code changes while the bytes stay
  // "abc".
  Service<void (*)(REALstring, uint32_t)>("REALSetStringEncoding")(s.get(), kUTF8);
  EXPECT_EQ(Word(s.get(), 4), static_cast<intptr_t>(kUTF8));
  EXPECT_STREQ(Service<const char* (*)(REALstring)>("StringGetCString")(s.get()), "abc");
  // A null string reads as an empty C string, not as a null pointer.
  EXPECT_STREQ(Service<const char* (*)(REALstring)>("StringGetCString")(nullptr), "");
}

TEST_F(HostStrings, ConvertWithTheHostsReplacementRules) {
  auto convert = Service<REALstring (*)(REALstring, uint32_t)>("REALConvertString");
  const std::string mixed = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // é € 😀
  // Literals with zero bytes inside carry the s suffix, since a plain literal would end at the
  // first zero. In the UTF-16 row the three characters take four units, or eight bytes, because
  // the last one needs a surrogate pair.
  const struct {
    std::string bytes;
    uint32_t from, to;
    std::string converted;
  } rows[] = {
      // A character the target cannot hold becomes "?".
      {mixed, kUTF8, kASCII, "???"},
      {mixed, kUTF8, kLatin1, "\xE9??"},
      {mixed, kUTF8, kMacRoman, "\x8E\xDB?"},
      {mixed, kUTF8, kWindows1252, "\xE9\x80?"},
      {mixed, kUTF8, kUTF16, "\xE9\0\xAC\x20\x3D\xD8\x00\xDE"s},
      // The five bytes Windows-1252 leaves undefined survive.
      {"\x81\x8D\x8F\x90\x9D", kWindows1252, kUTF8, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D", kUTF8, kWindows1252, "\x81\x8D\x8F\x90\x9D"},
      // A surrogate or a value above U+10FFFF built as UTF-32 becomes U+FFFD.
      {"\0\xD8\0\0\0\0\x11\0" "A\0\0\0"s, kUTF32, kUTF8, "\xEF\xBF\xBD\xEF\xBF\xBD" "A"},
      {"\0\xD8\0\0"s, kUTF32, kUTF32, "\xFD\xFF\0\0"s},
      // Bytes without an encoding are taken as they are.
      {"\xE9", kBytes, kUTF8, "\xE9"},
      {"\xC3\xA9", kUTF8, kBytes, "\xC3\xA9"},
  };
  for (const auto& row : rows) {
    StringRef s(row.bytes, row.from);
    StringRef c(convert(s.get(), row.to));
    EXPECT_EQ(c.bytes(), row.converted) << row.from << " to " << row.to;
    EXPECT_EQ(c.encoding(), row.to);
  }
  StringRef abc("abc", kUTF8);
  // A code the host does not know gives null, whether it is the target or, as below, the string's
  // own encoding.
  EXPECT_EQ(convert(abc.get(), 0x1234), nullptr);
  StringRef odd("abc", 0x1234);
  EXPECT_EQ(convert(odd.get(), kUTF8), nullptr);
  EXPECT_EQ(convert(nullptr, kUTF8), nullptr);
  // One byte is only half a UTF-16 unit.
  StringRef half("A", kUTF16);  // an incomplete unit converts to nothing
  EXPECT_EQ(convert(half.get(), kUTF8), nullptr);
}

TEST_F(HostStrings, HandOutStringDataUntilItIsGivenBack) {
  auto get = Service<RBBoolean (*)(REALstring, uint32_t, REALstringData*)>("PluginGetStringData");
  auto dispose = Service<void (*)(REALstringData*)>("PluginDisposeStringData");
  StringRef s("caf\xC3\xA9", kUTF8);
  const int64_t before = LiveStrings();

  // In the string's own encoding: its own bytes, kept alive by the record.
  REALstringData same{};
  ASSERT_EQ(get(s.get(), kUTF8, &same), 1);
  EXPECT_EQ(same.data, s.get()->Text());
  EXPECT_EQ(same.length, 5);
  EXPECT_EQ(same.owner, s.get());
  EXPECT_EQ(same.valid, 1);
  // The record holds a reference of its own, so the data would outlive the caller's reference
  // until it is disposed of.
  EXPECT_EQ(s.get()->refCount.load(), 2);
  dispose(&same);
  EXPECT_EQ(s.get()->refCount.load(), 1);
  EXPECT_EQ(same.valid, 0);

  // In another encoding: converted bytes, followed by zeros.
  REALstringData other{};
  ASSERT_EQ(get(s.get(), kUTF16, &other), 1);
  // Four characters of two bytes each; the comparison below reads on to byte 12 to cover four zero
  // bytes behind them.
  EXPECT_EQ(other.length, 8);
  EXPECT_EQ(std::memcmp(other.data, "c\0a\0f\0\xE9\0\0\0\0\0", 12), 0);
  EXPECT_EQ(other.encoding, static_cast<intptr_t>(kUTF16));
  // The converted bytes live in a new string that belongs to the record, and disposing of the
  // record frees it.
  EXPECT_EQ(LiveStrings(), before + 1);
  dispose(&other);
  EXPECT_EQ(LiveStrings(), before);

  // A null string counts as an empty one: the call succeeds, and the data pointer still leads to
  // four zero bytes, enough for one UTF-32 terminator.
  REALstringData empty{};
  ASSERT_EQ(get(nullptr, kUTF32, &empty), 1);
  EXPECT_EQ(empty.length, 0);
  EXPECT_EQ(std::memcmp(empty.data, "\0\0\0\0", 4), 0);
  dispose(&empty);

  // A refused request leaves the record marked invalid, and disposing of such a record, or of
  // null, does nothing.
  REALstringData unknown{};
  EXPECT_EQ(get(s.get(), 0x1234, &unknown), 0);
  EXPECT_EQ(unknown.valid, 0);
  dispose(&unknown);
  dispose(nullptr);
}

// A string built without bytes is filled through its own storage, which the
// string data of its bytes hands out.
TEST_F(HostStrings, BuildStringsForTheCallerToFill) {
  auto build = Service<REALstring (*)(const void*, int32_t)>("REALBuildString");
  auto get = Service<RBBoolean (*)(REALstring, uint32_t, REALstringData*)>("PluginGetStringData");
  auto dispose = Service<void (*)(REALstringData*)>("PluginDisposeStringData");
  // Without bytes and without a length there is nothing to build, so the result is null rather
  // than an empty string.
  EXPECT_EQ(build(nullptr, 0), nullptr);
  StringRef s(build(nullptr, 5));
  ASSERT_NE(s.get(), nullptr);
  EXPECT_EQ(s.bytes().size(), 5u);
  EXPECT_EQ(s.encoding(), kBytes);
  // Both requests must reach the string's own storage: kBytes is its encoding, and for kUTF8 no
  // copy is made because bytes without an encoding are not converted.
  for (uint32_t encoding : {kBytes, kUTF8}) {
    REALstringData record{};
    ASSERT_EQ(get(s.get(), encoding, &record), 1);
    EXPECT_EQ(record.owner, s.get());
    EXPECT_EQ(record.data, s.bytes().data());
    EXPECT_EQ(record.length, 5);
    // Writes into the string itself through the record's pointer; the text is checked after the
    // record is gone.
    std::memcpy(const_cast<void*>(record.data), "hello", 5);
    dispose(&record);
  }
  EXPECT_EQ(std::string(s.bytes()), "hello");
  // A text already in the encoding asked for is handed out as it is.
  StringRef utf8("\xC3\xA9t\xC3\xA9", kUTF8);
  REALstringData record{};
  ASSERT_EQ(get(utf8.get(), kUTF8, &record), 1);
  EXPECT_EQ(record.data, utf8.bytes().data());
  dispose(&record);
}

TEST_F(HostStrings, JoinInACommonEncoding) {
  auto add = Service<REALstring (*)(REALstring, REALstring)>("RuntimeAddString");
  // ASCII text joins in the other side's encoding. Two different encodings that both hold other
  // characters meet in UTF-8: MacRoman 8E and Latin-1 E9 are both é, so each becomes C3 A9. Equal
  // encodings are joined byte by byte, which the last row shows with two halves of a UTF-16 unit
  // that could not be converted on their own.
  const struct {
    std::string a;
    uint32_t ea;
    std::string b;
    uint32_t eb;
    std::string joined;
    uint32_t encoding;
  } rows[] = {
      {"ab", kASCII, "\xE9", kWindows1252, "ab\xE9", kWindows1252},
      {"\xE9", kLatin1, "cd", kASCII, "\xE9" "cd", kLatin1},
      {"\xC3\xA9", kUTF8, "\xE9", kWindows1252, "\xC3\xA9\xC3\xA9", kUTF8},
      {"\x8E", kMacRoman, "\xE9", kLatin1, "\xC3\xA9\xC3\xA9", kUTF8},
      {"a", kUTF16, "b", kUTF16, "ab", kUTF16},
  };
  for (const auto& row : rows) {
    StringRef a(row.a, row.ea), b(row.b, row.eb);
    StringRef joined(add(a.get(), b.get()));
    EXPECT_EQ(joined.bytes(), row.joined);
    EXPECT_EQ(joined.encoding(), row.encoding);
  }
  StringRef only("x", kUTF8);
  StringRef left(add(nullptr, only.get()));
  StringRef right(add(only.get(), nullptr));
  EXPECT_EQ(left.get(), only.get());  // the same string, one more reference each
  EXPECT_EQ(right.get(), only.get());
  // With nothing on either side the result is null as well.
  EXPECT_EQ(add(nullptr, nullptr), nullptr);
}

TEST_F(HostStrings, BuildTextsByEncodingName) {
  auto build = Service<REALtext (*)(const void*, size_t, const char*)>("PluginBuildText");
  auto lock = Service<void (*)(REALtext)>("PluginLockText");
  auto unlock = Service<void (*)(REALtext)>("PluginUnlockText");
  // A null text marks input that must be refused: a name that is not known, or no bytes at all.
  // Names match without regard to letter case.
  const struct {
    std::string bytes;
    const char* name;
    const char* text;
  } rows[] = {
      {"caf\xE9", "windows-1252", "caf\xC3\xA9"}, {"caf\x8E", "macintosh", "caf\xC3\xA9"},
      {"caf\xE9", "ISO-8859-1", "caf\xC3\xA9"},   {"caf\xC3\xA9", "utf-8", "caf\xC3\xA9"},
      {"A\0\xE9\0"s, "UTF-16", "A\xC3\xA9"},       {"abc", "US-ASCII", "abc"},
      {"abc", "EBCDIC", nullptr},                  {"", "UTF-8", nullptr},
  };
  for (const auto& row : rows) {
    REALtext t = build(row.bytes.data(), row.bytes.size(), row.name);
    if (row.text == nullptr) {
      EXPECT_EQ(t, nullptr) << row.name;
      continue;
    }
    EXPECT_EQ(TextBytes(t), row.text) << row.name;
    // The new text has one reference. A lock and unlock pair leaves it alive, and the unlock after
    // that frees it.
    const int64_t live = LiveTexts();
    lock(t);
    unlock(t);
    EXPECT_EQ(LiveTexts(), live);
    unlock(t);
    EXPECT_EQ(LiveTexts(), live - 1);
  }
  // Null bytes are refused even with a length given, and so is a null name.
  EXPECT_EQ(build(nullptr, 3, "UTF-8"), nullptr);
  EXPECT_EQ(build("abc", 3, nullptr), nullptr);
}

TEST_F(HostStrings, MeasureBytesThroughTheFrameworksLenB) {
  auto load = Service<void* (*)(const char*, const char*)>("REALLoadGlobalMethod");
  // The declaration is found despite the spaces inside the parentheses; the second lookup shows
  // that letter case does not matter and that a null and an empty first argument lead to the same
  // function.
  auto lenB = reinterpret_cast<int32_t (*)(REALstring)>(load(nullptr, "LenB( s as string ) as integer"));
  ASSERT_NE(lenB, nullptr);
  EXPECT_EQ(load("", "lenb(s as string) as integer"), reinterpret_cast<void*>(lenB));
  StringRef s("caf\xC3\xA9", kUTF8);
  // Counts bytes, not characters: three for "caf" and two for é.
  EXPECT_EQ(lenB(s.get()), 5);
  EXPECT_EQ(lenB(nullptr), 0);
}

}  // namespace
