// Definition records in which a plug-in describes its classes, modules, class
// extensions and global methods, and the operations that register them with
// the host in the record version announced at load.
//
// Every record is a run of pointer-sized words in the layout of record
// versions 10 to 13. The plug-ins keep them as static tables, their class and
// module records made by ClassRecord and ModuleRecord from named fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "Support/HostInterface.h"

extern "C" {

typedef void (*REALproc)();

// A {name, value} pair attached to a method, such as "Deprecated".
struct REALattribute {
  const char* name;
  const char* value;
};

// A method, shared method, global method or class-extension method: 6 words.
struct REALmethodDefinition {
  REALproc function;         // 0: the function (a property-like declaration's getter)
  REALproc setterFunction;   // 1: setter function, or null
  const char* declaration;   // 2: declaration in the host language's syntax
  intptr_t mFlags;           // 3: flags
  intptr_t attributeCount;   // 4
  REALattribute* attributes; // 5
};

// Property: 12 words. A getter or setter of -1 lets the host read or write the
// value at `param` within the class's instance data; a setter of 0 makes the
// property read-only.
struct REALproperty {
  const char* group;      // 0
  const char* name;       // 1
  const char* type;       // 2: "Boolean", "Integer", "String", "Double", ...
  intptr_t flags;         // 3
  REALproc getter;        // 4
  REALproc setter;        // 5
  intptr_t param;         // 6: offset within the instance data
  intptr_t editor;        // 7 to 11: not used by the family
  intptr_t enumCount;
  intptr_t enumEntries;
  intptr_t attributeCount;
  intptr_t attributes;
};

// Event: 4 words. The host writes the event's slot into word 1 at registration.
struct REALevent {
  const char* declaration;  // 0
  intptr_t forSystemUse;    // 1: slot (version 9: link to the converted copy)
  intptr_t attributeCount;  // 2
  intptr_t attributes;      // 3
};

// Constant: 5 words.
struct REALconstant {
  const char* declaration;  // 0: such as "kSignalDefault = 1"
  intptr_t reserved1;       // 1
  intptr_t value;           // 2: numeric value kept by some plug-ins
  intptr_t reserved3;       // 3
  intptr_t reserved4;       // 4
};

// Class or class extension: 29 words.
struct REALclassDefinition {
  intptr_t version;                   // 0
  const char* name;                   // 1
  const char* superName;              // 2
  intptr_t dataSize;                  // 3
  intptr_t forSystemUse;              // 4: data offset, written by the host
  REALproc constructor;               // 5
  REALproc destructor;                // 6
  REALproperty* properties;           // 7
  intptr_t propertyCount;             // 8
  REALmethodDefinition* methods;      // 9
  intptr_t methodCount;               // 10
  REALevent* events;                  // 11
  intptr_t eventCount;                // 12
  intptr_t reserved13;                // 13 to 17: 0 in the family
  intptr_t reserved14;
  intptr_t reserved15;
  intptr_t reserved16;
  intptr_t reserved17;
  REALconstant* constants;            // 18
  intptr_t constantCount;             // 19
  intptr_t mFlags;                    // 20
  REALproperty* sharedProperties;     // 21
  intptr_t sharedPropertyCount;       // 22
  REALmethodDefinition* sharedMethods;  // 23
  intptr_t sharedMethodCount;         // 24
  intptr_t reserved25;                // 25 to 28
  intptr_t reserved26;
  intptr_t reserved27;
  intptr_t reserved28;
};

// Module: 24 words.
struct REALmoduleDefinition {
  intptr_t version;                 // 0
  const char* name;                 // 1
  REALmethodDefinition* methods;    // 2
  intptr_t methodCount;             // 3
  REALconstant* constants;          // 4
  intptr_t constantCount;           // 5
  REALproperty* properties;         // 6
  intptr_t propertyCount;           // 7
  intptr_t* records6;               // 8: 6-word records
  intptr_t records6Count;           // 9
  intptr_t* records7;               // 10: 7-word records
  intptr_t records7Count;           // 11
  intptr_t reserved[12];            // 12 to 23
};

}  // extern "C"

static_assert(sizeof(REALmethodDefinition) == 6 * sizeof(intptr_t));
static_assert(sizeof(REALproperty) == 12 * sizeof(intptr_t));
static_assert(sizeof(REALevent) == 4 * sizeof(intptr_t));
static_assert(sizeof(REALconstant) == 5 * sizeof(intptr_t));
static_assert(sizeof(REALclassDefinition) == 29 * sizeof(intptr_t));
static_assert(sizeof(REALmoduleDefinition) == 24 * sizeof(intptr_t));

// Record versions and word counts.
inline constexpr int32_t kCurrentRecordVersion = 13;
inline constexpr size_t kClassWordsV9 = 25, kModuleWordsV9 = 12;
inline constexpr size_t kMethodWordsV9 = 4, kPropertyWordsV9 = 10, kEventWordsV9 = 2,
                        kConstantWordsV9 = 3;

// Method flags of the family.
inline constexpr intptr_t kMethodFlags = 4;
inline constexpr intptr_t kConstructorFlags = 0x84;
inline constexpr intptr_t kModuleMemberFlag = 0x10;
// The flags word of every class and class-extension record of the family.
inline constexpr intptr_t kClassFlags = 4;

// Property fields with the host's standard accessors.
#define KZQ_FIELD_ACCESSOR reinterpret_cast<REALproc>(static_cast<intptr_t>(-1))

// A plug-in function as a record's function word. Records hold every function
// as an untyped REALproc; the host calls it with the declaration's types.
template <typename F>
  requires std::is_function_v<F>
REALproc Proc(F* function) {
  return reinterpret_cast<REALproc>(function);
}

// What a plug-in class or class extension declares, by name; every count is
// the length of its table. Fields left out are null and 0, the flags the
// family's own.
struct ClassFields {
  const char* name = nullptr;
  const char* superName = nullptr;
  size_t dataSize = 0;  // the instance data the host adds to each object
  void (*constructor)(REALobject) = nullptr;
  void (*destructor)(REALobject) = nullptr;
  std::span<REALproperty> properties = {};
  std::span<REALmethodDefinition> methods = {};
  std::span<REALevent> events = {};
  std::span<REALconstant> constants = {};
  intptr_t flags = kClassFlags;
  std::span<REALproperty> sharedProperties = {};
  std::span<REALmethodDefinition> sharedMethods = {};
};

// The class record of `fields` in the current record version's layout, for a
// static table that RegisterClassDefinition or
// RegisterClassExtensionDefinition then takes. A table initialised with it is
// filled when the library is loaded, before the host calls REALPluginMain.
REALclassDefinition ClassRecord(const ClassFields& fields);

// What a module declares, by name; counts as above.
struct ModuleFields {
  const char* name = nullptr;
  std::span<REALmethodDefinition> methods = {};
  std::span<REALconstant> constants = {};
  std::span<REALproperty> properties = {};
};

// The module record of `fields`, for RegisterModuleDefinition.
REALmoduleDefinition ModuleRecord(const ModuleFields& fields);

// The instance data of `definition`'s class inside a host object, at the
// offset the host wrote into the record at registration.
template <typename T>
T* InstanceData(const REALclassDefinition& definition, REALobject self) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(self) + definition.forSystemUse);
}

// A value at a byte offset of an instance's data: the accessor functions of
// properties that a record describes by their offset (its param word).
template <typename V, typename T>
V FieldAt(const T* data, intptr_t offset) {
  V value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(data) + offset, sizeof value);
  return value;
}
template <typename V, typename T>
void SetFieldAt(T* data, intptr_t offset, V value) {
  std::memcpy(reinterpret_cast<unsigned char*>(data) + offset, &value, sizeof value);
}

void RegisterClassDefinition(REALclassDefinition* definition);
void RegisterModuleDefinition(REALmoduleDefinition* definition);
void RegisterClassExtensionDefinition(REALclassDefinition* definition);
void RegisterGlobalMethods(REALmethodDefinition* methods, size_t count);
inline void RegisterGlobalMethods(std::span<REALmethodDefinition> methods) {
  RegisterGlobalMethods(methods.data(), methods.size());
}
void RegisterInterfaceDefinition(intptr_t* definition);  // 4 words
void RegisterControlDefinition(intptr_t* definition);    // 23 words
void RegisterDBEngineDefinition(void* definition);

// Version-9 copies (heap, never freed but for the outer record).
REALclassDefinition* FixClass(const REALclassDefinition* definition);
REALmoduleDefinition* FixModule(const REALmoduleDefinition* definition);
intptr_t* FixProperties(const REALproperty* properties, intptr_t count);

// Declaration rewrites for class extensions registered as modules (heap texts).
char* AddClassParameter(const char* declaration, const char* className);
char* AddSetterParameter(const char* declaration, const char* className);

// Raises a data size to the next multiple of 16.
inline intptr_t RoundDataSize(intptr_t size) { return (size + 15) & ~static_cast<intptr_t>(15); }

// The event slot to pass to the host's GetEventInstance for an event record,
// following the version-9 link to its converted copy.
intptr_t EventSlot(const REALevent* event);

// The application's handler of an event of `object`, or null.
void* REALGetEventInstance(REALobject object, const REALevent* event);
