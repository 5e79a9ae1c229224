#include "Library/EventLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>

#include <unistd.h>

#include "Host/CLocale.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {
// Marks the calling thread as the loop's while a Run... call lasts.
class RunnerScope {
 public:
  explicit RunnerScope(std::atomic<std::thread::id>& runner) : runner_(runner), previous_(runner.load()) {
    runner_.store(std::this_thread::get_id());
  }
  ~RunnerScope() { runner_.store(previous_); }

 private:
  std::atomic<std::thread::id>& runner_;
  std::thread::id previous_;
};

// With KZQ_LOOP_PROBE set, Run measures how long the loop keeps what comes
// waiting: a thread of its own posts a stamp every millisecond (the next
// once the last has run) and the loop's thread, running it, takes the time
// since. Each second with a stamp run, it writes the longest wait of that
// second on standard error ("Loop probe: longest turn 3.2 ms"), so that a
// turn that holds the loop shows, with the handlers queued before it.
class TurnProbe {
 public:
  static std::unique_ptr<TurnProbe> FromEnvironment(EventLoop& loop) {
    const char* set = std::getenv("KZQ_LOOP_PROBE");
    if (set == nullptr || *set == '\0') return nullptr;
    return std::make_unique<TurnProbe>(loop);
  }
  explicit TurnProbe(EventLoop& loop) : state_(std::make_shared<State>()) {
    thread_ = std::thread([this, &loop] { Watch(loop); });
  }
  ~TurnProbe() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->ended = true;
    }
    state_->wake.notify_all();
    thread_.join();
  }
  TurnProbe(const TurnProbe&) = delete;
  TurnProbe& operator=(const TurnProbe&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    bool waiting = false;  // a stamp posted and not run yet
    Clock::duration longest{};
    bool measured = false;
  };
  void Watch(EventLoop& loop) {
    auto second = Clock::now() + std::chrono::seconds(1);
    std::unique_lock<std::mutex> lock(state_->mutex);
    while (!state_->ended) {
      if (!state_->waiting) {
        state_->waiting = true;
        const auto stamp = Clock::now();
        loop.Post([state = state_, stamp] {
          const auto waited = Clock::now() - stamp;
          std::lock_guard<std::mutex> held(state->mutex);
          state->longest = std::max(state->longest, waited);
          state->measured = true;
          state->waiting = false;
        });
      }
      state_->wake.wait_for(lock, std::chrono::milliseconds(1));
      if (Clock::now() >= second) {
        const bool measured = state_->measured;
        const double ms = std::chrono::duration<double, std::milli>(state_->longest).count();
        state_->longest = Clock::duration{};
        state_->measured = false;
        second = Clock::now() + std::chrono::seconds(1);
        if (measured) {
          lock.unlock();
          const std::string line = FormatC("Loop probe: longest turn %.1f ms\n", ms);
          std::fputs(line.c_str(), stderr);
          std::fflush(stderr);
          lock.lock();
        }
      }
    }
  }
  std::shared_ptr<State> state_;
  std::thread thread_;
};
}  // namespace

EventLoop& EventLoop::Main() {
  static auto* loop = new EventLoop();  // lives for the process
  return *loop;
}

EventLoop::EventLoop() : owner_(std::this_thread::get_id()) {}

void EventLoop::Post(std::function<void()> fn) {
  boost::asio::post(context_, [this, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      ReportCurrentException();
    }
  });
}

// Called on the loop's thread, so the loop is not waiting: it finds fn when
// the handler that queued it has returned.
void EventLoop::PostWhenIdle(std::function<void()> fn) { later_.push_back(std::move(fn)); }

size_t EventLoop::LaterTurn(const std::function<bool()>* done) {
  const auto start = Clock::now();
  // What the turn queues waits for the next one.
  size_t queued = later_.size();
  size_t ran = 0;
  while (queued-- > 0 && !later_.empty()) {
    {
      std::function<void()> fn = std::move(later_.front());
      later_.pop_front();
      try {
        fn();
      } catch (...) {
        ReportCurrentException();
      }
    }
    ++ran;
    if (Clock::now() - start >= kLaterTurn || stopRequested_.load() || (done != nullptr && (*done)())) break;
  }
  shareStart_ = Clock::now();
  return ran;
}

void EventLoop::QueueRelease(std::unique_ptr<Releasing> collection, size_t items) {
  // What comes while more than the bound waits is owed by the next turn;
  // a large collection (of the bound's size or more) is freed a turn's
  // time at a time, also when it comes behind another: owing it whole would
  // hold the loop for all of it (the hand-overs that make what waits grow
  // are many smaller ones, and the next turn owes those).
  if (releasePending_ > kReleaseBound && items < kReleaseBound) releaseHandedOver_ += items;
  releasePending_ += items;
  releasing_.push_back(std::move(collection));
  if (!releaseQueued_) {
    releaseQueued_ = true;
    PostWhenIdle([this] { ReleaseTurn(); });
  }
}

void EventLoop::ReleaseTurn() {
  releaseQueued_ = false;
  // A `then` of the turn before may have queued this one for what that turn went on to free.
  if (releasing_.empty()) return;
  // Under pressure the turn frees at least what came since the last one:
  // what waits does not grow, however much the ready handlers hand over.
  const bool pressed = releasePending_ > kReleaseBound;
  const size_t owed = pressed ? releaseHandedOver_ : 0;
  releaseHandedOver_ = 0;
  const auto end = Clock::now() + (pressed ? kReleasePressedTurn : kReleaseTurn);
  size_t freed = 0;
  do {
    Releasing& front = *releasing_.front();
    const size_t n = front.FreeBatch();
    releasePending_ -= n;
    freed += n;
    TrimFreeMemory();
    if (front.Empty()) {
      std::unique_ptr<Releasing> done = std::move(releasing_.front());
      releasing_.pop_front();
      done->FreeBuffer();
      TrimFreeMemory();
      std::function<void()> then = done->TakeThen();
      done.reset();
      if (then) {
        try {
          then();
        } catch (...) {
          ReportCurrentException();
        }
      }
    }
  } while (!releasing_.empty() && (freed < owed || Clock::now() < end));
  if (!releasing_.empty() && !releaseQueued_) {
    releaseQueued_ = true;
    PostWhenIdle([this] { ReleaseTurn(); });
  }
}

void EventLoop::TrimWhenAtRest() {
  const auto now = Clock::now();
  trimLastAsk_ = now;
  if (trimAsked_) return;
  trimAsked_ = true;
  trimFirstAsk_ = now;
  if (!trimTimer_) trimTimer_ = std::make_unique<boost::asio::steady_timer>(context_);
  WaitToTrim();
}

void EventLoop::WaitToTrim() {
  trimTimer_->expires_at(std::min(trimLastAsk_ + kTrimRest, trimFirstAsk_ + kTrimLatest));
  trimTimer_->async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    const auto now = Clock::now();
    if (now < trimLastAsk_ + kTrimRest && now < trimFirstAsk_ + kTrimLatest) return WaitToTrim();
    trimAsked_ = false;
    TrimFreeMemory();
    ++trimsAtRest_;
  });
}

void EventLoop::RunBeside(std::function<void()> work, std::function<void()> then, std::function<void()> cancel) {
  auto beside = std::make_shared<Beside>();
  beside->then = std::move(then);
  beside->cancel = std::move(cancel);
  // Kept here too: a thread that cannot start takes its function with it.
  auto job = std::make_shared<std::function<void()>>(std::move(work));
  // The worker sees `beside` only to mark it done and hand it back to the
  // loop, so that whatever `then` holds is never copied or destroyed beside it.
  auto finish = [this](const std::shared_ptr<Beside>& b) {
    {
      std::lock_guard<std::mutex> lock(besideMutex_);
      b->done = true;
    }
    besideDone_.notify_all();
    Post([this, b] { EndOne(b); });
  };
  {
    std::lock_guard<std::mutex> lock(besideMutex_);
    beside_.push_back(beside);
  }
  try {
    std::lock_guard<std::mutex> lock(besideMutex_);
    beside->thread = std::thread([job, finish, beside] {
      (*job)();
      *job = nullptr;  // what the work holds goes here, beside the loop
      finish(beside);
    });
  } catch (const std::system_error&) {
    (*job)();
    finish(beside);
  }
}

// On the loop's thread: the work has ended; its thread is joined and its
// `then` runs, once, whether from its post or from EndBeside.
void EventLoop::EndOne(const std::shared_ptr<Beside>& beside) {
  {
    std::lock_guard<std::mutex> lock(besideMutex_);
    auto it = std::find(beside_.begin(), beside_.end(), beside);
    if (it == beside_.end()) return;
    beside_.erase(it);
  }
  // The thread has marked it done: what is left of it is its return.
  if (beside->thread.joinable()) beside->thread.join();
  std::function<void()> then = std::move(beside->then);
  beside->cancel = nullptr;
  if (then) {
    try {
      then();
    } catch (...) {
      ReportCurrentException();
    }
  }
}

size_t EventLoop::EndBeside(std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<Beside>> all;
  {
    std::lock_guard<std::mutex> lock(besideMutex_);
    all = beside_;
  }
  for (const auto& b : all) {
    if (b->cancel) b->cancel();
  }
  const auto deadline = Clock::now() + bound;
  size_t left = 0;
  for (const auto& b : all) {
    bool done;
    {
      std::unique_lock<std::mutex> lock(besideMutex_);
      done = besideDone_.wait_until(lock, deadline, [&] { return b->done; });
    }
    if (done) {
      EndOne(b);
      continue;
    }
    ++left;
    std::lock_guard<std::mutex> lock(besideMutex_);
    auto it = std::find(beside_.begin(), beside_.end(), b);
    if (it != beside_.end()) beside_.erase(it);
    // Left to end with the process; its `then` is dropped here, on the loop's thread.
    if (b->thread.joinable()) b->thread.detach();
    b->then = nullptr;
    b->cancel = nullptr;
  }
  return left;
}

size_t EventLoop::BesideCount() const {
  std::lock_guard<std::mutex> lock(besideMutex_);
  return beside_.size();
}

size_t EventLoop::RunGuarded(const std::function<size_t()>& body) {
  RunnerScope scope(runner_);
  context_.restart();
  auto guard = boost::asio::make_work_guard(context_);
  // The handlers run before this Run... owe the later work nothing.
  shareStart_ = Clock::now();
  size_t count = 0;
  while (true) {
    try {
      count += body();
      return count;
    } catch (...) {
      // An exception that escaped a handler of the context: report it and go on.
      ++count;
      ReportCurrentException();
      if (stopRequested_.load()) return count;
    }
  }
}

// poll_one runs one ready handler, looking at the sockets and timers
// without waiting when asio's check of them is the next thing ready; it
// runs nothing when nothing is ready. The time a wait lasted is not the
// ready handlers': the share counts from its end.
size_t EventLoop::Step(const Clock::time_point* until, const std::function<bool()>* done) {
  if (!later_.empty() && Clock::now() - shareStart_ >= kReadyShare) return LaterTurn(done);
  if (context_.poll_one() > 0) return 1;
  if (!later_.empty()) return LaterTurn(done);
  const size_t n = until != nullptr ? context_.run_one_until(*until) : context_.run_one();
  shareStart_ = Clock::now();
  return n;
}

void EventLoop::Run() {
  stopRequested_.store(false);
  const std::unique_ptr<TurnProbe> probe = TurnProbe::FromEnvironment(*this);
  RunGuarded([this] {
    size_t n = 0;
    while (!stopRequested_.load()) n += Step(nullptr, nullptr);
    return n;
  });
}

void EventLoop::Stop() {
  stopRequested_.store(true);
  context_.stop();
}

size_t EventLoop::RunFor(std::chrono::milliseconds duration) {
  stopRequested_.store(false);
  const auto deadline = Clock::now() + duration;
  return RunGuarded([this, deadline] {
    size_t n = 0;
    while (!stopRequested_.load() && Clock::now() < deadline) n += Step(&deadline, nullptr);
    return n;
  });
}

size_t EventLoop::RunUntil(std::function<bool()> done, std::chrono::milliseconds limit) {
  stopRequested_.store(false);
  const auto deadline = Clock::now() + limit;
  return RunGuarded([this, &done, deadline] {
    size_t n = 0;
    while (!done() && !stopRequested_.load() && Clock::now() < deadline) n += Step(&deadline, &done);
    return n;
  });
}

bool EventLoop::OnLoopThread() const {
  const std::thread::id runner = runner_.load();
  if (runner != std::thread::id()) return runner == std::this_thread::get_id();
  return owner_ == std::this_thread::get_id();
}

void EventLoop::SetUnhandledExceptionHandler(UnhandledExceptionHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  handler_ = std::move(handler);
}

namespace {

// What the report says when making it needs memory that is not to be had:
// texts made in advance, written without a block of the heap.
constexpr char kOutOfMemoryReport[] = "Unhandled OutOfMemoryException: Failed to allocate memory.\n";
constexpr char kUnreportedReport[] =
    "Unhandled exception: it could not be reported in full for want of memory.\n";

void WriteReport(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(2, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= size_t(n);
  }
}

// Inside a catch block: whether the active exception is an out-of-memory.
bool ActiveIsOutOfMemory() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const OutOfMemoryException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void EventLoop::ReportCurrentException() {
  // Nothing leaves the report: where it cannot be made (no memory for the
  // exception's object or its text, a handler that fails twice), a text
  // made in advance says what happened.
  const bool outOfMemory = ActiveIsOutOfMemory();
  try {
    ReportActiveException();
  } catch (...) {
    if (outOfMemory) WriteReport(kOutOfMemoryReport, sizeof kOutOfMemoryReport - 1);
    else WriteReport(kUnreportedReport, sizeof kUnreportedReport - 1);
  }
}

void EventLoop::ReportActiveException() {
  RuntimeException e = RuntimeException::FromCurrentException();
  UnhandledExceptionHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handler = handler_;
  }
  if (handler) {
    try {
      handler(e);
      return;
    } catch (...) {
      RuntimeException again = RuntimeException::FromCurrentException();
      DebugLog(String("The unhandled exception handler raised ") + again.ClassName() + ": " + again.Message());
    }
  }
  String text = String("Unhandled ") + e.ClassName() + ": " + e.Message();
  for (const String& frame : e.Stack()) text = text + EndOfLine() + "  " + frame;
  DebugLog(text);
}

}  // namespace kzq
