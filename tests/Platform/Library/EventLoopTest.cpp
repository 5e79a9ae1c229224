// The event loop and timers. Tests wait for events with generous limits and
// check what happened, never how long it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>
#include <thread>

#include "HeapInUse.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Timer.h"

namespace {

using namespace kzq;
using namespace std::chrono_literals;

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

// Idle work runs when nothing else is waiting, a function a turn: what is
// posted before it goes first, and a timer that fell due or a post that came
// from another thread while one idle turn ran go before the next.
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
  if (!kzq::test::kAddressSanitized) {
    EXPECT_GT(grown, 100 * 1024);
    EXPECT_LT(kept, 16 * 1024);
  }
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

}  // namespace
