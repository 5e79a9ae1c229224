/*
 * Wraps pthread_create so that a thread runs its routine inside a trampoline, which then adds a
 * record to a mutex-guarded list; joining a thread before taking the list ensures its record is
 * there.
 */
#include "WorkerThreads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace kzq::test {

namespace {

std::mutex gMutex;
std::vector<StartedThread> gStarted;
std::atomic<bool> gRefuse{false};

struct Start {
  void* (*routine)(void*);
  void* argument;
  size_t stackSize;
};

void* Trampoline(void* p) {
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  void* result = start.routine(start.argument);
  // Read only after the routine returns, since a thread may name itself while running; 16 bytes is
  // Linux's limit, terminator included.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard<std::mutex> lock(gMutex);
  gStarted.push_back({start.stackSize, name});
  return result;
}

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

std::vector<StartedThread> TakeStartedThreads() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<StartedThread> started;
  started.swap(gStarted);
  return started;
}

void RefuseThreadStarts(bool refuse) { gRefuse = refuse; }

}  // namespace kzq::test

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* argument) {
  using namespace kzq::test;
  // RTLD_NEXT skips this definition, which would otherwise call itself without end.
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (gRefuse) return EAGAIN;
  size_t stackSize = 0;
  if (attr != nullptr) pthread_attr_getstacksize(attr, &stackSize);
  auto* start = new Start{routine, argument, stackSize};
  const int result = real(thread, attr, &Trampoline, start);
  // On failure the trampoline never runs, so the record is still owned here.
  if (result != 0) delete start;
  return result;
}
