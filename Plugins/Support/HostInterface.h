// The host's plug-in interface as the plug-ins see it: the handle types, the
// entry of every host service they call, and the cache through which each
// service is looked up by name on first use.
//
// Every host service uses the C calling convention. Integers of the host
// language are 32-bit, Booleans one byte, handles pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef unsigned char RBBoolean;
typedef int32_t RBInteger;
typedef uint32_t RBColor;

typedef struct REALstringStruct* REALstring;
typedef struct REALtextStruct* REALtext;
typedef struct REALobjectStruct* REALobject;
typedef struct REALarrayStruct* REALarray;
typedef struct REALmemoryBlockStruct* REALmemoryBlock;
typedef struct REALfolderItemStruct* REALfolderItem;
typedef struct REALdateStruct* REALdate;
typedef struct REALclassRefStruct* REALclassRef;

// The resolver handed to REALPluginMain: a service name in, its entry or null out.
typedef void* (*REALResolver)(const char* serviceName);

// Filled by PluginGetStringData, given back through PluginDisposeStringData.
struct REALstringData {
  const void* data;
  intptr_t length;      // in bytes
  intptr_t encoding;
  REALstring owner;     // string that keeps the data alive, or null
  intptr_t valid;
};

}  // extern "C"

// Entries of the host services, by the names under which the resolver knows them.
namespace kzq::service {
using REALGetRBVersion = double (*)();
using RegisterPluginVersion = void (*)(int32_t recordVersion);
using PluginRegisterClass = void (*)(void* classDefinition);
using PluginRegisterModule = void (*)(void* moduleDefinition);
using PluginRegisterMethod = void (*)(void* methodDefinition);
using PluginRegisterClassExtension = void (*)(void* classDefinition);
using PluginRegisterInterface = void (*)(void* interfaceDefinition);
using PluginRegisterControl = void (*)(void* controlDefinition);
using PluginRegisterDBEngine = void (*)(void* engineDefinition);
using REALinRuntime = RBBoolean (*)();

using REALBuildString = REALstring (*)(const void* bytes, int32_t length);
using REALBuildStringWithEncoding = REALstring (*)(const void* bytes, int32_t length, uint32_t encoding);
using REALSetStringEncoding = void (*)(REALstring s, uint32_t encoding);
using REALGetStringEncoding = uint32_t (*)(REALstring s);
using REALConvertString = REALstring (*)(REALstring s, uint32_t encoding);
using PluginGetStringData = RBBoolean (*)(REALstring s, uint32_t encoding, REALstringData* out);
using PluginDisposeStringData = void (*)(REALstringData* data);
using StringGetCString = const char* (*)(REALstring s);
using REALLockString = void (*)(REALstring s);
using REALUnlockString = void (*)(REALstring s);
using RuntimeAddString = REALstring (*)(REALstring a, REALstring b);
using PluginBuildText = REALtext (*)(const void* bytes, size_t length, const char* encodingName);
using PluginLockText = void (*)(REALtext t);
using PluginUnlockText = void (*)(REALtext t);

using PluginNewInstance = REALobject (*)(const char* className);
using REALLockObject = void (*)(REALobject o);
using REALUnlockObject = void (*)(REALobject o);
using pluginObjectType = REALclassRef (*)(const char* className);
using RuntimeObjectIsa = RBBoolean (*)(REALobject o, REALclassRef c);
using REALLoadObjectMethod = void* (*)(REALobject o, const char* declaration);
using REALLoadGlobalMethod = void* (*)(const char* moduleName, const char* declaration);
using GetEventInstance = void* (*)(REALobject o, intptr_t slot);
using RuntimeRaiseException = void (*)(REALobject exception);

using REALGetPropValueInteger = RBBoolean (*)(REALobject o, const char* name, int32_t* value);
using REALSetPropValueInteger = RBBoolean (*)(REALobject o, const char* name, int32_t value);
using REALGetPropValueInt64 = RBBoolean (*)(REALobject o, const char* name, int64_t* value);
using REALSetPropValueInt64 = RBBoolean (*)(REALobject o, const char* name, int64_t value);
using REALGetPropValueUInt32 = RBBoolean (*)(REALobject o, const char* name, uint32_t* value);
using REALGetPropValueUInt64 = RBBoolean (*)(REALobject o, const char* name, uint64_t* value);
using REALGetPropValueDouble = RBBoolean (*)(REALobject o, const char* name, double* value);
using REALSetPropValueDouble = RBBoolean (*)(REALobject o, const char* name, double value);
using REALGetPropValueSingle = RBBoolean (*)(REALobject o, const char* name, float* value);
using REALGetPropValueBoolean = RBBoolean (*)(REALobject o, const char* name, RBBoolean* value);
using REALSetPropValueBoolean = RBBoolean (*)(REALobject o, const char* name, RBBoolean value);
using REALGetPropValueString = RBBoolean (*)(REALobject o, const char* name, REALstring* value);
using REALSetPropValueString = RBBoolean (*)(REALobject o, const char* name, REALstring value);
using REALGetPropValueText = RBBoolean (*)(REALobject o, const char* name, REALtext* value);
using REALGetPropValueObject = RBBoolean (*)(REALobject o, const char* name, REALobject* value);
using REALSetPropValueObject = RBBoolean (*)(REALobject o, const char* name, REALobject value);

// Arrays: the per-type procedure services ("PluginStringArrayGetProc", ...,
// and the generic "RuntimeArrayDirectGetGetProc", ...) take the array and
// give the element procedure for it, or null.
using RuntimeArrayCreateSingleDimBoundedArray = REALarray (*)(int32_t elementType, int32_t upperBound);
using RuntimeUBound = int32_t (*)(REALarray a);
using RuntimeDirectReadObjectArray = REALobject (*)(REALarray a, int32_t index);
using RuntimeDirectReadStringArray = REALstring (*)(REALarray a, int32_t index);
using ArrayProcLookup = void* (*)(REALarray a);

// Variants are objects; references returned are owned by the caller.
using VariantToText = REALtext (*)(REALobject v);
using VariantToString = REALstring (*)(REALobject v);
using VariantToObject = REALobject (*)(REALobject v);
using VariantToBoolean = RBBoolean (*)(REALobject v);
using VariantToInt32 = int32_t (*)(REALobject v);
using VariantToUInt32 = uint32_t (*)(REALobject v);
using VariantToInt64 = int64_t (*)(REALobject v);
using VariantToUInt64 = uint64_t (*)(REALobject v);
using VariantToDouble = double (*)(REALobject v);
using VariantToSingle = float (*)(REALobject v);
using VariantHash = int32_t (*)(REALobject v);
using IntegerToVariant = REALobject (*)(int32_t n);
using StringToVariant = REALobject (*)(REALstring s);

// Folder items, yielding and the rest.
using REALpathFromFolderItem = REALstring (*)(REALfolderItem item);
using REALYieldToRB = void (*)();
using RuntimeMsgBox = int32_t (*)(REALstring message, int32_t buttons, REALstring title);
using REALGetFontEncoding = uint32_t (*)(const char* fontName);
using REALDrawPicturePrimitive = void (*)(REALobject graphics, REALobject picture, const void* primitive, int32_t flags);

// Memory blocks: host objects of class "MemoryBlock".
using newMemoryBlock = REALmemoryBlock (*)(int32_t size);
using memoryBlockGetPtr = void* (*)(REALmemoryBlock block);
using memoryBlockGetSize = int32_t (*)(REALmemoryBlock block);
// "LenB( s as string ) as integer", loaded through REALLoadGlobalMethod.
using LenB = int32_t (*)(REALstring s);
// "Constructor(bytes as Integer)" of "MemoryBlock", loaded through REALLoadObjectMethod.
using MemoryBlockConstructor = void (*)(REALmemoryBlock block, int32_t bytes);
// Variants made from the other plain values (owned by the caller).
using Int64ToVariant = REALobject (*)(int64_t n);
using DoubleToVariant = REALobject (*)(double d);
using SingleToVariant = REALobject (*)(float f);
using BooleanToVariant = REALobject (*)(RBBoolean b);
}  // namespace kzq::service

// Looks a service up through the resolver, remembering a found entry for the
// life of the process. While the host answers null, every call asks again.
// Second names are tried when the first is missing.
void* HostServiceLookup(const char* name);

// The remembered entry of one service, typed. `Entry` is one of the aliases
// of kzq::service; use as KZQ_HOST(REALBuildString)(bytes, n).
template <typename Entry>
class HostService {
 public:
  explicit constexpr HostService(const char* name) : name_(name) {}
  Entry get();
  explicit operator bool() { return get() != nullptr; }

 private:
  const char* name_;
  void* entry_ = nullptr;
};

// A process-wide cached service entry (null when the host lacks it).
#define KZQ_HOST(name)                                                           \
  ([]() -> ::kzq::service::name {                                                \
    static constinit HostService<::kzq::service::name> cached(#name);                       \
    return cached.get();                                                          \
  }())

void* HostServiceCached(const char* name, void** slot);

template <typename Entry>
Entry HostService<Entry>::get() {
  return reinterpret_cast<Entry>(HostServiceCached(name_, &entry_));
}
