// The built executable, started in a folder of its own that holds a link to
// it and its "Consolo Libs": the first start's passwords, the orderly quit on
// SIGINT, SIGTERM and SIGQUIT (with every failed login in the log before
// it), the crash log of a fatal signal, and the start-up failures of a
// plug-in folder that lacks a library or a declaration, of a certificate,
// an interface index or a port that cannot serve.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "FullDisk.h"
#include "HeapInUse.h"
#include "Host/CLocale.h"
#include "Library/Database.h"
#include "LoginClient.h"
#include "PortInUse.h"
#include "TestCertificate.h"

namespace kzq::consolo::test {
namespace {

namespace fs = std::filesystem;

const char* const kLoadNames[] = {
    "KZQ_OpenSSL_Plugin_18892", "KZQ_Darwin_Plugin_18892", "KZQ_ExceptionHandler_Plugin_18893",
    "KZQ_Main_Plugin_18892",    "KZQ_Signal_Plugin_18892", "KZQ_String_Plugin_18892",
    "KZQ_SystemInformation_Plugin_18892", "KZQ_Util_Plugin_18892", "KZQ_UUID_Plugin_18892",
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder with the executable (a hard link, or a copy on another file
// system) and "Consolo Libs" holding links to the build's plug-ins.
class RunFolder {
 public:
  // Inside `root` when given: on a small file system of its own, where the
  // executable is bound over an empty file (as root) rather than copied.
  explicit RunFolder(const std::string& root = std::string()) {
    const std::string at = root.empty() ? std::string(KZQ_CONSOLO_RUN_ROOT) : root;
    fs::create_directories(at);
    std::string pattern = at + "/run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::error_code ec;
    fs::create_hard_link(KZQ_CONSOLO_BINARY, Executable(), ec);
    if (ec && !root.empty()) {
      std::ofstream(Executable()).close();
      bound_ = ::mount(KZQ_CONSOLO_BINARY, Executable().c_str(), nullptr, MS_BIND, nullptr) == 0;
      if (!bound_) fs::remove(Executable());
    }
    if (ec && !bound_) fs::copy_file(KZQ_CONSOLO_BINARY, Executable());
    fs::create_directory(Libs());
    const fs::path built = fs::path(KZQ_CONSOLO_BINARY).parent_path() / "Consolo Libs";
    for (const char* name : kLoadNames) {
      fs::create_symlink(built / (std::string(name) + ".so"), Libs() / (std::string(name) + ".so"));
    }
  }
  ~RunFolder() {
    if (bound_) ::umount2(Executable().c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  fs::path Path() const { return path_; }
  fs::path Executable() const { return path_ / "Consolo"; }
  fs::path Libs() const { return path_ / "Consolo Libs"; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Puts another file under a load name, or none.
  void Replace(const std::string& loadName, const std::string& file) {
    fs::path at = Libs() / (loadName + ".so");
    fs::remove(at);
    if (!file.empty()) fs::create_symlink(file, at);
  }
  std::vector<std::string> CrashLogs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("crashlog-", 0) == 0) names.push_back(name);
    }
    return names;
  }

 private:
  fs::path path_;
  bool bound_ = false;
};

// The application as a child process, with the environment given (and no
// other CONSOLO_ variables).
class Child {
 public:
  // fileSizeLimit: the child's RLIMIT_FSIZE (none unless given); args: its
  // command line after the executable; standardOutput: a descriptor for its
  // standard output (else a pipe the test reads); addressSpaceLimit: its
  // RLIMIT_AS, as `prlimit --as` sets it (none unless given).
  Child(const RunFolder& folder, const std::vector<std::string>& environment, rlim_t fileSizeLimit = RLIM_INFINITY,
        std::vector<std::string> args = {"--port=0"}, int standardOutput = -1,
        rlim_t addressSpaceLimit = RLIM_INFINITY) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("CONSOLO_", 0) != 0) env.emplace_back(*e);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::string exe = folder.Executable().string();
    pid_ = fork();
    if (pid_ < 0) {
      close(out[0]); close(out[1]); close(err[0]); close(err[1]);
      throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
      dup2(standardOutput >= 0 ? standardOutput : out[1], 1);
      dup2(err[1], 2);
      close(out[0]); close(out[1]); close(err[0]); close(err[1]);
      if (chdir("/") != 0) _exit(126);  // the application's folder is the executable's, not the current one
      if (fileSizeLimit != RLIM_INFINITY) {
        struct rlimit limit = {fileSizeLimit, fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (addressSpaceLimit != RLIM_INFINITY) {
        struct rlimit limit = {addressSpaceLimit, addressSpaceLimit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
      }
      std::vector<char*> argv = {exe.data()};
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (standardOutput >= 0) {
      close(out_);
      out_ = -1;
    }
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads until standard output holds the text or the child ends; false
  // when it did not come.
  bool WaitForOutput(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!ReadSome(1000)) return out.find(text) != std::string::npos;
    }
    return true;
  }
  // Never kill(-1, ...): that would be every process the tests may signal.
  void Signal(int signal) {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
  }
  // Waits for the end and reads the rest; the exit status, or 128 + the signal.
  int Wait() {
    while (ReadSome(1000)) {
    }
    if (!ended_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }
  // Whether it still runs; once it has ended, Wait gives its status.
  bool Running() {
    if (ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }

  std::string out, err;

 private:
  // False once both streams have ended.
  bool ReadSome(int timeoutMs) {
    struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int open = (out_ >= 0) + (err_ >= 0);
    if (open == 0) return false;
    if (poll(fds, 2, timeoutMs) <= 0) return true;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_ : err_;
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fd);
        fd = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

std::vector<std::string> LogMessages(const RunFolder& folder) {
  Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
  db->SetDatabaseFile(New<FolderItem>((folder / "database.rsd").string()));
  std::vector<std::string> messages;
  if (!db->Connect()) return {"cannot open: " + db->ErrorMessage().ToUTF8()};
  Ref<RecordSet> rs = db->SQLSelect("SELECT Message FROM LogMessages ORDER BY rowid");
  for (; rs && !rs->IsEOF(); rs->MoveNext()) messages.push_back(rs->Field("Message")->StringValue().ToUTF8());
  return messages;
}

// The log rows of database.rsd copied alone into a folder of its own, with
// no log file of SQLite's beside it, and what integrity_check says of it.
std::vector<std::string> LogMessagesOfTheFileAlone(const RunFolder& folder, std::string& integrity) {
  const fs::path alone = folder / "alone";
  fs::create_directories(alone);
  fs::copy_file(folder / "database.rsd", alone / "database.rsd", fs::copy_options::overwrite_existing);
  Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
  db->SetDatabaseFile(New<FolderItem>((alone / "database.rsd").string()));
  if (!db->Connect()) return {"cannot open: " + db->ErrorMessage().ToUTF8()};
  Ref<RecordSet> check = db->SQLSelect("PRAGMA integrity_check");
  integrity = check && !check->IsEOF() ? check->IdxField(1)->StringValue().ToUTF8() : "?";
  std::vector<std::string> messages;
  Ref<RecordSet> rs = db->SQLSelect("SELECT Message FROM LogMessages ORDER BY rowid");
  for (; rs && !rs->IsEOF(); rs->MoveNext()) messages.push_back(rs->Field("Message")->StringValue().ToUTF8());
  db->Close();
  fs::remove_all(alone);
  return messages;
}

const std::vector<std::string> kAllPasswords = {
    "CONSOLO_ADMIN_PASSWORD=a", "CONSOLO_GUEST_PASSWORD=g", "CONSOLO_JOE_PASSWORD=j",
    "CONSOLO_PETER_PASSWORD=p", "CONSOLO_BOB_PASSWORD=b"};

TEST(ConsoloProcess, TheFirstStartShowsTheMadePasswordsAndSIGINTQuitsInOrder) {
  RunFolder folder;
  {
    Child consolo(folder, {"CONSOLO_ADMIN_PASSWORD=chosen"});
    ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.out << consolo.err;
    consolo.Signal(SIGINT);
    EXPECT_EQ(consolo.Wait(), 0) << consolo.err;
    std::vector<std::string> out = Lines(consolo.out);
    ASSERT_EQ(out.size(), 6u) << consolo.out;
    const char* const accounts[] = {"Guest", "Joe", "Peter", "Bob"};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(std::regex_match(out[i], std::regex(std::string("Initial password of the account ") + accounts[i] +
                                                      ": [A-Za-z0-9]{16} \\(set CONSOLO_[A-Z]+_PASSWORD to choose it\\)")))
          << out[i];
    }
    EXPECT_TRUE(std::regex_match(out[4], std::regex("Listening on http://127\\.0\\.0\\.1:[0-9]+/"))) << out[4];
    EXPECT_EQ(out[5], "Files are kept in " + folder.Path().string()) << out[5];
  }
  const std::vector<std::string> run = {"App launched", "Got signal 2. Will terminate.", "App close"};
  EXPECT_EQ(Lines(ReadFile(folder / "log.txt")), run);
  EXPECT_EQ(LogMessages(folder), run);
  EXPECT_TRUE(folder.CrashLogs().empty());

  // A later start creates nothing and shows no password; the log goes on.
  Child again(folder, {});
  ASSERT_TRUE(again.WaitForOutput("Files are kept in ")) << again.err;
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(again.out.find("Initial password"), std::string::npos) << again.out;
  EXPECT_EQ(Lines(ReadFile(folder / "log.txt")).size(), 6u);
}

// A port that no socket of any address holds now (the test's browsers bind
// source addresses of their own), for a start whose standard output the
// test cannot read.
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

// Whether the port takes a connection within the limit.
bool Serves(uint16_t port, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The first start with standard output into `head -1`, which ends after the
// first line, or into a pipe whose reader has gone before the start: the
// lines after that fail (EPIPE) and cost nothing else. Every default account
// is made, Consolo goes on serving, and the accounts log in with the password
// head kept and the ones set; a later start with standard output into a file
// finds them all and shows no password.
TEST(ConsoloProcess, AFirstStartWhoseStandardOutputFailsMakesEveryAccountAndServesOn) {
  struct Case {
    const char* what;
    bool head;  // else the pipe's reader is gone before the start
  };
  const Case cases[] = {{"into head -1", true}, {"into a pipe nobody reads", false}};
  // Admin's password is made at random: the first line printed.
  const std::vector<std::string> set = {"CONSOLO_GUEST_PASSWORD=g", "CONSOLO_JOE_PASSWORD=j", "CONSOLO_PETER_PASSWORD=p",
                                        "CONSOLO_BOB_PASSWORD=b"};
  const std::vector<std::pair<std::string, std::string>> users = {{"Guest", "g"}, {"Joe", "j"}, {"Peter", "p"}, {"Bob", "b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFolder folder;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_t head = -1;
    if (c.head) {
      head = fork();
      if (head == 0) {
        const int file = open((folder / "head.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(ends[0], 0);
        dup2(file, 1);
        execlp("head", "head", "-1", static_cast<char*>(nullptr));
        _exit(127);
      }
    }
    close(ends[0]);  // the test reads nothing: only head does, or nobody
    const uint16_t port = FreePort();
    Child consolo(folder, set, RLIM_INFINITY, {"--port=" + std::to_string(port)}, ends[1]);
    close(ends[1]);
    if (c.head) {
      int status = 0;
      ASSERT_EQ(waitpid(head, &status, 0), head);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(Serves(port, std::chrono::seconds(60))) << consolo.err;
    std::string adminPassword;
    if (c.head) {
      std::smatch m;
      const std::string first = ReadFile(folder / "head.txt");
      ASSERT_TRUE(std::regex_match(first, m,
                                   std::regex("Initial password of the account Admin: ([A-Za-z0-9]{16}) \\(set "
                                              "CONSOLO_ADMIN_PASSWORD to choose it\\)\n")))
          << first;
      adminPassword = m[1].str();
    }
    // Each from an address of its own, so that no login waits for another's.
    auto logInAll = [&](uint16_t at, int round) {
      int source = 1;
      if (c.head) {
        LoginClient admin(at, "127.5." + std::to_string(round) + "." + std::to_string(source++));
        EXPECT_EQ(admin.LogIn("Admin", adminPassword, std::chrono::seconds(30)), "page AdminPage");
      }
      for (const auto& [login, password] : users) {
        LoginClient user(at, "127.5." + std::to_string(round) + "." + std::to_string(source++));
        EXPECT_EQ(user.LogIn(login, password, std::chrono::seconds(30)), "page UserPage") << login;
      }
    };
    logInAll(port, c.head ? 1 : 2);
    EXPECT_TRUE(consolo.Running()) << "no SIGPIPE: " << consolo.err;
    consolo.Signal(SIGINT);
    EXPECT_EQ(consolo.Wait(), 0) << consolo.err;
    // Every account is in the file, Admin's too, whose password no one saw in
    // the second case: its line was lost, not its account.
    {
      Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
      db->SetDatabaseFile(New<FolderItem>((folder / "database.rsd").string()));
      ASSERT_TRUE(db->Connect()) << db->ErrorMessage().ToUTF8();
      std::vector<std::string> logins;
      Ref<RecordSet> rs = db->SQLSelect("SELECT Login FROM Users WHERE length(PasswordHash) = 128 ORDER BY rowid");
      for (; rs && !rs->IsEOF(); rs->MoveNext()) logins.push_back(rs->Field("Login")->StringValue().ToUTF8());
      EXPECT_EQ(logins, (std::vector<std::string>{"Admin", "Guest", "Joe", "Peter", "Bob"}));
    }
    std::vector<std::string> log = Lines(ReadFile(folder / "log.txt"));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "App launched");
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"Got signal 2. Will terminate.", "App close"}));

    // The next start, standard output into a file: nothing made, nothing shown.
    const int file = open((folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    const uint16_t again = FreePort();
    Child next(folder, {}, RLIM_INFINITY, {"--port=" + std::to_string(again)}, file);
    close(file);
    ASSERT_TRUE(Serves(again, std::chrono::seconds(60))) << next.err;
    logInAll(again, c.head ? 3 : 4);
    next.Signal(SIGINT);
    EXPECT_EQ(next.Wait(), 0) << next.err;
    const std::string out = ReadFile(folder / "out.txt");
    EXPECT_EQ(out.find("Initial password"), std::string::npos) << out;
    EXPECT_NE(out.find("Listening on http://127.0.0.1:" + std::to_string(again) + "/"), std::string::npos) << out;
  }
}

// A certificate the command line names that cannot be read ends the start
// before anything is made: exit status 2, the reason on standard error, no
// database and no password shown.
TEST(ConsoloProcess, ACertificateThatCannotBeReadEndsTheStartBeforeAnythingIsMade) {
  RunFolder folder;
  const std::string missing = (folder / "missing.pem").string();
  const auto start = std::chrono::steady_clock::now();
  Child consolo(folder, {}, RLIM_INFINITY, {"--port=0", "--secureport=0", "--certificate=" + missing});
  EXPECT_EQ(consolo.Wait(), 2) << consolo.out << consolo.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(consolo.err, "Cannot start: \"--certificate=" + missing + "\": the certificate " + missing +
                             " cannot be read: No such file or directory.\n");
  EXPECT_EQ(consolo.out, "");
  EXPECT_FALSE(fs::exists(folder / "database.rsd"));
  EXPECT_FALSE(fs::exists(folder / "log.txt"));
}

// A start that cannot serve as asked ends before anything is made: an
// interface index that names no address (exit status 2), a port in use that
// the start asks for, HTTP's or HTTPS's (status 1). The reason is on
// standard error; no database, no log, no password shown.
TEST(ConsoloProcess, AStartThatCannotServeAsAskedEndsBeforeAnythingIsMade) {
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
      {"an interface index that names no address", {"--port=0", "--NetworkInterfaceIndex=65536"}, 2,
       "Cannot start: \"--NetworkInterfaceIndex=65536\": no IPv4 address of this machine has the index 65536; its IPv4 "
       "addresses are 0: "},
      {"the HTTP port in use", {"--port=" + port}, 1,
       "Could not listen for HTTP on port " + port + ": Address already in use\n"},
      {"the HTTPS port in use", {"--port=0", "--secureport=" + port, "--certificate=" + certificate}, 1,
       "Could not listen for HTTPS on port " + port + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child consolo(folder, {}, RLIM_INFINITY, c.args);
    // Killed when it serves: a start that goes on is the fault.
    if (consolo.WaitForOutput("Files are kept in ")) consolo.Signal(SIGKILL);
    EXPECT_EQ(consolo.Wait(), c.status) << consolo.out << consolo.err;
    EXPECT_EQ(consolo.err.rfind(c.message, 0), 0u) << consolo.err;
    EXPECT_EQ(consolo.err.find('\n'), consolo.err.size() - 1) << "one line: " << consolo.err;
    EXPECT_EQ(consolo.out, "");
    EXPECT_FALSE(fs::exists(folder / "database.rsd"));
    EXPECT_FALSE(fs::exists(folder / "log.txt"));
    for (const char* made : {"database.rsd", "database.rsd-wal", "database.rsd-shm", "log.txt"}) fs::remove(folder / made);
  }
}

// The first start on a full disk (a small file system of its own, filled),
// then room again: Admin logs in without a restart, once the next try to
// open the database has come (App::kReopenWait), with the default accounts
// made then. Each try that failed said why on standard error.
TEST(ConsoloProcess, AFirstStartOnAFullDiskLogsInOnceThereIsRoomWithoutARestart) {
  kzq::test::FullDisk disk(size_t{8} << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "a full disk of its own is a tmpfs mounted for the test, which needs root";
  RunFolder folder(disk.Path());
  disk.Fill();
  Child consolo(folder, kAllPasswords);
  ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
  std::smatch port;
  ASSERT_TRUE(std::regex_search(consolo.out, port, std::regex("Listening on http://127\\.0\\.0\\.1:([0-9]+)/")));
  const uint16_t at = static_cast<uint16_t>(std::stoi(port[1].str()));
  {
    LoginClient full(at, "127.6.0.1");
    EXPECT_EQ(full.LogIn("Admin", "a", std::chrono::seconds(30)), "No database open.");
  }
  disk.Free();
  const auto freed = std::chrono::steady_clock::now();
  std::string answer;
  for (int attempt = 1; answer != "page AdminPage" && std::chrono::steady_clock::now() - freed < std::chrono::seconds(40);
       ++attempt) {
    LoginClient admin(at, "127.6.1." + std::to_string(attempt % 250 + 1));
    answer = admin.LogIn("Admin", "a", std::chrono::seconds(30));
    if (answer != "page AdminPage") {
      EXPECT_EQ(answer, "No database open.");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  const auto took = std::chrono::steady_clock::now() - freed;
  EXPECT_EQ(answer, "page AdminPage");
  // The next try comes 2 s after the last; well within 10 s.
  EXPECT_LT(took, std::chrono::seconds(10));
  {
    LoginClient joe(at, "127.6.2.1");
    EXPECT_EQ(joe.LogIn("Joe", "j", std::chrono::seconds(30)), "page UserPage");
  }
  consolo.Signal(SIGINT);
  EXPECT_EQ(consolo.Wait(), 0) << consolo.err;
  EXPECT_NE(consolo.err.find("running without a database"), std::string::npos) << consolo.err;
  EXPECT_NE(consolo.err.find("database or disk is full"), std::string::npos) << consolo.err;
  EXPECT_TRUE(folder.CrashLogs().empty());
}

// Consolo's folder on a read-only mount, its database holding 3,000
// messages: it says so at the start and serves on; Admin logs in and so
// does Joe, whose message is refused with a text that names the read-only
// database; the file is as it was.
TEST(ConsoloProcess, OnAReadOnlyMountTheConsoleLogsInAndRefusesAMessage) {
  RunFolder folder;
  {
    Child first(folder, kAllPasswords);
    ASSERT_TRUE(first.WaitForOutput("Files are kept in ")) << first.err;
    first.Signal(SIGINT);
    ASSERT_EQ(first.Wait(), 0) << first.err;
  }
  constexpr int kMessages = 3000;
  {
    Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
    db->SetDatabaseFile(New<FolderItem>((folder / "database.rsd").string()));
    ASSERT_TRUE(db->Connect()) << db->ErrorMessage().ToUTF8();
    db->SQLExecute("BEGIN");
    Ref<PreparedSQLStatement> insert = db->Prepare(
        "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) VALUES (?, '2026-01-01 10:00:00', "
        "0, 'Bob', 'Admin')");
    for (int i = 0; i < kMessages; ++i) insert->SQLExecute({Variant(String("message " + std::to_string(i)))});
    db->SQLExecute("COMMIT");
    ASSERT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
    db->Close();
  }
  const std::string before = ReadFile(folder / "database.rsd");
  kzq::test::ReadOnlyMount readOnly(folder.Path().string());
  if (!readOnly.Mounted()) GTEST_SKIP() << "a read-only bind mount needs root: " << readOnly.Error();
  Child consolo(folder, {});
  ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
  std::smatch port;
  ASSERT_TRUE(std::regex_search(consolo.out, port, std::regex("Listening on http://127\\.0\\.0\\.1:([0-9]+)/")));
  const uint16_t at = static_cast<uint16_t>(std::stoi(port[1].str()));
  {
    LoginClient admin(at, "127.7.0.1");
    EXPECT_EQ(admin.LogIn("Admin", "a", std::chrono::seconds(30)), "page AdminPage");
  }
  {
    LoginClient joe(at, "127.7.0.2");
    ASSERT_EQ(joe.LogIn("Joe", "j", std::chrono::seconds(30)), "page UserPage");
    ASSERT_TRUE(joe.PressForDialog("MessageButton", "MessageToDialog", std::chrono::seconds(30)));
    EXPECT_EQ(joe.Press("SendButton", std::chrono::seconds(10), "Action", {{"TextArea1", "hello"}}),
              "The message could not be sent.\nThe database database.rsd is open read-only: attempt to write a "
              "readonly database");
  }
  EXPECT_TRUE(consolo.Running()) << consolo.err;
  consolo.Signal(SIGINT);
  EXPECT_EQ(consolo.Wait(), 0) << consolo.err;
  EXPECT_NE(consolo.err.find("The database " + (folder / "database.rsd").string() +
                             " is on a read-only file system: it is open for reading only, and every change is refused."),
            std::string::npos)
      << consolo.err;
  EXPECT_EQ(ReadFile(folder / "database.rsd"), before);
  // The 3,000 messages read back from the file as it is.
  Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
  db->SetDatabaseFile(New<FolderItem>((folder / "database.rsd").string()));
  db->SetAccess(SQLiteDatabase::Access::Immutable);
  ASSERT_TRUE(db->Connect()) << db->ErrorMessage().ToUTF8();
  Ref<RecordSet> rs = db->SQLSelect("SELECT count(*) AS n FROM Messages WHERE ToLogin = 'Admin'");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("n")->Int64Value(), kMessages);
}

TEST(ConsoloProcess, TerminateAndQuitSignalsEndInAnOrderlyQuit) {
  for (int signal : {SIGTERM, SIGQUIT}) {
    RunFolder folder;
    Child consolo(folder, kAllPasswords);
    ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
    consolo.Signal(signal);
    EXPECT_EQ(consolo.Wait(), 0) << signal;
    const std::vector<std::string> run = {"App launched", "Got signal " + std::to_string(signal) + ". Will terminate.",
                                          "App close"};
    EXPECT_EQ(Lines(ReadFile(folder / "log.txt")), run);
    EXPECT_EQ(LogMessages(folder), run);
    EXPECT_TRUE(folder.CrashLogs().empty()) << signal;
  }
}

// A burst of failed logins from browsers over loopback, then SIGTERM within
// its minute: the ten lines of the minute and one line summing the rest come
// before "App close"; no failure is in no line.
TEST(ConsoloProcess, SIGTERMWithinAMinuteOfFailedLoginsLeavesEveryOneInTheLog) {
  RunFolder folder;
  Child consolo(folder, kAllPasswords);
  ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
  std::smatch port;
  ASSERT_TRUE(std::regex_search(consolo.out, port, std::regex("Listening on http://127\\.0\\.0\\.1:([0-9]+)/")));
  // Fifteen browsers from addresses of their own, four names each: none waits.
  int failed = 0;
  for (int browser = 0; browser < 15; ++browser) {
    LoginClient client(static_cast<uint16_t>(std::stoi(port[1].str())), "127.2.0." + std::to_string(browser + 1));
    for (int name = 0; name < 4; ++name) {
      const std::string answer =
          client.LogIn("user" + std::to_string(browser * 4 + name), "guess", std::chrono::seconds(30));
      ASSERT_EQ(answer, "Invalid login or password!") << browser << " " << name;
      ++failed;
    }
  }
  consolo.Signal(SIGTERM);
  EXPECT_EQ(consolo.Wait(), 0) << consolo.err;

  int logged = 0;
  size_t sums = 0;
  const std::vector<std::string> log = Lines(ReadFile(folder / "log.txt"));
  ASSERT_GE(log.size(), 3u);
  for (const std::string& line : log) {
    std::smatch m;
    if (line.rfind("Failed login of ", 0) == 0) ++logged;
    if (std::regex_search(line, m, std::regex("^Failed logins: ([0-9]+) more in the last minute \\("))) {
      logged += std::stoi(m[1].str());
      ++sums;
    }
  }
  EXPECT_EQ(logged, failed);
  EXPECT_EQ(sums, 1u);
  EXPECT_EQ(log[log.size() - 3], "Got signal 15. Will terminate.");
  EXPECT_EQ(log[log.size() - 2].rfind("Failed logins: 50 more in the last minute (", 0), 0u) << log[log.size() - 2];
  EXPECT_EQ(log.back(), "App close");
  // The quit wrote the whole of SQLite's log into database.rsd.
  std::error_code ec;
  EXPECT_EQ(fs::exists(folder / "database.rsd-wal") ? fs::file_size(folder / "database.rsd-wal", ec) : 0u, 0u);
  std::string integrity;
  EXPECT_EQ(LogMessagesOfTheFileAlone(folder, integrity), log) << "database.rsd alone holds every row";
  EXPECT_EQ(integrity, "ok");
  EXPECT_EQ(LogMessages(folder), log) << "the same lines in LogMessages";
}

// Consolo under an address space of 200 MB (`prlimit --as=200000000`): an
// administrator's statement of 1,000,000 rows of 100 characters runs out of
// memory; the message box says after which row, the download says the same
// at once, four browsers then log in and out for a few seconds, and the
// console runs the next statement; the quit is orderly, with no crash log.
// (Not in the sanitizers' build, whose allocator maps memory of its own.)
TEST(ConsoloProcess, UnderAMemoryLimitAResultThatRunsOutOfMemoryIsSaidAndTheConsoleWorksOn) {
  if (kzq::test::kSanitized) GTEST_SKIP() << "the sanitizer's allocator";
  RunFolder folder;
  Child consolo(folder, kAllPasswords, RLIM_INFINITY, {"--port=0"}, -1, 200000000);
  ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(consolo.out, found, std::regex("Listening on http://127\\.0\\.0\\.1:([0-9]+)/")));
  const auto port = static_cast<uint16_t>(std::stoi(found[1].str()));
  using std::chrono::seconds;
  LoginClient admin(port, "127.4.0.1");
  ASSERT_EQ(admin.LogIn("Admin", "a", seconds(30)), "page AdminPage");
  ASSERT_EQ(admin.Press("SQLButton", seconds(30)), "page SQLPage");
  const std::string said =
      admin.Press("RunButton", seconds(120), "Action",
                  {{"SQLInput", "with recursive c(x) as (select 1 union all select x+1 from c where x < 1000000) "
                                "select x, printf('%0100d', x) from c"}});
  EXPECT_EQ(said.rfind("The result ran out of memory after row ", 0), 0u) << said << "\n" << consolo.err;
  EXPECT_EQ(admin.Press("DownloadListButton", seconds(10)), said);

  const auto end = std::chrono::steady_clock::now() + seconds(3);
  int logins = 0;
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    for (int browser = 0; browser < 4; ++browser) {
      LoginClient joe(port, "127.4.1." + std::to_string(browser + 1));
      ASSERT_EQ(joe.LogIn("Joe", "j", seconds(30)).rfind("page ", 0), 0u) << round << "\n" << consolo.err;
      ++logins;
    }
  }
  EXPECT_TRUE(consolo.Running()) << consolo.err;
  EXPECT_EQ(admin.Press("RunButton", seconds(30), "Action", {{"SQLInput", "select * from NoSuchTable"}}),
            "no such table: NoSuchTable");
  consolo.Signal(SIGTERM);
  EXPECT_EQ(consolo.Wait(), 0) << consolo.err;
  EXPECT_TRUE(folder.CrashLogs().empty());
  std::printf("%s (%d logins after it)\n", said.c_str(), logins);
}

// The application quits while "Download Database" makes its copy of a
// database of 48 MB: by SIGTERM, or by "Yes" to "Quit all Sessions and Quit
// Web App" in another administrator's session; in twenty quits of twenty
// nothing is left in its temporary folder.
TEST(ConsoloProcess, AQuitWhileTheDatabaseIsCopiedLeavesNothingInTheTemporaryFolder) {
  RunFolder folder;
  const fs::path tmp = folder / "tmp";
  fs::create_directory(tmp);
  std::vector<std::string> environment = kAllPasswords;
  environment.push_back("TMPDIR=" + tmp.string());
  {
    Child first(folder, environment);
    ASSERT_TRUE(first.WaitForOutput("Files are kept in ")) << first.err;
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(), 0) << first.err;
  }
  {
    Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
    db->SetDatabaseFile(New<FolderItem>((folder / "database.rsd").string()));
    ASSERT_TRUE(db->Connect());
    db->SQLExecute("CREATE TABLE Filler (pad BLOB)");
    db->SQLExecute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 12000) "
                   "INSERT INTO Filler SELECT randomblob(4000) FROM c");
    ASSERT_FALSE(db->Error()) << db->ErrorMessage().ToUTF8();
    db->Close();
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child consolo(folder, environment);
    ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(consolo.out, port, std::regex("Listening on http://127\\.0\\.0\\.1:([0-9]+)/")));
    const auto at = static_cast<uint16_t>(std::stoi(port[1].str()));
    const bool fromThePage = round % 2 == 1;
    std::unique_ptr<LoginClient> quitter;
    if (fromThePage) {
      quitter = std::make_unique<LoginClient>(at, "127.3.0.2");
      ASSERT_EQ(quitter->LogIn("Admin", "a", std::chrono::seconds(30)), "page AdminPage");
      ASSERT_EQ(quitter->Press("SessionsButton", std::chrono::seconds(30)), "page SessionsPage");
      quitter->Press("QuitButton", std::chrono::milliseconds(0));
    }
    LoginClient admin(at, "127.3.0.1");
    ASSERT_EQ(admin.LogIn("Admin", "a", std::chrono::seconds(30)), "page AdminPage");
    ASSERT_EQ(admin.Press("SQLButton", std::chrono::seconds(30)), "page SQLPage");
    admin.Press("DownloadDBButton", std::chrono::milliseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round / 2)));
    if (fromThePage) {
      // "Yes", and the browser's answer to the dialog's hiding, which ends it.
      quitter->Press("YesButton", std::chrono::milliseconds(0));
      quitter->Press("MyConfirmDialog", std::chrono::milliseconds(0), "Dismissed");
    } else {
      consolo.Signal(SIGTERM);
    }
    EXPECT_EQ(consolo.Wait(), 0) << consolo.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << (fromThePage ? "the sessions page's quit: " : "SIGTERM: ") << left.front();
    for (const std::string& name : left) fs::remove(tmp / name);
  }
}

// A file-size limit that log.txt reaches: the line that would pass it is
// refused whole (EFBIG), said on standard error, and the process goes on
// serving, rather than ending by SIGXFSZ; the failed logins that the file
// could not take are on standard error at the end.
TEST(ConsoloProcess, AFileSizeLimitIsAWriteErrorNotTheEnd) {
  RunFolder folder;
  {
    Child first(folder, kAllPasswords);
    ASSERT_TRUE(first.WaitForOutput("Files are kept in ")) << first.err;
    first.Signal(SIGINT);
    ASSERT_EQ(first.Wait(), 0);
  }
  constexpr rlim_t kLimit = 1024 * 1024;
  ASSERT_LT(fs::file_size(folder / "database.rsd"), kLimit / 2);
  // log.txt 20 bytes short of the limit: "App launched" still goes in, a failed login's line no more.
  {
    std::ofstream log(folder / "log.txt", std::ios::binary | std::ios::app);
    const size_t size = fs::file_size(folder / "log.txt");
    const size_t target = kLimit - 20;
    for (size_t at = size; at < target;) {
      const size_t length = std::min<size_t>(100, target - at);
      log << std::string(length - 1, '.') << "\n";
      at += length;
    }
  }
  const std::string padded = ReadFile(folder / "log.txt");
  Child consolo(folder, kAllPasswords, kLimit);
  ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
  std::smatch port;
  ASSERT_TRUE(std::regex_search(consolo.out, port, std::regex("Listening on http://127\\.0\\.0\\.1:([0-9]+)/")));
  for (int i = 0; i < 3; ++i) {
    LoginClient client(static_cast<uint16_t>(std::stoi(port[1].str())), "127.3.0." + std::to_string(i + 1));
    EXPECT_EQ(client.LogIn("nobody" + std::to_string(i), "guess", std::chrono::seconds(30)), "Invalid login or password!")
        << i;
  }
  consolo.Signal(SIGTERM);
  EXPECT_EQ(consolo.Wait(), 0) << "no death by SIGXFSZ: " << consolo.err;
  const std::string log = ReadFile(folder / "log.txt");
  EXPECT_EQ(log, padded + "App launched\n") << "nothing cut, nothing past the limit";
  EXPECT_NE(consolo.err.find("log.txt cannot be written (Cannot write: " + kzq::ErrorText(EFBIG) + ")"),
            std::string::npos)
      << consolo.err;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(consolo.err.find("Failed login of \"nobody" + std::to_string(i) + "\" from 127.3.0." +
                               std::to_string(i + 1) + "\n"),
              std::string::npos)
        << consolo.err;
  }
  // The database was within the limit: every line is there.
  const std::vector<std::string> rows = LogMessages(folder);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "App close");
}

TEST(ConsoloProcess, AFatalSignalWritesTheCrashLogAndEndsWithStatusOne) {
  RunFolder folder;
  Child consolo(folder, kAllPasswords);
  ASSERT_TRUE(consolo.WaitForOutput("Files are kept in ")) << consolo.err;
  consolo.Signal(SIGSEGV);
  EXPECT_EQ(consolo.Wait(), 1);
  std::vector<std::string> logs = folder.CrashLogs();
  ASSERT_EQ(logs.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(logs[0], m, std::regex(R"(crashlog-(\d{4}-\d\d-\d\d) (\d\d)-(\d\d)-(\d\d)\.log)")))
      << logs[0];
  std::vector<std::string> lines = Lines(ReadFile(folder / logs[0]));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Signal 11 on Linux");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], m[1].str() + " " + m[2].str() + ":" + m[3].str() + ":" + m[4].str());
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(Lines(ReadFile(folder / "log.txt")), std::vector<std::string>{"App launched"}) << "no orderly close";
}

TEST(ConsoloProcess, APluginThatCannotBeLoadedEndsTheStart) {
  const std::string noEntry = std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQNoEntry.so";
  for (const std::string& replacement : {std::string(), noEntry}) {
    RunFolder folder;
    folder.Replace("KZQ_Signal_Plugin_18892", replacement);
    Child consolo(folder, kAllPasswords);
    EXPECT_EQ(consolo.Wait(), 1);
    const std::string path = (folder.Libs() / "KZQ_Signal_Plugin_18892.so").string();
    EXPECT_EQ(consolo.err.rfind("Failed to load plugin " + path + ":\n", 0), 0u) << consolo.err;
    EXPECT_NE(consolo.err.find(replacement.empty() ? "No such file" : "REALPluginMain"), std::string::npos)
        << consolo.err;
    EXPECT_EQ(consolo.out, "");
    EXPECT_FALSE(fs::exists(folder / "database.rsd")) << "the application object never existed";
  }
}

TEST(ConsoloProcess, ADeclarationNoPluginRegisteredEndsTheStart) {
  RunFolder folder;
  // A plug-in that loads, but registers other members than the UUID plug-in's.
  folder.Replace("KZQ_UUID_Plugin_18892", std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTest.linuxintel64");
  Child consolo(folder, kAllPasswords);
  EXPECT_EQ(consolo.Wait(), 1);
  EXPECT_EQ(consolo.err, "can't find plugin method UUIDKZQ.__init\n");
  EXPECT_EQ(consolo.out, "");
  EXPECT_FALSE(fs::exists(folder / "database.rsd"));
  EXPECT_FALSE(fs::exists(folder / "log.txt"));
}

}  // namespace
}  // namespace kzq::consolo::test
