// Runs support-library cases against the test plug-in libKZQTestStrings under
// a chosen host version. The host version is per process, so every case runs
// in a forked child (a fast death test) that loads the plug-in afresh; the
// child passes when the case records no failure and leaves no host string,
// text or object alive.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Exceptions.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"
#include "Host/TextEncodings.h"

namespace kzq::test {

inline const std::string kStringsPlugin = std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTestStrings" +
                                          (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32");

// The two modes: an older host, whose string records the library reads
// itself, and a newer one, which converts and hands out bytes.
inline constexpr double kOldHost = 2011;
inline constexpr double kNewHost = 2016;

inline std::string ModeName(const ::testing::TestParamInfo<double>& info) {
  return "Host" + std::to_string(static_cast<int>(info.param));
}

// A member of the test plug-in by its declaration, under the key its host
// version files it by.
template <typename Sig>
Slot<Sig> Plugin(std::string_view declaration) {
  const double v = Host::Get().Options().version;
  const std::string prefix = v >= 2013 && v < 3000 ? "TestStringsGlobalsKZQ." : "";
  return Bind<Sig>(prefix + std::string(declaration));
}

template <typename Body>
void Check(double version, const std::vector<std::string>& withheld, Body& body) {
  Host& host = Host::Get();
  host.Options().version = version;
  for (const std::string& service : withheld) host.Withhold(service);
  host.LoadPlugin(kStringsPlugin);
  host.ResolveClasses();
  const int64_t strings = LiveStrings();
  const int64_t texts = LiveTexts();
  const int64_t objects = ObjectSpace::Get().LiveObjects();
  try {
    body();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
  }
  InjectMemoryBlockFailure(MemoryBlockFailure::None);
  EXPECT_EQ(LiveStrings(), strings) << "host strings left alive";
  EXPECT_EQ(LiveTexts(), texts) << "host texts left alive";
  EXPECT_EQ(ObjectSpace::Get().LiveObjects(), objects) << "host objects left alive";
}

template <typename Body>
void RunInHost(double version, const std::vector<std::string>& withheld, Body& body) {
  // The child reports nothing itself: its failures are collected here and
  // written to standard error, where the parent shows them.
  ::testing::TestPartResultArray results;
  int failures = 0;
  {
    ::testing::ScopedFakeTestPartResultReporter collect(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    Check(version, withheld, body);
  }
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failures;
    std::fprintf(stderr, "%s:%d: %s\n", r.file_name() != nullptr ? r.file_name() : "?", r.line_number(), r.message());
  }
  std::fflush(stderr);
  std::exit(failures == 0 ? 0 : 1);
}

// Runs `body` in a child process whose host reports `version` (and lacks the
// withheld services), with the test plug-in loaded.
template <typename Body>
void InHost(double version, Body body, const std::vector<std::string>& withheld = {}) {
  EXPECT_EXIT(RunInHost(version, withheld, body), ::testing::ExitedWithCode(0), "") << "host " << version;
}

// Host strings for arguments, released when they go.
inline StringRef Str(std::string_view bytes, uint32_t encoding = text::kUTF8) { return StringRef(bytes, encoding); }
inline std::string Bytes(const StringRef& s) { return std::string(s.bytes()); }

// Calls `call` and expects it to raise `className` with `message`.
template <typename Call>
void ExpectRaises(Call call, const std::string& className, const std::string& message, int32_t errorNumber = 0) {
  try {
    call();
    ADD_FAILURE() << "nothing raised; expected " << className << ": " << message;
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.className(), className);
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.errorNumber(), errorNumber);
  }
}

}  // namespace kzq::test
