// MD5 is taken through OpenSSL's one-step interface, deprecated in OpenSSL 3;
// this source is the only one of the plug-in that uses it.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "MachineIdentity.h"

#include <libcpuid.h>
#include <openssl/md5.h>

#include <cstring>

namespace kzq::sysinfo {

std::optional<std::string> BrandFromLeaves(uint32_t maxLeaf, const uint32_t leaves[12]) {
  if (maxLeaf < 0x80000004u) return std::nullopt;
  // One byte more than the 48 copied, so the text stays terminated even when the registers hold no
  // zero byte.
  char text[49] = {};
  std::memcpy(text, leaves, 48);
  return std::string(text, strnlen(text, 48));
}

std::optional<std::string> ProcessorBrandString() {
  uint32_t regs[4] = {};
  cpu_exec_cpuid(0x80000000u, regs);
  const uint32_t maxLeaf = regs[0];
  uint32_t leaves[12] = {};
  // The three leaves are read only when the processor reports them. Each fills four registers, so
  // they land at offsets 0, 4 and 8 of the array; otherwise BrandFromLeaves sees the same maxLeaf
  // and returns nothing.
  if (maxLeaf >= 0x80000004u) {
    for (uint32_t i = 0; i < 3; ++i) cpu_exec_cpuid(0x80000002u + i, leaves + 4 * i);
  }
  return BrandFromLeaves(maxLeaf, leaves);
}

std::string MachineIDDigest(int32_t flags, const MachineSources& s) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, "MachineID", 9);
  const struct {
    int32_t bit;
    const std::optional<std::string>* value;
  } parts[] = {{1, &s.hardDiscSerial}, {2, &s.serialNumber}, {4, &s.model}, {8, &s.brand}, {16, &s.productKey}};
  // Values are hashed in table order, so reordering the rows would change existing identifiers. A
  // chosen source that is missing or empty adds nothing, and the flags themselves are not hashed.
  for (const auto& p : parts) {
    if ((flags & p.bit) != 0 && p.value->has_value() && !(*p.value)->empty()) {
      MD5_Update(&ctx, (*p.value)->data(), (*p.value)->size());
    }
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &ctx);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Only the end is trimmed: "Name,Room,," becomes "Name,Room", and a field of nothing but commas
// becomes empty.
std::string WithoutTrailingCommas(std::string field) {
  while (!field.empty() && field.back() == ',') field.pop_back();
  return field;
}

}  // namespace kzq::sysinfo
