// The Util plug-in: class DateDifferenceKZQ, which breaks the span between two
// host dates into years, months, days, hours, minutes and seconds, and the
// global methods that end the process, extend Date with DifferenceKZQ and
// split comma-separated text.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "CommaSeparatedValues.h"
#include "DateDifference.h"
#include "ProcessEndings.h"
#include "Support/Definitions.h"
#include "Support/HostArrays.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/PluginEntry.h"

namespace {

// Instance data of DateDifferenceKZQ, in field order; the field properties
// address it by offset.
struct DateDifferenceData {
  double EndTotalSeconds;
  double StartTotalSeconds;
  double TotalSeconds;
  REALobject EndDate;    // held: one reference owned
  REALobject StartDate;  // held
  int32_t Day, Month, Year, Minute, Second, Hour;
  int32_t StartDay, StartMonth, StartYear, StartMinute, StartSecond, StartHour;
  int32_t EndDay, EndMonth, EndYear, EndMinute, EndSecond, EndHour;
  int32_t TotalDay;
  RBBoolean Swap;
  RBBoolean Ready;
};

#if defined(__i386__)
// The 32-bit layout, as the host's field accessors address it there.
static_assert(offsetof(DateDifferenceData, StartTotalSeconds) == 8);
static_assert(offsetof(DateDifferenceData, TotalSeconds) == 16);
static_assert(offsetof(DateDifferenceData, EndDate) == 24);
static_assert(offsetof(DateDifferenceData, StartDate) == 28);
static_assert(offsetof(DateDifferenceData, Day) == 32);
static_assert(offsetof(DateDifferenceData, Hour) == 52);
static_assert(offsetof(DateDifferenceData, StartDay) == 56);
static_assert(offsetof(DateDifferenceData, StartHour) == 76);
static_assert(offsetof(DateDifferenceData, EndDay) == 80);
static_assert(offsetof(DateDifferenceData, EndHour) == 100);
static_assert(offsetof(DateDifferenceData, TotalDay) == 104);
static_assert(offsetof(DateDifferenceData, Swap) == 108);
static_assert(offsetof(DateDifferenceData, Ready) == 109);
static_assert(sizeof(DateDifferenceData) == 112);
#endif

REALclassDefinition& DateDifferenceClass();

DateDifferenceData* Data(REALobject self) { return InstanceData<DateDifferenceData>(DateDifferenceClass(), self); }

void Release(REALobject o) {
  if (o == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(o);
}

void Hold(REALobject o) {
  if (o == nullptr) return;
  if (auto lock = KZQ_HOST(REALLockObject)) lock(o);
}

// Releases the held dates and clears every field.
void Clear(DateDifferenceData* d) {
  REALobject start = d->StartDate;
  REALobject end = d->EndDate;
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  Release(start);
  Release(end);
}

bool ReadInteger(REALobject date, const char* name, int32_t* out) {
  auto get = KZQ_HOST(REALGetPropValueInteger);
  return get != nullptr && get(date, name, out) != 0;
}

void ReadDouble(REALobject date, const char* name, double* out) {
  if (auto get = KZQ_HOST(REALGetPropValueDouble)) {
    double value = 0;
    if (get(date, name, &value) != 0) *out = value;
  }
}

bool ReadFields(REALobject date, int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                int32_t* second) {
  return ReadInteger(date, "Year", year) && ReadInteger(date, "Month", month) && ReadInteger(date, "Day", day) &&
         ReadInteger(date, "Hour", hour) && ReadInteger(date, "Minute", minute) && ReadInteger(date, "Second", second);
}

template <typename T>
void Exchange(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

// DateDifferenceKZQ.Calc: the span between two dates, the earlier first.
RBBoolean CalcDates(REALobject self, REALobject startDate, REALobject endDate) {
  DateDifferenceData* d = Data(self);
  if (startDate == nullptr || endDate == nullptr) {
    Clear(d);
    return 0;
  }
  // The new dates are held before the old ones go, in case they are the same.
  Hold(startDate);
  Hold(endDate);
  Clear(d);
  d->StartDate = startDate;
  d->EndDate = endDate;

  if (!ReadFields(startDate, &d->StartYear, &d->StartMonth, &d->StartDay, &d->StartHour, &d->StartMinute,
                  &d->StartSecond) ||
      !ReadFields(endDate, &d->EndYear, &d->EndMonth, &d->EndDay, &d->EndHour, &d->EndMinute, &d->EndSecond)) {
    return 0;
  }
  ReadDouble(endDate, "TotalSeconds", &d->EndTotalSeconds);
  ReadDouble(startDate, "TotalSeconds", &d->StartTotalSeconds);

  kzq::CalendarFields start{d->StartYear, d->StartMonth, d->StartDay, d->StartHour, d->StartMinute, d->StartSecond};
  kzq::CalendarFields end{d->EndYear, d->EndMonth, d->EndDay, d->EndHour, d->EndMinute, d->EndSecond};
  if (kzq::IsLater(start, end)) {
    Exchange(d->StartDate, d->EndDate);
    Exchange(d->StartYear, d->EndYear);
    Exchange(d->StartMonth, d->EndMonth);
    Exchange(d->StartDay, d->EndDay);
    Exchange(d->StartHour, d->EndHour);
    Exchange(d->StartMinute, d->EndMinute);
    Exchange(d->StartSecond, d->EndSecond);
    Exchange(d->StartTotalSeconds, d->EndTotalSeconds);
    Exchange(start, end);
    d->Swap = 1;
  }

  d->TotalSeconds = d->EndTotalSeconds - d->StartTotalSeconds;
  d->TotalDay = kzq::WholeDays(d->TotalSeconds);
  const kzq::CalendarSpan span = kzq::SpanBetween(start, end);
  d->Day = span.days;
  d->Month = span.months;
  d->Year = span.years;
  d->Hour = span.hours;
  d->Minute = span.minutes;
  d->Second = span.seconds;
  d->Ready = 1;
  return 1;
}

// The constructor without dates does nothing; the instance starts zeroed.
void ConstructEmpty(REALobject) {}

void ConstructWithDates(REALobject self, REALobject startDate, REALobject endDate) {
  CalcDates(self, startDate, endDate);
}

RBBoolean isLeapYear(int32_t year) { return kzq::IsLeapYear(year) ? 1 : 0; }

void DateDifferenceDesturctor(REALobject self) { Clear(Data(self)); }

double GetDouble(REALobject self, intptr_t offset) { return FieldAt<double>(Data(self), offset); }

// Stores the value; nothing is recalculated.
void SetDouble(REALobject self, intptr_t offset, double value) { SetFieldAt(Data(self), offset, value); }

// DifferenceKZQ: a Date extension giving a new calculated DateDifferenceKZQ, or nil.
REALobject DifferenceKZQ(REALobject startDate, REALobject endDate) {
  auto newInstance = KZQ_HOST(PluginNewInstance);
  if (newInstance == nullptr) return nullptr;
  REALobject self = newInstance("DateDifferenceKZQ");
  if (self == nullptr) return nullptr;
  if (CalcDates(self, startDate, endDate) != 0) return self;
  Release(self);
  return nullptr;
}

void ExitKZQ(int32_t code) { kzq::ExitProcess(code); }
void AbortKZQ() { kzq::AbortProcess(); }
void CrashNiceKZQ() { kzq::CrashNice(); }
void CrashUglyKZQ() { kzq::CrashUgly(); }

// One element of the split: the field's bytes as UTF-8, with each run of
// doubled quotes collapsed to one quote.
REALstring BuildElement(std::string_view field, std::string_view quote) {
  if (quote.empty() || field.empty() || !kzq::HasDoubledQuote(field, quote)) {
    return REALBuildUnicodeString(field.data(), static_cast<int64_t>(field.size()), kzq::encoding::kUTF8);
  }
  char* buffer = static_cast<char*>(AllocateMemory(static_cast<int64_t>(field.size()) + 2));
  if (buffer == nullptr) return nullptr;
  std::memcpy(buffer, field.data(), field.size());
  const size_t length = kzq::CollapseDoubledQuotes(buffer, field.size(), quote);
  REALstring element = REALBuildUnicodeString(buffer, static_cast<int64_t>(length), kzq::encoding::kUTF8);
  FreeMemory(buffer);
  return element;
}

struct SplitContext {
  REALarray result;
  std::string_view quote;
};

void AppendField(void* context, std::string_view field) {
  auto* c = static_cast<SplitContext*>(context);
  REALstring element = BuildElement(field, c->quote);
  StringArrayAppend(c->result, element);
  REALUnlockString(element);
}

// SplitCommaSeparatedValuesKZQ: a new array of the fields of one line.
REALarray SplitCSV(REALstring text, REALstring delimiter, REALstring quote) {
  REALarray result = NewStringArray(-1);
  if (result == nullptr) return nullptr;
  rbText t(text);
  rbText d(delimiter);
  rbText q(quote);
  const std::string_view textBytes(t.GetUTF8(), static_cast<size_t>(t.GetUTF8Length()));
  const std::string_view delimiterBytes(d.GetUTF8(), static_cast<size_t>(d.GetUTF8Length()));
  const std::string_view quoteBytes(q.GetUTF8(), static_cast<size_t>(q.GetUTF8Length()));
  if (delimiterBytes.empty() || textBytes.empty()) {
    StringArrayAppend(result, text);
    return result;
  }
  SplitContext context{result, quoteBytes};
  kzq::SplitFields(textBytes, delimiterBytes, quoteBytes, &AppendField, &context);
  return result;
}

#define KZQ_FIELD(name, type) \
  {nullptr, #name, type, 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(DateDifferenceData, name), 0, 0, 0, 0, 0}
#define KZQ_DOUBLE(name)                                                                                         \
  {nullptr, #name, "Double", 6, Proc(&GetDouble), Proc(&SetDouble), offsetof(DateDifferenceData, name), 0, 0, 0, \
   0, 0}

REALproperty dateDifferenceProperties[] = {
    KZQ_FIELD(Month, "Integer"),       KZQ_FIELD(Year, "Integer"),        KZQ_FIELD(Day, "Integer"),
    KZQ_FIELD(Hour, "Integer"),        KZQ_FIELD(Second, "Integer"),      KZQ_FIELD(Minute, "Integer"),
    KZQ_FIELD(Swap, "Boolean"),        KZQ_FIELD(Ready, "Boolean"),       KZQ_FIELD(StartDate, "Date"),
    KZQ_FIELD(EndDate, "Date"),        KZQ_FIELD(StartMonth, "Integer"),  KZQ_FIELD(StartYear, "Integer"),
    KZQ_FIELD(StartDay, "Integer"),    KZQ_FIELD(StartHour, "Integer"),   KZQ_FIELD(StartSecond, "Integer"),
    KZQ_FIELD(StartMinute, "Integer"), KZQ_FIELD(EndMonth, "Integer"),    KZQ_FIELD(EndYear, "Integer"),
    KZQ_FIELD(EndDay, "Integer"),      KZQ_FIELD(EndHour, "Integer"),     KZQ_FIELD(EndSecond, "Integer"),
    KZQ_FIELD(EndMinute, "Integer"),   KZQ_FIELD(TotalDay, "Integer"),    KZQ_DOUBLE(StartTotalSeconds),
    KZQ_DOUBLE(EndTotalSeconds),       KZQ_DOUBLE(TotalSeconds),
};

#undef KZQ_FIELD
#undef KZQ_DOUBLE

REALmethodDefinition dateDifferenceMethods[] = {
    {Proc(&CalcDates), nullptr, "Calc(StartDate as date, EndDate as date) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&ConstructEmpty), nullptr, "Constructor", kMethodFlags, 0, nullptr},
    {Proc(&ConstructWithDates), nullptr, "Constructor(StartDate as date, EndDate as date)", kMethodFlags, 0, nullptr},
};

REALmethodDefinition dateDifferenceSharedMethods[] = {
    {Proc(&isLeapYear), nullptr, "isLeapYear(year as integer) as boolean", kMethodFlags, 0, nullptr},
};

REALmethodDefinition utilGlobalMethods[] = {
    {Proc(&ExitKZQ), nullptr, "ExitKZQ(code as integer)", kMethodFlags, 0, nullptr},
    {Proc(&AbortKZQ), nullptr, "AbortKZQ", kMethodFlags, 0, nullptr},
    {Proc(&DifferenceKZQ), nullptr, "DifferenceKZQ(extends StartDate as date, EndDate as date) as DateDifferenceKZQ",
     kMethodFlags, 0, nullptr},
    {Proc(&CrashNiceKZQ), nullptr, "CrashNiceKZQ", kMethodFlags, 0, nullptr},
    {Proc(&CrashUglyKZQ), nullptr, "CrashUglyKZQ", kMethodFlags, 0, nullptr},
    {Proc(&SplitCSV), nullptr,
     "SplitCommaSeparatedValuesKZQ(text as string, delimiter as string = \",\", quote as string = \"\"\"\") as "
     "string()",
     kMethodFlags, 0, nullptr},
};

REALclassDefinition dateDifferenceClass = ClassRecord({
    .name = "DateDifferenceKZQ",
    .dataSize = sizeof(DateDifferenceData),
    .destructor = &DateDifferenceDesturctor,
    .properties = dateDifferenceProperties,
    .methods = dateDifferenceMethods,
    .sharedMethods = dateDifferenceSharedMethods,
});

REALclassDefinition& DateDifferenceClass() { return dateDifferenceClass; }

}  // namespace

void RegisterPluginParts() {
  SetPluginPartName("Util");
  RegisterClassDefinition(&dateDifferenceClass);
  RegisterGlobalMethods(utilGlobalMethods);
  PluginPartsRegistered();
}
