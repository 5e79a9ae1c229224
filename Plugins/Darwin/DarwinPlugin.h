// The Darwin plug-in's classes and tables, shared by its sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/Definitions.h"

namespace kzq::darwinplugin {

inline constexpr uint32_t kASCII = 0x600;

// Users, groups and file status.
extern REALclassDefinition userClass, userListClass, groupClass, groupListClass, chmodClass;
// Process figures.
extern REALclassDefinition taskInfoClass, resourceUsageClass, vmStatisticsClass;

// A host string of the ASCII text, or nil for null or empty text.
REALstring ASCIIString(const char* text);
void Release(REALobject o);
void Release(REALstring& s);

}  // namespace kzq::darwinplugin
