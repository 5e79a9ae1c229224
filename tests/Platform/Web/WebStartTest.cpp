// How an application starts as a new user meets it: the addresses it serves
// and the folder of its files on standard output, a command line it cannot
// read, a certificate it cannot use or an interface index that names no
// address ending the start (a real child process, exit status 2), a port in
// use ending it (exit status 1), a machine without IPv6 served on IPv4
// alone, and the icon every browser asks for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "BuildPaths.h"
#include "Library/FolderItem.h"
#include "PortInUse.h"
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
// when it was ended) and how long it ran. `inChild` runs in the child before
// it starts the program; `whileRunning` runs when `until` is written, with
// what the child has written on standard output so far, before it is ended.
struct Bounded {
  int status = -1;
  std::string out, err;
  std::chrono::milliseconds took{0};
};
Bounded RunBounded(const std::vector<std::string>& argv, const std::string& until, std::chrono::seconds limit,
                   const std::function<void()>& inChild = nullptr,
                   const std::function<void(const std::string&)>& whileRunning = nullptr) {
  Bounded result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (inChild) inChild();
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
    const bool told = !until.empty() && result.out.find(until) != std::string::npos;
    if (left.count() <= 0 || told) {
      if (told && whileRunning) whileRunning(result.out);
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
  // What it wrote before it was ended, to the end of its pipes.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[i].fd, buffer, sizeof buffer)) > 0;) {
      (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
    close(fds[i].fd);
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

// In a child process: the kernel keeps the program started after it from
// making sockets of `family` (EAFNOSUPPORT), through a filter of system
// calls. When the filter cannot be put in place, a line on standard error
// and exit status 125.
constexpr int kNoFilter = 125;
void WithoutSocketsOf(int family) {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  constexpr unsigned arch = 0;
#endif
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),  // the family (low half on little-endian)
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(family), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  const char* failed = nullptr;
  if (arch == 0) {
    failed = "no filter of system calls for this architecture\n";
  } else if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    failed = "a filter of system calls cannot be put in place here\n";
  }
  if (failed != nullptr) {
    (void)!write(2, failed, strlen(failed));
    _exit(kNoFilter);
  }
}

// A machine without IPv6 from here on.
void WithoutIPv6() { WithoutSocketsOf(AF_INET6); }

// One GET of `path` from a browser the application supports, over a new
// connection to `address` (IPv4 or IPv6) and `port`: the whole response, or
// empty with `*error` set to the errno of a connection that could not be made.
std::string Get(const std::string& address, int port, const std::string& path, int* error) {
  sockaddr_storage to{};
  socklen_t length = 0;
  if (address.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    length = sizeof *v6;
  }
  *error = 0;
  const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
    *error = errno;
    if (fd >= 0) close(fd);
    return "";
  }
  timeval wait{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n"
                              "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36\r\n\r\n";
  std::string response;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return response;
}

// Where IPv6 sockets cannot be made, every interface (the demo's own address
// is 127.0.0.1: an interface index below 0 asks for every one) is every
// interface of IPv4: the start says so once on standard error (for HTTP and
// HTTPS both), goes on, and serves on 127.0.0.1, not on ::1.
TEST(StartTest, AMachineWithoutIPv6IsServedOnIPv4Alone) {
  TempFolder folder("kzq-ipv4-only");
  const std::string certificate = MakeCertificate(folder.Path());
  int port = 0;
  std::string page, onIPv6;
  int pageError = 0, ipv6Error = 0;
  const Bounded run = RunBounded(
      {KZQ_WEB_DEMO, "--port=0", "--secureport=0", "--certificate=" + certificate, "--NetworkInterfaceIndex=-1",
       "--SecureNetworkInterfaceIndex=-1"},
      "Files are kept in", std::chrono::seconds(60), WithoutIPv6, [&](const std::string& out) {
        const std::string listening = "Listening on http://127.0.0.1:";
        const size_t at = out.find(listening);
        if (at == std::string::npos) return;
        port = std::atoi(out.c_str() + at + listening.size());
        page = Get("127.0.0.1", port, "/", &pageError);
        onIPv6 = Get("::1", port, "/", &ipv6Error);
      });
  if (run.status == kNoFilter) GTEST_SKIP() << run.err;
  ASSERT_GT(port, 0) << run.out << run.err;
  EXPECT_EQ(run.err,
            "IPv6 cannot be used here (Address family not supported by protocol): listening on IPv4 only.\n")
      << "told once, for both listeners";
  EXPECT_NE(run.out.find("Listening on https://127.0.0.1:"), std::string::npos) << run.out;
  EXPECT_EQ(pageError, 0) << strerror(pageError);
  EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("kzq-boot"), std::string::npos) << page;
  // This process may make IPv6 sockets: no one answers it on ::1.
  EXPECT_NE(ipv6Error, 0) << onIPv6.substr(0, 200);
}

// The machine's IPv4 addresses as the interface indexes count them, read
// here on the test's own: "0: 127.0.0.1 (lo), 1: 192.0.2.2 (eth0)", and the
// index of the loopback's (-1 without one).
std::string IPv4AddressList(size_t* count, int* loopback) {
  std::string list;
  *count = 0;
  *loopback = -1;
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) != 0) return list;
  for (ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    if (*loopback < 0 && std::string(text) == "127.0.0.1") *loopback = static_cast<int>(*count);
    list += (*count == 0 ? "" : ", ") + std::to_string(*count) + ": " + text + " (" + entry->ifa_name + ")";
    ++*count;
  }
  freeifaddrs(addresses);
  return list;
}

// An interface index that names none of the machine's IPv4 addresses ends
// the start at once with exit status 2, the index and the addresses there
// are, before anything listens (HTTP and HTTPS alike); so does a machine
// whose addresses cannot be listed (a child kept from the netlink sockets
// they are read through). An index asked for is never every interface: the
// loopback's serves 127.0.0.1, and nothing on 127.0.0.2 or ::1.
TEST(StartTest, AnInterfaceIndexThatNamesNoAddressEndsTheStart) {
  TempFolder folder("kzq-interface-index");
  const std::string certificate = MakeCertificate(folder.Path());
  size_t count = 0;
  int loopback = -1;
  const std::string list = IPv4AddressList(&count, &loopback);
  ASSERT_GE(loopback, 0) << "no 127.0.0.1 among " << list;
  const std::string past = std::to_string(count);
  auto none = [&](const std::string& argument, const std::string& index) {
    return "Cannot start: \"" + argument + "\": no IPv4 address of this machine has the index " + index +
           "; its IPv4 addresses are " + list + ".\n";
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // the whole of standard error
    std::function<void()> inChild;
  };
  const std::vector<Case> cases = {
      {"the index past the last address", {"--NetworkInterfaceIndex=" + past},
       none("--NetworkInterfaceIndex=" + past, past), nullptr},
      {"the highest index there may be", {"--NetworkInterfaceIndex=65536"},
       none("--NetworkInterfaceIndex=65536", "65536"), nullptr},
      {"the secure index past the last address",
       {"--secureport=0", "--certificate=" + certificate, "--SecureNetworkInterfaceIndex=" + past},
       none("--SecureNetworkInterfaceIndex=" + past, past), nullptr},
      {"both", {"--NetworkInterfaceIndex=" + past, "--SecureNetworkInterfaceIndex=" + past},
       none("--NetworkInterfaceIndex=" + past, past) + none("--SecureNetworkInterfaceIndex=" + past, past), nullptr},
      {"addresses that cannot be listed", {"--NetworkInterfaceIndex=" + std::to_string(loopback)},
       "Cannot start: \"--NetworkInterfaceIndex=" + std::to_string(loopback) +
           "\": the machine's IPv4 addresses cannot be listed: Address family not supported by protocol.\n",
       [] { WithoutSocketsOf(AF_NETLINK); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {KZQ_WEB_DEMO, "--port=0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Ended when it listens: a start that goes on is the fault.
    const Bounded run = RunBounded(argv, "Listening", std::chrono::seconds(20), c.inChild);
    if (run.status == kNoFilter) {
      std::cerr << "not tried (" << c.what << "): " << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out.find("Listening"), std::string::npos) << run.out;
  }

  int port = 0, loopbackError = 0, otherError = 0, ipv6Error = 0;
  std::string page, other, onIPv6;
  const Bounded run = RunBounded(
      {KZQ_WEB_DEMO, "--port=0", "--NetworkInterfaceIndex=" + std::to_string(loopback)}, "Files are kept in",
      std::chrono::seconds(60), nullptr, [&](const std::string& out) {
        const std::string listening = "Listening on http://127.0.0.1:";
        const size_t at = out.find(listening);
        if (at == std::string::npos) return;
        port = std::atoi(out.c_str() + at + listening.size());
        page = Get("127.0.0.1", port, "/", &loopbackError);
        other = Get("127.0.0.2", port, "/", &otherError);
        onIPv6 = Get("::1", port, "/", &ipv6Error);
      });
  ASSERT_GT(port, 0) << run.out << run.err;
  EXPECT_EQ(loopbackError, 0) << strerror(loopbackError);
  EXPECT_EQ(page.rfind("HTTP/1.1 200 ", 0), 0u) << page.substr(0, 200);
  EXPECT_EQ(otherError, ECONNREFUSED) << "served beyond the interface asked for: " << other.substr(0, 200);
  EXPECT_NE(ipv6Error, 0) << "served on IPv6: " << onIPv6.substr(0, 200);
}

// A port the start asks for that is in use ends it with the reason and exit
// status 1, HTTPS as HTTP, before anything is served. The certificate beside
// the executable, not asked for, leaves HTTP alone served when the secure
// port is in use, and says why.
TEST(StartTest, APortThatCannotBeListenedOnEndsTheStart) {
  TempFolder folder("kzq-port-in-use");
  ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
  const std::string certificate = MakeCertificate(folder.Path());
  const PortInUse used;
  ASSERT_GT(used.Port(), 0);
  const std::string port = std::to_string(used.Port());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // the whole of standard error
  };
  const std::vector<Case> cases = {
      {"the HTTP port", {"--port=" + port}, "Could not listen for HTTP on port " + port + ": Address already in use\n"},
      {"the HTTPS port", {"--port=0", "--secureport=" + port, "--certificate=" + certificate},
       "Could not listen for HTTPS on port " + port + ": Address already in use\n"},
      {"the HTTPS port given, the certificate beside", {"--port=0", "--secureport=" + port},
       "Could not listen for HTTPS on port " + port + ": Address already in use\n"},
  };
  // The demo beside its own certificate file.
  const std::string demo = folder / "demo";
  std::error_code ec;
  std::filesystem::create_hard_link(KZQ_WEB_DEMO, demo, ec);
  if (ec) std::filesystem::copy_file(KZQ_WEB_DEMO, demo);
  std::filesystem::copy_file(certificate, demo + ".crt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {demo};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Bounded run = RunBounded(argv, "Listening", std::chrono::seconds(20));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out.find("Listening"), std::string::npos) << run.out;
  }
  // Not asked for: the demo's own secure port (8443) in use, HTTP alone.
  const PortInUse secure(8443);
  ASSERT_EQ(secure.Port(), 8443);
  const Bounded run = RunBounded({demo, "--port=0"}, "Files are kept in", std::chrono::seconds(60));
  EXPECT_NE(run.out.find("Listening on http://127.0.0.1:"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find("https"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "Could not listen for HTTPS on port 8443: Address already in use\n");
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
