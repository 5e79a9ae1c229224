// The SystemInformation plug-in loaded by the host, called through its
// exact declarations.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "MachineIdentity.h"
#include "Md5Hex.h"

namespace {

// The file suffix follows the pointer size of this process, so the test loads the plug-in built
// for its own architecture.
const std::string kPlugin = std::string(KZQ_PLUGIN_DIR) + "/libKZQSystemInformation" +
                            (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");

// Each helper puts the module name before the given declaration and binds the result, so the text
// has to match the registered one exactly, including letter case and default values. Methods with
// parameters are bound directly in the tests.
class SystemInformation : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The classes are resolved after loading and
  // before anything is bound.
  static void SetUpTestSuite() {
    kzq::Host::Get().LoadPlugin(kPlugin);
    kzq::Host::Get().ResolveClasses();
  }
  // The StringRef owns the returned string and releases it at the end, so the bytes are copied
  // into a std::string first.
  static std::string Str(const char* declaration) {
    kzq::StringRef s(kzq::Bind<REALstring()>(std::string("SystemInformationKZQ.") + declaration)());
    return std::string(s.bytes());
  }
  static double Dbl(const char* declaration) {
    return kzq::Bind<double()>(std::string("SystemInformationKZQ.") + declaration)();
  }
};

using kzq::test::Md5Hex;

// Members are kept in registration order: the methods take indexes 0 to 61 and the constants 62 to
// 64. Adding or moving a method shifts the indexes checked here.
TEST_F(SystemInformation, RegistersTheModuleInOrder) {
  std::vector<std::string> keys;
  for (const auto& m : kzq::Host::Get().Members()) {
    if (m->owner == "SystemInformationKZQ") keys.push_back(m->key);
  }
  // An assertion that stops the test, because the fixed indexes below would run past a shorter
  // list.
  ASSERT_EQ(keys.size(), 65u);  // 62 methods and 3 constants
  EXPECT_EQ(keys.front(), "SystemInformationKZQ.BusSpeed as double");
  EXPECT_EQ(keys[34], "SystemInformationKZQ.WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string");
  EXPECT_EQ(keys[44], "SystemInformationKZQ.isWindows2000(orHigher as boolean = false) as Boolean");
  EXPECT_EQ(keys[61], "SystemInformationKZQ._CPUCount as Integer");
  EXPECT_EQ(keys[62], "SystemInformationKZQ.kProcessorCountDefault = 0");
  EXPECT_EQ(keys[64], "SystemInformationKZQ.kProcessorCountPhysical = 2");
  // The seven members the administration console binds.
  for (const char* d : {"ComputerName as string", "OSVersionString as string", "OSName as string",
                        "WinProductKey as string", "MacSerialNumber as string",
                        "ProcessorCount(mode as integer = 0) as integer", "CPUBrandString as string"}) {
    EXPECT_NE(kzq::Host::Get().Find(std::string("SystemInformationKZQ.") + d), nullptr) << d;
  }
}

TEST_F(SystemInformation, MemoryFigures) {
  // Exactly 2 to the power 32, whatever memory the machine has.
  EXPECT_EQ(Dbl("LogicalRAM as double"), 4294967296.0);
  const double page = getpagesize();
  for (const char* d : {"PhysicalRAM as double", "AvailableRAM as double"}) {
    const double v = Dbl(d);
    EXPECT_GT(v, 0) << d;
    // The figure must be a whole number of pages: casting the quotient to an integer and back
    // would change it if a fraction were left.
    EXPECT_EQ(v / page, static_cast<double>(static_cast<int64_t>(v / page))) << d;
  }
}

TEST_F(SystemInformation, SystemAndNames) {
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  // This member answers with the system's name, not the machine's; the machine's name comes from
  // HostName below.
  EXPECT_EQ(Str("ComputerName as string"), "Linux");
  EXPECT_EQ(Str("OSName as string"), Str("ComputerName as string"));
  EXPECT_EQ(Str("OSVersionString as string"), std::string("Linux ") + u.release);
  char host[256] = {};
  // One byte less than the buffer is offered, so the last zero byte survives even if the name is
  // cut off.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(Str("HostName as string"), host);
  EXPECT_FALSE(Str("ShortUsername as string").empty());
  auto count = kzq::Bind<int32_t(int32_t)>("SystemInformationKZQ.ProcessorCount(mode as integer = 0) as integer");
  EXPECT_GE(count(0), 1);
  // Modes 1 and 2 must give the same count as the default mode 0.
  EXPECT_EQ(count(1), count(0));
  EXPECT_EQ(count(2), count(0));
}

// The neutral answer depends on the kind of member: an empty string, 0 for versions and counts, -1
// for speeds, and false for tests of the system, with or without orHigher.
TEST_F(SystemInformation, OtherSystemsMembersAnswerNeutrally) {
  for (const char* d : {"DomainName as string", "WinCSDVersion as string", "WinProductKey as string",
                        "MacSerialNumber as string", "MacModel as string", "MacUUID as string", "MACAddress as string",
                        "MACAddressString as string", "HardDiscSerial as string", "_GetCPUName as string"}) {
    EXPECT_EQ(Str(d), "") << d;
  }
  for (const char* d : {"WinMajorVersion as integer", "WinProductType as integer", "MacMajorVersion as integer",
                        "_CPUCount as Integer"}) {
    EXPECT_EQ(kzq::Bind<int32_t()>(std::string("SystemInformationKZQ.") + d)(), 0) << d;
  }
  for (const char* d : {"_CurrentProcessorSpeed as Integer", "_BusSpeed as Integer"}) {
    EXPECT_EQ(kzq::Bind<int32_t()>(std::string("SystemInformationKZQ.") + d)(), -1) << d;
  }
  EXPECT_EQ(Dbl("CPUSpeed as double"), -1);
  EXPECT_EQ(Dbl("BusSpeed as double"), -1);
  for (const char* d : {"WindowsAero as boolean", "Is64bitWindows as boolean", "isMacOSX as Boolean",
                        "MacHasHardwareAcceleratedCoreImage as boolean"}) {
    EXPECT_FALSE(kzq::Bind<bool()>(std::string("SystemInformationKZQ.") + d)()) << d;
  }
  for (const char* d : {"isElCapitan(orHigher as boolean = true) as boolean", "isWindows10(orHigher as boolean = false) as Boolean"}) {
    auto f = kzq::Bind<bool(bool)>(std::string("SystemInformationKZQ.") + d);
    EXPECT_FALSE(f(true));
    EXPECT_FALSE(f(false));
  }
  EXPECT_EQ(kzq::Bind<int64_t()>("SystemInformationKZQ.MacVRAMSize as Int64")(), 0);
  // Both strings are passed as null and the default start index is written out, since a bound call
  // supplies no defaults. The result is checked as a null reference, which is stricter than the
  // empty text compared above.
  kzq::StringRef key(kzq::Bind<REALstring(REALstring, REALstring, int32_t)>(
      "SystemInformationKZQ.WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string")(
      nullptr, nullptr, 52));
  EXPECT_EQ(key.get(), nullptr);
}

TEST_F(SystemInformation, MachineIdentity) {
  auto id = kzq::Bind<REALstring(int32_t)>("SystemInformationKZQ.MachineID(flags as integer = 15) as string");
  // Checks the encoding on each digest it reads, so every comparison below covers it too.
  auto text = [&](int32_t flags) {
    kzq::StringRef s(id(flags));
    EXPECT_EQ(s.encoding(), 0x600u);
    return std::string(s.bytes());
  };
  EXPECT_EQ(text(0), Md5Hex("MachineID"));
  // The other sources add nothing on this system, so flags 15 and 31 come down to the brand alone,
  // as flag 8 does.
  EXPECT_EQ(text(8), text(15));
  EXPECT_EQ(text(8), text(31));
  const std::string brand = Str("CPUBrandString as string");
  EXPECT_EQ(text(8), Md5Hex("MachineID" + brand));
  // A processor without a brand text gives no value from the function but an empty string from the
  // plug-in.
  EXPECT_EQ(brand, kzq::sysinfo::ProcessorBrandString().value_or(""));
}

TEST_F(SystemInformation, NoFontWithoutGtk) {
  // RTLD_NOLOAD finds the library only if the process already has it; the second call then tries
  // to load it. If either succeeds, the test is skipped, because a null font is expected only
  // without GTK 2.
  void* gtk = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (gtk == nullptr) gtk = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY);
  if (gtk != nullptr) GTEST_SKIP() << "GTK 2 is installed here";
  kzq::StringRef font(kzq::Bind<REALstring()>("SystemInformationKZQ.SystemFont as string")());
  EXPECT_EQ(font.get(), nullptr);
}

}  // namespace
