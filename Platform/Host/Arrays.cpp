/*
 * Keeps growable storage of typed elements inside host objects and hands plug-ins the functions
 * that read, replace and insert them. NewArray makes the object and sizes its storage through
 * Grow. Plug-in procedures and the ArrayRead, ArrayWrite and ArrayInsert templates alike check the
 * value type with Fits; changes then go through WriteRaw or InsertRaw. An array owns one reference
 * to each non-null string, object or text it holds, which DestroyArray gives back.
 * InstallArrayServices attaches that destructor and registers the lookups by name.
 */
#include "Host/Arrays.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

enum class Ref { None, String, Object, Text };

Ref RefKind(int32_t type) {
  switch (type) {
    case kArrayString: return Ref::String;
    case kArrayObject: return Ref::Object;
    case kArrayText: return Ref::Text;
    default: return Ref::None;
  }
}

// Made once, on first use: IsArray recognises an array by comparing its class with this one
// pointer. The size passed leaves out the object header, which ArrayRecord includes.
ClassInfo* ArrayClass() {
  static ClassInfo* cls = [] {
    ClassInfo* c = ObjectSpace::Get().AddClass("Array", "", sizeof(ArrayRecord) - kObjectHeaderSize);
    return c;
  }();
  return cls;
}

ArrayRecord* Record(REALarray a) { return reinterpret_cast<ArrayRecord*>(a); }

void LockElement(Ref kind, const unsigned char* at) {
  if (kind == Ref::None) return;  // scalars hold no reference
  void* p;
  std::memcpy(&p, at, sizeof p);
  if (p == nullptr) return;
  switch (kind) {
    case Ref::String: LockString(static_cast<REALstring>(p)); break;
    case Ref::Object: ObjectSpace::Lock(static_cast<REALobject>(p)); break;
    case Ref::Text: LockText(static_cast<REALtext>(p)); break;
    case Ref::None: break;
  }
}

void UnlockElement(Ref kind, const unsigned char* at) {
  if (kind == Ref::None) return;  // scalars hold no reference
  void* p;
  std::memcpy(&p, at, sizeof p);
  if (p == nullptr) return;
  switch (kind) {
    case Ref::String: UnlockString(static_cast<REALstring>(p)); break;
    case Ref::Object: ObjectSpace::Unlock(static_cast<REALobject>(p)); break;
    case Ref::Text: UnlockText(static_cast<REALtext>(p)); break;
    case Ref::None: break;
  }
}

// Both places of the data pointer and of the upper bound, always together.
void Publish(ArrayRecord* r, unsigned char* data, intptr_t upperBound) {
  r->data = data;
  r->data7 = data;
  r->upperBound = upperBound;
  r->upperBound11 = upperBound;
}

// Releases elements 0 to upperBound; the spare capacity beyond is still zero and holds no
// references. An array that never got storage has null data, so the loop is skipped and free does
// nothing.
void DestroyArray(REALobject o) {
  ArrayRecord* r = Record(o);
  const Ref kind = RefKind(static_cast<int32_t>(r->elementType));
  if (kind != Ref::None && r->data != nullptr) {
    for (intptr_t i = 0; i <= r->upperBound; ++i) UnlockElement(kind, r->data + i * r->elementSize);
  }
  std::free(r->data);
  Publish(r, nullptr, -1);
  r->capacity = 0;
}

// Makes room for needed elements by doubling from at least 4: with capacity 0 and needed 5 it goes
// to 4, then 8. A request for 0 succeeds without storage. When realloc fails, the old block and
// the record stay as they were.
bool Grow(ArrayRecord* r, intptr_t needed) {
  if (needed <= r->capacity) return true;
  intptr_t capacity = r->capacity < 4 ? 4 : r->capacity;
  while (capacity < needed) capacity *= 2;
  auto* data = static_cast<unsigned char*>(std::realloc(r->data, static_cast<size_t>(capacity * r->elementSize)));
  if (data == nullptr) return false;
  // Only the added part is zeroed. New reference slots must read as null, or code that later
  // unlocks them would follow garbage.
  std::memset(data + r->capacity * r->elementSize, 0, static_cast<size_t>((capacity - r->capacity) * r->elementSize));
  r->capacity = capacity;
  // The block may have moved, so both data pointers are renewed; raising the upper bound is left
  // to the caller.
  Publish(r, data, r->upperBound);
  return true;
}

// Null outside 0 to upperBound; an empty array has bound -1, so even index 0 is refused. The
// address holds only until the next Grow that reallocates.
unsigned char* At(REALarray a, int32_t index) {
  ArrayRecord* r = Record(a);
  if (a == nullptr || index < 0 || index > r->upperBound) return nullptr;
  return r->data + static_cast<intptr_t>(index) * r->elementSize;
}

// Reference types must match the element code exactly, or the wrong lock function would be used.
// Plain values are matched by size alone: a float passes for an Integer array, 4 bytes each, and
// its bits are stored unconverted.
template <typename T>
bool Fits(REALarray a) {
  if (a == nullptr || !IsArray(a)) return false;
  const int32_t type = static_cast<int32_t>(Record(a)->elementType);
  if constexpr (std::is_same_v<T, REALstring>) return type == kArrayString;
  if constexpr (std::is_same_v<T, REALobject>) return type == kArrayObject;
  if constexpr (std::is_same_v<T, void*>) return type == kArrayText;
  return RefKind(type) == Ref::None && ArrayElementSize(type) == sizeof(T);
}

// Inserts before index, or appends when index equals the element count. With 3 elements and index
// 1, elements 1 and 2 move to 2 and 3, and the upper bound goes from 2 to 3. Callers check the
// value's type with Fits first.
bool InsertRaw(REALarray a, int32_t index, const void* value) {
  ArrayRecord* r = Record(a);
  const intptr_t n = r->upperBound + 1;
  if (index < 0 || index > n) return false;
  if (!Grow(r, n + 1)) return false;
  // Worked out after Grow, which may have moved the storage.
  unsigned char* at = r->data + static_cast<intptr_t>(index) * r->elementSize;
  // Shifted references keep their owner, so no counts change; the stale copy left at index is
  // overwritten without an unlock.
  std::memmove(at + r->elementSize, at, static_cast<size_t>((n - index) * r->elementSize));
  std::memcpy(at, value, static_cast<size_t>(r->elementSize));
  LockElement(RefKind(static_cast<int32_t>(r->elementType)), at);
  Publish(r, r->data, n);
  return true;
}

bool WriteRaw(REALarray a, int32_t index, const void* value) {
  unsigned char* at = At(a, index);
  if (at == nullptr) return false;
  const Ref kind = RefKind(static_cast<int32_t>(Record(a)->elementType));
  const size_t size = static_cast<size_t>(Record(a)->elementSize);
  // Holds the replaced element until its reference can be released; 8 bytes fit the largest
  // element size.
  unsigned char old[sizeof(uint64_t)];
  std::memcpy(old, at, size);
  std::memcpy(at, value, size);
  LockElement(kind, at);  // the new value first: it may be the old one
  UnlockElement(kind, old);
  return true;
}

// The element procedures handed to plug-ins, one set per element type. Get
// returns references owned by the caller.
template <typename T>
T GetProc(REALarray a, int32_t index) {
  // A wrong type or index returns this zero value, which looks the same as a stored zero or nil.
  T value{};
  if (!Fits<T>(a)) return value;
  if (const unsigned char* at = At(a, index)) {
    std::memcpy(&value, at, sizeof value);
    // Gives the caller a reference of its own, which survives a later overwrite of the element.
    LockElement(RefKind(static_cast<int32_t>(Record(a)->elementType)), at);
  }
  return value;
}

template <typename T>
void SetProc(REALarray a, int32_t index, T value) {
  if (Fits<T>(a)) WriteRaw(a, index, &value);
}

template <typename T>
void InsertProc(REALarray a, int32_t index, T value) {
  if (Fits<T>(a)) InsertRaw(a, index, &value);
}

// Function pointers stripped of their types, as the value type differs between sets; a caller must
// cast each back to its true signature.
struct Procs {
  void* get;
  void* set;
  void* insert;
};

template <typename T>
constexpr Procs ProcsOf() {
  return {reinterpret_cast<void*>(&GetProc<T>), reinterpret_cast<void*>(&SetProc<T>),
          reinterpret_cast<void*>(&InsertProc<T>)};
}

Procs ProcsFor(int32_t type) {
  switch (type) {
    case kArrayInteger: return ProcsOf<int32_t>();
    case kArrayDouble: return ProcsOf<double>();
    case kArrayString: return ProcsOf<REALstring>();
    case kArrayObject: return ProcsOf<REALobject>();
    case kArrayBoolean: return ProcsOf<RBBoolean>();
    case kArraySingle: return ProcsOf<float>();
    case kArrayInt64: return ProcsOf<int64_t>();
    case kArrayUInt64: return ProcsOf<uint64_t>();
    case kArrayUInt32: return ProcsOf<uint32_t>();
    case kArrayInt16: return ProcsOf<int16_t>();
    case kArrayUInt16: return ProcsOf<uint16_t>();
    case kArrayInt8: return ProcsOf<int8_t>();
    case kArrayUInt8: return ProcsOf<uint8_t>();
    case kArrayColor: return ProcsOf<uint32_t>();
    case kArrayText: return ProcsOf<void*>();
    default: return {nullptr, nullptr, nullptr};
  }
}

enum class Which { Get, Set, Insert };

template <Which W>
void* Pick(const Procs& p) {
  if constexpr (W == Which::Get) return p.get;
  if constexpr (W == Which::Set) return p.set;
  return p.insert;
}

// "Plugin<Type>Array<Get|Set|Insert>Proc": the procedure for an array of that
// element type, null for another type.
template <int32_t Type, Which W>
void* TypedProc(REALarray a) {
  // Stricter than Fits: an Integer array asked for its Single procedure gives null, though both
  // elements take 4 bytes.
  if (a == nullptr || !IsArray(a) || Record(a)->elementType != Type) return nullptr;
  return Pick<W>(ProcsFor(Type));
}

// "RuntimeArrayDirectGet<Get|Set|Insert>Proc": the procedure for the array's own type.
template <Which W>
void* DirectProc(REALarray a) {
  if (a == nullptr || !IsArray(a)) return nullptr;
  return Pick<W>(ProcsFor(static_cast<int32_t>(Record(a)->elementType)));
}

REALarray CreateArray(int32_t type, int32_t upperBound) { return NewArray(type, upperBound); }
int32_t UBound(REALarray a) { return ArrayUpperBound(a); }
REALobject ReadObject(REALarray a, int32_t index) { return GetProc<REALobject>(a, index); }
REALstring ReadString(REALarray a, int32_t index) { return GetProc<REALstring>(a, index); }

template <int32_t Type>
void ProvideTyped(Host& host, const std::string& name) {
  host.Provide("Plugin" + name + "ArrayGetProc", reinterpret_cast<void*>(&TypedProc<Type, Which::Get>));
  host.Provide("Plugin" + name + "ArraySetProc", reinterpret_cast<void*>(&TypedProc<Type, Which::Set>));
  host.Provide("Plugin" + name + "ArrayInsertProc", reinterpret_cast<void*>(&TypedProc<Type, Which::Insert>));
}

}  // namespace

// The 0 for an unknown code makes NewArray refuse it and Fits fail, since no value type has size
// 0.
size_t ArrayElementSize(int32_t type) {
  switch (type) {
    case kArrayBoolean:
    case kArrayInt8:
    case kArrayUInt8: return 1;
    case kArrayInt16:
    case kArrayUInt16: return 2;
    case kArrayInteger:
    case kArraySingle:
    case kArrayUInt32:
    case kArrayColor: return 4;
    case kArrayDouble:
    case kArrayInt64:
    case kArrayUInt64: return 8;
    case kArrayString:
    case kArrayObject:
    case kArrayText: return sizeof(void*);
    default: return 0;
  }
}

REALarray NewArray(int32_t type, int32_t upperBound) {
  const size_t size = ArrayElementSize(type);
  if (size == 0 || upperBound < -1) return nullptr;
  REALobject o = ObjectSpace::Get().NewInstance(ArrayClass());
  if (o == nullptr) return nullptr;
  ArrayRecord* r = Record(o);
  r->elementType = type;
  r->elementSize = static_cast<intptr_t>(size);
  r->dimensions = 1;
  // An empty state comes first, so that if Grow fails, the Unlock below finds no elements to
  // release. Grow also reads capacity, which is not set here, so NewInstance must hand over zeroed
  // fields.
  Publish(r, nullptr, -1);
  // Upper bound 4 means 5 elements, for which Grow reserves 8; -1 asks for 0 and leaves data null.
  if (!Grow(r, static_cast<intptr_t>(upperBound) + 1)) {
    ObjectSpace::Unlock(o);
    return nullptr;
  }
  Publish(r, r->data, upperBound);
  return o;
}

bool IsArray(REALobject o) { return o != nullptr && o->cls == ArrayClass(); }

int32_t ArrayUpperBound(REALarray a) {
  return a != nullptr && IsArray(a) ? static_cast<int32_t>(Record(a)->upperBound) : -1;
}

int32_t ArrayElementTypeOf(REALarray a) {
  return a != nullptr && IsArray(a) ? static_cast<int32_t>(Record(a)->elementType) : 0;
}

template <typename T>
bool ArrayRead(REALarray a, int32_t index, T* out) {
  if (!Fits<T>(a) || out == nullptr) return false;
  const unsigned char* at = At(a, index);
  if (at == nullptr) return false;
  // Takes no lock, unlike GetProc, so a caller that keeps a reference must lock it itself.
  std::memcpy(out, at, sizeof *out);
  return true;
}

template <typename T>
bool ArrayWrite(REALarray a, int32_t index, T value) {
  return Fits<T>(a) && WriteRaw(a, index, &value);
}

template <typename T>
bool ArrayInsert(REALarray a, int32_t index, T value) {
  return Fits<T>(a) && InsertRaw(a, index, &value);
}

// The header only declares these templates, so the versions other files link to are generated
// here; a new value type needs its own line below.
#define KZQ_ARRAY_ACCESS(T)                                    \
  template bool ArrayRead<T>(REALarray, int32_t, T*);          \
  template bool ArrayWrite<T>(REALarray, int32_t, T);          \
  template bool ArrayInsert<T>(REALarray, int32_t, T);
KZQ_ARRAY_ACCESS(int32_t)
KZQ_ARRAY_ACCESS(uint32_t)
KZQ_ARRAY_ACCESS(int64_t)
KZQ_ARRAY_ACCESS(uint64_t)
KZQ_ARRAY_ACCESS(int16_t)
KZQ_ARRAY_ACCESS(uint16_t)
KZQ_ARRAY_ACCESS(int8_t)
KZQ_ARRAY_ACCESS(uint8_t)
KZQ_ARRAY_ACCESS(double)
KZQ_ARRAY_ACCESS(float)
KZQ_ARRAY_ACCESS(REALstring)
KZQ_ARRAY_ACCESS(REALobject)
KZQ_ARRAY_ACCESS(void*)
#undef KZQ_ARRAY_ACCESS

void InstallArrayServices(Host& host) {
  // Without this, a destroyed array would keep its storage and element references from being
  // released.
  ArrayClass()->hostDestructor = &DestroyArray;
  host.Provide("RuntimeArrayCreateSingleDimBoundedArray", reinterpret_cast<void*>(&CreateArray));
  host.Provide("RuntimeUBound", reinterpret_cast<void*>(&UBound));
  host.Provide("RuntimeDirectReadObjectArray", reinterpret_cast<void*>(&ReadObject));
  host.Provide("RuntimeDirectReadStringArray", reinterpret_cast<void*>(&ReadString));
  host.Provide("RuntimeArrayDirectGetGetProc", reinterpret_cast<void*>(&DirectProc<Which::Get>));
  host.Provide("RuntimeArrayDirectGetSetProc", reinterpret_cast<void*>(&DirectProc<Which::Set>));
  host.Provide("RuntimeArrayDirectGetInsertProc", reinterpret_cast<void*>(&DirectProc<Which::Insert>));
  // Integer and Int32 are two names for one element code, so both lookups accept the same arrays.
  ProvideTyped<kArrayInteger>(host, "Integer");
  ProvideTyped<kArrayInteger>(host, "Int32");
  ProvideTyped<kArrayDouble>(host, "Double");
  ProvideTyped<kArrayString>(host, "String");
  ProvideTyped<kArrayObject>(host, "Object");
  ProvideTyped<kArrayBoolean>(host, "Boolean");
  ProvideTyped<kArraySingle>(host, "Single");
  ProvideTyped<kArrayInt64>(host, "Int64");
  ProvideTyped<kArrayUInt64>(host, "UInt64");
  ProvideTyped<kArrayUInt32>(host, "UInt32");
  ProvideTyped<kArrayInt16>(host, "Int16");
  ProvideTyped<kArrayUInt16>(host, "UInt16");
  ProvideTyped<kArrayInt8>(host, "Int8");
  ProvideTyped<kArrayUInt8>(host, "UInt8");
  ProvideTyped<kArrayColor>(host, "Color");
  ProvideTyped<kArrayText>(host, "Text");
}

}  // namespace kzq
