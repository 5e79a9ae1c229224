/*
 * Stores a value under a type code and converts it on request, numbers and colours in a union,
 * text and objects in members of their own. Most conversions go through DoubleValue or Int64Value,
 * so text is read by Val and a Date counts as its total seconds. Equals and VariantHash must be
 * changed together: values that compare equal have to hash alike for use as dictionary keys.
 */
#include "Library/Variant.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "Library/Array.h"
#include "Library/Date.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

// Rounds to the nearest ten-thousandth, halves away from zero: 1.23456 becomes 12345.6 and is
// stored as 12346.
Currency Currency::FromDouble(double d) { return Currency{int64_t(std::llround(d * 10000.0))}; }

// The unused int tells this constructor from the public template. A null reference leaves the type
// at nil, so a variant of kObject type holds an object.
Variant::Variant(Ref<Object> o, int) {
  if (o.get() == nullptr) return;
  type_ = VarType::kObject;
  o_ = std::move(o);
}

int32_t Variant::Type() const {
  // The stored code is kObject for every object; arrays and dates are told apart here by their
  // dynamic type. An array of strings gives 4096 + 8 = 4104.
  if (type_ != VarType::kObject) return type_;
  if (auto* a = dynamic_cast<const ArrayBase*>(o_.get())) return VarType::kArray + a->ElementType();
  if (dynamic_cast<const Date*>(o_.get()) != nullptr) return VarType::kDate;
  return VarType::kObject;
}

bool Variant::IsArray() const { return type_ == VarType::kObject && dynamic_cast<const ArrayBase*>(o_.get()) != nullptr; }

bool Variant::IsNumeric() const {
  switch (type_) {
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
      return true;
    default:
      return false;
  }
}

namespace {
bool IsIntegral(int32_t t) { return t == VarType::kInteger || t == VarType::kLong || t == VarType::kColor; }
}  // namespace

double Variant::DoubleValue() const {
  switch (type_) {
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kColor:
      return double(u_.i64);
    case VarType::kCurrency:
      return double(u_.i64) / 10000.0;
    case VarType::kSingle:
    case VarType::kDouble:
      return u_.f64;
    case VarType::kBoolean:
      return u_.b ? 1.0 : 0.0;
    case VarType::kString:
      return Val(s_);
    case VarType::kObject:
      if (auto d = DateValue()) return d->TotalSeconds();
      return 0.0;
    default:
      return 0.0;
  }
}

int64_t Variant::Int64Value() const {
  if (IsIntegral(type_)) return u_.i64;
  if (type_ == VarType::kBoolean) return u_.b ? 1 : 0;
  // Integer division drops the fraction toward zero: -1.5 is held as -15000 and gives -1.
  if (type_ == VarType::kCurrency) return u_.i64 / 10000;
  double d = DoubleValue();
  if (std::isnan(d)) return 0;
  // The bound is 2 to the 63rd as a double. Converting a double outside the int64_t range is
  // undefined, so such values are clamped and NaN gives 0.
  if (d >= 9.2233720368547758e18) return INT64_MAX;
  if (d <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(d);
}

// Keeps the low 32 bits instead of clamping: 4294967297 gives 1.
int32_t Variant::IntegerValue() const { return int32_t(uint32_t(uint64_t(Int64Value()))); }

bool Variant::BooleanValue() const {
  switch (type_) {
    case VarType::kBoolean:
      return u_.b;
    case VarType::kString: {
      if (SameText(s_, "true")) return true;
      // Text other than "true" counts by its leading number, so "2" is true while "0" and "yes"
      // are false.
      return Val(s_) != 0.0;
    }
    case VarType::kObject:
    case VarType::kNil:
      return false;
    default:
      return DoubleValue() != 0.0;
  }
}

Color Variant::ColorValue() const { return Color(uint32_t(uint64_t(Int64Value()))); }

Currency Variant::CurrencyValue() const {
  // Copied as it is, since a detour through double could lose digits of a large amount.
  if (type_ == VarType::kCurrency) return Currency{u_.i64};
  return Currency::FromDouble(DoubleValue());
}

String Variant::StringValue() const {
  switch (type_) {
    case VarType::kNil:
      return String();
    case VarType::kInteger:
    case VarType::kLong:
      return Str(int64_t(u_.i64));
    case VarType::kSingle:
    case VarType::kDouble:
      return Str(u_.f64);
    case VarType::kCurrency:
      // Shows at least two and at most four decimals: 12.5 gives "12.50" and 1.2345 gives
      // "1.2345".
      return Format(double(u_.i64) / 10000.0, "-0.00##");
    case VarType::kBoolean:
      return Str(u_.b);
    case VarType::kColor: {
      std::string h(Hex(uint32_t(u_.i64)).Bytes());
      // Hex drops leading zeros, so they are put back to make eight digits: 0xFF00 gives
      // "&h0000FF00".
      return String("&h" + std::string(8 - std::min<size_t>(8, h.size()), '0') + h);
    }
    case VarType::kString:
      return s_;
    default:
      break;
  }
  if (auto d = DateValue()) return d->SQLDateTime();
  throw TypeMismatchException("The object has no text form.");
}

Ref<Date> Variant::DateValue() const { return Cast<Date>(o_); }

bool Variant::Equals(const Variant& o) const {
  if (type_ == VarType::kObject || o.type_ == VarType::kObject) return type_ == o.type_ && o_ == o.o_;
  if (type_ == VarType::kNil || o.type_ == VarType::kNil) return type_ == o.type_;
  if (type_ == VarType::kString && o.type_ == VarType::kString) return SameText(s_, o.s_);
  const bool num = IsNumeric() || type_ == VarType::kColor;
  const bool onum = o.IsNumeric() || o.type_ == VarType::kColor;
  if (num && onum) {
    // Compared as integers because doubles cannot tell all integers beyond 2 to the 53rd apart.
    if (IsIntegral(type_) && IsIntegral(o.type_)) return u_.i64 == o.u_.i64;
    return DoubleValue() == o.DoubleValue();
  }
  if (type_ == VarType::kBoolean && o.type_ == VarType::kBoolean) return u_.b == o.u_.b;
  return false;
}

namespace {
// Folds the high bits into the low ones before cutting to 32 bits, so that both halves of the
// input affect the result.
int32_t Fold64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return int32_t(uint32_t(x));
}
}  // namespace

int32_t VariantHash(const Variant& v) {
  // Array codes are reduced to kObject, so arrays hash by identity like other objects.
  switch (v.Type() >= VarType::kArray ? int32_t(VarType::kObject) : v.Type()) {
    case VarType::kNil:
      return 0;
    case VarType::kObject:
    case VarType::kDate: {
      // A plug-in object by the host object itself: its handle may be made
      // anew while the object lives.
      const Object* o = v.ObjectValue().get();
      if (auto* h = dynamic_cast<const HostObject*>(o)) return Fold64(uint64_t(reinterpret_cast<uintptr_t>(h->Handle())));
      return Fold64(uint64_t(reinterpret_cast<uintptr_t>(o)));
    }
    case VarType::kString: {
      // Letters without regard to case, as SameText compares them.
      std::string s = Lowercase(v.StringValue()).ToUTF8();
      uint64_t h = 1469598103934665603ULL;
      for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
      return Fold64(h);
    }
    case VarType::kBoolean:
      return v.BooleanValue() ? 1 : 0;
    default: {
      // Numbers: equal values hash alike whatever their type.
      double d = v.DoubleValue();
      // Whole numbers hash by their integer value, which also brings -0.0 and 0.0 together
      // although their bits differ. The limit keeps the cast within int64_t.
      if (d == std::floor(d) && std::fabs(d) < 9.2e18) return Fold64(uint64_t(int64_t(d)));
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return Fold64(bits);
    }
  }
}

bool VariantIsArray(const Variant& v) { return v.IsArray(); }

int32_t VariantGetArrayElementType(const Variant& v) {
  auto* a = dynamic_cast<const ArrayBase*>(v.ObjectValue().get());
  return a != nullptr ? a->ElementType() : int32_t(VarType::kNil);
}

String VariantToString(const Variant& v) { return v.StringValue(); }

}  // namespace kzq
