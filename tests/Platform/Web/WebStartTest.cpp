// How an application starts as a new user meets it: the addresses it serves
// and the folder of its files on standard output, a command line it cannot
// read or a certificate it cannot use ending the start (a real child
// process, exit status 2), and the icon every browser asks for.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "BuildPaths.h"
#include "Library/FolderItem.h"
#include "Process.h"
#include "TempFolder.h"
#include "TestCertificate.h"
#include "Web/TestBrowser.h"
#include "Web/WebApplication.h"

namespace kzq::test {
namespace {

TEST(StartTest, TheApplicationSaysWhereItListensAndKeepsItsFiles) {
  WebApplication app;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(app.Start({"--port=0"}));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Listening on http://127.0.0.1:" + std::to_string(app.Port()) + "/\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Files are kept in " + ApplicationFolder()->Path() + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("https"), std::string::npos) << "no certificate, no secure address";
  app.Quit();
}

TEST(StartTest, AnArgumentThatCannotBeReadEndsTheStart) {
  struct Case {
    const char* arg;
    const char* message;
  };
  const Case cases[] = {
      {"--port=abc", "Cannot start: \"--port=abc\": the port must be a whole number from 0 to 65535.\n"},
      {"--port=70000", "Cannot start: \"--port=70000\": the port must be a whole number from 0 to 65535.\n"},
      {"--secureport=", "Cannot start: \"--secureport=\": the secure port must be a whole number from 0 to 65535.\n"},
      {"--maxsockets=-1",
       "Cannot start: \"--maxsockets=-1\": the number of connections must be a whole number from 0 to 1048576.\n"},
      {"--maxqueuedoutput=lots",
       "Cannot start: \"--maxqueuedoutput=lots\": the MiB of output waiting for the browsers must be a whole number "
       "from 0 to 1048576.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = test::Run({KZQ_WEB_DEMO, "--port=0", c.arg});
    EXPECT_EQ(result.status, 2) << c.arg;
    EXPECT_EQ(result.err, c.message) << c.arg;
    EXPECT_EQ(result.out.find("Listening"), std::string::npos) << c.arg;
  }
  EXPECT_EQ(WebArguments::Parse({"--port=abc", "--port=8081"}).errors.size(), 1u) << "each value read is told";
  EXPECT_TRUE(WebArguments::Parse({"--port=8081", "--logging=maybe", "--own-key=x"}).errors.empty());
}

// A child process that is ended when it has written `until` on standard
// output, or when it has run `limit`; what it wrote, its exit status (-1
// when it was ended) and how long it ran.
struct Bounded {
  int status = -1;
  std::string out, err;
  std::chrono::milliseconds took{0};
};
Bounded RunBounded(const std::vector<std::string>& argv, const std::string& until, std::chrono::seconds limit) {
  Bounded result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  bool ended = false;
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (!until.empty() && result.out.find(until) != std::string::npos)) {
      kill(pid, SIGKILL);
      ended = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!ended && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// A certificate the command line asks for (named, or a secure port given)
// that cannot be read or used ends the start at once with the reason and
// exit status 2, before anything listens; the one beside the executable,
// not asked for, leaves the start on HTTP only when it cannot be used.
TEST(StartTest, ACertificateAskedForThatCannotBeUsedEndsTheStart) {
  TempFolder folder("kzq-certificate");
  // The demo beside its own certificate file, in a folder every user may read.
  ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
  const std::string demo = folder / "demo";
  std::error_code ec;
  std::filesystem::create_hard_link(KZQ_WEB_DEMO, demo, ec);
  if (ec) std::filesystem::copy_file(KZQ_WEB_DEMO, demo);
  const std::string beside = demo + ".crt";
  const std::string good = MakeCertificate(folder.Path());
  const std::string garbage = folder / "garbage.pem";
  std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  const std::string missing = folder / "missing.pem";
  const std::string aFolder = folder / "a-folder.pem";
  std::filesystem::create_directory(aFolder);
  // A good certificate no one may read: as root, the child runs as nobody,
  // which root's access does not stand for.
  const std::string unreadable = folder / "unreadable.pem";
  std::filesystem::copy_file(good, unreadable);
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  ASSERT_EQ(chmod(good.c_str(), 0644), 0);
  const bool root = geteuid() == 0;

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string besideText;  // what the certificate beside the executable holds; empty: none there
    std::string message;     // the whole of standard error
    bool asNobody = false;
  };
  const std::vector<Case> cases = {
      {"a named file that is missing",
       {"--certificate=" + missing},
       "",
       "Cannot start: \"--certificate=" + missing + "\": the certificate " + missing +
           " cannot be read: No such file or directory.\n"},
      {"a named file that is no certificate",
       {"--secureport=0", "--certificate=" + garbage},
       "",
       "Cannot start: \"--certificate=" + garbage + "\": the certificate " + garbage + " cannot be used: "},
      {"a named folder",
       {"--certificate=" + aFolder},
       "",
       "Cannot start: \"--certificate=" + aFolder + "\": the certificate " + aFolder + " is not a file.\n"},
      {"a named file the user cannot read",
       {"--secureport=0", "--certificate=" + unreadable},
       "",
       "Cannot start: \"--certificate=" + unreadable + "\": the certificate " + unreadable +
           " cannot be read: Permission denied.\n",
       root},
      {"a secure port and no certificate",
       {"--secureport=0"},
       "",
       "Cannot start: \"--secureport=0\": there is no certificate " + beside +
           ": name its file with --certificate=FILE.\n"},
      {"a secure port and a certificate beside that is no certificate",
       {"--secureport=0"},
       "not a certificate\n",
       "Cannot start: \"--secureport=0\": the certificate " + beside + " cannot be used: "},
  };
  std::chrono::milliseconds longest{0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(beside);
    if (!c.besideText.empty()) std::ofstream(beside) << c.besideText;
    std::vector<std::string> argv;
    if (c.asNobody) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(demo);
    argv.push_back("--port=0");
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Ended when it listens: a start that goes on is the fault.
    const Bounded run = RunBounded(argv, "Listening", std::chrono::seconds(20));
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out.find("Listening"), std::string::npos) << run.out;
    longest = std::max(longest, run.took);
  }
  // Told at once (a few milliseconds here), long before a service manager's wait.
  EXPECT_LT(longest.count(), 5000);

  // The certificates that can be used serve HTTPS, named or beside the executable.
  std::filesystem::remove(beside);
  {
    const Bounded run = RunBounded({demo, "--port=0", "--secureport=0", "--certificate=" + good}, "Files are kept in",
                                   std::chrono::seconds(60));
    EXPECT_NE(run.out.find("Listening on https://127.0.0.1:"), std::string::npos) << run.out << run.err;
  }
  std::filesystem::copy_file(good, beside);
  {
    const Bounded run = RunBounded({demo, "--port=0", "--secureport=0"}, "Files are kept in", std::chrono::seconds(60));
    EXPECT_NE(run.out.find("Listening on https://127.0.0.1:"), std::string::npos) << run.out << run.err;
  }
  // Not asked for: a certificate beside that cannot be used is told, and HTTP alone served.
  std::filesystem::remove(beside);
  std::ofstream(beside) << "not a certificate\n";
  {
    const Bounded run = RunBounded({demo, "--port=0"}, "Files are kept in", std::chrono::seconds(60));
    EXPECT_NE(run.out.find("Listening on http://127.0.0.1:"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.out.find("https"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.rfind("Could not use the certificate " + beside + ": ", 0), 0u)
        << run.err;
  }
}

TEST(StartTest, TheIconBrowsersAskFor) {
  WebApplication app;
  TestBrowser browser(app);
  unsigned status = 0;
  std::string icon = browser.Request("GET", "/favicon.ico", "", &status);
  EXPECT_EQ(status, 200u);
  ASSERT_EQ(icon.size(), 70u);
  EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\1\0", 6)) << "an icon file with one image";
  browser.Request("POST", "/favicon.ico", "", &status);
  EXPECT_EQ(status, 405u);
  app._FavIcon = String::FromBytes(std::string("\x89PNG\r\n\x1a\n-the-application's", 26));
  EXPECT_EQ(browser.Request("GET", "/favicon.ico"), app._FavIcon.Bytes());
}

}  // namespace
}  // namespace kzq::test
