// The UUID plug-in: class UUIDKZQ, whose instances hold one 16-byte UUID from
// libuuid and show it as bytes, as a raw string, as hexadecimal digits and in
// the braced form, and the validator of UUID text, registered both as a
// shared method of the class and as the global method ValidateUUIDKZQ.
#include <uuid/uuid.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Support/Definitions.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/PluginEntry.h"
#include "UUIDValues.h"

namespace {

// Instance data of UUIDKZQ, as its property records address it.
struct UUIDData {
  RBBoolean Valid;                      // 0: true once a UUID has been stored
  int32_t Lasterror;                    // 4: 0 after every store
  uint8_t uuid[kzq::uuid::kUUIDBytes];  // 8 to 23, in the order of the text form
};
static_assert(offsetof(UUIDData, Valid) == 0);
static_assert(offsetof(UUIDData, Lasterror) == 4);
static_assert(offsetof(UUIDData, uuid) == 8);
static_assert(sizeof(UUIDData) == 24);

REALclassDefinition& UUIDClass();

UUIDData* Data(REALobject self) { return InstanceData<UUIDData>(UUIDClass(), self); }

void Generate(UUIDData* data) {
  uuid_generate(data->uuid);
  data->Lasterror = 0;
  data->Valid = 1;
}

REALstring BuildASCII(const std::string& text) {
  return REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size()), kzq::encoding::kASCII);
}

void UUIDConstructor(REALobject self) { Generate(Data(self)); }

// Registered because applications bind it; there is nothing to release.
void UUIDDestructor(REALobject) {}

REALmemoryBlock ValueMemory(REALobject self) {
  return REALBuildMemoryblock(Data(self)->uuid, kzq::uuid::kUUIDBytes);
}

REALstring ValueString(REALobject self) {
  return REALBuildUnicodeString(Data(self)->uuid, kzq::uuid::kUUIDBytes, kzq::encoding::kBytes);
}

REALstring ValueHexString(REALobject self) {
  return CallGuarded([self] { return BuildASCII(kzq::uuid::HexString(Data(self)->uuid)); }, REALstring{});
}

REALstring ValueFormattedString(REALobject self) {
  return CallGuarded([self] { return BuildASCII(kzq::uuid::FormattedString(Data(self)->uuid)); }, REALstring{});
}

// UUIDKZQ.Validate and ValidateUUIDKZQ; never raises, every failure is the
// empty string.
REALstring ValidateUUID(REALstring uuid, int32_t mode, int32_t requiredVersion) {
  try {
    rbText text(uuid);
    const std::string result = kzq::uuid::Validate(
        std::string_view(text.GetASCII(), static_cast<size_t>(text.GetASCIILength())), mode, requiredVersion);
    return result.empty() ? nullptr : BuildASCII(result);
  } catch (...) {
    return nullptr;
  }
}

REALobject NewUUIDInstance() {
  auto newInstance = KZQ_HOST(PluginNewInstance);
  return newInstance != nullptr ? newInstance("UUIDKZQ") : nullptr;
}

// UUIDKZQ.UUID: a new instance with a further UUID from the system generator.
REALobject getUUID() {
  REALobject self = NewUUIDInstance();
  if (self != nullptr) Generate(Data(self));
  return self;
}

// UUIDKZQ.randomUUID: a new instance with a version 4 UUID from rand().
REALobject randomUUID() {
  REALobject self = NewUUIDInstance();
  if (self == nullptr) return nullptr;
  UUIDData* data = Data(self);
  data->Lasterror = 0;
  data->Valid = 1;
  kzq::uuid::DrawRandomUUID(data->uuid, &std::rand);
  return self;
}

REALproperty uuidProperties[] = {
    {nullptr, "Valid", "Boolean", 6, KZQ_FIELD_ACCESSOR, KZQ_FIELD_ACCESSOR, offsetof(UUIDData, Valid), 0, 0, 0, 0, 0},
    {nullptr, "Lasterror", "Integer", 6, KZQ_FIELD_ACCESSOR, KZQ_FIELD_ACCESSOR, offsetof(UUIDData, Lasterror), 0, 0, 0,
     0, 0},
};

REALmethodDefinition uuidMethods[] = {
    {Proc(&ValueMemory), nullptr, "ValueMemory as Memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&ValueString), nullptr, "ValueString as String", kMethodFlags, 0, nullptr},
    {Proc(&ValueHexString), nullptr, "ValueHexString as String", kMethodFlags, 0, nullptr},
    {Proc(&ValueFormattedString), nullptr, "ValueFormattedString as String", kMethodFlags, 0, nullptr},
};

REALmethodDefinition uuidSharedMethods[] = {
    {Proc(&ValidateUUID), nullptr,
     "Validate(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string", kMethodFlags, 0,
     nullptr},
    {Proc(&getUUID), nullptr, "UUID as UUIDKZQ", kMethodFlags, 0, nullptr},
    {Proc(&randomUUID), nullptr, "randomUUID as UUIDKZQ", kMethodFlags, 0, nullptr},
};

REALmethodDefinition uuidGlobalMethods[] = {
    {Proc(&ValidateUUID), nullptr,
     "ValidateUUIDKZQ(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string", kMethodFlags, 0,
     nullptr},
};

REALclassDefinition uuidClass = ClassRecord({
    .name = "UUIDKZQ",
    .dataSize = sizeof(UUIDData),
    .constructor = &UUIDConstructor,
    .destructor = &UUIDDestructor,
    .properties = uuidProperties,
    .methods = uuidMethods,
    .sharedMethods = uuidSharedMethods,
});

REALclassDefinition& UUIDClass() { return uuidClass; }

}  // namespace

void RegisterPluginParts() {
  SetPluginPartName("UUID");
  if (HostIsRuntime()) std::srand(static_cast<unsigned>(std::time(nullptr)));
  RegisterGlobalMethods(uuidGlobalMethods);
  RegisterClassDefinition(&uuidClass);
  PluginPartsRegistered();
}
