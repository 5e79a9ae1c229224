// The module OpenSSLKZQ (RSA signatures over the SHA-1 digest of data with
// PEM keys, PKCS#7 signing, OpenSSL's error texts) and the plug-in's
// exception class OpenSSLExceptionKZQ.
#pragma once

#include "Support/Definitions.h"

namespace kzq {

REALmoduleDefinition* OpenSSLModule();
REALclassDefinition* OpenSSLExceptionClass();

}  // namespace kzq
