// The one event loop of the process. All application code runs on the thread
// that runs it; the web framework plugs its sockets into Context(), the
// library's timers run on it. Post is the only entry from other threads.
//
// Work that goes on over many turns (reading a large result, freeing it)
// is queued with PostWhenIdle: a turn of it runs only when nothing else is
// waiting, so that an answer to a browser waits for one turn of such work
// at most, never for a queue of them.
//
// Exceptions: a function given to Post, or a library handler such as a
// timer's action, that lets an exception escape is reported to the unhandled
// exception handler (the web application sets it) and the loop keeps
// running; so does an exception that escapes any other handler of Context().
// Without a handler the exception is written to the debug log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "Library/FreeMemory.h"

namespace kzq {

class RuntimeException;

class EventLoop {
 public:
  static EventLoop& Main();

  boost::asio::io_context& Context() { return context_; }
  // Runs fn on the loop's thread; safe from any thread.
  void Post(std::function<void()> fn);
  // From the loop's thread: runs fn on the loop once nothing else is waiting
  // (no handler ready, no socket or timer due), in the order given. Each
  // such function is one turn: the loop serves whatever has come meanwhile
  // before the next.
  void PostWhenIdle(std::function<void()> fn);
  // From the loop's thread: runs work on a thread of its own, then `then` on
  // the loop, so that the loop serves everything else meanwhile (copying a
  // large file, flushing it to disk). The work runs beside the loop, so it
  // uses only what it owns or what nothing else touches until `then` runs:
  // plain values, descriptors, the system's calls; never an Object, a Ref, a
  // String or an exception of the class library, which belong to the loop's
  // thread; an exception it leaves ends the process. `then` is kept, called
  // and destroyed on the loop's thread only.
  // When no thread can be started, the work runs at once on the calling
  // thread; `then` still comes through the loop.
  void RunBeside(std::function<void()> work, std::function<void()> then);
  // From the loop's thread: frees a large collection a slice at a time
  // across idle turns of the loop (a few milliseconds each), so that freeing
  // it holds up nothing else, and then runs `then` (nil: nothing). The
  // memory freed goes back to the system after each slice (TrimFreeMemory),
  // while the trim is cheap. A small one, or one given while the loop has
  // been stopped, is freed at once.
  template <class T>
  void ReleaseInTurns(std::vector<T>&& items, std::function<void()> then = nullptr);
  // Runs until Stop, also while there is no work.
  void Run();
  void Stop();
  bool Stopped() const { return stopRequested_.load(); }
  // For tests: runs handlers for the given time, or until done() holds
  // (checked before each handler and after it); the number of handlers run.
  size_t RunFor(std::chrono::milliseconds duration);
  size_t RunUntil(std::function<bool()> done, std::chrono::milliseconds limit);
  // True on the thread that runs the loop (or, while it does not run, on the
  // thread that made it).
  bool OnLoopThread() const;

  using UnhandledExceptionHandler = std::function<void(const RuntimeException&)>;
  void SetUnhandledExceptionHandler(UnhandledExceptionHandler handler);
  // Inside a catch block: reports the active exception (as a library
  // exception) to the handler.
  void ReportCurrentException();

 private:
  EventLoop();
  size_t RunGuarded(const std::function<size_t()>& body);
  // Runs the next idle function, if any; whether one ran.
  bool RunIdle();
  // ReleaseInTurns frees items from the end, a batch at a time, until a
  // turn's time is up.
  static constexpr size_t kReleaseBatch = 4096;
  static constexpr std::chrono::milliseconds kReleaseTurn{4};

  boost::asio::io_context context_;
  std::atomic<bool> stopRequested_{false};
  std::thread::id owner_;
  std::atomic<std::thread::id> runner_{};
  std::mutex handlerMutex_;
  UnhandledExceptionHandler handler_;
  std::deque<std::function<void()>> idle_;  // loop thread only
};

template <class T>
void EventLoop::ReleaseInTurns(std::vector<T>&& items, std::function<void()> then) {
  struct Releasing {
    std::vector<T> items;
    std::function<void()> then;
    static void Step(std::shared_ptr<Releasing> r) {
      const auto end = std::chrono::steady_clock::now() + kReleaseTurn;
      do {
        const size_t keep = r->items.size() > kReleaseBatch ? r->items.size() - kReleaseBatch : 0;
        r->items.erase(r->items.begin() + static_cast<std::ptrdiff_t>(keep), r->items.end());
        TrimFreeMemory();
      } while (!r->items.empty() && std::chrono::steady_clock::now() < end);
      if (!r->items.empty()) {
        EventLoop::Main().PostWhenIdle([r] { Step(r); });
        return;
      }
      std::vector<T>().swap(r->items);
      if (r->then) r->then();
    }
  };
  if (items.size() <= kReleaseBatch || Stopped()) {
    std::vector<T>().swap(items);
    if (then) then();
    return;
  }
  auto r = std::make_shared<Releasing>(Releasing{std::move(items), std::move(then)});
  items = std::vector<T>();
  PostWhenIdle([r] { Releasing::Step(r); });
}

}  // namespace kzq
