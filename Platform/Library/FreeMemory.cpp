/*
 * Thin wrappers over glibc's malloc_trim and mallopt, which act process-wide.
 */
#include "Library/FreeMemory.h"

#include <malloc.h>

namespace kzq {

void TrimFreeMemory() { malloc_trim(0); }

void MapLargeBlocks() { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes)); }

}  // namespace kzq
