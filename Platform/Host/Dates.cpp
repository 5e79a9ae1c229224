/*
 * Keeps a date as one moment in UTC seconds plus a zone offset, and works out year, month, day and
 * time from the two whenever they are asked for. Reads go from Data through Fields to
 * CivilFromDays; writes of fields go through SetFields and DaysFromCivil back to seconds. The
 * property accessors, constructors and exported functions are thin layers over these. All of them
 * depend on the shared gDate, which InstallDateServices sets, so it has to run before the first
 * date is created.
 */
#include "Host/Dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

// The offset does not take part in the moment itself. It is added when local values are read and
// subtracted when they are stored.
struct DateData {
  double utcSeconds;  // since 1904-01-01 00:00:00 UTC
  double gmtOffset;   // hours
};

ClassInfo* gDate = nullptr;

// Null for a null object, an object of another class, or before gDate is set. Callers test for it
// and fall back to zero, null or no action.
DateData* Data(REALobject d) { return IsDate(d) ? reinterpret_cast<DateData*>(gDate->Data(d)) : nullptr; }

// Days from 1970-01-01 of a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, which puts the leap day at the end
  // of the year. 1904-01-01 becomes year 1903 with era 4, yoe 303, doy 306 and doe 110973, which
  // gives -24107.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are lowered first to round down: year
  // -1 lands in era -1, and yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months are numbered from March as 0, and (153 * n + 2) / 5 is the number of days before month
  // n: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same years starting in March. -24107 gives doe 110973,
// yoe 303, doy 306 and mp 10, so 1904-01-01 again.
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365. For the last day of an era, doe 146096,
  // the final term lowers the dividend from 146000 to 145999, so the year is 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

// The value is -24107. Adding it turns days since 1904 into days since 1970, and subtracting it
// goes the other way.
const int64_t kEpoch1904 = DaysFromCivil(1904, 1, 1);  // days before 1970

double LocalSeconds(const DateData* d) { return d->utcSeconds + d->gmtOffset * 3600.0; }

DateFields Fields(const DateData* d) {
  // Rounded down before the cast, which would cut toward zero: half a second before 1904 must read
  // as 23:59:59 of the day before.
  const double local = std::floor(LocalSeconds(d));
  const int64_t total = static_cast<int64_t>(local);
  int64_t days = total / 86400;
  int64_t rest = total % 86400;
  // Remainders of negative totals are negative. A total of -1 gives days 0 and rest -1, corrected
  // to day -1 and 86399, which is 1903-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y, m, dd;
  CivilFromDays(days + kEpoch1904, y, m, dd);
  return {static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(dd), static_cast<int32_t>(rest / 3600),
          static_cast<int32_t>(rest / 60 % 60), static_cast<int32_t>(rest % 60)};
}

// Months and days outside their ranges carry over, as the language's dates do.
void SetFields(DateData* d, DateFields f) {
  // Year and month become one count of months, so month 14 of 2023 is 24289, which splits into
  // February 2024, and month 0 of 2024 becomes December 2023.
  int64_t months = static_cast<int64_t>(f.year) * 12 + (f.month - 1);
  int64_t y = months >= 0 ? months / 12 : (months - 11) / 12;
  int64_t m = months - y * 12 + 1;
  // The day is counted from the first of the month, so February 30 of 2023 becomes March 2, and
  // day 0 is the last day of the month before.
  const int64_t days = DaysFromCivil(y, m, 1) + (f.day - 1) - kEpoch1904;
  // Done in double, so large hour, minute or second values carry over without overflowing an
  // int32.
  const double local = static_cast<double>(days) * 86400.0 + f.hour * 3600.0 + f.minute * 60.0 + f.second;
  d->utcSeconds = local - d->gmtOffset * 3600.0;
}

// The offset in force at the time of the call, daylight saving included. Zones off the full hour
// give fractions such as 5.5.
double LocalOffsetHours() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<double>(tm.tm_gmtoff) / 3600.0;
}

void ConstructNow(REALobject o) {
  DateData* d = Data(o);
  if (d == nullptr) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The clock counts from 1970, so 2082844800 seconds are added to count from 1904. The
  // nanoseconds are left out.
  d->utcSeconds = static_cast<double>(ts.tv_sec) - static_cast<double>(kEpoch1904) * 86400.0;
  d->gmtOffset = LocalOffsetHours();
}

void ConstructGMT(REALobject o, int32_t y, int32_t m, int32_t day, int32_t h, int32_t mi, int32_t s, double offset) {
  DateData* d = Data(o);
  if (d == nullptr) return;
  // Must come before SetFields, which uses the offset to turn the local fields into UTC.
  d->gmtOffset = offset;
  SetFields(d, {y, m, day, h, mi, s});
}

void ConstructLocal(REALobject o, int32_t y, int32_t m, int32_t day, int32_t h, int32_t mi, int32_t s) {
  ConstructGMT(o, y, m, day, h, mi, s, LocalOffsetHours());
}

double GetTotal(REALobject o, intptr_t) { return Data(o) != nullptr ? LocalSeconds(Data(o)) : 0; }
// The value is local time, so the offset stays and the moment moves.
void SetTotal(REALobject o, intptr_t, double v) {
  if (DateData* d = Data(o)) d->utcSeconds = v - d->gmtOffset * 3600.0;
}
double GetOffset(REALobject o, intptr_t) { return Data(o) != nullptr ? Data(o)->gmtOffset : 0; }
// The moment stays; the fields follow the new zone.
void SetOffset(REALobject o, intptr_t, double v) {
  if (DateData* d = Data(o)) d->gmtOffset = v;
}

// The order matches the arrays in GetField and SetField and the names in InstallDateServices. The
// number reaches the accessors as the property's param.
enum FieldIndex : intptr_t { kYear, kMonth, kDay, kHour, kMinute, kSecond };

int32_t GetField(REALobject o, intptr_t which) {
  DateData* d = Data(o);
  if (d == nullptr) return 0;
  DateFields f = Fields(d);
  const int32_t values[] = {f.year, f.month, f.day, f.hour, f.minute, f.second};
  return which >= 0 && which < 6 ? values[which] : 0;
}

void SetField(REALobject o, intptr_t which, int32_t v) {
  DateData* d = Data(o);
  if (d == nullptr) return;
  // Changing one field means splitting the moment, replacing that field and joining all six again,
  // so setting Day to 31 in a month of 30 days moves on to the next month. The result is a whole
  // local second.
  DateFields f = Fields(d);
  int32_t* fields[] = {&f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second};
  if (which < 0 || which >= 6) return;
  *fields[which] = v;
  SetFields(d, f);
}

int32_t GetDayOfWeek(REALobject o, intptr_t) {
  DateData* d = Data(o);
  if (d == nullptr) return 0;
  const DateFields f = Fields(d);
  const int64_t days = DaysFromCivil(f.year, f.month, f.day);  // 1970-01-01 was a Thursday
  // Adding 7 keeps the remainder from being negative, and 4 places Thursday: day 0 gives 5, and
  // day -1 gives 4, a Wednesday.
  return static_cast<int32_t>(((days % 7) + 7 + 4) % 7) + 1;
}

// Written in the date's own zone with zero padding: total 0 gives "1904-01-01 00:00:00".
REALstring GetSQLDateTime(REALobject o, intptr_t) {
  DateData* d = Data(o);
  if (d == nullptr) return nullptr;
  const DateFields f = Fields(d);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
  return NewString(text, 0x600);
}

void AddProperty(const char* name, const char* type, void* getter, void* setter, intptr_t param = 0) {
  PropertyInfo p;
  p.name = name;
  p.type = type;
  p.getter = getter;
  p.setter = setter;
  p.param = param;
  p.owner = gDate;
  gDate->properties.push_back(p);
}

}  // namespace

// Takes local seconds, as TotalSeconds does: 7200 with an offset of 2 is stored as UTC second 0.
REALobject NewDateWithSeconds(double totalSeconds, double gmtOffsetHours) {
  REALobject o = ObjectSpace::Get().NewInstance(gDate);
  if (DateData* d = Data(o)) {
    d->gmtOffset = gmtOffsetHours;
    d->utcSeconds = totalSeconds - gmtOffsetHours * 3600.0;
  }
  return o;
}

bool IsDate(REALobject o) { return o != nullptr && gDate != nullptr && o->cls != nullptr && o->cls->IsA(gDate); }
double DateTotalSeconds(REALobject d) { return GetTotal(d, 0); }
double DateGMTOffset(REALobject d) { return GetOffset(d, 0); }
DateFields DateFieldsOf(REALobject d) { return Data(d) != nullptr ? Fields(Data(d)) : DateFields{0, 0, 0, 0, 0, 0}; }

// The class comes first, because AddProperty writes into gDate. Each function pointer loses its
// type on the way into the tables, so its signature has to be kept in step with the declaration
// text by hand.
void InstallDateServices(Host&) {
  gDate = ObjectSpace::Get().AddClass("Date", "", sizeof(DateData));
  auto fn = [](auto f) { return reinterpret_cast<void*>(f); };
  AddProperty("TotalSeconds", "Double", fn(&GetTotal), fn(&SetTotal));
  AddProperty("GMTOffset", "Double", fn(&GetOffset), fn(&SetOffset));
  const char* names[] = {"Year", "Month", "Day", "Hour", "Minute", "Second"};
  for (intptr_t i = 0; i < 6; ++i) AddProperty(names[i], "Integer", fn(&GetField), fn(&SetField), i);
  AddProperty("DayOfWeek", "Integer", fn(&GetDayOfWeek), nullptr);
  AddProperty("SQLDateTime", "String", fn(&GetSQLDateTime), nullptr);
  gDate->methods.push_back({"Constructor()", "constructor", fn(&ConstructNow), false});
  gDate->methods.push_back({"Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, "
                            "Minute as Integer, Second as Integer, GMTOffset as Double)",
                            "constructor", fn(&ConstructGMT), false});
  gDate->methods.push_back({"Constructor(Year as Integer, Month as Integer = 1, Day as Integer = 1, "
                            "hour as Integer = 0, minute as Integer = 0, second as Integer = 0)",
                            "constructor", fn(&ConstructLocal), false});
}

}  // namespace kzq
