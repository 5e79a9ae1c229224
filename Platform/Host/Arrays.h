// Host arrays: one-dimensional, reference-counted host objects holding
// elements of one type one after the other. Plug-ins on hosts older than 2016
// read the array record directly, so the record keeps its data pointer at
// words 2 and 7 and its upper bound at words 6 and 11, always in step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Host/HostTypes.h"

namespace kzq {

// Element-type codes of RuntimeArrayCreateSingleDimBoundedArray.
enum ArrayElementType : int32_t {
  kArrayInteger = 1,  // Integer and Int32: 4 bytes
  kArrayDouble = 2,
  kArrayString = 3,
  kArrayObject = 4,
  kArrayBoolean = 5,
  kArraySingle = 6,
  kArrayInt64 = 7,
  kArrayUInt64 = 8,
  kArrayUInt32 = 9,
  kArrayInt16 = 10,
  kArrayUInt16 = 11,
  kArrayInt8 = 12,
  kArrayUInt8 = 13,
  kArrayColor = 14,
  kArrayText = 15,
};

// The record of an array, from the start of the object.
struct ArrayRecord {
  REALobjectStruct header;  // words 0 and 1
  unsigned char* data;      // 2: elements, where hosts below 2008 read them
  intptr_t elementType;     // 3
  intptr_t elementSize;     // 4
  intptr_t capacity;        // 5: elements the storage holds
  intptr_t upperBound;      // 6: where hosts below 2008 read it
  unsigned char* data7;     // 7: elements, where hosts from 2008 read them
  intptr_t dimensions;      // 8
  intptr_t reserved9;       // 9
  intptr_t reserved10;      // 10
  intptr_t upperBound11;    // 11: where hosts from 2008 read it
};
static_assert(offsetof(ArrayRecord, data) == 2 * sizeof(intptr_t));
static_assert(offsetof(ArrayRecord, upperBound) == 6 * sizeof(intptr_t));
static_assert(offsetof(ArrayRecord, data7) == 7 * sizeof(intptr_t));
static_assert(offsetof(ArrayRecord, upperBound11) == 11 * sizeof(intptr_t));

// Bytes per element of a type, 0 for an unknown code.
size_t ArrayElementSize(int32_t type);

// A new array of that type with elements 0 to upperBound, zeroed (nil for
// references); owned. Upper bound -1 gives an empty array; an unknown type or
// an upper bound below -1 gives null.
REALarray NewArray(int32_t type, int32_t upperBound);
bool IsArray(REALobject o);
int32_t ArrayUpperBound(REALarray a);  // -1 for null
int32_t ArrayElementTypeOf(REALarray a);  // 0 for null

// Element access for the host's own code and its tests, by value type:
// int32_t, uint32_t, int64_t, uint64_t, int16_t, uint16_t, int8_t, uint8_t,
// double, float, RBBoolean, REALstring, REALobject and void* (texts).
// Read gives references borrowed; Write and Insert keep their own reference
// and release a replaced one. False for a wrong index or element size.
template <typename T>
bool ArrayRead(REALarray a, int32_t index, T* out);
template <typename T>
bool ArrayWrite(REALarray a, int32_t index, T value);
template <typename T>
bool ArrayInsert(REALarray a, int32_t index, T value);

}  // namespace kzq
