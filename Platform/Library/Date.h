// Date: a moment with its fields in the time zone of its GMTOffset.
//
// TotalSeconds counts seconds from 1904-01-01 00:00:00 in the date's own time
// zone. Setting a field keeps the others and normalises: 2016-02-29 with its
// year set to 2017 is 2017-03-01; 2015-12-28 with its day set to 35 is
// 2016-01-04; negative and zero values borrow from the field above. Setting
// GMTOffset keeps the moment and moves the fields.
//
// A date holds the seconds within 2^53 either side of 1904 (some 285
// million years, every whole second exact): a value beyond them, from
// TotalSeconds, fields, a time zone or Unix time, stops at that end. A NaN
// total, or a time zone that is no finite number, leaves the date as it was;
// FromUnixTime of NaN is nil.
#pragma once

#include <cstdint>

#include "Library/Introspection.h"
#include "Library/Text.h"

namespace kzq {

class Date : public Object {
  KZQ_OBJECT(Date, Object)
  // Now, in the machine's time zone.
  Date();
  // The given local date and time (the machine's time zone at that moment).
  Date(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0, int32_t second = 0);
  // The given fields in the time zone of gmtOffset (hours; 0 when it is no finite number).
  Date(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, double gmtOffset);
  Date(const Date& other);
  // A moment given as seconds since 1970-01-01 00:00:00 UTC, in the machine's
  // time zone; nil for NaN.
  static Ref<Date> FromUnixTime(double seconds);
  // "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" (also with "T", fractions ignored) as
  // local time; nil when the text is no such date.
  static Ref<Date> FromSQLDateTime(const String& text);

  int32_t Year() const;
  int32_t Month() const;
  int32_t Day() const;
  int32_t Hour() const;
  int32_t Minute() const;
  int32_t Second() const;
  int32_t DayOfWeek() const;  // 1 = Sunday
  int32_t DayOfYear() const;  // from 1
  void SetYear(int32_t v);
  void SetMonth(int32_t v);
  void SetDay(int32_t v);
  void SetHour(int32_t v);
  void SetMinute(int32_t v);
  void SetSecond(int32_t v);

  double TotalSeconds() const { return totalSeconds_; }
  void SetTotalSeconds(double v);
  double GMTOffset() const { return gmtOffset_; }
  void SetGMTOffset(double hours);
  // Seconds since 1970-01-01 00:00:00 UTC.
  double UnixTime() const;

  String SQLDate() const;      // "2016-01-31"
  String SQLDateTime() const;  // "2016-01-31 23:59:07"
  void SetSQLDateTime(const String& text);  // raises UnsupportedFormatException when malformed
  String ShortDate() const;    // "2016-01-31"
  String ShortTime() const;    // "23:59"
  String LongDate() const;     // "Sunday, 31 January 2016"
  String LongTime() const;     // "23:59:07"
  String AbbreviatedDate() const;  // "Sun, 31 Jan 2016"

 private:
  struct Fields {
    int64_t year, month, day, hour, minute, second;
  };
  Fields Get() const;
  void Put(const Fields& f);
  double totalSeconds_ = 0;
  double gmtOffset_ = 0;
};

}  // namespace kzq
