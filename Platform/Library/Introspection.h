// Introspection: one TypeInfo per class, its reflected properties, and the
// declaration of both beside each C++ class.
//
//   class Session : public WebSession {
//     KZQ_OBJECT(Session, WebSession)
//     String Login;
//     bool Admin = false;
//     int32_t Count() const;
//   };
//   KZQ_DEFINE_TYPE(Session, "Session.Session",
//                   KZQ_PROPERTY(Login), KZQ_PROPERTY(Admin), KZQ_GETTER("Count", Count))
//
// KZQ_DEFINE_TYPE goes into one source file; KZQ_DEFINE_TYPE_INLINE into a
// header. Properties read as Variants: members or const getters of type bool,
// the integer types, float, double, String, std::string, Color, Currency,
// Variant, or Ref<T> of any object class. A host object's TypeInfo lists its
// class's properties as the host declares them.
//
// Full names are module-qualified, "Module.Class". A name declared without a
// module gets the module of the part of the code base that declares it: the
// layer under Platform/ ("Library.Dictionary", "Web.WebPage"), otherwise the
// top folder ("Inkvale.MainPage"). A class that declares no type of its own
// still has its own TypeInfo through GetType, named from its C++ name
// ("kzq::consolo::ObjectsPage" gives "Consolo.ObjectsPage"; a class outside
// any namespace but kzq is its own module, "ObjectsPage.ObjectsPage"), with
// the properties of its declared bases. Plug-in classes keep the names they
// were registered under ("UUIDKZQ").
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Library/RuntimeObjects.h"
#include "Library/Variant.h"

namespace kzq {
namespace Introspection {

class PropertyInfo : public Object {
  KZQ_OBJECT(PropertyInfo, Object)
  using Getter = std::function<Variant(const Object&)>;
  PropertyInfo(String name, String typeName, Getter getter);

  const String& Name() const { return name_; }
  const String& PropertyType() const { return typeName_; }
  // The property's value read from obj: raises NilObjectException for nil and
  // IllegalCastException for an object that is not of the property's class.
  Variant Value(const Ref<Object>& obj) const;

 private:
  friend class TypeInfo;
  String name_;
  String typeName_;
  Getter getter_;
  const TypeInfo* owner_ = nullptr;
};

class TypeInfo : public Object {
  KZQ_OBJECT(TypeInfo, Object)
  // fullName without a point is qualified by the module of sourceFile (see
  // above); cppClass is the C++ class whose objects have exactly this type.
  TypeInfo(std::string fullName, const TypeInfo* base, std::vector<Ref<PropertyInfo>> properties,
           const std::type_info* cppClass = nullptr, const char* sourceFile = nullptr);
  // The record of a host class (made once per class by GetType).
  explicit TypeInfo(ClassInfo* hostClass);
  // The record of a C++ class that declares no type of its own (made once
  // per class by GetType).
  TypeInfo(const std::type_info& cppClass, const TypeInfo* declaredBase);

  // Module-qualified name, e.g. "ObjectsPage.ObjectsPage"; Name() is the part
  // after the last point.
  const String& FullName() const { return fullName_; }
  String Name() const;
  const TypeInfo* BaseType() const { return base_; }
  bool IsSubclassOf(const TypeInfo& other) const;  // itself included
  ClassInfo* HostClass() const { return hostClass_; }
  const std::type_info* CppClass() const { return cppClass_; }

  // The properties of the class and its bases, the base's first.
  std::vector<Ref<PropertyInfo>> GetProperties() const;

 private:
  String fullName_;
  const TypeInfo* base_ = nullptr;
  ClassInfo* hostClass_ = nullptr;
  const std::type_info* cppClass_ = nullptr;
  std::vector<Ref<PropertyInfo>> own_;
};

// The class record of an object (nil for nil): the record of the object's own
// class, declared or not, one TypeInfo object per class for the life of the
// process, so it serves as a key by identity (a subclass's objects have
// their subclass's record). The library objects that plug-ins hold are
// reached as themselves, never as host objects.
Ref<TypeInfo> GetType(const Ref<Object>& o);
Ref<TypeInfo> GetType(const Variant& v);  // nil unless v holds an object
template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
Ref<TypeInfo> GetType(const Ref<T>& o) {
  return GetType(Ref<Object>(o));
}
// The TypeInfo of a host class (nil for null).
Ref<TypeInfo> TypeOfHostClass(ClassInfo* cls);

}  // namespace Introspection

namespace detail {
template <class V>
Variant ToVariant(const V& v) {
  if constexpr (std::is_same_v<V, bool>) return Variant(v);
  else if constexpr (std::is_same_v<V, std::string>) return Variant(String(v));
  else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4 && std::is_signed_v<V>) return Variant(int32_t(v));
  else if constexpr (std::is_integral_v<V> && sizeof(V) < 4) return Variant(int32_t(v));
  else if constexpr (std::is_integral_v<V>) return Variant(int64_t(v));
  else if constexpr (std::is_enum_v<V>) return Variant(int32_t(v));
  else return Variant(v);
}
template <class V>
const char* TypeNameOf() {
  if constexpr (std::is_same_v<V, bool>) return "Boolean";
  else if constexpr (std::is_integral_v<V> && sizeof(V) <= 4) return "Integer";
  else if constexpr (std::is_integral_v<V>) return "Int64";
  else if constexpr (std::is_enum_v<V>) return "Integer";
  else if constexpr (std::is_same_v<V, float>) return "Single";
  else if constexpr (std::is_same_v<V, double>) return "Double";
  else if constexpr (std::is_same_v<V, String> || std::is_same_v<V, std::string>) return "String";
  else if constexpr (std::is_same_v<V, Color>) return "Color";
  else if constexpr (std::is_same_v<V, Currency>) return "Currency";
  else if constexpr (std::is_same_v<V, Variant>) return "Variant";
  else return "Object";
}
template <class C, class V>
Ref<Introspection::PropertyInfo> MakeProperty(const char* name, V C::*member) {
  return New<Introspection::PropertyInfo>(String(name), String(TypeNameOf<std::decay_t<V>>()),
                           [member](const Object& o) { return ToVariant(static_cast<const C&>(o).*member); });
}
template <class C, class V>
Ref<Introspection::PropertyInfo> MakeProperty(const char* name, V (C::*getter)() const) {
  return New<Introspection::PropertyInfo>(String(name), String(TypeNameOf<std::decay_t<V>>()),
                           [getter](const Object& o) { return ToVariant((static_cast<const C&>(o).*getter)()); });
}
}  // namespace detail

#define KZQ_PROPERTY(member) ::kzq::detail::MakeProperty<KzqSelf>(#member, &KzqSelf::member)
#define KZQ_GETTER(name, getter) ::kzq::detail::MakeProperty<KzqSelf>(name, &KzqSelf::getter)

#define KZQ_DEFINE_TYPE(Class, fullName, ...)                                                            \
  const ::kzq::Introspection::TypeInfo& Class::StaticType() {                                                           \
    using KzqSelf [[maybe_unused]] = Class;                                                                            \
    static const ::kzq::Introspection::TypeInfo* info = new ::kzq::Introspection::TypeInfo(                         \
        fullName, &KzqBase::StaticType(), std::vector<::kzq::Ref<::kzq::Introspection::PropertyInfo>>{__VA_ARGS__},    \
        &typeid(Class), __FILE__);                                                                                     \
    return *info;                                                                                        \
  }
#define KZQ_DEFINE_TYPE_INLINE(Class, fullName, ...) inline KZQ_DEFINE_TYPE(Class, fullName, __VA_ARGS__)

}  // namespace kzq
