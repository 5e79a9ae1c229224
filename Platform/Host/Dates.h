// Dates: host objects of class "Date", a moment with the time zone it is
// shown in. Properties found by name: "TotalSeconds" (Double, seconds since
// 1904-01-01 00:00:00 in the date's own zone), "GMTOffset" (Double, hours),
// "Year", "Month", "Day", "Hour", "Minute", "Second" (Integer), "DayOfWeek"
// (Integer, 1 for Sunday) and "SQLDateTime" (String, read-only). Methods:
// "Constructor()" (now, in the local zone), "Constructor(Year as Integer,
// Month as Integer, Day as Integer, Hour as Integer, Minute as Integer,
// Second as Integer, GMTOffset as Double)" and "Constructor(Year as Integer,
// Month as Integer = 1, Day as Integer = 1, hour as Integer = 0, minute as
// Integer = 0, second as Integer = 0)" (local zone).
#pragma once

#include <cstdint>

#include "Host/HostTypes.h"

namespace kzq {

REALobject NewDateWithSeconds(double totalSeconds, double gmtOffsetHours);  // owned
bool IsDate(REALobject o);
double DateTotalSeconds(REALobject d);
double DateGMTOffset(REALobject d);

struct DateFields {
  int32_t year, month, day, hour, minute, second;
};
DateFields DateFieldsOf(REALobject d);

}  // namespace kzq
