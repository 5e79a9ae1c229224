// Library values as host values and back, for calls of plug-in members that
// take or return host dates, variants, arrays and folder items (a plug-in
// sees only host values). Results named "owned" carry one host reference
// that the caller releases (HostObject::Adopt takes it over).
#pragma once

#include "Host/HostTypes.h"
#include "Library/Array.h"
#include "Library/Date.h"
#include "Library/FolderItem.h"
#include "Library/Variant.h"

namespace kzq {

// A host "Date" of the same moment and zone (owned); null for nil.
REALobject ToHostDate(const Ref<Date>& date);
// A library Date from a host date; nil for null or another object.
Ref<Date> FromHostDate(REALobject date);

// A host "FolderItem" of the same path (owned); null for nil.
REALobject ToHostFolderItem(const Ref<FolderItem>& item);
Ref<FolderItem> FromHostFolderItem(REALobject item);

// A host array of the same elements (owned): Integer, Int64, Single, Double
// (Currency as Double), String, Boolean, Color, Date (as host dates) and
// objects (host objects; library objects, which plug-ins cannot read, as
// nil). Null for nil.
REALobject ToHostArray(const Ref<ArrayBase>& array);

// A host "Variant" of the same value (owned): numbers, Booleans, colours and
// strings as such, Dates and arrays as host objects, host objects as they
// are; null for nil and for library objects that have no host form.
REALobject ToHostVariant(const Variant& value);
// The value of a host variant: numbers, Booleans, colours, strings; a host
// date as a Date; any other object through its handle.
Variant FromHostVariant(REALobject variant);

}  // namespace kzq
