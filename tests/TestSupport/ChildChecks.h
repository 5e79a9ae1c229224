// Checks made in a child process of a death test. The checks use the ordinary
// EXPECT and ASSERT macros; the child collects their failures (from every
// thread) and writes them to standard error, then ends with status 1 when any
// failed and 0 otherwise, so that the parent's
// EXPECT_EXIT(..., ExitedWithCode(0), "") shows what failed in the child.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kzq::test {

// The failures collected in this child, or null outside RunChecks.
inline ::testing::TestPartResultArray*& ChildResults() {
  static ::testing::TestPartResultArray* results = nullptr;
  return results;
}

inline void WriteToStandardError(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// Writes the failed checks not yet written to standard error; true when any
// check has failed so far.
inline bool ReportFailures() {
  static int written = 0;
  ::testing::TestPartResultArray* results = ChildResults();
  if (results == nullptr) return false;
  std::string report;
  bool failed = false;
  for (int i = 0; i < results->size(); ++i) {
    const ::testing::TestPartResult& r = results->GetTestPartResult(i);
    if (!r.failed()) continue;
    failed = true;
    if (i < written) continue;
    report += std::string(r.file_name() != nullptr ? r.file_name() : "?") + ":" + std::to_string(r.line_number()) +
              ": " + r.message() + "\n";
  }
  written = results->size();
  WriteToStandardError(report);
  return failed;
}

// Ends the child at once (no exit handlers run): status 1 when a check
// failed, `status` otherwise.
[[noreturn]] inline void EndChecks(int status = 0) { ::_exit(ReportFailures() ? 1 : status); }

// Runs `body` with its checks collected, then ends the child as EndChecks does.
[[noreturn]] inline void RunChecks(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  ::testing::ScopedFakeTestPartResultReporter reporter(
      ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
  ChildResults() = &results;
  body();
  EndChecks();
}

}  // namespace kzq::test

// Runs the function (such as a lambda) in a child process; passes when all
// its checks passed.
#define KZQ_EXPECT_IN_CHILD(...) \
  EXPECT_EXIT(::kzq::test::RunChecks(__VA_ARGS__), ::testing::ExitedWithCode(0), "")
