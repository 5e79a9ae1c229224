#include "DateDifference.h"

#include <cmath>
#include <limits>

namespace kzq {

namespace {

int32_t LengthOfMonth(int64_t month, int32_t year) {
  const int64_t m = ((month - 1) % 12 + 12) % 12 + 1;
  switch (m) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return IsLeapYear(year) ? 29 : 28;
    default:
      return 31;
  }
}

// While `low` is below 0, adds `base` to it and takes one from `high`; done
// in one step, with the same result.
void Borrow(int64_t& low, int64_t& high, int64_t base) {
  if (low >= 0) return;
  const int64_t times = (-low + base - 1) / base;
  low += times * base;
  high -= times;
}

}  // namespace

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t MonthLength(int32_t month, int32_t year) { return LengthOfMonth(month, year); }

bool IsLater(const CalendarFields& a, const CalendarFields& b) {
  const int32_t left[] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
  const int32_t right[] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 6; ++i) {
    if (left[i] != right[i]) return left[i] > right[i];
  }
  return false;
}

CalendarSpan SpanBetween(const CalendarFields& start, const CalendarFields& end) {
  // 64-bit throughout, so that no field value can overflow on the way.
  int64_t seconds = int64_t{end.second} - start.second;
  int64_t minutes = int64_t{end.minute} - start.minute;
  Borrow(seconds, minutes, 60);
  int64_t hours = int64_t{end.hour} - start.hour;
  Borrow(minutes, hours, 60);
  int64_t days = int64_t{end.day} - start.day;
  Borrow(hours, days, 24);

  // Days borrow the start month, then the months before it, each measured in
  // the end year. Every month is at least 28 days long, so this ends; twelve
  // borrows in a row always add up to the end year's length, which lets a
  // long run be taken in one step.
  int64_t months = int64_t{end.month} - start.month;
  int64_t month = start.month;
  if (days < 0) {
    const int64_t yearLength = IsLeapYear(end.year) ? 366 : 365;
    const int64_t wholeYears = (-days - 1) / yearLength;
    days += wholeYears * yearLength;
    months -= 12 * wholeYears;
    while (days < 0) {
      days += LengthOfMonth(month, end.year);
      months -= 1;
      month -= 1;
    }
  }
  int64_t years = int64_t{end.year} - start.year;
  Borrow(months, years, 12);

  CalendarSpan span;
  span.years = static_cast<int32_t>(years);
  span.months = static_cast<int32_t>(months);
  span.days = static_cast<int32_t>(days);
  span.hours = static_cast<int32_t>(hours);
  span.minutes = static_cast<int32_t>(minutes);
  span.seconds = static_cast<int32_t>(seconds);
  return span;
}

int32_t WholeDays(double totalSeconds) {
  const double days = totalSeconds / 24 / 60 / 60;
  if (std::isnan(days)) return 0;
  if (days >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (days <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(days);
}

}  // namespace kzq
