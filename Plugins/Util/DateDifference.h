// The arithmetic of a date difference: ordering two dates by their fields and
// breaking the span between them into years, months, days, hours, minutes
// and seconds by borrowing from the next larger unit.
#pragma once

#include <cstdint>

namespace kzq {

struct CalendarFields {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct CalendarSpan {
  int32_t years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0;
};

// The Gregorian rule: divisible by 4, and not by 100 unless by 400.
bool IsLeapYear(int32_t year);

// Days of a month of a year; a month outside 1 to 12 counts as the month it
// falls on when counted round the year (0 is December, 13 January).
int32_t MonthLength(int32_t month, int32_t year);

// True when `a` is later than `b`, comparing year, month, day, hour, minute
// and second, most significant first.
bool IsLater(const CalendarFields& a, const CalendarFields& b);

// The span from `start` to `end` (start not later than end). Seconds borrow
// from minutes, minutes from hours, hours from days, days from months (the
// start month and those before it, measured in the end year), months from
// years.
CalendarSpan SpanBetween(const CalendarFields& start, const CalendarFields& end);

// Whole days in a number of seconds, truncated toward zero and limited to the
// 32-bit range (0 for a value that is not a number).
int32_t WholeDays(double totalSeconds);

}  // namespace kzq
