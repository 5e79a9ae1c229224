// Variants: host objects of class "Variant" holding one value of any type,
// with the conversions the host offers as services ("VariantToInt64", ...),
// as properties ("LongValue", ...) and through the framework function
// "VarType(value As Variant) As Int32".
#pragma once

#include <cstdint>
#include <string>

#include "Host/HostTypes.h"

namespace kzq {

// Type codes that VarType and the "Type" property report.
enum VariantTypeCode : int32_t {
  kTypeNil = 0,
  kTypeInt32 = 2,   // Integer, Int32 and UInt32
  kTypeInt64 = 3,   // Int64 and UInt64
  kTypeSingle = 4,
  kTypeDouble = 5,
  kTypeString = 8,
  kTypeObject = 9,
  kTypeBoolean = 11,
  kTypeColor = 16,
  kTypeText = 37,
};

// New variants, owned. References are kept (locked) by the variant.
REALobject Int32ToVariant(int32_t v);
REALobject UInt32ToVariant(uint32_t v);
REALobject Int64ToVariant(int64_t v);
REALobject UInt64ToVariant(uint64_t v);
REALobject DoubleToVariant(double v);
REALobject SingleToVariant(float v);
REALobject BooleanToVariant(bool v);
REALobject ColorToVariant(uint32_t v);
REALobject StringToVariant(REALstring s);
REALobject TextToVariant(void* text);
REALobject ObjectToVariant(REALobject o);

bool IsVariant(REALobject o);
int32_t VariantTypeOf(REALobject v);  // kTypeNil for null

// Conversions; a null variant converts as nil (0, false, nil).
int32_t VariantInt32(REALobject v);
uint32_t VariantUInt32(REALobject v);
int64_t VariantInt64(REALobject v);
uint64_t VariantUInt64(REALobject v);
double VariantDouble(REALobject v);
float VariantSingle(REALobject v);
bool VariantBoolean(REALobject v);
REALstring VariantString(REALobject v);  // owned
void* VariantText(REALobject v);         // owned
REALobject VariantObject(REALobject v);  // owned
int32_t VariantHashOf(REALobject v);
// Equality of two variants as keys: numbers by value, strings without regard
// to ASCII letter case, objects by identity.
bool VariantsEqual(REALobject a, REALobject b);

}  // namespace kzq
