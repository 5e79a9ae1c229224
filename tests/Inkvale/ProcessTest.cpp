// The built executable as a child process, in a folder of its own: a
// certificate the command line names that cannot be read, an interface
// index that names no address and a port in use end the start before the
// store is made, and a standard output whose reader has gone costs nothing
// (the server goes on).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "PortInUse.h"
#include "TempFolder.h"
#include "TestCertificate.h"

namespace kzq::inkvale::test {
namespace {

namespace fs = std::filesystem;

// The executable linked (or copied) into a folder of its own, which its
// store goes into.
class RunFolder {
 public:
  RunFolder() : folder_("kzq-inkvale-run") {
    std::error_code ec;
    fs::create_hard_link(KZQ_INKVALE_BINARY, Executable(), ec);
    if (ec) fs::copy_file(KZQ_INKVALE_BINARY, Executable());
  }
  std::string Path() const { return folder_.Path(); }
  std::string Executable() const { return folder_ / "Inkvale"; }
  std::string operator/(const std::string& name) const { return folder_ / name; }

 private:
  kzq::test::TempFolder folder_;
};

// Starts the executable with the arguments, its standard output on `out`
// and its standard error into a pipe the caller reads (`err`).
pid_t Start(const RunFolder& folder, const std::vector<std::string>& args, int out, int& err) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const std::string exe = folder.Executable();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(ends[1], 2);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(ends[1]);
  err = ends[0];
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// A port that no socket of any address holds now.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The status line of GET / on the port, retried within the limit while
// nothing listens yet; empty when none came.
std::string StatusLineOfTheFirstPage(uint16_t port, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      close(fd);
      return {};
    }
    std::string answer;
    pollfd wait = {fd, POLLIN, 0};
    char buffer[4096];
    while (answer.find("\r\n") == std::string::npos && poll(&wait, 1, 10000) > 0) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
  }
  return {};
}

TEST(InkvaleProcess, ACertificateThatCannotBeReadEndsTheStartBeforeTheStoreIsMade) {
  RunFolder folder;
  const std::string missing = folder / "missing.pem";
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int err = -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Start(folder, {"--port=0", "--certificate=" + missing}, null, err);
  close(null);
  ASSERT_GT(pid, 0);
  const std::string text = ReadAll(err);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(text, "Cannot start: \"--certificate=" + missing + "\": the certificate " + missing +
                      " cannot be read: No such file or directory.\n");
  EXPECT_FALSE(fs::exists(folder / "test.db"));
}

// What a start wrote and how it ended: its exit status, or -1 when it
// served (wrote "Files are kept in") or ran past the limit and was killed.
struct Ended {
  int status = -1;
  std::string out, err;
};
Ended RunUntilItServesOrEnds(const RunFolder& folder, const std::vector<std::string>& args,
                             std::chrono::seconds limit) {
  Ended result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  int err = -1;
  const pid_t pid = Start(folder, args, out[1], err);
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err, POLLIN, 0}};
  bool killed = false;
  for (int open = 2; open > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || result.out.find("Files are kept in") != std::string::npos) {
      kill(pid, SIGKILL);
      killed = true;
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
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// A start that cannot serve as asked ends before the store is made: an
// interface index that names no address (exit status 2), a port in use that
// the start asks for, HTTP's or HTTPS's (status 1), the reason on standard
// error and nothing served.
TEST(InkvaleProcess, AStartThatCannotServeAsAskedEndsBeforeTheStoreIsMade) {
  RunFolder folder;
  const std::string certificate = kzq::test::MakeCertificate(folder.Path());
  // A port in use: a socket of this test listening on every IPv4 address.
  const kzq::test::PortInUse used;
  ASSERT_GT(used.Port(), 0);
  const std::string port = std::to_string(used.Port());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;  // how standard error begins
  };
  const std::vector<Case> cases = {
      {"an interface index that names no address", {"--port=0", "--NetworkInterfaceIndex=99"}, 2,
       "Cannot start: \"--NetworkInterfaceIndex=99\": no IPv4 address of this machine has the index 99; its IPv4 "
       "addresses are 0: "},
      {"the HTTP port in use", {"--port=" + port}, 1,
       "Could not listen for HTTP on port " + port + ": Address already in use\n"},
      {"the HTTPS port in use", {"--port=0", "--secureport=" + port, "--certificate=" + certificate}, 1,
       "Could not listen for HTTPS on port " + port + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ended run = RunUntilItServesOrEnds(folder, c.args, std::chrono::seconds(20));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.out.find("Listening"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(folder / "test.db"));
    fs::remove(folder / "test.db");
  }
}

TEST(InkvaleProcess, AStandardOutputWhoseReaderHasGoneCostsNothing) {
  RunFolder folder;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);  // no reader: every line it writes fails with EPIPE
  const uint16_t port = FreePort();
  int err = -1;
  const pid_t pid = Start(folder, {"--port=" + std::to_string(port)}, ends[1], err);
  close(ends[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(StatusLineOfTheFirstPage(port, std::chrono::seconds(60)), "HTTP/1.1 200 OK");
  // Its lines were written (and failed) before it listened: it still runs.
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended, status " << status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(err);
  EXPECT_TRUE(fs::exists(folder / "test.db"));
}

}  // namespace
}  // namespace kzq::inkvale::test
