// The plug-in members Consolo binds at start, and the typed wrappers the
// application reaches them through, over the built plug-ins.
#include <unistd.h>

#include <map>
#include <set>

#include "ConsoloTestSupport.h"
#include "Consolo/Core/PluginObjects.h"
#include "Library/Array.h"

namespace kzq::consolo::test {
namespace {

// The suite keeps no state of its own: the tests share the one Host and the plug-ins loaded into
// it, so whatever a test binds stays in place for the tests after it.
class PluginTableTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, because both the Host lookups and the typed wrappers
  // need the plug-ins loaded.
  static void SetUpTestSuite() { LoadConsoloPlugins(); }
};

// The plug-in a library file name belongs to: ".../libKZQUUID.linuxintel64" gives "UUID".
std::string PluginOf(const std::string& path) {
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so a bare file name is taken whole.
  std::string name = path.substr(path.rfind('/') + 1);
  // Skips the six characters of "libKZQ" and stops before the first dot: in
  // "libKZQUUID.linuxintel64" the dot is at 10, so 10 - 6 = 4 characters remain. A name shorter
  // than six characters makes substr throw.
  return name.substr(6, name.find('.') - 6);
}

TEST_F(PluginTableTest, EveryDeclarationIsBoundFromItsPlugin) {
  const std::vector<std::string>& keys = BoundDeclarations();
  // The total is the sum of the per-plug-in counts below (70+2+3+1+15+1+7+9+12), so a new
  // declaration changes both.
  EXPECT_EQ(keys.size(), 120u);
  // The set drops repeated keys, so a smaller size reveals a duplicate.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a declaration is bound twice";
  std::map<std::string, int> perPlugin;
  for (const std::string& key : keys) {
    const Member* member = Host::Get().Find(key);
    ASSERT_NE(member, nullptr) << key;
    EXPECT_EQ(member->key, key) << "bound by the registered text, letter case included";
    // The member holds an index into the Host's libraries; the path found there tells which
    // plug-in really supplied it.
    perPlugin[PluginOf(Host::Get().Libraries()[static_cast<size_t>(member->library)].path)]++;
  }
  // Comparing whole maps also fails on a plug-in that is absent or not expected, not just on a
  // wrong count.
  EXPECT_EQ(perPlugin, (std::map<std::string, int>{{"Darwin", 70},
                                                   {"ExceptionHandler", 2},
                                                   {"Main", 3},
                                                   {"OpenSSL", 1},
                                                   {"Signal", 15},
                                                   {"String", 1},
                                                   {"SystemInformation", 7},
                                                   {"UUID", 9},
                                                   {"Util", 12}}));
  // Binding again (as a second start would) finds them all again.
  EXPECT_NO_THROW(BindPlugins());
}

TEST_F(PluginTableTest, TheApplicationLoadsItsPluginsInItsOrderUnderTheirLoadNames) {
  EXPECT_EQ(PluginLoadNames(),
            (std::vector<std::string>{"KZQ_OpenSSL_Plugin_18892", "KZQ_Darwin_Plugin_18892",
                                      "KZQ_ExceptionHandler_Plugin_18893", "KZQ_Main_Plugin_18892",
                                      "KZQ_Signal_Plugin_18892", "KZQ_String_Plugin_18892",
                                      "KZQ_SystemInformation_Plugin_18892", "KZQ_Util_Plugin_18892",
                                      "KZQ_UUID_Plugin_18892"}));
}

TEST_F(PluginTableTest, UUIDs) {
  UUIDKZQ uuid = UUIDKZQ::New();
  ASSERT_TRUE(uuid);
  EXPECT_TRUE(uuid.Valid());
  std::string hex = uuid.ValueHexString().ToUTF8();
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_TRUE(IsUpperHex(hex)) << hex;
  // Without dashes, the version digit is the 13th hex digit, index 12.
  EXPECT_EQ(hex[12], '4') << "a random (version 4) UUID from the system generator";
  std::string formatted = uuid.ValueFormattedString().ToUTF8();
  // Rebuilds the 8-4-4-4-12 grouping in braces from the plain hex, so both forms must show the
  // same value.
  EXPECT_EQ(formatted, "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                           hex.substr(16, 4) + "-" + hex.substr(20) + "}");
  Ref<MemoryBlock> bytes = uuid.ValueMemory();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->ToString().Bytes()), std::string(uuid.ValueString().Bytes()));
  EXPECT_EQ(bytes->Size(), 16);
  EXPECT_NE(UUIDKZQ::UUID().ValueHexString(), UUIDKZQ::RandomUUID().ValueHexString());
  EXPECT_FALSE(UUIDKZQ::Validate(String(formatted)).IsEmpty());
  EXPECT_TRUE(UUIDKZQ::Validate("not a uuid").IsEmpty());
}

TEST_F(PluginTableTest, DateDifferences) {
  // One month after January 31 10:00 is clamped to February 29 10:00, as 2016 is a leap year;
  // March 1 09:00 is 23 hours later. That gives 1 month, 0 days, 23 hours, yet 29 whole days in
  // total (30 days less an hour).
  Ref<Date> start = New<Date>(2016, 1, 31, 10, 0, 0), end = New<Date>(2016, 3, 1, 9, 0, 0);
  // Either argument order must give the same figures, with the earlier date as the start; only
  // Swap tells them apart.
  for (bool swapped : {false, true}) {
    DateDifferenceKZQ span = swapped ? DateDifferenceKZQ::New(end, start) : DateDifferenceKZQ::New(start, end);
    EXPECT_TRUE(span.Ready());
    EXPECT_EQ(span.Swap(), swapped);
    EXPECT_EQ(span.Year(), 0);
    EXPECT_EQ(span.Month(), 1);
    EXPECT_EQ(span.Day(), 0);
    EXPECT_EQ(span.Hour(), 23);
    EXPECT_EQ(span.Minute(), 0);
    EXPECT_EQ(span.Second(), 0);
    EXPECT_EQ(span.TotalDay(), 29);
    EXPECT_DOUBLE_EQ(span.TotalSeconds(), end->TotalSeconds() - start->TotalSeconds());
    ASSERT_TRUE(span.StartDate());
    EXPECT_EQ(span.StartDate()->SQLDateTime(), "2016-01-31 10:00:00");
    EXPECT_EQ(span.EndDate()->SQLDateTime(), "2016-03-01 09:00:00");
  }
  DateDifferenceKZQ empty = DateDifferenceKZQ::New();
  EXPECT_FALSE(empty.Ready());
  EXPECT_DOUBLE_EQ(empty.TotalSeconds(), 0);
  empty.SetTotalSeconds(90);
  empty.SetStartTotalSeconds(10);
  empty.SetEndTotalSeconds(100);
  EXPECT_DOUBLE_EQ(empty.TotalSeconds(), 90);
  EXPECT_DOUBLE_EQ(empty.StartTotalSeconds(), 10);
  EXPECT_DOUBLE_EQ(empty.EndTotalSeconds(), 100);
  EXPECT_EQ(empty.TotalDay(), 0) << "writing a figure recalculates nothing";
  EXPECT_TRUE(empty.Calc(start, start));
  EXPECT_TRUE(empty.Ready());
  // A null date makes Calc fail and also clears the Ready state left by the successful call before
  // it.
  EXPECT_FALSE(empty.Calc(start, nullptr));
  EXPECT_FALSE(empty.Ready());
  // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is divisible by 400.
  for (auto [year, leap] : std::vector<std::pair<int32_t, bool>>{{1900, false}, {2000, true}, {2016, true}, {2017, false}}) {
    EXPECT_EQ(DateDifferenceKZQ::IsLeapYear(year), leap) << year;
  }
}

TEST_F(PluginTableTest, FiguresOfTheProcessAndTheMachine) {
  DarwinTaskInfoKZQ task = DarwinTaskInfoKZQ::New();
  EXPECT_TRUE(task.Update());
  EXPECT_GT(task.ResidentSize(), 0);
  EXPECT_GE(task.VirtualSize(), task.ResidentSize());
  EXPECT_GE(task.PageIns(), 0);
  DarwinResourceUsageKZQ usage = DarwinResourceUsageKZQ::Get();
  ASSERT_TRUE(usage);
  EXPECT_GT(usage.IntegralMaxResidentSetSize(), 0u);
  EXPECT_GE(usage.UserTimeUsed(), 0);
  DarwinVMStatisticsKZQ vm = DarwinVMStatisticsKZQ::Get();
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm.Pagesize(), static_cast<int32_t>(sysconf(_SC_PAGESIZE)));
  // Summed because a single one of these counts may be zero on a running machine.
  EXPECT_GT(vm.FreePages() + vm.InactivePages() + vm.ActivePages(), 0);
  EXPECT_GE(SystemInformationKZQ::ProcessorCount(), 1);
  EXPECT_FALSE(SystemInformationKZQ::OSName().IsEmpty());
  // A member of a nil object raises as the platform does for a nil object.
  EXPECT_THROW(DarwinVMStatisticsKZQ().Pagesize(), NilObjectException);
}

TEST_F(PluginTableTest, GlobalMethods) {
  EXPECT_EQ(SHA512Hash("abc").ByteLength(), 64u);
  EXPECT_FALSE(Backtrace().empty());
  // Works byte by byte: the two UTF-8 bytes C3 A4 become two dots. The literal is split after
  // \x01, since the hex escape would otherwise take in the b.
  EXPECT_EQ(std::string(ReplaceNonPrintableCharacters(String::FromBytes("a\x01" "b\xC3\xA4")).Bytes()), "a.b..");
  Ref<Array<int32_t>> numbers = New<Array<int32_t>>(3);
  numbers->Set(1, 42);
  EXPECT_EQ(GetVariantArrayUbound(Variant(numbers)), 2);
  EXPECT_EQ(GetVariantArrayValue(Variant(numbers), 1).IntegerValue(), 42);
  // A value that is no array gives -2, distinct from the -1 that size minus one gives for an empty
  // array.
  EXPECT_EQ(GetVariantArrayUbound(Variant(7)), -2);
  // The plug-in's exception reaches the caller as the library's.
  EXPECT_THROW(GetVariantArrayValue(Variant(numbers), 3), OutOfBoundsException);
}

}  // namespace
}  // namespace kzq::consolo::test
