#include "Library/Introspection.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Host/Exceptions.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "Library/RuntimeExceptions.h"

namespace kzq::Introspection {

PropertyInfo::PropertyInfo(String name, String typeName, Getter getter)
    : name_(std::move(name)), typeName_(std::move(typeName)), getter_(std::move(getter)) {}

Variant PropertyInfo::Value(const Ref<Object>& obj) const {
  if (obj.get() == nullptr) RaiseNilObjectException();
  if (owner_ != nullptr && !obj->Type().IsSubclassOf(*owner_)) RaiseIllegalCastException();
  return getter_ ? getter_(*obj) : Variant();
}

KZQ_DEFINE_TYPE(PropertyInfo, "Introspection.PropertyInfo", KZQ_GETTER("Name", Name), KZQ_GETTER("PropertyType", PropertyType))

TypeInfo::TypeInfo(std::string fullName, const TypeInfo* base, std::vector<Ref<PropertyInfo>> properties)
    : fullName_(String(fullName)), base_(base), own_(std::move(properties)) {
  for (Ref<PropertyInfo>& p : own_) p->owner_ = this;
}

String TypeInfo::Name() const {
  std::string_view n = fullName_.Bytes();
  size_t dot = n.rfind('.');
  return dot == std::string_view::npos ? fullName_ : String(n.substr(dot + 1));
}

bool TypeInfo::IsSubclassOf(const TypeInfo& other) const {
  for (const TypeInfo* t = this; t != nullptr; t = t->base_) {
    if (t == &other) return true;
  }
  return false;
}

std::vector<Ref<PropertyInfo>> TypeInfo::GetProperties() const {
  std::vector<const TypeInfo*> chain;
  for (const TypeInfo* t = this; t != nullptr; t = t->base_) chain.push_back(t);
  std::vector<Ref<PropertyInfo>> out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const Ref<PropertyInfo>& p : (*it)->own_) out.push_back(p);
  }
  return out;
}

KZQ_DEFINE_TYPE(TypeInfo, "Introspection.TypeInfo", KZQ_GETTER("FullName", FullName), KZQ_GETTER("Name", Name))

// Host classes: their properties as the host declares them.

namespace {

template <typename T>
T ReadHost(REALobject o, const ::kzq::PropertyInfo& p) {
  T value{};
  if (p.fieldGetter) {
    if (p.owner == nullptr) return value;
    std::memcpy(&value, p.owner->Data(o) + p.param, sizeof value);
    if constexpr (std::is_same_v<T, REALstring>) LockString(value);
    if constexpr (std::is_same_v<T, REALobject>) ObjectSpace::Lock(value);
    return value;
  }
  if (p.getter == nullptr) return value;
  value = reinterpret_cast<T (*)(REALobject, intptr_t)>(p.getter)(o, p.param);
  if (HasPendingException()) {
    if constexpr (std::is_same_v<T, REALstring>) UnlockString(value);
    if constexpr (std::is_same_v<T, REALobject>) ObjectSpace::Unlock(value);
    RuntimeException::Throw(TakePendingException());
  }
  return value;
}

Variant ReadHostProperty(const Object& obj, const ::kzq::PropertyInfo& p) {
  const auto& handle = static_cast<const HostObject&>(obj);
  REALobject o = handle.Handle();
  if (o == nullptr) return Variant();
  const std::string t = LowerCase(p.type);
  if (t == "integer" || t == "int32") return Variant(ReadHost<int32_t>(o, p));
  if (t == "int16") return Variant(int32_t(ReadHost<int16_t>(o, p)));
  if (t == "int8") return Variant(int32_t(ReadHost<int8_t>(o, p)));
  if (t == "uint8" || t == "byte") return Variant(int32_t(ReadHost<uint8_t>(o, p)));
  if (t == "uint16") return Variant(int32_t(ReadHost<uint16_t>(o, p)));
  if (t == "uint32") return Variant(int64_t(ReadHost<uint32_t>(o, p)));
  if (t == "color") return Variant(Color(ReadHost<uint32_t>(o, p)));
  if (t == "int64") return Variant(ReadHost<int64_t>(o, p));
  if (t == "uint64") return Variant(int64_t(ReadHost<uint64_t>(o, p)));
  if (t == "double") return Variant(ReadHost<double>(o, p));
  if (t == "currency") return Variant(Currency::FromDouble(ReadHost<double>(o, p)));
  if (t == "single") return Variant(ReadHost<float>(o, p));
  if (t == "boolean") return Variant(ReadHost<RBBoolean>(o, p) != 0);
  if (t == "string") return Variant(String::Adopt(ReadHost<REALstring>(o, p)));
  if (t == "ptr" || t == "text" || t.empty()) return Variant();
  return Variant(HostObject::Adopt(ReadHost<REALobject>(o, p)));
}

struct HostTypes {
  std::mutex mutex;
  std::unordered_map<ClassInfo*, TypeInfo*> byClass;
  static HostTypes& Get() {
    static auto* h = new HostTypes();
    return *h;
  }
};

}  // namespace

TypeInfo::TypeInfo(ClassInfo* hostClass) : fullName_(String(hostClass->name)), hostClass_(hostClass) {
  base_ = hostClass->super != nullptr ? TypeOfHostClass(hostClass->super).get() : &Object::StaticType();
  for (const ::kzq::PropertyInfo& p : hostClass->properties) {
    if (p.shared) continue;
    const ::kzq::PropertyInfo* info = &p;  // class records live for the process
    auto prop = New<PropertyInfo>(String(p.name), String(p.type),
                                  [info](const Object& o) { return ReadHostProperty(o, *info); });
    prop->owner_ = this;
    own_.push_back(std::move(prop));
  }
}

Ref<TypeInfo> TypeOfHostClass(ClassInfo* cls) {
  if (cls == nullptr) return nullptr;
  HostTypes& h = HostTypes::Get();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.byClass.find(cls);
    if (it != h.byClass.end()) return Ref<TypeInfo>(it->second);
  }
  // Made outside the lock: the base class's record is made first.
  auto* made = new TypeInfo(cls);  // kept for the process
  std::lock_guard<std::mutex> lock(h.mutex);
  auto [it, inserted] = h.byClass.emplace(cls, made);
  if (!inserted) made->Retain();  // another thread won; keep ours alive but unused
  return Ref<TypeInfo>(it->second);
}

Ref<TypeInfo> GetType(const Ref<Object>& o) {
  if (o.get() == nullptr) return nullptr;
  return Ref<TypeInfo>(const_cast<TypeInfo*>(&o->Type()));
}

Ref<TypeInfo> GetType(const Variant& v) { return GetType(v.ObjectValue()); }

}  // namespace kzq::Introspection
