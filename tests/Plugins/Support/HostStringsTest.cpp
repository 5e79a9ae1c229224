// Building host strings from bytes, reading them in every form (rbText) and as
// bytes (rbData), four-character codes and host texts, through the test
// plug-in under an older host (which the library reads string records of
// itself) and a newer one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostModes.h"

namespace {

using namespace kzq;
using namespace kzq::test;
using namespace std::string_literals;
using kzq::text::kASCII;
using kzq::text::kBytes;
using kzq::text::kLatin1;
using kzq::text::kMacRoman;
using kzq::text::kUTF16;
using kzq::text::kUTF32;
using kzq::text::kUTF8;
using kzq::text::kWindows1252;

constexpr const char* kAllForms = "Windows1252,MacRoman,ASCII,UTF8,ISOLatin1,UTF16,UTF32";

std::string Units16(std::initializer_list<char16_t> units) {
  std::string out(2 * units.size(), '\0');
  std::memcpy(out.data(), std::data(units), out.size());
  return out;
}

std::string Units32(std::initializer_list<char32_t> points) {
  std::string out(4 * points.size(), '\0');
  std::memcpy(out.data(), std::data(points), out.size());
  return out;
}

std::string Forms(const StringRef& s, const std::string& forms, bool alone = false) {
  auto read = Plugin<REALstring(REALstring, REALstring, bool)>(
      "TextFormsKZQ(s as string, forms as string, alone as boolean = false) as string");
  StringRef names(forms, kASCII);
  return Bytes(StringRef(read(s.get(), names.get(), alone)));
}

StringRef Build(std::string_view bytes, uint32_t encoding) {
  auto build = Plugin<REALstring(REALstring, int32_t)>("BuildKZQ(bytes as string, encoding as integer) as string");
  return StringRef(build(Str(bytes, kBytes).get(), static_cast<int32_t>(encoding)));
}

class HostStrings : public ::testing::TestWithParam<double> {
 protected:
  double Mode() const { return GetParam(); }
};

TEST_P(HostStrings, BuildsWithTheEncodingItsBytesNeed) {
  InHost(Mode(), [] {
    const struct {
      const char* bytes;
      uint32_t encoding;
      uint32_t built;
    } rows[] = {
        {"ABC", kBytes, kASCII},  {"ABC", kMacRoman, kASCII},      {"ABC", kWindows1252, kASCII},
        {"ABC", kLatin1, kLatin1}, {"ABC", kUTF8, kUTF8},           {"ABC", kASCII, kASCII},
        {"A\xE9", kWindows1252, kWindows1252}, {"A\xE9", kBytes, kBytes}, {"A\xE9", kMacRoman, kMacRoman},
    };
    for (const auto& row : rows) {
      StringRef s = Build(row.bytes, row.encoding);
      EXPECT_EQ(Bytes(s), row.bytes);
      EXPECT_EQ(s.encoding(), row.built) << row.bytes << " " << row.encoding;
    }
  });
}

// Results written in place: large ones into the host string itself (trimmed
// to what was written), small ones and those of a host without the road
// through a copy; the same string either way.
TEST_P(HostStrings, BuildsStringsWrittenInPlace) {
  const auto check = [] {
    auto build = Plugin<REALstring(REALstring, int64_t, int32_t)>(
        "BuildInPlaceKZQ(bytes as string, capacity as Int64, encoding as integer) as string");
    const std::string large(100000, 'x'), high = "\xE9" + std::string(99999, 'y');
    struct Case {
      std::string bytes;
      int64_t capacity;
      uint32_t encoding, expected;
    };
    for (const Case& c : {Case{"abc", 4, kBytes, kASCII}, Case{"abc", 3, kWindows1252, kASCII},
                          Case{large, 100000, kBytes, kASCII}, Case{large.substr(0, 99998), 100000, kUTF8, kUTF8},
                          Case{large.substr(0, 700), 100000, kBytes, kASCII}, Case{high, 200000, kBytes, kBytes},
                          Case{high.substr(0, 600), 601, kWindows1252, kWindows1252}}) {
      StringRef s(build(Str(c.bytes, kBytes).get(), c.capacity, static_cast<int32_t>(c.encoding)));
      EXPECT_EQ(Bytes(s), c.bytes) << c.capacity;
      EXPECT_EQ(s.encoding(), c.expected) << c.capacity;
      ASSERT_NE(s.get(), nullptr);
      EXPECT_EQ(std::string(s.bytes().data() + s.bytes().size(), 4), std::string(4, '\0')) << "zero bytes after the text";
    }
    EXPECT_EQ(build(nullptr, 100000, static_cast<int32_t>(kBytes)), nullptr);  // nothing written
    EXPECT_EQ(build(Str("abc").get(), 0, static_cast<int32_t>(kBytes)), nullptr);
    // UTF-32 written in place is converted as the builder of code points converts it.
    const std::string points = "A\0\0\0\xE9\0\0\0"s;
    auto buildCodePoints = Plugin<REALstring(REALstring, int64_t, int32_t)>(
        "BuildLengthKZQ(bytes as string, length as Int64, encoding as integer) as string");
    StringRef utf32(build(Str(points, kBytes).get(), 1000, static_cast<int32_t>(kUTF32)));
    StringRef expected(buildCodePoints(Str(points, kBytes).get(), 8, static_cast<int32_t>(kUTF32)));
    EXPECT_EQ(Bytes(utf32), Bytes(expected));
    EXPECT_EQ(utf32.encoding(), expected.encoding());
  };
  InHost(Mode(), [&] {
    check();
    auto inPlace = Plugin<RBBoolean(int64_t)>("BuildsInPlaceKZQ(capacity as Int64) as boolean");
    EXPECT_EQ(inPlace(100000), 1);
    EXPECT_EQ(inPlace(100), 0);
  });
  InHost(
      Mode(),
      [&] {
        check();
        EXPECT_EQ(Plugin<RBBoolean(int64_t)>("BuildsInPlaceKZQ(capacity as Int64) as boolean")(100000), 0);
      },
      {"PluginGetStringData"});
}

TEST_P(HostStrings, BuildsNilForNoBytes) {
  InHost(Mode(), [] {
    auto build = Plugin<REALstring(REALstring, int64_t, int32_t)>(
        "BuildLengthKZQ(bytes as string, length as Int64, encoding as integer) as string");
    StringRef abc = Str("abc");
    for (int64_t length : {int64_t{0}, int64_t{-1}, int64_t{1} << 31, INT64_MIN}) {
      EXPECT_EQ(build(abc.get(), length, kUTF8), nullptr) << length;
    }
    EXPECT_EQ(build(nullptr, 3, kUTF8), nullptr);  // no bytes at all
    EXPECT_EQ(build(nullptr, 3, kUTF16), nullptr);
    EXPECT_EQ(build(nullptr, 3, kUTF32), nullptr);
  });
}

TEST_P(HostStrings, BuildsUTF16AsUTF8OnNewerHosts) {
  const double mode = Mode();
  InHost(mode, [mode] {
    auto build = Plugin<REALstring(REALstring, int64_t)>("BuildUTF16KZQ(units as string, lengthInBytes as Int64) as string");
    StringRef units = Str(Units16({u'A', u'\u00E9'}), kBytes);
    StringRef s(build(units.get(), 4));
    if (mode >= 2012) {
      EXPECT_EQ(Bytes(s), "A\xC3\xA9");
      EXPECT_EQ(s.encoding(), kUTF8);
    } else {
      EXPECT_EQ(Bytes(s), Units16({u'A', u'\u00E9'}));
      EXPECT_EQ(s.encoding(), kUTF16);
    }
    // Only the low 32 bits of the length count.
    StringRef wide(build(units.get(), (int64_t{1} << 32) + 4));
    EXPECT_EQ(Bytes(wide), Bytes(s));
    EXPECT_EQ(build(units.get(), int64_t{1} << 32), nullptr);
  });
}

TEST_P(HostStrings, BuildsUTF32ThroughUTF16OnOlderHosts) {
  const double mode = Mode();
  InHost(mode, [mode] {
    auto build = Plugin<REALstring(REALstring)>("BuildUTF32KZQ(points as string) as string");
    StringRef s(build(Str(Units32({0x1F600, 0xD800, 0x110000, U'A'}), kBytes).get()));
    if (mode >= 2013) {
      // The host takes a surrogate or a value above U+10FFFF as U+FFFD.
      EXPECT_EQ(Bytes(s), "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD" "A");
      EXPECT_EQ(s.encoding(), kUTF8);
    } else {
      // A pair for U+1F600, nothing for the surrogate, U+FFFD above U+10FFFF.
      EXPECT_EQ(Bytes(s), Units16({0xD83D, 0xDE00, 0xFFFD, u'A'}));
      EXPECT_EQ(s.encoding(), kUTF16);
    }
    // Long texts take the other buffer.
    std::string many;
    for (int i = 0; i < 300; ++i) many += Units32({0x10000 + static_cast<char32_t>(i)});
    StringRef longer(build(Str(many, kBytes).get()));
    EXPECT_EQ(longer.bytes().size(), 300u * 4);  // four bytes of UTF-8 or two units each
    EXPECT_EQ(Bytes(longer).substr(0, 4), mode >= 2013 ? "\xF0\x90\x80\x80" : Units16({0xD800, 0xDC00}));
    // A lone surrogate: U+FFFD from the host, nothing at all on older hosts.
    StringRef lone(build(Str(Units32({0xDFFF}), kBytes).get()));
    EXPECT_EQ(Bytes(lone), mode >= 2013 ? "\xEF\xBF\xBD" : "");
  });
}

// A host of 2012 converts UTF-16 but not yet UTF-32: the code points go
// through the library's UTF-16 and come back as UTF-8.
TEST(HostStringsAt2012, BuildsUTF32ThroughUTF16AndTheHost) {
  InHost(2012, [] {
    auto build = Plugin<REALstring(REALstring)>("BuildUTF32KZQ(points as string) as string");
    StringRef s(build(Str(Units32({0x1F600, 0xD800, 0x110000, U'A'}), kBytes).get()));
    EXPECT_EQ(Bytes(s), "\xF0\x9F\x98\x80\xEF\xBF\xBD" "A");
    EXPECT_EQ(s.encoding(), kUTF8);
  });
}

TEST_P(HostStrings, BuildsFromZeroTerminatedTexts) {
  const double mode = Mode();
  InHost(mode, [mode] {
    auto fromC = Plugin<REALstring(REALstring, int32_t, int32_t)>(
        "BuildCStringKZQ(text as string, encoding as integer, maximum as integer) as string");
    StringRef text = Str(std::string("abc\0def", 7));
    for (int32_t maximum : {0, -1, 3, 10}) EXPECT_EQ(Bytes(StringRef(fromC(text.get(), kUTF8, maximum))), "abc");
    EXPECT_EQ(Bytes(StringRef(fromC(text.get(), kUTF8, 2))), "ab");
    StringRef latin(fromC(Str("\xE9t\xE9", kBytes).get(), kLatin1, 0));
    EXPECT_EQ(latin.encoding(), kLatin1);
    EXPECT_EQ(fromC(nullptr, kUTF8, 0), nullptr);

    auto from16 = Plugin<REALstring(REALstring)>("BuildUTF16TextKZQ(units as string) as string");
    auto from32 = Plugin<REALstring(REALstring)>("BuildUTF32TextKZQ(points as string) as string");
    StringRef s16(from16(Str(Units16({u'h', u'i', 0, u'x'}), kBytes).get()));
    StringRef s32(from32(Str(Units32({U'h', U'i', 0, U'x'}), kBytes).get()));
    EXPECT_EQ(Bytes(s16), mode >= 2012 ? "hi" : Units16({u'h', u'i'}));
    EXPECT_EQ(Bytes(s32), mode >= 2013 ? "hi" : Units16({u'h', u'i'}));
    EXPECT_EQ(from16(nullptr), nullptr);
    EXPECT_EQ(from32(Str(Units32({0, U'x'}), kBytes).get()), nullptr);
  });
}

TEST_P(HostStrings, MakesFourCharacterCodes) {
  InHost(Mode(), [] {
    auto code = Plugin<uint32_t(REALstring)>("FourCharCodeKZQ(s as string) as UInt32");
    EXPECT_EQ(code(Str("ab").get()), 0x61622020u);
    EXPECT_EQ(code(nullptr), 0x20202020u);
    EXPECT_EQ(code(Str("abcdef").get()), 0x61626364u);
    EXPECT_EQ(code(Str("\xC3\xA9").get()), 0x8E202020u);  // é in Mac Roman

    auto string = Plugin<REALstring(uint32_t)>("FourCharStringKZQ(code as UInt32) as string");
    const struct {
      uint32_t code;
      std::string bytes;
      uint32_t encoding;
    } rows[] = {
        {0x54455854, "TEXT", kASCII},
        {0x00000041, std::string("\0\0\0A", 4), kASCII},
        {0xA5202020, "\xA5   ", kMacRoman},
    };
    for (const auto& row : rows) {
      StringRef s(string(row.code));
      EXPECT_EQ(Bytes(s), row.bytes);
      EXPECT_EQ(s.encoding(), row.encoding);
    }
  });
}

TEST_P(HostStrings, BuildsHostTexts) {
  InHost(Mode(), [] {
    auto build = Plugin<REALtext(REALstring, int64_t, int32_t)>(
        "BuildTextKZQ(bytes as string, length as Int64, encoding as integer) as text");
    const struct {
      std::string bytes;
      uint32_t encoding;
      const char* text;  // null: no text
    } rows[] = {
        {"caf\xC3\xA9", kUTF8, "caf\xC3\xA9"},  {"caf\xE9", kWindows1252, "caf\xC3\xA9"},
        {"\x80", kWindows1252, "\xE2\x82\xAC"}, {"caf\x8E", kMacRoman, "caf\xC3\xA9"},
        {"\xE9", kBytes, "\xC3\xA9"},           {"\xE9", kLatin1, "\xC3\xA9"},
        {"abc", kASCII, "abc"},                 {Units16({u'A', u'\u00E9'}), kUTF16, "A\xC3\xA9"},
        {Units32({U'A'}), kUTF32, nullptr},     {"abc", 0x1234, nullptr},
    };
    for (const auto& row : rows) {
      REALtext t = build(Str(row.bytes, kBytes).get(), static_cast<int64_t>(row.bytes.size()), row.encoding);
      if (row.text == nullptr) {
        EXPECT_EQ(t, nullptr) << row.encoding;
      } else {
        EXPECT_EQ(TextBytes(t), row.text) << row.encoding;
      }
      UnlockText(t);
    }
    StringRef abc = Str("abc");
    EXPECT_EQ(build(abc.get(), 0, kUTF8), nullptr);
    EXPECT_EQ(build(abc.get(), int64_t{1} << 31, kUTF8), nullptr);
    EXPECT_EQ(build(nullptr, 3, kUTF8), nullptr);
  });
}

TEST_P(HostStrings, ReadsNilAsEmptyInEveryForm) {
  InHost(Mode(), [] {
    EXPECT_EQ(Forms(StringRef(), kAllForms), "0: 0: 0: 0: 0: 0: 0: raw=0 failed=0");
  });
}

TEST_P(HostStrings, ReadsBytesWithoutEncoding) {
  InHost(Mode(), [] {
    // Seven-bit bytes read the same in every 8-bit form.
    StringRef abc = Str("abc", kBytes);
    EXPECT_EQ(Forms(abc, "Windows1252,MacRoman,ASCII,UTF8,ISOLatin1"),
              "3:616263 3:616263 3:616263 3:616263 3:616263 raw=1 failed=0");
    EXPECT_EQ(Forms(abc, "UTF16,UTF32"), "3:610062006300 3:610000006200000063000000 raw=0 failed=0");
    // A wide form replaces the held string; the forms made before stay readable
    // even when the rbText held the only reference.
    EXPECT_EQ(Forms(abc, "UTF8,UTF16,UTF8,ASCII,UTF32", true),
              "3:616263 3:610062006300 3:616263 3:616263 3:610000006200000063000000 raw=0 failed=0");
    // Other bytes read as Windows-1252.
    EXPECT_EQ(Forms(Str("\xE9", kBytes), kAllForms), "1:E9 1:8E 1:3F 2:C3A9 1:E9 1:E900 1:E9000000 raw=0 failed=0");
  });
}

TEST_P(HostStrings, ConvertsTextToEveryForm) {
  InHost(Mode(), [] {
    // é and €: Mac Roman has both, ISO Latin-1 and ASCII give "?" for what they lack.
    EXPECT_EQ(Forms(Str("\xC3\xA9\xE2\x82\xAC"), kAllForms),
              "2:E980 2:8EDB 2:3F3F 5:C3A9E282AC 2:E93F 2:E900AC20 2:E9000000AC200000 raw=0 failed=0");
    EXPECT_EQ(Forms(Str("\xE9\x80", kWindows1252), "UTF8,Windows1252,UTF16"), "5:C3A9E282AC 2:E980 2:E900AC20 raw=0 failed=0");
    EXPECT_EQ(Forms(Str("plain", kASCII), "UTF8,MacRoman"), "5:706C61696E 5:706C61696E raw=0 failed=0");
    // Outside the Basic Multilingual Plane: a pair of units, one code point.
    EXPECT_EQ(Forms(Str("\xF0\x9F\x98\x80"), "UTF16,UTF32"), "2:3DD800DE 1:00F60100 raw=0 failed=0");
  });
}

TEST_P(HostStrings, DropsByteOrderMarksOfTheWideForms) {
  InHost(Mode(), [] {
    const struct {
      std::string bytes;
      uint32_t encoding;
      const char* forms;
      const char* read;
    } rows[] = {
        {"\xFF\xFE" "A\0"s, kUTF16, "UTF16", "1:4100"},              // FEFF dropped
        {"\xFE\xFF\0A"s, kUTF16, "UTF16", "1:4100"},                 // FFFE: swapped, then dropped
        {"\xFF\xFE\xFE\xFF" "A\0"s, kUTF16, "UTF16", "1:4100"},      // FEFF and FFFE dropped
        {"\xFF\xFE\0\0A\0\0\0"s, kUTF32, "UTF32", "1:41000000"},     // FEFF dropped
        {"\xFF\xFE\0\0\xFE\xFF\0\0" "A\0\0\0"s, kUTF32, "UTF32", "1:41000000"},
        {"\xFF\xFE" "A\0"s, kUTF16, "UTF8", "4:EFBBBF41"},           // the 8-bit forms keep it
    };
    for (const auto& row : rows) {
      EXPECT_EQ(Forms(Str(row.bytes, row.encoding), row.forms), std::string(row.read) + " raw=0 failed=0")
          << row.forms;
    }
  });
}

// Below 2015.03 the UTF-8 form of an ASCII or UTF-8 string is its record's
// bytes as they are; from then on the host hands out well-formed UTF-8.
TEST(HostStringsByVersion, TakeTheUTF8FormFromTheRecordBelow2015_03) {
  const struct {
    double version;
    const char* read;
  } rows[] = {{2011, "2:61FF"}, {2014, "2:61FF"}, {2015.03, "4:61EFBFBD"}, {2016, "4:61EFBFBD"}};
  for (const auto& row : rows) {
    const std::string expected = std::string(row.read) + " raw=0 failed=0";
    InHost(row.version, [expected] { EXPECT_EQ(Forms(Str("a\xFF", kUTF8), "UTF8"), expected); });
  }
}

// An older host's plug-ins read string records themselves: they need neither
// the host's string data nor its C strings, which a newer host's do.
TEST(HostStringsByVersion, ReadStringRecordsOnOlderHosts) {
  const std::vector<std::string> withheld = {"PluginGetStringData", "StringGetCString", "REALLoadGlobalMethod"};
  InHost(
      kOldHost,
      [] {
        auto data = Plugin<REALstring(REALstring)>("DataKZQ(s as string) as string");
        EXPECT_EQ(Bytes(StringRef(data(Str("abc").get()))), "3:616263");
        EXPECT_EQ(Forms(Str("abc", kBytes), "UTF8,ASCII"), "3:616263 3:616263 raw=1 failed=0");
        EXPECT_EQ(Forms(Str("\xC3\xA9"), "UTF8,Windows1252"), "2:C3A9 1:E9 raw=0 failed=0");
      },
      withheld);
  InHost(
      kNewHost,
      [] {
        auto data = Plugin<REALstring(REALstring)>("DataKZQ(s as string) as string");
        EXPECT_EQ(Bytes(StringRef(data(Str("abc").get()))), "nil");
      },
      withheld);
}

TEST_P(HostStrings, LeavesAFormEmptyWithoutMemory) {
  InHost(Mode(), [] {
    Plugin<void(int64_t)>("SetAllocationLimitKZQ(bytes as Int64)")(6);
    // Bytes without an encoding that need a Windows-1252 copy: nothing is held.
    EXPECT_EQ(Forms(Str("\xE9\xE9\xE9", kBytes), "UTF8"), "0: raw=0 failed=1");
    EXPECT_EQ(Forms(Str("\xE9\xE9", kBytes), "UTF8"), "4:C3A9C3A9 raw=0 failed=0");
    // A UTF-16 text in the other byte order that cannot be swapped.
    EXPECT_EQ(Forms(Str("\xFE\xFF\0A"s, kUTF16), "UTF16,UTF8"), "0: 6:EFBFBEE48480 raw=0 failed=0");
  });
}

TEST_P(HostStrings, FailsToConvertAStringOfUnknownEncoding) {
  InHost(Mode(), [] {
    StringRef odd = Str("abc", 0x1234);
    EXPECT_EQ(Forms(odd, "UTF8"), "0: raw=0 failed=1");
    // Without a UTF-16 form the UTF-32 one cannot be decoded either: the failure stays.
    EXPECT_EQ(Forms(odd, "UTF8,UTF16,UTF32"), "0: 0: 0: raw=0 failed=1");
  });
}

// The host refuses a form past its longest string, as it refuses the UTF-32
// form of a text of more than 2^31 - 1 bytes at four bytes a character; the
// UTF-32 form is then decoded from the UTF-16 one. When that decoding cannot
// have its memory, or the UTF-16 form is refused as well, the failure is
// reported, never an empty text read as if it were the text.
TEST_P(HostStrings, ReportsAUTF32FormThatCannotBeHad) {
  InHost(Mode(), [] {
    StringRef latin = Str("abcdef", kLatin1);
    struct LargestConversion {
      explicit LargestConversion(size_t bytes) { kzq::SetLargestConversion(bytes); }
      ~LargestConversion() { kzq::SetLargestConversion(0); }
    } largest(16);  // room for the 12 bytes of UTF-16, not for the 24 of UTF-32
    EXPECT_EQ(Forms(latin, "UTF32"), "6:610000006200000063000000640000006500000066000000 raw=0 failed=0");
    // The decoding's 4 x 6 + 16 bytes refused.
    Plugin<void(int64_t)>("SetAllocationLimitKZQ(bytes as Int64)")(39);
    EXPECT_EQ(Forms(latin, "UTF32"), "0: raw=0 failed=1");
    Plugin<void(int64_t)>("SetAllocationLimitKZQ(bytes as Int64)")(40);
    EXPECT_EQ(Forms(latin, "UTF32"), "6:610000006200000063000000640000006500000066000000 raw=0 failed=0");
    Plugin<void(int64_t)>("SetAllocationLimitKZQ(bytes as Int64)")(-1);
    // Neither form: the UTF-16 one past the longest string too.
    kzq::SetLargestConversion(8);
    EXPECT_EQ(Forms(latin, "UTF32"), "0: raw=0 failed=1");
    EXPECT_EQ(Forms(latin, "UTF16,UTF32"), "0: 0: raw=0 failed=1");
  });
}

// A host of 2012 converts to UTF-16 itself; when its UTF-32 conversion is
// missing, the UTF-32 form is decoded from the UTF-16 one.
TEST(HostStringsAt2012, DecodesUTF32FromUTF16WhenTheHostCannot) {
  InHost(
      2012,
      [] {
        EXPECT_EQ(Forms(Str("a\xF0\x9F\x98\x80"), "UTF32"), "2:6100000000F60100 raw=0 failed=0");
        EXPECT_EQ(Forms(Str("a\xF0\x9F\x98\x80"), "UTF16,UTF32"), "3:61003DD800DE 2:6100000000F60100 raw=0 failed=0");
        EXPECT_EQ(Forms(Str("\xFF\xFE" "A\0"s, kUTF16), "UTF32"), "1:41000000 raw=0 failed=0");
      },
      {"REALConvertString"});
}

TEST_P(HostStrings, ReadsTheBytesAStringHolds) {
  InHost(Mode(), [] {
    auto data = Plugin<REALstring(REALstring)>("DataKZQ(s as string) as string");
    EXPECT_EQ(Bytes(StringRef(data(nullptr))), "nil");
    EXPECT_EQ(Bytes(StringRef(data(Str("abc").get()))), "3:616263");
    EXPECT_EQ(Bytes(StringRef(data(Str("\xE9", kWindows1252).get()))), "1:E9");
    EXPECT_EQ(Bytes(StringRef(data(Str(Units16({u'A'}), kUTF16).get()))), "2:4100");
  });
}

TEST_P(HostStrings, ReadsMemoryBlocksWithinTheirBytes) {
  InHost(Mode(), [] {
    auto data = Plugin<REALstring(REALobject, int64_t, int64_t)>(
        "BlockDataKZQ(block as memoryblock, offset as Int64 = 0, length as Int64 = 0) as string");
    REALmemoryBlock block = NewMemoryBlock(std::string_view("\x01\x02\x03\x04\x05", 5));
    const struct {
      int64_t offset, length;
      const char* read;
    } rows[] = {
        {0, 0, "5:0102030405"}, {1, 2, "2:0203"}, {3, 0, "2:0405"},  {2, 10, "3:030405"},
        {5, 0, "0:"},           {10, 1, "0:"},    {-1, 2, "2:0102"}, {0, -3, "0:"},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(Bytes(StringRef(data(block, row.offset, row.length))), row.read) << row.offset << " " << row.length;
    }
    ObjectSpace::Unlock(block);
    EXPECT_EQ(Bytes(StringRef(data(nullptr, 0, 0))), "nil");
    REALmemoryBlock empty = NewMemoryBlock(0);
    EXPECT_EQ(Bytes(StringRef(data(empty, 0, 0))), "0:");
    ObjectSpace::Unlock(empty);
    InjectMemoryBlockFailure(MemoryBlockFailure::NoData);
    REALmemoryBlock hollow = NewMemoryBlock(8);
    EXPECT_EQ(Bytes(StringRef(data(hollow, 0, 0))), "nil");
    ObjectSpace::Unlock(hollow);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, HostStrings, ::testing::Values(kOldHost, kNewHost), ModeName);

}  // namespace
