/*
 * Checks the memory sizes, processor times and event counters reported for the test process
 * itself. The tests do something with a known effect, such as touching memory, ending a busy
 * thread or sleeping, and compare readings with each other or with getrusage. Many bounds are
 * inequalities, because the process does other work between two readings.
 */
#include "Darwin/TaskInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace kzq::darwin;

// Makes one number of the pair so that times can be added and compared: 1 second and 250000
// microseconds give 1250000.
std::int64_t Microseconds(const TimeValue& t) { return t.seconds * 1000000 + t.microseconds; }

// Maps and writes every page of a block, so that it becomes resident.
struct TouchedBlock {
  explicit TouchedBlock(std::size_t bytes) : size(bytes) {
    data = static_cast<unsigned char*>(
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // mmap reports failure as MAP_FAILED, not as null. Turning it into null lets the test assert
    // on data and the destructor skip munmap.
    if (data == MAP_FAILED) {
      data = nullptr;
      return;
    }
    const auto page = static_cast<std::size_t>(::getpagesize());
    // One write per page is enough, since the kernel supplies an anonymous page when it is first
    // written. With 4096-byte pages, 64 MiB takes 16384 writes.
    for (std::size_t i = 0; i < size; i += page) data[i] = static_cast<unsigned char>(i / page);
  }
  ~TouchedBlock() {
    if (data != nullptr) ::munmap(data, size);
  }
  std::size_t size;
  unsigned char* data = nullptr;
};

TEST(TaskInfo, SizesArePageMultiplesAndResidentFitsInVirtual) {
  TaskBasicInfo info;
  ASSERT_TRUE(ReadTaskBasicInfo(info));
  const auto page = static_cast<std::uint64_t>(::getpagesize());
  EXPECT_EQ(info.suspendCount, 0);
  EXPECT_GT(info.residentSize, 0u);
  EXPECT_GE(info.virtualSize, info.residentSize);
  EXPECT_EQ(info.virtualSize % page, 0u);
  EXPECT_EQ(info.residentSize % page, 0u);
}

TEST(TaskInfo, ResidentSizeGrowsAfterTouchingMemory) {
  constexpr std::size_t kBlock = 64u << 20;
  TaskBasicInfo before;
  ASSERT_TRUE(ReadTaskBasicInfo(before));
  TaskEvents eventsBefore;
  ASSERT_TRUE(ReadTaskEvents(eventsBefore));
  TouchedBlock block(kBlock);
  ASSERT_NE(block.data, nullptr);
  TaskBasicInfo after;
  ASSERT_TRUE(ReadTaskBasicInfo(after));
  TaskEvents eventsAfter;
  ASSERT_TRUE(ReadTaskEvents(eventsAfter));
  // Asks for 48 of the 64 MiB, which leaves room for other pages going out of memory meanwhile.
  // The block must stay in scope until here, as its destructor unmaps it.
  EXPECT_GE(after.residentSize, before.residentSize + kBlock * 3 / 4);
  EXPECT_GE(after.virtualSize, after.residentSize);
  EXPECT_GT(eventsAfter.faults, eventsBefore.faults);
}

TEST(TaskInfo, TimeOfEndedThreadsMovesOutOfTheLiveThreads) {
  // Under qemu-user the emulator's own threads share the process's times.
  if (!std::string(KZQ_RUNNER).empty()) GTEST_SKIP() << "processor times are the emulator's under " << KZQ_RUNNER;
  // A thread burns processor time, then ends.
  std::thread([] {
    rusage usage{};
    // volatile keeps the compiler from dropping the loop, whose result nobody uses.
    volatile std::uint64_t sink = 0;
    // RUSAGE_THREAD counts this thread alone, so the loop ends after 100000 microseconds of its
    // own processor time, however busy the machine is.
    do {
      for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
      ::getrusage(RUSAGE_THREAD, &usage);
    } while (usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec +
                 usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec <
             100000);
  }).join();

  TaskBasicInfo info;
  ASSERT_TRUE(ReadTaskBasicInfo(info));
  TaskThreadTimes live;
  ASSERT_TRUE(ReadTaskThreadTimes(live));
  // Read after the other two, because the process total only grows: time spent between the
  // readings can only raise the upper bound.
  rusage total{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &total), 0);
  const std::int64_t ended = Microseconds(info.userTime) + Microseconds(info.systemTime);
  const std::int64_t alive = Microseconds(live.userTime) + Microseconds(live.systemTime);
  EXPECT_GE(ended, 80000) << "the ended thread's time is counted as ended";
  for (const TimeValue& t : {info.userTime, info.systemTime, live.userTime, live.systemTime}) {
    EXPECT_GE(t.seconds, 0);
    EXPECT_GE(t.microseconds, 0);
    EXPECT_LT(t.microseconds, 1000000);
  }
  const std::int64_t all = total.ru_utime.tv_sec * 1000000 + total.ru_utime.tv_usec +
                           total.ru_stime.tv_sec * 1000000 + total.ru_stime.tv_usec;
  EXPECT_LE(ended + alive, all + 20000) << "ended and live threads add up to the process";
}

TEST(TaskInfo, ContextSwitchesCountWaiting) {
  TaskEvents before;
  ASSERT_TRUE(ReadTaskEvents(before));
  ::usleep(1000);
  TaskEvents after;
  ASSERT_TRUE(ReadTaskEvents(after));
  // Sleeping gives up the processor, which counts as a switch.
  EXPECT_GT(after.contextSwitches, before.contextSwitches);
  EXPECT_GE(after.faults, after.pageIns);
}

TEST(TaskInfo, CountersLinuxDoesNotKeepReadZero) {
  TaskEvents events;
  // A start value other than zero shows that the call itself writes the zero.
  events.messagesSent = 7;
  ASSERT_TRUE(ReadTaskEvents(events));
  EXPECT_EQ(events.copyOnWriteFaults, 0u);
  EXPECT_EQ(events.messagesSent, 0u);
  EXPECT_EQ(events.messagesReceived, 0u);
  EXPECT_EQ(events.machSystemCalls, 0u);
  EXPECT_EQ(events.unixSystemCalls, 0u);
}

}  // namespace
