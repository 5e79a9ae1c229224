// Library values as host values and back, for calls of plug-in members that
// take or return host dates, variants, arrays and folder items (a plug-in
// sees only host values). Results named "owned" carry one host reference
// that the caller releases (HostObject::Adopt takes it over).
//
// A plug-in function declared "(v as variant, ...) as variant" is called so:
//   static PluginSlot<REALobject(REALobject, int32_t)> value(
//       "MainGlobalsKZQ.GetVariantArrayValueKZQ(v as variant, index as integer) as variant");
//   OwnedHostReference arg(ToHostVariant(v));   // released when it goes
//   Variant element = FromOwnedHostObject(value(arg.get(), i));
#pragma once

#include "Host/HostTypes.h"
#include "Library/Array.h"
#include "Library/Date.h"
#include "Library/FolderItem.h"
#include "Library/Variant.h"

namespace kzq {

// One owned host reference, released when it goes (null stays null).
class OwnedHostReference {
 public:
  explicit OwnedHostReference(REALobject owned = nullptr) noexcept : o_(owned) {}
  ~OwnedHostReference();
  OwnedHostReference(OwnedHostReference&& other) noexcept : o_(other.release()) {}
  OwnedHostReference& operator=(OwnedHostReference&& other) noexcept;
  OwnedHostReference(const OwnedHostReference&) = delete;
  OwnedHostReference& operator=(const OwnedHostReference&) = delete;
  REALobject get() const noexcept { return o_; }
  REALobject release() noexcept {
    REALobject o = o_;
    o_ = nullptr;
    return o;
  }

 private:
  REALobject o_ = nullptr;
};

// A host "Date" of the same moment and zone (owned); null for nil.
REALobject ToHostDate(const Ref<Date>& date);
// A library Date from a host date; nil for null or another object.
Ref<Date> FromHostDate(REALobject date);

// A host "FolderItem" of the same path (owned); null for nil.
REALobject ToHostFolderItem(const Ref<FolderItem>& item);
Ref<FolderItem> FromHostFolderItem(REALobject item);

// A host array of the same elements (owned): Integer, Int64, Single, Double
// (Currency as Double), String, Boolean, Color, Date (as host dates) and
// objects (ToHostObject of each; the values of a Variant array that are no
// objects as host variants). Null for nil.
REALobject ToHostArray(const Ref<ArrayBase>& array);

// A library object as a host object (owned), so that a plug-in can hold it,
// hand it back and ask its class: a plug-in object's own host object, a Date
// as a host date, an array as a host array, and any other library object as
// its stand-in, a host object of class "LibraryObject" that keeps the
// library object alive while the host holds it (one stand-in per library
// object at a time). Null for nil.
REALobject ToHostObject(const Ref<Object>& object);
// What a host object (owned; the reference is taken over) is to the library:
// the library object of a stand-in, a host date as a Date (a copy), the value
// of a host variant, any other host object through its handle. Nil for null.
Variant FromOwnedHostObject(REALobject owned);
// The library object that a stand-in holds (borrowed host object); nil for
// any other host object.
Ref<Object> LibraryObjectOf(REALobject standIn);
bool IsHostStandIn(REALobject o);
// Live stand-ins; they are left out of the object counts and snapshots.
int64_t HostStandInCount();

// A host "Variant" of the same value (owned): numbers, Booleans, colours and
// strings as such, objects as ToHostObject gives them; null for nil.
REALobject ToHostVariant(const Variant& value);
// The value of a host variant (borrowed): numbers, Booleans, colours,
// strings, objects as FromOwnedHostObject reads them. A host object that is
// no variant is the object itself (a plug-in's "as variant" result may be an
// object of any class).
Variant FromHostVariant(REALobject variant);

}  // namespace kzq
