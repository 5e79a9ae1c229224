/*
 * Tells at run time which class an object has, what it derives from and which properties can be
 * read from it. Records exist for declared library classes, for host classes, and for C++ classes
 * that declare none of their own; GetType picks between the declared record and one made for the
 * actual C++ class. Records are linked by base_, which IsSubclassOf and GetProperties walk and
 * PropertyInfo::Value checks before it calls a getter. Host and undeclared records are made on
 * first request and kept in two locked tables for the life of the process, so plain pointers to
 * them stay valid.
 */
#include "Library/Introspection.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "Host/CLocale.h"
#include "Host/Exceptions.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "Library/HostValues.h"
#include "Library/RuntimeExceptions.h"

namespace kzq::Introspection {

PropertyInfo::PropertyInfo(String name, String typeName, Getter getter)
    : name_(std::move(name)), typeName_(std::move(typeName)), getter_(std::move(getter)) {}

Variant PropertyInfo::Value(const Ref<Object>& obj) const {
  if (obj.get() == nullptr) RaiseNilObjectException();
  // A getter may cast the object without looking, as ReadHostProperty does, so an object of an
  // unrelated class has to be stopped here. An object of a subclass passes. A property not yet
  // given to a TypeInfo has no owner to check against.
  if (owner_ != nullptr && !obj->Type().IsSubclassOf(*owner_)) RaiseIllegalCastException();
  return getter_ ? getter_(*obj) : Variant();
}

KZQ_DEFINE_TYPE(PropertyInfo, "Introspection.PropertyInfo", KZQ_GETTER("Name", Name), KZQ_GETTER("PropertyType", PropertyType))

// Module names.

namespace {

// Splits a path into its named segments. A ".." is dropped, not applied: "a/../b/./c.cpp" gives
// "a", "b" and "c.cpp".
std::vector<std::string> PathParts(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string part(path.substr(i, j - i));
    if (!part.empty() && part != "." && part != "..") parts.push_back(std::move(part));
    i = j + 1;
  }
  return parts;
}

// The module of the code in a source file: the layer below Platform/, else
// the top folder of the source tree (tests/ mirrors the tree and is skipped).
std::string ModuleOfSource(std::string_view file) {
#ifdef KZQ_SOURCE_ROOT
  const std::string_view root = KZQ_SOURCE_ROOT;
  // The "/" after the root is required so that a root "/src/app" does not match a file in
  // "/src/app2".
  if (file.size() > root.size() && file.substr(0, root.size()) == root && file[root.size()] == '/') {
    file.remove_prefix(root.size() + 1);
  }
#endif
  std::vector<std::string> parts = PathParts(file);
  size_t first = 0;
  // An absolute path outside the tree: its folder below the last "Platform".
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // The last match wins, and the file name itself is not considered:
    // "/work/Platform/Library/Date.cpp" sets first to 2, which gives "Library".
    if (parts[i] == "Platform") first = i + 1;
  }
  // Reached with first still 0 when no "Platform" folder was found: "tests/Consolo/Page.cpp" gives
  // "Consolo".
  if (first == 0 && !parts.empty() && parts[0] == "tests") first = 1;
  if (first < parts.size() && parts[first] == "Platform") ++first;
  // The part at first must be a folder, so another part has to follow it. "tests/Page.cpp" has
  // only the file name left and gives an empty module.
  if (first + 1 >= parts.size()) return std::string();  // no folder of its own
  return parts[first];
}

// "kzq::consolo::ObjectsPage" -> "Consolo.ObjectsPage"; "kzq::Page" -> "Page.Page".
std::string NameOfCppClass(const std::type_info& t) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : t.name();
  // The demangler allocates its result with malloc, so it is freed here, after the copy into name.
  // If demangling fails, the mangled name is used.
  std::free(demangled);
  // Split at "::" outside template arguments.
  std::vector<std::string> parts;
  std::string current;
  // A "::" inside angle brackets or parentheses belongs to an argument and must not split the
  // name: "kzq::Box<kzq::Item>" has two parts, "kzq" and "Box<kzq::Item>".
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      parts.push_back(current);
      current.clear();
      ++i;
      continue;
    }
    current.push_back(c);
  }
  parts.push_back(current);
  std::vector<std::string> kept;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Anonymous namespaces leave no trace in the name: "kzq::(anonymous namespace)::Row" keeps
    // only "Row" and becomes "Row.Row".
    if (parts[i] == "(anonymous namespace)" || parts[i].empty()) continue;
    if (i == 0 && parts[i] == "kzq") continue;
    kept.push_back(parts[i]);
  }
  if (kept.empty()) return name;
  const std::string cls = kept.back();
  if (kept.size() == 1) return cls + "." + cls;
  std::string module;
  for (size_t i = 0; i + 1 < kept.size(); ++i) {
    std::string m = kept[i];
    if (!m.empty()) m[0] = AsciiUpper(m[0]);
    module += (module.empty() ? "" : ".") + m;
  }
  return module + "." + cls;
}

// A name that already has a dot is kept. "Date" declared in "Platform/Library/Date.cpp" becomes
// "Library.Date"; with no module found it becomes "Date.Date".
std::string Qualified(std::string fullName, const char* sourceFile) {
  if (fullName.find('.') != std::string::npos || sourceFile == nullptr) return fullName;
  const std::string module = ModuleOfSource(sourceFile);
  return (module.empty() ? fullName : module) + "." + fullName;
}

}  // namespace

TypeInfo::TypeInfo(std::string fullName, const TypeInfo* base, std::vector<Ref<PropertyInfo>> properties,
                   const std::type_info* cppClass, const char* sourceFile)
    : fullName_(String(Qualified(std::move(fullName), sourceFile))), base_(base), cppClass_(cppClass),
      own_(std::move(properties)) {
  // The properties point back to this record without a reference, so it must outlive them, and a
  // PropertyInfo can belong to one record only.
  for (Ref<PropertyInfo>& p : own_) p->owner_ = this;
}

// Describes a C++ class without a declaration of its own. It has no own properties, so
// GetProperties gives those of the declared base.
TypeInfo::TypeInfo(const std::type_info& cppClass, const TypeInfo* declaredBase)
    : fullName_(String(NameOfCppClass(cppClass))), base_(declaredBase), cppClass_(&cppClass) {}

String TypeInfo::Name() const {
  std::string_view n = fullName_.Bytes();
  size_t dot = n.rfind('.');
  return dot == std::string_view::npos ? fullName_ : String(n.substr(dot + 1));
}

// A type counts as a subclass of itself. Records are compared by address, not by name, so the
// tables must give out one record per class.
bool TypeInfo::IsSubclassOf(const TypeInfo& other) const {
  for (const TypeInfo* t = this; t != nullptr; t = t->base_) {
    if (t == &other) return true;
  }
  return false;
}

std::vector<Ref<PropertyInfo>> TypeInfo::GetProperties() const {
  // Collected from this type up to the root and then read backwards, so inherited properties come
  // before a class's own.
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

// Reads one property as T, which must match the declared type exactly: it sets how many bytes are
// copied from a field and the signature the getter is called with. A property without a usable
// field or getter gives a zero value. Strings and objects are returned owned.
template <typename T>
T ReadHost(REALobject o, const ::kzq::PropertyInfo& p) {
  T value{};
  if (p.fieldGetter) {
    if (p.owner == nullptr) return value;
    std::memcpy(&value, p.owner->Data(o) + p.param, sizeof value);
    // Copying a field copies only the handle, so a string or object needs a reference of its own
    // here. A getter's result already carries one.
    if constexpr (std::is_same_v<T, REALstring>) LockString(value);
    if constexpr (std::is_same_v<T, REALobject>) ObjectSpace::Lock(value);
    return value;
  }
  if (p.getter == nullptr) return value;
  value = reinterpret_cast<T (*)(REALobject, intptr_t)>(p.getter)(o, p.param);
  // A getter that fails leaves a pending exception, so its result is let go before the exception
  // is thrown on as a library one.
  if (HasPendingException()) {
    if constexpr (std::is_same_v<T, REALstring>) UnlockString(value);
    if constexpr (std::is_same_v<T, REALobject>) ObjectSpace::Unlock(value);
    RuntimeException::Throw(TakePendingException());
  }
  return value;
}

Variant ReadHostProperty(const Object& obj, const ::kzq::PropertyInfo& p) {
  // The cast is unchecked; it relies on PropertyInfo::Value having compared the object's type with
  // the property's owner.
  const auto& handle = static_cast<const HostObject&>(obj);
  REALobject o = handle.Handle();
  if (o == nullptr) return Variant();
  const std::string t = LowerCase(p.type);
  if (t == "integer" || t == "int32") return Variant(ReadHost<int32_t>(o, p));
  if (t == "int16") return Variant(int32_t(ReadHost<int16_t>(o, p)));
  if (t == "int8") return Variant(int32_t(ReadHost<int8_t>(o, p)));
  if (t == "uint8" || t == "byte") return Variant(int32_t(ReadHost<uint8_t>(o, p)));
  if (t == "uint16") return Variant(int32_t(ReadHost<uint16_t>(o, p)));
  // Widened to 64 bits so that values above 2147483647 stay positive: 4000000000 is kept as it is.
  if (t == "uint32") return Variant(int64_t(ReadHost<uint32_t>(o, p)));
  if (t == "color") return Variant(Color(ReadHost<uint32_t>(o, p)));
  if (t == "int64") return Variant(ReadHost<int64_t>(o, p));
  if (t == "uint64") return Variant(int64_t(ReadHost<uint64_t>(o, p)));
  if (t == "double") return Variant(ReadHost<double>(o, p));
  if (t == "currency") return Variant(Currency::FromDouble(ReadHost<double>(o, p)));
  if (t == "single") return Variant(ReadHost<float>(o, p));
  if (t == "boolean") return Variant(ReadHost<RBBoolean>(o, p) != 0);
  if (t == "string") return Variant(String::Adopt(ReadHost<REALstring>(o, p)));
  // These give nil without the property being read, so its getter does not run.
  if (t == "ptr" || t == "text" || t.empty()) return Variant();
  // Any other type name is taken for a class. The owned reference from ReadHost is taken over by
  // FromOwnedHostObject.
  return FromOwnedHostObject(ReadHost<REALobject>(o, p));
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
  // Making a record makes those of its host ancestors first, through TypeOfHostClass. A host class
  // without a super is placed under Object, so the chains of host and library classes end in the
  // same root. The raw pointer outlasts the temporary Ref because the table keeps the record.
  base_ = hostClass->super != nullptr ? TypeOfHostClass(hostClass->super).get() : &Object::StaticType();
  for (const ::kzq::PropertyInfo& p : hostClass->properties) {
    // The getters made here read from one instance, which a shared property does not belong to.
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
  // Two threads may both have made a record by now. emplace keeps the first, and both callers
  // return that one, as comparing records by address requires.
  auto [it, inserted] = h.byClass.emplace(cls, made);
  if (!inserted) made->Retain();  // another thread won; keep ours alive but unused
  return Ref<TypeInfo>(it->second);
}

namespace {
struct UndeclaredTypes {
  std::mutex mutex;
  std::unordered_map<std::type_index, TypeInfo*> byClass;
  static UndeclaredTypes& Get() {
    static auto* u = new UndeclaredTypes();
    return *u;
  }
};
}  // namespace

Ref<TypeInfo> GetType(const Ref<Object>& o) {
  if (o.get() == nullptr) return nullptr;
  const TypeInfo& declared = o->Type();
  const Object& object = *o;
  // typeid on a reference to a polymorphic object gives its actual class, which may be derived
  // from the one that declared the record.
  const std::type_info& actual = typeid(object);
  // Host objects and records made without a C++ class are what they say.
  if (declared.HostClass() != nullptr || declared.CppClass() == nullptr || *declared.CppClass() == actual) {
    return Ref<TypeInfo>(const_cast<TypeInfo*>(&declared));
  }
  UndeclaredTypes& u = UndeclaredTypes::Get();
  std::lock_guard<std::mutex> lock(u.mutex);
  // The reference is to the table's own slot, null when the class is new, so the record is made
  // and stored under one lock. The constructor does not use this table, so it cannot wait on the
  // lock held here.
  TypeInfo*& t = u.byClass[std::type_index(actual)];
  if (t == nullptr) t = new TypeInfo(actual, &declared);  // kept for the process
  return Ref<TypeInfo>(t);
}

Ref<TypeInfo> GetType(const Variant& v) { return GetType(v.ObjectValue()); }

}  // namespace kzq::Introspection
