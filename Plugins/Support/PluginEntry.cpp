/*
 * Starts the plug-in: the resolver is stored first, then the host version is read and turned into
 * a record version, which is set and announced before RegisterPluginParts runs.
 */
#include "Support/PluginEntry.h"

REALResolver gResolver = nullptr;
double rbversion_rbversion = 0.0;
int32_t CurrentREALControlVersion = 13;
const char* gpartname = "";

int32_t RecordVersionForHost(double v) {
  // The highest threshold is tested first: 2013.03 gives 12, and the 0.0 of an unknown version
  // falls through to 9.
  if (v >= 2013.04) return 13;
  if (v >= 2013.03) return 12;
  if (v >= 2013) return 11;
  if (v >= 2012) return 10;
  return 9;
}

void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  if (auto getVersion = KZQ_HOST(REALGetRBVersion)) rbversion_rbversion = getVersion();
  CurrentREALControlVersion = RecordVersionForHost(rbversion_rbversion);
  // A host without the announcement service simply takes the records as they come.
  if (auto announce = KZQ_HOST(RegisterPluginVersion)) announce(CurrentREALControlVersion);
  RegisterPluginParts();
}

void SetPluginPartName(const char* partName) { gpartname = partName != nullptr ? partName : ""; }

void PluginPartsRegistered() {}

bool HostIsRuntime() {
  auto inRuntime = KZQ_HOST(REALinRuntime);
  return inRuntime != nullptr && inRuntime() != 0;
}
