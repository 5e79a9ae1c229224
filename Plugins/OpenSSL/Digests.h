// DigestKZQ: any message digest of OpenSSL's EVP layer, chosen by name or by
// a named shared constructor, over strings, memory blocks and files.
#pragma once

#include <openssl/evp.h>

#include "Support/Definitions.h"

namespace kzq {

REALclassDefinition* DigestClass();

// The digest a DigestKZQ instance was made for; null for nil or an instance
// without one.
const EVP_MD* DigestOfObject(REALobject digest);

}  // namespace kzq
