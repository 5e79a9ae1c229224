// Length-prefixed strings and the byte accumulator through the test plug-in,
// under an older and a newer host.
#include <gtest/gtest.h>

#include <string>

#include "HostModes.h"

namespace {

using namespace kzq;
using namespace kzq::test;

// Runs every test under both host versions, with Mode() handing the version to InHost. The
// length-prefixed strings go through the Pascal helper, which turns the plug-in's answer into
// text, while the accumulator test binds its method directly and also looks at the encoding of the
// result.
class PascalStrings : public ::testing::TestWithParam<double> {
 protected:
  double Mode() const { return GetParam(); }
};

// The source picks which input form the plug-in builds from. The answer is two counts and the
// content in hex, so two bytes "ab" read "2:2:6162", or the word "empty". The length matters for
// "bytes", and the other sources are called without it.
std::string Pascal(const StringRef& s, const char* source, int64_t length = 0) {
  auto make = Plugin<REALstring(REALstring, REALstring, int64_t)>(
      "PascalKZQ(s as string, source as string, length as Int64 = 0) as string");
  return Bytes(StringRef(make(s.get(), Str(source).get(), length)));
}

TEST_P(PascalStrings, KeepAtMost255BytesBehindTheirLength) {
  InHost(Mode(), [] {
    std::string hex;
    // 'A' is 0x41, so 255 kept bytes give 510 hex digits. The 300 bytes given are cut because a
    // single length byte cannot count past 255.
    for (int i = 0; i < 255; ++i) hex += "41";
    StringRef long300 = Str(std::string(300, 'A'));
    EXPECT_EQ(Pascal(long300, "bytes", 300), "255:255:" + hex);
    EXPECT_EQ(Pascal(long300, "string"), "255:255:" + hex);
    EXPECT_EQ(Pascal(Str("abc"), "bytes", 2), "2:2:6162");
    EXPECT_EQ(Pascal(Str("abc"), "string"), "3:3:616263");
    EXPECT_EQ(Pascal(Str(std::string("ab\0c", 4)), "string"), "4:4:61620063");
    // As a C string the same four bytes end at the zero, which leaves 2, while "string" above
    // keeps all 4.
    EXPECT_EQ(Pascal(Str(std::string("ab\0c", 4)), "cstring"), "2:2:6162");
  });
}

TEST_P(PascalStrings, AreEmptyForNothing) {
  InHost(Mode(), [] {
    EXPECT_EQ(Pascal(StringRef(), "string"), "empty");
    EXPECT_EQ(Pascal(StringRef(), "bytes", 3), "empty");
    EXPECT_EQ(Pascal(StringRef(), "cstring"), "empty");
    // Without memory for the copy.
    Plugin<void(int64_t)>("SetAllocationLimitKZQ(bytes as Int64)")(10);
    EXPECT_EQ(Pascal(Str("abc"), "string"), "empty");
  });
}

TEST_P(PascalStrings, AccumulateBytesIntoOneString) {
  InHost(Mode(), [] {
    auto accumulate = Plugin<REALstring(REALstring, REALstring, int32_t)>(
        "AccumulateKZQ(a as string, b as string, capacity as integer = 0) as string");
    StringRef abc(accumulate(Str("abc").get(), nullptr, 0));
    EXPECT_EQ(Bytes(abc), "abc");
    EXPECT_EQ(abc.encoding(), text::kASCII);
    // ASCII joined with raw bytes can no longer be called ASCII, so the result takes the encoding
    // for bytes.
    StringRef bytes(accumulate(Str("ab").get(), Str("\xE9", text::kBytes).get(), 0));
    EXPECT_EQ(Bytes(bytes), "ab\xE9");
    EXPECT_EQ(bytes.encoding(), text::kBytes);
    EXPECT_EQ(accumulate(nullptr, nullptr, 0), nullptr);
    // Reserving capacity without adding bytes still yields null, not an empty string.
    EXPECT_EQ(accumulate(nullptr, nullptr, 16), nullptr);
    // Growing beyond what was reserved keeps every byte.
    const std::string big(3000, 'q');
    // The 2 bytes reserved hold "x" and one more, while the result needs 3001.
    StringRef grown(accumulate(Str("x").get(), Str(big).get(), 2));
    EXPECT_EQ(Bytes(grown), "x" + big);
  });
}

INSTANTIATE_TEST_SUITE_P(Modes, PascalStrings, ::testing::Values(kOldHost, kNewHost), ModeName);

}  // namespace
