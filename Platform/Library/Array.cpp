/*
 * Registers the runtime type shared by arrays, exposing their Ubound getter.
 */
#include "Library/Array.h"

#include "Library/RuntimeExceptions.h"

namespace kzq {

KZQ_DEFINE_TYPE(ArrayBase, "Array", KZQ_GETTER("Ubound", Ubound))

}  // namespace kzq
