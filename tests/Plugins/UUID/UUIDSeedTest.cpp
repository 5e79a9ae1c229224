// Whether the UUID plug-in seeds the C library's generator at start: from the
// time, and only in a built application. Each case loads the plug-in in a
// child process of its own, so that the start routine runs under the host
// setting it needs. (Every new UUIDKZQ draws on libuuid, which stirs the same
// generator, so the draws are compared right after the start.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Host/Host.h"

namespace {

const std::string kSuffix = sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32";
const std::string kUUID = std::string(KZQ_PLUGIN_DIR) + "/libKZQUUID" + kSuffix;

std::vector<int> Draws() {
  std::vector<int> draws;
  for (int i = 0; i < 8; ++i) draws.push_back(std::rand());
  return draws;
}

std::vector<int> DrawsAfterSeed(unsigned seed) {
  std::srand(seed);
  return Draws();
}

void StartAndCompare(bool runtime) {
  kzq::Host& host = kzq::Host::Get();
  host.Options().runtime = runtime;
  const unsigned before = static_cast<unsigned>(std::time(nullptr));
  host.LoadPlugin(kUUID);
  const unsigned after = static_cast<unsigned>(std::time(nullptr));
  const std::vector<int> drawn = Draws();
  // Unseeded, the generator starts as if seeded with 1.
  if (!runtime) std::exit(drawn == DrawsAfterSeed(1) ? 0 : 1);
  for (unsigned t = before; t <= after; ++t) {
    if (drawn == DrawsAfterSeed(t)) std::exit(0);
  }
  std::exit(1);
}

TEST(UUIDSeedDeathTest, SeededFromTheTimeOnlyInABuiltApplication) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(StartAndCompare(false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StartAndCompare(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
