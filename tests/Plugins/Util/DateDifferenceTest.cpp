// The arithmetic of date differences, without a host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DateDifference.h"

namespace {

using kzq::CalendarFields;
using kzq::CalendarSpan;

// The time defaults to midnight. Nothing is checked or normalised, which lets the tests below pass
// a month of 0 or a day of 1000.
CalendarFields At(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0) {
  CalendarFields f;
  f.year = y;
  f.month = mo;
  f.day = d;
  f.hour = h;
  f.minute = mi;
  f.second = s;
  return f;
}

// In the first row 9 minus 10 hours borrows a day and leaves 23; 1 - 31 - 1 days is -31, and
// January's 31 bring it to 0 at the cost of one of the two months. In the second row the days
// start at -29: February 2017 gives 28, which leaves -1, and January's 31 then give 30. Two
// borrowed months turn 1 year and 1 month into 11 months.
TEST(DateDifference, AcrossMonthEndsAndLeapYears) {
  const struct {
    const char* what;
    CalendarFields start, end;
    CalendarSpan span;  // years, months, days, hours, minutes, seconds
  } rows[] = {
      {"January's 31 days borrowed", At(2016, 1, 31, 10), At(2016, 3, 1, 9), {0, 1, 0, 23, 0, 0}},
      {"29 February into a common year borrows twice", At(2016, 2, 29, 10), At(2017, 3, 1, 9), {0, 11, 30, 23, 0, 0}},
      {"equal dates", At(2016, 5, 17, 8, 30, 15), At(2016, 5, 17, 8, 30, 15), {0, 0, 0, 0, 0, 0}},
      {"February of a leap end year", At(2016, 2, 28), At(2016, 3, 1), {0, 0, 2, 0, 0, 0}},
      {"February of a common end year", At(2015, 2, 28), At(2015, 3, 1), {0, 0, 1, 0, 0, 0}},
      {"1900 is no leap year", At(1900, 2, 28), At(1900, 3, 1), {0, 0, 1, 0, 0, 0}},
      {"2000 is one", At(2000, 2, 28), At(2000, 3, 1), {0, 0, 2, 0, 0, 0}},
      {"the start month is measured in the end year", At(2015, 2, 28), At(2016, 3, 1), {1, 0, 2, 0, 0, 0}},
      {"second borrows a minute, minute an hour, hour a day", At(2016, 12, 31, 23, 59, 59), At(2017, 1, 1, 0, 0, 0),
       {0, 0, 0, 0, 0, 1}},
      {"a month short of a year", At(2016, 3, 15), At(2017, 2, 14), {0, 10, 30, 0, 0, 0}},
      {"whole years", At(2000, 6, 1, 12), At(2016, 6, 1, 12), {16, 0, 0, 0, 0, 0}},
      {"30-day start month", At(2016, 4, 30, 12), At(2016, 5, 1, 11, 30), {0, 0, 0, 23, 30, 0}},
  };
  for (const auto& row : rows) {
    const CalendarSpan s = kzq::SpanBetween(row.start, row.end);
    EXPECT_EQ(s.years, row.span.years) << row.what;
    EXPECT_EQ(s.months, row.span.months) << row.what;
    EXPECT_EQ(s.days, row.span.days) << row.what;
    EXPECT_EQ(s.hours, row.span.hours) << row.what;
    EXPECT_EQ(s.minutes, row.span.minutes) << row.what;
    EXPECT_EQ(s.seconds, row.span.seconds) << row.what;
  }
}

TEST(DateDifference, FieldsOutsideTheirRangesStillEnd) {
  // A start day of 1000 needs borrows past month 1: month 0 counts as
  // December, -1 as November and so on, each in the end year 2016.
  // 2 whole years (732 days) and then January to May: 9 borrows.
  CalendarSpan s = kzq::SpanBetween(At(2016, 1, 1000), At(2016, 1, 1));
  // The days start at 1 - 1000 = -999. Two years of borrows add 732 and the nine further months
  // add 276, which leaves 9. That makes 33 borrowed months, or -3 years and 3 months.
  EXPECT_EQ(s.days, 9);
  EXPECT_EQ(s.months, 3);
  EXPECT_EQ(s.years, -3);

  // A start month of 0 borrows December.
  s = kzq::SpanBetween(At(2016, 0, 10), At(2016, 1, 5));
  // 5 - 10 is -5, and December's 31 days make 26. The borrow uses up the one month between month 0
  // and month 1.
  EXPECT_EQ(s.days, 26);
  EXPECT_EQ(s.months, 0);

  // The extremes of every field: no overflow, and the loops end.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // The start is the largest value in every field and the end the smallest, so plain 32-bit
  // subtraction would overflow in each of them. Only the ranges of the smaller units are checked.
  s = kzq::SpanBetween(At(kMax, kMax, kMax, kMax, kMax, kMax), At(kMin, kMin, kMin, kMin, kMin, kMin));
  EXPECT_GE(s.seconds, 0);
  EXPECT_LT(s.seconds, 60);
  EXPECT_GE(s.minutes, 0);
  EXPECT_LT(s.minutes, 60);
  EXPECT_GE(s.hours, 0);
  EXPECT_LT(s.hours, 24);
  EXPECT_GE(s.days, 0);
  // Borrowing stops as soon as the days are no longer negative, and a month adds at most 31, so 30
  // is the most that can remain.
  EXPECT_LT(s.days, 31);
}

// Year 0 and negative years follow the same rule of 4, 100 and 400: -4 is a leap year, while -100
// is divisible by 100 but not by 400.
TEST(DateDifference, LeapYears) {
  const struct {
    int32_t year;
    bool leap;
  } rows[] = {{1900, false}, {2000, true}, {2016, true}, {2017, false}, {2100, false}, {2400, true}, {0, true},
              {-4, true},    {-100, false}};
  for (const auto& row : rows) EXPECT_EQ(kzq::IsLeapYear(row.year), row.leap) << row.year;
}

// Months outside 1 to 12 wrap round without moving the year. Month -10 with 2017 is a February of
// 28 days, although February 2016 had 29.
TEST(DateDifference, MonthLengths) {
  const int32_t common[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int32_t m = 1; m <= 12; ++m) {
    EXPECT_EQ(kzq::MonthLength(m, 2017), common[m - 1]) << m;
    EXPECT_EQ(kzq::MonthLength(m, 2016), m == 2 ? 29 : common[m - 1]) << m;
    // Counted round the year.
    EXPECT_EQ(kzq::MonthLength(m - 12, 2017), common[m - 1]) << m - 12;
    EXPECT_EQ(kzq::MonthLength(m + 24, 2017), common[m - 1]) << m + 24;
  }
}

// The first differing field decides, whatever the smaller ones say, so 1 January 2017 is later
// than the last second of 2016. Equal dates are not later.
TEST(DateDifference, OrderComparesFieldsMostSignificantFirst) {
  const struct {
    CalendarFields a, b;
    bool later;
  } rows[] = {
      {At(2017, 1, 1), At(2016, 12, 31, 23, 59, 59), true},
      {At(2016, 12, 31, 23, 59, 59), At(2017, 1, 1), false},
      {At(2016, 3, 1), At(2016, 2, 29), true},
      {At(2016, 3, 1, 0, 0, 1), At(2016, 3, 1), true},
      {At(2016, 3, 1, 0, 1), At(2016, 3, 1, 0, 0, 59), true},
      {At(2016, 3, 1, 5), At(2016, 3, 1, 5), false},
  };
  for (const auto& row : rows) EXPECT_EQ(kzq::IsLater(row.a, row.b), row.later);
}

// -1.9 days give -1, where rounding down would give -2. Values beyond the range of int32_t stop at
// its limits and NaN gives 0; a bare cast of such values would be undefined behaviour.
TEST(DateDifference, WholeDaysTruncateTowardZero) {
  const struct {
    double seconds;
    int32_t days;
  } rows[] = {
      {1.9 * 86400, 1},
      {-1.9 * 86400, -1},
      {86399, 0},
      {86400, 1},
      {0, 0},
      {1e300, std::numeric_limits<int32_t>::max()},
      {-1e300, std::numeric_limits<int32_t>::min()},
      {std::nan(""), 0},
  };
  for (const auto& row : rows) EXPECT_EQ(kzq::WholeDays(row.seconds), row.days) << row.seconds;
}

}  // namespace
