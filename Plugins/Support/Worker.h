// The worker thread, locks, sleeps and clocks of the support library.
//
// RunInWorkerThread runs long work on a native thread while the calling
// thread keeps yielding to the host, so the host goes on with its own work,
// and returns when the work is done. The worker never calls the host.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "Support/HostInterface.h"

typedef void (*WorkerCallback)(void* data);

// One call of RunInWorkerThread, on the caller's stack.
struct WorkerThreadRecord {
  pthread_t thread;
  pthread_mutex_t* lock;   // heap mutex, or null when it could not be made
  unsigned char started;
  unsigned char done;      // set by the worker, read by the caller (atomically)
  void* data;
  WorkerCallback work;
  WorkerCallback idle;
};

// True when the work ran to its end; false when no thread could be started
// (the work did not run). The idle callback runs on the calling thread.
bool RunInWorkerThread(void* data, WorkerCallback work, WorkerCallback idle);

inline constexpr size_t kWorkerStackSize = 0x200000;
// A joinable thread with a 2 MiB stack; 0 or the error code.
int CreateWorkerThread(pthread_t* thread, void* (*start)(void*), void* argument);

// Names the calling thread (at most 15 bytes of the name are kept).
void SetThreadName(const char* name);

void CreateMutex(pthread_mutex_t** lock);
void DestroyMutex(pthread_mutex_t** lock);
void LockMutex(pthread_mutex_t* lock);
void UnlockMutex(pthread_mutex_t* lock);
bool TryLockMutex(pthread_mutex_t* lock);

void SleepMilliseconds(int32_t ms);  // 0 to 999
int32_t ConfiguredProcessorCount();

long double MonotonicSeconds();
int32_t MonotonicTicks();  // sixtieths of a second
long double MonotonicMilliseconds();

// Yields to the host when at least `limit` ticks (limit above 0) or -limit
// milliseconds (otherwise) passed since `last`.
struct YieldThrottle {
  int32_t limit;
  int32_t last;
};
int32_t YieldToHostThrottled(YieldThrottle* r);

// Test seam: the function that starts threads (null restores pthread_create).
typedef int (*ThreadStarter)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void SetThreadStarter(ThreadStarter starter);
