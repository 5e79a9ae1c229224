#include "Library/HostValues.h"

#include <mutex>
#include <unordered_map>

#include "Host/Arrays.h"
#include "Host/Dates.h"
#include "Host/FolderItems.h"
#include "Host/Host.h"
#include "Host/Objects.h"
#include "Host/Variants.h"
#include "Library/RuntimeObjects.h"

namespace kzq {

namespace {
// The host's own classes (Date, Variant, FolderItem, arrays) exist once the host does.
void EnsureHost() { (void)Host::Get(); }
}  // namespace

OwnedHostReference::~OwnedHostReference() { ObjectSpace::Unlock(o_); }

OwnedHostReference& OwnedHostReference::operator=(OwnedHostReference&& other) noexcept {
  // Without this test, assigning an object to itself would unlock the reference and then keep the
  // handle as if it were still owned.
  if (this != &other) {
    ObjectSpace::Unlock(o_);
    o_ = other.release();
  }
  return *this;
}

REALobject ToHostDate(const Ref<Date>& date) {
  EnsureHost();
  if (!date) return nullptr;
  return NewDateWithSeconds(date->TotalSeconds(), date->GMTOffset());
}

Ref<Date> FromHostDate(REALobject date) {
  if (date == nullptr || !IsDate(date)) return nullptr;
  auto d = New<Date>();
  d->SetGMTOffset(DateGMTOffset(date));
  d->SetTotalSeconds(DateTotalSeconds(date));
  return d;
}

REALobject ToHostFolderItem(const Ref<FolderItem>& item) {
  EnsureHost();
  if (!item) return nullptr;
  return NewFolderItem(item->Path());
}

Ref<FolderItem> FromHostFolderItem(REALobject item) {
  if (item == nullptr || !IsFolderItem(item)) return nullptr;
  // Only the path comes back, so the new item follows links, whatever the item that first went to
  // the host did.
  return New<FolderItem>(FolderItemPath(item));
}

// Stand-ins: host objects of class "LibraryObject" whose data is one
// reference to a library object. The table finds the stand-in of an object,
// so that an object handed to plug-ins twice is one host object.

namespace {

struct StandIns {
  std::mutex mutex;
  ClassInfo* cls = nullptr;
  std::unordered_map<const Object*, REALobject> byObject;
  static StandIns& Get() {
    static auto* s = new StandIns();
    return *s;
  }
};

// The instance data is one Object*, the size given to AddClass. The result is a reference so that
// callers can set or clear the slot; they hold the mutex while they do.
Object*& HeldObject(ClassInfo* cls, REALobject o) { return *reinterpret_cast<Object**>(cls->Data(o)); }

void DestroyStandIn(REALobject o) {
  StandIns& s = StandIns::Get();
  Object* held = nullptr;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    held = HeldObject(s.cls, o);
    HeldObject(s.cls, o) = nullptr;
    auto it = s.byObject.find(held);
    if (it != s.byObject.end() && it->second == o) s.byObject.erase(it);
  }
  if (held != nullptr) held->Release();  // outside the lock: it may let go of more stand-ins
}

ClassInfo* StandInClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    EnsureHost();
    ClassInfo* cls = ObjectSpace::Get().AddClass("LibraryObject", "", sizeof(Object*));
    cls->hostDestructor = &DestroyStandIn;
    StandIns::Get().cls = cls;
  });
  return StandIns::Get().cls;
}

REALobject StandInFor(Object* object) {
  ClassInfo* cls = StandInClass();
  StandIns& s = StandIns::Get();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.byObject.find(object);
  if (it != s.byObject.end() && ObjectSpace::TryLock(it->second)) return it->second;
  REALobject o = ObjectSpace::Get().NewInstance(cls);
  if (o == nullptr) return nullptr;
  // This is the reference DestroyStandIn releases. It is taken only once the instance exists, so a
  // failed NewInstance leaves nothing to undo.
  object->Retain();
  HeldObject(cls, o) = object;
  s.byObject[object] = o;  // a stand-in that is going away is replaced
  return o;
}

}  // namespace

bool IsHostStandIn(REALobject o) {
  ClassInfo* cls = StandIns::Get().cls;
  return o != nullptr && cls != nullptr && ObjectSpace::ClassOf(o) == cls;
}

int64_t HostStandInCount() {
  ClassInfo* cls = StandIns::Get().cls;
  return cls != nullptr ? cls->liveCount.load() : 0;
}

Ref<Object> LibraryObjectOf(REALobject standIn) {
  if (!IsHostStandIn(standIn)) return nullptr;
  StandIns& s = StandIns::Get();
  // The lock keeps DestroyStandIn from clearing the slot and releasing the object between the read
  // of the pointer and TryRetain. Adopt then takes over the reference TryRetain added.
  std::lock_guard<std::mutex> lock(s.mutex);
  Object* held = HeldObject(s.cls, standIn);
  if (held == nullptr || !held->TryRetain()) return nullptr;
  return Ref<Object>::Adopt(held);
}

REALobject ToHostObject(const Ref<Object>& object) {
  EnsureHost();
  if (!object) return nullptr;
  if (auto h = Cast<HostObject>(object)) {
    ObjectSpace::Lock(h->Handle());
    return h->Handle();
  }
  if (auto d = Cast<Date>(object)) return ToHostDate(d);
  if (auto a = Cast<ArrayBase>(object)) return ToHostArray(a);
  return StandInFor(object.get());
}

Variant FromOwnedHostObject(REALobject owned) {
  if (owned == nullptr) return Variant();
  // Only variants go to FromHostVariant, and it sends only non-variants back with the same object,
  // so the two cannot loop.
  if (IsVariant(owned)) {
    Variant v = FromHostVariant(owned);
    ObjectSpace::Unlock(owned);
    return v;
  }
  if (IsHostStandIn(owned)) {
    Ref<Object> o = LibraryObjectOf(owned);
    ObjectSpace::Unlock(owned);
    return Variant(o);
  }
  if (IsDate(owned)) {
    Ref<Date> d = FromHostDate(owned);
    ObjectSpace::Unlock(owned);
    return Variant(d);
  }
  return Variant(HostObject::Adopt(owned));
}

namespace {

// A host object for an element (owned): objects as ToHostObject gives them,
// other values (of a Variant array) as host variants.
REALobject HostObjectFor(const Variant& v) {
  if (v.IsNil()) return nullptr;
  if (v.IsObject()) return ToHostObject(v.ObjectValue());
  return ToHostVariant(v);
}

template <typename T, typename Get>
REALobject Fill(const ArrayBase& a, int32_t type, Get get) {
  // The bound is the last index, not a count: Ubound 2 writes elements 0, 1 and 2, and -1 writes
  // none. T must be the element type that `type` names.
  REALobject out = NewArray(type, int32_t(a.Ubound()));
  if (out == nullptr) return nullptr;
  for (int64_t i = 0; i <= a.Ubound(); ++i) ArrayWrite<T>(out, int32_t(i), get(a.ElementAsVariant(i)));
  return out;
}

}  // namespace

REALobject ToHostArray(const Ref<ArrayBase>& array) {
  EnsureHost();
  if (!array) return nullptr;
  const ArrayBase& a = *array;
  switch (a.ElementType()) {
    case VarType::kInteger:
      return Fill<int32_t>(a, kArrayInteger, [](const Variant& v) { return v.IntegerValue(); });
    case VarType::kLong:
      return Fill<int64_t>(a, kArrayInt64, [](const Variant& v) { return v.Int64Value(); });
    case VarType::kSingle:
      return Fill<float>(a, kArraySingle, [](const Variant& v) { return float(v.DoubleValue()); });
    case VarType::kDouble:
    case VarType::kCurrency:
      return Fill<double>(a, kArrayDouble, [](const Variant& v) { return v.DoubleValue(); });
    case VarType::kBoolean:
      return Fill<RBBoolean>(a, kArrayBoolean, [](const Variant& v) { return RBBoolean(v.BooleanValue() ? 1 : 0); });
    case VarType::kColor:
      return Fill<uint32_t>(a, kArrayColor, [](const Variant& v) { return v.ColorValue().value; });
    case VarType::kString: {
      REALobject out = NewArray(kArrayString, int32_t(a.Ubound()));
      if (out == nullptr) return nullptr;
      // The handle is borrowed from a value that lasts only until the end of this statement.
      for (int64_t i = 0; i <= a.Ubound(); ++i) ArrayWrite<REALstring>(out, int32_t(i), a.ElementAsVariant(i).StringValue().Handle());
      return out;
    }
    default: {  // Dates and objects
      REALobject out = NewArray(kArrayObject, int32_t(a.Ubound()));
      if (out == nullptr) return nullptr;
      for (int64_t i = 0; i <= a.Ubound(); ++i) {
        REALobject o = HostObjectFor(a.ElementAsVariant(i));
        ArrayWrite<REALobject>(out, int32_t(i), o);  // the array keeps its own reference
        ObjectSpace::Unlock(o);
      }
      return out;
    }
  }
}

REALobject ToHostVariant(const Variant& v) {
  EnsureHost();
  switch (v.Type()) {
    case VarType::kNil:
      return nullptr;
    case VarType::kInteger:
      return Int32ToVariant(v.IntegerValue());
    case VarType::kLong:
      return Int64ToVariant(v.Int64Value());
    case VarType::kSingle:
      return SingleToVariant(float(v.DoubleValue()));
    case VarType::kDouble:
    case VarType::kCurrency:
      return DoubleToVariant(v.DoubleValue());
    case VarType::kBoolean:
      return BooleanToVariant(v.BooleanValue());
    case VarType::kColor:
      return ColorToVariant(v.ColorValue().value);
    case VarType::kString:
      return StringToVariant(v.StringValue().Handle());
    default: {
      REALobject o = ToHostObject(v.ObjectValue());
      if (o == nullptr) return nullptr;
      REALobject out = ObjectToVariant(o);  // the variant keeps its own reference
      ObjectSpace::Unlock(o);
      return out;
    }
  }
}

Variant FromHostVariant(REALobject v) {
  if (v == nullptr) return Variant();
  if (!IsVariant(v)) {
    // The argument is borrowed but FromOwnedHostObject uses up a reference, so one is added for
    // it.
    ObjectSpace::Lock(v);
    return FromOwnedHostObject(v);
  }
  switch (VariantTypeOf(v)) {
    case kTypeNil:
      return Variant();
    case kTypeInt32:
      return Variant(VariantInt32(v));
    case kTypeInt64:
      return Variant(VariantInt64(v));
    case kTypeSingle:
      return Variant(VariantSingle(v));
    case kTypeDouble:
      return Variant(VariantDouble(v));
    case kTypeBoolean:
      return Variant(VariantBoolean(v));
    case kTypeColor:
      return Variant(Color(VariantUInt32(v)));
    case kTypeString:
      return Variant(String::Adopt(VariantString(v)));
    default:
      // Dates and other objects. The object taken out of the variant is treated as owned, while v
      // itself stays the caller's.
      return FromOwnedHostObject(VariantObject(v));
  }
}

}  // namespace kzq
