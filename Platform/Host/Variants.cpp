/*
 * Boxes numbers, strings, texts and objects in host objects of the class "Variant" and converts
 * them back on demand. A box is a kind tag and a union; the ...ToVariant functions create it
 * through Make, and the readers reach it through Of, which gives null for whatever is not a
 * variant, so such a value reads as empty. A held string, text or object is locked on the way in
 * and unlocked by Release, and a reader that hands one out locks it once more for its caller. All
 * of this depends on gVariant, so InstallVariantServices must run before the first variant is
 * made. It also publishes the functions as properties and services.
 */
#include "Host/Variants.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "Host/Arrays.h"
#include "Host/CLocale.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

// The kinds are finer than the public type codes: VariantTypeOf reports a signed and an unsigned
// integer of the same width alike, while the readers need to know which member of the union is in
// use.
enum class Kind : int32_t { Nil, Int32, UInt32, Int64, UInt64, Single, Double, Boolean, Color, String, Text, Object };

struct VariantData {
  Kind kind;
  // The kind decides which member is valid: i for Int32, Int64 and Boolean; u for UInt32, UInt64
  // and Color; d for Single and Double; p for String, Text and Object.
  union {
    int64_t i;
    uint64_t u;
    double d;
    void* p;  // REALstring, text or REALobject, locked
  } value;
};

// Null until InstallVariantServices sets it. IsVariant checks for that, but Make and Data use it
// as it is.
ClassInfo* gVariant = nullptr;

// Does not check v. Callers must hold an object that came from Make or passed IsVariant; Of is the
// checked way in.
VariantData* Data(REALobject v) { return reinterpret_cast<VariantData*>(gVariant->Data(v)); }

const VariantData* Of(REALobject v) { return IsVariant(v) ? Data(v) : nullptr; }

// Sets only the kind; the caller must store the matching member of the union next. Null when no
// instance could be created, which the ...ToVariant functions pass on.
REALobject Make(Kind kind) {
  REALobject v = ObjectSpace::Get().NewInstance(gVariant);
  if (v != nullptr) Data(v)->kind = kind;
  return v;
}

// Runs as the class's host destructor and gives back the one lock taken when the value was stored.
// Plain numbers own nothing.
void Release(REALobject v) {
  VariantData* d = Data(v);
  switch (d->kind) {
    case Kind::String: UnlockString(static_cast<REALstring>(d->value.p)); break;
    case Kind::Text: UnlockText(static_cast<REALtext>(d->value.p)); break;
    case Kind::Object: ObjectSpace::Unlock(static_cast<REALobject>(d->value.p)); break;
    default: break;
  }
  // With the kind back at Nil, a further call would find nothing to unlock.
  d->kind = Kind::Nil;
  d->value.u = 0;
}

// Kinds that hold a whole number in 64 bits. Equality, hashing and the test for truth read all of
// them through value.u, whichever integer member was stored.
bool IsIntegral(Kind k) {
  return k == Kind::Int32 || k == Kind::UInt32 || k == Kind::Int64 || k == Kind::UInt64 || k == Kind::Color ||
         k == Kind::Boolean;
}

// A number read from the start of a text, as the language's Val does: blanks,
// a sign, digits, a fraction and an exponent; "&h" for hexadecimal.
double ParseNumber(std::string_view s) {
  // strtoull needs a terminating zero, which a string view does not promise, hence the copy.
  std::string text(s);
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // Reading stops at the first character that is no hexadecimal digit, and no digits at all give
  // 0: "&hFF" is 255.
  if (p[0] == '&' && (p[1] == 'h' || p[1] == 'H')) return static_cast<double>(std::strtoull(p + 2, nullptr, 16));
  return ParseDoubleC(p);
}

// The bytes of a string or text value (a text's in UTF-8).
std::string_view Bytes(const VariantData* d) {
  // The result only points at the characters of the held string or text, so it must not be used
  // after that has been released.
  if (d == nullptr) return {};
  if (d->kind == Kind::String) return StringBytes(static_cast<REALstring>(d->value.p));
  if (d->kind == Kind::Text) return TextBytes(static_cast<REALtext>(d->value.p));
  return {};
}

bool IsTextual(Kind k) { return k == Kind::String || k == Kind::Text; }

// Nil and objects count as 0. Integers beyond 2^53 can be rounded here, which is why AsInt64 and
// AsUInt64 read integer kinds directly.
double AsDouble(const VariantData* d) {
  if (d == nullptr) return 0;
  switch (d->kind) {
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Boolean: return static_cast<double>(d->value.i);
    case Kind::UInt32:
    case Kind::UInt64:
    case Kind::Color: return static_cast<double>(d->value.u);
    case Kind::Single:
    case Kind::Double: return d->value.d;
    case Kind::String:
    case Kind::Text: return ParseNumber(Bytes(d));
    default: return 0;
  }
}

// Converts a double to an integer type, saturating instead of overflowing.
template <typename T>
T Saturate(double x) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast, whose
  // result is then undefined.
  if (std::isnan(x)) return 0;
  if (x <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // For 64-bit types the maximum rounds up as a double, to 2^63 or 2^64. Comparing with >= catches
  // that value too, so the cast only sees numbers that fit. For int64_t, 1e19 becomes
  // 9223372036854775807; -3.9 passes through and is cut to -3.
  if (x >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

int64_t AsInt64(const VariantData* d) {
  if (d == nullptr) return 0;
  if (d->kind == Kind::Int32 || d->kind == Kind::Int64 || d->kind == Kind::Boolean) return d->value.i;
  if (d->kind == Kind::UInt32 || d->kind == Kind::UInt64 || d->kind == Kind::Color) return static_cast<int64_t>(d->value.u);
  if (IsTextual(d->kind)) {
    std::string text(Bytes(d));
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // Hexadecimal text skips the double so that all 64 bits survive: "&hFFFFFFFFFFFFFFFF" gives
    // -1.
    if (p[0] == '&' && (p[1] == 'h' || p[1] == 'H')) return static_cast<int64_t>(std::strtoull(p + 2, nullptr, 16));
    return Saturate<int64_t>(ParseDoubleC(p));
  }
  // Reached by Single and Double, which saturate, and by Nil and objects, which give 0.
  return Saturate<int64_t>(AsDouble(d));
}

uint64_t AsUInt64(const VariantData* d) {
  if (d == nullptr) return 0;
  if (d->kind == Kind::UInt64 || d->kind == Kind::UInt32 || d->kind == Kind::Color) return d->value.u;
  // Going through AsInt64 would cap the value at 2^63 - 1; this way 1e19 is kept, and a negative
  // double gives 0.
  if (d->kind == Kind::Single || d->kind == Kind::Double) return Saturate<uint64_t>(d->value.d);
  return static_cast<uint64_t>(AsInt64(d));
}

// The caller owns the result and must unlock it: either a new string or the held one with one more
// lock. Nil and objects have no string form and give null.
REALstring AsString(const VariantData* d) {
  if (d == nullptr) return nullptr;
  // Used only for integers, which need at most 20 characters and the terminating zero.
  char buffer[64];
  switch (d->kind) {
    case Kind::Nil:
    case Kind::Object: return nullptr;
    case Kind::Text: return NewString(TextBytes(static_cast<REALtext>(d->value.p)), 0x08000100);
    case Kind::String: {
      auto s = static_cast<REALstring>(d->value.p);
      LockString(s);
      return s;
    }
    case Kind::Boolean: return NewString(d->value.i != 0 ? "True" : "False", 0x600);
    case Kind::Int32:
    case Kind::Int64: std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(d->value.i)); break;
    case Kind::UInt32:
    case Kind::UInt64:
    case Kind::Color: std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(d->value.u)); break;
    // A float carries about seven significant digits. Its widened form of 0.1 prints as "0.1"
    // here, where the 15 digits used for Double would show 0.100000001490116.
    case Kind::Single: return NewString(FormatC("%.7g", d->value.d), 0x600);
    case Kind::Double: return NewString(FormatC("%.15g", d->value.d), 0x600);
  }
  return NewString(buffer, 0x600);
}

// Property getters of the class "Variant" (object, accessor parameter).
int32_t PropInt32(REALobject v, intptr_t) { return VariantInt32(v); }
// The getters ignore their second argument, but the accessor signature requires it. They differ
// from the Svc functions below only in having it.
uint32_t PropUInt32(REALobject v, intptr_t) { return VariantUInt32(v); }
int64_t PropInt64(REALobject v, intptr_t) { return VariantInt64(v); }
uint64_t PropUInt64(REALobject v, intptr_t) { return VariantUInt64(v); }
double PropDouble(REALobject v, intptr_t) { return VariantDouble(v); }
float PropSingle(REALobject v, intptr_t) { return VariantSingle(v); }
RBBoolean PropBoolean(REALobject v, intptr_t) { return VariantBoolean(v) ? 1 : 0; }
uint32_t PropColor(REALobject v, intptr_t) { return VariantUInt32(v); }
REALstring PropString(REALobject v, intptr_t) { return VariantString(v); }
void* PropText(REALobject v, intptr_t) { return VariantText(v); }
REALobject PropObject(REALobject v, intptr_t) { return VariantObject(v); }
int32_t PropType(REALobject v, intptr_t) { return VariantTypeOf(v); }

// The getter loses its type here, so its real signature must agree with the type name given beside
// it; nothing checks that. The class must already be registered, because the property is added to
// gVariant.
void AddProperty(const char* name, const char* type, void* getter) {
  PropertyInfo p;
  p.name = name;
  p.type = type;
  p.getter = getter;
  p.owner = gVariant;
  gVariant->properties.push_back(p);
}

// Services: variants in, plain values out (references owned by the caller).
int32_t SvcToInt32(REALobject v) { return VariantInt32(v); }
uint32_t SvcToUInt32(REALobject v) { return VariantUInt32(v); }
int64_t SvcToInt64(REALobject v) { return VariantInt64(v); }
uint64_t SvcToUInt64(REALobject v) { return VariantUInt64(v); }
double SvcToDouble(REALobject v) { return VariantDouble(v); }
float SvcToSingle(REALobject v) { return VariantSingle(v); }
RBBoolean SvcToBoolean(REALobject v) { return VariantBoolean(v) ? 1 : 0; }
REALstring SvcToString(REALobject v) { return VariantString(v); }
void* SvcToText(REALobject v) { return VariantText(v); }
REALobject SvcToObject(REALobject v) { return VariantObject(v); }
int32_t SvcHash(REALobject v) { return VariantHashOf(v); }
REALobject SvcFromInt32(int32_t n) { return Int32ToVariant(n); }
REALobject SvcFromString(REALstring s) { return StringToVariant(s); }
// An array, or a variant holding one, is of type 4096 plus its element's
// type code (4096 alone for element types without a code of their own).
int32_t ArrayVarType(REALobject a) {
  switch (ArrayElementTypeOf(a)) {
    case kArrayInteger: return 4096 + kTypeInt32;
    case kArrayInt64: return 4096 + kTypeInt64;
    case kArraySingle: return 4096 + kTypeSingle;
    case kArrayDouble: return 4096 + kTypeDouble;
    case kArrayString: return 4096 + kTypeString;
    case kArrayObject: return 4096 + kTypeObject;
    case kArrayBoolean: return 4096 + kTypeBoolean;
    case kArrayColor: return 4096 + kTypeColor;
    case kArrayText: return 4096 + kTypeText;
    default: return 4096;
  }
}
int32_t VarType(REALobject v) {
  const VariantData* d = Of(v);
  // Looks through a variant at the object inside it, so a bare array and a variant holding the
  // same array give the same code. An object that is neither array nor variant ends at kTypeNil.
  REALobject held = d != nullptr && d->kind == Kind::Object ? static_cast<REALobject>(d->value.p) : v;
  if (IsArray(held)) return ArrayVarType(held);
  return VariantTypeOf(v);
}
REALobject SvcFromInt64(int64_t n) { return Int64ToVariant(n); }
REALobject SvcFromDouble(double x) { return DoubleToVariant(x); }
REALobject SvcFromSingle(float x) { return SingleToVariant(x); }
REALobject SvcFromBoolean(RBBoolean b) { return BooleanToVariant(b != 0); }

}  // namespace

REALobject Int32ToVariant(int32_t v) {
  REALobject o = Make(Kind::Int32);
  // Widening keeps the sign, so -1 sets all 64 bits and matches an Int64 variant of -1 when
  // value.u is compared.
  if (o != nullptr) Data(o)->value.i = v;
  return o;
}
REALobject UInt32ToVariant(uint32_t v) {
  REALobject o = Make(Kind::UInt32);
  if (o != nullptr) Data(o)->value.u = v;
  return o;
}
REALobject Int64ToVariant(int64_t v) {
  REALobject o = Make(Kind::Int64);
  if (o != nullptr) Data(o)->value.i = v;
  return o;
}
REALobject UInt64ToVariant(uint64_t v) {
  REALobject o = Make(Kind::UInt64);
  if (o != nullptr) Data(o)->value.u = v;
  return o;
}
REALobject DoubleToVariant(double v) {
  REALobject o = Make(Kind::Double);
  if (o != nullptr) Data(o)->value.d = v;
  return o;
}
REALobject SingleToVariant(float v) {
  REALobject o = Make(Kind::Single);
  // A float converts to double exactly, so VariantSingle gives back the very same number.
  if (o != nullptr) Data(o)->value.d = v;
  return o;
}
REALobject BooleanToVariant(bool v) {
  REALobject o = Make(Kind::Boolean);
  if (o != nullptr) Data(o)->value.i = v ? 1 : 0;
  return o;
}
REALobject ColorToVariant(uint32_t v) {
  REALobject o = Make(Kind::Color);
  if (o != nullptr) Data(o)->value.u = v;
  return o;
}
REALobject StringToVariant(REALstring s) {
  REALobject o = Make(Kind::String);
  if (o != nullptr) {
    // The lock is the variant's own reference and leaves the caller's untouched. It is taken only
    // once the variant exists, so a failed creation leaves no lock behind.
    LockString(s);
    Data(o)->value.p = s;
  }
  return o;
}
REALobject TextToVariant(void* text) {
  REALobject o = Make(Kind::Text);
  if (o != nullptr) {
    LockText(static_cast<REALtext>(text));
    Data(o)->value.p = text;
  }
  return o;
}
REALobject ObjectToVariant(REALobject obj) {
  // A null object becomes a Nil variant rather than an Object holding null, so it reports
  // kTypeNil, equals other Nil values and leaves Release nothing to unlock.
  REALobject o = Make(obj != nullptr ? Kind::Object : Kind::Nil);
  if (o != nullptr && obj != nullptr) {
    ObjectSpace::Lock(obj);
    Data(o)->value.p = obj;
  }
  return o;
}

// Accepts classes derived from "Variant" as well. Before the class is registered the answer is
// false for everything, so the readers then see no variant at all.
bool IsVariant(REALobject o) { return o != nullptr && gVariant != nullptr && o->cls != nullptr && o->cls->IsA(gVariant); }

int32_t VariantTypeOf(REALobject v) {
  const VariantData* d = Of(v);
  if (d == nullptr) return kTypeNil;
  switch (d->kind) {
    case Kind::Nil: return kTypeNil;
    case Kind::Int32:
    case Kind::UInt32: return kTypeInt32;
    case Kind::Int64:
    case Kind::UInt64: return kTypeInt64;
    case Kind::Single: return kTypeSingle;
    case Kind::Double: return kTypeDouble;
    case Kind::Boolean: return kTypeBoolean;
    case Kind::Color: return kTypeColor;
    case Kind::String: return kTypeString;
    case Kind::Text: return kTypeText;
    case Kind::Object: return kTypeObject;
  }
  return kTypeNil;
}

// The narrow integer readers keep the low 32 bits of the 64-bit result and do not saturate: a
// Double of 1e10 reads as 1410065408.
int32_t VariantInt32(REALobject v) { return static_cast<int32_t>(VariantInt64(v)); }
uint32_t VariantUInt32(REALobject v) { return static_cast<uint32_t>(VariantUInt64(v)); }
int64_t VariantInt64(REALobject v) { return AsInt64(Of(v)); }
uint64_t VariantUInt64(REALobject v) { return AsUInt64(Of(v)); }
double VariantDouble(REALobject v) { return AsDouble(Of(v)); }
float VariantSingle(REALobject v) { return static_cast<float>(AsDouble(Of(v))); }

bool VariantBoolean(REALobject v) {
  const VariantData* d = Of(v);
  if (d == nullptr) return false;
  if (IsTextual(d->kind)) {
    std::string_view s = Bytes(d);
    // Only these two words, in any letter case, are special. Other text falls through to the last
    // line and is true when the number read from it is not zero.
    if (EqualsNoCase(s, "true")) return true;
    if (EqualsNoCase(s, "false")) return false;
  }
  if (d->kind == Kind::Object) return d->value.p != nullptr;
  if (IsIntegral(d->kind)) return d->value.u != 0;
  return AsDouble(d) != 0;
}

REALstring VariantString(REALobject v) { return AsString(Of(v)); }

void* VariantText(REALobject v) {
  const VariantData* d = Of(v);
  if (d == nullptr) return nullptr;
  if (d->kind == Kind::Text) {
    // The caller gets a reference of its own, independent of how long the variant lives.
    LockText(static_cast<REALtext>(d->value.p));
    return d->value.p;
  }
  // Other values become text through their string form.
  StringRef s(AsString(d));
  if (s.get() == nullptr) return nullptr;
  const uint32_t e = s.encoding();
  // BuildText takes an encoding by name, so the string's code is translated first. Bytes without a
  // declared encoding (0xFFFF) are read as ISO-8859-1, as they are elsewhere in the host.
  const char* name = e == 0x600   ? "US-ASCII"
                     : e == 0x201 || e == 0xFFFF ? "ISO-8859-1"
                     : e == 0x500 ? "windows-1252"
                     : e == 0     ? "macintosh"
                                  : "UTF-8";
  return BuildText(s.bytes().data(), s.bytes().size(), name);
}

// Gives no object for other kinds, not even a wrapped number. A returned object carries a lock
// that the caller must release.
REALobject VariantObject(REALobject v) {
  const VariantData* d = Of(v);
  if (d == nullptr || d->kind != Kind::Object) return nullptr;
  auto o = static_cast<REALobject>(d->value.p);
  ObjectSpace::Lock(o);
  return o;
}

int32_t VariantHashOf(REALobject v) {
  const VariantData* d = Of(v);
  if (d == nullptr || d->kind == Kind::Nil) return 0;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Takes in one byte at a time by exclusive or and a multiplication. The arithmetic is unsigned
    // and wraps at 64 bits by design, and the order of the bytes matters.
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  switch (d->kind) {
    case Kind::String:
    case Kind::Text:
      for (char c : Bytes(d)) {
        // VariantsEqual ignores letter case, so "ABC" and "abc" must hash alike. String and Text
        // share this path for the same reason.
        const char lower = AsciiLower(c);
        mix(&lower, 1);
      }
      break;
    // Hashes the address, not the contents, in line with VariantsEqual, which compares objects by
    // identity.
    case Kind::Object: mix(&d->value.p, sizeof d->value.p); break;
    default: {
      // Equal numbers hash alike whatever their type.
      const double x = AsDouble(d);
      // A whole number is hashed as a 64-bit integer, so Int32 5 and Double 5.0 mix the same
      // bytes, and -0.0 mixes those of 0. The bound keeps the cast of a double inside the range of
      // int64_t.
      if (x == std::trunc(x) && std::fabs(x) < 9.2e18) {
        // Integer kinds use their stored bits and not the rounded double x, so 2^53 and 2^53 + 1
        // feed different bytes to the hash.
        const int64_t i = IsIntegral(d->kind) ? static_cast<int64_t>(d->value.u) : static_cast<int64_t>(x);
        mix(&i, sizeof i);
      } else {
        mix(&x, sizeof x);
      }
    }
  }
  // Folds the upper half into the lower, so that all 64 bits influence the 32 that are returned.
  return static_cast<int32_t>(h ^ (h >> 32));
}

bool VariantsEqual(REALobject a, REALobject b) {
  const VariantData* x = Of(a);
  const VariantData* y = Of(b);
  // Whatever is not a variant, null included, counts as Nil here, so null equals a Nil variant.
  const Kind kx = x != nullptr ? x->kind : Kind::Nil;
  const Kind ky = y != nullptr ? y->kind : Kind::Nil;
  if (kx == Kind::Nil || ky == Kind::Nil) return kx == ky;
  // Text equals only text: the string "5" and the number 5 differ, although the string would
  // convert to 5. String and Text compare with each other by their bytes.
  if (IsTextual(kx) || IsTextual(ky)) return IsTextual(kx) && IsTextual(ky) && EqualsNoCase(Bytes(x), Bytes(y));
  if (kx == Kind::Object || ky == Kind::Object) {
    return kx == ky && x->value.p == y->value.p;
  }
  // Integers are compared exactly, since as doubles 2^53 and 2^53 + 1 would look equal. Once a
  // Single or Double is involved, the line below decides, so Int32 5 equals Double 5.0.
  if (IsIntegral(kx) && IsIntegral(ky)) return x->value.u == y->value.u;
  return AsDouble(x) == AsDouble(y);
}

void InstallVariantServices(Host& host) {
  ObjectSpace& space = ObjectSpace::Get();
  // Has to come first: the calls below add to the class that gVariant points to, and the size
  // given here is what Data relies on for room behind each instance.
  gVariant = space.AddClass("Variant", "", sizeof(VariantData));
  // Without this, the strings, texts and objects held by variants would keep their locks after the
  // variant is gone.
  gVariant->hostDestructor = &Release;
  AddProperty("Type", "Integer", reinterpret_cast<void*>(&PropType));
  AddProperty("IntegerValue", "Integer", reinterpret_cast<void*>(&PropInt32));
  AddProperty("Int32Value", "Int32", reinterpret_cast<void*>(&PropInt32));
  AddProperty("UInt32Value", "UInt32", reinterpret_cast<void*>(&PropUInt32));
  AddProperty("Int64Value", "Int64", reinterpret_cast<void*>(&PropInt64));
  AddProperty("LongValue", "Int64", reinterpret_cast<void*>(&PropInt64));
  AddProperty("UInt64Value", "UInt64", reinterpret_cast<void*>(&PropUInt64));
  AddProperty("DoubleValue", "Double", reinterpret_cast<void*>(&PropDouble));
  AddProperty("SingleValue", "Single", reinterpret_cast<void*>(&PropSingle));
  AddProperty("BooleanValue", "Boolean", reinterpret_cast<void*>(&PropBoolean));
  AddProperty("ColorValue", "Color", reinterpret_cast<void*>(&PropColor));
  AddProperty("StringValue", "String", reinterpret_cast<void*>(&PropString));
  AddProperty("TextValue", "Text", reinterpret_cast<void*>(&PropText));
  AddProperty("ObjectValue", "Object", reinterpret_cast<void*>(&PropObject));

  // Services are looked up by name and passed as untyped pointers, so each name stands for a fixed
  // signature that its callers must share. Two names may lead to one function, as
  // "IntegerToVariant" and "Int32ToVariant" do.
  host.Provide("VariantToInt32", reinterpret_cast<void*>(&SvcToInt32));
  host.Provide("VariantToUInt32", reinterpret_cast<void*>(&SvcToUInt32));
  host.Provide("VariantToInt64", reinterpret_cast<void*>(&SvcToInt64));
  host.Provide("VariantToUInt64", reinterpret_cast<void*>(&SvcToUInt64));
  host.Provide("VariantToDouble", reinterpret_cast<void*>(&SvcToDouble));
  host.Provide("VariantToSingle", reinterpret_cast<void*>(&SvcToSingle));
  host.Provide("VariantToBoolean", reinterpret_cast<void*>(&SvcToBoolean));
  host.Provide("VariantToString", reinterpret_cast<void*>(&SvcToString));
  host.Provide("VariantToText", reinterpret_cast<void*>(&SvcToText));
  host.Provide("VariantToObject", reinterpret_cast<void*>(&SvcToObject));
  host.Provide("VariantHash", reinterpret_cast<void*>(&SvcHash));
  host.Provide("IntegerToVariant", reinterpret_cast<void*>(&SvcFromInt32));
  host.Provide("Int32ToVariant", reinterpret_cast<void*>(&SvcFromInt32));
  host.Provide("StringToVariant", reinterpret_cast<void*>(&SvcFromString));
  host.Provide("Int64ToVariant", reinterpret_cast<void*>(&SvcFromInt64));
  host.Provide("DoubleToVariant", reinterpret_cast<void*>(&SvcFromDouble));
  host.Provide("SingleToVariant", reinterpret_cast<void*>(&SvcFromSingle));
  host.Provide("BooleanToVariant", reinterpret_cast<void*>(&SvcFromBoolean));
  space.AddGlobalMethod("VarType(value As Variant) As Int32", reinterpret_cast<void*>(&VarType));
}

}  // namespace kzq
