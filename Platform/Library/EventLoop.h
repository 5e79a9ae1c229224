// The one event loop of the process. All application code runs on the thread
// that runs it; the web framework plugs its sockets into Context(), the
// library's timers run on it. Post is the only entry from other threads.
//
// Work that goes on over many turns (reading a large result, freeing it, a
// session's later work) is queued with PostWhenIdle and runs in turns of its
// own, beside the handlers that are ready (a browser's message, a timer that
// fell due, a post): a turn comes whenever nothing is ready, and while the
// loop is busy, after every kReadyShare of ready handlers. So such work
// finishes under any load, with a bounded share of the loop (a turn of it
// against kReadyShare of the rest), and an answer to a browser waits for one
// turn of it at most, never for a queue of them.
//
// Timers are ready handlers: asio looks at its sockets and timers each time
// its own check comes to the front of the handlers ready, once per round of
// them, so a timer that fell due waits for the handlers queued before that
// check (and the turns of later work among them) at most, however long the
// loop stays busy. Work a timer's action queues as later work waits for the
// next turn of it.
//
// Exceptions: a function given to Post, or a library handler such as a
// timer's action, that lets an exception escape is reported to the unhandled
// exception handler (the web application sets it) and the loop keeps
// running; so does an exception that escapes any other handler of Context().
// Without a handler the exception is written to the debug log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "Library/FreeMemory.h"

namespace kzq {

class RuntimeException;

class EventLoop {
 public:
  static EventLoop& Main();

  boost::asio::io_context& Context() { return context_; }
  // Runs fn on the loop's thread; safe from any thread.
  void Post(std::function<void()> fn);
  // From the loop's thread: queues fn as work of the kind above. Such
  // functions run in the order given, in turns: a turn runs those queued
  // before it began, one at least and more while it has lasted less than
  // kLaterTurn (many small functions share a turn; a slice of a few
  // milliseconds takes one of its own). What a turn queues waits for the
  // next, with whatever has come meanwhile served before it.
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
  // `cancel` (nil: none) asks the work to stop soon; it is called on the
  // loop's thread by EndBeside only, and must not wait for the work.
  void RunBeside(std::function<void()> work, std::function<void()> then, std::function<void()> cancel = nullptr);
  // From the loop's thread, as the application ends: asks every work
  // running beside the loop to stop (its `cancel`), waits for them `bound`
  // in all at most, and runs the `then` of each that has ended, here and
  // now, whether the loop runs or not (the `then` that has not run yet of
  // an earlier ended work too). A work still running at the bound is left
  // to the end of the process, and its `then` never runs; their number.
  size_t EndBeside(std::chrono::milliseconds bound);
  // The works beside the loop not yet ended, or ended with their `then` not yet run.
  size_t BesideCount() const;
  // From the loop's thread: frees a large collection a slice at a time in
  // turns of the loop's later work, so that freeing it holds up nothing
  // else, and then runs `then` (nil: nothing). The collections given are
  // freed oldest first by one function of later work, kReleaseTurn a turn.
  // The memory freed goes back to the system after each batch
  // (TrimFreeMemory), while the trim is cheap. While more than kReleaseBound
  // items wait to be freed, a turn frees for kReleasePressedTurn and at
  // least as many items as were handed over meanwhile since the turn
  // before in collections smaller than that, so that what waits does not
  // grow however busy the loop is, and however many collections each
  // handler hands over; a collection of kReleaseBound items or more is
  // freed a turn's time at a time. A small one, or one given while the
  // loop has been stopped, is freed at once.
  template <class T>
  void ReleaseInTurns(std::vector<T>&& items, std::function<void()> then = nullptr);
  // From the loop's thread, after much was freed at once (sessions that
  // ended, a result given back): the heap's free memory goes back to the
  // system (TrimFreeMemory) once nothing more has asked for kTrimRest, and
  // kTrimLatest after the first ask at the latest, so that a steady stream
  // of asks trims now and then and never at each one. A trim costs the
  // more, the more free blocks the heap holds, so it comes once, when a
  // burst is over. The number of trims made so far.
  void TrimWhenAtRest();
  size_t TrimsAtRest() const { return trimsAtRest_; }
  static constexpr std::chrono::milliseconds kTrimRest{1000};
  static constexpr std::chrono::milliseconds kTrimLatest{10000};
  // Runs until Stop, also while there is no work. With KZQ_LOOP_PROBE set
  // in the environment, writes on standard error each second the longest
  // time a function posted waited for the loop in it.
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
  // exception) to the handler, or on standard error with its stack. Nothing
  // leaves it: an exception that cannot be reported for want of memory is
  // told by a text made in advance.
  void ReportCurrentException();

 private:
  EventLoop();
  using Clock = std::chrono::steady_clock;
  size_t RunGuarded(const std::function<size_t()>& body);
  void ReportActiveException();
  // One step of a Run...: a turn of later work when one is owed, else one
  // ready handler, else a turn of later work, else a wait for the next
  // handler (until `until`, when given); the number of functions run. done
  // (nil: none) ends a turn of later work early once it holds.
  size_t Step(const Clock::time_point* until, const std::function<bool()>* done);
  // A turn of later work; the number of functions run.
  size_t LaterTurn(const std::function<bool()>* done);

  // While the loop is busy, a turn of later work comes after this much of
  // ready handlers: such work has a turn's length in kReadyShare and that
  // length of the loop's time at most (a half for slices of 8 ms, a fifth
  // for small functions, which share turns of kLaterTurn).
  static constexpr std::chrono::milliseconds kReadyShare{8};
  // A turn of later work starts no further function once it has lasted this long.
  static constexpr std::chrono::milliseconds kLaterTurn{2};
  // ReleaseInTurns frees items from the end, a batch at a time, until a
  // turn's time is up: kReleaseTurn, or kReleasePressedTurn (and the items
  // handed over since the last turn) while more than kReleaseBound items
  // wait to be freed.
  static constexpr size_t kReleaseBatch = 4096;
  static constexpr std::chrono::milliseconds kReleaseTurn{4};
  static constexpr std::chrono::milliseconds kReleasePressedTurn{8};
  static constexpr size_t kReleaseBound = size_t{1} << 18;

  // A collection that ReleaseInTurns frees.
  class Releasing {
   public:
    explicit Releasing(std::function<void()> then) : then_(std::move(then)) {}
    virtual ~Releasing() = default;
    Releasing(const Releasing&) = delete;
    Releasing& operator=(const Releasing&) = delete;
    // Frees a batch from the end; the items freed.
    virtual size_t FreeBatch() = 0;
    virtual bool Empty() const = 0;
    // Frees what holds the items (when left empty); then `then` is due.
    virtual void FreeBuffer() = 0;
    std::function<void()> TakeThen() { return std::move(then_); }

   private:
    std::function<void()> then_;
  };
  template <class T>
  class ReleasingOf final : public Releasing {
   public:
    ReleasingOf(std::vector<T>&& items, std::function<void()> then)
        : Releasing(std::move(then)), items_(std::move(items)) {}
    size_t FreeBatch() override {
      const size_t keep = items_.size() > kReleaseBatch ? items_.size() - kReleaseBatch : 0;
      const size_t freed = items_.size() - keep;
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(keep), items_.end());
      return freed;
    }
    bool Empty() const override { return items_.empty(); }
    // The buffer too, which lies in the heap when it was not large enough for a mapping of its own.
    void FreeBuffer() override { std::vector<T>().swap(items_); }

   private:
    std::vector<T> items_;
  };
  void QueueRelease(std::unique_ptr<Releasing> collection, size_t items);
  // The one function of later work that frees the collections given, a turn
  // at a time.
  void ReleaseTurn();

  boost::asio::io_context context_;
  std::atomic<bool> stopRequested_{false};
  std::thread::id owner_;
  std::atomic<std::thread::id> runner_{};
  std::mutex handlerMutex_;
  UnhandledExceptionHandler handler_;
  // Loop thread only: the later work, when the last turn of it ended or the
  // loop last waited; the collections ReleaseInTurns has yet to free (oldest
  // first), their items, those handed over since the last turn that freed
  // some, and whether that turn is queued.
  std::deque<std::function<void()>> later_;
  Clock::time_point shareStart_{};
  std::deque<std::unique_ptr<Releasing>> releasing_;
  size_t releasePending_ = 0;
  size_t releaseHandedOver_ = 0;
  bool releaseQueued_ = false;
  // The works beside the loop: added and removed on the loop's thread, each
  // marked done by its own thread, under besideMutex_.
  struct Beside {
    std::thread thread;
    std::function<void()> then;    // loop thread only
    std::function<void()> cancel;  // loop thread only
    bool done = false;
  };
  void EndOne(const std::shared_ptr<Beside>& beside);
  // The trim at rest: its timer, the first and the last ask since the last trim.
  void WaitToTrim();
  std::unique_ptr<boost::asio::steady_timer> trimTimer_;
  bool trimAsked_ = false;
  Clock::time_point trimFirstAsk_;
  Clock::time_point trimLastAsk_;
  size_t trimsAtRest_ = 0;
  mutable std::mutex besideMutex_;
  std::condition_variable besideDone_;
  std::vector<std::shared_ptr<Beside>> beside_;
};

template <class T>
void EventLoop::ReleaseInTurns(std::vector<T>&& items, std::function<void()> then) {
  if (items.size() <= kReleaseBatch || Stopped()) {
    std::vector<T>().swap(items);
    if (then) then();
    return;
  }
  const size_t count = items.size();
  std::unique_ptr<Releasing> collection = std::make_unique<ReleasingOf<T>>(std::move(items), std::move(then));
  items = std::vector<T>();
  QueueRelease(std::move(collection), count);
}

}  // namespace kzq
