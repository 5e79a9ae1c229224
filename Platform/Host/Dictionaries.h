// Dictionaries: host objects of class "Dictionary" mapping variant keys to
// variant values in the order the keys were first added. Plug-ins reach
// them through their methods, found by declaration:
//   "Value(key As Variant) As Variant"
//   "Value(key As Variant, Assigns _value As Variant)"
//   "Key(index As Integer) As Variant"
//   "HasKey(key As Variant) As Boolean", "Remove(key As Variant)"
// and the Integer property "Count".
#pragma once

#include <cstdint>

#include "Host/HostTypes.h"

namespace kzq {

REALobject NewDictionary();  // owned
bool IsDictionary(REALobject o);
int32_t DictionaryCount(REALobject d);
// The value of a key, owned, or null when the key is missing.
REALobject DictionaryLookup(REALobject d, REALobject key);
void DictionaryStore(REALobject d, REALobject key, REALobject value);

}  // namespace kzq
