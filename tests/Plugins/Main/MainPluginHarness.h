// Calls into the real Main plug-in, loaded by this process's host and bound
// by the members' declarations as an application binds them.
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
#include "Host/Objects.h"
#include "PluginHarness.h"

namespace kzq::test {

inline const std::string kMainPlugin =
    std::string(KZQ_PLUGIN_DIR) + "/libKZQMain" + (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");

inline constexpr uint32_t kMacRoman = 0, kLatin1 = 0x201, kCP1252 = 0x500, kASCII = 0x600, kUTF8 = 0x08000100,
                          kBytes = 0xFFFF;

using Obj = OwnedObject;

// Loads the plug-in once per process, the host reporting `version`.
inline void LoadMainPlugin(double version = 2015.03) {
  static bool loaded = false;
  if (loaded) return;
  Host::Get().Options().version = version;
  Host::Get().LoadPlugin(kMainPlugin);
  Host::Get().ResolveClasses();
  loaded = true;
}

// The binding key of a global declaration under the loaded host's version:
// the module name in front from 2013 up to 3000, the bare declaration otherwise.
inline std::string GlobalKey(std::string_view declaration) {
  const double v = Host::Get().Options().version;
  return (v >= 2013 && v < 3000 ? "MainGlobalsKZQ." : "") + std::string(declaration);
}

template <typename Sig>
Slot<Sig> Global(std::string_view declaration) {
  return Bind<Sig>(GlobalKey(declaration));
}

// An argument string (nil for an empty text), released when it goes.
inline StringRef Str(std::string_view bytes, uint32_t encoding = kUTF8) { return StringRef(bytes, encoding); }

// Every test of the plug-in loaded in this process checks for leaks.
class MainPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadMainPlugin(); }
  LeakCheck leaks_;
};

}  // namespace kzq::test
