#include "Library/HostValues.h"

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
  return New<FolderItem>(FolderItemPath(item));
}

namespace {

// A host object for an element: host objects as they are, Dates and arrays
// converted; owned; null for what plug-ins cannot read.
REALobject HostObjectFor(const Variant& v) {
  if (v.IsNil()) return nullptr;
  if (auto d = v.DateValue()) return ToHostDate(d);
  if (auto a = v.As<ArrayBase>()) return ToHostArray(a);
  if (auto h = v.As<HostObject>()) {
    ObjectSpace::Lock(h->Handle());
    return h->Handle();
  }
  return nullptr;
}

template <typename T, typename Get>
REALobject Fill(const ArrayBase& a, int32_t type, Get get) {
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
      REALobject o = HostObjectFor(v);
      if (o == nullptr) return nullptr;
      REALobject out = ObjectToVariant(o);  // the variant keeps its own reference
      ObjectSpace::Unlock(o);
      return out;
    }
  }
}

Variant FromHostVariant(REALobject v) {
  if (v == nullptr) return Variant();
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
    default: {
      REALobject o = VariantObject(v);  // owned
      if (o == nullptr) return Variant();
      if (IsDate(o)) {
        Ref<Date> d = FromHostDate(o);
        ObjectSpace::Unlock(o);
        return Variant(d);
      }
      return Variant(HostObject::Adopt(o));
    }
  }
}

}  // namespace kzq
