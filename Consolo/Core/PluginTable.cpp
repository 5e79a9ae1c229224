/*
 * Holds the single table of plug-in slots and fills it by expanding the slot list, the same list
 * that yields the declaration texts. BindPlugins has to run before a slot is called, and after the
 * plug-ins are loaded.
 */
#include "Consolo/Core/PluginTable.h"

namespace kzq::consolo {

namespace {

PluginTable& Table() {
  // Never deleted, so a slot can still be called while static objects are being destroyed.
  static PluginTable* table = new PluginTable();  // lives for the process
  return *table;
}

}  // namespace

const std::vector<std::string>& PluginLoadNames() {
  static const std::vector<std::string> names = {
      "KZQ_OpenSSL_Plugin_18892", "KZQ_Darwin_Plugin_18892",           "KZQ_ExceptionHandler_Plugin_18893",
      "KZQ_Main_Plugin_18892",    "KZQ_Signal_Plugin_18892",           "KZQ_String_Plugin_18892",
      "KZQ_SystemInformation_Plugin_18892", "KZQ_Util_Plugin_18892", "KZQ_UUID_Plugin_18892",
  };
  return names;
}

// Callers get a const view; only BindPlugins writes to the table.
const PluginTable& Plugins() { return Table(); }

void BindPlugins() {
  PluginTable& table = Table();
// Each list entry becomes one assignment, made in list order. If one throws, the slots before it
// are already bound and those after it are untouched.
#define CONSOLO_BIND_SLOT(name, signature, key) table.name = PluginSlot<signature>(key);
  CONSOLO_PLUGIN_SLOTS(CONSOLO_BIND_SLOT)
#undef CONSOLO_BIND_SLOT
}

void BindPluginsOrExit() { BindOrExit(&BindPlugins); }

const std::vector<std::string>& BoundDeclarations() {
  static const std::vector<std::string> keys = {
#define CONSOLO_SLOT_KEY(name, signature, key) key,
      CONSOLO_PLUGIN_SLOTS(CONSOLO_SLOT_KEY)
#undef CONSOLO_SLOT_KEY
  };
  return keys;
}

}  // namespace kzq::consolo
