// Consolo's database through a power loss at any moment. The built
// executable runs with FileRecorder preloaded, which records every open,
// write, truncation, rename, removal and flush of database.rsd and its log
// in order, while browsers over loopback log in, send Admin messages of
// 20-60 KB in bursts (Admin reading them), add accounts, log out and in,
// with pauses in which the flusher begins the log anew, several times; then
// a clean quit. From the record, the states a power loss could leave are
// built at every truncation (and the writes after it, up to the next
// flush), at flushes and at points between: what a completed flush of a
// file covered is kept; of what was written to it since, nothing, all, a
// single 4 KiB page, or pages chosen at random (a fixed seed); the shared
// memory file is never there. Each is opened with SQLite: its integrity
// check passes, every table is there, and every change told as done before
// the beginning of the last completed flush of the log is there. Consolo,
// started on some of them, serves a login. And sends that come right after
// the log was begun anew are answered within the wait for that.
#include <fcntl.h>
#include <net/if.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "FileRecord.h"
#include "WireBrowser.h"

namespace kzq::consolo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::WireBrowser;

const std::map<std::string, std::string> kPasswords = {
    {"Admin", "power-admin-pass"}, {"Guest", "power-guest"}, {"Joe", "power-joe"},
    {"Peter", "power-peter"},      {"Bob", "power-bob"},
};

// The monotonic clock's nanoseconds, as the recorder stamps its entries.
int64_t Nanoseconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(seconds * 1e6))); }

int LoopbackInterfaceIndex() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int index = -1, i = 0;
  for (ifaddrs* entry = list; entry != nullptr && index < 0; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if (ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK) index = i;
    ++i;
  }
  freeifaddrs(list);
  return index;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder of the recorder: beside this test program.
fs::path RecorderPath() { return fs::read_symlink("/proc/self/exe").parent_path() / "libFileRecorder.so"; }

// Consolo in a folder of its own (the executable linked, its plug-ins
// linked), started with the environment given, its output in output.txt.
class Consolo {
 public:
  explicit Consolo(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    std::error_code ec;
    fs::create_hard_link(KZQ_CONSOLO_BINARY, folder_ / "Consolo", ec);
    if (ec) fs::copy_file(KZQ_CONSOLO_BINARY, folder_ / "Consolo");
    const fs::path built = fs::path(KZQ_CONSOLO_BINARY).parent_path() / "Consolo Libs";
    fs::create_directory(folder_ / "Consolo Libs");
    for (const auto& entry : fs::directory_iterator(built)) {
      fs::create_symlink(entry.path(), folder_ / "Consolo Libs" / entry.path().filename());
    }
  }
  ~Consolo() { Kill(); }
  Consolo(const Consolo&) = delete;
  Consolo& operator=(const Consolo&) = delete;

  // Starts it and waits for its listening line; false when none came.
  bool Start(const std::vector<std::string>& environment) {
    const int index = LoopbackInterfaceIndex();
    if (index < 0) return false;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("CONSOLO_", 0) != 0 && entry.rfind("LD_PRELOAD=", 0) != 0) env.push_back(entry);
    }
    for (const auto& [login, password] : kPasswords) {
      std::string name = login;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      env.push_back("CONSOLO_" + name + "_PASSWORD=" + password);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    const std::string exe = (folder_ / "Consolo").string(), out = (folder_ / "output.txt").string();
    const std::string interface = "--NetworkInterfaceIndex=" + std::to_string(index);
    pid_ = fork();
    if (pid_ == 0) {
      FILE* file = std::fopen(out.c_str(), "w");
      if (file == nullptr) _exit(126);
      dup2(fileno(file), 1);
      dup2(fileno(file), 2);
      if (chdir("/") != 0) _exit(126);
      std::vector<char*> args = {const_cast<char*>(exe.c_str()), const_cast<char*>("--port=0"),
                                 const_cast<char*>(interface.c_str()), nullptr};
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(exe.c_str(), args.data(), envp.data());
      _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const std::string listening = "Listening on http://127.0.0.1:";
    while (Clock::now() < deadline && port_ == 0) {
      Sleep(0.02);
      std::ifstream in(out);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind(listening, 0) == 0) port_ = std::stoi(line.substr(listening.size()));
      }
      if (port_ == 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
    }
    listening_ = Clock::now();
    return port_ != 0;
  }

  // SIGTERM and the end waited for; its exit status, -1 when it did not end within seconds.
  int Quit(double seconds) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() > deadline) return -1;
      Sleep(0.05);
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  int Port() const { return port_; }
  Clock::time_point Listening() const { return listening_; }
  const fs::path& Folder() const { return folder_; }
  std::string Output() const { return ReadText(folder_ / "output.txt"); }

 private:
  fs::path folder_;
  pid_t pid_ = 0;
  int port_ = 0;
  Clock::time_point listening_{};
};

std::unique_ptr<WireBrowser> LoggedIn(const Consolo& consolo, const std::string& source, const std::string& login) {
  auto browser = std::make_unique<WireBrowser>(consolo.Port(), source);
  if (!browser->Open() || !browser->LogIn(login, kPasswords.at(login))) return nullptr;
  return browser;
}

bool Go(WireBrowser& browser, const std::string& button, const std::string& page, double seconds = 15) {
  return browser.Click(button) && browser.WaitForPage(page, seconds);
}

// A message sent to Admin from the home page: "" when stored (the dialog
// closed), else the message box's text, or what did not come.
std::string SendToAdmin(WireBrowser& user, const std::string& text) {
  if (!user.Click("MessageButton") ||
      !user.WaitUntil([&] { return user.Reachable("MessageToDialog.TextArea1"); }, 10)) {
    return "no dialog";
  }
  const size_t boxes = user.MessageBoxes().size();
  if (!user.Type("MessageToDialog.TextArea1", text)) return "not typed";
  if (!user.Click("MessageToDialog.SendButton")) return "not clicked";
  if (!user.WaitUntil([&] { return !user.Reachable("MessageToDialog") || user.MessageBoxes().size() > boxes; }, 10)) {
    return "no answer";
  }
  if (user.MessageBoxes().size() > boxes) {
    user.CloseDialog("MessageToDialog");
    return user.MessageBoxes().back();
  }
  return "";
}

// A change told as done: what shows it in the database, and when it was told.
struct Told {
  enum Kind { Message, Account } kind;
  std::string key;  // a message's first 16 characters, an account's login
  int64_t at;       // nanoseconds of the monotonic clock
};

class Tally {
 public:
  void Add(Told::Kind kind, std::string key) {
    std::lock_guard<std::mutex> lock(mutex_);
    told_.push_back({kind, std::move(key), Nanoseconds(Clock::now())});
  }
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failures_.size() < 20) failures_.push_back(what);
  }
  std::vector<Told> TakeTold() {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }
  std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::vector<Told> told_;
  std::vector<std::string> failures_;
};

int64_t LogBytes(const fs::path& folder) {
  std::error_code ec;
  const auto size = fs::file_size(folder / "database.rsd-wal", ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// Random text of n letters behind a marker of 16 characters.
std::string MessageText(const std::string& marker, size_t n, std::mt19937& random) {
  std::string text = marker;
  text.resize(16, '.');
  std::uniform_int_distribution<int> letter('a', 'z');
  while (text.size() < n) text.push_back(static_cast<char>(letter(random)));
  return text;
}

// The workload over the wire; the changes told as done go into the tally.
void Workload(Consolo& consolo, Tally& tally, int rounds, int& restarts) {
  auto admin = LoggedIn(consolo, "127.0.0.2", "Admin");
  auto accounts = LoggedIn(consolo, "127.0.0.3", "Admin");
  ASSERT_TRUE(admin && accounts) << consolo.Output();
  ASSERT_TRUE(Go(*accounts, "UsersButton", "UsersPage"));
  const std::vector<std::string> senders = {"Joe", "Peter", "Bob"};
  std::atomic<bool> stop{false};
  // Admin reads (ignores) what pops up, so that the senders' unread messages stay under their limit.
  std::thread reader([&] {
    while (!stop) {
      if (admin->Reachable("MessageFromUserDialog.IgnoreButton")) {
        const size_t open = admin->OpenDialogs("MessageFromUserDialog");
        admin->Click("MessageFromUserDialog.IgnoreButton");
        admin->WaitUntil([&] { return admin->OpenDialogs("MessageFromUserDialog") < open; }, 10);
      } else {
        Go(*admin, "SessionsButton", "SessionsPage", 10);
        Go(*admin, "BackButton", "AdminPage", 10);
        Sleep(0.05);
      }
    }
  });
  auto sender = [&](int s, int round, std::atomic<bool>& burst) {
    std::mt19937 random(static_cast<unsigned>(1000 * round + s));
    std::uniform_int_distribution<size_t> size(20000, 60000);
    auto user = LoggedIn(consolo, "127.0.0." + std::to_string(10 + s), senders[static_cast<size_t>(s)]);
    if (!user) {
      tally.Fail(senders[static_cast<size_t>(s)] + " could not log in in round " + std::to_string(round));
      return;
    }
    for (int i = 0; burst; ++i) {
      char marker[17];
      std::snprintf(marker, sizeof marker, "m%d-%s-%d:", round, senders[static_cast<size_t>(s)].c_str(), i);
      const std::string text = MessageText(marker, size(random), random);
      std::string answer;
      // Refused while Admin has not read the sender's earlier ones: sent again.
      for (int tries = 0; tries < 100; ++tries) {
        answer = SendToAdmin(*user, text);
        if (answer.find("has not yet read") == std::string::npos) break;
        Sleep(0.1);
      }
      if (answer.empty()) tally.Add(Told::Message, std::string(text, 0, 16));
      else tally.Fail(std::string(marker) + ": " + answer);
    }
    Go(*user, "LogoutButton", "LoginPage", 10);
  };
  for (int round = 0; round < rounds; ++round) {
    // A burst from the three at once, until the log is past the size at which it begins anew.
    std::atomic<bool> burst{true};
    std::vector<std::thread> threads;
    for (int s = 0; s < 3; ++s) threads.emplace_back(sender, s, round, std::ref(burst));
    const auto start = Clock::now();
    while (LogBytes(consolo.Folder()) < (4 << 20) + (400 << 10) && Clock::now() - start < std::chrono::seconds(60)) {
      Sleep(0.02);
    }
    burst = false;
    for (auto& t : threads) t.join();
    // An account added, told as done once the users page lists it.
    const std::string login = "Temp" + std::to_string(round);
    if (accounts->Click("AddButton") &&
        accounts->WaitUntil([&] { return accounts->Reachable("AddUserDialog1.Login"); }, 10) &&
        accounts->Type("AddUserDialog1.Login", login) && accounts->Type("AddUserDialog1.Passwort", "temp-pass") &&
        accounts->WaitUntil([&] { return accounts->Reachable("AddUserDialog1.AddButton"); }, 10) &&
        accounts->Click("AddUserDialog1.AddButton") && accounts->WaitUntil([&] {
          for (const auto& row : accounts->Rows("List")) {
            if (!row.empty() && row[0] == login) return true;
          }
          return false;
        }, 10)) {
      tally.Add(Told::Account, login);
    } else {
      tally.Fail("the account " + login + " was not added");
    }
    // Quiet: the flusher begins the log anew.
    const auto quiet = Clock::now();
    while (LogBytes(consolo.Folder()) > 0 && Clock::now() - quiet < std::chrono::seconds(20)) Sleep(0.01);
    if (LogBytes(consolo.Folder()) == 0) ++restarts;
  }
  stop = true;
  reader.join();
}

// ---- the power-loss states ------------------------------------------------------

constexpr int64_t kPage = 4096;

// One unit the disk may keep or lose: a page of a write, or a whole truncation.
struct Unit {
  size_t entry;
  int64_t page;  // the page of the file (for a write), -1 for a truncation
};

// A state a power loss may leave: the files as far as completed flushes
// covered them (shared between the states of a cut), and the units kept of
// the rest, in the order they were written.
struct State {
  size_t cut = 0;       // the entries of the record before the power loss
  std::string variant;  // what of the unflushed it keeps
  std::vector<std::shared_ptr<const std::string>> durable;
  std::vector<bool> exists;
  std::vector<Unit> kept;
  int64_t flushedLog = -1;  // when the last completed flush of the log began
};

std::string One(sqlite3* db, const char* sql, bool& failed) {
  sqlite3_stmt* st = nullptr;
  std::string value;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    value = text != nullptr ? text : "";
  } else if (rc != SQLITE_DONE) {
    failed = true;
    value = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return value;
}

std::set<std::string> Column(sqlite3* db, const char* sql, bool& failed, std::string& error) {
  std::set<std::string> values;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    values.insert(text != nullptr ? text : "");
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) {
    failed = true;
    error = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return values;
}

// What a state holds, opened with SQLite: its damage (empty when none) and
// the changes told as done that it lacks.
struct Verdict {
  std::string damage;
  std::vector<std::string> missing;
};

Verdict Check(const fs::path& database, const std::set<std::string>& tables, bool tablesTold,
              const std::vector<const Told*>& required) {
  Verdict verdict;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    verdict.damage = std::string("not opened: ") + (db != nullptr ? sqlite3_errmsg(db) : "");
    sqlite3_close(db);
    return verdict;
  }
  // The files stay as they were for the next state: no checkpoint at the close.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  bool failed = false;
  const std::string integrity = One(db, "PRAGMA integrity_check", failed);
  if (failed || integrity != "ok") verdict.damage = "integrity_check: " + integrity.substr(0, 200);
  std::string error;
  const std::set<std::string> present = Column(db, "SELECT name FROM sqlite_master WHERE type = 'table'", failed, error);
  if (tablesTold) {
    for (const auto& table : tables) {
      if (present.count(table) == 0) verdict.missing.push_back("table " + table);
    }
  }
  std::set<std::string> messages, accounts;
  if (present.count("Messages") != 0) messages = Column(db, "SELECT substr(Message, 1, 16) FROM Messages", failed, error);
  if (present.count("Users") != 0) accounts = Column(db, "SELECT Login FROM Users", failed, error);
  if (failed && verdict.damage.empty()) verdict.damage = "a read failed: " + error;
  for (const Told* told : required) {
    const auto& in = told->kind == Told::Message ? messages : accounts;
    if (in.count(told->key) == 0) verdict.missing.push_back(told->key);
  }
  sqlite3_close(db);
  return verdict;
}

struct Outcome {
  size_t states = 0, damaged = 0, missing = 0, lost = 0;
  std::vector<std::string> said;  // the first few faults
  std::vector<State> samples;     // states for Consolo to start on
};

class PowerLoss {
 public:
  PowerLoss(FileRecord record, std::vector<Told> told, int64_t tablesAt)
      : record_(std::move(record)), told_(std::move(told)), tablesAt_(tablesAt) {}

  // The cuts in order, the states at each, checked on `workers` threads.
  Outcome Run(const fs::path& scratch, const std::set<std::string>& tables, unsigned workers);
  // What a folder holds of a file: written whole from this image, and the
  // time of change set then, which any later write changes.
  struct Written {
    std::shared_ptr<const std::string> image;
    timespec mark{};
  };
  // Writes the state's files into folder (the files of the state before it
  // removed); with a cache of what the folder holds, a file written whole
  // from the same image and changed by nobody since is kept.
  void Write(const State& state, const fs::path& folder, std::vector<Written>* cache = nullptr) const;

 private:
  bool Log(int file) const {
    const std::string& name = record_.names[static_cast<size_t>(file)];
    return name.size() > 4 && name.compare(name.size() - 4, 4, "-wal") == 0;
  }
  std::set<size_t> Cuts();

  FileRecord record_;
  std::vector<Told> told_;
  int64_t tablesAt_;
  std::vector<size_t> beganAt_;  // per entry: for a flush's end that succeeded, the entry where it began
};

std::set<size_t> PowerLoss::Cuts() {
  const auto& entries = record_.entries;
  beganAt_.assign(entries.size(), SIZE_MAX);
  std::map<int, size_t> open;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == RecordKind::FlushBegin) open[entries[i].file] = i;
    if (entries[i].kind == RecordKind::FlushEnd && open.count(entries[i].file) != 0) {
      if (entries[i].length == 0) beganAt_[i] = open[entries[i].file];
      open.erase(entries[i].file);
    }
  }
  // Each truncation and the writes after it up to the next flush of that
  // file (where beginning the log anew is at stake), each flush's beginning
  // and end, and points between.
  std::set<size_t> cuts;
  std::mt19937 random(57);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.kind == RecordKind::Truncate) {
      cuts.insert(i + 1);
      int writes = 0;
      for (size_t j = i + 1; j < entries.size() && writes < 40; ++j) {
        if (entries[j].file == e.file && entries[j].kind == RecordKind::FlushEnd) break;
        if (entries[j].kind == RecordKind::Write) {
          ++writes;
          if (writes <= 8 || writes % 4 == 0) cuts.insert(j + 1);
        }
      }
    }
    if (e.kind == RecordKind::FlushBegin) cuts.insert(i);
    if (e.kind == RecordKind::FlushEnd) cuts.insert(i + 1);
    if (e.kind == RecordKind::Write && random() % 60 == 0) cuts.insert(i + 1);
  }
  cuts.insert(entries.size());
  return cuts;
}

void PowerLoss::Write(const State& state, const fs::path& folder, std::vector<Written>* cache) const {
  const size_t files = record_.names.size();
  std::vector<std::string> paths(files);
  std::set<std::string> wanted;
  for (size_t f = 0; f < files; ++f) {
    paths[f] = (folder / fs::path(record_.names[f]).filename()).string();
    if (state.exists[f]) wanted.insert(paths[f]);
  }
  // Anything else of the database's (the shared memory file, a file the check made) goes.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("database.rsd", 0) == 0 && wanted.count(entry.path().string()) == 0) {
      fs::remove(entry.path());
    }
  }
  std::vector<bool> touched(files, false);
  for (const Unit& u : state.kept) touched[static_cast<size_t>(record_.entries[u.entry].file)] = true;
  std::vector<int> fds(files, -1);
  for (size_t f = 0; f < files; ++f) {
    if (cache != nullptr && (*cache).size() < files) cache->resize(files);
    if (!state.exists[f]) {
      if (cache != nullptr) (*cache)[f] = {};
      continue;
    }
    const std::string& content = *state.durable[f];
    // The file as this folder holds it already, written whole from the same
    // image and changed by nobody since (its time of change still the mark set then).
    struct stat st{};
    const bool kept = cache != nullptr && (*cache)[f].image == state.durable[f] && ::stat(paths[f].c_str(), &st) == 0 &&
                      st.st_mtim.tv_sec == (*cache)[f].mark.tv_sec && st.st_mtim.tv_nsec == (*cache)[f].mark.tv_nsec &&
                      st.st_size == static_cast<off_t>(content.size());
    if (kept && !touched[f]) continue;
    fds[f] = ::open(paths[f].c_str(), O_RDWR | O_CREAT | (kept ? 0 : O_TRUNC) | O_CLOEXEC, 0644);
    if (fds[f] < 0) throw std::runtime_error("cannot write " + paths[f]);
    if (!kept && !content.empty() &&
        ::pwrite(fds[f], content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) {
      throw std::runtime_error("cannot write " + paths[f]);
    }
    if (cache != nullptr) {
      if (touched[f]) {
        (*cache)[f] = {};
      } else {
        static std::atomic<long> marks{0};
        const timespec mark{1, ++marks % 1000000000};
        const timespec times[2] = {mark, mark};
        if (::futimens(fds[f], times) == 0) (*cache)[f] = {state.durable[f], mark};
        else (*cache)[f] = {};
      }
    }
  }
  for (const Unit& u : state.kept) {
    const auto& e = record_.entries[u.entry];
    const int fd = fds[static_cast<size_t>(e.file)];
    if (fd < 0) continue;
    if (e.kind == RecordKind::Truncate) {
      if (::ftruncate(fd, e.length) != 0) throw std::runtime_error("cannot truncate");
      continue;
    }
    const int64_t from = std::max(e.offset, u.page * kPage), to = std::min(e.offset + e.length, (u.page + 1) * kPage);
    if (::pwrite(fd, e.bytes.data() + (from - e.offset), static_cast<size_t>(to - from), from) != to - from) {
      throw std::runtime_error("cannot write a page");
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

Outcome PowerLoss::Run(const fs::path& scratch, const std::set<std::string>& tables, unsigned workers) {
  const std::set<size_t> cuts = Cuts();
  const auto& entries = record_.entries;
  const size_t files = record_.names.size();
  Outcome outcome;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<State> queue;
  bool done = false;
  auto work = [&](unsigned w) {
    const fs::path folder = scratch / ("state" + std::to_string(w));
    fs::create_directories(folder);
    std::vector<Written> written;
    for (;;) {
      State state;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        state = std::move(queue.front());
        queue.pop_front();
      }
      changed.notify_all();
      Write(state, folder, &written);
      std::vector<const Told*> required;
      for (const Told& t : told_) {
        if (t.at < state.flushedLog) required.push_back(&t);
      }
      const Verdict verdict = Check(folder / "database.rsd", tables, tablesAt_ < state.flushedLog, required);
      std::lock_guard<std::mutex> lock(mutex);
      ++outcome.states;
      if (!verdict.damage.empty()) ++outcome.damaged;
      if (!verdict.missing.empty()) ++outcome.missing;
      outcome.lost += verdict.missing.size();
      if ((!verdict.damage.empty() || !verdict.missing.empty()) && outcome.said.size() < 8) {
        std::string text = "cut " + std::to_string(state.cut) + " (" + state.variant + ", " +
                           std::to_string(state.kept.size()) + " units kept): " + verdict.damage;
        if (!verdict.missing.empty()) {
          text += " " + std::to_string(verdict.missing.size()) + " told as done and flushed missing, as " +
                  verdict.missing.front();
        }
        outcome.said.push_back(text);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work, w);

  // The files as the completed flushes left them, brought forward cut by cut.
  std::vector<std::shared_ptr<const std::string>> durable(files, std::make_shared<const std::string>());
  std::vector<bool> exists(files, false);
  std::vector<size_t> covered(files, 0);  // each file's entries before this are covered by a flush
  std::vector<std::vector<size_t>> ofFile(files);
  std::vector<size_t> appliedOf(files, 0);  // of ofFile
  int64_t flushedLog = -1;
  size_t passed = 0;
  std::mt19937 random(1957);
  size_t lastTruncation = SIZE_MAX, samplesAfter = 0, firstTruncation = SIZE_MAX;
  bool midway = false;
  int truncationSamples = 0;
  for (size_t cut : cuts) {
    for (; passed < cut; ++passed) {
      const auto& e = entries[passed];
      const size_t f = static_cast<size_t>(e.file);
      if (e.kind == RecordKind::Open) exists[f] = true;
      if (e.kind == RecordKind::Remove) {
        // Taken as made: the file's entries before it go with it.
        exists[f] = false;
        durable[f] = std::make_shared<const std::string>();
        ofFile[f].clear();
        appliedOf[f] = 0;
        covered[f] = passed + 1;
        continue;
      }
      if (e.kind == RecordKind::Write || e.kind == RecordKind::Truncate) ofFile[f].push_back(passed);
      if (e.kind == RecordKind::Truncate && Log(e.file)) {
        lastTruncation = passed;
        if (firstTruncation == SIZE_MAX) firstTruncation = passed;
        samplesAfter = 0;
      }
      if (e.kind == RecordKind::FlushEnd && beganAt_[passed] != SIZE_MAX && beganAt_[passed] > covered[f]) {
        covered[f] = beganAt_[passed];
        if (Log(e.file)) flushedLog = std::max(flushedLog, entries[beganAt_[passed]].nanoseconds);
        auto content = std::make_shared<std::string>(*durable[f]);
        for (; appliedOf[f] < ofFile[f].size() && ofFile[f][appliedOf[f]] < covered[f]; ++appliedOf[f]) {
          const auto& w = entries[ofFile[f][appliedOf[f]]];
          if (w.kind == RecordKind::Truncate) {
            content->resize(static_cast<size_t>(w.length), '\0');
          } else {
            if (static_cast<int64_t>(content->size()) < w.offset + w.length) {
              content->resize(static_cast<size_t>(w.offset + w.length), '\0');
            }
            std::copy(w.bytes.begin(), w.bytes.end(), content->begin() + w.offset);
          }
        }
        durable[f] = std::move(content);
      }
    }
    std::vector<Unit> pending;
    for (size_t f = 0; f < files; ++f) {
      for (size_t k = appliedOf[f]; k < ofFile[f].size(); ++k) {
        const auto& e = entries[ofFile[f][k]];
        if (e.kind == RecordKind::Truncate) pending.push_back({ofFile[f][k], -1});
        for (int64_t p = e.offset / kPage; e.kind == RecordKind::Write && p * kPage < e.offset + e.length; ++p) {
          pending.push_back({ofFile[f][k], p});
        }
      }
    }
    auto order = [](const Unit& a, const Unit& b) { return a.entry != b.entry ? a.entry < b.entry : a.page < b.page; };
    std::sort(pending.begin(), pending.end(), order);
    std::vector<State> states;
    auto add = [&](const char* variant, std::vector<Unit> kept) {
      State s;
      s.cut = cut;
      s.variant = variant;
      s.durable = durable;
      s.exists = exists;
      s.kept = std::move(kept);
      s.flushedLog = flushedLog;
      states.push_back(std::move(s));
    };
    add("none", {});
    if (!pending.empty()) {
      add("all", pending);
      std::uniform_int_distribution<size_t> pick(0, pending.size() - 1);
      for (int k = 0; k < 3; ++k) add("one page", {pending[pick(random)]});
      for (int k = 0; k < 3; ++k) {
        std::vector<Unit> kept;
        for (const Unit& u : pending) {
          if (random() % 2 == 0) kept.push_back(u);
        }
        add("random pages", std::move(kept));
      }
    }
    // Consolo is started on a few: one page kept a few writes after each of
    // the first two beginnings anew of the log after its start, random pages
    // kept midway, and the end.
    if (lastTruncation != SIZE_MAX && lastTruncation != firstTruncation && cut >= lastTruncation + 4 &&
        samplesAfter == 0 && truncationSamples < 2 && states.size() > 2) {
      ++truncationSamples;
      outcome.samples.push_back(states[2]);
      ++samplesAfter;
    }
    if (!midway && cut >= entries.size() / 2 && states.size() > 5) {
      outcome.samples.push_back(states[5]);
      midway = true;
    }
    if (cut == entries.size()) outcome.samples.push_back(states.front());
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return queue.size() < 4 * workers; });
      for (auto& s : states) queue.push_back(std::move(s));
    }
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  for (auto& t : threads) t.join();
  return outcome;
}

fs::path Scratch() {
  // Written and read a thousand times: in memory where the system has a folder there.
  std::error_code ec;
  const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string pattern = (base / "kzq-powerloss-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TEST(PowerLossTest, NoStateAPowerLossCanLeaveIsDamagedOrLacksAFlushedChange) {
  fs::create_directories(KZQ_CONSOLO_RUN_ROOT);
  std::string pattern = std::string(KZQ_CONSOLO_RUN_ROOT) + "/power-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path scratch = Scratch();
  struct Cleanup {
    fs::path a, b;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(a, ec);
      fs::remove_all(b, ec);
    }
  } cleanup{root, scratch};
  ASSERT_TRUE(fs::exists(RecorderPath())) << RecorderPath();

  // The recorded run.
  const fs::path record = root / "record.bin";
  Tally tally;
  int restarts = 0;
  int64_t tablesAt = 0;
  {
    Consolo consolo(root / "recorded");
    ASSERT_TRUE(consolo.Start({"LD_PRELOAD=" + RecorderPath().string(), "KZQ_FILE_RECORD=" + record.string()}))
        << consolo.Output();
    tablesAt = Nanoseconds(consolo.Listening());
    ASSERT_NO_FATAL_FAILURE(Workload(consolo, tally, 4, restarts));
    EXPECT_EQ(consolo.Quit(30), 0) << consolo.Output();
  }
  const std::vector<std::string> failures = tally.Failures();
  EXPECT_TRUE(failures.empty()) << failures.size() << " actions failed, as: " << failures.front();
  EXPECT_GE(restarts, 3) << "the log was begun anew fewer times than the workload asks";
  const std::vector<Told> told = tally.TakeTold();
  ASSERT_GT(told.size(), 100u);

  // Every table of the database after the clean quit.
  std::set<std::string> tables;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((root / "recorded/database.rsd").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    bool failed = false;
    std::string error;
    tables = Column(db, "SELECT name FROM sqlite_master WHERE type = 'table'", failed, error);
    sqlite3_close(db);
    ASSERT_FALSE(failed) << error;
  }
  ASSERT_TRUE(tables.count("Messages") != 0 && tables.count("Users") != 0);

  FileRecord file = ReadFileRecord(record.string());
  size_t truncations = 0, flushes = 0, writes = 0, renames = 0;
  for (const auto& e : file.entries) {
    truncations += e.kind == RecordKind::Truncate;
    flushes += e.kind == RecordKind::FlushEnd;
    writes += e.kind == RecordKind::Write;
    renames += e.kind == RecordKind::Rename;
  }
  // The states take the folder's entries as made: none is renamed.
  EXPECT_EQ(renames, 0u);
  PowerLoss loss(std::move(file), told, tablesAt);
  const auto start = Clock::now();
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  const Outcome outcome = loss.Run(scratch, tables, workers);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%zu changes told as done; recorded %zu writes, %zu truncations, %zu flushes; the log begun anew %d "
              "times; %zu power-loss states checked in %.1f s: %zu damaged, %zu lacking %zu flushed changes\n",
              told.size(), writes, truncations, flushes, restarts, outcome.states, seconds, outcome.damaged,
              outcome.missing, outcome.lost);
  EXPECT_GE(outcome.states, 1000u);
  EXPECT_EQ(outcome.damaged, 0u) << (outcome.said.empty() ? "" : outcome.said.front());
  EXPECT_EQ(outcome.missing, 0u) << (outcome.said.empty() ? "" : outcome.said.front());
  for (const auto& said : outcome.said) std::printf("  %s\n", said.c_str());

  // Consolo on a few of them: it starts and serves a login.
  EXPECT_GE(outcome.samples.size(), 4u);
  int n = 0;
  for (const State& state : outcome.samples) {
    Consolo consolo(root / ("state-" + std::to_string(n++)));
    loss.Write(state, consolo.Folder());
    ASSERT_TRUE(consolo.Start({})) << "cut " << state.cut << ": " << consolo.Output();
    auto joe = LoggedIn(consolo, "127.0.0.20", "Joe");
    EXPECT_TRUE(joe && joe->CurrentPage() == "UserPage")
        << "cut " << state.cut << " (" << state.variant << "): no login; " << consolo.Output();
    if (joe) {
      EXPECT_EQ(SendToAdmin(*joe, "after the power loss"), "") << "cut " << state.cut;
    }
    joe.reset();
    EXPECT_EQ(consolo.Quit(30), 0) << consolo.Output();
  }
}

// Sends from three senders at once, at moments from the flusher's
// beginning anew of the log to a second after it, after bursts that grew
// the log past its size for that: each is answered (stored, or refused
// with the reason) within the wait for that beginning anew and the lock's
// short wait (README: a second at most), and a send told as stored is
// stored.
TEST(PowerLossTest, SendsRightAfterTheLogIsBegunAnewAreAnswered) {
  fs::create_directories(KZQ_CONSOLO_RUN_ROOT);
  std::string pattern = std::string(KZQ_CONSOLO_RUN_ROOT) + "/anew-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  struct Cleanup {
    fs::path a;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(a, ec);
    }
  } cleanup{root};
  Consolo consolo(root / "consolo");
  ASSERT_TRUE(consolo.Start({})) << consolo.Output();
  auto admin = LoggedIn(consolo, "127.0.0.2", "Admin");
  ASSERT_TRUE(admin);
  const std::vector<std::string> logins = {"Joe", "Peter", "Bob"};
  std::vector<std::unique_ptr<WireBrowser>> senders;
  for (size_t s = 0; s < logins.size(); ++s) {
    senders.push_back(LoggedIn(consolo, "127.0.0." + std::to_string(10 + s), logins[s]));
    ASSERT_TRUE(senders.back()) << logins[s];
  }
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      if (admin->Reachable("MessageFromUserDialog.IgnoreButton")) {
        const size_t open = admin->OpenDialogs("MessageFromUserDialog");
        admin->Click("MessageFromUserDialog.IgnoreButton");
        admin->WaitUntil([&] { return admin->OpenDialogs("MessageFromUserDialog") < open; }, 10);
      } else {
        Go(*admin, "SessionsButton", "SessionsPage", 10);
        Go(*admin, "BackButton", "AdminPage", 10);
        Sleep(0.05);
      }
    }
  });
  struct Sent {
    std::string marker, answer;
    double seconds, delay;
  };
  std::vector<Sent> sent;
  std::mutex mutex;
  std::mt19937 random(48);
  const std::vector<double> delays = {0.0, 0.1, 0.3, 0.6, 0.7, 0.8, 1.0};
  for (size_t round = 0; round < delays.size(); ++round) {
    std::atomic<bool> burst{true};
    std::vector<std::thread> threads;
    auto send = [&](size_t s, const std::string& marker, double delay) {
      std::mt19937 own(static_cast<unsigned>(marker.size() * 7919 + s));
      const std::string text = MessageText(marker, 20000 + own() % 40000, own);
      std::string answer;
      const auto start = Clock::now();
      for (int tries = 0; tries < 100; ++tries) {
        answer = SendToAdmin(*senders[s], text);
        if (answer.find("has not yet read") == std::string::npos) break;
        Sleep(0.1);
      }
      std::lock_guard<std::mutex> lock(mutex);
      sent.push_back({marker, answer, std::chrono::duration<double>(Clock::now() - start).count(), delay});
    };
    for (size_t s = 0; s < senders.size(); ++s) {
      threads.emplace_back([&, s] {
        for (int i = 0; burst; ++i) {
          char marker[17];
          std::snprintf(marker, sizeof marker, "b%zu-%s-%d:", round, logins[s].c_str(), i);
          send(s, marker, -1);
        }
      });
    }
    const auto start = Clock::now();
    while (LogBytes(consolo.Folder()) < (4 << 20) + (400 << 10) && Clock::now() - start < std::chrono::seconds(60)) {
      Sleep(0.02);
    }
    burst = false;
    for (auto& t : threads) t.join();
    threads.clear();
    const auto quiet = Clock::now();
    while (LogBytes(consolo.Folder()) > 0 && Clock::now() - quiet < std::chrono::seconds(20)) Sleep(0.002);
    ASSERT_EQ(LogBytes(consolo.Folder()), 0) << "round " << round << ": the log was not begun anew";
    Sleep(delays[round]);
    for (size_t s = 0; s < senders.size(); ++s) {
      threads.emplace_back([&, s] {
        char marker[17];
        std::snprintf(marker, sizeof marker, "a%zu-%s:", round, logins[s].c_str());
        send(s, marker, delays[round]);
      });
    }
    for (auto& t : threads) t.join();
  }
  stop = true;
  reader.join();
  std::set<std::string> stored;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((consolo.Folder() / "database.rsd").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    bool failed = false;
    std::string error;
    stored = Column(db, "SELECT substr(Message, 1, 16) FROM Messages", failed, error);
    sqlite3_close(db);
    ASSERT_FALSE(failed) << error;
  }
  double longest = 0, longestAfter = 0;
  size_t unanswered = 0, lost = 0;
  for (const Sent& s : sent) {
    std::string key = s.marker;
    key.resize(16, '.');
    if (s.answer == "no answer") ++unanswered;
    if (s.answer.empty() && stored.count(key) == 0) ++lost;
    longest = std::max(longest, s.seconds);
    if (s.delay >= 0) longestAfter = std::max(longestAfter, s.seconds);
    if (s.delay >= 0 || !s.answer.empty()) {
      std::printf("%s %s after %.0f ms: %s\n", s.marker.c_str(), s.delay >= 0 ? "right after" : "in a burst",
                  s.seconds * 1000, s.answer.empty() ? "stored" : s.answer.c_str());
    }
  }
  EXPECT_EQ(unanswered, 0u);
  EXPECT_EQ(lost, 0u);
  // A second's wait for the beginning anew at most and the lock's short
  // wait; seen: 226 ms at worst (240 ms with every flush slowed to 200 ms).
  EXPECT_LT(longestAfter, 5.0) << "a send right after the log was begun anew waited";
  std::printf("%zu sends, the longest answered after %.0f ms\n", sent.size(), longest * 1000);
  EXPECT_EQ(consolo.Quit(30), 0) << consolo.Output();
}

}  // namespace
}  // namespace kzq::consolo::test
