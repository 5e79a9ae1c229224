// Host objects that plug-ins use but do not define: class tests, the values
// held in Variants, Dictionaries and Dates. The host offers most of this as
// services, methods or properties found by name; each operation falls back
// as far as the host allows and otherwise yields 0, false or nil.
//
// The remembered entries and the dictionary method cache are process-wide and
// unguarded: these operations run only on threads that run plug-in functions.
#pragma once

#include <cstdint>

#include "Support/HostInterface.h"

// Objects
bool ObjectIsA(REALobject object, const char* className);
bool IsMemoryBlock(REALobject object);
bool IsDictionary(REALobject object);
REALobject LockObjectAndReturn(REALobject object);

// Variants: the host's conversion service, else the variant's property.
// Text, String and Object results are owned by the caller.
REALtext VariantToText(REALobject variant);
REALstring VariantToString(REALobject variant);
REALobject VariantToObject(REALobject variant);
bool VariantToBoolean(REALobject variant);
int32_t VariantToInt32(REALobject variant);  // also the Integer conversion
uint32_t VariantToUInt32(REALobject variant);
int64_t VariantToInt64(REALobject variant);  // also the Long conversion
uint64_t VariantToUInt64(REALobject variant);
double VariantToDouble(REALobject variant);
float VariantToSingle(REALobject variant);
int32_t VariantHash(REALobject variant);
int32_t VariantType(REALobject variant);

// Dictionaries
REALobject NewDictionary();  // owned
REALobject DictionaryValue(REALobject dictionary, REALobject key);  // owned variant, or nil
void DictionarySetValue(REALobject dictionary, REALobject key, REALobject value);
REALobject DictionaryKey(REALobject dictionary, int32_t index);  // owned variant, or nil
int32_t DictionaryCount(REALobject dictionary);
void ForgetDictionaryMethods();

// Dates
REALobject NewDate();  // now; nil when the host's Date lacks "Constructor()"
REALobject NewDateWithTotalSeconds(double seconds);
double DateTotalSeconds(REALobject date);
REALobject NewDateFromFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                             bool gmt);
bool GetDateFields(REALobject date, int32_t* year, int32_t* month, int32_t* day);
bool GetTimeFields(REALobject date, int32_t* hour, int32_t* minute, int32_t* second);
