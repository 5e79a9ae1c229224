// The Darwin plug-in's classes and tables, shared by its sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Definitions.h"

#define KZQ_FN(f) reinterpret_cast<REALproc>(&(f))

namespace kzq::darwinplugin {

inline constexpr uint32_t kASCII = 0x600;

// Instance data of a class inside a host object.
template <typename T>
T* DataOf(REALobject self, const REALclassDefinition& cls) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(self) + cls.forSystemUse);
}

// Users, groups and file status.
extern REALclassDefinition userClass, userListClass, groupClass, groupListClass, chmodClass;
// Process figures.
extern REALclassDefinition taskInfoClass, resourceUsageClass, vmStatisticsClass;
extern REALclassDefinition folderItemExtension;
extern REALmethodDefinition globalMethods[];
extern const size_t kGlobalMethodCount;

// A host string of the ASCII text, or nil for null or empty text.
REALstring ASCIIString(const char* text);
void Release(REALobject o);
void Release(REALstring& s);

}  // namespace kzq::darwinplugin
