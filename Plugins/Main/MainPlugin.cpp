// The Main plug-in's start: its five classes, the "TextEncoding" and
// "folderitem" extensions and its thirty-six global methods, registered in
// this order.
#include <iterator>

#include "Console.h"
#include "EncodingNames.h"
#include "FolderItemExtension.h"
#include "GlobalMethods.h"
#include "StyleData.h"
#include "Support/Definitions.h"
#include "Support/PluginEntry.h"
#include "TimeZone.h"

namespace {

using namespace kzq::main;

// The table entry for ObscureCursor gives both this array and its length, 1; an attribute added
// here needs that number raised.
REALattribute obscureCursorAttributes[] = {{"Deprecated", ""}};

// Each entry pairs a C++ function with the declaration through which application code calls it.
// Proc turns differing signatures into one pointer type, so the compiler cannot compare the two: a
// changed parameter has to be changed in both. For example "v as variant, index as integer" stands
// for REALobject and int32_t. DelayKZQ appears twice with different parameters, served by two C++
// functions with separate names, because the address of an overloaded function would be ambiguous
// here. Default values, as in BacktraceKZQ, exist in the declaration text alone; the C++ function
// takes every argument.
REALmethodDefinition mainGlobalMethods[] = {
    {Proc(&GetVariantArray), nullptr, "GetVariantArrayKZQ(VariantContainingArray as variant) as variant()",
     kMethodFlags, 0, nullptr},
    {Proc(&EncodingNameOfString), nullptr, "EncodingNameKZQ(extends Text as string) as string", kMethodFlags, 0,
     nullptr},
    {Proc(&GetVariantArrayUbound), nullptr, "GetVariantArrayUboundKZQ(v as variant) as integer", kMethodFlags, 0,
     nullptr},
    {Proc(&GetVariantArrayValue), nullptr, "GetVariantArrayValueKZQ(v as variant, index as integer) as variant",
     kMethodFlags, 0, nullptr},
    {Proc(&ArrayIsA), nullptr, "ArrayIsAKZQ(v as variant, ClassName as string) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&ObjectIsAClass), nullptr, "ObjectIsAKZQ(o as object, ClassName as string) as boolean", kMethodFlags, 0,
     nullptr},
    {Proc(&SetCurrentWorkingDirectory), nullptr, "SetCurrentWorkingDirectoryKZQ(path as folderitem) as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&DecompileMacStyleData), nullptr,
     "DecompileMacStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ", kMethodFlags, 0, nullptr},
    {Proc(&DecompileWinStyleData), nullptr,
     "DecompileWinStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ", kMethodFlags, 0, nullptr},
    {Proc(&GetHash32), nullptr, "GetHash32KZQ(s as string) as UInt32", kMethodFlags, 0, nullptr},
    {Proc(&GetEncodingOfString), nullptr, "GetEncodingOfStringKZQ(s as string) as UInt32", kMethodFlags, 0, nullptr},
    {Proc(&SetEncodingOfString), nullptr, "SetEncodingOfStringKZQ(s as string, encoding as UInt32)", kMethodFlags, 0,
     nullptr},
    {Proc(&StringFromOSType), nullptr, "StringFromOSTypeKZQ(value as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&OSTypeFromString), nullptr, "OSTypeFromStringKZQ(str as string) as integer", kMethodFlags, 0, nullptr},
    {Proc(&StringToMemoryBlock), nullptr, "StringToMemoryBlockKZQ(s as string) as memoryblock", kMethodFlags, 0,
     nullptr},
    {Proc(&MemoryBlockToString), nullptr, "MemoryBlockToStringKZQ(s as memoryblock) as string", kMethodFlags, 0,
     nullptr},
    {Proc(&MemoryBlockToStringWithLength), nullptr,
     "MemoryBlockToStringWithLengthKZQ(s as memoryblock,len as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&CloneString), nullptr, "CloneStringKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&CloneMemoryBlock), nullptr, "CloneMemoryBlockKZQ(s as memoryblock) as memoryblock", kMethodFlags, 0,
     nullptr},
    {Proc(&CloneMemoryBlockWithLength), nullptr,
     "CloneMemoryBlockWithLengthKZQ(s as memoryblock,len as integer) as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&ReturnErrPtr), nullptr, "ReturnErrPtrKZQ as Integer", kMethodFlags, 0, nullptr},
    {Proc(&ReturnOutPtr), nullptr, "ReturnOutPtrKZQ as Integer", kMethodFlags, 0, nullptr},
    {Proc(&ReturnInPtr), nullptr, "ReturnInPtrKZQ as Integer", kMethodFlags, 0, nullptr},
    {Proc(&BitwiseXORStringBytes), nullptr, "BitwiseXORStringBytesKZQ(s as string, v as integer) as string",
     kMethodFlags, 0, nullptr},
    {Proc(&Sleep), nullptr, "SleepKZQ(time as double)", kMethodFlags, 0, nullptr},
    {Proc(&Delay), nullptr, "DelayKZQ(time as double)", kMethodFlags, 0, nullptr},
    {Proc(&DelayWithMode), nullptr, "DelayKZQ(time as double, mode as integer)", kMethodFlags, 0, nullptr},
    {Proc(&ShowCursor), nullptr, "ShowCursorKZQ", kMethodFlags, 0, nullptr},
    {Proc(&HideCursor), nullptr, "HideCursorKZQ", kMethodFlags, 0, nullptr},
    {Proc(&ObscureCursor), nullptr, "ObscureCursorKZQ", kMethodFlags, 1, obscureCursorAttributes},
    {Proc(&GetDoubleClickInterval), nullptr, "GetDoubleClickIntervalKZQ as integer", kMethodFlags, 0, nullptr},
    {Proc(&NewFolderItemFSSpec), nullptr, "NewFolderItemFSSpecKZQ(fsspec as memoryblock) as FolderItem",
     kMethodFlags, 0, nullptr},
    {Proc(&NewFolderItemFSRef), nullptr, "NewFolderItemFSRefKZQ(fsref as memoryblock) as FolderItem", kMethodFlags,
     0, nullptr},
    {Proc(&NewFolderItemFSRefName), nullptr,
     "NewFolderItemFSRefNameKZQ(fsref as memoryblock,name as string) as FolderItem", kMethodFlags, 0, nullptr},
    {Proc(&Backtrace), nullptr, "BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string()", 0, 0,
     nullptr},
    {Proc(&Milliseconds), nullptr, "MillisecondsKZQ as double", kMethodFlags, 0, nullptr},
};

// Stops the build when an entry is added or lost without this number being changed on purpose.
static_assert(std::size(mainGlobalMethods) == 36);

}  // namespace

// Hands over every part of the plug-in in one pass. The definitions are passed by address or
// reference to objects of static storage, so they stay valid after this function returns; a record
// built in a local variable here would not.
void RegisterPluginParts() {
  SetPluginPartName("Main");
  RegisterClassDefinition(&StdoutClass());
  RegisterClassDefinition(&StdinClass());
  RegisterClassDefinition(&StyleDataClass());
  // Its Style method returns StyleDataKZQ, the class registered just before, and its name is also
  // the result type of the two style decoders in the method table.
  RegisterClassDefinition(&StyleDataListClass());
  RegisterClassDefinition(&TimeZoneClass());
  // The extensions add members to classes that the host already has, so they go through a
  // different call from the plug-in's own classes.
  RegisterClassExtensionDefinition(&TextEncodingExtension());
  RegisterClassExtensionDefinition(&FolderItemExtension());
  // No count is passed, and the table has no end marker, so the argument has to remain a true
  // array; a pointer to it would lose the length.
  RegisterGlobalMethods(mainGlobalMethods);
  // Stays last, after the final registration; a new class or method table belongs above it.
  PluginPartsRegistered();
}
