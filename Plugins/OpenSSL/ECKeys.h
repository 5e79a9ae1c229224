// ECKeyKZQ (one EC key: generation on a named curve, public points, DER
// private keys, ECDSA, the built-in curves) and ECDHKZQ (elliptic-curve
// Diffie-Hellman key agreement over PEM public keys, with the curve
// identifiers as class constants).
#pragma once

#include "Support/Definitions.h"

namespace kzq {

REALclassDefinition* ECKeyClass();
REALclassDefinition* ECDHClass();

}  // namespace kzq
