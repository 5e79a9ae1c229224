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
#include <iterator>
#include <optional>
#include <string>

#include "MachineIdentity.h"
#include "Support/Definitions.h"
#include "Support/GuiLoaders.h"
#include "Support/HostStrings.h"
#include "Support/PluginEntry.h"

namespace {

using kzq::sysinfo::MachineSources;

// Encoding codes handed to REALBuildUnicodeString. Text read from the system goes out as UTF-8 by
// default; the brand string and the machine identifier are passed as ASCII.
constexpr uint32_t kUTF8 = 0x08000100;
constexpr uint32_t kASCII = 0x600;

// The one place where this source makes host strings. Missing and empty text both become nil, so
// callers can pass on an optional without testing it first.
REALstring Build(const std::optional<std::string>& text, uint32_t encoding = kUTF8) {
  if (!text || text->empty()) return nullptr;
  return REALBuildUnicodeString(text->data(), static_cast<int64_t>(text->size()), encoding);
}

// The password-database entry of the effective user, found by walking the database.
struct UserNames {
  std::optional<std::string> login;
  std::optional<std::string> fullName;  // nothing when the entry has no such field
};

// Compares each entry with the effective user id, which differs from the real one in a set-user-id
// process. The first match wins if several entries share the id, and no match gives nothing.
std::optional<UserNames> EffectiveUser() {
  const uid_t uid = geteuid();
  std::optional<UserNames> found;
  // Rewinds the database, so the walk starts at the first entry even if something else in the
  // process had already read part of it.
  setpwent();
  while (passwd* pw = getpwent()) {
    if (pw->pw_uid != uid) continue;
    UserNames names;
    // The entry lives in storage that later password-database calls may overwrite, so the strings
    // are copied out here before the walk is closed.
    if (pw->pw_name != nullptr) names.login = pw->pw_name;
    if (pw->pw_gecos != nullptr) names.fullName = pw->pw_gecos;
    found = names;
    // Leaves the loop rather than the function, so that endpwent below runs on the found path too.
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
// The argument is accepted but ignored. It has to be there because the declarations bound to this
// function have an orHigher parameter, and the function's signature must agree with its
// declaration.
RBBoolean FalseWith(RBBoolean) { return 0; }
int32_t Zero() { return 0; }
int32_t MinusOne() { return -1; }
// Separate from MinusOne because the return type must fit the declaration: this one stands behind
// members declared as double, the other behind those declared as integer.
double MinusOneDouble() { return -1; }
int64_t ZeroInt64() { return 0; }
REALstring Nil() { return nullptr; }
REALstring WinProductKeyAt(REALstring, REALstring, int32_t) { return nullptr; }

// The page count is converted before multiplying, so the product is formed in floating point and
// cannot overflow a 32-bit long. For example, 2097152 pages of 4096 bytes give 8589934592.
double PhysicalRAM() { return static_cast<double>(get_phys_pages()) * getpagesize(); }
double AvailableRAM() { return static_cast<double>(get_avphys_pages()) * getpagesize(); }
// A fixed 4 GiB (2 to the power 32), whatever the machine has; the method table marks this member
// as deprecated.
double LogicalRAM() { return 4294967296.0; }

REALstring ShortUsername() {
  auto user = EffectiveUser();
  if (!user || !user->login) return nullptr;
  // Trimming can leave nothing, for instance when the field is only commas; NonEmpty then turns
  // the result into nil.
  return Build(NonEmpty(kzq::sysinfo::WithoutTrailingCommas(*user->login)));
}

REALstring UserName() {
  auto user = EffectiveUser();
  if (!user) return nullptr;
  // The login name stands in only when the entry has no full-name field at all. A field that is
  // present but empty is still chosen, and the answer is then nil.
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
  // The buffer starts zeroed and gethostname is told it is one byte shorter, so the last byte
  // stays zero and the text is terminated even if a long name is cut off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return nullptr;
  return Build(std::string(name));
}

REALstring OSVersionString() {
  utsname u;
  if (uname(&u) != 0) return nullptr;
  // The release is that of the running kernel, not the version of the distribution.
  return Build("Linux " + std::string(u.release));
}

REALstring OSName() { return Build(std::string("Linux")); }

// Counts the configured processors, including any that are offline. The mode is ignored, so all
// three kProcessorCount constants get the same number.
int32_t ProcessorCount(int32_t) { return get_nprocs_conf(); }

// The GTK setting "gtk-font-name", when GTK is present and has settings.
REALstring SystemFont() {
  // Has to come before the gGtk entries are read below. The entries are then cast to their real
  // signatures, and a null one ends the call with nil instead of a jump through a null pointer.
  LoadGtkLibraries();
  auto getDefault = reinterpret_cast<void* (*)()>(gGtk.gtk_settings_get_default);
  auto get = reinterpret_cast<void (*)(void*, const char*, ...)>(gGtk.g_object_get);
  if (getDefault == nullptr || get == nullptr) return nullptr;
  // GTK keeps ownership of the settings object, so it is not released here.
  void* settings = getDefault();
  if (settings == nullptr) return nullptr;  // headless systems load GTK but have no settings
  // Starts as null so that the check after the call can tell when no font name was delivered. On
  // success g_object_get hands over a newly allocated string, which this function must free.
  char* font = nullptr;
  get(settings, "gtk-font-name", &font, nullptr);
  if (font == nullptr) return nullptr;
  // std::string takes its own copy of the characters, so freeing font afterwards cannot affect the
  // text being passed on.
  REALstring s = Build(std::string(font));
  std::free(font);  // GLib allocates with the system allocator
  return s;
}

// Nil when the processor does not report the brand leaves.
REALstring CPUBrandString() { return Build(kzq::sysinfo::ProcessorBrandString(), kASCII); }

REALstring MachineID(int32_t flags) {
  MachineSources sources;
  // The brand is the only source filled in on this build, and the processor is queried only when
  // bit 8 asks for it. The bits 1, 2, 4 and 16 therefore add nothing to the digest: the default 15
  // gives the same text as 8, and 7 the same as 0.
  if ((flags & 8) != 0) sources.brand = kzq::sysinfo::ProcessorBrandString();
  return Build(kzq::sysinfo::MachineIDDigest(flags, sources), kASCII);
}

// The LogicalRAM row passes this array together with its length of 1; the two must change
// together.
REALattribute logicalRAMAttributes[] = {{"Deprecated", "\"\""}};

// Each row binds a function to the declaration that applications see. Proc brings all the
// functions to one field type, so the compiler does not compare them with the text: parameters and
// return type must be matched by hand when a row is changed.
REALmethodDefinition moduleMethods[] = {
    {Proc(&MinusOneDouble), nullptr, "BusSpeed as double", kMethodFlags, 0, nullptr},
    {Proc(&MinusOneDouble), nullptr, "CPUSpeed as double", kMethodFlags, 0, nullptr},
    {Proc(&False), nullptr, "WindowsAero as boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isLeopard(orHigher as boolean = true) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isSnowLeopard(orHigher as boolean = true) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isLion(orHigher as boolean = true) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isMountainLion(orHigher as boolean = true) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isMavericks(orHigher as boolean = true) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isElCapitan(orHigher as boolean = true) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isYosemite(orHigher as boolean = true) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&False), nullptr, "Is64bitWindows as boolean", kMethodFlags, 0, nullptr},
    {Proc(&PhysicalRAM), nullptr, "PhysicalRAM as double", kMethodFlags, 0, nullptr},
    {Proc(&AvailableRAM), nullptr, "AvailableRAM as double", kMethodFlags, 0, nullptr},
    {Proc(&LogicalRAM), nullptr, "LogicalRAM as double", kMethodFlags, 1, logicalRAMAttributes},
    {Proc(&ShortUsername), nullptr, "ShortUsername as string", kMethodFlags, 0, nullptr},
    {Proc(&UserName), nullptr, "UserName as string", kMethodFlags, 0, nullptr},
    {Proc(&ComputerName), nullptr, "ComputerName as string", kMethodFlags, 0, nullptr},
    {Proc(&HostName), nullptr, "HostName as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "DomainName as string", kMethodFlags, 0, nullptr},
    {Proc(&OSVersionString), nullptr, "OSVersionString as string", kMethodFlags, 0, nullptr},
    {Proc(&OSName), nullptr, "OSName as string", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "MacMajorVersion as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "MacMinorVersion as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "MacBugFixVersion as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinMajorVersion as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinMinorVersion as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinBuildNumber as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinPlatformId as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinServicePackMajor as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinServicePackMinor as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinSuiteMask as integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "WinProductType as integer", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "WinCSDVersion as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "WinProductKey as string", kMethodFlags, 0, nullptr},
    {Proc(&WinProductKeyAt), nullptr, "WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "MacSerialNumber as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "MacModel as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "MacUUID as string", kMethodFlags, 0, nullptr},
    {Proc(&SystemFont), nullptr, "SystemFont as string", kMethodFlags, 0, nullptr},
    {Proc(&ZeroInt64), nullptr, "MacVRAMSize as Int64", kMethodFlags, 0, nullptr},
    {Proc(&False), nullptr, "MacHasHardwareAcceleratedCoreImage as boolean", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "MACAddress as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "MACAddressString as string", kMethodFlags, 0, nullptr},
    {Proc(&ProcessorCount), nullptr, "ProcessorCount(mode as integer = 0) as integer", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isWindows2000(orHigher as boolean = false) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isWindowsXP(orHigher as boolean = false) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isWindowsVista(orHigher as boolean = false) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isWindows7(orHigher as boolean = false) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isWindows8(orHigher as boolean = false) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isWindows81(orHigher as boolean = false) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&FalseWith), nullptr, "isWindows10(orHigher as boolean = false) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&False), nullptr, "isMacOSX as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&CPUBrandString), nullptr, "CPUBrandString as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "HardDiscSerial as string", kMethodFlags, 0, nullptr},
    {Proc(&MachineID), nullptr, "MachineID(flags as integer = 15) as string", kMethodFlags, 0, nullptr},
    {Proc(&Nil), nullptr, "_GetCPUName as string", kMethodFlags, 0, nullptr},
    {Proc(&MinusOne), nullptr, "_CurrentProcessorSpeed as Integer", kMethodFlags, 0, nullptr},
    {Proc(&MinusOne), nullptr, "_MaximumProcessorSpeed as Integer", kMethodFlags, 0, nullptr},
    {Proc(&MinusOne), nullptr, "_MinimumProcessorSpeed as Integer", kMethodFlags, 0, nullptr},
    {Proc(&MinusOneDouble), nullptr, "_CPUSpeedHz as double", kMethodFlags, 0, nullptr},
    {Proc(&MinusOne), nullptr, "_BusSpeed as Integer", kMethodFlags, 0, nullptr},
    {Proc(&Zero), nullptr, "_CPUCount as Integer", kMethodFlags, 0, nullptr},
};
// Stops the build when a row is added or lost without this number being changed on purpose.
static_assert(std::size(moduleMethods) == 62);

// The values an application can pass as the mode of ProcessorCount; the default of 0 in that
// declaration is kProcessorCountDefault.
REALconstant moduleConstants[] = {
    {"kProcessorCountDefault = 0", 0, 0, 0, 0},
    {"kProcessorCountLogical = 1", 0, 0, 0, 0},
    {"kProcessorCountPhysical = 2", 0, 0, 0, 0},
};

// Registered by address, so the record and the arrays it is built from sit at namespace scope and
// last as long as the plug-in is loaded.
REALmoduleDefinition systemInformationModule =
    ModuleRecord({.name = "SystemInformationKZQ", .methods = moduleMethods, .constants = moduleConstants});

}  // namespace

// Names the part, hands over the module and only then reports that registration is complete;
// anything further to register belongs before the last call.
void RegisterPluginParts() {
  SetPluginPartName("SystemInformation");
  RegisterModuleDefinition(&systemInformationModule);
  PluginPartsRegistered();
}
