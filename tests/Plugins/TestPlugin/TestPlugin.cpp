// A plug-in used only by the tests: a class with properties, methods, an event,
// constants and shared members, a subclass, classes of several data sizes, a
// module, a "folderitem" class extension and global methods.
#include <cstring>

#include "Support/Definitions.h"
#include "Support/PluginEntry.h"

namespace {

// Data laid out per instance. The padding of 84 - 24 = 60 bytes starts after constructed at byte
// 20, so the struct ends at byte 80, within the 84 bytes that thingClass asks for. Property rows
// address these fields by offset, so moving a field changes what they read.
struct ThingData {
  int32_t count;       // 0: field property "Count"
  RBBoolean ready;     // 4: field property "Ready", read-only
  double value;        // 8: property "Value" with own accessors
  int32_t constructed; // 16
  char pad[84 - 24];
};
static_assert(sizeof(ThingData) <= 84);

// Declared ahead because Data needs the class record, while the record's tables need the functions
// that call Data.
REALclassDefinition* ThingClass();

ThingData* Data(REALobject self) { return InstanceData<ThingData>(*ThingClass(), self); }

void ThingConstructor(REALobject self) { Data(self)->constructed = 1; }
void ThingDestructor(REALobject) {}

// The param is a byte offset into ThingData taken from the property row, 8 for "Value". Copying
// the bytes lets one accessor pair serve a double at a given offset.
double GetDouble(REALobject self, intptr_t param) {
  double v;
  std::memcpy(&v, reinterpret_cast<unsigned char*>(Data(self)) + param, sizeof v);
  return v;
}
void SetDouble(REALobject self, intptr_t param, double v) {
  std::memcpy(reinterpret_cast<unsigned char*>(Data(self)) + param, &v, sizeof v);
}

// Changes the same field that the "Count" property exposes and returns the new total: with count
// 5, Add(3) stores and returns 8.
int32_t Add(REALobject self, int32_t n) { return Data(self)->count += n; }
int32_t Constructed(REALobject self) { return Data(self)->constructed; }
int32_t Twice(int32_t n) { return 2 * n; }

// The address of a record in this table identifies the event, so Poke and GlobalEventLinked must
// both use element 0 here and not a copy of it.
REALevent thingEvents[] = {
    {"Poked(n as integer) as integer", 0, 0, 0},
};

// Fires "Poked" and returns what the application's handler answers, or -1.
int32_t Poke(REALobject self, int32_t n) {
  // The looked-up handler has no type of its own. The cast must match the declaration "Poked(n as
  // integer) as integer", with the object added as first argument.
  auto handler = reinterpret_cast<int32_t (*)(REALobject, int32_t)>(REALGetEventInstance(self, &thingEvents[0]));
  return handler != nullptr ? handler(self, n) : -1;
}

// The offset column tells a field accessor which field to use, and is what GetDouble and SetDouble
// receive as param. A null setter is what makes "Ready" read-only.
REALproperty thingProperties[] = {
    {nullptr, "Count", "Integer", 6, KZQ_FIELD_ACCESSOR, KZQ_FIELD_ACCESSOR, offsetof(ThingData, count), 0, 0, 0, 0, 0},
    {nullptr, "Ready", "Boolean", 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(ThingData, ready), 0, 0, 0, 0, 0},
    {nullptr, "Value", "Double", 6, Proc(&GetDouble), Proc(&SetDouble),
     offsetof(ThingData, value), 0, 0, 0, 0, 0},
};

REALmethodDefinition thingMethods[] = {
    {Proc(&Add), nullptr, "Add(n as integer) as integer", kMethodFlags, 0, nullptr},
    {Proc(&Constructed), nullptr, "Constructed as integer", kMethodFlags, 0, nullptr},
    {Proc(&Poke), nullptr, "Poke(n as integer) as integer", kMethodFlags, 0, nullptr},
};

REALconstant thingConstants[] = {
    {"kAnswer = 42", 0, 0, 0, 0},
    {"kName as string = \"thing\"", 0, 0, 0, 0},
};

// Twice takes no object, unlike the functions in thingMethods, because a shared method has no
// instance.
REALmethodDefinition thingSharedMethods[] = {
    {Proc(&Twice), nullptr, "Twice(n as integer) as integer", kMethodFlags, 0, nullptr},
};

// One value for the whole plug-in, not one per instance; its accessors therefore take neither an
// object nor an offset.
double gShared = 0;
double GetShared() { return gShared; }
void SetShared(double v) { gShared = v; }

REALproperty thingSharedProperties[] = {
    {nullptr, "Shared", "Double", 6, Proc(&GetShared), Proc(&SetShared), 0,
     0, 0, 0, 0, 0},
};

// The record stays writable and has a fixed address: Data passes it to InstanceData, and
// GlobalDataOffset later reads its forSystemUse field.
REALclassDefinition thingClass = ClassRecord({
    .name = "TestThingKZQ",
    .dataSize = 84,
    .constructor = &ThingConstructor,
    .destructor = &ThingDestructor,
    .properties = thingProperties,
    .methods = thingMethods,
    .events = thingEvents,
    .constants = thingConstants,
    .sharedProperties = thingSharedProperties,
    .sharedMethods = thingSharedMethods,
});

REALclassDefinition* ThingClass() { return &thingClass; }

struct SubData {
  int32_t level;
};
// The superclass is linked by name, so this text must equal the name in thingClass. The data size
// covers only the subclass's own field, 4 bytes, not ThingData.
REALclassDefinition subClass =
    ClassRecord({.name = "TestSubThingKZQ", .superName = "TestThingKZQ", .dataSize = sizeof(SubData)});

// Three classes that differ only in name and data size: none at all, 16 bytes, and one byte more
// than that.
REALclassDefinition size0 = ClassRecord({.name = "TestSize0KZQ", .dataSize = 0});
REALclassDefinition size16 = ClassRecord({.name = "TestSize16KZQ", .dataSize = 16});
REALclassDefinition size17 = ClassRecord({.name = "TestSize17KZQ", .dataSize = 17});

// Module.
int32_t ModuleSum(int32_t a, int32_t b) { return a + b; }
REALmethodDefinition moduleMethods[] = {
    {Proc(&ModuleSum), nullptr, "Sum(a as integer, b as integer) as integer", kMethodFlags, 0,
     nullptr},
};
REALconstant moduleConstants[] = {{"kVersion = 3", 0, 0, 0, 0}};
REALmoduleDefinition testModule =
    ModuleRecord({.name = "TestModuleKZQ", .methods = moduleMethods, .constants = moduleConstants});

// Class extension of "folderitem": each method has a getter and a setter.
void ExtensionNoop() {}
// ExtensionNoop reads no arguments and produces no result, so these rows exercise the registration
// of both slots and of the declarations, not working methods.
REALmethodDefinition folderMethods[] = {
    {&ExtensionNoop, &ExtensionNoop, "VolumeUUIDKZQ as string", kMethodFlags, 0, nullptr},
    {&ExtensionNoop, &ExtensionNoop, "FSRefNameKZQ(byref name as string) as memoryblock", kMethodFlags, 0, nullptr},
    {&ExtensionNoop, &ExtensionNoop, "Close", kMethodFlags, 0, nullptr},
};
REALclassDefinition folderExtension = ClassRecord({.name = "folderitem", .methods = folderMethods});

// Global methods.
int32_t GlobalAdd(int32_t a, int32_t b) { return a + b; }
double GlobalHostVersion() { return rbversion_rbversion; }
int32_t GlobalRecordVersion() { return CurrentREALControlVersion; }
RBBoolean GlobalInRuntime() { return HostIsRuntime() ? 1 : 0; }
// Under record version 9 the event record links to its converted copy, which
// holds the slot that the host wrote.
RBBoolean GlobalEventLinked() {
  // Above version 9 a nonzero field is enough; the pointer reading below applies only to the older
  // record layout.
  if (CurrentREALControlVersion > 9) return thingEvents[0].forSystemUse != 0;
  const auto* copy = reinterpret_cast<const intptr_t*>(thingEvents[0].forSystemUse);
  // The null test comes first so that copy[0] is not read through a null pointer. The declaration
  // is compared by address, not by text, which shows that the copy came from this very record.
  return copy != nullptr && reinterpret_cast<const char*>(copy[0]) == thingEvents[0].declaration && copy[1] != 0;
}
int32_t GlobalDataOffset() { return static_cast<int32_t>(thingClass.forSystemUse); }

REALmethodDefinition globalMethods[] = {
    {Proc(&GlobalAdd), nullptr, "TestAddKZQ(a as integer, b as integer) as integer", kMethodFlags,
     0, nullptr},
    {Proc(&GlobalHostVersion), nullptr, "TestHostVersionKZQ as double", kMethodFlags, 0, nullptr},
    {Proc(&GlobalRecordVersion), nullptr, "TestRecordVersionKZQ as integer", kMethodFlags, 0,
     nullptr},
    {Proc(&GlobalInRuntime), nullptr, "TestInRuntimeKZQ as boolean", kMethodFlags, 0, nullptr},
    {Proc(&GlobalEventLinked), nullptr, "TestEventLinkedKZQ as boolean", kMethodFlags, 0,
     nullptr},
    {Proc(&GlobalDataOffset), nullptr, "TestDataOffsetKZQ as integer", kMethodFlags, 0, nullptr},
};

}  // namespace

// The part name is set first and PluginPartsRegistered is called last, so a new part belongs
// between them. The base class goes in before its subclass. The records are static, so the
// pointers handed over stay valid after the return.
void RegisterPluginParts() {
  SetPluginPartName("Test");
  RegisterClassDefinition(&thingClass);
  RegisterClassDefinition(&subClass);
  RegisterClassDefinition(&size0);
  RegisterClassDefinition(&size16);
  RegisterClassDefinition(&size17);
  RegisterModuleDefinition(&testModule);
  RegisterClassExtensionDefinition(&folderExtension);
  RegisterGlobalMethods(globalMethods);
  PluginPartsRegistered();
}
