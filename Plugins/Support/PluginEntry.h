// The entry of every plug-in library: REALPluginMain keeps the host's
// resolver, learns the host's version, announces the record version and runs
// the plug-in's own start routine.
#pragma once

#include <cstdint>

#include "Support/HostInterface.h"

extern "C" {
// Exported under its plain name; the host calls it once with its resolver.
__attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver);
}

// Process-wide state of the entry, written during REALPluginMain.
extern REALResolver gResolver;
extern double rbversion_rbversion;       // host version, 0.0 until known
extern int32_t CurrentREALControlVersion;  // announced record version (9 to 13)
extern const char* gpartname;              // the plug-in's part name

// Record version for a host version: 13 from 2013.04, 12 from 2013.03,
// 11 from 2013, 10 from 2012, else 9.
int32_t RecordVersionForHost(double hostVersion);

// Called first and last by every plug-in's start routine.
void SetPluginPartName(const char* partName);
void PluginPartsRegistered();

// The plug-in's own start routine, one per plug-in library.
void RegisterPluginParts();

// True when the host reports a built application (REALinRuntime).
bool HostIsRuntime();
