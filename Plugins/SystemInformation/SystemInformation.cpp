// The SystemInformation plug-in: one module, SystemInformationKZQ, whose
// members answer questions about the machine and the operating system. This
// is the Linux build; members that only another system can serve answer
// -1, 0, false or nil.
#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Definitions.h"
#include "GuiLoaders.h"
#include "HostStrings.h"
#include "MachineIdentity.h"
#include "PluginEntry.h"

namespace {

using kzq::sysinfo::MachineSources;

constexpr uint32_t kUTF8 = 0x08000100;
constexpr uint32_t kASCII = 0x600;

REALstring Build(const std::optional<std::string>& text, uint32_t encoding = kUTF8) {
  if (!text || text->empty()) return nullptr;
  return REALBuildUnicodeString(text->data(), static_cast<int64_t>(text->size()), encoding);
}

// The password-database entry of the effective user, found by walking the database.
struct UserNames {
  std::optional<std::string> login;
  std::optional<std::string> fullName;  // nothing when the entry has no such field
};

std::optional<UserNames> EffectiveUser() {
  const uid_t uid = geteuid();
  std::optional<UserNames> found;
  setpwent();
  while (passwd* pw = getpwent()) {
    if (pw->pw_uid != uid) continue;
    UserNames names;
    if (pw->pw_name != nullptr) names.login = pw->pw_name;
    if (pw->pw_gecos != nullptr) names.fullName = pw->pw_gecos;
    found = names;
    break;
  }
  endpwent();
  return found;
}

std::optional<std::string> NonEmpty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Members that answer the same on every build.
RBBoolean False() { return 0; }
RBBoolean FalseWith(RBBoolean) { return 0; }
int32_t Zero() { return 0; }
int32_t MinusOne() { return -1; }
double MinusOneDouble() { return -1; }
int64_t ZeroInt64() { return 0; }
REALstring Nil() { return nullptr; }
REALstring WinProductKeyAt(REALstring, REALstring, int32_t) { return nullptr; }

double PhysicalRAM() { return static_cast<double>(get_phys_pages()) * getpagesize(); }
double AvailableRAM() { return static_cast<double>(get_avphys_pages()) * getpagesize(); }
double LogicalRAM() { return 4294967296.0; }

REALstring ShortUsername() {
  auto user = EffectiveUser();
  if (!user || !user->login) return nullptr;
  return Build(NonEmpty(kzq::sysinfo::WithoutTrailingCommas(*user->login)));
}

REALstring UserName() {
  auto user = EffectiveUser();
  if (!user) return nullptr;
  const std::optional<std::string>& field = user->fullName ? user->fullName : user->login;
  if (!field) return nullptr;
  return Build(NonEmpty(kzq::sysinfo::WithoutTrailingCommas(*field)));
}

REALstring ComputerName() {
  utsname u;
  if (uname(&u) != 0) return nullptr;
  return Build(std::string(u.sysname));
}

REALstring HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return nullptr;
  return Build(std::string(name));
}

REALstring OSVersionString() {
  utsname u;
  if (uname(&u) != 0) return nullptr;
  return Build("Linux " + std::string(u.release));
}

REALstring OSName() { return Build(std::string("Linux")); }

int32_t ProcessorCount(int32_t) { return get_nprocs_conf(); }

// The GTK setting "gtk-font-name", when GTK is present and has settings.
REALstring SystemFont() {
  LoadGtkLibraries();
  auto getDefault = reinterpret_cast<void* (*)()>(gGtk.gtk_settings_get_default);
  auto get = reinterpret_cast<void (*)(void*, const char*, ...)>(gGtk.g_object_get);
  if (getDefault == nullptr || get == nullptr) return nullptr;
  void* settings = getDefault();
  if (settings == nullptr) return nullptr;  // headless systems load GTK but have no settings
  char* font = nullptr;
  get(settings, "gtk-font-name", &font, nullptr);
  if (font == nullptr) return nullptr;
  REALstring s = Build(std::string(font));
  std::free(font);  // GLib allocates with the system allocator
  return s;
}

REALstring CPUBrandString() { return Build(kzq::sysinfo::ProcessorBrandString(), kASCII); }

REALstring MachineID(int32_t flags) {
  MachineSources sources;
  if ((flags & 8) != 0) sources.brand = kzq::sysinfo::ProcessorBrandString();
  return Build(kzq::sysinfo::MachineIDDigest(flags, sources), kASCII);
}

#define KZQ_FN(f) reinterpret_cast<REALproc>(&(f))

REALattribute logicalRAMAttributes[] = {{"Deprecated", "\"\""}};

REALmethodDefinition moduleMethods[] = {
    {KZQ_FN(MinusOneDouble), nullptr, "BusSpeed as double", 4, 0, nullptr},
    {KZQ_FN(MinusOneDouble), nullptr, "CPUSpeed as double", 4, 0, nullptr},
    {KZQ_FN(False), nullptr, "WindowsAero as boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isLeopard(orHigher as boolean = true) as boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isSnowLeopard(orHigher as boolean = true) as boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isLion(orHigher as boolean = true) as boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isMountainLion(orHigher as boolean = true) as boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isMavericks(orHigher as boolean = true) as boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isElCapitan(orHigher as boolean = true) as boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isYosemite(orHigher as boolean = true) as boolean", 4, 0, nullptr},
    {KZQ_FN(False), nullptr, "Is64bitWindows as boolean", 4, 0, nullptr},
    {KZQ_FN(PhysicalRAM), nullptr, "PhysicalRAM as double", 4, 0, nullptr},
    {KZQ_FN(AvailableRAM), nullptr, "AvailableRAM as double", 4, 0, nullptr},
    {KZQ_FN(LogicalRAM), nullptr, "LogicalRAM as double", 4, 1, logicalRAMAttributes},
    {KZQ_FN(ShortUsername), nullptr, "ShortUsername as string", 4, 0, nullptr},
    {KZQ_FN(UserName), nullptr, "UserName as string", 4, 0, nullptr},
    {KZQ_FN(ComputerName), nullptr, "ComputerName as string", 4, 0, nullptr},
    {KZQ_FN(HostName), nullptr, "HostName as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "DomainName as string", 4, 0, nullptr},
    {KZQ_FN(OSVersionString), nullptr, "OSVersionString as string", 4, 0, nullptr},
    {KZQ_FN(OSName), nullptr, "OSName as string", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "MacMajorVersion as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "MacMinorVersion as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "MacBugFixVersion as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinMajorVersion as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinMinorVersion as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinBuildNumber as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinPlatformId as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinServicePackMajor as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinServicePackMinor as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinSuiteMask as integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "WinProductType as integer", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "WinCSDVersion as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "WinProductKey as string", 4, 0, nullptr},
    {KZQ_FN(WinProductKeyAt), nullptr, "WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "MacSerialNumber as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "MacModel as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "MacUUID as string", 4, 0, nullptr},
    {KZQ_FN(SystemFont), nullptr, "SystemFont as string", 4, 0, nullptr},
    {KZQ_FN(ZeroInt64), nullptr, "MacVRAMSize as Int64", 4, 0, nullptr},
    {KZQ_FN(False), nullptr, "MacHasHardwareAcceleratedCoreImage as boolean", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "MACAddress as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "MACAddressString as string", 4, 0, nullptr},
    {KZQ_FN(ProcessorCount), nullptr, "ProcessorCount(mode as integer = 0) as integer", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isWindows2000(orHigher as boolean = false) as Boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isWindowsXP(orHigher as boolean = false) as Boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isWindowsVista(orHigher as boolean = false) as Boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isWindows7(orHigher as boolean = false) as Boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isWindows8(orHigher as boolean = false) as Boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isWindows81(orHigher as boolean = false) as Boolean", 4, 0, nullptr},
    {KZQ_FN(FalseWith), nullptr, "isWindows10(orHigher as boolean = false) as Boolean", 4, 0, nullptr},
    {KZQ_FN(False), nullptr, "isMacOSX as Boolean", 4, 0, nullptr},
    {KZQ_FN(CPUBrandString), nullptr, "CPUBrandString as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "HardDiscSerial as string", 4, 0, nullptr},
    {KZQ_FN(MachineID), nullptr, "MachineID(flags as integer = 15) as string", 4, 0, nullptr},
    {KZQ_FN(Nil), nullptr, "_GetCPUName as string", 4, 0, nullptr},
    {KZQ_FN(MinusOne), nullptr, "_CurrentProcessorSpeed as Integer", 4, 0, nullptr},
    {KZQ_FN(MinusOne), nullptr, "_MaximumProcessorSpeed as Integer", 4, 0, nullptr},
    {KZQ_FN(MinusOne), nullptr, "_MinimumProcessorSpeed as Integer", 4, 0, nullptr},
    {KZQ_FN(MinusOneDouble), nullptr, "_CPUSpeedHz as double", 4, 0, nullptr},
    {KZQ_FN(MinusOne), nullptr, "_BusSpeed as Integer", 4, 0, nullptr},
    {KZQ_FN(Zero), nullptr, "_CPUCount as Integer", 4, 0, nullptr},
};
static_assert(sizeof moduleMethods / sizeof moduleMethods[0] == 62);

REALconstant moduleConstants[] = {
    {"kProcessorCountDefault = 0", 0, 0, 0, 0},
    {"kProcessorCountLogical = 1", 0, 0, 0, 0},
    {"kProcessorCountPhysical = 2", 0, 0, 0, 0},
};

REALmoduleDefinition systemInformationModule = {
    kCurrentRecordVersion, "SystemInformationKZQ", moduleMethods, 62, moduleConstants, 3, nullptr, 0, nullptr, 0,
    nullptr, 0, {}};

}  // namespace

void RegisterPluginParts() {
  SetPluginPartName("SystemInformation");
  RegisterModuleDefinition(&systemInformationModule);
  PluginPartsRegistered();
}
