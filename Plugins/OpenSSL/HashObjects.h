// The hash objects MD5KZQ, SHA1KZQ, SHA256KZQ and SHA512KZQ: a running digest
// context per instance, one-shot hashing of strings and memory blocks, HMAC,
// and whole-file hashing on the worker thread; and the plug-in's global MD5
// methods.
#pragma once

#include <cstddef>

#include "Support/Definitions.h"

namespace kzq {

REALclassDefinition* MD5Class();
REALclassDefinition* SHA1Class();
REALclassDefinition* SHA256Class();
REALclassDefinition* SHA512Class();

// The four one-shot MD5 members as global methods.
REALmethodDefinition* HashGlobalMethods();
inline constexpr size_t kHashGlobalMethodCount = 4;

}  // namespace kzq
