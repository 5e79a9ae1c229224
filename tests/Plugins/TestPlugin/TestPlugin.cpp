// A plug-in used only by the tests: a class with properties, methods, an event,
// constants and shared members, a subclass, classes of several data sizes, a
// module, a "folderitem" class extension and global methods.
#include <cstring>

#include "Definitions.h"
#include "PluginEntry.h"

namespace {

struct ThingData {
  int32_t count;       // 0: field property "Count"
  RBBoolean ready;     // 4: field property "Ready", read-only
  double value;        // 8: property "Value" with own accessors
  int32_t constructed; // 16
  char pad[84 - 24];
};
static_assert(sizeof(ThingData) <= 84);

REALclassDefinition* ThingClass();

ThingData* Data(REALobject self) {
  return reinterpret_cast<ThingData*>(reinterpret_cast<unsigned char*>(self) + ThingClass()->forSystemUse);
}

void ThingConstructor(REALobject self) { Data(self)->constructed = 1; }
void ThingDestructor(REALobject) {}

double GetDouble(REALobject self, intptr_t param) {
  double v;
  std::memcpy(&v, reinterpret_cast<unsigned char*>(Data(self)) + param, sizeof v);
  return v;
}
void SetDouble(REALobject self, intptr_t param, double v) {
  std::memcpy(reinterpret_cast<unsigned char*>(Data(self)) + param, &v, sizeof v);
}

int32_t Add(REALobject self, int32_t n) { return Data(self)->count += n; }
int32_t Constructed(REALobject self) { return Data(self)->constructed; }
int32_t Twice(int32_t n) { return 2 * n; }

REALevent thingEvents[] = {
    {"Poked(n as integer) as integer", 0, 0, 0},
};

// Fires "Poked" and returns what the application's handler answers, or -1.
int32_t Poke(REALobject self, int32_t n) {
  auto handler = reinterpret_cast<int32_t (*)(REALobject, int32_t)>(REALGetEventInstance(self, &thingEvents[0]));
  return handler != nullptr ? handler(self, n) : -1;
}

REALproperty thingProperties[] = {
    {nullptr, "Count", "Integer", 6, KZQ_FIELD_ACCESSOR, KZQ_FIELD_ACCESSOR, offsetof(ThingData, count), 0, 0, 0, 0, 0},
    {nullptr, "Ready", "Boolean", 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(ThingData, ready), 0, 0, 0, 0, 0},
    {nullptr, "Value", "Double", 6, reinterpret_cast<REALproc>(&GetDouble), reinterpret_cast<REALproc>(&SetDouble),
     offsetof(ThingData, value), 0, 0, 0, 0, 0},
};

REALmethodDefinition thingMethods[] = {
    {reinterpret_cast<REALproc>(&Add), nullptr, "Add(n as integer) as integer", kMethodFlags, 0, nullptr},
    {reinterpret_cast<REALproc>(&Constructed), nullptr, "Constructed as integer", kMethodFlags, 0, nullptr},
    {reinterpret_cast<REALproc>(&Poke), nullptr, "Poke(n as integer) as integer", kMethodFlags, 0, nullptr},
};

REALconstant thingConstants[] = {
    {"kAnswer = 42", 0, 0, 0, 0},
    {"kName as string = \"thing\"", 0, 0, 0, 0},
};

REALmethodDefinition thingSharedMethods[] = {
    {reinterpret_cast<REALproc>(&Twice), nullptr, "Twice(n as integer) as integer", kMethodFlags, 0, nullptr},
};

double gShared = 0;
double GetShared() { return gShared; }
void SetShared(double v) { gShared = v; }

REALproperty thingSharedProperties[] = {
    {nullptr, "Shared", "Double", 6, reinterpret_cast<REALproc>(&GetShared), reinterpret_cast<REALproc>(&SetShared), 0,
     0, 0, 0, 0, 0},
};

REALclassDefinition thingClass = {
    kCurrentRecordVersion, "TestThingKZQ", nullptr, 84, 0,
    reinterpret_cast<REALproc>(&ThingConstructor), reinterpret_cast<REALproc>(&ThingDestructor),
    thingProperties, 3, thingMethods, 3, thingEvents, 1, 0, 0, 0, 0, 0,
    thingConstants, 2, 4, thingSharedProperties, 1, thingSharedMethods, 1, 0, 0, 0, 0};

REALclassDefinition* ThingClass() { return &thingClass; }

struct SubData {
  int32_t level;
};
REALclassDefinition subClass = {
    kCurrentRecordVersion, "TestSubThingKZQ", "TestThingKZQ", sizeof(SubData), 0, nullptr, nullptr,
    nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 4, nullptr, 0, nullptr, 0, 0, 0, 0, 0};

REALclassDefinition size0 = {kCurrentRecordVersion, "TestSize0KZQ", nullptr, 0, 0, nullptr, nullptr, nullptr, 0,
                             nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 4, nullptr, 0, nullptr, 0, 0, 0, 0, 0};
REALclassDefinition size16 = {kCurrentRecordVersion, "TestSize16KZQ", nullptr, 16, 0, nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 4, nullptr, 0, nullptr, 0, 0, 0, 0, 0};
REALclassDefinition size17 = {kCurrentRecordVersion, "TestSize17KZQ", nullptr, 17, 0, nullptr, nullptr, nullptr, 0,
                              nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 4, nullptr, 0, nullptr, 0, 0, 0, 0, 0};

// Module.
int32_t ModuleSum(int32_t a, int32_t b) { return a + b; }
REALmethodDefinition moduleMethods[] = {
    {reinterpret_cast<REALproc>(&ModuleSum), nullptr, "Sum(a as integer, b as integer) as integer", kMethodFlags, 0,
     nullptr},
};
REALconstant moduleConstants[] = {{"kVersion = 3", 0, 0, 0, 0}};
REALmoduleDefinition testModule = {kCurrentRecordVersion, "TestModuleKZQ", moduleMethods, 1, moduleConstants, 1,
                                   nullptr, 0, nullptr, 0, nullptr, 0, {}};

// Class extension of "folderitem": each method has a getter and a setter.
void ExtensionNoop() {}
REALmethodDefinition folderMethods[] = {
    {&ExtensionNoop, &ExtensionNoop, "VolumeUUIDKZQ as string", kMethodFlags, 0, nullptr},
    {&ExtensionNoop, &ExtensionNoop, "FSRefNameKZQ(byref name as string) as memoryblock", kMethodFlags, 0, nullptr},
    {&ExtensionNoop, &ExtensionNoop, "Close", kMethodFlags, 0, nullptr},
};
REALclassDefinition folderExtension = {
    kCurrentRecordVersion, "folderitem", nullptr, 0, 0, nullptr, nullptr, nullptr, 0, folderMethods, 3,
    nullptr, 0, 0, 0, 0, 0, 0, nullptr, 0, 4, nullptr, 0, nullptr, 0, 0, 0, 0, 0};

// Global methods.
int32_t GlobalAdd(int32_t a, int32_t b) { return a + b; }
double GlobalHostVersion() { return rbversion_rbversion; }
int32_t GlobalRecordVersion() { return CurrentREALControlVersion; }
RBBoolean GlobalInRuntime() { return HostIsRuntime() ? 1 : 0; }
// Under record version 9 the event record links to its converted copy, which
// holds the slot that the host wrote.
RBBoolean GlobalEventLinked() {
  if (CurrentREALControlVersion > 9) return thingEvents[0].forSystemUse != 0;
  const auto* copy = reinterpret_cast<const intptr_t*>(thingEvents[0].forSystemUse);
  return copy != nullptr && reinterpret_cast<const char*>(copy[0]) == thingEvents[0].declaration && copy[1] != 0;
}
int32_t GlobalDataOffset() { return static_cast<int32_t>(thingClass.forSystemUse); }

REALmethodDefinition globalMethods[] = {
    {reinterpret_cast<REALproc>(&GlobalAdd), nullptr, "TestAddKZQ(a as integer, b as integer) as integer", kMethodFlags,
     0, nullptr},
    {reinterpret_cast<REALproc>(&GlobalHostVersion), nullptr, "TestHostVersionKZQ as double", kMethodFlags, 0, nullptr},
    {reinterpret_cast<REALproc>(&GlobalRecordVersion), nullptr, "TestRecordVersionKZQ as integer", kMethodFlags, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&GlobalInRuntime), nullptr, "TestInRuntimeKZQ as boolean", kMethodFlags, 0, nullptr},
    {reinterpret_cast<REALproc>(&GlobalEventLinked), nullptr, "TestEventLinkedKZQ as boolean", kMethodFlags, 0,
     nullptr},
    {reinterpret_cast<REALproc>(&GlobalDataOffset), nullptr, "TestDataOffsetKZQ as integer", kMethodFlags, 0, nullptr},
};

}  // namespace

void RegisterPluginParts() {
  SetPluginPartName("Test");
  RegisterClassDefinition(&thingClass);
  RegisterClassDefinition(&subClass);
  RegisterClassDefinition(&size0);
  RegisterClassDefinition(&size16);
  RegisterClassDefinition(&size17);
  RegisterModuleDefinition(&testModule);
  RegisterClassExtensionDefinition(&folderExtension);
  RegisterGlobalMethods(globalMethods, sizeof globalMethods / sizeof globalMethods[0]);
  PluginPartsRegistered();
}
