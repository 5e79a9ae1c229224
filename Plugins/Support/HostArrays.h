// Typed host arrays: one family of small operations per element type, named
// by type and operation (StringArrayGet, ObjectArrayAppend, NewStringArray).
//
// A nil array counts as empty (upper bound -1). A bad index raises
// "OutOfBoundsException" and the operation returns without result. Strings,
// texts and objects come out of Get and Item locked: the caller releases them.
// On hosts older than 2016 elements are read and written through the array's
// data pointer; otherwise through the host's element procedures.
#pragma once

#include <cstdint>

#include "Support/HostInterface.h"

// Element-type codes for creating arrays.
enum : int32_t {
  kArrayTypeInteger = 1,
  kArrayTypeDouble = 2,
  kArrayTypeString = 3,
  kArrayTypeObject = 4,
  kArrayTypeBoolean = 5,
  kArrayTypeSingle = 6,
  kArrayTypeInt64 = 7,
  kArrayTypeUInt64 = 8,
  kArrayTypeUInt32 = 9,
  kArrayTypeInt16 = 10,
  kArrayTypeUInt16 = 11,
  kArrayTypeInt8 = 12,
  kArrayTypeUInt8 = 13,
  kArrayTypeColor = 14,
  kArrayTypeText = 15,
};

// The array's element data when the host lets plug-ins read it (older than
// 2016), else null; its upper bound from the record there, else from the host.
void* ArrayDirectData(REALarray a);
int32_t ArrayDirectUBound(REALarray a);

// Integer
int32_t IntegerArrayUBound(REALarray a);
void IntegerArrayGet(REALarray a, int32_t index, int32_t* out);
void IntegerArraySet(REALarray a, int32_t index, int32_t value);
int32_t IntegerArrayItem(REALarray a, int32_t index);
void IntegerArrayAppend(REALarray a, int32_t value);
void IntegerArrayInsert(REALarray a, int32_t index, int32_t value);
REALarray NewIntegerArray(int32_t upperBound);

// String
int32_t StringArrayUBound(REALarray a);
void StringArrayGet(REALarray a, int32_t index, REALstring* out);
void StringArraySet(REALarray a, int32_t index, REALstring value);
REALstring StringArrayItem(REALarray a, int32_t index);
void StringArrayAppend(REALarray a, REALstring value);
void StringArrayInsert(REALarray a, int32_t index, REALstring value);
REALarray NewStringArray(int32_t upperBound);

// Object
int32_t ObjectArrayUBound(REALarray a);
void ObjectArrayGet(REALarray a, int32_t index, REALobject* out);
void ObjectArraySet(REALarray a, int32_t index, REALobject value);
REALobject ObjectArrayItem(REALarray a, int32_t index);
void ObjectArrayAppend(REALarray a, REALobject value);
void ObjectArrayInsert(REALarray a, int32_t index, REALobject value);
REALarray NewObjectArray(int32_t upperBound);

// Text
int32_t TextArrayUBound(REALarray a);
void TextArrayGet(REALarray a, int32_t index, REALtext* out);
void TextArraySet(REALarray a, int32_t index, REALtext value);
void TextArrayAppend(REALarray a, REALtext value);
void TextArrayInsert(REALarray a, int32_t index, REALtext value);
REALarray NewTextArray(int32_t upperBound);

// Int64, UInt64, Double, Single, UInt32, UInt16
#define KZQ_ARRAY_FAMILY_GET_SET_INSERT(Name, T)                  \
  int32_t Name##ArrayUBound(REALarray a);                         \
  void Name##ArrayGet(REALarray a, int32_t index, T* out);        \
  void Name##ArraySet(REALarray a, int32_t index, T value);       \
  void Name##ArrayInsert(REALarray a, int32_t index, T value);    \
  REALarray New##Name##Array(int32_t upperBound);
KZQ_ARRAY_FAMILY_GET_SET_INSERT(Int64, int64_t)
KZQ_ARRAY_FAMILY_GET_SET_INSERT(UInt64, uint64_t)
KZQ_ARRAY_FAMILY_GET_SET_INSERT(Double, double)
KZQ_ARRAY_FAMILY_GET_SET_INSERT(Single, float)
KZQ_ARRAY_FAMILY_GET_SET_INSERT(UInt32, uint32_t)
KZQ_ARRAY_FAMILY_GET_SET_INSERT(UInt16, uint16_t)
#undef KZQ_ARRAY_FAMILY_GET_SET_INSERT

// Int32, Int16, Boolean
#define KZQ_ARRAY_FAMILY_GET_SET(Name, T)                         \
  int32_t Name##ArrayUBound(REALarray a);                         \
  void Name##ArrayGet(REALarray a, int32_t index, T* out);        \
  void Name##ArraySet(REALarray a, int32_t index, T value);       \
  REALarray New##Name##Array(int32_t upperBound);
KZQ_ARRAY_FAMILY_GET_SET(Int32, int32_t)
KZQ_ARRAY_FAMILY_GET_SET(Int16, int16_t)
KZQ_ARRAY_FAMILY_GET_SET(Boolean, RBBoolean)
#undef KZQ_ARRAY_FAMILY_GET_SET

// Int8, UInt8
int32_t Int8ArrayUBound(REALarray a);
void Int8ArraySet(REALarray a, int32_t index, int8_t value);
REALarray NewInt8Array(int32_t upperBound);
int32_t UInt8ArrayUBound(REALarray a);
void UInt8ArraySet(REALarray a, int32_t index, uint8_t value);
REALarray NewUInt8Array(int32_t upperBound);

// Color
int32_t ColorArrayUBound(REALarray a);
void ColorArrayGet(REALarray a, int32_t index, RBColor* out);
REALarray NewColorArray(int32_t upperBound);
