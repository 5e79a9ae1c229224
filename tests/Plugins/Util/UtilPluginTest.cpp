// The Util plug-in through a real host: loaded with dlopen, called through
// slots bound by the exact declarations that applications use. The process
// endings run in child processes of their own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FaultFrames.h"
#include "Host/Arrays.h"
#include "Host/Binding.h"
#include "Host/Dates.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"
#include "Host/Objects.h"
#include "PluginHarness.h"
#include "Process.h"

namespace {

using kzq::Bind;
using kzq::ObjectSpace;
using kzq::test::Lines;
using Owned = kzq::test::OwnedObject;

// The same path serves three routes: the in-process load, the child hosts started by RunHost, and
// the dlopen in CrashWithFrameCount, which must find the copy already loaded.
const std::string kUtil = kzq::test::PluginFile("Util");

// The key is matched as text, so its spacing and default values belong to it. The four quote
// characters at the end spell a string holding one quote. A slot bound with this key still takes
// all three arguments, as the defaults are not filled in for a direct call.
const char* const kSplit =
    "UtilGlobalsKZQ.SplitCommaSeparatedValuesKZQ(text as string, delimiter as string = \",\", "
    "quote as string = \"\"\"\") as string()";

// May be called from any test or child. A static initialiser runs once per process, and a forked
// child inherits the finished state, so a repeated call there loads nothing again.
void LoadUtil() {
  static bool loaded = [] {
    kzq::Host::Get().LoadPlugin(kUtil);
    kzq::Host::Get().ResolveClasses();
    return true;
  }();
  (void)loaded;
}

// The slots of DateDifferenceKZQ, bound as an application binds them.
struct DateDifference {
  // The load has to come first, since the Bind calls that follow look up keys that the plug-in
  // registers.
  DateDifference() {
    LoadUtil();
    calc = Bind<uint8_t(REALobject, REALobject, REALobject)>(
        "DateDifferenceKZQ.Calc(StartDate as date, EndDate as date) as boolean");
    construct = Bind<void(REALobject)>("DateDifferenceKZQ.Constructor");
    constructWithDates =
        Bind<void(REALobject, REALobject, REALobject)>("DateDifferenceKZQ.Constructor(StartDate as date, EndDate as date)");
    // This slot takes the year alone, with no object in front, so it needs no instance.
    isLeapYear = Bind<uint8_t(int32_t)>("DateDifferenceKZQ.isLeapYear(year as integer) as boolean");
    destruct = Bind<void(REALobject)>("DateDifferenceKZQ.__exit");
    difference = Bind<REALobject(REALobject, REALobject)>(
        "UtilGlobalsKZQ.DifferenceKZQ(extends StartDate as date, EndDate as date) as DateDifferenceKZQ");
    // The order of the names fixes the indexes that the tests use: 0 is the total, 1 the start, 2
    // the end. Reordering them would make the tests compare the wrong values.
    for (const char* name : {"TotalSeconds", "StartTotalSeconds", "EndTotalSeconds"}) {
      getDouble.push_back(Bind<double(REALobject)>(std::string("DateDifferenceKZQ.") + name + ".Get"));
      setDouble.push_back(Bind<void(REALobject, double)>(std::string("DateDifferenceKZQ.") + name + ".Set"));
    }
  }
  // Binds anew on each call, so any integer property can be read by its name alone. The key is the
  // bare name, without the ".Get" that the three floats carry.
  int32_t Integer(REALobject o, const std::string& name) const {
    return Bind<int32_t(REALobject)>("DateDifferenceKZQ." + name)(o);
  }
  // The plug-in returns a boolean as one byte, and any value other than zero counts as true.
  bool Boolean(REALobject o, const std::string& name) const {
    return Bind<uint8_t(REALobject)>("DateDifferenceKZQ." + name)(o) != 0;
  }
  // The held date (a new reference, released by the caller).
  REALobject Date(REALobject o, const std::string& name) const {
    return Bind<REALobject(REALobject)>("DateDifferenceKZQ." + name)(o);
  }

  // Returns 1 when a result was calculated and 0 when a date was nil or could not be read. The
  // first argument is the instance.
  kzq::Slot<uint8_t(REALobject, REALobject, REALobject)> calc;
  kzq::Slot<void(REALobject)> construct;
  kzq::Slot<void(REALobject, REALobject, REALobject)> constructWithDates;
  kzq::Slot<uint8_t(int32_t)> isLeapYear;
  // Calling this clears the instance but does not free it; the object can be constructed again
  // afterwards.
  kzq::Slot<void(REALobject)> destruct;
  // The result is a new reference that the caller must release, or nil when either date is nil.
  kzq::Slot<REALobject(REALobject, REALobject)> difference;
  std::vector<kzq::Slot<double(REALobject)>> getDouble;       // Total, Start, End
  // Same index order as getDouble.
  std::vector<kzq::Slot<void(REALobject, double)>> setDouble;
};

// A host Date at the given fields, in GMT.
REALobject MakeDate(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0) {
  // The new reference passes to the caller, so the tests wrap the result in Owned.
  REALobject date = ObjectSpace::Get().NewInstance("Date");
  // FindMethod yields a pointer without a type, so nothing checks this cast. Its parameters must
  // follow the declaration text below in order and width: the object, six 32-bit integers, then a
  // double.
  auto construct = reinterpret_cast<void (*)(REALobject, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double)>(
      date->cls->FindMethod("Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, "
                            "Minute as Integer, Second as Integer, GMTOffset as Double)"));
  construct(date, y, mo, d, h, mi, s, 0.0);
  return date;
}

// Shared fixture that puts a leak check around each test body. The two aliases of it only give the
// test suites their names. Locals of a test are destroyed before TearDown, so what an Owned holds
// is released by the time the check ends.
class UtilPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadUtil();
    // Started after the load, so that what the plug-in and the host allocate once for the process
    // is not counted against the first test.
    leaks_.emplace();
  }
  void TearDown() override { leaks_.reset(); }
  // Optional, because the check has to begin and end at chosen moments and not with the fixture
  // object.
  std::optional<kzq::test::LeakCheck> leaks_;
};

using DateDifferenceKZQ = UtilPlugin;

// In the first row one month leads from 31 January 10:00 to 29 February 10:00, and 23 hours more
// to 1 March 09:00; TotalDay counts the same span as 29 whole days. The second row spans 365 whole
// days yet counts no year: 11 months reach 29 January 2017, 30 days reach 28 February 10:00, and
// 23 hours the end.
TEST_F(DateDifferenceKZQ, SpansAcrossMonthEndsAndLeapYears) {
  DateDifference dd;
  // The arrays hold year, month, day, hour, minute and second, the order in which MakeDate takes
  // them. In the last row, 16 years of 365 days plus the leap days of 2004, 2008, 2012 and 2016
  // make 5844.
  const struct {
    int32_t start[6];
    int32_t end[6];
    int32_t years, months, days, hours, minutes, seconds;
    int32_t totalDay;
  } rows[] = {
      {{2016, 1, 31, 10, 0, 0}, {2016, 3, 1, 9, 0, 0}, 0, 1, 0, 23, 0, 0, 29},
      {{2016, 2, 29, 10, 0, 0}, {2017, 3, 1, 9, 0, 0}, 0, 11, 30, 23, 0, 0, 365},
      {{2016, 5, 17, 8, 30, 15}, {2016, 5, 17, 8, 30, 15}, 0, 0, 0, 0, 0, 0, 0},
      {{2016, 12, 31, 23, 59, 59}, {2017, 1, 1, 0, 0, 0}, 0, 0, 0, 0, 0, 1, 0},
      {{2015, 2, 28, 12, 0, 0}, {2016, 3, 1, 11, 30, 45}, 1, 0, 1, 23, 30, 45, 366},
      {{2000, 6, 1, 0, 0, 0}, {2016, 6, 1, 0, 0, 0}, 16, 0, 0, 0, 0, 0, 5844},
  };
  for (const auto& row : rows) {
    Owned start(MakeDate(row.start[0], row.start[1], row.start[2], row.start[3], row.start[4], row.start[5]));
    Owned end(MakeDate(row.end[0], row.end[1], row.end[2], row.end[3], row.end[4], row.end[5]));
    Owned o(ObjectSpace::Get().NewInstance("DateDifferenceKZQ"));
    // Both orders run on one instance, so the second calculation must replace what the first left
    // behind, the Swap flag included.
    for (bool latestFirst : {false, true}) {
      SCOPED_TRACE(::testing::Message() << row.start[0] << "-" << row.start[1] << "-" << row.start[2] << " to "
                                        << row.end[0] << "-" << row.end[1] << "-" << row.end[2]
                                        << (latestFirst ? " latest first" : ""));
      // An assertion, since the values checked below mean nothing when the calculation did not
      // run.
      ASSERT_EQ(latestFirst ? dd.calc(o.get(), end.get(), start.get()) : dd.calc(o.get(), start.get(), end.get()), 1);
      EXPECT_EQ(dd.Integer(o.get(), "Year"), row.years);
      EXPECT_EQ(dd.Integer(o.get(), "Month"), row.months);
      EXPECT_EQ(dd.Integer(o.get(), "Day"), row.days);
      EXPECT_EQ(dd.Integer(o.get(), "Hour"), row.hours);
      EXPECT_EQ(dd.Integer(o.get(), "Minute"), row.minutes);
      EXPECT_EQ(dd.Integer(o.get(), "Second"), row.seconds);
      EXPECT_EQ(dd.Integer(o.get(), "TotalDay"), row.totalDay);
      EXPECT_TRUE(dd.Boolean(o.get(), "Ready"));
      // Equal dates are never exchanged.
      const bool equal = std::memcmp(row.start, row.end, sizeof row.start) == 0;
      EXPECT_EQ(dd.Boolean(o.get(), "Swap"), latestFirst && !equal);
      // The Start fields and StartDate are the earlier date's, whichever came first.
      const char* startNames[] = {"StartYear", "StartMonth", "StartDay", "StartHour", "StartMinute", "StartSecond"};
      const char* endNames[] = {"EndYear", "EndMonth", "EndDay", "EndHour", "EndMinute", "EndSecond"};
      // Index i pairs a name with the field at the same place in the row, so both name lists must
      // keep the year-to-second order.
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dd.Integer(o.get(), startNames[i]), row.start[i]) << startNames[i];
        EXPECT_EQ(dd.Integer(o.get(), endNames[i]), row.end[i]) << endNames[i];
      }
      // Reading a date property hands out a reference, and without Owned the leak check would
      // report it. Comparing pointers below shows that the instance holds the very objects it was
      // given and not copies.
      Owned heldStart(dd.Date(o.get(), "StartDate"));
      Owned heldEnd(dd.Date(o.get(), "EndDate"));
      // Equal dates stay in the order given.
      EXPECT_EQ(heldStart.get(), latestFirst && equal ? end.get() : start.get());
      EXPECT_EQ(heldEnd.get(), latestFirst && equal ? start.get() : end.get());
      // The floats follow the dates, so the total stays positive.
      EXPECT_DOUBLE_EQ(dd.getDouble[1](o.get()), kzq::DateTotalSeconds(start.get()));
      EXPECT_DOUBLE_EQ(dd.getDouble[2](o.get()), kzq::DateTotalSeconds(end.get()));
      // The seconds are taken again from the host's dates, so the test does not depend on the
      // epoch they count from.
      EXPECT_DOUBLE_EQ(dd.getDouble[0](o.get()),
                       kzq::DateTotalSeconds(end.get()) - kzq::DateTotalSeconds(start.get()));
    }
  }
}

// Rounding 1.9 days would give 2, and a difference taken in the order given would turn negative
// once the dates are exchanged. Expecting 1 in both orders rules out both.
TEST_F(DateDifferenceKZQ, TotalDayTruncatesAndStaysPositiveWhenSwapped) {
  DateDifference dd;
  // 1.9 days: 1 day, 21 hours, 36 minutes.
  Owned start(MakeDate(2016, 7, 1, 0, 0, 0));
  Owned end(MakeDate(2016, 7, 2, 21, 36, 0));
  Owned o(ObjectSpace::Get().NewInstance("DateDifferenceKZQ"));
  ASSERT_EQ(dd.calc(o.get(), start.get(), end.get()), 1);
  EXPECT_EQ(dd.Integer(o.get(), "TotalDay"), 1);
  ASSERT_EQ(dd.calc(o.get(), end.get(), start.get()), 1);
  EXPECT_EQ(dd.Integer(o.get(), "TotalDay"), 1);
  EXPECT_TRUE(dd.Boolean(o.get(), "Swap"));
  // 86400 + 21 * 3600 + 36 * 60 = 164160 seconds, which is 1.9 days. The comparison tolerates the
  // last-bit error of 1.9 as a double.
  EXPECT_DOUBLE_EQ(dd.getDouble[0](o.get()), 1.9 * 86400);
}

// The floats are plain stored values once a calculation is done. A total of 12345.5 seconds is
// less than a day, so a TotalDay worked out from it would be 0 and not the 10 expected.
TEST_F(DateDifferenceKZQ, WritingTheFloatsRecalculatesNothing) {
  DateDifference dd;
  Owned start(MakeDate(2016, 1, 1));
  Owned end(MakeDate(2016, 1, 11));
  Owned o(ObjectSpace::Get().NewInstance("DateDifferenceKZQ"));
  ASSERT_EQ(dd.calc(o.get(), start.get(), end.get()), 1);
  for (size_t i = 0; i < 3; ++i) {
    // A different value for each index shows that no two setters write to the same field; halves
    // are exact in a double.
    dd.setDouble[i](o.get(), 12345.5 + static_cast<double>(i));
    EXPECT_DOUBLE_EQ(dd.getDouble[i](o.get()), 12345.5 + static_cast<double>(i));
  }
  EXPECT_EQ(dd.Integer(o.get(), "TotalDay"), 10);
  EXPECT_EQ(dd.Integer(o.get(), "Day"), 10);
  EXPECT_TRUE(dd.Boolean(o.get(), "Ready"));
}

TEST_F(DateDifferenceKZQ, NilDateClearsAnEarlierResult) {
  DateDifference dd;
  Owned start(MakeDate(2016, 1, 1));
  Owned end(MakeDate(2017, 2, 3));
  Owned o(ObjectSpace::Get().NewInstance("DateDifferenceKZQ"));
  ASSERT_EQ(dd.calc(o.get(), start.get(), end.get()), 1);
  // Round 0 passes a nil end, round 1 a nil start, round 2 both.
  for (int which = 0; which < 3; ++which) {
    // Calculated again in each round so that there is a full result to clear; otherwise the later
    // rounds would only look at an instance that is empty already.
    ASSERT_EQ(dd.calc(o.get(), start.get(), end.get()), 1);
    REALobject s = which == 1 ? nullptr : start.get();
    REALobject e = which == 0 ? nullptr : end.get();
    if (which == 2) s = e = nullptr;
    EXPECT_EQ(dd.calc(o.get(), s, e), 0) << which;
    EXPECT_FALSE(dd.Boolean(o.get(), "Ready"));
    EXPECT_FALSE(dd.Boolean(o.get(), "Swap"));
    // No Owned is needed here, as the expected answer is nil and carries no reference.
    EXPECT_EQ(dd.Date(o.get(), "StartDate"), nullptr);
    EXPECT_EQ(dd.Date(o.get(), "EndDate"), nullptr);
    EXPECT_EQ(dd.Integer(o.get(), "Year"), 0);
    EXPECT_EQ(dd.Integer(o.get(), "StartYear"), 0);
    // Index 2 is the end date's seconds, so the floats are cleared along with the integers.
    EXPECT_DOUBLE_EQ(dd.getDouble[2](o.get()), 0);
  }
}

TEST_F(DateDifferenceKZQ, AFailedReadStopsTheCalculation) {
  DateDifference dd;
  Owned start(MakeDate(2016, 4, 5, 6, 7, 8));
  // A memory block has none of the date properties.
  Owned notADate(kzq::NewMemoryBlock(int64_t{8}));
  Owned o(ObjectSpace::Get().NewInstance("DateDifferenceKZQ"));
  // The first date is read in full before the second is touched, which is why the checks below
  // find all of the start and none of the end.
  EXPECT_EQ(dd.calc(o.get(), start.get(), notADate.get()), 0);
  EXPECT_FALSE(dd.Boolean(o.get(), "Ready"));
  // What was read before the failure stays, and so do the dates held.
  EXPECT_EQ(dd.Integer(o.get(), "StartYear"), 2016);
  EXPECT_EQ(dd.Integer(o.get(), "StartSecond"), 8);
  EXPECT_EQ(dd.Integer(o.get(), "EndYear"), 0);
  Owned held(dd.Date(o.get(), "EndDate"));
  EXPECT_EQ(held.get(), notADate.get());
  // With the arguments exchanged the first read already fails. StartYear then reads 0 and not the
  // 2016 of the call before, so a calculation clears the old fields before it reads new ones.
  EXPECT_EQ(dd.calc(o.get(), notADate.get(), start.get()), 0);
  EXPECT_EQ(dd.Integer(o.get(), "StartYear"), 0);
  // The constructor drops the result the same way.
  dd.constructWithDates(o.get(), start.get(), notADate.get());
  // A constructor returns nothing, so Ready is the one way to learn that its calculation failed.
  EXPECT_FALSE(dd.Boolean(o.get(), "Ready"));
}

// The reference counts show who holds the dates: 1 is this test alone, 2 is the test and the
// instance.
TEST_F(DateDifferenceKZQ, ConstructorsAndTheDestructorEntry) {
  DateDifference dd;
  Owned start(MakeDate(2016, 1, 31, 10));
  Owned end(MakeDate(2016, 3, 1, 9));
  {
    Owned o(ObjectSpace::Get().NewInstance("DateDifferenceKZQ"));
    dd.construct(o.get());
    EXPECT_FALSE(dd.Boolean(o.get(), "Ready"));
    EXPECT_EQ(dd.Integer(o.get(), "Hour"), 0);
    // The later date goes first, so the constructor has to exchange them and arrive at the same
    // month and 23 hours as Calc does.
    dd.constructWithDates(o.get(), end.get(), start.get());
    EXPECT_TRUE(dd.Boolean(o.get(), "Ready"));
    EXPECT_TRUE(dd.Boolean(o.get(), "Swap"));
    EXPECT_EQ(dd.Integer(o.get(), "Hour"), 23);
    EXPECT_EQ(dd.Integer(o.get(), "Month"), 1);
    // The destructor entry lets both dates go and clears the instance.
    dd.destruct(o.get());
    EXPECT_EQ(dd.Date(o.get(), "StartDate"), nullptr);
    EXPECT_FALSE(dd.Boolean(o.get(), "Ready"));
    EXPECT_EQ(start.get()->refCount.load(), 1);
    EXPECT_EQ(end.get()->refCount.load(), 1);
    // Reuse after the destructor entry, first with a nil date. Had this call kept a reference to
    // the start date that the next one did not give back, the count below would be 3.
    dd.constructWithDates(o.get(), start.get(), nullptr);
    EXPECT_FALSE(dd.Boolean(o.get(), "Ready"));
    dd.constructWithDates(o.get(), start.get(), end.get());
    EXPECT_EQ(start.get()->refCount.load(), 2);
  }
  // Released with its last reference, the instance let its dates go.
  EXPECT_EQ(start.get()->refCount.load(), 1);
  EXPECT_EQ(end.get()->refCount.load(), 1);
}

TEST_F(DateDifferenceKZQ, DifferenceExtendsDate) {
  DateDifference dd;
  Owned start(MakeDate(2016, 2, 29, 10));
  Owned end(MakeDate(2017, 3, 1, 9));
  // The first argument is the date that the method extends, so this reads as the later date asked
  // for its difference to the earlier one, and Swap comes out true.
  Owned o(dd.difference(end.get(), start.get()));
  ASSERT_NE(o.get(), nullptr);
  EXPECT_EQ(ObjectSpace::ClassOf(o.get())->name, "DateDifferenceKZQ");
  EXPECT_EQ(dd.Integer(o.get(), "Month"), 11);
  EXPECT_EQ(dd.Integer(o.get(), "Day"), 30);
  EXPECT_EQ(dd.Integer(o.get(), "Hour"), 23);
  EXPECT_TRUE(dd.Boolean(o.get(), "Swap"));
  // A nil date gives nil and leaves no instance behind (checked at tear-down).
  EXPECT_EQ(dd.difference(start.get(), nullptr), nullptr);
  EXPECT_EQ(dd.difference(nullptr, end.get()), nullptr);
}

// 1900 and 2000 tell the century rule apart: a year divisible by 100 is a leap year only when 400
// divides it too.
TEST_F(DateDifferenceKZQ, LeapYears) {
  DateDifference dd;
  const struct {
    int32_t year;
    bool leap;
  } rows[] = {{1900, false}, {2000, true}, {2016, true}, {2017, false}};
  for (const auto& row : rows) EXPECT_EQ(dd.isLeapYear(row.year) != 0, row.leap) << row.year;
}

// --- Comma-separated values ---------------------------------------------------

std::vector<std::string> Elements(REALobject array, std::vector<uint32_t>* encodings = nullptr) {
  std::vector<std::string> out;
  EXPECT_TRUE(kzq::IsArray(array));
  EXPECT_EQ(kzq::ArrayElementTypeOf(array), kzq::kArrayString);
  // The upper bound is the last index and not the count, hence the "<=".
  for (int32_t i = 0; i <= kzq::ArrayUpperBound(array); ++i) {
    REALstring s = nullptr;
    EXPECT_TRUE(kzq::ArrayRead<REALstring>(array, i, &s));
    out.emplace_back(kzq::StringBytes(s));
    // A nil element is recorded as encoding 0, which keeps this list the same length as the
    // elements.
    if (encodings != nullptr) encodings->push_back(s != nullptr ? kzq::StringEncoding(s) : 0);
  }
  return out;
}

using SplitCommaSeparatedValuesKZQ = UtilPlugin;

TEST_F(SplitCommaSeparatedValuesKZQ, ExamplesThroughTheHost) {
  auto split = Bind<REALobject(REALstring, REALstring, REALstring)>(kSplit);
  // The rows fix the splitting rules. A delimiter at the very end adds no element, but a text of
  // only a delimiter, or an empty text, gives one empty element. An empty quote turns quoting off,
  // an empty delimiter turns splitting off, and a quote that never closes is ordinary text. A
  // delimiter of several characters counts only as a whole, so "a;;b;c" splits once at ";;".
  const struct {
    std::string text, delimiter, quote;
    std::vector<std::string> elements;
  } rows[] = {
      {"a,b,c", ",", "\"", {"a", "b", "c"}},
      {"a,,b", ",", "\"", {"a", "", "b"}},
      {"a,b,", ",", "\"", {"a", "b"}},
      {",", ",", "\"", {""}},
      {"", ",", "\"", {""}},
      {"a,b", "", "\"", {"a,b"}},
      {"a,'b,c'", ",", "'", {"a", "b,c"}},
      {"'He said ''hi''',x", ",", "'", {"He said 'hi'", "x"}},
      {"\"He said \"\"hi\"\"\"", ",", "\"", {"He said "}},
      {"ab'cd',ef", ",", "'", {"cd", "ef"}},
      {"'a,b'x", ",", "'", {"a,b", "x"}},
      {"'ab,cd", ",", "'", {"'ab", "cd"}},
      {"'a''''b',x", ",", "'", {"a'b", "x"}},
      {"a,'b,c'", ",", "", {"a", "'b", "c'"}},
      {"a;;b;c", ";;", "'", {"a", "b;c"}},
  };
  for (const auto& row : rows) {
    kzq::StringRef text(row.text, 0x08000100), delimiter(row.delimiter, 0x08000100), quote(row.quote, 0x08000100);
    REALobject array = split(text.get(), delimiter.get(), quote.get());
    std::vector<uint32_t> encodings;
    EXPECT_EQ(Elements(array, &encodings), row.elements) << row.text;
    for (size_t i = 0; i < encodings.size(); ++i) {
      // Elements are UTF-8; an empty one is the empty string.
      if (!row.elements[i].empty()) {
        EXPECT_EQ(encodings[i], 0x08000100u) << row.text << " element " << i;
      }
    }
    // The caller owns the returned array; without this release the fixture's leak check would
    // fail.
    ObjectSpace::Unlock(array);
  }
}

// The three arguments come in three encodings, so comparing raw bytes would not do. Byte E9
// becomes C3 A9 and byte FC becomes C3 BC in the elements.
TEST_F(SplitCommaSeparatedValuesKZQ, TextIsSplitInItsUTF8Form) {
  auto split = Bind<REALobject(REALstring, REALstring, REALstring)>(kSplit);
  // "é;ü" in Windows-1252, split at ";" given in Latin-1.
  kzq::StringRef text(std::string("\xE9;\xFC"), 0x500);
  kzq::StringRef delimiter(std::string(";"), 0x201);
  kzq::StringRef quote(std::string("\""), 0x600);
  REALobject array = split(text.get(), delimiter.get(), quote.get());
  EXPECT_EQ(Elements(array), (std::vector<std::string>{"\xC3\xA9", "\xC3\xBC"}));
  ObjectSpace::Unlock(array);

  // Without a delimiter the text itself is the only element, in its own encoding.
  array = split(text.get(), nullptr, quote.get());
  REALstring only = nullptr;
  ASSERT_TRUE(kzq::ArrayRead<REALstring>(array, 0, &only));
  EXPECT_EQ(kzq::ArrayUpperBound(array), 0);
  // The same string object comes back, not a converted copy, and that is why its encoding is still
  // that of the input.
  EXPECT_EQ(only, text.get());
  EXPECT_EQ(kzq::StringEncoding(only), 0x500u);
  ObjectSpace::Unlock(array);

  // A nil text gives one empty element.
  array = split(nullptr, delimiter.get(), quote.get());
  EXPECT_EQ(Elements(array), (std::vector<std::string>{""}));
  ObjectSpace::Unlock(array);
}

TEST_F(SplitCommaSeparatedValuesKZQ, ALongFieldOfDoubledQuotesSplitsInOnePass) {
  auto split = Bind<REALobject(REALstring, REALstring, REALstring)>(kSplit);
  // A quoted field of 4 MB of doubled quotes, then one more field. Collapsing
  // them one pair at a time took minutes; one pass takes milliseconds.
  const size_t pairs = 2 * 1024 * 1024;
  // Two shapes of field: one unbroken run of quotes, and many short runs with text between them.
  // The second makes each collapse move ordinary bytes as well.
  for (const std::string& inner : {std::string("\"\""), std::string("ab\"\"")}) {
    std::string text = "\"";
    text.reserve(pairs * inner.size() + 8);
    // The divisor keeps both fields at 4 MB: 2097152 rounds of 2 bytes, or 1048576 rounds of 4
    // bytes.
    for (size_t i = 0; i < pairs / (inner.size() / 2); ++i) text += inner;
    text += "\",x";
    kzq::StringRef line(text, 0x08000100), delimiter(std::string(","), 0x08000100),
        quote(std::string("\""), 0x08000100);
    const auto start = std::chrono::steady_clock::now();
    REALobject array = split(line.get(), delimiter.get(), quote.get());
    // The clock stops before the elements are copied out, so only the split is measured.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<std::string> elements = Elements(array);
    ObjectSpace::Unlock(array);
    // Checked with an assertion because both elements are indexed below.
    ASSERT_EQ(elements.size(), 2u);
    // A run of quotes ends as one quote.
    std::string collapsed;
    if (inner.size() == 2) collapsed = "\"";
    // For the second shape each "ab" keeps one quote of its two, giving 1048576 times three bytes.
    // The size test in the condition skips this loop for the single run.
    for (size_t i = 0; inner.size() > 2 && i < pairs / (inner.size() / 2); ++i) {
      collapsed += inner.substr(0, inner.size() - 1);
    }
    // A plain truth check, so that a mismatch reports a length and does not print megabytes of
    // quotes.
    EXPECT_TRUE(elements[0] == collapsed) << "first element of " << elements[0].size() << " bytes";
    EXPECT_EQ(elements[1], "x");
    // The bound catches a loop held for minutes, not a slow machine.
    EXPECT_LT(seconds, 10.0) << inner;
  }
}

// --- Registration ---------------------------------------------------------------

TEST(UtilRegistration, EveryKeyInOrder) {
  // Compared as a whole list, so an added, missing or moved key fails the test. The order here is
  // the order of registration.
  const std::vector<std::string> classKeys = {
      "DateDifferenceKZQ.__exit",
      "DateDifferenceKZQ.Month",
      "DateDifferenceKZQ.Year",
      "DateDifferenceKZQ.Day",
      "DateDifferenceKZQ.Hour",
      "DateDifferenceKZQ.Second",
      "DateDifferenceKZQ.Minute",
      "DateDifferenceKZQ.Swap",
      "DateDifferenceKZQ.Ready",
      "DateDifferenceKZQ.StartDate",
      "DateDifferenceKZQ.EndDate",
      "DateDifferenceKZQ.StartMonth",
      "DateDifferenceKZQ.StartYear",
      "DateDifferenceKZQ.StartDay",
      "DateDifferenceKZQ.StartHour",
      "DateDifferenceKZQ.StartSecond",
      "DateDifferenceKZQ.StartMinute",
      "DateDifferenceKZQ.EndMonth",
      "DateDifferenceKZQ.EndYear",
      "DateDifferenceKZQ.EndDay",
      "DateDifferenceKZQ.EndHour",
      "DateDifferenceKZQ.EndSecond",
      "DateDifferenceKZQ.EndMinute",
      "DateDifferenceKZQ.TotalDay",
      "DateDifferenceKZQ.StartTotalSeconds.Get",
      "DateDifferenceKZQ.StartTotalSeconds.Set",
      "DateDifferenceKZQ.EndTotalSeconds.Get",
      "DateDifferenceKZQ.EndTotalSeconds.Set",
      "DateDifferenceKZQ.TotalSeconds.Get",
      "DateDifferenceKZQ.TotalSeconds.Set",
      "DateDifferenceKZQ.Calc(StartDate as date, EndDate as date) as boolean",
      "DateDifferenceKZQ.Constructor",
      "DateDifferenceKZQ.Constructor(StartDate as date, EndDate as date)",
      "DateDifferenceKZQ.isLeapYear(year as integer) as boolean",
  };
  // Kept without the module name, which the loop adds for the host versions that have a module.
  const std::vector<std::string> globals = {
      "ExitKZQ(code as integer)",
      "AbortKZQ",
      "DifferenceKZQ(extends StartDate as date, EndDate as date) as DateDifferenceKZQ",
      "CrashNiceKZQ",
      "CrashUglyKZQ",
      "SplitCommaSeparatedValuesKZQ(text as string, delimiter as string = \",\", quote as string = \"\"\"\") as "
      "string()",
  };
  // As a generated module from 2013 to 3000, as bare global methods outside.
  for (const char* version : {"2019.03", "2012", "3000"}) {
    // The range starts at 2013 and leaves 3000 out, so of these three versions only 2019.03 gets
    // the prefix.
    const bool module = std::string(version) == "2019.03";
    std::vector<std::string> expected = classKeys;
    for (const std::string& g : globals) expected.push_back(module ? "UtilGlobalsKZQ." + g : g);
    auto r = kzq::test::RunHost({"--host-version", version, "list", kUtil});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), expected) << version;
  }
}

TEST(UtilRegistration, FlagsAndDataSize) {
  auto r = kzq::test::RunHost({"describe", kUtil});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // Looks for a whole line, so a flag value that merely begins the same, such as 0x14 for 0x1,
  // does not match.
  auto has = [&](const std::string& line) {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("module UtilGlobalsKZQ")) << r.out;
  // 112 bytes of instance data on 32-bit hosts, 120 (raised to 128) on 64-bit ones.
  EXPECT_TRUE(has(std::string("class DateDifferenceKZQ words 29 data-size ") + (sizeof(void*) == 8 ? "128" : "112") +
                  " offset 16 super -"))
      << r.out;
  EXPECT_TRUE(has("member DateDifferenceKZQ.Month flags 0x6"));
  EXPECT_TRUE(has("member DateDifferenceKZQ.TotalSeconds.Set flags 0x6"));
  EXPECT_TRUE(has("member DateDifferenceKZQ.Constructor flags 0x4"));
  EXPECT_TRUE(has("member DateDifferenceKZQ.isLeapYear(year as integer) as boolean flags 0x4"));
  EXPECT_TRUE(has("member UtilGlobalsKZQ.CrashUglyKZQ flags 0x14"));
}

// Unlike a slot, the host fills in arguments that are left out: the rows with text alone are split
// at a comma with the double quote as quote. An empty element shows as an empty line, so ",x"
// prints an empty line and then x. In the row of six quotes the outer two enclose the field and
// the four between them collapse to one.
TEST(UtilHost, CallSplitWithItsExactDeclaration) {
  const struct {
    std::vector<std::string> arguments;
    std::string out;  // one element a line
  } rows[] = {
      {{"a,b,c"}, "a\nb\nc\n"},
      {{"a,,b"}, "a\n\nb\n"},
      {{"a,b,"}, "a\nb\n"},
      {{","}, "\n"},
      {{",x"}, "\nx\n"},
      {{""}, "\n"},
      {{"a,b", ""}, "a,b\n"},
      {{"a,'b,c'", ",", "'"}, "a\nb,c\n"},
      {{"'He said ''hi''',x", ",", "'"}, "He said 'hi'\nx\n"},
      {{"\"He said \"\"hi\"\"\",x"}, "He said \"hi\"\nx\n"},
      {{"'He said ''hi'''", ",", "'"}, "He said \n"},
      {{"ab'cd',ef", ",", "'"}, "cd\nef\n"},
      {{"'ab'xy,z", ",", "'"}, "ab\nz\n"},
      {{"'ab'xy", ",", "'"}, "ab\n"},
      {{"'a,b'x", ",", "'"}, "a,b\nx\n"},
      {{"'ab,cd", ",", "'"}, "'ab\ncd\n"},
      {{"'''''',x", ",", "'"}, "'\nx\n"},
      {{"a,'b,c'", ",", ""}, "a\n'b\nc'\n"},
      {{"a;;b;c", ";;"}, "a\nb;c\n"},
  };
  // Hosts from 2016 are asked for the text; older ones have theirs read or
  // converted by the plug-in, and below 2013 the method is a bare global one.
  const std::string bare = std::string(kSplit).substr(std::string("UtilGlobalsKZQ.").size());
  // One version for each way in which the plug-in meets the host: text supplied on request, text
  // obtained by the plug-in itself, and a method without a module.
  for (const char* version : {"2019.03", "2015.03", "2011"}) {
    const std::string key = std::string(version) == "2011" ? bare : std::string(kSplit);
    for (const auto& row : rows) {
      // Options of the host come before "--"; the key and the call's arguments follow it, so a
      // text can never be taken for an option.
      std::vector<std::string> args = {"--host-version", version, "call", kUtil, "--", key};
      args.insert(args.end(), row.arguments.begin(), row.arguments.end());
      auto r = kzq::test::RunHost(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, row.out) << row.arguments[0] << " at host version " << version;
    }
  }
}

TEST(UtilHost, ProcessEndingsThroughKzqhost) {
  // A sanitizer's own SIGSEGV handler would turn the fault into an exit.
  const char* saved = std::getenv("ASAN_OPTIONS");
  // Copied at once, because the setenv below may invalidate what getenv returned. Afterwards the
  // pointer serves only to tell whether the variable was set.
  const std::string savedOptions = saved != nullptr ? saved : "";
  // Added behind any options already there, with a colon between, so the caller's own settings
  // stay in force. The hosts started below inherit the variable.
  setenv("ASAN_OPTIONS", (savedOptions.empty() ? std::string() : savedOptions + ":").append("handle_segv=0").c_str(), 1);
  const struct {
    std::vector<std::string> call;
    int status;
    int signal;
  } rows[] = {
      {{"UtilGlobalsKZQ.ExitKZQ(code as integer)", "7"}, 7, 0},
      {{"UtilGlobalsKZQ.ExitKZQ(code as integer)", "0"}, 0, 0},
      {{"UtilGlobalsKZQ.AbortKZQ"}, -1, SIGABRT},
      {{"UtilGlobalsKZQ.CrashNiceKZQ"}, -1, SIGSEGV},
      {{"UtilGlobalsKZQ.CrashUglyKZQ"}, -1, SIGSEGV},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"call", kUtil, "--"};
    args.insert(args.end(), row.call.begin(), row.call.end());
    auto r = kzq::test::RunHost(args);
    // A process ended by a signal has no exit status and is reported as -1, so each row settles
    // both how and with what the host ended.
    EXPECT_EQ(r.status, row.status) << row.call[0] << "\n" << r.err;
    EXPECT_EQ(r.signal, row.signal) << row.call[0];
    EXPECT_EQ(r.out, "") << row.call[0];
  }
  // A variable that was set but empty is put back as empty, and one that was not set is removed,
  // so later tests see the environment unchanged.
  if (saved != nullptr) {
    setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
}

// --- Process endings, each in a child process -------------------------------------

struct Child {
  // Also what a caller sees when no pipe could be made, together with signal 0, a pair that no
  // ended child produces.
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;
  std::string out;
};

// Runs `body` in a forked child whose standard output is collected.
Child RunChild(const std::function<void()>& body) {
  Child result;
  // Output still buffered here would be copied into the child by fork and could turn up in the
  // collected text.
  std::fflush(nullptr);
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    // With standard output now on the pipe, the extra descriptor goes, so the pipe closes when the
    // child ends.
    close(out[1]);
    body();
    // Reached only when the body returns, which the tests here never expect. _exit runs no exit
    // handlers and flushes nothing, and 99 stands apart from the statuses that they do expect.
    _exit(99);
  }
  // The parent must give up its write end, or the read loop would never see the end of the data.
  close(out[1]);
  char buffer[4096];
  // Read to the end before waiting: a child that filled the pipe would block, and a parent already
  // in waitpid would wait for ever.
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // A signal that interrupts the wait is no end of the child, so the call is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// For methods without arguments or result. The load does nothing in a child whose parent has
// loaded the plug-in.
void Calls(const char* key) {
  LoadUtil();
  Bind<void()>(key)();
}

TEST(UtilProcessEndings, ExitRunsExitHandlersAndFlushesOutput) {
  LoadUtil();
  // The system keeps the low eight bits of an exit code, so 256 arrives as 0 and -1 as 255.
  const struct {
    int32_t code;
    int status;
  } rows[] = {{0, 0}, {1, 1}, {7, 7}, {255, 255}, {256, 0}, {-1, 255}};
  for (const auto& row : rows) {
    const Child c = RunChild([&] {
      // Registered in the child, so the test process keeps no such handler. It writes straight to
      // the descriptor, past the stdio buffer.
      std::atexit([] {
        const char text[] = "[exit handler]";
        ssize_t n = write(1, text, sizeof text - 1);
        (void)n;
      });
      // Buffered, with no line end: only the exit's flush writes it out.
      std::printf("still buffered");
      Bind<void(int32_t)>("UtilGlobalsKZQ.ExitKZQ(code as integer)")(row.code);
    });
    EXPECT_EQ(c.signal, 0) << row.code;
    EXPECT_EQ(c.status, row.status) << row.code;
    // The order is part of the check: handlers run first and the buffers are flushed after them,
    // so the text printed earlier comes out last.
    EXPECT_EQ(c.out, "[exit handler]still buffered") << row.code;
  }
}

TEST(UtilProcessEndings, AbortEndsThroughSIGABRT) {
  LoadUtil();
  const Child c = RunChild([] {
    // Shows that the process ended without the flush of a normal exit; had it taken that path, the
    // text would appear in the output.
    std::printf("never flushed");
    Calls("UtilGlobalsKZQ.AbortKZQ");
  });
  EXPECT_EQ(c.signal, SIGABRT);
  EXPECT_EQ(c.out, "");
}

// Frames of the crashing stack that lie inside the Util plug-in, counted by
// the SIGSEGV handler of the child; the handler then lets the signal end it.
Child CrashWithFrameCount(const char* key) {
  return RunChild([key] {
    LoadUtil();
    // RTLD_NOLOAD gives a handle only to a library already in the process, so the frames are
    // counted in the copy that is called and not in a second one.
    void* handle = dlopen(kUtil.c_str(), RTLD_NOW | RTLD_NOLOAD);
    Dl_info info;
    // Any exported symbol would do to find the base address at which the plug-in is mapped. Status
    // 98 marks a failed preparation, apart from the 99 of a body that returned.
    if (handle == nullptr || dladdr(dlsym(handle, "REALPluginMain"), &info) == 0) _exit(98);
    // The handler's text goes through the child's output, and the tests read the number back with
    // sscanf, so the wording must begin as their pattern does.
    kzq::test::CountFaultFramesIn(info.dli_fbase, "%d frames in the plug-in");
    Calls(key);
  });
}

TEST(UtilProcessEndings, CrashesEndThroughSIGSEGV) {
  LoadUtil();
  for (const char* key : {"UtilGlobalsKZQ.CrashNiceKZQ", "UtilGlobalsKZQ.CrashUglyKZQ"}) {
    const Child c = RunChild([key] {
      // A handler that a sanitizer may have installed is set aside.
      signal(SIGSEGV, SIG_DFL);
      std::printf("never flushed");
      Calls(key);
    });
    EXPECT_EQ(c.signal, SIGSEGV) << key;
    EXPECT_EQ(c.out, "") << key;
  }
}

// At least one frame must be the plug-in's own, which shows that the fault arises inside it. The
// upper limit leaves room for a few calls but not for a recursion.
TEST(UtilProcessEndings, CrashNiceFaultsAtOnce) {
  LoadUtil();
  const Child c = CrashWithFrameCount("UtilGlobalsKZQ.CrashNiceKZQ");
  EXPECT_EQ(c.signal, SIGSEGV);
  int frames = -1;
  // Fails with the collected output when the handler printed nothing, so a missing count is not
  // mistaken for a low one.
  ASSERT_EQ(std::sscanf(c.out.c_str(), "%d frames", &frames), 1) << c.out;
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 3);
}

TEST(UtilProcessEndings, CrashUglyFaultsAThousandCallsDeep) {
  LoadUtil();
  const Child c = CrashWithFrameCount("UtilGlobalsKZQ.CrashUglyKZQ");
  EXPECT_EQ(c.signal, SIGSEGV);
  int frames = -1;
  ASSERT_EQ(std::sscanf(c.out.c_str(), "%d frames", &frames), 1) << c.out;
  // 1000 levels of the recursion, and the few frames above it.
  EXPECT_GE(frames, 1001);
  EXPECT_LE(frames, 1004);
}

// Returning from the handler of a real bad access would run the faulting instruction again,
// without end. Finding the handler's text exactly once, followed by SIGABRT, shows that the
// plug-in goes on to abort after the handler returns.
TEST(UtilProcessEndings, AHandlerThatReturnsIsFollowedByAbort) {
  LoadUtil();
  for (const char* key : {"UtilGlobalsKZQ.CrashNiceKZQ", "UtilGlobalsKZQ.CrashUglyKZQ"}) {
    const Child c = RunChild([key] {
      struct sigaction action{};
      action.sa_handler = [](int) {
        const char text[] = "handled;";
        // write may be called inside a signal handler, where printf may not, and its text needs no
        // flush, which an abort would not give.
        ssize_t n = write(1, text, sizeof text - 1);
        (void)n;
      };
      sigemptyset(&action.sa_mask);
      sigaction(SIGSEGV, &action, nullptr);
      Calls(key);
    });
    EXPECT_EQ(c.signal, SIGABRT) << key;
    EXPECT_EQ(c.out, "handled;") << key;
  }
}

}  // namespace
