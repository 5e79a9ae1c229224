// The processor's brand text and the machine identifier digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kzq::sysinfo {

// The brand text of the processor from the CPUID extended leaves, up to its
// first zero byte, leading blanks kept; nothing when the leaves are missing.
std::optional<std::string> ProcessorBrandString();

// The same from given register values: `maxLeaf` the first result of leaf
// 0x80000000, `leaves` the four results of leaves 0x80000002 to 0x80000004.
std::optional<std::string> BrandFromLeaves(uint32_t maxLeaf, const uint32_t leaves[12]);

// The flag bits of MachineID and what each contributes (nothing for nil).
struct MachineSources {
  std::optional<std::string> hardDiscSerial, serialNumber, model, brand, productKey;
};

// MD5 over "MachineID" and the chosen sources, as 32 upper-case hex digits.
std::string MachineIDDigest(int32_t flags, const MachineSources& sources);

// Drops trailing commas of a password-database full-name field.
std::string WithoutTrailingCommas(std::string field);

}  // namespace kzq::sysinfo
