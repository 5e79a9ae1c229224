/*
 * Turns macOS version numbers, processor codes and raw address bytes into text, with no shared
 * state, so the functions can be called in any order. CPUNameFromType ties the processor helpers
 * together: it tries the PowerPC table first, then the two groups of x86 codes, and ends in a text
 * that carries the unknown number. It reaches the system only through the function pointers in
 * CPUNameSources, and only on the branch that needs them.
 */
#include "MacSystemInfo.h"

namespace kzq::sysinfo {

// Zero parts are dropped from the end only: 10, 12, 0 gives "10.12" and 10, 0, 0 gives "10", while
// 10, 0, 4 keeps its middle zero as "10.0.4".
std::string MacOSVersionString(int32_t major, int32_t minor, int32_t bugFix) {
  std::string s = "Mac OS X " + std::to_string(major);
  if (minor != 0) {
    s += "." + std::to_string(minor);
    if (bugFix != 0) s += "." + std::to_string(bugFix);
  } else if (bugFix != 0) {
    s += ".0." + std::to_string(bugFix);
  }
  return s;
}

bool MacVersionIs(int32_t major, int32_t minor, int32_t target, bool orHigher) {
  if (orHigher) return major >= 10 && minor >= target;
  return major == 10 && minor == target;
}

std::optional<std::string> PowerPCName(int32_t t) {
  switch (t) {
    case 257: return "PowerPC 601";
    case 259: return "PowerPC 603";
    case 260: return "PowerPC 604";
    case 262: return "PowerPC 603e";
    case 263: return "PowerPC 603ev";
    case 264: return "PowerPC G3 (750)";
    case 265: return "PowerPC 604e";
    case 266: return "PowerPC 604ev";
    case 268: return "PowerPC G4 (7400)";
    case 272: return "PowerPC G4 (7450)";
    case 273: return "PowerPC G4 (7460/7455)";
    case 274: return "PowerPC G4 (7447)";
    case 275: return "PowerPC G4 (7447a)";
    case 288: return "PowerPC G3 (750FX)";
    case 313: return "PowerPC G5 (970)";
    case 316: return "PowerPC G5 (970FX)";
    case 324: return "PowerPC G5 (970MP)";
    default: return std::nullopt;
  }
}

bool IsBrandedIntelFamily(uint32_t t) {
  switch (t) {
    case 0x73D67300: case 0x426F69EF: case 0x78EA4FBC: case 0x6B5A4CD2: case 0x573B5EEC:
    case 0x5490B78C: case 0x1F65E835: case 0x10B282DC: case 0x582ED09C:
      return true;
    default:
      return false;
  }
}

bool IsGestaltX86Code(uint32_t t) {
  switch (t) {
    case 0x69343836: case 0x69353836: case 0x69356969: case 0x69356976: case 0x69357072: case 0x69787878:
      return true;
    default:
      return false;
  }
}

std::string X86NameFromTypes(std::optional<int32_t> cpuType, std::optional<int32_t> sub) {
  // Either value missing is enough for the general name; the subtype is never interpreted without
  // its type.
  if (!cpuType || !sub) return "Pentium";
  if (*cpuType != 7) return "not i386 but x86?";
  switch (*sub) {
    case 3: return "Intel 386";
    case 4: return "Intel 486";
    case 5: return "Intel Pentium";
    case 8: return "Intel Pentium III";
    case 9: return "Intel Pentium M";
    case 10: return "Intel Pentium IV";
    case 11: return "Intel Itanium";
    case 12: return "Intel XEON";
    case 22: return "Intel Pentium Pro";
    case 24: return "Intel Pentium III Mobile";
    case 26: return "Intel Pentium IV Mobile";
    case 27: return "Intel Itanium 2";
    case 28: return "Intel XEON MP";
    case 40: return "Intel Pentium III XEON";
    case 54: case 86: return "Intel Pentium II";
    case 103: return "Intel Celeron";
    case 119: return "Intel Celeron Mobile";
    case 132: return "Intel 486 SX";
    default: return "Unknown Pentium CPU Subtype: " + std::to_string(*sub);
  }
}

std::optional<std::string> CPUNameFromType(std::optional<int32_t> type, const CPUNameSources& sources) {
  if (!type) return std::nullopt;
  if (auto name = PowerPCName(*type)) return name;
  const auto code = static_cast<uint32_t>(*type);
  // A null callback is allowed and gives no name, just as a callback that finds nothing does.
  if (IsBrandedIntelFamily(code)) return sources.brandString != nullptr ? sources.brandString() : std::nullopt;
  if (IsGestaltX86Code(code)) {
    std::optional<int32_t> cpuType, cpuSubtype;
    if (sources.sysctlInt != nullptr) {
      cpuType = sources.sysctlInt("hw.cputype");
      // The subtype is asked for only after the type was read, since X86NameFromTypes ignores it
      // otherwise.
      if (cpuType) cpuSubtype = sources.sysctlInt("hw.cpusubtype");
    }
    return X86NameFromTypes(cpuType, cpuSubtype);
  }
  return "Unknown CPU ID: " + std::to_string(*type);
}

std::optional<std::string> MACAddressText(const std::string& bytes) {
  // The length is checked first because the loop reads exactly six bytes.
  if (bytes.size() != 6) return std::nullopt;
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < 6; ++i) {
    if (i != 0) s += ':';
    // Plain char may be signed; without the cast a byte such as 0xB5 could turn negative and index
    // outside kHex. As unsigned it splits into 11 and 5, giving "B5".
    const auto b = static_cast<unsigned char>(bytes[i]);
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

}  // namespace kzq::sysinfo
