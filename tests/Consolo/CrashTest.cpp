// Crash handling in real child processes: a real segmentation fault and an
// unhandled native exception each write their crash log and end with status
// 1; after the signal-driven quit is set up, SIGTERM is no crash.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "ChildChecks.h"
#include "ConsoloTestSupport.h"
#include "Consolo/Core/CrashModule.h"
#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Core/SignalQuitTimer.h"
#include "Host/Objects.h"

namespace kzq::consolo::test {
namespace {

// The wall clock's seconds as the crash log reads them: time() reads a
// coarser copy, which can still show the last second for a few
// milliseconds after the next began.
time_t WallSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

class CrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadConsoloPlugins(); }

  // Runs body in a child whose application folder is the test's folder;
  // the child's exit status, or 128 + the signal that ended it.
  int InChild(const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      SetApplicationFolder(folder.Path());
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<std::string> CrashLogs() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("crashlog-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // The one crash log: its lines, checked for the form of the name and the header.
  std::vector<std::string> TheCrashLog(const std::string& firstLine, time_t before, time_t after) {
    std::vector<std::string> logs = CrashLogs();
    EXPECT_EQ(logs.size(), 1u);
    if (logs.empty()) return {};
    std::vector<std::string> lines = Lines(ReadFile(folder / logs[0]));
    EXPECT_GE(lines.size(), 5u) << "a header and at least one frame";
    if (lines.size() < 5) return lines;
    EXPECT_EQ(lines[0], firstLine);
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << lines[2];
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(logs[0], CrashLogName(lines[2]));
    // The time is local time, between the moments before and after the crash.
    bool within = false;
    for (time_t t = before; t <= after; ++t) {
      struct tm local;
      localtime_r(&t, &local);
      char text[32];
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
      within = within || lines[2] == text;
    }
    EXPECT_TRUE(within) << lines[2];
    return lines;
  }

  TempFolder folder;
};

TEST_F(CrashTest, LocalTimeIsComputedWithoutTheLibrary) {
  char text[20];
  const std::pair<int64_t, const char*> utc[] = {
      {0, "1970-01-01 00:00:00"},          {1454284747, "2016-01-31 23:59:07"},
      {1456704000, "2016-02-29 00:00:00"}, {951868800, "2000-03-01 00:00:00"},
      {4102444799, "2099-12-31 23:59:59"}, {-1, "1969-12-31 23:59:59"},
  };
  for (const auto& [t, expected] : utc) {
    FormatCrashTime(t, 0, text);
    EXPECT_STREQ(text, expected) << t;
  }
  FormatCrashTime(1454284747, 3600, text);
  EXPECT_STREQ(text, "2016-02-01 00:59:07");
  // The machine's own local time, with the offset it had at each moment.
  for (time_t t = 946684800; t < 2000000000; t += 86400 * 37 + 3607) {
    struct tm local;
    localtime_r(&t, &local);
    char expected[32];
    strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
    FormatCrashTime(t, local.tm_gmtoff, text);
    ASSERT_STREQ(text, expected) << t;
  }
  EXPECT_EQ(CrashLogName("2016-01-31 23:59:07"), "crashlog-2016-01-31 23-59-07.log");
  EXPECT_EQ(CrashSignals(), (std::vector<int32_t>{SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGTERM}));
}

TEST_F(CrashTest, ARealSegmentationFaultWritesTheCrashLog) {
  time_t before = WallSeconds();
  int status = InChild([] {
    InstallCrashHandlers();
    // A store to the first page, which is never mapped (not to null, which
    // the undefined-behaviour sanitizer would stop first).
    volatile uintptr_t address = 64;
    *reinterpret_cast<volatile int*>(address) = 1;
  });
  time_t after = WallSeconds();
  EXPECT_EQ(status, 1);
  std::vector<std::string> lines = TheCrashLog("Signal 11 on Linux", before, after);
  // The frames name the code that faulted (backtrace_symbols_fd: module(function+offset) [address]).
  for (size_t i = 4; i < lines.size(); ++i) EXPECT_NE(lines[i].find("["), std::string::npos) << lines[i];
}

TEST_F(CrashTest, EveryFatalSignalOfTheListIsReported) {
  for (int signal : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS}) {
    time_t before = WallSeconds();
    int status = InChild([signal] {
      InstallCrashHandlers();
      raise(signal);
    });
    EXPECT_EQ(status, 1) << signal;
    TheCrashLog("Signal " + std::to_string(signal) + " on Linux", before, WallSeconds());
    for (const std::string& name : CrashLogs()) std::filesystem::remove(folder / name);
  }
}

TEST_F(CrashTest, AnUnhandledNativeExceptionWritesTheCrashLog) {
  time_t before = WallSeconds();
  int status = InChild([] {
    InstallCrashHandlers();
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
  });
  EXPECT_EQ(status, 1) << "ExitKZQ with 1, not the run time's abort";
  std::vector<std::string> lines = TheCrashLog("C++ exception", before, WallSeconds());
  EXPECT_GE(lines.size(), 5u);
}

// A report its file cannot take goes to standard error whole: the folder
// gone, or a write that fails (a file-size limit of 0 in the child, with
// SIGXFSZ ignored as the application ignores it). From the signal handler
// and from the report of an unhandled native exception.
TEST_F(CrashTest, AReportItsFileCannotTakeGoesToStandardError) {
  struct Case {
    const char* what;
    bool folderGone;  // else the writes fail
    bool signal;      // else an unhandled native exception
  };
  const Case cases[] = {
      {"folder gone, fatal signal", true, true},
      {"writes fail, fatal signal", false, true},
      {"writes fail, native exception", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : CrashLogs()) std::filesystem::remove(folder / name);
    TempFolder gone("kzq-gone");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    time_t before = WallSeconds();
    int status = InChild([&] {
      dup2(ends[1], 2);
      close(ends[0]);
      close(ends[1]);
      if (c.folderGone) SetApplicationFolder(gone.Path());
      InstallCrashHandlers();
      if (c.folderGone) {
        std::filesystem::remove_all(gone.Path());
      } else {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
      }
      if (c.signal) raise(SIGBUS);
      std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
    });
    close(ends[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    EXPECT_EQ(status, 1);
    // From the line that says so on (a plug-in may have written before it).
    std::vector<std::string> lines = Lines(err);
    while (!lines.empty() && lines[0].rfind("The crash log could not be written", 0) != 0) lines.erase(lines.begin());
    ASSERT_GE(lines.size(), 6u) << err;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[0], m, std::regex(R"(The crash log could not be written to (.*)/crashlog-(.*)\.log )"
                                                         R"(\(error ([0-9]+)\); the report:)")))
        << lines[0];
    EXPECT_EQ(m[1].str(), c.folderGone ? gone.Path() : folder.Path());
    EXPECT_EQ(std::stoi(m[3].str()), c.folderGone ? ENOENT : EFBIG);
    EXPECT_EQ(lines[1], c.signal ? "Signal 7 on Linux" : "C++ exception");
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << lines[3];
    EXPECT_EQ(m[2].str(), CrashLogName(lines[3]).substr(9, 19));
    EXPECT_LE(before, WallSeconds());
    EXPECT_EQ(lines[4], "");
    EXPECT_FALSE(lines[5].empty()) << "the frames follow";
    // Nothing but an empty file, or none, where it should have gone.
    for (const std::string& name : CrashLogs()) EXPECT_EQ(std::filesystem::file_size(folder / name), 0u) << name;
  }
}

// Crashes whose local times read the same second (the hour repeated as
// daylight saving time ends, a crash loop under a supervisor that restarts at
// once): each keeps a crash log of its own, the later ones with " 2", " 3"
// before ".log". The plain names of the seconds the crashes fall in are
// taken beforehand by files that must stay as they are, so every crash meets
// a taken name whatever the clock does meanwhile.
TEST_F(CrashTest, CrashesOfOneSecondEachKeepTheirCrashLog) {
  struct Case {
    const char* what;
    bool signal;  // else an unhandled native exception
  };
  const Case cases[] = {{"fatal signal", true}, {"native exception", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : CrashLogs()) std::filesystem::remove(folder / name);
    const time_t first = WallSeconds();
    auto localText = [](time_t t) {
      struct tm local;
      localtime_r(&t, &local);
      char text[32];
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
      return std::string(text);
    };
    std::set<std::string> taken;
    for (time_t t = first - 1; t <= first + 30; ++t) {
      const std::string name = CrashLogName(localText(t));
      std::ofstream(folder / name) << "taken\n";
      taken.insert(name);
    }
    constexpr int kCrashes = 3;
    for (int i = 0; i < kCrashes; ++i) {
      int status = InChild([&] {
        InstallCrashHandlers();
        if (c.signal) raise(SIGSEGV);
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
      });
      EXPECT_EQ(status, 1);
    }
    ASSERT_LE(WallSeconds(), first + 30) << "the crashes took half a minute";
    // Per second, the suffixes the new logs took: 2, 3, ... without a gap.
    std::map<std::string, std::vector<int>> suffixes;
    int made = 0;
    for (const std::string& name : CrashLogs()) {
      if (taken.count(name) != 0) {
        EXPECT_EQ(ReadFile(folder / name), "taken\n") << name << " was overwritten";
        continue;
      }
      ++made;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(crashlog-(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d) ([0-9]+)\.log)")))
          << name;
      suffixes[m[1].str()].push_back(std::stoi(m[2].str()));
      std::vector<std::string> lines = Lines(ReadFile(folder / name));
      ASSERT_GE(lines.size(), 5u) << name;
      EXPECT_EQ(lines[0], c.signal ? "Signal 11 on Linux" : "C++ exception");
      EXPECT_EQ(CrashLogName(lines[2]), "crashlog-" + m[1].str() + ".log") << "the name's time is the report's";
    }
    EXPECT_EQ(made, kCrashes);
    EXPECT_EQ(taken.size() + made, CrashLogs().size());
    for (auto& [second, numbers] : suffixes) {
      std::sort(numbers.begin(), numbers.end());
      for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i) + 2) << second;
    }
  }
}

TEST_F(CrashTest, ASecondInstallReplacesTheReserveButMakesNoSecondHandler) {
  int status = InChild([] {
    kzq::test::RunChecks([] {
      InstallCrashHandlers();
      InstallCrashHandlers();
      EXPECT_TRUE(CrashReserveHeld());
      EXPECT_EQ(ObjectSpace::Get().FindClass("MySignalHandlerKZQ")->liveCount.load(), 1);
      EXPECT_EQ(ObjectSpace::Get().FindClass("MyGlobalExceptionHandlerKZQ")->liveCount.load(), 1);
      for (int32_t signal : CrashSignals()) EXPECT_EQ(SignalHandlerKZQ::SignalStatus(signal), 3) << signal;
      // The dummy exception gives the stack when none is given.
      ReportCrash("C++ exception", {});
      EXPECT_FALSE(CrashReserveHeld());
    });
  });
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines = TheCrashLog("C++ exception", WallSeconds() - 60, WallSeconds());
  EXPECT_GE(lines.size(), 5u);
}

TEST_F(CrashTest, AfterTheSignalDrivenQuitIsSetUpTerminateIsNoCrash) {
  int status = InChild([] {
    kzq::test::RunChecks([] {
      InstallCrashHandlers();
      SignalQuitTimer::Init();
      EXPECT_EQ(SignalHandlerKZQ::SignalStatus(SIGTERM), 4) << "a flag handler";
      EXPECT_EQ(SignalHandlerKZQ::SignalStatus(SIGSEGV), 3) << "still the crash handler's event";
      raise(SIGTERM);
      EXPECT_TRUE(SignalHandlerKZQ::IsFlagSet(SIGTERM));
    });
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(CrashLogs().empty());
}

}  // namespace
}  // namespace kzq::consolo::test
