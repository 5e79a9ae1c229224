// The logic of the system-information answers over given values.
#include <gtest/gtest.h>

#include <cstring>

#include "MacSystemInfo.h"
#include "MachineIdentity.h"
#include "Md5Hex.h"

namespace {

using namespace kzq::sysinfo;

using kzq::test::Md5Hex;

// A zero patch number is dropped, so 10.12.0 reads "10.12". A zero minor number stays when a patch
// follows it, as in "10.0.4", and goes only when both are zero, which leaves "10".
TEST(MacSystemInfo, VersionTexts) {
  EXPECT_EQ(MacOSVersionString(10, 11, 6), "Mac OS X 10.11.6");
  EXPECT_EQ(MacOSVersionString(10, 12, 0), "Mac OS X 10.12");
  EXPECT_EQ(MacOSVersionString(10, 0, 4), "Mac OS X 10.0.4");
  EXPECT_EQ(MacOSVersionString(10, 0, 0), "Mac OS X 10");
}

// With orHigher, a later minor release also passes: 10.11 satisfies Yosemite. Without it, only the
// same release does. The major number must be 10, so 11.0 fails "Leopard or higher" and 9.5 fails
// plain Leopard despite its matching minor.
TEST(MacSystemInfo, ReleaseTests) {
  const struct {
    int32_t major, minor, target;
    bool orHigher, expected;
  } cases[] = {
      {10, 11, kElCapitan, true, true},  {10, 11, kElCapitan, false, true}, {10, 11, kYosemite, true, true},
      {10, 11, kYosemite, false, false}, {10, 4, kLeopard, true, false},     {11, 0, kLeopard, true, false},
      {10, 5, kLeopard, false, true},    {9, 5, kLeopard, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacVersionIs(c.major, c.minor, c.target, c.orHigher), c.expected)
        << c.major << "." << c.minor << " vs " << c.target << " " << c.orHigher;
  }
}

// Stands in for the system query: type 7 and subtype 4, and no value for other names.
std::optional<int32_t> Sysctl(const char* name) {
  if (std::strcmp(name, "hw.cputype") == 0) return 7;
  if (std::strcmp(name, "hw.cpusubtype") == 0) return 4;
  return std::nullopt;
}
// With no values at all, the i586 code has to fall back to its plain name, "Pentium".
std::optional<int32_t> NoSysctl(const char*) { return std::nullopt; }
// The leading spaces are kept on purpose: the name must come back untrimmed.
std::optional<std::string> Brand() { return std::string("  Intel(R) Core(TM) i7"); }

TEST(MacSystemInfo, ProcessorNames) {
  const CPUNameSources sources{&Sysctl, &Brand};
  EXPECT_EQ(CPUNameFromType(264, sources), "PowerPC G3 (750)");
  EXPECT_EQ(CPUNameFromType(324, sources), "PowerPC G5 (970MP)");
  EXPECT_EQ(CPUNameFromType(static_cast<int32_t>(0x78EA4FBC), sources), Brand());  // Penryn: the brand text
  EXPECT_EQ(CPUNameFromType(0x69353836, sources), "Intel 486");                    // i586 code, subtype 4
  EXPECT_EQ(CPUNameFromType(0x69353836, CPUNameSources{&NoSysctl, &Brand}), "Pentium");
  EXPECT_EQ(CPUNameFromType(12345, sources), "Unknown CPU ID: 12345");
  // A missing type gives no name, while an unknown number still gives a text that quotes it.
  EXPECT_EQ(CPUNameFromType(std::nullopt, sources), std::nullopt);
  EXPECT_EQ(X86NameFromTypes(18, 4), "not i386 but x86?");
  EXPECT_EQ(X86NameFromTypes(7, 86), "Intel Pentium II");
  EXPECT_EQ(X86NameFromTypes(7, 99), "Unknown Pentium CPU Subtype: 99");
  EXPECT_EQ(PowerPCName(258), std::nullopt);
}

TEST(MacSystemInfo, AddressText) {
  // The length is given because the address begins with a zero byte, which would end a plain C
  // string at once.
  EXPECT_EQ(MACAddressText(std::string("\x00\x1B\x63\xA4\xB5\xC6", 6)), "00:1B:63:A4:B5:C6");
  EXPECT_EQ(MACAddressText("12345"), std::nullopt);
  EXPECT_EQ(MACAddressText(""), std::nullopt);
}

TEST(MachineIdentity, DigestOfTheChosenSources) {
  EXPECT_EQ(MachineIDDigest(0, {}), Md5Hex("MachineID"));
  MachineSources s;
  s.brand = "Brand";
  s.serialNumber = "SN";
  s.model = "Model";
  EXPECT_EQ(MachineIDDigest(8, s), Md5Hex("MachineIDBrand"));
  // Fifteen sets four flag bits but only three texts appear, so a source that is not set adds
  // nothing. The order is fixed: serial number, model, brand.
  EXPECT_EQ(MachineIDDigest(15, s), Md5Hex("MachineIDSNModelBrand"));
  EXPECT_EQ(MachineIDDigest(0, s), Md5Hex("MachineID"));
  s.productKey = std::nullopt;
  EXPECT_EQ(MachineIDDigest(31, s), MachineIDDigest(15, s));
}

TEST(MachineIdentity, BrandTextFromTheLeaves) {
  // Twelve words make 48 bytes. Zero-filling them ends the short text below.
  uint32_t leaves[12] = {};
  const char text[] = "  Genuine Brand";
  std::memcpy(leaves, text, sizeof text);
  EXPECT_EQ(BrandFromLeaves(0x80000004u, leaves), std::string("  Genuine Brand"));
  // The same leaves give nothing when the highest supported leaf is below 0x80000004.
  EXPECT_EQ(BrandFromLeaves(0x80000003u, leaves), std::nullopt);
  std::memset(leaves, 'x', sizeof leaves);  // no zero byte in the 48
  EXPECT_EQ(BrandFromLeaves(0x80000008u, leaves)->size(), 48u);
}

TEST(MachineIdentity, TrailingCommas) {
  EXPECT_EQ(WithoutTrailingCommas("Jane Doe,,,"), "Jane Doe");
  EXPECT_EQ(WithoutTrailingCommas(",,,"), "");
  EXPECT_EQ(WithoutTrailingCommas(""), "");
  EXPECT_EQ(WithoutTrailingCommas("a,b"), "a,b");
}

}  // namespace
