#include "Support/HostInterface.h"

#include <cstring>

#include "Support/PluginEntry.h"

namespace {

// Services a host may know under another name.
struct SecondName {
  const char* first;
  const char* second;
};

constexpr SecondName kSecondNames[] = {
    {"IntegerToVariant", "Int32ToVariant"},
    {"REALGetPropValueInteger", "REALGetPropValueInt"},
    {"REALSetPropValueInteger", "REALSetPropValueInt"},
    {"PluginBooleanArrayGetProc", "RuntimeArrayDirectGetGetProc"},
    {"PluginBooleanArraySetProc", "RuntimeArrayDirectGetSetProc"},
    {"PluginBooleanArrayInsertProc", "RuntimeArrayDirectGetInsertProc"},
};

// Every per-type array procedure ("Plugin<Type>Array<Get|Set|Insert>Proc")
// falls back on the host's generic direct procedure of the same kind.
const char* ArrayProcSecondName(const char* name) {
  const size_t n = std::strlen(name);
  if (n < 20 || std::strncmp(name, "Plugin", 6) != 0) return nullptr;
  if (std::strstr(name, "Array") == nullptr) return nullptr;
  if (n >= 7 && std::strcmp(name + n - 7, "GetProc") == 0) return "RuntimeArrayDirectGetGetProc";
  if (n >= 7 && std::strcmp(name + n - 7, "SetProc") == 0) return "RuntimeArrayDirectGetSetProc";
  if (n >= 10 && std::strcmp(name + n - 10, "InsertProc") == 0) return "RuntimeArrayDirectGetInsertProc";
  return nullptr;
}

}  // namespace

void* HostServiceLookup(const char* name) {
  REALResolver resolver = gResolver;
  if (resolver == nullptr || name == nullptr) return nullptr;
  if (void* entry = resolver(name)) return entry;
  for (const SecondName& s : kSecondNames) {
    if (std::strcmp(s.first, name) == 0) return resolver(s.second);
  }
  if (const char* second = ArrayProcSecondName(name)) return resolver(second);
  return nullptr;
}

void* HostServiceCached(const char* name, void** slot) {
  // Entries are written once and only read afterwards; relaxed atomics keep
  // concurrent first uses (worker threads, signal handlers) well defined.
  void* entry = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (entry != nullptr) return entry;
  entry = HostServiceLookup(name);
  if (entry != nullptr) __atomic_store_n(slot, entry, __ATOMIC_RELEASE);
  return entry;
}
