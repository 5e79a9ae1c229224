/*
 * Checks the host's memory and processor counters against sysconf, the kernel's memory total and
 * later readings of the same counters. Live values shift between reads, so the tests rely on
 * tolerances, zeros and growth rather than on exact figures.
 */
#include "Darwin/HostStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "MachineMemory.h"

namespace {

using namespace kzq::darwin;

using kzq::test::MachineMemory;

std::uint64_t Sum(const ProcessorLoad& load) { return load.user + load.system + load.idle + load.nice; }

TEST(HostStatistics, PageSizeIsTheMachines) {
  EXPECT_EQ(HostPageSize(), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
}

TEST(HostStatistics, PageCountsAddUpToTheMachinesMemory) {
  VMStatistics s;
  ASSERT_TRUE(ReadVMStatistics(s));
  const std::uint64_t page = HostPageSize();
  const std::uint64_t memory = MachineMemory();
  ASSERT_GT(memory, 0u);
  // The 64-bit page size keeps the product from overflowing in 32-bit programs. The sum may be off
  // by a fiftieth either way, about 164 MiB on an 8 GiB machine.
  const std::uint64_t counted = page * (s.freePages + s.activePages + s.inactivePages + s.wiredPages);
  EXPECT_GE(counted, memory - memory / 50);
  EXPECT_LE(counted, memory + memory / 50);
  EXPECT_GT(s.freePages, 0u);
  EXPECT_GT(s.activePages + s.inactivePages, 0u);
  EXPECT_GT(s.wiredPages, 0u) << "the kernel holds memory of its own";
  EXPECT_GT(s.faults, 0u);
}

TEST(HostStatistics, CountersLinuxDoesNotKeepReadZero) {
  VMStatistics s;
  // A nonzero start shows that the read overwrites the field with zero.
  s.lookups = 5;
  ASSERT_TRUE(ReadVMStatistics(s));
  EXPECT_EQ(s.zeroFillPages, 0u);
  EXPECT_EQ(s.copyOnWriteFaults, 0u);
  EXPECT_EQ(s.lookups, 0u);
  EXPECT_EQ(s.hits, 0u);
}

TEST(HostStatistics, ProcessorTicksOnlyGrow) {
  ProcessorLoad first;
  ASSERT_TRUE(ReadProcessorLoad(first));
  EXPECT_GT(Sum(first), 0u);
  // Starting equal to first makes the loop take at least one new reading; it gives up after 500
  // waits of 10 ms, about five seconds.
  ProcessorLoad later = first;
  // Ticks come 100 times a second on every processor; wait for the next.
  for (int i = 0; i < 500 && Sum(later) == Sum(first); ++i) {
    ::usleep(10000);
    ASSERT_TRUE(ReadProcessorLoad(later));
  }
  EXPECT_GT(Sum(later), Sum(first));
  // Compared one by one, since a growing total could hide a counter that fell.
  EXPECT_GE(later.user, first.user);
  EXPECT_GE(later.system, first.system);
  EXPECT_GE(later.idle, first.idle);
  EXPECT_GE(later.nice, first.nice);
}

}  // namespace
