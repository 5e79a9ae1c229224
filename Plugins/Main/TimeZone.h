// TimeZoneKZQ: the offset of a time zone from GMT, its place and its names.
// On Linux nothing fills it: every property of an instance reads 0 or nil.
#pragma once

#include "Support/Definitions.h"

namespace kzq::main {

REALclassDefinition& TimeZoneClass();

}  // namespace kzq::main
