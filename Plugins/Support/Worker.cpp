/*
 * Runs work on a native thread while the calling thread polls a done flag, yields to the host and
 * calls the idle callback. The record they share lives on the caller's stack, so RunInWorkerThread
 * joins the thread before it returns. The mutex helpers, clocks and throttled yield below can also
 * be used without a worker.
 */
#include "Support/Worker.h"

#include <dlfcn.h>
#include <sys/sysinfo.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Support/GuiLoaders.h"

namespace {

ThreadStarter gThreadStarter = nullptr;

// The done flag is read and written atomically, so that the exchange is
// sound with and without the lock.
bool IsDone(WorkerThreadRecord* r) {
  LockMutex(r->lock);
  const bool done = __atomic_load_n(&r->done, __ATOMIC_ACQUIRE) != 0;
  UnlockMutex(r->lock);
  return done;
}

void* WorkerMain(void* argument) {
  auto* r = static_cast<WorkerThreadRecord*>(argument);
  if (r->work != nullptr) r->work(r->data);
  LockMutex(r->lock);
  __atomic_store_n(&r->done, static_cast<unsigned char>(1), __ATOMIC_RELEASE);
  UnlockMutex(r->lock);
  return nullptr;
}

void YieldToHost() {
  if (auto yield = KZQ_HOST(REALYieldToRB)) yield();
}

typedef int (*SetNameEntry)(pthread_t, const char*);
SetNameEntry gSetName = nullptr;
bool gSetNameTried = false;

}  // namespace

bool RunInWorkerThread(void* data, WorkerCallback work, WorkerCallback idle) {
  WorkerThreadRecord r;
  std::memset(&r, 0, sizeof r);
  r.data = data;
  r.work = work;
  r.idle = idle;
  // The lock may stay null when memory is short; LockMutex and UnlockMutex then do nothing and the
  // atomic flag alone carries the signal.
  CreateMutex(&r.lock);
  pthread_t thread;
  // On failure no thread holds the record, so only the lock needs freeing, and neither callback
  // has run.
  if (CreateWorkerThread(&thread, &WorkerMain, &r) != 0) {
    DestroyMutex(&r.lock);
    return false;
  }
  r.thread = thread;
  r.started = 1;
  YieldToHost();
  while (!IsDone(&r)) {
    YieldToHost();
    SleepMilliseconds(1);
    if (idle != nullptr) idle(data);
  }
  YieldToHost();
  // Runs once more after the work is done, so idle is called at least once even when the work ends
  // before the first check.
  if (idle != nullptr) idle(data);
  // The worker sets done while it still holds the lock, so seeing the flag does not mean it has
  // finished with the record. Without the join, the mutex could be destroyed under its unlock
  // call.
  pthread_join(r.thread, nullptr);
  DestroyMutex(&r.lock);
  return true;
}

int CreateWorkerThread(pthread_t* thread, void* (*start)(void*), void* argument) {
  pthread_attr_t attr;
  int result = pthread_attr_init(&attr);
  if (result != 0) return result;
  result = pthread_attr_setstacksize(&attr, kWorkerStackSize);
  if (result == 0) result = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  if (result == 0) {
    ThreadStarter starter = gThreadStarter != nullptr ? gThreadStarter : &pthread_create;
    result = starter(thread, &attr, start, argument);
  }
  pthread_attr_destroy(&attr);
  return result;
}

void SetThreadStarter(ThreadStarter starter) { gThreadStarter = starter; }

void SetThreadName(const char* name) {
  if (name == nullptr) return;
  if (gSetName == nullptr) {
    if (gSetNameTried) return;
    gSetNameTried = true;
    // The library is not closed again, because gSetName may point into it for later calls.
    const LibraryOpener& opener = CurrentLibraryOpener();
    if (void* library = opener.open("/usr/lib/libpthread.so", RTLD_NOW)) {
      gSetName = reinterpret_cast<SetNameEntry>(opener.symbol(library, "pthread_setname_np"));
    }
    // Current systems carry the call in the C library itself.
    if (gSetName == nullptr) gSetName = &pthread_setname_np;
  }
  // The system keeps at most 15 bytes and refuses longer names.
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  // strncpy writes no terminator when the name fills all 15 bytes, as a name of 20 characters
  // does.
  shortName[sizeof shortName - 1] = '\0';
  gSetName(pthread_self(), shortName);
}

void CreateMutex(pthread_mutex_t** lock) {
  if (lock == nullptr) return;
  auto* m = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
  if (m != nullptr && pthread_mutex_init(m, nullptr) != 0) {
    std::free(m);
    m = nullptr;
  }
  *lock = m;
}

void DestroyMutex(pthread_mutex_t** lock) {
  if (lock == nullptr || *lock == nullptr) return;
  pthread_mutex_destroy(*lock);
  std::free(*lock);
  *lock = nullptr;
}

void LockMutex(pthread_mutex_t* lock) {
  if (lock != nullptr) pthread_mutex_lock(lock);
}

void UnlockMutex(pthread_mutex_t* lock) {
  if (lock != nullptr) pthread_mutex_unlock(lock);
}

bool TryLockMutex(pthread_mutex_t* lock) { return lock != nullptr && pthread_mutex_trylock(lock) == 0; }

void SleepMilliseconds(int32_t ms) {
  timespec t;
  t.tv_sec = 0;
  // 250 ms become 250000000 ns. nanosleep refuses a value of 1000000000 or more, so 1000 ms would
  // return without sleeping.
  t.tv_nsec = static_cast<long>(ms) * 1000000L;
  nanosleep(&t, nullptr);
}

int32_t ConfiguredProcessorCount() { return get_nprocs_conf(); }

long double MonotonicSeconds() {
  timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long double>(t.tv_sec) + static_cast<long double>(t.tv_nsec) / 1e9L;
}

// Wraps around like the host's own tick counter once it passes 32 bits.
int32_t MonotonicTicks() { return static_cast<int32_t>(static_cast<int64_t>(MonotonicSeconds() * 60)); }

long double MonotonicMilliseconds() { return MonotonicSeconds() * 1000; }

int32_t YieldToHostThrottled(YieldThrottle* r) {
  if (r == nullptr) return 0;
  const bool ticks = r->limit > 0;
  // The sign picks the unit: 30 means 30 ticks, half a second, and -500 means 500 ms. A limit of 0
  // yields on every call. Widening before the negation keeps the lowest int32_t value from
  // overflowing.
  const int64_t limit = ticks ? r->limit : -static_cast<int64_t>(r->limit);
  auto now = [ticks]() -> int32_t {
    return ticks ? MonotonicTicks() : static_cast<int32_t>(static_cast<int64_t>(MonotonicMilliseconds()));
  };
  int64_t d = static_cast<int64_t>(now()) - r->last;
  // After the 32-bit clock wraps from its highest to its lowest value, the difference is hugely
  // negative; its absolute value passes the limit and leads to a yield.
  if (d < 0) d = -d;
  if (d < limit) return static_cast<int32_t>(d);
  YieldToHost();
  // Read again after the yield, so that the time the host took does not count towards the next
  // interval.
  r->last = now();
  // After a yield both modes answer the fresh reading.
  return r->last;
}
