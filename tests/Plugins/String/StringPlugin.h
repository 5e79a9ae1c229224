// Calls into the real String plug-in, loaded by this process's host and
// bound by the members' declarations as an application binds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Exceptions.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"
#include "PluginHarness.h"

namespace kzq::test {

using kzq::StringRef;

inline const std::string kStringPlugin =
    std::string(KZQ_PLUGIN_DIR) + "/libKZQString" + (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");

inline constexpr uint32_t kMacRoman = 0, kUTF16 = 0x100, kLatin1 = 0x201, kCP1252 = 0x500, kASCII = 0x600,
                          kUTF8 = 0x08000100, kUTF32 = 0x0C000100, kBytes = 0xFFFF;

// Loads the plug-in once per process, the host reporting `version`.
inline void LoadStringPlugin(double version) {
  static bool loaded = false;
  if (loaded) return;
  Host::Get().Options().version = version;
  Host::Get().LoadPlugin(kStringPlugin);
  loaded = true;
}

// The binding key of a declaration under the loaded host's version: the
// module name in front from 2013 up to 3000, the bare declaration otherwise.
inline std::string Key(std::string_view declaration) {
  const double v = Host::Get().Options().version;
  return (v >= 2013 && v < 3000 ? "StringGlobalsKZQ." : "") + std::string(declaration);
}

template <typename Sig>
Slot<Sig> Member(std::string_view declaration) {
  return Bind<Sig>(Key(declaration));
}

// An argument string (nil for an empty text), released when it goes.
inline StringRef Str(std::string_view bytes, uint32_t encoding = kUTF8) { return StringRef(bytes, encoding); }

}  // namespace kzq::test
