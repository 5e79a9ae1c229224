// Names of text encodings: the "TextEncoding" extension InternetNameKZQ and
// the global EncodingNameKZQ, which both look the host's encoding value up
// in one list of names.
#pragma once

#include <cstdint>

#include "Support/Definitions.h"
#include "Support/HostInterface.h"

namespace kzq::main {

REALclassDefinition& TextEncodingExtension();

// The name of an encoding value, or null when the list has none.
const char* EncodingName(uint32_t encoding);

// EncodingNameKZQ: the name of the string's encoding, as an ASCII string.
REALstring EncodingNameOfString(REALstring s);

}  // namespace kzq::main
