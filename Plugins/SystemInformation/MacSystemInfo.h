// The parts of the macOS build's answers that are plain logic over values the
// system gives: version texts and tests, processor names, address texts.
// Kept apart from the system calls so that they can be checked anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kzq::sysinfo {

// "Mac OS X 10.11.6", "Mac OS X 10.12", "Mac OS X 10.0.4".
std::string MacOSVersionString(int32_t major, int32_t minor, int32_t bugFix);

// The isLeopard ... isElCapitan tests against minor version `target`.
bool MacVersionIs(int32_t major, int32_t minor, int32_t target, bool orHigher);

// Minor versions of the named releases.
inline constexpr int32_t kLeopard = 5, kSnowLeopard = 6, kLion = 7, kMountainLion = 8, kMavericks = 9,
                         kYosemite = 10, kElCapitan = 11;

// The PowerPC name of a native processor type, or nothing.
std::optional<std::string> PowerPCName(int32_t processorType);

// Whether a processor type is one of the Intel families named by their brand string.
bool IsBrandedIntelFamily(uint32_t processorType);

// Whether a processor type is one of the Gestalt x86 codes (i486, i586, ...).
bool IsGestaltX86Code(uint32_t processorType);

// The name of an x86 processor from the sysctl values hw.cputype and
// hw.cpusubtype (nothing when they could not be read).
std::string X86NameFromTypes(std::optional<int32_t> cpuType, std::optional<int32_t> cpuSubtype);

// The processor name from the native processor type, the way _GetCPUName
// gives it; `brand` and the sysctl values are asked only when needed.
struct CPUNameSources {
  std::optional<int32_t> (*sysctlInt)(const char* name);
  std::optional<std::string> (*brandString)();
};
std::optional<std::string> CPUNameFromType(std::optional<int32_t> processorType, const CPUNameSources& sources);

// Six address bytes as "00:1B:63:A4:B5:C6"; nothing unless there are exactly six.
std::optional<std::string> MACAddressText(const std::string& bytes);

}  // namespace kzq::sysinfo
