// RC4KZQ, RC5KZQ, AESKZQ and BlowfishKZQ: one block or stream cipher each,
// over the low-level cipher functions rather than the EVP layer, in the modes
// ECB, CBC, CFB and OFB, between strings, new memory blocks, and caller
// blocks at given offsets.
#pragma once

#include "Support/Definitions.h"

namespace kzq {

REALclassDefinition* RC4Class();
REALclassDefinition* RC5Class();
REALclassDefinition* AESClass();
REALclassDefinition* BlowfishClass();

}  // namespace kzq
