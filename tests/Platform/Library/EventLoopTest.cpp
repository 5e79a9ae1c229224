// The event loop and timers. Tests wait for events with generous limits and
// check what happened; where a wait is bounded (the loop never idle), the
// bound catches a loop held for a second or more, or, for the typical wait
// (a median, which a busy neighbour's preemptions do not move), shares of
// the loop ten times those the loop states.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "HeapInUse.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Timer.h"

namespace {

using namespace kzq;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bound on how long the loop keeps an always-ready handler waiting, and
// on how late a timer comes, while the loop is never idle. Each turn of
// later work in these tests lasts a few milliseconds, so it catches a loop
// held by a whole job of them (a second) or by later work that never ends;
// on two cores beside a busy neighbour the worst came in under a quarter of
// it, in either build.
constexpr auto kHeldBound = 500ms;
// How long a job of later work may take while the loop is never idle: it
// catches later work that never runs (or a turn a function, for the many).
constexpr auto kFinishLimit = 60s;
// The typical wait of later work while ready handlers keep the loop busy:
// about the ready share (8 ms); on two busy cores the median came in under
// a quarter of this bound, which a share of 80 ms passes.
constexpr auto kLaterWaitBound = 40ms;
// A ready handler's wait across a turn of later work is counted from this
// length on (a ready handler of these tests runs in microseconds).
constexpr auto kHeldGap = 1ms;

void Spin(std::chrono::nanoseconds time) {
  const auto end = Clock::now() + time;
  while (Clock::now() < end) {
  }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Clock::duration Median(std::vector<Clock::duration> values) {
  if (values.empty()) return {};
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Keeps the loop from ever being idle while it lives: `handlers` handlers,
// each working for `work` and posting itself again, so that something is
// always ready. Records the longest time one of them waited between two runs,
// or has waited since its last run: what an answer to a browser waits at
// most; and each wait of kHeldGap or more.
class NeverIdle {
 public:
  explicit NeverIdle(int handlers = 1, std::chrono::microseconds work = 0us) : state_(std::make_shared<State>()) {
    state_->work = work;
    state_->last.assign(static_cast<size_t>(handlers), Clock::now());
    for (size_t i = 0; i < state_->last.size(); ++i) Post(state_, i);
  }
  ~NeverIdle() { state_->stop = true; }  // what is queued still runs, and ends
  NeverIdle(const NeverIdle&) = delete;
  NeverIdle& operator=(const NeverIdle&) = delete;

  long Runs() const { return state_->runs; }
  // Also the wait of those still waiting for their next run.
  Clock::duration LongestWait() const {
    Clock::duration longest = state_->longest;
    const auto now = Clock::now();
    for (const Clock::time_point& last : state_->last) longest = std::max(longest, now - last);
    return longest;
  }
  // The typical wait of kHeldGap or more: a turn of later work.
  Clock::duration MedianHeldWait() const {
    std::vector<Clock::duration> held = state_->held;
    const auto now = Clock::now();
    for (const Clock::time_point& last : state_->last) {
      if (now - last >= kHeldGap) held.push_back(now - last);
    }
    return Median(std::move(held));
  }

 private:
  struct State {
    std::chrono::microseconds work{};
    std::vector<Clock::time_point> last;
    Clock::duration longest{};
    std::vector<Clock::duration> held;
    long runs = 0;
    bool stop = false;
  };
  static void Post(std::shared_ptr<State> s, size_t i) {
    EventLoop::Main().Post([s, i] {
      if (s->stop) return;
      const auto now = Clock::now();
      s->longest = std::max(s->longest, now - s->last[i]);
      if (now - s->last[i] >= kHeldGap) s->held.push_back(now - s->last[i]);
      ++s->runs;
      Spin(s->work);
      s->last[i] = Clock::now();
      Post(s, i);
    });
  }
  std::shared_ptr<State> state_;
};

class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EventLoop::Main().SetUnhandledExceptionHandler([this](const RuntimeException& e) { reported.push_back(e.ClassName().ToUTF8()); });
  }
  void TearDown() override { EventLoop::Main().SetUnhandledExceptionHandler(nullptr); }
  std::vector<std::string> reported;
};

class CountingTimer : public Timer {
  KZQ_OBJECT(CountingTimer, Timer)
  int fired = 0;

 protected:
  void Event_Action() override { ++fired; }
};
KZQ_DEFINE_TYPE(CountingTimer, "EventLoopTest.CountingTimer")

// Work beside the loop: the loop serves what comes meanwhile (the work
// waits for it), and the continuation comes back to the loop's thread.
TEST_F(EventLoopTest, RunBesideServesTheLoopMeanwhileAndComesBack) {
  std::atomic<bool> served{false};
  bool sawServed = false, thenOnLoop = false;
  std::thread::id worker;
  std::vector<std::string> order;
  EventLoop::Main().RunBeside(
      [&] {
        worker = std::this_thread::get_id();
        for (int i = 0; i < 2000 && !served; ++i) std::this_thread::sleep_for(5ms);
        sawServed = served;
      },
      [&] {
        thenOnLoop = EventLoop::Main().OnLoopThread();
        order.push_back("then");
      });
  EventLoop::Main().Post([&] {
    served = true;
    order.push_back("posted");
  });
  EventLoop::Main().RunUntil([&] { return !order.empty() && order.back() == "then"; }, 20s);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "then"}));
  EXPECT_TRUE(sawServed);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_TRUE(thenOnLoop);
}

// Idle work runs when nothing else is waiting: what is posted before it goes
// first, and a timer that fell due or a post that came from another thread
// while one idle turn ran go before what that turn queued.
TEST_F(EventLoopTest, IdleWorkGivesWayToWhatIsWaitingAtEveryTurn) {
  std::vector<std::string> order;
  auto timer = New<Timer>();
  timer->SetMode(Timer::kModeOff);
  timer->SetPeriod(1);
  timer->SetActionHandler([&](Timer&) { order.push_back("timer"); });
  EventLoop::Main().Post([&] { order.push_back("posted before"); });
  EventLoop::Main().PostWhenIdle([&] {
    order.push_back("idle 1");
    timer->SetMode(Timer::kModeSingle);
    std::thread([&] { EventLoop::Main().Post([&] { order.push_back("posted meanwhile"); }); }).join();
    std::this_thread::sleep_for(20ms);  // the timer falls due
    EventLoop::Main().PostWhenIdle([&] { order.push_back("idle 2"); });
  });
  EventLoop::Main().Post([&] { order.push_back("posted after"); });
  EventLoop::Main().RunUntil([&] { return !order.empty() && order.back() == "idle 2"; }, 10s);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"posted before", "posted after", "idle 1"}));
  EXPECT_EQ(std::count(order.begin() + 3, order.begin() + 5, "timer"), 1);
  EXPECT_EQ(std::count(order.begin() + 3, order.begin() + 5, "posted meanwhile"), 1);
  EXPECT_EQ(order.back(), "idle 2");
}

// A large collection freed in turns is gone at once for its owner, and its
// memory goes back to the system as it is freed.
TEST_F(EventLoopTest, ReleaseInTurnsGivesTheMemoryBack) {
  const long before = kzq::test::ResidentKiB();
  std::vector<std::string> texts;
  for (int i = 0; i < 1000000; ++i) texts.push_back(std::string(100, static_cast<char>('a' + i % 26)));
  const long grown = kzq::test::ResidentKiB() - before;
  bool released = false;
  EventLoop::Main().ReleaseInTurns(std::move(texts), [&] { released = true; });
  EXPECT_TRUE(texts.empty());
  EventLoop::Main().RunUntil([&] { return released; }, 60s);
  ASSERT_TRUE(released);
  const long kept = kzq::test::ResidentKiB() - before;
  std::printf("a million texts: +%ld MiB made, %+ld MiB once freed in turns\n", grown / 1024, kept / 1024);
  if (!kzq::test::kSanitized) {
    EXPECT_GT(grown, 100 * 1024);
    EXPECT_LT(kept, 16 * 1024);
  }
}

// Later work that each test leaves behind holds only what it owns, so that
// a test that fails leaves nothing dangling for the next.
struct Job {
  int functions;
  std::chrono::microseconds each;
  bool chained;  // each function queues the next
  int ran = 0;
  bool stop = false;
  // When each function began and ended.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> times = {};
  static void Run(const std::shared_ptr<Job>& job) {
    if (job->stop) return;
    const auto start = Clock::now();
    Spin(job->each);
    job->times.emplace_back(start, Clock::now());
    if (++job->ran < job->functions && job->chained) EventLoop::Main().PostWhenIdle([job] { Run(job); });
  }
  // The typical time between two turns of it: from the end of a function
  // to the start of the next, where other handlers ran between them.
  Clock::duration MedianWait() const {
    std::vector<Clock::duration> waits;
    for (size_t i = 1; i < times.size(); ++i) {
      if (times[i].first - times[i - 1].second >= kHeldGap) waits.push_back(times[i].first - times[i - 1].second);
    }
    return Median(std::move(waits));
  }
};

// Work queued to run over many turns finishes while the loop is never idle,
// and no ready handler waits for more than a turn of it meanwhile: a long
// job of slices of 5 ms, each queuing the next, and many small functions
// queued at once (20 us each), one second of work either way. The typical
// wait of the ready handler is a turn (a slice, or kLaterTurn of small
// functions: the bound catches turns ten times that); the typical wait of
// the later work is the ready share.
TEST_F(EventLoopTest, LaterWorkFinishesWhileTheLoopIsNeverIdle) {
  struct Case {
    const char* name;
    Job job;
    std::chrono::milliseconds heldBound;
  };
  for (const Case& c : {Case{"a job of slices", {200, 5000us, true}, 25ms},
                        Case{"many small functions", {50000, 20us, false}, 10ms}}) {
    SCOPED_TRACE(c.name);
    NeverIdle busy;
    auto job = std::make_shared<Job>(c.job);
    const auto start = Clock::now();
    for (int i = 0; i < (job->chained ? 1 : job->functions); ++i) {
      EventLoop::Main().PostWhenIdle([job] { Job::Run(job); });
    }
    EventLoop::Main().RunUntil([&] { return job->ran == job->functions; }, kFinishLimit);
    job->stop = true;
    const auto longest = busy.LongestWait(), held = busy.MedianHeldWait(), later = job->MedianWait();
    std::printf("%s: done in %.0f ms beside %ld runs of a ready handler, which waited %.1f ms at most and %.1f ms "
                "typically across a turn; the later work waited %.1f ms typically\n",
                c.name, Ms(Clock::now() - start), busy.Runs(), Ms(longest), Ms(held), Ms(later));
    EXPECT_EQ(job->ran, job->functions);
    EXPECT_LT(longest, kHeldBound);
    EXPECT_LT(held, c.heldBound);
    EXPECT_LT(later, kLaterWaitBound);
  }
}

// A large collection freed in turns is freed while the loop is never idle,
// and its memory goes back to the system.
TEST_F(EventLoopTest, ReleaseInTurnsFinishesWhileTheLoopIsNeverIdle) {
  const long before = kzq::test::ResidentKiB();
  std::vector<std::string> texts;
  for (int i = 0; i < 1000000; ++i) texts.push_back(std::string(100, static_cast<char>('a' + i % 26)));
  NeverIdle busy(100, 50us);
  auto released = std::make_shared<bool>(false);
  const auto start = Clock::now();
  EventLoop::Main().ReleaseInTurns(std::move(texts), [released] { *released = true; });
  EventLoop::Main().RunUntil([&] { return *released; }, kFinishLimit);
  ASSERT_TRUE(*released);
  const long kept = kzq::test::ResidentKiB() - before;
  const auto longest = busy.LongestWait();
  std::printf("a million texts freed in %.0f ms beside %ld runs of ready handlers, each waiting %.1f ms at most; "
              "%+ld MiB kept\n",
              Ms(Clock::now() - start), busy.Runs(), Ms(longest), kept / 1024);
  EXPECT_LT(longest, kHeldBound);
  if (!kzq::test::kSanitized) {
    EXPECT_LT(kept, 16 * 1024);
  }
}

// Items whose freeing takes time (0.5 us each, 200 ms for the collection):
// freed in turns, so that a ready handler typically waits a turn of a few
// milliseconds, and never the whole of it.
struct SlowToFree {
  SlowToFree() = default;
  SlowToFree(SlowToFree&& other) noexcept : owned(std::exchange(other.owned, false)) {}
  SlowToFree& operator=(SlowToFree&& other) noexcept {
    owned = std::exchange(other.owned, false);
    return *this;
  }
  ~SlowToFree() {
    if (owned) Spin(500ns);
  }
  bool owned = true;
};

TEST_F(EventLoopTest, ReleaseInTurnsHoldsAReadyHandlerForATurnOnly) {
  std::vector<SlowToFree> items(400000);
  NeverIdle busy;
  bool released = false;
  const auto start = Clock::now();
  EventLoop::Main().ReleaseInTurns(std::move(items), [&] { released = true; });
  EventLoop::Main().RunUntil([&] { return released; }, kFinishLimit);
  ASSERT_TRUE(released);
  const auto took = Clock::now() - start, longest = busy.LongestWait(), held = busy.MedianHeldWait();
  std::printf("slow items freed in %.0f ms beside %ld runs of a ready handler, which waited %.1f ms at most and "
              "%.1f ms typically\n",
              Ms(took), busy.Runs(), Ms(longest), Ms(held));
  // A turn frees for 8 ms at most, beyond the batch it is in.
  EXPECT_LT(held, 50ms);
  EXPECT_LT(longest, took / 2);
}

// Two large collections handed over at once (a list's rows and the text
// of the same result, say), 300 ms of freeing each: the second is freed a
// turn at a time too, not owed whole by the next turn as if it had come
// from handlers that keep handing over more.
TEST_F(EventLoopTest, ReleaseInTurnsFreesALargeCollectionInTurnsAlsoBehindAnother) {
  NeverIdle busy;
  int released = 0;
  const auto start = Clock::now();
  EventLoop::Main().ReleaseInTurns(std::vector<SlowToFree>(600000), [&] { ++released; });
  EventLoop::Main().ReleaseInTurns(std::vector<SlowToFree>(600000), [&] { ++released; });
  EventLoop::Main().RunUntil([&] { return released == 2; }, kFinishLimit);
  ASSERT_EQ(released, 2);
  const auto took = Clock::now() - start, longest = busy.LongestWait();
  std::printf("two collections of slow items freed in %.0f ms; a ready handler waited %.1f ms at most\n", Ms(took),
              Ms(longest));
  EXPECT_LT(longest, took / 4);
}

// What runs once a collection is freed may hand over another: both are
// freed, in the order given, whether or not the same turn frees the second.
TEST_F(EventLoopTest, ReleaseInTurnsTakesCollectionsHandedOverWhenOneIsFreed) {
  std::vector<std::string> order;
  EventLoop::Main().ReleaseInTurns(std::vector<std::string>(5000), [&] {
    order.push_back("first");
    EventLoop::Main().ReleaseInTurns(std::vector<std::string>(5000), [&] { order.push_back("second"); });
  });
  EventLoop::Main().RunUntil([&] { return order.size() == 2; }, kFinishLimit);
  // The turns queued meanwhile find nothing left to free.
  EventLoop::Main().RunFor(20ms);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// Ready handlers that keep the loop busy and each hand over 5,000 texts to
// free: what waits to be freed stays bounded (the loop lets about 260,000
// items and a turn's hand-overs wait; the bound catches what grows by
// millions a second), and all of it is freed once they stop.
TEST_F(EventLoopTest, ReleaseKeepsUpWithReadyHandlersThatHandOverMore) {
  constexpr size_t kBound = 2000000;
  struct State {
    size_t handed = 0, freed = 0, most = 0;
    bool stop = false;
  };
  auto state = std::make_shared<State>();
  std::function<void()> hand = [state, &hand] {
    if (state->stop) return;
    std::vector<std::string> texts;
    texts.reserve(5000);
    for (int i = 0; i < 5000; ++i) texts.emplace_back(40, static_cast<char>('a' + i % 26));
    state->handed += texts.size();
    EventLoop::Main().ReleaseInTurns(std::move(texts), [state] { state->freed += 5000; });
    state->most = std::max(state->most, state->handed - state->freed);
    // Past the bound the handlers stop: the test has failed, and need not hold more.
    if (state->handed - state->freed > kBound) state->stop = true;
    EventLoop::Main().Post(hand);
  };
  for (int i = 0; i < 4; ++i) EventLoop::Main().Post(hand);
  EventLoop::Main().RunUntil([&] { return state->stop; }, 3s);
  state->stop = true;
  EventLoop::Main().RunUntil([&] { return state->freed == state->handed; }, kFinishLimit);
  std::printf("%zu texts handed over to free, at most %zu waiting\n", state->handed, state->most);
  EXPECT_LE(state->most, kBound);
  EXPECT_EQ(state->freed, state->handed);
}

// A timer comes at its time while the loop is never idle, with a long queue
// of ready handlers (200 of 50 us) and a job of later work beside it; so
// does the later work its action queues, as a held login's answer is queued.
TEST_F(EventLoopTest, ATimerComesOnTimeWhileTheLoopIsNeverIdle) {
  NeverIdle busy(200, 50us);
  auto slices = std::make_shared<Job>(Job{1000000, 5000us, true});
  EventLoop::Main().PostWhenIdle([slices] { Job::Run(slices); });
  EventLoop::Main().RunFor(100ms);
  struct Times {
    Clock::time_point fired{}, answered{};
  };
  auto times = std::make_shared<Times>();
  auto timer = New<Timer>();
  timer->SetPeriod(200);
  timer->SetActionHandler([times](Timer&) {
    times->fired = Clock::now();
    EventLoop::Main().PostWhenIdle([times] { times->answered = Clock::now(); });
  });
  const auto due = Clock::now() + 200ms;
  timer->SetMode(Timer::kModeSingle);
  EventLoop::Main().RunUntil([&] { return times->answered != Clock::time_point{}; }, kFinishLimit);
  slices->stop = true;
  const long ranSlices = slices->ran;
  ASSERT_NE(times->fired, Clock::time_point{});
  ASSERT_NE(times->answered, Clock::time_point{});
  std::printf("a timer due beside a busy loop: fired %.1f ms late, its later work ran %.1f ms after (%ld slices "
              "beside)\n",
              Ms(times->fired - due), Ms(times->answered - times->fired), ranSlices);
  EXPECT_LT(times->fired - due, kHeldBound);
  EXPECT_LT(times->answered - times->fired, kHeldBound);
}

TEST_F(EventLoopTest, TimerModes) {
  auto single = New<CountingTimer>();
  single->SetPeriod(5);
  single->SetMode(Timer::kModeSingle);
  auto multiple = New<CountingTimer>();
  multiple->SetPeriod(5);
  multiple->SetMode(Timer::kModeMultiple);
  auto off = New<CountingTimer>();
  off->SetPeriod(1);
  off->SetMode(Timer::kModeOff);
  EventLoop::Main().RunUntil([&] { return multiple->fired >= 4 && single->fired >= 1; }, 10s);
  EXPECT_GE(multiple->fired, 4);
  EXPECT_EQ(single->fired, 1);
  EXPECT_EQ(single->Mode(), Timer::kModeOff) << "a single timer turns itself off";
  EXPECT_EQ(off->fired, 0);
  // Switched on again, the single timer fires once more.
  single->SetMode(Timer::kModeSingle);
  EventLoop::Main().RunUntil([&] { return single->fired == 2; }, 10s);
  EXPECT_EQ(single->fired, 2);
}

TEST_F(EventLoopTest, ActionHandlersAndAGoneTimerStops) {
  int fired = 0;
  auto t = New<Timer>();
  t->SetPeriod(1);
  t->SetActionHandler([&](Timer& self) {
    if (++fired == 3) self.SetMode(Timer::kModeOff);
  });
  EventLoop::Main().RunUntil([&] { return fired >= 3; }, 10s);
  EventLoop::Main().RunFor(30ms);
  EXPECT_EQ(fired, 3) << "turned off from its own action";
  int gone = 0;
  {
    auto doomed = New<Timer>();
    doomed->SetPeriod(1);
    doomed->SetActionHandler([&](Timer&) { ++gone; });
  }
  EventLoop::Main().RunFor(30ms);
  EXPECT_EQ(gone, 0) << "a timer that went never fires";
}

TEST_F(EventLoopTest, ExceptionsOfHandlersAreReportedAndTheLoopGoesOn) {
  int after = 0;
  auto t = New<Timer>();
  t->SetPeriod(1);
  t->SetMode(Timer::kModeSingle);
  t->SetActionHandler([](Timer&) { throw IOException("timer failed"); });
  EventLoop::Main().Post([] { throw std::runtime_error("posted failed"); });
  EventLoop::Main().Post([&] { ++after; });
  EventLoop::Main().RunUntil([&] { return reported.size() >= 2 && after == 1; }, 10s);
  EXPECT_EQ(after, 1);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_NE(std::find(reported.begin(), reported.end(), "IOException"), reported.end());
  EXPECT_NE(std::find(reported.begin(), reported.end(), "RuntimeException"), reported.end());
}

TEST_F(EventLoopTest, PostFromAnotherThreadRunsOnTheLoopThread) {
  std::atomic<bool> ran{false};
  bool onLoop = false;
  std::thread other([&] {
    EXPECT_FALSE(EventLoop::Main().OnLoopThread());
    EventLoop::Main().Post([&] {
      onLoop = EventLoop::Main().OnLoopThread();
      ran = true;
    });
  });
  other.join();
  EventLoop::Main().RunUntil([&] { return ran.load(); }, 10s);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onLoop);
  EXPECT_TRUE(EventLoop::Main().OnLoopThread());
}

TEST_F(EventLoopTest, RunReturnsAfterStop) {
  int ticks = 0;
  auto t = New<Timer>();
  t->SetPeriod(1);
  t->SetActionHandler([&](Timer&) {
    if (++ticks == 3) EventLoop::Main().Stop();
  });
  EventLoop::Main().Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(EventLoop::Main().Stopped());
}

// The end of the application ends the work beside the loop: each is asked
// to stop and waited for, and its continuation runs then, though the loop
// no longer runs; a work that does not stop is left after the bound, its
// continuation never run. (The bound of 5 s is the fault: a wait for a work
// that never ends.)
TEST_F(EventLoopTest, EndBesideCancelsWaitsAndRunsTheContinuations) {
  std::atomic<bool> stop{false};
  bool then = false, stubbornThen = false;
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  EventLoop::Main().RunBeside(
      [&] {
        ++started;
        while (!stop) std::this_thread::sleep_for(1ms);
      },
      [&] { then = true; }, [&] { stop = true; });
  EventLoop::Main().RunBeside(
      [&] {
        ++started;
        while (!release) std::this_thread::sleep_for(1ms);
      },
      [&] { stubbornThen = true; });
  while (started < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(EventLoop::Main().BesideCount(), 2u);
  const auto start = Clock::now();
  EXPECT_EQ(EventLoop::Main().EndBeside(300ms), 1u) << "the one without a way to stop is left";
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(then) << "the continuation of the one that stopped ran at once";
  EXPECT_FALSE(stubbornThen);
  EXPECT_EQ(EventLoop::Main().BesideCount(), 0u);
  release = true;
  EventLoop::Main().RunFor(50ms);
  EXPECT_FALSE(stubbornThen) << "the work left at the end never comes back";
  // A work that ended before the end has its continuation run by it too.
  bool early = false;
  std::atomic<bool> ended{false};
  EventLoop::Main().RunBeside([&] { ended = true; }, [&] { early = true; });
  while (!ended) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(EventLoop::Main().EndBeside(1s), 0u);
  EXPECT_TRUE(early);
}



// ---- reporting when memory has run out ---------------------------------------------

// Takes every block the heap can still give, under an address space limited
// to what the process maps now and a little more: the blocks chained
// through their own first word, so that holding them needs no memory.
struct Exhausted {
  void* head = nullptr;
  void Take() {
    struct rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(kzq::test::StatusKiB("VmSize")) * 1024 + (64u << 20);
    setrlimit(RLIMIT_AS, &limit);
    for (size_t size : {size_t{1} << 20, size_t{64} << 10, size_t{4} << 10, size_t{256}, size_t{32}}) {
      while (void* block = std::malloc(size)) {
        *static_cast<void**>(block) = head;
        head = block;
      }
    }
  }
  void GiveBack() {
    while (head != nullptr) {
      void* next = *static_cast<void**>(head);
      std::free(head);
      head = next;
    }
    struct rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_AS, &limit);
  }
};

// Runs fn in a child process of its own (nothing it leaves is caught: it
// ends the child as it would end an application); its exit status as
// waitpid gives it, and what it wrote on standard error.
std::pair<int, std::string> InChild(const std::function<void()>& fn) {
  int err[2];
  if (::pipe(err) != 0) return {-1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    fn();
    std::_Exit(0);
  }
  ::close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {status, text};
}

// An out-of-memory that a handler leaves while the heap has nothing left to
// give: its report cannot name the stack's frames nor even make its texts,
// and says so all the same, with no handler of unhandled exceptions and
// with one that needs memory itself (as an application's that records the
// exception does); the loop goes on, and the child ends normally. (Not
// under a sanitizer, whose allocator maps memory of its own.)
TEST(EventLoopMemoryTest, AnOutOfMemoryIsReportedWhenNothingIsLeftToReportItWith) {
  if (kzq::test::kSanitized) GTEST_SKIP() << "the sanitizer's allocator";
  for (const bool handled : {false, true}) {
    const auto [status, said] = InChild([handled] {
      EventLoop& loop = EventLoop::Main();
      if (handled) {
        loop.SetUnhandledExceptionHandler([](const RuntimeException& e) {
          std::string record = "recorded " + e.ClassName().ToUTF8() + ": " + e.Message().ToUTF8();
          record.append(4096, ' ');
          std::fprintf(stderr, "%.60s\n", record.c_str());
        });
      } else {
        loop.SetUnhandledExceptionHandler(nullptr);
      }
      void* frames[4];
      backtrace(frames, 4);  // the unwinder is loaded before the memory goes
      Exhausted exhausted;
      bool after = false;
      loop.Post([&] {
        exhausted.Take();
        throw std::bad_alloc();
      });
      loop.Post([&] {
        exhausted.GiveBack();
        after = true;
      });
      loop.RunUntil([&] { return after; }, 10s);
      std::fprintf(stderr, after ? "the loop went on\n" : "the loop stopped\n");
      std::fflush(stderr);
    });
    const char* const what = handled ? "with a handler" : "without a handler";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << ": status " << status << "\n" << said;
    EXPECT_NE(said.find("Unhandled OutOfMemoryException: Failed to allocate memory."), std::string::npos) << what;
    EXPECT_NE(said.find("the loop went on"), std::string::npos) << what << "\n" << said;
  }
}

}  // namespace
