// The worker thread through the test plug-in: the caller yields to the host
// and runs its idle callback while the work runs on a thread of its own with
// a 2 MiB stack. Also run under ThreadSanitizer (configuration tsan).
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "Host/Runtime.h"
#include "ValuesPlugin.h"

namespace {

using kzq::test::BindGlobal;
using kzq::test::Str;
using kzq::test::Take;

class Worker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kzq::test::LoadValuesPlugin(2019.03); }

  static std::string Run(const std::string& mode) {
    static auto slot = BindGlobal<REALstring(REALstring)>("TestWorkerKZQ(mode as string) as string");
    return Take(slot(Str(mode).get()));
  }
};

TEST_F(Worker, InstantWorkStillYieldsAndIdles) {
  const int64_t yields = kzq::YieldCount();
  const std::string r = Run("instant");
  EXPECT_EQ(r.rfind("result=1 ran=1 idle=", 0), 0u) << r;
  EXPECT_EQ(r.find("idle=0"), std::string::npos) << r;
  EXPECT_GE(kzq::YieldCount() - yields, 2);  // before the loop and after it
}

TEST_F(Worker, RunsOnANamedThreadWithA2MiBStack) {
  const std::string r = Run("instant");
  EXPECT_NE(r.find(" stack=2097152 "), std::string::npos) << r;
  // The system keeps the first 15 bytes of the name.
  EXPECT_NE(r.find(" name=KZQ Worker Thre"), std::string::npos) << r;
  EXPECT_TRUE(r.ends_with(" name=KZQ Worker Thre")) << r;
}

TEST_F(Worker, CallerYieldsAndIdlesWhileTheWorkRuns) {
  // The work waits for three idle calls; every idle call follows a yield.
  const int64_t yields = kzq::YieldCount();
  int64_t yieldsInHook = 0;
  kzq::SetYieldHook([&yieldsInHook] { ++yieldsInHook; });
  const std::string r = Run("wait");
  kzq::SetYieldHook(nullptr);
  EXPECT_EQ(r.rfind("result=1 ran=1 idle=", 0), 0u) << r;
  const int idle = std::stoi(r.substr(r.find("idle=") + 5));
  EXPECT_GE(idle, 4);  // three while waiting, one after
  EXPECT_GE(kzq::YieldCount() - yields, idle + 1);
  EXPECT_EQ(yieldsInHook, kzq::YieldCount() - yields);
}

TEST_F(Worker, WithoutWorkOrIdleCallback) {
  const std::string r = Run("nowork");
  EXPECT_EQ(r.rfind("result=1 ran=0 idle=", 0), 0u) << r;
  EXPECT_EQ(r.find("idle=0"), std::string::npos) << r;
  EXPECT_EQ(Run("noidle").rfind("result=1 ran=1 idle=0 ", 0), 0u);
}

TEST_F(Worker, FalseWithoutRunningTheWorkWhenNoThreadStarts) {
  const int64_t yields = kzq::YieldCount();
  EXPECT_EQ(Run("refuse"), "result=0 ran=0 idle=0 stack=0 name=");
  EXPECT_EQ(kzq::YieldCount(), yields);
}

TEST_F(Worker, SetThreadNameNamesTheCallingThread) {
  static auto slot = BindGlobal<REALstring(REALstring)>("TestSetThreadNameKZQ(name as string) as string");
  char before[32] = {0};
  pthread_getname_np(pthread_self(), before, sizeof before);
  EXPECT_EQ(Take(slot(Str("kzq-main").get())), "kzq-main");
  EXPECT_EQ(Take(slot(Str("a name longer than fifteen").get())), "a name longer t");
  pthread_setname_np(pthread_self(), before);
}

TEST_F(Worker, ThrottledYieldsOnlyPastTheLimit) {
  static auto slot = BindGlobal<REALstring(int32_t, int32_t)>("TestYieldThrottledKZQ(limit as integer, ago as integer) as string");
  const struct {
    int32_t limit, ago;
    bool yields;
  } rows[] = {
      {1000000, 0, false},   // ticks, just now
      {10, 100000, true},    // ticks, long ago
      {-1000000, 0, false},  // milliseconds, just now
      {-10, 1000000, true},  // milliseconds, long ago
  };
  for (const auto& row : rows) {
    const int64_t yields = kzq::YieldCount();
    const std::string r = Take(slot(row.limit, row.ago));
    EXPECT_EQ(kzq::YieldCount() - yields, row.yields ? 1 : 0) << row.limit;
    EXPECT_TRUE(r.ends_with(row.yields ? " moved=1" : " moved=0")) << r;
  }
}

}  // namespace
