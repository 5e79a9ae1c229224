// Dates: fields with normalising arithmetic, total seconds, time zones and
// the text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <ctime>

#include "Library/Clocks.h"
#include "Library/Date.h"
#include "Library/RuntimeExceptions.h"

namespace {

using namespace kzq;

// The calendar parts of a date without its time zone, so that a whole result is compared in one
// step.
struct Fields {
  int y, m, d, h, mi, s;
};

// The braces fill Fields by position, so the getters must stay in the order in which its members
// are declared.
Fields Of(const Date& d) { return {d.Year(), d.Month(), d.Day(), d.Hour(), d.Minute(), d.Second()}; }
bool operator==(const Fields& a, const Fields& b) {
  return a.y == b.y && a.m == b.m && a.d == b.d && a.h == b.h && a.mi == b.mi && a.s == b.s;
}

TEST(DateTest, SettingAFieldRollsOver) {
  struct Case {
    const char* name;
    Fields start;
    // A plain function pointer is enough because the changes capture nothing; each one works only
    // on the date handed to it.
    void (*change)(Date&);
    Fields end;
  };
  // The excess carries into the next larger field instead of stopping at the month's end. 31
  // January 2016 plus one month is 31 February, two days past that leap month's 29, hence 2 March.
  // Going down, day 0 is the last day of the month before, and second -1 at midnight on 1 January
  // is 23:59:59 of the old year.
  const Case cases[] = {
      {"29 February plus one year", {2016, 2, 29, 12, 0, 0}, [](Date& d) { d.SetYear(d.Year() + 1); }, {2017, 3, 1, 12, 0, 0}},
      {"28 December plus seven days", {2015, 12, 28, 8, 30, 0}, [](Date& d) { d.SetDay(d.Day() + 7); }, {2016, 1, 4, 8, 30, 0}},
      {"29 February plus four years", {2016, 2, 29, 0, 0, 0}, [](Date& d) { d.SetYear(d.Year() + 4); }, {2020, 2, 29, 0, 0, 0}},
      {"31 January plus one month", {2016, 1, 31, 0, 0, 0}, [](Date& d) { d.SetMonth(d.Month() + 1); }, {2016, 3, 2, 0, 0, 0}},
      {"month 13", {2016, 5, 10, 0, 0, 0}, [](Date& d) { d.SetMonth(13); }, {2017, 1, 10, 0, 0, 0}},
      {"day 0", {2016, 3, 10, 0, 0, 0}, [](Date& d) { d.SetDay(0); }, {2016, 2, 29, 0, 0, 0}},
      {"hour 25", {2016, 12, 31, 10, 0, 0}, [](Date& d) { d.SetHour(25); }, {2017, 1, 1, 1, 0, 0}},
      {"second -1", {2016, 1, 1, 0, 0, 0}, [](Date& d) { d.SetSecond(-1); }, {2015, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = New<Date>(c.start.y, c.start.m, c.start.d, c.start.h, c.start.mi, c.start.s, 0.0);
    c.change(*d);
    EXPECT_TRUE(Of(*d) == c.end) << d->SQLDateTime().ToUTF8();
  }
}

// From 1904 to 1970 are 66 years with 17 leap days: 66 * 365 + 17 = 24107 days, times 86400 gives
// the 2082844800 expected below.
TEST(DateTest, TotalSecondsCountFrom1904InTheDatesZone) {
  EXPECT_DOUBLE_EQ(New<Date>(1904, 1, 1, 0, 0, 0, 0.0)->TotalSeconds(), 0.0);
  EXPECT_DOUBLE_EQ(New<Date>(1904, 1, 2, 0, 0, 1, 0.0)->TotalSeconds(), 86401.0);
  EXPECT_DOUBLE_EQ(New<Date>(1970, 1, 1, 0, 0, 0, 0.0)->TotalSeconds(), 2082844800.0);
  auto d = New<Date>(2000, 1, 1, 0, 0, 0, 0.0);
  // 2000 is a leap year, so it takes 366 days to reach 1 January 2001; 365 would end on 31
  // December.
  d->SetTotalSeconds(d->TotalSeconds() + 86400 * 366);
  EXPECT_EQ(d->SQLDate(), String("2001-01-01"));
  EXPECT_EQ(d->DayOfWeek(), 2);  // a Monday
  EXPECT_EQ(New<Date>(2016, 12, 31, 0, 0, 0, 0.0)->DayOfYear(), 366);
}

// Every conversion of a double stops at the end of what a date holds (2^53
// seconds either side of 1904), NaN changes nothing, and the fields there
// are whole: the texts name a real day, month and weekday.
TEST(DateTest, SecondsBeyondWhatADateHoldsStopAtItsEnds) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Up to this size a double holds every whole second exactly; beyond it neighbouring seconds are
  // no longer distinct.
  const double end = 9007199254740992.0;  // 2^53
  const char* const last = "285428685-11-10 07:36:32";
  const char* const first = "-285424878-02-19 16:23:28";
  struct Case {
    const char* name;
    void (*change)(Date&);
    const char* sql;
  };
  // Rows that expect 2016-01-31 23:59:07 are those where the change must leave the starting date
  // alone. An infinite time zone is ignored like NaN, while the finite 1e300 hours runs to the
  // end. For the hour row, 2147483647 hours are 89478485 days and 7 hours, so the text shows hour
  // 07 with minute and second kept.
  const Case cases[] = {
      {"total 1e300", [](Date& d) { d.SetTotalSeconds(1e300); }, last},
      {"total infinity", [](Date& d) { d.SetTotalSeconds(std::numeric_limits<double>::infinity()); }, last},
      {"total minus infinity", [](Date& d) { d.SetTotalSeconds(-std::numeric_limits<double>::infinity()); }, first},
      {"total NaN", [](Date& d) { d.SetTotalSeconds(std::numeric_limits<double>::quiet_NaN()); }, "2016-01-31 23:59:07"},
      {"time zone 1e300 hours", [](Date& d) { d.SetGMTOffset(1e300); }, last},
      {"time zone NaN", [](Date& d) { d.SetGMTOffset(std::numeric_limits<double>::quiet_NaN()); }, "2016-01-31 23:59:07"},
      {"time zone minus infinity", [](Date& d) { d.SetGMTOffset(-std::numeric_limits<double>::infinity()); },
       "2016-01-31 23:59:07"},
      {"year of int32_t's top", [](Date& d) { d.SetYear(INT32_MAX); }, last},
      {"year of int32_t's bottom", [](Date& d) { d.SetYear(INT32_MIN); }, first},
      {"day of int32_t's top, within the range", [](Date& d) { d.SetDay(INT32_MAX); }, "5881626-07-10 23:59:07"},
      {"hour of int32_t's top", [](Date& d) { d.SetHour(INT32_MAX); }, "246999-11-08 07:59:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = New<Date>(2016, 1, 31, 23, 59, 7, 0.0);
    c.change(*d);
    EXPECT_EQ(d->SQLDateTime().ToUTF8(), c.sql);
    EXPECT_LE(std::abs(d->TotalSeconds()), end);
  }
  // The constructor must stop at the same end when all its fields are too large together, without
  // overflowing on the way.
  EXPECT_EQ(New<Date>(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0.0)->SQLDateTime().ToUTF8(), last);
  EXPECT_EQ(New<Date>(2016, 1, 1, 0, 0, 0, nan)->GMTOffset(), 0.0) << "a time zone that is no number: none";

  auto top = New<Date>(2016, 1, 1, 0, 0, 0, 0.0);
  top->SetTotalSeconds(end);
  EXPECT_EQ(top->LongDate(), String("Tuesday, 10 November 285428685"));
  top->SetTotalSeconds(-end);
  EXPECT_EQ(top->AbbreviatedDate(), String("Sun, 19 Feb -285424878"));

  // From Unix time: the ends of a script's Date exactly, beyond them the
  // date's own ends, and no date for NaN.
  struct Unix {
    double seconds;
    const char* sql;
  };
  // 8.64e12 seconds are 100 million days of 86400 seconds, counted either way from 1970.
  for (const Unix& u : {Unix{8.64e12, "275760-09-13 00:00:00"}, Unix{-8.64e12, "-271821-04-20 00:00:00"}}) {
    Ref<Date> d = Date::FromUnixTime(u.seconds);
    ASSERT_TRUE(d) << u.seconds;
    // Moving to offset 0 makes the expected text independent of the time zone the date was created
    // with.
    d->SetGMTOffset(0);
    EXPECT_EQ(d->SQLDateTime().ToUTF8(), u.sql) << u.seconds;
  }
  for (double seconds : {1e22, inf}) {
    Ref<Date> d = Date::FromUnixTime(seconds);
    ASSERT_TRUE(d) << seconds;
    EXPECT_EQ(d->TotalSeconds(), end) << seconds;
    EXPECT_EQ(d->SQLDateTime().ToUTF8(), last) << seconds;
  }
  // The lower end is checked in Unix time. Since 1970 lies 2082844800 seconds after 1904, -2^53
  // Unix seconds is still inside the range of total seconds and is kept, whereas at the top the
  // same shift runs past the range and the total stops at 2^53.
  for (double seconds : {-1e22, -inf}) {
    Ref<Date> d = Date::FromUnixTime(seconds);
    ASSERT_TRUE(d) << seconds;
    EXPECT_EQ(d->UnixTime(), -end) << seconds;
    // The exact text here would vary with the local time zone, so only a valid month is asked for.
    EXPECT_GE(d->Month(), 1);
  }
  EXPECT_TRUE(Date::FromUnixTime(nan).IsNil());
}

// Each offset counts from UTC, not from the offset before it: 23:59:07 less 5:30 is 18:29:07,
// although the date stood at +2 hours just before.
TEST(DateTest, GMTOffsetKeepsTheMomentAndMovesTheFields) {
  auto d = New<Date>(2016, 1, 31, 23, 59, 7, 0.0);
  const double moment = d->UnixTime();
  d->SetGMTOffset(2.0);
  EXPECT_EQ(d->SQLDateTime(), String("2016-02-01 01:59:07"));
  EXPECT_DOUBLE_EQ(d->UnixTime(), moment);
  d->SetGMTOffset(-5.5);
  EXPECT_EQ(d->SQLDateTime(), String("2016-01-31 18:29:07"));
}

TEST(DateTest, NowIsLocalTime) {
  // The wall clock itself: time() reads a coarser copy of it, which can
  // still show the last second for a few milliseconds after the next began.
  const time_t before = clocks::Wall::to_time_t(clocks::WallNow());
  // Created between two clock readings, so the test holds even when a second turns over meanwhile.
  auto d = New<Date>();
  const time_t after = clocks::Wall::to_time_t(clocks::WallNow());
  EXPECT_GE(d->UnixTime(), double(before));
  EXPECT_LE(d->UnixTime(), double(after));
  std::tm local{};
  localtime_r(&before, &local);
  // The system gives the offset in seconds and the date in hours, with fractions: 19800 seconds
  // are 5.5.
  EXPECT_DOUBLE_EQ(d->GMTOffset(), double(local.tm_gmtoff) / 3600.0);
}

TEST(DateTest, TextForms) {
  auto d = New<Date>(2016, 1, 31, 23, 59, 7, 0.0);
  EXPECT_EQ(d->SQLDateTime(), String("2016-01-31 23:59:07"));
  EXPECT_EQ(d->SQLDate(), String("2016-01-31"));
  EXPECT_EQ(d->ShortDate(), String("2016-01-31"));
  EXPECT_EQ(d->ShortTime(), String("23:59"));
  EXPECT_EQ(d->LongDate(), String("Sunday, 31 January 2016"));
  EXPECT_EQ(d->LongTime(), String("23:59:07"));
  // A crash log's name is made from the SQL date-time text.
  EXPECT_EQ(ReplaceAll(String("crashlog-") + d->SQLDateTime() + ".log", ":", "-"), String("crashlog-2016-01-31 23-59-07.log"));
}

TEST(DateTest, SQLDateTimeTextReadsBack) {
  struct Case {
    const char* text;
    const char* sql;  // null: no date
  };
  // Reading is strict where the setters roll over: 29 February 2015, month 13 and hour 24 give no
  // date. A date alone means midnight, a T may stand for the space, and a fraction of a second is
  // accepted but does not show in the text.
  const Case cases[] = {
      {"2016-01-31 23:59:07", "2016-01-31 23:59:07"},
      {"2016-01-31", "2016-01-31 00:00:00"},
      {"2016-02-29T08:05:01.250", "2016-02-29 08:05:01"},
      {"2015-02-29 00:00:00", nullptr},
      {"2016-13-01", nullptr},
      {"2016-01-31 24:00:00", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
      {"2016-01-31 23:59:07 extra", nullptr},
  };
  for (const Case& c : cases) {
    Ref<Date> d = Date::FromSQLDateTime(c.text);
    if (c.sql == nullptr) {
      EXPECT_TRUE(d.IsNil()) << c.text;
    } else {
      // Stops the test here on a nil date, which the next line would otherwise use.
      ASSERT_TRUE(d) << c.text;
      EXPECT_EQ(d->SQLDateTime().ToUTF8(), c.sql);
    }
  }
  auto d = New<Date>();
  // The same kind of bad text that gives nil from FromSQLDateTime throws when set on an existing
  // date.
  EXPECT_THROW(d->SetSQLDateTime("not a date"), UnsupportedFormatException);
}

}  // namespace
