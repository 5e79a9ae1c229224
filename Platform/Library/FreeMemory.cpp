#include "Library/FreeMemory.h"

#include <malloc.h>

namespace kzq {

void TrimFreeMemory() { malloc_trim(0); }

}  // namespace kzq
