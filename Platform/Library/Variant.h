// Variant: a value of any type the class library knows, with the platform's
// type codes. Objects are held by reference and compare by identity.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Library/RuntimeObjects.h"
#include "Library/Text.h"

namespace kzq {

class Date;
class ArrayBase;

// The platform's type codes (VarType). An array's code is VarType::kArray plus
// the code of its elements.
namespace VarType {
inline constexpr int32_t kNil = 0;
inline constexpr int32_t kInteger = 2;
inline constexpr int32_t kLong = 3;  // 64-bit integer
inline constexpr int32_t kSingle = 4;
inline constexpr int32_t kDouble = 5;
inline constexpr int32_t kCurrency = 6;
inline constexpr int32_t kDate = 7;
inline constexpr int32_t kString = 8;
inline constexpr int32_t kObject = 9;
inline constexpr int32_t kBoolean = 11;
inline constexpr int32_t kColor = 16;
inline constexpr int32_t kCString = 18;
inline constexpr int32_t kWString = 19;
inline constexpr int32_t kPString = 20;
inline constexpr int32_t kCFStringRef = 21;
inline constexpr int32_t kWindowPtr = 22;
inline constexpr int32_t kOSType = 23;
inline constexpr int32_t kPtr = 26;
inline constexpr int32_t kStructure = 36;
inline constexpr int32_t kArray = 4096;
}  // namespace VarType

// A 32-bit colour: red in bits 16-23, green 8-15, blue 0-7, alpha above.
struct Color {
  uint32_t value = 0;
  constexpr Color() = default;
  constexpr explicit Color(uint32_t v) : value(v) {}
  constexpr Color(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0) : value((uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b) {}
  constexpr uint8_t Red() const { return uint8_t(value >> 16); }
  constexpr uint8_t Green() const { return uint8_t(value >> 8); }
  constexpr uint8_t Blue() const { return uint8_t(value); }
  constexpr bool operator==(const Color&) const = default;
};

// A fixed-point amount with four decimal places.
struct Currency {
  int64_t tenThousandths = 0;
  static Currency FromDouble(double d);
  double ToDouble() const { return double(tenThousandths) / 10000.0; }
  constexpr bool operator==(const Currency&) const = default;
};

class Variant {
 public:
  Variant() = default;  // nil
  Variant(std::nullptr_t) {}
  Variant(int32_t v) : type_(VarType::kInteger) { u_.i64 = v; }
  Variant(int64_t v) : type_(VarType::kLong) { u_.i64 = v; }
  Variant(uint32_t v) : type_(VarType::kLong) { u_.i64 = v; }
  Variant(float v) : type_(VarType::kSingle) { u_.f64 = v; }
  Variant(double v) : type_(VarType::kDouble) { u_.f64 = v; }
  Variant(bool v) : type_(VarType::kBoolean) { u_.b = v; }
  Variant(Color v) : type_(VarType::kColor) { u_.i64 = v.value; }
  Variant(Currency v) : type_(VarType::kCurrency) { u_.i64 = v.tenThousandths; }
  Variant(const String& v) : type_(VarType::kString), s_(v) {}
  Variant(const char* v) : Variant(String(v)) {}
  Variant(const std::string& v) : Variant(String(v)) {}
  Variant(std::string_view v) : Variant(String(v)) {}
  // Objects; a nil reference gives a nil Variant. A Date reports VarType::kDate,
  // an array VarType::kArray plus its element type.
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Variant(const Ref<T>& o) : Variant(Ref<Object>(o), 0) {}

  // VarType: the type code.
  int32_t Type() const;
  bool IsNil() const { return type_ == VarType::kNil; }
  bool IsObject() const { return type_ == VarType::kObject; }  // any object, Dates and arrays included
  bool IsArray() const;
  bool IsNumeric() const;

  // Conversions, as the platform converts: numbers to each other, Booleans
  // to 1 and 0, text to the number it begins with; nil gives 0, false, "".
  int32_t IntegerValue() const;
  int64_t Int64Value() const;
  double DoubleValue() const;
  bool BooleanValue() const;
  Color ColorValue() const;
  Currency CurrencyValue() const;
  // Text form; raises TypeMismatchException for an object without one (a Date
  // gives its SQLDateTime).
  String StringValue() const;
  Ref<Object> ObjectValue() const { return o_; }  // nil unless an object
  Ref<Date> DateValue() const;
  template <class T>
  Ref<T> As() const {
    return Cast<T>(o_);
  }

  // Equality as dictionary keys use it: objects by identity; numbers by
  // value across their types; text by SameText; otherwise equal type and value.
  bool Equals(const Variant& o) const;
  bool operator==(const Variant& o) const { return Equals(o); }

 private:
  Variant(Ref<Object> o, int);
  int32_t type_ = VarType::kNil;
  union {
    int64_t i64;
    double f64;
    bool b;
  } u_{};
  String s_;
  Ref<Object> o_;
};

// The platform's Variant services.
// Hash: objects by identity; numbers by value; text by its letters without
// regard to case. Equal variants (Equals) give equal hashes.
int32_t VariantHash(const Variant& v);
bool VariantIsArray(const Variant& v);
int32_t VariantGetArrayElementType(const Variant& v);  // VarType::kNil when no array
// The text form (Variant::StringValue): raises TypeMismatchException for an
// object without a text form.
String VariantToString(const Variant& v);

}  // namespace kzq

template <>
struct std::hash<kzq::Variant> {
  size_t operator()(const kzq::Variant& v) const noexcept { return static_cast<size_t>(static_cast<uint32_t>(kzq::VariantHash(v))); }
};
