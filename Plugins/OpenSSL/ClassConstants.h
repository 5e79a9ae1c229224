// Class constants whose declarations the start routine builds from a bare
// name and a numeric value kept in the constant record.
#pragma once

#include <cstddef>

#include "Support/Definitions.h"

namespace kzq {

// Rewrites the constant records of `definition` from `firstIndex` to the end
// of its table: each record's text (a bare name) and its value word (read as
// unsigned 32 bits) become the declaration "<k><name> = <value>", with a "k"
// in front when `prefix` is set, and the value in decimal when `decimal` is
// set; otherwise a value above 9 is written "&h" and eight upper-case
// hexadecimal digits, and 0 to 9 in decimal. The value word is then cleared.
// A null record does nothing; a text that cannot be allocated leaves its
// record as it was.
void BuildClassConstants(REALclassDefinition* definition, size_t firstIndex, bool prefix, bool decimal);

}  // namespace kzq
