/*
 * Keeps a moment as one double, the seconds since 1904 in local time, beside a separate UTC
 * offset, and works out calendar fields from it on demand. Reading goes through Get, which splits
 * the total into days and time of day; a field setter calls Get, changes one field and hands the
 * set to Put, which adds it up again. DaysFromCivil and CivilFromDays are the two directions of
 * the calendar arithmetic beneath. The C library's calendar serves just to find time zone offsets.
 */
#include "Library/Date.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <optional>

#include "Library/Clocks.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {

constexpr double kUnixFrom1904 = 2082844800.0;  // 1904-01-01 to 1970-01-01

// The seconds a date holds, either side of 1904: as far as a double counts
// every whole second (2^53, some 285 million years), which keeps the fields
// and every sum of them well inside int64_t. Beyond them a date stops at
// the end; NaN is no moment.
constexpr double kMaxTotalSeconds = 9007199254740992.0;

// Infinities stop at the ends too. NaN has to be turned away before the call, since clamp cannot
// order it.
double Representable(double seconds) { return std::clamp(seconds, -kMaxTotalSeconds, kMaxTotalSeconds); }

// Rounds down where plain division rounds towards zero, so that times before 1904 land on their
// own day: FloorDiv(-1, 86400) is -1, which leaves 86399 seconds, 23:59:59 of the day before.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 of a proleptic Gregorian date (any month and day; the
// day counts on from the first of the month).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Months outside 1 to 12 carry into the year: month 14 of 2015 becomes month 2 of 2016, month 0
  // becomes December of the year before.
  y += FloorDiv(m - 1, 12);
  m = m - 1 - FloorDiv(m - 1, 12) * 12 + 1;
  // Years are counted from March here, which puts the leap day last, where it cannot shift the
  // months before it.
  const int64_t yy = m <= 2 ? y - 1 : y;
  const int64_t era = FloorDiv(yy, 400);
  const int64_t yoe = yy - era * 400;
  const int64_t mp = (m + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5;  // day of the year of the month's first day, from March
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, 146097 days, after which the calendar repeats; 719468 is the count this
  // sum gives for 1970-01-01, so that day comes out as 0.
  return era * 146097 + doe - 719468 + (d - 1);
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed before dividing by 365. The last term matters on the era's
  // final day: 146096 - 100 + 4 - 1 is 145999, year 399, where 146000 would give year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
}

// This is -24107: 66 years with 17 leap days lie between, and 24107 * 86400 is kUnixFrom1904.
const int64_t kDays1904 = DaysFromCivil(1904, 1, 1);

// The machine's offset from UTC, in seconds, for a local date and time.
long LocalOffsetFor(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi, int64_t s) {
  std::tm tm{};
  tm.tm_year = int(y - 1900);
  tm.tm_mon = int(m - 1);
  tm.tm_mday = int(d);
  tm.tm_hour = int(h);
  tm.tm_min = int(mi);
  tm.tm_sec = int(s);
  // Negative lets mktime decide whether daylight time holds on that date; zero would declare
  // standard time even in summer.
  tm.tm_isdst = -1;
  if (mktime(&tm) == time_t(-1) && tm.tm_year != 69) return 0;
  return tm.tm_gmtoff;
}

long LocalOffsetAt(time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

struct Parsed {
  int y, m, d, h, mi, s;
};

// The month must be 1 to 12, as it indexes the table. 1900 has 28 days in February, 2000 has 29.
int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

std::optional<Parsed> ParseSQL(std::string_view t) {
  size_t i = 0;
  // Reads digits from i on and leaves i behind the last one taken, also when there are too few. At
  // most nine digits are asked for, so v fits an int.
  auto number = [&](int minDigits, int maxDigits, int& out) {
    int n = 0, v = 0;
    while (i < t.size() && n < maxDigits && t[i] >= '0' && t[i] <= '9') {
      v = v * 10 + (t[i] - '0');
      ++i;
      ++n;
    }
    out = v;
    return n >= minDigits;
  };
  while (i < t.size() && t[i] == ' ') ++i;
  Parsed p{0, 0, 0, 0, 0, 0};
  if (!number(4, 4, p.y) || i >= t.size() || t[i++] != '-') return std::nullopt;
  if (!number(1, 2, p.m) || i >= t.size() || t[i++] != '-') return std::nullopt;
  if (!number(1, 2, p.d)) return std::nullopt;
  // The time is optional as a whole, and so are its seconds: "2016-01-31 23:59" is accepted with
  // second 0.
  if (i < t.size() && (t[i] == ' ' || t[i] == 'T')) {
    ++i;
    if (!number(1, 2, p.h) || i >= t.size() || t[i++] != ':') return std::nullopt;
    if (!number(1, 2, p.mi)) return std::nullopt;
    if (i < t.size() && t[i] == ':') {
      ++i;
      if (!number(1, 2, p.s)) return std::nullopt;
      if (i < t.size() && t[i] == '.') {
        ++i;
        int ignored;
        // A tenth digit would stay unread and fail the end-of-text test below.
        if (!number(1, 9, ignored)) return std::nullopt;
      }
    }
  }
  while (i < t.size() && t[i] == ' ') ++i;
  if (i != t.size()) return std::nullopt;
  // The month is tested before DaysInMonth uses it. Unlike the setters, parsing does not carry
  // over: 2015-02-29 is refused.
  if (p.m < 1 || p.m > 12 || p.d < 1 || p.d > DaysInMonth(p.y, p.m) || p.h > 23 || p.mi > 59 || p.s > 59) return std::nullopt;
  return p;
}

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

String Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
String Printf(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return String(buffer);
}

}  // namespace

Date::Date() {
  const time_t now = clocks::Wall::to_time_t(clocks::WallNow());
  const long offset = LocalOffsetAt(now);
  gmtOffset_ = double(offset) / 3600.0;
  // The total counts local seconds, so the offset is added in; UnixTime takes it out again.
  totalSeconds_ = double(now) + double(offset) + kUnixFrom1904;
}

Date::Date(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  gmtOffset_ = double(LocalOffsetFor(year, month, day, hour, minute, second)) / 3600.0;
  // Put carries over the fraction of the old total, which is 0 here from the member's initialiser.
  Put(Fields{year, month, day, hour, minute, second});
}

Date::Date(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second, double gmtOffset)
    : gmtOffset_(std::isfinite(gmtOffset) ? gmtOffset : 0.0) {
  Put(Fields{year, month, day, hour, minute, second});
}

Date::Date(const Date& other) : Object(other), totalSeconds_(other.totalSeconds_), gmtOffset_(other.gmtOffset_) {}

Ref<Date> Date::FromUnixTime(double seconds) {
  if (std::isnan(seconds)) return nullptr;
  // Clamped before the cast to time_t, which is undefined for a double out of range, and again
  // after the sum, which can pass the end.
  seconds = Representable(seconds);
  auto d = New<Date>();
  const long offset = LocalOffsetAt(time_t(std::floor(seconds)));
  d->gmtOffset_ = double(offset) / 3600.0;
  d->totalSeconds_ = Representable(seconds + double(offset) + kUnixFrom1904);
  return d;
}

Ref<Date> Date::FromSQLDateTime(const String& text) {
  auto p = ParseSQL(text.ToUTF8());
  if (!p) return nullptr;
  return New<Date>(p->y, p->m, p->d, p->h, p->mi, p->s);
}

Date::Fields Date::Get() const {
  // Floor, not truncation: -0.5 belongs to second -1, 1903-12-31 23:59:59.
  const int64_t secs = int64_t(std::floor(totalSeconds_));
  const int64_t days = FloorDiv(secs, 86400);
  const int64_t rem = secs - days * 86400;
  Fields f{};
  CivilFromDays(days + kDays1904, f.year, f.month, f.day);
  f.hour = rem / 3600;
  f.minute = rem / 60 % 60;
  f.second = rem % 60;
  return f;
}

// Fields may lie outside their ranges, because days and times are simply added up: 31 January 2016
// with its month set to 2 is 1 February plus 30 days, 2 March. The fraction of a second survives.
void Date::Put(const Fields& f) {
  const double fraction = totalSeconds_ - std::floor(totalSeconds_);
  const int64_t days = DaysFromCivil(f.year, f.month, 1) + (f.day - 1) - kDays1904;
  totalSeconds_ = Representable(double(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second) + fraction);
}

void Date::SetTotalSeconds(double v) {
  if (!std::isnan(v)) totalSeconds_ = Representable(v);
}

int32_t Date::Year() const { return int32_t(Get().year); }
int32_t Date::Month() const { return int32_t(Get().month); }
int32_t Date::Day() const { return int32_t(Get().day); }
int32_t Date::Hour() const { return int32_t(Get().hour); }
int32_t Date::Minute() const { return int32_t(Get().minute); }
int32_t Date::Second() const { return int32_t(Get().second); }

int32_t Date::DayOfWeek() const {
  const int64_t days = FloorDiv(int64_t(std::floor(totalSeconds_)), 86400) + kDays1904;  // from 1970
  // The added 7 keeps the remainder of a negative day count from going below zero: day -5 gives 6,
  // Saturday.
  const int64_t weekday = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday; 0 = Sunday
  return int32_t(weekday + 1);
}

int32_t Date::DayOfYear() const {
  Fields f = Get();
  return int32_t(DaysFromCivil(f.year, f.month, f.day) - DaysFromCivil(f.year, 1, 1) + 1);
}

// The setters normalise at once, so their order counts: from 2016-01-31, SetMonth(2) then
// SetDay(15) ends on 15 March. They leave gmtOffset_ alone, even across a daylight time change.
void Date::SetYear(int32_t v) {
  Fields f = Get();
  f.year = v;
  Put(f);
}
void Date::SetMonth(int32_t v) {
  Fields f = Get();
  f.month = v;
  Put(f);
}
void Date::SetDay(int32_t v) {
  Fields f = Get();
  f.day = v;
  Put(f);
}
void Date::SetHour(int32_t v) {
  Fields f = Get();
  f.hour = v;
  Put(f);
}
void Date::SetMinute(int32_t v) {
  Fields f = Get();
  f.minute = v;
  Put(f);
}
void Date::SetSecond(int32_t v) {
  Fields f = Get();
  f.second = v;
  Put(f);
}

void Date::SetGMTOffset(double hours) {
  if (!std::isfinite(hours)) return;
  // Needs the old offset, so gmtOffset_ is replaced afterwards. Going from 1 to 3 hours adds 7200
  // seconds.
  totalSeconds_ = Representable(totalSeconds_ + (hours - gmtOffset_) * 3600.0);
  gmtOffset_ = hours;
}

double Date::UnixTime() const { return totalSeconds_ - kUnixFrom1904 - gmtOffset_ * 3600.0; }

String Date::SQLDate() const {
  Fields f = Get();
  return Printf("%04lld-%02lld-%02lld", (long long)f.year, (long long)f.month, (long long)f.day);
}

String Date::SQLDateTime() const {
  Fields f = Get();
  return Printf("%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)f.year, (long long)f.month, (long long)f.day,
                (long long)f.hour, (long long)f.minute, (long long)f.second);
}

void Date::SetSQLDateTime(const String& text) {
  auto p = ParseSQL(text.ToUTF8());
  // Thrown before anything changes. On success the date keeps its own offset, whereas
  // FromSQLDateTime takes the machine's.
  if (!p) throw UnsupportedFormatException(String("Not an SQL date: ") + text);
  Put(Fields{p->y, p->m, p->d, p->h, p->mi, p->s});
}

String Date::ShortDate() const { return SQLDate(); }

String Date::ShortTime() const {
  Fields f = Get();
  return Printf("%02lld:%02lld", (long long)f.hour, (long long)f.minute);
}

String Date::LongDate() const {
  Fields f = Get();
  return Printf("%s, %lld %s %04lld", kDayNames[DayOfWeek() - 1], (long long)f.day, kMonthNames[f.month - 1], (long long)f.year);
}

String Date::LongTime() const {
  Fields f = Get();
  return Printf("%02lld:%02lld:%02lld", (long long)f.hour, (long long)f.minute, (long long)f.second);
}

String Date::AbbreviatedDate() const {
  Fields f = Get();
  // The precision cuts each name to three letters, "Sunday" to "Sun".
  return Printf("%.3s, %lld %.3s %04lld", kDayNames[DayOfWeek() - 1], (long long)f.day, kMonthNames[f.month - 1],
                (long long)f.year);
}

KZQ_DEFINE_TYPE(Date, "Date", KZQ_GETTER("Year", Year), KZQ_GETTER("Month", Month), KZQ_GETTER("Day", Day),
                KZQ_GETTER("Hour", Hour), KZQ_GETTER("Minute", Minute), KZQ_GETTER("Second", Second),
                KZQ_GETTER("TotalSeconds", TotalSeconds), KZQ_GETTER("GMTOffset", GMTOffset),
                KZQ_GETTER("SQLDateTime", SQLDateTime))

}  // namespace kzq
