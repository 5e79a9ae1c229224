/*
 * Checks sysctl, sysctlbyname and sysctlnametomib against a table of names and against what the
 * system says through getpagesize, uname, gethostname and the thread library. Values are read
 * through ReadByName, which asks for the size first and then reads, and their raw bytes are
 * decoded by Integer or Text. The error tests clear errno before a call, so that the code they
 * compare afterwards was set by that call. The later tests pin down the edges: size queries, short
 * buffers and refused writes.
 */
#include "Darwin/SystemControl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MachineMemory.h"

namespace {

using namespace kzq::darwin;

using kzq::test::MachineMemory;

std::vector<unsigned char> ReadByName(const char* name) {
  std::size_t size = 0;
  EXPECT_EQ(sysctlbyname(name, nullptr, &size, nullptr, 0), 0) << name;
  // The 16 spare bytes make the second call lower room to the true length. For a 4-byte value room
  // goes in as 20 and must come out as 4; a call that left it alone would fail the comparison.
  std::vector<unsigned char> bytes(size + 16);
  std::size_t room = bytes.size();
  EXPECT_EQ(sysctlbyname(name, bytes.data(), &room, nullptr, 0), 0) << name;
  EXPECT_EQ(room, size) << name;
  bytes.resize(room);
  return bytes;
}

std::int64_t Integer(const std::vector<unsigned char>& bytes) {
  // The length alone tells the width. Four bytes are widened with their sign, so FF FF FF FF gives
  // -1; any other value is expected to have eight.
  if (bytes.size() == 4) {
    std::int32_t v;
    std::memcpy(&v, bytes.data(), 4);
    return v;
  }
  std::int64_t v = 0;
  EXPECT_EQ(bytes.size(), 8u);
  std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

std::string Text(const std::vector<unsigned char>& bytes) {
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 0) << "a string value ends with its zero byte";
  // The zero byte is dropped so that the result compares equal to a C string: six bytes give a
  // string of length 5.
  return std::string(bytes.begin(), bytes.end() - 1);
}

struct Name {
  const char* name;
  int mib[2];
  std::size_t size;  // 0 for strings
};

const Name kNames[] = {
    {"hw.ncpu", {6, 3}, 4},         {"hw.pagesize", {6, 7}, 8},    {"hw.memsize", {6, 24}, 8},
    {"hw.physicalcpu", {6, 100}, 4}, {"hw.logicalcpu", {6, 101}, 4}, {"kern.ostype", {1, 1}, 0},
    {"kern.osrelease", {1, 2}, 0},  {"kern.hostname", {1, 10}, 0},
};

TEST(SystemControl, EveryNameHasItsMIBAndTheSameValueByNumber) {
  for (const Name& n : kNames) {
    SCOPED_TRACE(n.name);
    int mib[kMaxLevels] = {};
    // Goes in as the room in mib and comes out as the number of levels filled in, which is then
    // passed on to sysctl.
    std::size_t levels = kMaxLevels;
    ASSERT_EQ(sysctlnametomib(n.name, mib, &levels), 0);
    ASSERT_EQ(levels, 2u);
    EXPECT_EQ(mib[0], n.mib[0]);
    EXPECT_EQ(mib[1], n.mib[1]);

    std::vector<unsigned char> byName = ReadByName(n.name);
    // The length of a string depends on the machine, so just the integers have a size to compare
    // with.
    if (n.size != 0) {
      EXPECT_EQ(byName.size(), n.size);
    }
    // This buffer has no spare byte: a value that fits exactly must be read whole and not be taken
    // for too long.
    std::vector<unsigned char> byNumber(byName.size());
    std::size_t size = byNumber.size();
    ASSERT_EQ(sysctl(mib, static_cast<unsigned>(levels), byNumber.data(), &size, nullptr, 0), 0);
    EXPECT_EQ(size, byName.size());
    EXPECT_EQ(byNumber, byName);
  }
}

TEST(SystemControl, ProcessorCountsAreFourByteIntegersInOrder) {
  const std::int64_t configured = Integer(ReadByName("hw.ncpu"));
  const std::int64_t logical = Integer(ReadByName("hw.logicalcpu"));
  const std::int64_t physical = Integer(ReadByName("hw.physicalcpu"));
  EXPECT_EQ(logical, static_cast<std::int64_t>(std::thread::hardware_concurrency()));
  // Only the order is asked for, since a processor may be offline and a core may run more than one
  // thread.
  EXPECT_GE(configured, logical);
  EXPECT_GE(logical, physical);
  EXPECT_GE(physical, 1);
}

TEST(SystemControl, MemoryFiguresAreEightByteIntegers) {
  EXPECT_EQ(Integer(ReadByName("hw.pagesize")), ::getpagesize());
  const auto memory = Integer(ReadByName("hw.memsize"));
  EXPECT_EQ(static_cast<std::uint64_t>(memory), MachineMemory());
  // The eight bytes are read as signed, so a figure with its top bit set would show up here as
  // negative.
  EXPECT_GT(memory, 0);
}

TEST(SystemControl, KernelNamesComeFromTheRunningSystem) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  char host[256] = {};
  // One byte is held back and the array starts zeroed, so the name stays terminated even if it
  // fills the length given.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(Text(ReadByName("kern.ostype")), names.sysname);
  EXPECT_EQ(Text(ReadByName("kern.osrelease")), names.release);
  EXPECT_EQ(Text(ReadByName("kern.hostname")), host);
}

TEST(SystemControl, UnknownNamesAndNumbersGiveENOENT) {
  // The near misses show that a name must match as a whole: a bare prefix, other letter case, a
  // further level and a trailing space are all unknown.
  for (const char* name : {"hw.nosuchthing", "hw", "", "HW.NCPU", "hw.ncpu.more", "kern.ostype "}) {
    SCOPED_TRACE(name);
    std::size_t size = 0;
    errno = 0;
    EXPECT_EQ(sysctlbyname(name, nullptr, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    int mib[kMaxLevels];
    std::size_t levels = kMaxLevels;
    errno = 0;
    EXPECT_EQ(sysctlnametomib(name, mib, &levels), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  // {6, 3, 0} is hw.ncpu with one level too many, and {1, 3} puts its second number under the
  // first number of the kern names.
  const std::vector<std::vector<int>> numbers = {{6}, {6, 9999}, {99, 1}, {6, 3, 0}, {1, 3}};
  for (const auto& mib : numbers) {
    std::size_t size = 0;
    errno = 0;
    EXPECT_EQ(sysctl(mib.data(), static_cast<unsigned>(mib.size()), nullptr, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT) << mib.size() << " levels";
  }
}

TEST(SystemControl, MalformedCallsGiveEINVAL) {
  // One element longer than the limit, so that the call with kMaxLevels + 1 levels still points at
  // a real array and is refused for its count alone.
  const int mib[kMaxLevels + 1] = {6, 3};
  std::int32_t value = 0;
  std::size_t size = sizeof value;
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  // The calls share value and size by reference and run in the loop below, so one look at value at
  // the end covers all of them.
  const Case cases[] = {
      {"no MIB", [&] { return sysctl(nullptr, 2, &value, &size, nullptr, 0); }},
      {"no levels", [&] { return sysctl(mib, 0, &value, &size, nullptr, 0); }},
      {"too many levels", [&] { return sysctl(mib, kMaxLevels + 1, &value, &size, nullptr, 0); }},
      {"buffer without size", [&] { return sysctl(mib, 2, &value, nullptr, nullptr, 0); }},
      {"new size without value", [&] { return sysctl(mib, 2, &value, &size, nullptr, 4); }},
      {"no name", [&] { return sysctlbyname(nullptr, &value, &size, nullptr, 0); }},
      {"no name to turn", [&] { return sysctlnametomib(nullptr, nullptr, &size); }},
      {"no level count", [&] { return sysctlnametomib("hw.ncpu", nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
  }
  EXPECT_EQ(value, 0) << "nothing was read";
}

TEST(SystemControl, ANullBufferAsksForTheSize) {
  // A start value that no answer would have, so the 4 must come from the call.
  std::size_t size = 12345;
  ASSERT_EQ(sysctlbyname("hw.ncpu", nullptr, &size, nullptr, 0), 0);
  EXPECT_EQ(size, 4u);
  size = 0;
  ASSERT_EQ(sysctlbyname("kern.hostname", nullptr, &size, nullptr, 0), 0);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(size, std::strlen(host) + 1);
  // Asking for nothing at all is allowed and reads nothing.
  EXPECT_EQ(sysctlbyname("hw.ncpu", nullptr, nullptr, nullptr, 0), 0);

  // The plug-in's way: learn the size, then read into a larger buffer.
  const int mib[2] = {6, 3};
  size = 0;
  ASSERT_EQ(sysctl(mib, 2, nullptr, &size, nullptr, 0), 0);
  std::vector<unsigned char> buffer(size + 1024);
  // The first call left 4 here, so the room must be set again before reading: 1028 goes in and 4
  // comes out.
  size = buffer.size();
  ASSERT_EQ(sysctl(mib, 2, buffer.data(), &size, nullptr, 0), 0);
  EXPECT_EQ(size, 4u);
}

TEST(SystemControl, AShortBufferGivesENOMEMWithWhatFits) {
  const std::vector<unsigned char> full = ReadByName("hw.memsize");
  unsigned char buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  // Room for three of the eight bytes: the call fails, yet those three are delivered, and the 0xAA
  // in the fourth shows where writing stopped.
  std::size_t size = 3;
  errno = 0;
  EXPECT_EQ(sysctlbyname("hw.memsize", buffer, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(buffer, full.data(), 3), 0);
  EXPECT_EQ(buffer[3], 0xAA) << "nothing beyond the given size is written";

  int mib[2] = {-1, -1};
  // Room for one of the two levels of {6, 3}: the 6 is stored and the second element keeps its -1.
  std::size_t levels = 1;
  errno = 0;
  EXPECT_EQ(sysctlnametomib("hw.ncpu", mib, &levels), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(mib[0], 6);
  EXPECT_EQ(mib[1], -1);
  // Without an array a count of zero is no shortage; the call just reports how many levels are
  // needed.
  levels = 0;
  EXPECT_EQ(sysctlnametomib("hw.ncpu", nullptr, &levels), 0);
  EXPECT_EQ(levels, 2u);
}

TEST(SystemControl, WritesAreRefusedAndChangeNothing) {
  const std::int32_t wanted = 1;
  const int mib[2] = {6, 3};
  const std::vector<unsigned char> before = ReadByName("hw.ncpu");
  unsigned char buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  std::size_t size = sizeof buffer;
  errno = 0;
  // The old value is asked for in the same call. The refusal covers that half too, so buffer keeps
  // its 0xAA and size stays 8.
  EXPECT_EQ(sysctl(mib, 2, buffer, &size, &wanted, sizeof wanted), -1);
  EXPECT_EQ(errno, EPERM);
  errno = 0;
  EXPECT_EQ(sysctlbyname("kern.hostname", nullptr, nullptr, "other", 6), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(buffer[0], 0xAA);
  EXPECT_EQ(size, sizeof buffer);
  EXPECT_EQ(ReadByName("hw.ncpu"), before);
  // An unknown name is reported as such, write or not.
  errno = 0;
  EXPECT_EQ(sysctlbyname("hw.nosuchthing", nullptr, nullptr, &wanted, sizeof wanted), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
