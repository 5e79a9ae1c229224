/*
 * Routes heap calls through two note functions that keep a total count and a separate tally for
 * one chosen block size. Allocation wrappers call the C library first and note the result, while
 * releases are noted before the memory goes back. Under a sanitizer, hooks feed the same two
 * functions. The state is shared by all threads and touched through atomics, without locks, and
 * the note functions must not allocate, or they would re-enter malloc.
 */
#include "Allocations.h"

#include "HeapInUse.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool gCounting = false;
int64_t gCount = 0;
size_t gTrackedSize = 0;
int64_t gTrackedAllocations = 0;
int64_t gTrackedFrees = 0;
// At most 16 tracked blocks are remembered at once; a 17th still raises the allocation tally, but
// its free goes unseen.
constexpr int kTrackedSlots = 16;
void* gTracked[kTrackedSlots];

void NoteAllocation(const void* p, size_t size) {
  if (p == nullptr) return;
  if (__atomic_load_n(&gCounting, __ATOMIC_RELAXED)) __atomic_add_fetch(&gCount, 1, __ATOMIC_RELAXED);
  const size_t tracked = __atomic_load_n(&gTrackedSize, __ATOMIC_RELAXED);
  // Size 0 means tracking is off, so zero-byte requests are never tallied.
  if (tracked == 0 || size != tracked) return;
  __atomic_add_fetch(&gTrackedAllocations, 1, __ATOMIC_RELAXED);
  for (void*& slot : gTracked) {
    // Reset for each slot, because a failed exchange overwrites it with the slot's current
    // content.
    void* expected = nullptr;
    if (__atomic_compare_exchange_n(&slot, &expected, const_cast<void*>(p), false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      return;
    }
  }
}

void NoteFree(const void* p) {
  if (p == nullptr) return;
  for (void*& slot : gTracked) {
    void* expected = const_cast<void*>(p);
    if (__atomic_compare_exchange_n(&slot, &expected, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      __atomic_add_fetch(&gTrackedFrees, 1, __ATOMIC_RELAXED);
      return;
    }
  }
}

}  // namespace

#if defined(KZQ_HEAP_SANITIZED)

// The sanitizer owns malloc; it reports every allocation through its hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {
void MallocHook(const volatile void* p, size_t size) { NoteAllocation(const_cast<const void*>(p), size); }
void FreeHook(const volatile void* p) { NoteFree(const_cast<const void*>(p)); }
[[maybe_unused]] const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook);
}  // namespace

#else

// The program's own malloc family, found before the C library's by every
// library the program loads; each passes on to the C library's allocator.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

__attribute__((visibility("default"))) void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  NoteAllocation(p, size);
  return p;
}

__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  // If n * size overflows, calloc returns null and the note returns before using the wrapped
  // product.
  NoteAllocation(p, n * size);
  return p;
}

__attribute__((visibility("default"))) void* realloc(void* old, size_t size) {
  // Noted first: once released, the address could be handed to another thread and recorded again.
  NoteFree(old);
  void* p = __libc_realloc(old, size);
  NoteAllocation(p, size);
  return p;
}

__attribute__((visibility("default"))) void free(void* p) {
  NoteFree(p);
  __libc_free(p);
}

__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  NoteAllocation(p, size);
  return p;
}

__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
  // Goes through memalign, which notes the block, so it is counted once.
  return memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

__attribute__((visibility("default"))) void* valloc(size_t size) { return memalign(4096, size); }
}  // extern "C"

#endif

namespace kzq::test {

void StartCountingAllocations() {
  // Zeroed before the flag goes up, so that no counted allocation is wiped.
  __atomic_store_n(&gCount, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&gCounting, true, __ATOMIC_SEQ_CST);
}

int64_t StopCountingAllocations() {
  __atomic_store_n(&gCounting, false, __ATOMIC_SEQ_CST);
  return __atomic_load_n(&gCount, __ATOMIC_RELAXED);
}

void TrackBlocksOf(size_t size) {
  __atomic_store_n(&gTrackedAllocations, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&gTrackedFrees, 0, __ATOMIC_RELAXED);
  // The size is published last, after both tallies are cleared.
  __atomic_store_n(&gTrackedSize, size, __ATOMIC_SEQ_CST);
}

int64_t TrackedAllocations() { return __atomic_load_n(&gTrackedAllocations, __ATOMIC_RELAXED); }
int64_t TrackedFrees() { return __atomic_load_n(&gTrackedFrees, __ATOMIC_RELAXED); }

}  // namespace kzq::test
