// The test plug-in libKZQTestValues, loaded into this process's host, and its
// global methods bound by their declarations.
#pragma once

#include <string>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"

namespace kzq::test {

inline std::string ValuesPluginPath() {
  return std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTestValues" + (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");
}

// Loads the plug-in into a host of the given version (once per process).
inline void LoadValuesPlugin(double hostVersion) {
  Host& host = Host::Get();
  host.Options().version = hostVersion;
  host.LoadPlugin(ValuesPluginPath());
  host.ResolveClasses();
}

// The key of a global method: inside the generated module from 2013 to 3000.
inline std::string GlobalKey(const std::string& declaration) {
  const double v = Host::Get().Options().version;
  return (v >= 2013 && v < 3000 ? "TestValuesGlobalsKZQ." : "") + declaration;
}

template <typename Sig>
Slot<Sig> BindGlobal(const std::string& declaration) {
  return Bind<Sig>(GlobalKey(declaration));
}

// A UTF-8 host string of the text (owned).
inline StringRef Str(const std::string& text) { return StringRef(text, 0x08000100); }

// The bytes of an owned result, released.
inline std::string Take(REALstring owned) {
  StringRef r(owned);
  return std::string(r.bytes());
}

inline intptr_t References(REALstring s) { return s != nullptr ? s->refCount.load() : 0; }
inline intptr_t References(REALobject o) { return o != nullptr ? o->refCount.load() : 0; }

}  // namespace kzq::test
