/*
 * Reaches host variants, dictionaries and dates through services, properties and methods found by
 * name at run time. Small helpers wrap each lookup and turn a nil object, a missing service or a
 * refusal into false or nil, which the public functions pass on as a neutral value. Dictionary
 * calls share one remembered set of method entries, tied to the dictionary used last, and
 * ForgetDictionaryMethods clears it. Dates are filled through a host constructor where one is used
 * and found, otherwise property by property.
 */
#include "Support/HostObjects.h"

namespace {

REALobject NewInstanceOf(const char* className) {
  auto make = KZQ_HOST(PluginNewInstance);
  return make != nullptr ? make(className) : nullptr;
}

void Release(REALobject o) {
  if (o == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(o);
}

// The entry comes back untyped and the caller casts it, so the declaration text and the function
// type in that cast must be changed together.
void* ObjectMethod(REALobject o, const char* declaration) {
  auto load = KZQ_HOST(REALLoadObjectMethod);
  return o != nullptr && load != nullptr ? load(o, declaration) : nullptr;
}

// False covers a nil object, a missing service and a refusal alike. Callers then reset their
// variable instead of relying on what the host left in it.
bool GetInteger(REALobject o, const char* name, int32_t* out) {
  auto get = KZQ_HOST(REALGetPropValueInteger);
  return o != nullptr && get != nullptr && get(o, name, out) != 0;
}

bool SetInteger(REALobject o, const char* name, int32_t value) {
  auto set = KZQ_HOST(REALSetPropValueInteger);
  return o != nullptr && set != nullptr && set(o, name, value) != 0;
}

bool GetDouble(REALobject o, const char* name, double* out) {
  auto get = KZQ_HOST(REALGetPropValueDouble);
  return o != nullptr && get != nullptr && get(o, name, out) != 0;
}

bool SetDouble(REALobject o, const char* name, double value) {
  auto set = KZQ_HOST(REALSetPropValueDouble);
  return o != nullptr && set != nullptr && set(o, name, value) != 0;
}

// The conversion service when the host has it, else the property.
template <typename T, typename Service, typename Getter>
T Convert(REALobject v, Service service, Getter getter, const char* property) {
  // The service also receives a nil variant; the text, string and object conversions return before
  // this point, the numeric and Boolean ones do not.
  if (service != nullptr) return static_cast<T>(service(v));
  T value{};
  if (v != nullptr && getter != nullptr) {
    // A getter that refuses may have written something already, so the value goes back to zero or
    // nil.
    if (!getter(v, property, &value)) value = T{};
  }
  return value;
}

// The last dictionary handled and its three methods.
struct DictionaryMethods {
  // Compared by address only, and no reference is held on it. The entries therefore count for
  // whatever dictionary sits at that address until they are cleared.
  REALobject dictionary = nullptr;
  void* value = nullptr;
  void* setValue = nullptr;
  void* key = nullptr;
};
DictionaryMethods gDictionaryMethods;

// Loads all three entries when the dictionary changes and none otherwise: calls on A, A, B, A load
// them three times. A method that was not found is remembered as null as well, and is not asked
// for again while the same dictionary stays in use.
const DictionaryMethods& MethodsOf(REALobject d) {
  if (gDictionaryMethods.dictionary != d) {
    gDictionaryMethods.value = ObjectMethod(d, "Value(key As Variant) As Variant");
    gDictionaryMethods.setValue = ObjectMethod(d, "Value(key As Variant, Assigns _value As Variant)");
    gDictionaryMethods.key = ObjectMethod(d, "Key(index As Integer) As Variant");
    gDictionaryMethods.dictionary = d;
  }
  return gDictionaryMethods;
}

using DateConstructorGMT = void (*)(REALobject, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double);
using DateConstructorLocal = void (*)(REALobject, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

}  // namespace

// False also means that the host lacks the class or one of the two services, so it does not prove
// that the object is of another class.
bool ObjectIsA(REALobject object, const char* className) {
  if (object == nullptr || className == nullptr) return false;
  auto type = KZQ_HOST(pluginObjectType);
  auto isa = KZQ_HOST(RuntimeObjectIsa);
  if (type == nullptr || isa == nullptr) return false;
  REALclassRef cls = type(className);
  return cls != nullptr && isa(object, cls) != 0;
}

bool IsMemoryBlock(REALobject object) { return ObjectIsA(object, "MemoryBlock"); }
bool IsDictionary(REALobject object) { return ObjectIsA(object, "Dictionary"); }

// Adds a reference that the caller has to release, and hands the same object back so the call can
// stand in a return statement.
REALobject LockObjectAndReturn(REALobject object) {
  if (object != nullptr) {
    if (auto lock = KZQ_HOST(REALLockObject)) lock(object);
  }
  return object;
}

// Nil is answered here without asking the host.
REALtext VariantToText(REALobject v) {
  if (v == nullptr) return nullptr;
  return Convert<REALtext>(v, KZQ_HOST(VariantToText), KZQ_HOST(REALGetPropValueText), "TextValue");
}
REALstring VariantToString(REALobject v) {
  if (v == nullptr) return nullptr;
  return Convert<REALstring>(v, KZQ_HOST(VariantToString), KZQ_HOST(REALGetPropValueString), "StringValue");
}
REALobject VariantToObject(REALobject v) {
  if (v == nullptr) return nullptr;
  return Convert<REALobject>(v, KZQ_HOST(VariantToObject), KZQ_HOST(REALGetPropValueObject), "ObjectValue");
}
// A host Boolean is one byte, and any value other than 0 counts as true.
bool VariantToBoolean(REALobject v) {
  return Convert<RBBoolean>(v, KZQ_HOST(VariantToBoolean), KZQ_HOST(REALGetPropValueBoolean), "BooleanValue") != 0;
}
int32_t VariantToInt32(REALobject v) {
  return Convert<int32_t>(v, KZQ_HOST(VariantToInt32), KZQ_HOST(REALGetPropValueInteger), "Int32Value");
}
uint32_t VariantToUInt32(REALobject v) {
  return Convert<uint32_t>(v, KZQ_HOST(VariantToUInt32), KZQ_HOST(REALGetPropValueUInt32), "UInt32Value");
}
int64_t VariantToInt64(REALobject v) {
  return Convert<int64_t>(v, KZQ_HOST(VariantToInt64), KZQ_HOST(REALGetPropValueInt64), "LongValue");
}
uint64_t VariantToUInt64(REALobject v) {
  return Convert<uint64_t>(v, KZQ_HOST(VariantToUInt64), KZQ_HOST(REALGetPropValueUInt64), "UInt64Value");
}
double VariantToDouble(REALobject v) {
  return Convert<double>(v, KZQ_HOST(VariantToDouble), KZQ_HOST(REALGetPropValueDouble), "DoubleValue");
}
float VariantToSingle(REALobject v) {
  return Convert<float>(v, KZQ_HOST(VariantToSingle), KZQ_HOST(REALGetPropValueSingle), "SingleValue");
}

// Inside the macro the name means the service entry, not this function, so this is no recursion. A
// result of 0 can also mean that the service is missing.
int32_t VariantHash(REALobject v) {
  auto hash = KZQ_HOST(VariantHash);
  return hash != nullptr ? hash(v) : 0;
}

int32_t VariantType(REALobject v) {
  using VarType = int32_t (*)(REALobject);
  // A failed lookup is not remembered, so each later call tries again.
  static VarType varType = nullptr;  // remembered once found
  if (varType == nullptr) {
    if (auto load = KZQ_HOST(REALLoadGlobalMethod)) {
      varType = reinterpret_cast<VarType>(load(nullptr, "VarType(value As Variant) As Int32"));
    }
  }
  if (varType != nullptr) return varType(v);
  // Without the global function the "Type" property answers instead, and nil or an unreadable
  // property gives 0.
  int32_t type = 0;
  if (!GetInteger(v, "Type", &type)) type = 0;
  return type;
}

REALobject NewDictionary() { return NewInstanceOf("Dictionary"); }

REALobject DictionaryValue(REALobject d, REALobject key) {
  if (d == nullptr) return nullptr;
  void* f = MethodsOf(d).value;
  // Host methods take the object itself as first argument, followed by the declared parameters in
  // order.
  return f != nullptr ? reinterpret_cast<REALobject (*)(REALobject, REALobject)>(f)(d, key) : nullptr;
}

void DictionarySetValue(REALobject d, REALobject key, REALobject value) {
  if (d == nullptr) return;
  void* f = MethodsOf(d).setValue;
  // The assigned value comes last, as in the declaration under which the entry was loaded.
  if (f != nullptr) reinterpret_cast<void (*)(REALobject, REALobject, REALobject)>(f)(d, key, value);
}

// The index goes to the host unchecked; DictionaryCount tells how many keys there are.
REALobject DictionaryKey(REALobject d, int32_t index) {
  if (d == nullptr) return nullptr;
  void* f = MethodsOf(d).key;
  return f != nullptr ? reinterpret_cast<REALobject (*)(REALobject, int32_t)>(f)(d, index) : nullptr;
}

int32_t DictionaryCount(REALobject d) {
  int32_t count = 0;
  if (!GetInteger(d, "Count", &count)) count = 0;
  return count;
}

// Call this when a dictionary goes away, because a new object may get the same address and would
// be served with the old entries.
void ForgetDictionaryMethods() { gDictionaryMethods = DictionaryMethods(); }

REALobject NewDate() {
  REALobject date = NewInstanceOf("Date");
  if (date == nullptr) return nullptr;
  void* constructor = ObjectMethod(date, "Constructor()");
  if (constructor == nullptr) {
    // A date whose constructor cannot be run is not handed out; its reference is released and the
    // caller gets nil.
    Release(date);
    return nullptr;
  }
  reinterpret_cast<void (*)(REALobject)>(constructor)(date);
  return date;
}

// Runs no constructor, and a failure to set the seconds goes unreported: the date is returned all
// the same.
REALobject NewDateWithTotalSeconds(double seconds) {
  REALobject date = NewInstanceOf("Date");
  if (date != nullptr) SetDouble(date, "TotalSeconds", seconds);
  return date;
}

double DateTotalSeconds(REALobject date) {
  double seconds = 0;
  // Nil or an unreadable date gives 0, which a caller cannot tell from a date whose total is 0.
  if (!GetDouble(date, "TotalSeconds", &seconds)) seconds = 0;
  return seconds;
}

REALobject NewDateFromFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                             bool gmt) {
  REALobject date = NewInstanceOf("Date");
  if (date == nullptr) return nullptr;
  if (gmt) {
    void* f = ObjectMethod(date,
                           "Constructor(Year as Integer, Month as Integer, Day as Integer, Hour as Integer, "
                           "Minute as Integer, Second as Integer, GMTOffset as Double)");
    if (f != nullptr) {
      reinterpret_cast<DateConstructorGMT>(f)(date, year, month, day, hour, minute, second, 0.0);
      return date;
    }
    // Set ahead of the fields, so that they are entered with the offset already at 0.
    SetDouble(date, "GMTOffset", 0);
  } else {
    void* f = ObjectMethod(date,
                           "Year as Integer, Month as Integer = 1, Day as Integer = 1, hour as Integer = 0, "
                           "minute as Integer = 0, second as Integer = 0");
    if (f != nullptr) {
      reinterpret_cast<DateConstructorLocal>(f)(date, year, month, day, hour, minute, second);
      return date;
    }
  }
  // Reached when no constructor entry was found. The results are not checked, so a refused field
  // leaves the date as it was in that part.
  SetInteger(date, "Year", year);
  SetInteger(date, "Month", month);
  SetInteger(date, "Day", day);
  SetInteger(date, "Hour", hour);
  SetInteger(date, "Minute", minute);
  SetInteger(date, "Second", second);
  return date;
}

namespace {
// Clears the outputs first, so whatever is not read stays 0. If the year reads as 2024 and the
// month fails, the caller gets 2024, 0, 0 and false. An output may be null, but its property is
// still read and can still make the call fail.
bool ReadThree(REALobject date, const char* const names[3], int32_t* a, int32_t* b, int32_t* c) {
  int32_t* outs[3] = {a, b, c};
  for (int32_t* o : outs) {
    if (o != nullptr) *o = 0;
  }
  if (date == nullptr) return false;
  for (int i = 0; i < 3; ++i) {
    int32_t value = 0;
    if (!GetInteger(date, names[i], &value)) return false;
    if (outs[i] != nullptr) *outs[i] = value;
  }
  return true;
}
}  // namespace

bool GetDateFields(REALobject date, int32_t* year, int32_t* month, int32_t* day) {
  // The order of the names must match the order of the outputs passed to ReadThree.
  static const char* const names[3] = {"Year", "Month", "Day"};
  return ReadThree(date, names, year, month, day);
}

bool GetTimeFields(REALobject date, int32_t* hour, int32_t* minute, int32_t* second) {
  static const char* const names[3] = {"Hour", "Minute", "Second"};
  return ReadThree(date, names, hour, minute, second);
}
