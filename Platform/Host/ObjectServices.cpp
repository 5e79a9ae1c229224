// The host services through which plug-ins make, count, test and read objects.
#include <cstring>

#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

// The common ground between a property's declared type name and an accessor's C++ type: both are
// reduced to a Kind, and access is granted when the two are equal.
enum class Kind { Integer, UInt32, Int64, UInt64, Double, Single, Boolean, String, Object, Other };

// A name that matches no built-in type is taken for a class name, so "Date" or "MemoryBlock" gives
// Object. Color shares the 32-bit unsigned accessors and currency the Double ones. Ptr, text and
// an empty type give Other, which none of the typed accessors installed below asks for, so those
// properties are refused by them.
Kind KindOfType(const std::string& type) {
  const std::string t = LowerCase(type);
  if (t == "integer" || t == "int32") return Kind::Integer;
  if (t == "uint32" || t == "color") return Kind::UInt32;
  if (t == "int64") return Kind::Int64;
  if (t == "uint64") return Kind::UInt64;
  if (t == "double" || t == "currency") return Kind::Double;
  if (t == "single") return Kind::Single;
  if (t == "boolean") return Kind::Boolean;
  if (t == "string") return Kind::String;
  if (t == "ptr" || t == "text" || t.empty()) return Kind::Other;
  return Kind::Object;
}

// Compile-time counterpart of KindOfType. A type added here needs its names added there too, or
// FindTyped will not match them.
template <typename T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, int32_t>) return Kind::Integer;
  if constexpr (std::is_same_v<T, uint32_t>) return Kind::UInt32;
  if constexpr (std::is_same_v<T, int64_t>) return Kind::Int64;
  if constexpr (std::is_same_v<T, uint64_t>) return Kind::UInt64;
  if constexpr (std::is_same_v<T, double>) return Kind::Double;
  if constexpr (std::is_same_v<T, float>) return Kind::Single;
  if constexpr (std::is_same_v<T, RBBoolean>) return Kind::Boolean;
  if constexpr (std::is_same_v<T, REALstring>) return Kind::String;
  if constexpr (std::is_same_v<T, REALobject>) return Kind::Object;
  return Kind::Other;
}

// Demands the exact kind, without conversion: an Int64 property read through the Integer accessor
// is refused, not truncated. GetProp and SetProp depend on this, because they copy sizeof(T) bytes
// and cast accessor functions to a signature built from T. The nearest class that declares the
// name decides; if its kind differs, an inherited property of the same name is not tried.
const PropertyInfo* FindTyped(REALobject o, const char* name, Kind kind) {
  if (o == nullptr || name == nullptr || o->cls == nullptr) return nullptr;
  const PropertyInfo* p = o->cls->FindProperty(name);
  if (p == nullptr || KindOfType(p->type) != kind) return nullptr;
  return p;
}

template <typename T>
RBBoolean GetProp(REALobject o, const char* name, T* out) {
  const PropertyInfo* p = FindTyped(o, name, KindOf<T>());
  if (p == nullptr || out == nullptr) return 0;
  if (p->fieldGetter) {
    // The offset counts from the data of the class that declares the property, which may be a
    // superclass of the object's class. With owner data at 32 and param 8, the value lies at byte
    // 40 of the instance.
    std::memcpy(out, p->owner->Data(o) + p->param, sizeof(T));
    // The field keeps its own reference, so the caller gets an additional one to release.
    if constexpr (std::is_same_v<T, REALstring>) LockString(*out);
    if constexpr (std::is_same_v<T, REALobject>) ObjectSpace::Lock(*out);
    return 1;
  }
  // What a getter function returns is passed on as it is, with no reference added here.
  if (p->getter == nullptr) return 0;
  *out = reinterpret_cast<T (*)(REALobject, intptr_t)>(p->getter)(o, p->param);
  return 1;
}

template <typename T>
RBBoolean SetProp(REALobject o, const char* name, T value) {
  const PropertyInfo* p = FindTyped(o, name, KindOf<T>());
  if (p == nullptr) return 0;
  if (p->fieldSetter) {
    unsigned char* at = p->owner->Data(o) + p->param;
    if constexpr (std::is_same_v<T, REALstring>) {
      REALstring old;
      // The order matters: the old value is saved, the new one locked and stored, and the old one
      // unlocked last. If the same string is stored again and the field holds its sole reference,
      // unlocking first would destroy it before it is locked.
      std::memcpy(&old, at, sizeof old);
      LockString(value);
      std::memcpy(at, &value, sizeof value);
      UnlockString(old);
    } else if constexpr (std::is_same_v<T, REALobject>) {
      REALobject old;
      std::memcpy(&old, at, sizeof old);
      // Locked before the old object is released, for the same reason as with strings; releasing
      // may also run destructors, which then find the new value already in the field.
      ObjectSpace::Lock(value);
      std::memcpy(at, &value, sizeof value);
      ObjectSpace::Unlock(old);
    } else {
      std::memcpy(at, &value, sizeof value);
    }
    return 1;
  }
  if (p->setter == nullptr) return 0;
  // No reference is added for a setter function; it receives the caller's value unchanged.
  reinterpret_cast<void (*)(REALobject, intptr_t, T)>(p->setter)(o, p->param, value);
  return 1;
}

// An unknown class name gives null, as FindClass finds nothing to instantiate. Otherwise the
// caller owns the single reference of the new object.
REALobject NewInstance(const char* className) {
  if (className == nullptr) return nullptr;
  return ObjectSpace::Get().NewInstance(className);
}
void LockObject(REALobject o) { ObjectSpace::Lock(o); }
void UnlockObject(REALobject o) { ObjectSpace::Unlock(o); }
ClassInfo* ObjectType(const char* name) { return name != nullptr ? ObjectSpace::Get().FindClass(name) : nullptr; }
RBBoolean ObjectIsa(REALobject o, ClassInfo* c) {
  return o != nullptr && c != nullptr && o->cls != nullptr && o->cls->IsA(c) ? 1 : 0;
}
// Searches the object's class first and then its superclasses. The result carries no type, so the
// caller must cast it to the signature that the declaration describes.
void* LoadObjectMethod(REALobject o, const char* declaration) {
  if (o == nullptr || o->cls == nullptr || declaration == nullptr) return nullptr;
  return o->cls->FindMethod(declaration);
}
void* LoadGlobalMethod(const char* module, const char* declaration) {
  if (declaration == nullptr) return nullptr;
  // Module "Files" with declaration "Open(path as String)" is looked up as "Files.Open(path as
  // String)"; a null or empty module leaves the declaration alone.
  std::string key = module != nullptr && *module != '\0' ? std::string(module) + "." + declaration : declaration;
  // Functions provided to the host come first, so one of them hides a framework function with the
  // same declaration.
  const Member* m = Host::Get().Find(key);
  if (m != nullptr) return m->function;
  // The framework's own functions belong to no module.
  return module == nullptr || *module == '\0' ? ObjectSpace::Get().FindGlobalMethod(declaration) : nullptr;
}
// Null means that no class of the object handles the event, which a plug-in has to test before
// calling.
void* GetEventInstance(REALobject o, intptr_t slot) { return ObjectSpace::EventHandler(o, slot); }

// Text properties: the value is a text handle, owned by the caller when it
// comes from a getter function, locked through the text services when read
// from a field.
RBBoolean GetTextProp(REALobject o, const char* name, void** out) {
  if (o == nullptr || name == nullptr || o->cls == nullptr || out == nullptr) return 0;
  const PropertyInfo* p = o->cls->FindProperty(name);
  // The type is compared directly because KindOfType puts text under Other, together with ptr and
  // untyped properties.
  if (p == nullptr || !EqualsNoCase(p->type, "text")) return 0;
  if (p->fieldGetter) {
    std::memcpy(out, p->owner->Data(o) + p->param, sizeof *out);
    LockText(static_cast<REALtext>(*out));
    return 1;
  }
  if (p->getter == nullptr) return 0;
  *out = reinterpret_cast<void* (*)(REALobject, intptr_t)>(p->getter)(o, p->param);
  return 1;
}

}  // namespace

// Casting to void* drops the signature, so nothing checks that a template argument fits its
// service name. Getter and setter of a pair must use the same T, and that T must be the type
// plug-ins pass under the name.
void InstallObjectServices(Host& host) {
  host.Provide("PluginNewInstance", reinterpret_cast<void*>(&NewInstance));
  host.Provide("REALLockObject", reinterpret_cast<void*>(&LockObject));
  host.Provide("REALUnlockObject", reinterpret_cast<void*>(&UnlockObject));
  host.Provide("pluginObjectType", reinterpret_cast<void*>(&ObjectType));
  host.Provide("RuntimeObjectIsa", reinterpret_cast<void*>(&ObjectIsa));
  host.Provide("REALLoadObjectMethod", reinterpret_cast<void*>(&LoadObjectMethod));
  host.Provide("REALLoadGlobalMethod", reinterpret_cast<void*>(&LoadGlobalMethod));
  host.Provide("GetEventInstance", reinterpret_cast<void*>(&GetEventInstance));
  host.Provide("REALGetPropValueInteger", reinterpret_cast<void*>(&GetProp<int32_t>));
  host.Provide("REALSetPropValueInteger", reinterpret_cast<void*>(&SetProp<int32_t>));
  host.Provide("REALGetPropValueUInt32", reinterpret_cast<void*>(&GetProp<uint32_t>));
  host.Provide("REALSetPropValueUInt32", reinterpret_cast<void*>(&SetProp<uint32_t>));
  host.Provide("REALGetPropValueInt64", reinterpret_cast<void*>(&GetProp<int64_t>));
  host.Provide("REALSetPropValueInt64", reinterpret_cast<void*>(&SetProp<int64_t>));
  host.Provide("REALGetPropValueUInt64", reinterpret_cast<void*>(&GetProp<uint64_t>));
  host.Provide("REALSetPropValueUInt64", reinterpret_cast<void*>(&SetProp<uint64_t>));
  host.Provide("REALGetPropValueDouble", reinterpret_cast<void*>(&GetProp<double>));
  host.Provide("REALSetPropValueDouble", reinterpret_cast<void*>(&SetProp<double>));
  host.Provide("REALGetPropValueSingle", reinterpret_cast<void*>(&GetProp<float>));
  host.Provide("REALSetPropValueSingle", reinterpret_cast<void*>(&SetProp<float>));
  host.Provide("REALGetPropValueBoolean", reinterpret_cast<void*>(&GetProp<RBBoolean>));
  host.Provide("REALSetPropValueBoolean", reinterpret_cast<void*>(&SetProp<RBBoolean>));
  host.Provide("REALGetPropValueString", reinterpret_cast<void*>(&GetProp<REALstring>));
  host.Provide("REALSetPropValueString", reinterpret_cast<void*>(&SetProp<REALstring>));
  host.Provide("REALGetPropValueObject", reinterpret_cast<void*>(&GetProp<REALobject>));
  host.Provide("REALSetPropValueObject", reinterpret_cast<void*>(&SetProp<REALobject>));
  host.Provide("REALGetPropValueText", reinterpret_cast<void*>(&GetTextProp));
  // Older hosts' names of the Integer accessors.
  host.Provide("REALGetPropValueInt", reinterpret_cast<void*>(&GetProp<int32_t>));
  host.Provide("REALSetPropValueInt", reinterpret_cast<void*>(&SetProp<int32_t>));
}

}  // namespace kzq
