// The String plug-in's table of global methods, in registration order.
#pragma once

#include <cstddef>

#include "Support/Definitions.h"

namespace kzq::strings {

inline constexpr size_t kGlobalMethodCount = 50;
extern REALmethodDefinition stringGlobalMethods[kGlobalMethodCount];

}  // namespace kzq::strings
