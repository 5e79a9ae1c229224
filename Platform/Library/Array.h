// Arrays of the class library: counted objects holding elements of one type,
// whose every index is checked: an index outside 0 to Ubound() raises
// OutOfBoundsException. A Variant holding an array reports VarType::kArray plus
// the element type code.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Library/Introspection.h"
#include "Library/Variant.h"

namespace kzq {

class Date;

class ArrayBase : public Object {
  KZQ_OBJECT(ArrayBase, Object)
  virtual int32_t ElementType() const = 0;  // VarType::kInteger, VarType::kString, ...
  virtual int64_t Ubound() const = 0;       // -1 when empty
  int64_t Count() const { return Ubound() + 1; }
  // Element i as a Variant; raises OutOfBoundsException.
  virtual Variant ElementAsVariant(int64_t i) const = 0;

 protected:
  void CheckIndex(int64_t i) const {
    if (i < 0 || i > Ubound()) RaiseOutOfBoundsException(i, Ubound());
  }
};

namespace detail {
template <class T>
struct ElementTraits {
  static constexpr int32_t code = VarType::kObject;  // Ref<...> and Variant
  static constexpr const char* name = "Object";
};
template <>
struct ElementTraits<int32_t> {
  static constexpr int32_t code = VarType::kInteger;
  static constexpr const char* name = "Integer";
};
template <>
struct ElementTraits<int64_t> {
  static constexpr int32_t code = VarType::kLong;
  static constexpr const char* name = "Int64";
};
template <>
struct ElementTraits<float> {
  static constexpr int32_t code = VarType::kSingle;
  static constexpr const char* name = "Single";
};
template <>
struct ElementTraits<double> {
  static constexpr int32_t code = VarType::kDouble;
  static constexpr const char* name = "Double";
};
template <>
struct ElementTraits<Currency> {
  static constexpr int32_t code = VarType::kCurrency;
  static constexpr const char* name = "Currency";
};
template <>
struct ElementTraits<Ref<Date>> {
  static constexpr int32_t code = VarType::kDate;
  static constexpr const char* name = "Date";
};
template <>
struct ElementTraits<String> {
  static constexpr int32_t code = VarType::kString;
  static constexpr const char* name = "String";
};
template <>
struct ElementTraits<bool> {
  static constexpr int32_t code = VarType::kBoolean;
  static constexpr const char* name = "Boolean";
};
template <>
struct ElementTraits<Color> {
  static constexpr int32_t code = VarType::kColor;
  static constexpr const char* name = "Color";
};
template <>
struct ElementTraits<Variant> {
  static constexpr int32_t code = VarType::kObject;
  static constexpr const char* name = "Variant";
};
template <class T>
struct IsRef : std::false_type {};
template <class U>
struct IsRef<Ref<U>> : std::true_type {
  using Element = U;
};
template <class T>
std::string ArrayTypeName() {
  if constexpr (IsRef<T>::value && !std::is_same_v<T, Ref<Date>>) {
    return IsRef<T>::Element::StaticType().FullName().ToUTF8() + "()";
  } else {
    return std::string(ElementTraits<T>::name) + "()";
  }
}
}  // namespace detail

template <class T>
class Array final : public ArrayBase {
 public:
  // Booleans are kept one per element (std::vector<bool> packs them and
  // hands out no references to them).
  using Storage = std::conditional_t<std::is_same_v<T, bool>, std::deque<bool>, std::vector<T>>;

  Array() = default;
  // count elements of T's default value.
  explicit Array(int64_t count) : items_(count > 0 ? size_t(count) : 0) {}
  Array(std::initializer_list<T> items) : items_(items) {}
  explicit Array(std::vector<T> items) {
    if constexpr (std::is_same_v<T, bool>) {
      items_.assign(items.begin(), items.end());
    } else {
      items_ = std::move(items);
    }
  }

  // "Library.Integer()", "Library.String()", ...; an array of references
  // to a class is named after the class ("Web.WebPage()").
  static const Introspection::TypeInfo& StaticType() {
    static const Introspection::TypeInfo* info =
        new Introspection::TypeInfo(detail::ArrayTypeName<T>(), &ArrayBase::StaticType(), {}, &typeid(Array<T>), __FILE__);
    return *info;
  }
  const Introspection::TypeInfo& Type() const override { return StaticType(); }

  int32_t ElementType() const override { return detail::ElementTraits<T>::code; }
  int64_t Ubound() const override { return int64_t(items_.size()) - 1; }
  Variant ElementAsVariant(int64_t i) const override { return Variant(At(i)); }

  const T& At(int64_t i) const {
    CheckIndex(i);
    return items_[size_t(i)];
  }
  T& At(int64_t i) {
    CheckIndex(i);
    return items_[size_t(i)];
  }
  const T& operator()(int64_t i) const { return At(i); }
  T& operator()(int64_t i) { return At(i); }
  void Set(int64_t i, T value) { At(i) = std::move(value); }

  void Append(T value) { items_.push_back(std::move(value)); }
  // Inserts before index i (0 to Count()).
  void Insert(int64_t i, T value) {
    if (i < 0 || i > Count()) RaiseOutOfBoundsException(i, Ubound());
    items_.insert(items_.begin() + i, std::move(value));
  }
  void Remove(int64_t i) {
    CheckIndex(i);
    items_.erase(items_.begin() + i);
  }
  T Pop() {
    CheckIndex(Ubound());
    T v = std::move(items_.back());
    items_.pop_back();
    return v;
  }
  // Makes the upper bound ub (-1 empties the array).
  void Redim(int64_t ub) { items_.resize(ub >= 0 ? size_t(ub + 1) : 0); }
  void Clear() { items_.clear(); }

  const Storage& Items() const { return items_; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  Storage items_;
};

}  // namespace kzq
