// CipherKZQ: any symmetric cipher of OpenSSL's EVP layer, chosen by one of
// ninety-five named shared constructors or by OpenSSL's name, over strings,
// memory blocks and whole files, with key derivation from a password.
#pragma once

#include "Support/Definitions.h"

namespace kzq {

REALclassDefinition* CipherClass();

}  // namespace kzq
