// A plug-in used only by the class library's tests: a class whose instances
// the library's registry counts and whose properties it reads, an exception
// class of its own, and a global method that raises host exceptions.
#include <cstring>

#include "Support/Definitions.h"
#include "Support/HostExceptions.h"
#include "Support/PluginEntry.h"

namespace {

struct GadgetData {
  int32_t count;  // field property "Count"
  double ratio;   // property "Ratio" with a getter
};

REALclassDefinition* GadgetClass();

GadgetData* Data(REALobject self) { return InstanceData<GadgetData>(*GadgetClass(), self); }

void GadgetConstructor(REALobject self) {
  Data(self)->count = 7;
  Data(self)->ratio = 0.5;
}

double GetRatio(REALobject self, intptr_t) { return Data(self)->ratio; }

// A property whose getter fails.
int32_t GetBroken(REALobject, intptr_t) {
  RaiseException("IOException", "the gadget is broken", 0x600, 5);
  return 0;
}

REALproperty gadgetProperties[] = {
    {nullptr, "Count", "Integer", 6, KZQ_FIELD_ACCESSOR, KZQ_FIELD_ACCESSOR, offsetof(GadgetData, count), 0, 0, 0, 0, 0},
    {nullptr, "Ratio", "Double", 6, Proc(&GetRatio), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "Broken", "Integer", 6, Proc(&GetBroken), nullptr, 0, 0, 0, 0, 0, 0},
};

REALclassDefinition gadgetClass = ClassRecord({
    .name = "TestGadgetKZQ",
    .dataSize = sizeof(GadgetData),
    .constructor = &GadgetConstructor,
    .properties = gadgetProperties,
});

REALclassDefinition* GadgetClass() { return &gadgetClass; }

// The plug-in's own exception class.
REALclassDefinition failureClass = ClassRecord({.name = "TestFailureKZQ", .superName = "RuntimeException"});

// kind 0: IOException; 1: the plug-in's own class; 2: OutOfBoundsException.
void RaiseKind(int32_t kind) {
  switch (kind) {
    case 0:
      RaiseException("IOException", "disk full", 0x600, 28);
      break;
    case 1:
      RaiseException("TestFailureKZQ", "own failure", 0x600, 7);
      break;
    default:
      RaiseException("OutOfBoundsException", "index 9", 0x600, 0);
      break;
  }
}

REALmethodDefinition globalMethods[] = {
    {Proc(&RaiseKind), nullptr, "TestRaiseKZQ(kind as integer)", kMethodFlags, 0, nullptr},
};

}  // namespace

void RegisterPluginParts() {
  SetPluginPartName("TestLibrary");
  RegisterClassDefinition(&gadgetClass);
  RegisterClassDefinition(&failureClass);
  RegisterGlobalMethods(globalMethods);
  PluginPartsRegistered();
}
