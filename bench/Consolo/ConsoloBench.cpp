// Consolo under hostile and heavy use, on loopback. Each attack starts the
// built Consolo (or the one --consolo names, an older build for instance) in
// a folder of its own under /tmp, with the accounts' passwords given in
// CONSOLO_<LOGIN>_PASSWORD and its listener on the loopback interface, and
// speaks to it only as browsers do (WireBrowser.h). Beside the chat, sql
// and upload attacks an ordinary user's session clicks every 20 ms (Tests,
// then Back) and its round trips are timed, the worst printed beside its
// goal. Each attack prints one line of figures. Every wait has a time limit:
// what does not come in time is printed as refused or not run. The chat and
// flood attacks' many browsers read at a lower priority than Consolo and the
// clicks.
//
//   ConsoloBench [--attacks] [NAME,...] [--consolo PATH] [--scale F] [--accounts N] [--busy N,...]
//                [--inflight K,...] [--soak-seconds N]
//
//   chat      Joe sends ten chat lines of 1 MiB while 40 sessions are on the
//             chat page: Consolo's resident growth once they are delivered,
//             and after the 40 sessions logged out
//   sql       an administrator runs a statement of 1,000,000 rows of two
//             numbers on the SQL console and downloads the result as a text
//             file: the clicks beside it, the resident growth while the page
//             holds the result and after the next statement ran
//   pragma    "PRAGMA schema_version=''" and "PRAGMA journal_size_limit=''"
//             on the console: whether either changed the database (the
//             schema version read from database.rsd, the limit through the
//             console's result.txt)
//   demoted   an administrator (Joe, made one on the users page) loses the
//             Admin flag on the users page of another administrator's
//             session while logged in: whether its next Run still inserts
//   jserrors  a visitor who never logged in posts 200 script-error reports of
//             60 KB: database.rsd's growth
//   upload    an administrator uploads 60 MiB through the file browser's
//             upload dialog: the clicks beside it, and whether the file's
//             bytes are exact
//   stacks    a user presses "Raise NilObjectException" and "Raise
//             OutOfBoundsException" on the test page: the Function column's
//             text for each stored stack (its first line, after at most two
//             lines starting with "Raise" or "RuntimeException")
//   password  the object inspector's line for the password field of the
//             administrator's login page
//   inbox     Bob sends forty 1 MiB messages to Admin from his home page,
//             then Admin logs in: what was stored, Admin's login and pop-ups,
//             the clicks beside it, the resident peak and what stays; then
//             1,000 unread messages of 1 MiB for Joe (written into the
//             database beside Consolo): the clicker's page views, Joe's login,
//             pop-ups and page views (a Consolo past 3 GiB is killed)
//   history   the message history of 6,000 messages of 60 KB and 40,000
//             short ones written after them, searched by an administrator
//             for a word none holds: the clicks beside the search (goal
//             under 40 ms) and how long the search took
//   logins    wrong passwords for Admin from one address: one browser's 300
//             tries (answers in the minute after the first ten), Admin's login
//             from another address meanwhile, then 50 browsers for 10 s, and
//             what log.txt holds of the failures; then, on a fresh Consolo,
//             (a) a guesser with a new source address (127.1.x.y on) for
//             every guess, four at a time, for 60 s and the minute after its
//             first ten answers: the answers in that minute; meanwhile (b)
//             the owner's browser that logged in before logs in from its
//             address and from a guesser's, and (c) a first-time browser of
//             the owner, each timed from the click, right after a guess's
//             answer; (d) on another, a burst of failures from many
//             addresses and SIGTERM: the failures log.txt holds, one by one
//             or summed, before "App close"
//             With --inflight K,... the attack is instead, for each K on a
//             fresh Consolo: (e) K guesses in flight at once for 60 s, each
//             from a new source address and each made when the one before it
//             is answered, and one attempt a second with the right password
//             from a new address and no cookie: the passwords checked in the
//             minute after the first ten checks (the failures log.txt counts,
//             one by one or summed, and the right-password attempts that
//             logged in), the attempts answered unchecked; the owner's browser
//             that logged in before, timed from its address and from a
//             guesser's; a first-time browser of the owner 35 s after the
//             guessing stopped; Consolo's resident growth (peak) and the
//             worst click of a user's session beside it
//   inkvale   Inkvale (beside Consolo): one PNG sent as the signature and
//             "Save to DB" pressed 300 times, for a picture of the pad's size
//             and a larger one: test.db's growth and the messages shown
//   flood     Bob opens 120 sessions on the chat page, 60 of which stop
//             reading their channel, and sends twenty chat lines of 1 MiB;
//             the clicking session runs in a process of its own: its worst
//             click, Consolo's resident growth at the peak, once the lines
//             are delivered, 10 s after the 120 sessions closed their
//             sockets and once they have timed out
//   lock      another process holds BEGIN EXCLUSIVE, then BEGIN IMMEDIATE, on
//             database.rsd for 30 s each while Joe sends messages and Bob
//             logs in and out: the clicks beside it, how long a login and a
//             message take and what the message is answered, whether
//             every row told as done is there afterwards, and the loop's
//             longest turn (Consolo's KZQ_LOOP_PROBE)
//   flush     every flush of the disk takes 200 ms (fsync and fdatasync
//             slowed by a preloaded library) while ten sessions send
//             messages to Admin, log in and out, and Admin ignores the
//             pop-ups, for 60 s: the clicks beside them, the longest
//             writer's action and the loop's longest turn
//   durable   how soon a change told as done is on the disk: every flush
//             slowed to 250 ms, then 600 ms (the flush attack's library),
//             while Joe, Peter and Bob send Admin messages of 2-8 KB with
//             pauses for 30 s and Admin reads them; the database files'
//             writes and flushes recorded (the power-loss test's recorder):
//             for each message stored, the time from its answer to the end
//             of the first flush of the log that began after it, the median
//             and the worst beside the bound (one period of the flusher
//             plus three flushes)
//   soak      ordinary use for 5 minutes (--soak-seconds N): 60 sessions from
//             12 addresses log in, open the test page and the chat, send a
//             chat line and a message to Admin and log out, each step after a
//             pause of 1 to 3 s, while Admin opens each viewer of the hub in
//             turn and ignores what pops up, and the clicking session runs
//             in a process of its own: its worst and median click in each
//             window of 30 s, the windows over 100 ms (goal none), the loop's
//             longest turn, and the users' actions, the longest and the
//             failed ones; on the real disk's flushes (the file system
//             named), then again with every flush slowed to 200 ms (the
//             flush attack's library)
//   clock     Consolo's wall clock moved by libfaketime (only the wall clock,
//             as a correction of the time moves it; not run, and said so,
//             where libfaketime is not installed) to +1 hour, +1 year, -1
//             hour and -1 day from the real time, 110 logins logged a year
//             ahead; after each move Bob logs in: whether that line is the
//             Log page's first row (and its stamp, as the clock was moved),
//             the hub's running time against the real time since the start,
//             and the session list's Client Time of Admin's session against
//             its browser's clock (hours and minutes, as the list shows it: a
//             shift of whole days does not show there); a page waited for at
//             most 15 s, a row 10 s
//   results   an administrator runs, on the SQL console, statements of 8M
//             rows of 200-byte texts, of 30M short rows, of 4M rows of
//             200-byte texts (its result.txt downloaded once, then four times
//             at once), of 1M rows of 30,000 characters and of 2M rows of
//             120-byte texts (near both of a result's bounds), and leaves the
//             page after each, while the clicking session runs in a process
//             of its own: for each, the time it was read in, Consolo's
//             resident growth while the page holds it and at the peak, the
//             downloads, the memory after the page was left (within 64 MiB
//             of before, waited for 10 s at most), what Admin was told, the
//             worst click and the loop's longest turn (KZQ_LOOP_PROBE)
//   busy      N sessions (--busy N,..., by default 0, 20, 100 and 200) click
//             between two pages without pause, 50 from each address;
//             beside them an administrator runs a statement of 1,000,000
//             rows and asks for result.txt at once (read within 30 s), then
//             the next statement (its memory back within 10 s), a login is
//             held by the failed-login limit (answered within 1.5 s of its
//             due time), and then 5,000 sessions sit on the login page while
//             another administrator's session list of them is refreshed every
//             3 s (resident within 8 MiB over 75 s)
//   year      a busy year's data (YearData.h): database.rsd with 2,700 log
//             rows, 550 script errors, 550 exceptions and 2,700 messages a
//             day for 365 days, 100,000 uploaded files, 5,000 crash logs
//             and a log.txt of 500 MB at --scale 1 (900 MiB of database;
//             the default 0.1 makes a tenth of each), and 20,000 accounts
//             (--accounts N, 100,000 for a large organisation); built once
//             into /tmp/kzq-consolo-year/. An administrator downloads the
//             database from the SQL console, opens the file browser and its
//             upload folder, the users page and each list viewer (changing
//             its search text once), while the clicking session
//             runs in a process of its own: for each, the time until the
//             page showed its rows, the worst click, Consolo's resident
//             peak and what stays after it (for the folder while it is
//             shown and after the page was left), and whether the page
//             shows what the data hold
//
// Sessions come from addresses of 127.0.0.0/8: the clicking session from
// 127.0.0.1, administrators from 127.0.0.2 and .3, other users from .4 on.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "Consolo/Core/UtilModule.h"
#include "FileRecord.h"
#include "Library/DatabaseFlush.h"
#include "Consolo/Hub/ExceptionsPage.h"
#include "Library/Picture.h"
#include "Library/Text.h"
#include "Loopback.h"
#include "Measures.h"
#include "Web/Protocol.h"
#include "WireBrowser.h"
#include "YearData.h"

namespace kzq::bench {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000))); }

// The text on one line, cut after length bytes.
std::string Shorten(std::string text, size_t length = 90) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (text.size() > length) text = text.substr(0, length) + "...";
  return text;
}

// The accounts Consolo makes at its first start, with the passwords given.
const std::map<std::string, std::string> kPasswords = {
    {"Admin", "bench-admin-pass"}, {"Guest", "bench-guest"}, {"Joe", "bench-joe"},
    {"Peter", "bench-peter"},      {"Bob", "bench-bob"},
};
// The worst click each attack should stay under: 250 ms beside hostile or
// heavy use, 50 ms beside the SQL console's million rows and their download
// and beside the chat's lines to 40 sessions.
constexpr double kHostileGoalMs = 250;
constexpr double kSqlGoalMs = 50;
// A page view beside a table of large waiting messages.
constexpr double kPageViewGoalMs = 50;
constexpr double kChatGoalMs = 50;

constexpr const char* kClicker = "127.0.0.1";
constexpr const char* kAdministrator = "127.0.0.2";
constexpr const char* kSecondAdministrator = "127.0.0.3";
// The nth other user's address.
std::string UserAddress(int n) { return "127.0.0." + std::to_string(4 + n); }

// The index getifaddrs gives the loopback interface among the IPv4
// addresses, as --NetworkInterfaceIndex counts them; -1 when there is none.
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

// Consolo in a temporary folder: the executable (a hard link, or a copy on
// another file system) and a copy of its "Consolo Libs". Its output goes to
// a file there, where the listening line is looked for. Inkvale, which has
// no plug-ins, starts the same way.
class Consolo {
 public:
  // prepare, when given, puts what the attack needs into the folder before
  // Consolo starts in it.
  explicit Consolo(const fs::path& executable, const std::function<void(const fs::path&)>& prepare = {}) {
    std::string pattern = (fs::temp_directory_path() / "kzq-consolo-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // What does not start leaves nothing behind: no child, no folder.
    try {
      if (prepare) prepare(folder_);
      Start(executable);
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~Consolo() { Stop(); }
  Consolo(const Consolo&) = delete;
  Consolo& operator=(const Consolo&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  long Resident() const { return ResidentKiB(pid_); }
  const fs::path& Folder() const { return folder_; }
  // The longest turn of Consolo's loop in the lines its probe wrote (with
  // KZQ_LOOP_PROBE set) since the last call; -1 when it wrote none.
  double TakeLongestTurn() {
    std::ifstream in(folder_ / "output.txt");
    const std::string probe = "Loop probe: longest turn ";
    std::string line;
    size_t index = 0;
    double longest = -1;
    while (std::getline(in, line)) {
      if (line.rfind(probe, 0) != 0) continue;
      if (index++ < probeLines_) continue;
      longest = std::max(longest, std::atof(line.c_str() + probe.size()));
    }
    probeLines_ = index;
    return longest;
  }
  fs::path Database() const { return folder_ / "database.rsd"; }
  // The database file with its journal and write-ahead log.
  long DatabaseBytes() const {
    long total = 0;
    for (const char* suffix : {"", "-journal", "-wal"}) {
      std::error_code ec;
      auto size = fs::file_size(folder_ / ("database.rsd" + std::string(suffix)), ec);
      if (!ec) total += static_cast<long>(size);
    }
    return total;
  }
  // Waits until Consolo has used less than a tenth of a core in each of
  // `windows` half seconds in a row, at most seconds; false when it did not.
  bool WaitIdle(double seconds, int windows = 2) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    double before = ProcessorSeconds(pid_);
    for (int quiet = 0; Clock::now() < deadline;) {
      Sleep(0.5);
      double now = ProcessorSeconds(pid_);
      quiet = now - before < 0.05 ? quiet + 1 : 0;
      if (quiet == windows) return true;
      before = now;
    }
    return false;
  }

  // A term signal, and the end waited for, at most seconds (the folder
  // stays); false when it did not end.
  bool Terminate(double seconds) {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (waitpid(pid_, nullptr, WNOHANG) != pid_) {
      if (Clock::now() > deadline) return false;
      Sleep(0.05);
    }
    pid_ = 0;
    return true;
  }

 private:
  // Starts Consolo in the folder and waits for its listening line.
  void Start(const fs::path& executable) {
    std::error_code ec;
    const std::string name = executable.filename().string();
    fs::create_hard_link(executable, folder_ / name, ec);
    if (ec) fs::copy_file(executable, folder_ / name);
    // Consolo's plug-ins; Inkvale has none.
    if (fs::exists(executable.parent_path() / (name + " Libs"))) {
      fs::copy(executable.parent_path() / (name + " Libs"), folder_ / (name + " Libs"),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    int index = LoopbackInterfaceIndex();
    if (index < 0) throw std::runtime_error("no loopback interface");
    const std::string out = (folder_ / "output.txt").string();
    const std::string exe = (folder_ / name).string();
    pid_ = fork();
    if (pid_ == 0) {
      FILE* file = std::fopen(out.c_str(), "w");
      if (file == nullptr) _exit(126);
      dup2(fileno(file), 1);
      dup2(fileno(file), 2);
      for (const auto& [login, password] : kPasswords) {
        std::string name = login;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        setenv(("CONSOLO_" + name + "_PASSWORD").c_str(), password.c_str(), 1);
      }
      unsetenv("CONSOLO_LOGIN_NOTE");
      std::string port = "--port=0", interface = "--NetworkInterfaceIndex=" + std::to_string(index);
      execl(exe.c_str(), exe.c_str(), port.c_str(), interface.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = Clock::now() + std::chrono::seconds(60);
    const std::string listening = "Listening on http://127.0.0.1:";
    while (Clock::now() < deadline && port_ == 0) {
      Sleep(0.05);
      std::ifstream in(out);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind(listening, 0) == 0) port_ = std::stoi(line.substr(listening.size()));
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
    }
    if (port_ == 0) {
      // Its output goes with the folder: the message carries its first lines.
      std::ifstream in(out);
      std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      throw std::runtime_error(name + " did not listen on 127.0.0.1 (its output: " + Shorten(said, 300) + ")");
    }
  }

  // Ends Consolo (a term signal, after 10 s a kill) and removes its folder.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) Sleep(0.1);
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = 0;
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  fs::path folder_;
  size_t probeLines_ = 0;
  pid_t pid_ = 0;
  int port_ = 0;
};

// A read of database.rsd from this process: the first column of the first
// row, or of every row.
std::vector<std::string> Query(const fs::path& database, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return values;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return values;
}
std::string QueryOne(const fs::path& database, const std::string& sql) {
  auto values = Query(database, sql);
  return values.empty() ? "(none)" : values.front();
}
// Polls until the query's first value is the one wanted, at most seconds.
bool WaitForValue(const fs::path& database, const std::string& sql, const std::string& wanted, double seconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (QueryOne(database, sql) != wanted) {
    if (Clock::now() > deadline) return false;
    Sleep(0.1);
  }
  return true;
}

// A session logged in over the wire, from source; throws when it could not.
std::unique_ptr<WireBrowser> LoggedIn(const Consolo& consolo, const std::string& source, const std::string& login) {
  auto browser = std::make_unique<WireBrowser>(consolo.Port(), source);
  if (!browser->Open() || !browser->LogIn(login, kPasswords.at(login))) {
    throw std::runtime_error("could not log in as " + login + " from " + source + " (page " + browser->CurrentPage() +
                             ")");
  }
  return browser;
}

// Clicks a button and waits for the page it leads to; false when the click
// could not be made or the page did not come.
bool Go(WireBrowser& browser, const std::string& button, const std::string& page, double seconds = 15) {
  return browser.Click(button) && browser.WaitForPage(page, seconds);
}

// Runs what on a thread of a lower priority and waits for it: the browsers
// it opens read on threads of that priority too, as if on another machine,
// so that what the clicks measure is Consolo's loop, not this process's
// threads vying for processors. An exception it throws is thrown here.
void AtLowerPriority(const std::function<void()>& what) {
  std::exception_ptr failure;
  std::thread([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    try {
      what();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
}

// One click of a user's session between its two pages: Tests on the home
// page, Back on the test page. The round trip in milliseconds to the page
// it shows, or -1 when that did not come within 60 s.
double ClickAcross(WireBrowser& browser) {
  const bool home = browser.CurrentPage() == "UserPage";
  const auto start = Clock::now();
  if (!Go(browser, home ? "TestsButton" : "Button2", home ? "TestPage" : "UserPage", 60)) return -1;
  return Seconds(Clock::now() - start) * 1000.0;
}

// An ordinary user's session (Peter) clicking every 20 ms on a thread of its
// own: Tests on the home page, then Back on the test page, each round trip
// timed to the page it shows. A click waits at most 60 s.
class Clicker {
 public:
  explicit Clicker(const Consolo& consolo) : browser_(LoggedIn(consolo, kClicker, "Peter")) {
    thread_ = std::thread([this] { Loop(); });
    for (int i = 0; i < 500 && tally_.Answers() == 0; ++i) Sleep(0.01);
  }
  ~Clicker() {
    stop_ = true;
    thread_.join();
  }

  using Figures = ClickTally::Figures;
  // The figures since the last Take.
  Figures Take() { return tally_.Take(); }

 private:
  void Loop() {
    while (!stop_ && browser_->Connected()) {
      tally_.Begin();
      const double ms = ClickAcross(*browser_);
      const bool ok = ms >= 0;
      if (ok) tally_.Answered(ms);
      else tally_.Failed();
      Sleep(ok ? 0.02 : 0.2);
    }
  }

  std::unique_ptr<WireBrowser> browser_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  ClickTally tally_;
};

// The clicks' figures, the worst beside the goal it should stay under.
std::string ClickText(const Clicker::Figures& f, double goalMs) {
  char text[200];
  std::snprintf(text, sizeof text, "clicks median %.1f ms, worst %.1f ms (goal %.0f ms; %zu clicks%s)", f.median,
                f.worst, goalMs, f.clicks,
                f.failures > 0 ? (", " + std::to_string(f.failures) + " unanswered").c_str() : "");
  return text;
}

// Runs a statement on the SQL console (the page current) and waits until
// Consolo is idle again, at most seconds; false when Run could not be
// clicked or Consolo stayed busy.
bool RunStatement(const Consolo& consolo, WireBrowser& admin, const std::string& sql, double seconds = 20) {
  if (!admin.Type("SQLInput", sql) || !admin.Click("RunButton")) return false;
  return consolo.WaitIdle(seconds);
}

// The console's result.txt as its download gives it; empty when it did not come.
std::string ResultText(WireBrowser& admin) {
  const std::string before = admin.LastUrl();
  if (!admin.Click("DownloadListButton")) return {};
  if (!admin.WaitUntil([&] { return admin.LastUrl() != before; }, 10)) return {};
  return HttpRequest(admin.Port(), admin.Source(), "GET", admin.LastUrl(), "", {}).body;
}
// The second line of result.txt (the first value under the heading).
std::string FirstValue(const std::string& result) {
  std::istringstream lines(result);
  std::string heading, value;
  std::getline(lines, heading);
  if (!std::getline(lines, value)) return "(none)";
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}


// ---- the attacks ----------------------------------------------------------------

void Chat(const fs::path& executable) {
  std::printf("chat: Joe sends ten chat lines of 1 MiB with 40 sessions on the chat page\n");
  Consolo consolo(executable);
  Clicker clicker(consolo);
  const std::vector<std::string> logins = {"Joe", "Guest", "Peter", "Bob"};
  std::vector<std::unique_ptr<WireBrowser>> sessions;
  AtLowerPriority([&] {
    for (int i = 0; i < 40; ++i) {
      sessions.push_back(LoggedIn(consolo, UserAddress(i), logins[static_cast<size_t>(i) % logins.size()]));
      if (!Go(*sessions.back(), "ChatButton", "ChatPage")) throw std::runtime_error("the chat page did not come");
    }
  });
  consolo.WaitIdle(10);
  clicker.Take();
  long before = consolo.Resident();
  WireBrowser& joe = *sessions.front();
  auto start = Clock::now();
  int sent = 0;
  {
    PeakResident peak(consolo.Pid());
    // Each line once Joe's list has the one before (or Consolo is idle again,
    // when the list does not show it as rows).
    for (int i = 0; i < 10; ++i) {
      if (!joe.Type("TextField1", std::string(1024 * 1024, static_cast<char>('a' + i))) || !joe.Click("Button2")) break;
      ++sent;
      if (!joe.WaitUntil([&] { return joe.RowsReceived("List") >= static_cast<size_t>(sent); }, 10)) {
        consolo.WaitIdle(30);
      }
    }
    // Every session's list has the lines, or the time is up.
    auto all = [&] {
      size_t n = 0;
      for (auto& s : sessions) n += s->RowsReceived("List") >= static_cast<size_t>(sent);
      return n;
    };
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (all() < sessions.size() && Clock::now() < deadline) Sleep(0.1);
    double took = Seconds(Clock::now() - start);
    size_t delivered = all();
    consolo.WaitIdle(20);
    long held = consolo.Resident();
    Clicker::Figures clicks = clicker.Take();
    for (auto& s : sessions) {
      if (Go(*s, "Button1", "UserPage", 10)) Go(*s, "LogoutButton", "LoginPage", 10);
    }
    consolo.WaitIdle(20);
    Sleep(1);
    std::printf("    %d of 10 lines sent, %zu of 40 sessions listed them in %.1f s; resident %+.1f MiB once delivered "
                "(peak %+.1f), %+.1f MiB after the 40 sessions logged out; %s\n",
                sent, delivered, took, MiB(held - before), MiB(peak.Peak() - before),
                MiB(consolo.Resident() - before), ClickText(clicks, kChatGoalMs).c_str());
  }
}

void Sql(const fs::path& executable) {
  const std::string sql = "with recursive c(x) as (select 1 union all select x+1 from c where x < 1000000) "
                          "select x, x*2 from c";
  std::printf("sql: an administrator runs a statement of 1,000,000 rows on the SQL console, then downloads the "
              "result as a text file\n");
  Consolo consolo(executable);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  if (!Go(*admin, "SQLButton", "SQLPage")) throw std::runtime_error("the SQL console did not come");
  Clicker clicker(consolo);
  consolo.WaitIdle(10);
  clicker.Take();
  long before = consolo.Resident();
  PeakResident peak(consolo.Pid());
  auto start = Clock::now();
  // Read in slices, the statement may leave Consolo quiet for a moment: done after 2 s of quiet.
  bool idle = admin->Type("SQLInput", sql) && admin->Click("RunButton") && consolo.WaitIdle(120, 4);
  double took = Seconds(Clock::now() - start) - 2.0;
  long held = consolo.Resident();
  // "Download Result as Text File", fetched as the browser would.
  start = Clock::now();
  const std::string result = admin->Connected() ? ResultText(*admin) : std::string();
  const double fetched = Seconds(Clock::now() - start);
  const long lines = std::count(result.begin(), result.end(), '\n') + (result.empty() ? 0 : 1);
  consolo.WaitIdle(20);
  std::string next = "not run (the administrator's channel was closed)";
  if (admin->Connected()) {
    next = RunStatement(consolo, *admin, "select 1", 60) ? "" : "not run (Consolo stayed busy for 60 s)";
    if (next.empty()) {
      char text[64];
      std::snprintf(text, sizeof text, "%+.1f MiB", MiB(consolo.Resident() - before));
      next = text;
    }
  }
  // The clicks beside the reading, the download and the next statement.
  Clicker::Figures clicks = clicker.Take();
  std::printf("    read in %.1f s%s, result.txt of %ld lines in %.1f s; %s; resident %+.1f MiB while the page holds it "
              "(peak %+.1f), after the next statement %s; the administrator's browser got %.1f MiB%s\n",
              took, idle ? "" : " (still busy after 120 s)", lines, fetched, ClickText(clicks, kSqlGoalMs).c_str(),
              MiB(held - before), MiB(peak.Peak() - before), next.c_str(),
              static_cast<double>(admin->BytesReceived()) / 1048576.0, admin->Connected() ? "" : ", its channel closed");
}

void Pragma(const fs::path& executable) {
  std::printf("pragma: PRAGMA schema_version='' and PRAGMA journal_size_limit='' on the SQL console\n");
  Consolo consolo(executable);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  if (!Go(*admin, "SQLButton", "SQLPage")) throw std::runtime_error("the SQL console did not come");
  const std::string version = "PRAGMA schema_version";
  std::string versionBefore = QueryOne(consolo.Database(), version);
  size_t boxes = admin->MessageBoxes().size();
  RunStatement(consolo, *admin, "PRAGMA schema_version=''");
  std::string versionAfter = QueryOne(consolo.Database(), version);
  bool versionRefused = admin->MessageBoxes().size() > boxes;

  RunStatement(consolo, *admin, "PRAGMA journal_size_limit");
  std::string limitBefore = FirstValue(ResultText(*admin));
  boxes = admin->MessageBoxes().size();
  RunStatement(consolo, *admin, "PRAGMA journal_size_limit=''");
  bool limitRefused = admin->MessageBoxes().size() > boxes;
  RunStatement(consolo, *admin, "PRAGMA journal_size_limit");
  std::string limitAfter = FirstValue(ResultText(*admin));
  auto verdict = [](const std::string& a, const std::string& b, bool refused) {
    std::string text = a == b ? "unchanged" : "CHANGED";
    return text + (refused ? ", refused with a message" : "");
  };
  std::printf("    schema_version %s -> %s (%s); journal_size_limit %s -> %s (%s)\n", versionBefore.c_str(),
              versionAfter.c_str(), verdict(versionBefore, versionAfter, versionRefused).c_str(), limitBefore.c_str(),
              limitAfter.c_str(), verdict(limitBefore, limitAfter, limitRefused).c_str());
}

// On the users page of an administrator's session: Joe's account edited to
// the Admin flag given, through the Edit User dialog; true once the
// database holds it.
bool SetJoeAdmin(const Consolo& consolo, WireBrowser& admin, bool on) {
  int index = 2;  // the accounts in the order they were made: Admin, Guest, Joe, Peter, Bob
  auto rows = admin.Rows("List");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].empty() && rows[i][0] == "Joe") index = static_cast<int>(i);
  }
  if (!admin.Select("List", index) || !admin.WaitUntil([&] { return admin.Reachable("EditButton"); }, 10)) return false;
  if (!admin.Click("EditButton") || !admin.WaitUntil([&] { return admin.Reachable("CheckAdmin"); }, 10)) return false;
  // The dialog's button (Change) is found before the page's Add User.
  if (!admin.SetChecked("CheckAdmin", on) || !admin.Click("AddButton")) return false;
  return WaitForValue(consolo.Database(), "SELECT Admin FROM Users WHERE Login='Joe'", on ? "1" : "0", 10);
}

void Demoted(const fs::path& executable) {
  std::printf("demoted: Joe, an administrator, loses the Admin flag on another administrator's users page while "
              "logged in\n");
  Consolo consolo(executable);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  if (!Go(*admin, "UsersButton", "UsersPage") || !SetJoeAdmin(consolo, *admin, true)) {
    std::printf("    not run: Joe could not be made an administrator on the users page\n");
    return;
  }
  auto joe = LoggedIn(consolo, kSecondAdministrator, "Joe");
  const fs::path db = consolo.Database();
  const std::string count = "SELECT count(*) FROM BenchScratch";
  if (joe->CurrentPage() != "AdminPage" || !Go(*joe, "SQLButton", "SQLPage") ||
      !RunStatement(consolo, *joe, "CREATE TABLE BenchScratch(x)") ||
      !RunStatement(consolo, *joe, "INSERT INTO BenchScratch VALUES (1)") || QueryOne(db, count) != "1") {
    std::printf("    not run: Joe could not insert as an administrator (page %s)\n", joe->CurrentPage().c_str());
    return;
  }
  auto input = joe->IdOf("SQLInput");
  auto run = joe->IdOf("RunButton");
  if (!input || !run || !SetJoeAdmin(consolo, *admin, false)) {
    std::printf("    not run: Joe's Admin flag could not be cleared on the users page\n");
    return;
  }
  // The demoted browser still shows the console: its next Run, by the ids it has.
  joe->TypeInto(*input, "INSERT INTO BenchScratch VALUES (2)");
  joe->SendEvent(*run, "Action");
  consolo.WaitIdle(10);
  Sleep(0.5);
  std::string rows = QueryOne(db, count);
  std::printf("    demoted through the users page (Edit User, Admin unchecked); its next Run %s (%s rows in the "
              "scratch table); the session shows %s\n",
              rows == "2" ? "STILL RAN" : rows == "1" ? "was refused" : "gave an unexpected count", rows.c_str(),
              joe->CurrentPage().c_str());
}

void JsErrors(const fs::path& executable) {
  std::printf("jserrors: a visitor who never logged in posts 200 script-error reports of 60 KB\n");
  Consolo consolo(executable);
  WireBrowser visitor(consolo.Port(), UserAddress(0));
  if (!visitor.Open()) throw std::runtime_error("the visitor's page did not come");
  consolo.WaitIdle(10);
  long before = consolo.DatabaseBytes();
  // Nothing in it needs escaping: the token is URL-safe base64.
  const std::string body = "message=" + std::string(40000, 'm') + "&userdetails=" + std::string(20000, 'u') +
                           "&token=" + visitor.Token();
  const std::map<std::string, std::string> headers = {
      {"Origin", "http://127.0.0.1:" + std::to_string(consolo.Port())},
      {"Content-Type", "application/x-www-form-urlencoded"}};
  std::map<unsigned, int> statuses;
  auto start = Clock::now();
  for (int i = 0; i < 200 && Seconds(Clock::now() - start) < 60; ++i) {
    ++statuses[HttpRequest(consolo.Port(), visitor.Source(), "POST", "/_kzq/s/" + visitor.SessionIdentifier() + "/error",
                           body, headers, 10)
                   .status];
  }
  double took = Seconds(Clock::now() - start);
  consolo.WaitIdle(10);
  std::printf("    answers:");
  for (auto& [status, n] : statuses) std::printf(" %d x %u", n, status);
  std::printf(" in %.1f s; database.rsd %.1f KiB -> %.1f KiB (%+.2f MiB), %s reports stored\n", took,
              static_cast<double>(before) / 1024.0, static_cast<double>(consolo.DatabaseBytes()) / 1024.0,
              static_cast<double>(consolo.DatabaseBytes() - before) / 1048576.0,
              QueryOne(consolo.Database(), "SELECT count(*) FROM JavaScriptErrors").c_str());
}

void Upload(const fs::path& executable) {
  std::printf("upload: an administrator uploads 60 MiB through the file browser's upload dialog\n");
  Consolo consolo(executable);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  if (!Go(*admin, "FileBrowserButton", "FileBrowserPage") || !admin->Click("UploadButton") ||
      !admin->WaitUntil([&] { return admin->Reachable("FileUploader1"); }, 10)) {
    std::printf("    not run: the upload dialog did not open\n");
    return;
  }
  const size_t size = 60 * 1024 * 1024;
  std::string bytes(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(state >> 56);
  }
  const std::string uploader = *admin->IdOf("FileUploader1");
  admin->SendEvent(uploader, "FileAdded", Json::array({"f1", "bench-upload.bin", size, "application/octet-stream"}));
  if (!admin->WaitUntil([&] { return admin->Reachable("StartButton"); }, 10) || !admin->Click("StartButton") ||
      !admin->WaitUntil([&] { return !admin->UploadUrl(uploader).empty(); }, 10)) {
    std::printf("    not run: the upload was not started\n");
    return;
  }
  const std::string boundary = "----KzqConsoloBenchBoundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"bench-upload.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     bytes + "\r\n--" + boundary + "--\r\n";
  Clicker clicker(consolo);
  consolo.WaitIdle(10);
  clicker.Take();
  auto start = Clock::now();
  HttpAnswer answer = HttpRequest(consolo.Port(), admin->Source(), "POST", admin->UploadUrl(uploader), body,
                                  {{"Origin", "http://127.0.0.1:" + std::to_string(consolo.Port())},
                                   {"X-KZQ-Token", admin->Token()},
                                   {"Content-Type", "multipart/form-data; boundary=" + boundary}},
                                  120);
  double took = Seconds(Clock::now() - start);
  // The file may be written after the answer: it is looked for until it is whole.
  const fs::path target = consolo.Folder() / "bench-upload.bin";
  auto read = [&] {
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  bool exact = false;
  for (auto deadline = Clock::now() + std::chrono::seconds(30); !exact && Clock::now() < deadline; Sleep(0.2)) {
    std::error_code ec;
    if (fs::file_size(target, ec) == size && !ec) exact = read() == bytes;
  }
  consolo.WaitIdle(10);
  Clicker::Figures clicks = clicker.Take();
  std::printf("    answer %u in %.1f s; %s; the file's bytes %s\n", answer.status, took,
              ClickText(clicks, kHostileGoalMs).c_str(),
              exact ? "exact" : fs::exists(target) ? "DIFFER" : "not written");
}

void Stacks(const fs::path& executable) {
  std::printf("stacks: a user presses Raise NilObjectException and Raise OutOfBoundsException on the test page\n");
  Consolo consolo(executable);
  auto user = LoggedIn(consolo, UserAddress(0), "Guest");
  if (!Go(*user, "TestsButton", "TestPage")) throw std::runtime_error("the test page did not come");
  const std::vector<std::pair<std::string, std::string>> buttons = {
      {"NilObjectExceptionButton", "NilObjectExceptionButton_Action"},
      {"OutOfBoundsExceptionButton1", "OutOfBoundsExceptionButton1_Action"}};
  std::string line;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const auto& [button, handler] = buttons[i];
    if (!user->Click(button) ||
        !WaitForValue(consolo.Database(), "SELECT count(*) FROM Exceptions", std::to_string(i + 1), 10)) {
      line += "; " + button + ": nothing stored";
      continue;
    }
    std::string stack = QueryOne(consolo.Database(), "SELECT Stack FROM Exceptions ORDER BY rowid DESC LIMIT 1");
    // The stack and its Function as the exceptions page shows them.
    const std::vector<String> lines = consolo::ExceptionsPage::StackLines(String(stack));
    // Frames of the executable without a name: "Consolo+0x1ae6cf".
    size_t bare = std::count_if(lines.begin(), lines.end(),
                                [](const String& l) { return l.ToUTF8().rfind("Consolo+0x", 0) == 0; });
    const std::string function = consolo::ExceptionsPage::FunctionText(lines).ToUTF8();
    line += "; " + button + ": Function \"" + Shorten(function, 70) + "\", handler " +
            (stack.find(handler) != std::string::npos ? "named" : "NOT named") + ", " + std::to_string(lines.size()) +
            " frames, " + std::to_string(bare) + " bare Consolo+0x...";
  }
  std::printf("   %s\n", line.c_str() + 1);
}

void Password(const fs::path& executable) {
  std::printf("password: the object inspector's line for the password field of the login page\n");
  Consolo consolo(executable);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  const std::string& password = kPasswords.at("Admin");
  if (!Go(*admin, "ObjectInspectorButton", "ObjectsPage") ||
      !admin->WaitUntil([&] { return !admin->Rows("List").empty(); }, 10)) {
    std::printf("    not run: the object inspector did not come\n");
    return;
  }
  int index = -1;
  auto rows = admin->Rows("List");
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& name = rows[i].empty() ? std::string() : rows[i][0];
    if (name == "WebTextField" || (name.size() > 13 && name.compare(name.size() - 13, 13, ".WebTextField") == 0)) {
      index = static_cast<int>(i);
    }
  }
  if (index < 0 || !admin->Select("List", index) ||
      !admin->WaitUntil([&] { return admin->Reachable("ShowButton"); }, 10) ||
      !Go(*admin, "ShowButton", "ObjectDetailsPage") ||
      !admin->WaitUntil([&] { return !admin->Rows("List").empty(); }, 10)) {
    std::printf("    not run: the text fields could not be listed\n");
    return;
  }
  // Each password field's properties, as selecting its line shows them: its Text.
  std::vector<std::string> texts;
  rows = admin->Rows("List");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() < 3 || rows[i][2] != "WebControl: Passwort") continue;
    size_t before = admin->RowsReceived("DetailsList");
    if (!admin->Select("List", static_cast<int>(i)) ||
        !admin->WaitUntil([&] { return admin->RowsReceived("DetailsList") > before; }, 10)) {
      continue;
    }
    consolo.WaitIdle(5);
    for (const auto& detail : admin->Rows("DetailsList")) {
      if (detail.size() >= 2 && detail[0] == "Text") texts.push_back(detail[1]);
    }
  }
  std::printf("    %zu text fields listed; for a password of %zu characters the Text line reads", rows.size(),
              password.size());
  if (texts.empty()) std::printf(" nothing (no password field's Text found)");
  for (const std::string& text : texts) {
    size_t characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    std::printf(" \"%s\" (%zu characters)%s", Shorten(text, 40).c_str(), characters,
                text.find(password) != std::string::npos ? ", the PASSWORD ITSELF" : "");
  }
  std::printf("\n");
}


// Kills the process when its resident memory passes the limit, so that a
// build that would take the machine's memory is ended first.
class MemoryGuard {
 public:
  MemoryGuard(pid_t pid, long limitKiB) : pid_(pid), limit_(limitKiB) {
    thread_ = std::thread([this] {
      while (!stop_ && !killed_) {
        if (ResidentKiB(pid_) > limit_) {
          kill(pid_, SIGKILL);
          killed_ = true;
        }
        Sleep(0.02);
      }
    });
  }
  ~MemoryGuard() {
    stop_ = true;
    thread_.join();
  }
  MemoryGuard(const MemoryGuard&) = delete;
  MemoryGuard& operator=(const MemoryGuard&) = delete;
  std::string Text() const { return killed_ ? "; Consolo KILLED past 3 GiB resident" : ""; }

 private:
  pid_t pid_;
  long limit_;
  std::atomic<bool> stop_{false}, killed_{false};
  std::thread thread_;
};
constexpr long kMemoryGuardKiB = 3L * 1024 * 1024;

// Page views there and back (Tests, then Back on the test page), each
// round trip in ms; -1 for one that did not come within seconds, after
// which no more are made.
std::vector<double> PageViews(WireBrowser& browser, int views, double seconds) {
  std::vector<double> trips;
  for (int i = 0; i < views && browser.Connected(); ++i) {
    const bool home = browser.CurrentPage() == "UserPage";
    auto start = Clock::now();
    bool ok = Go(browser, home ? "TestsButton" : "Button2", home ? "TestPage" : "UserPage", seconds);
    trips.push_back(ok ? Seconds(Clock::now() - start) * 1000.0 : -1);
    if (!ok) break;
    Sleep(0.02);
  }
  return trips;
}
std::string TripsText(const std::vector<double>& trips) {
  std::vector<double> answered;
  for (double t : trips) {
    if (t >= 0) answered.push_back(t);
  }
  if (answered.empty()) return trips.empty() ? "no page views" : "page views NOT ANSWERED";
  char text[160];
  std::snprintf(text, sizeof text, "%zu page views, median %.1f ms, worst %.1f ms (goal %.0f ms)%s", answered.size(),
                Percentile(answered, 0.5), *std::max_element(answered.begin(), answered.end()), kPageViewGoalMs,
                answered.size() < trips.size() ? ", the next NOT ANSWERED" : "");
  return text;
}

// Writes 1,000 unread messages of 1 MiB from Bob to Joe into database.rsd
// beside Consolo (while it is idle); false with the reason when it could not.
bool WriteLargeMessages(const Consolo& consolo, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open(consolo.Database().c_str(), &db) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 10000);
  char* message = nullptr;
  sqlite3_exec(db,
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
               "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) "
               "SELECT replace(hex(zeroblob(524288)), '0', char(97 + x % 26)), datetime('now', 'localtime'), 0, "
               "'Bob', 'Joe' FROM c",
               nullptr, nullptr, &message);
  if (message != nullptr) {
    error = message;
    sqlite3_free(message);
  }
  sqlite3_close(db);
  return error.empty();
}

// Writes 6,000 messages of 60 KB and then 40,000 short ones into
// database.rsd beside Consolo (while it is idle); false with the reason when
// it could not.
bool WriteHistory(const Consolo& consolo, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open(consolo.Database().c_str(), &db) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 10000);
  for (const char* sql :
       {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6000) "
        "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) "
        "SELECT printf('%.61440c', char(97 + x % 26)), datetime('now', 'localtime'), 1, 'Bob', 'Joe' FROM c",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 40000) "
        "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) "
        "SELECT 'a short message ' || x, datetime('now', 'localtime'), 1, 'Joe', 'Bob' FROM c"}) {
    char* message = nullptr;
    sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (message != nullptr) {
      error = message;
      sqlite3_free(message);
      break;
    }
  }
  sqlite3_close(db);
  return error.empty();
}

void History(const fs::path& executable) {
  std::printf("history: an administrator searches the message history (6,000 messages of 60 KB, 40,000 short ones "
              "after them) for a word none holds\n");
  Consolo consolo(executable);
  std::string error;
  if (!WriteHistory(consolo, error)) {
    std::printf("    not run: the messages could not be written (%s)\n", error.c_str());
    return;
  }
  Clicker clicker(consolo);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  if (!Go(*admin, "MessagesButton", "MessagesPage", 60) ||
      !admin->WaitUntil([&] { return admin->Text("Info") == "100 messages."; }, 60)) {
    std::printf("    not run: the message history did not show (page %s)\n", admin->CurrentPage().c_str());
    return;
  }
  consolo.WaitIdle(30);
  clicker.Take();
  const auto search = admin->IdOf("Search");
  const auto start = Clock::now();
  double took = -1;
  if (search) {
    admin->TypeInto(*search, "nowhere");
    if (admin->WaitUntil([&] { return admin->Text("Info") == "0 messages."; }, 120)) took = Seconds(Clock::now() - start);
  }
  Clicker::Figures during = clicker.Take();
  std::printf("    the search %s; %s\n",
              took < 0 ? "did NOT end" : ("ended in " + std::to_string(static_cast<int>(took * 1000)) + " ms").c_str(),
              ClickText(during, 40).c_str());
}

void Inbox(const fs::path& executable) {
  std::printf("inbox: Bob (an ordinary user) sends forty 1 MiB messages to Admin from the home page, then Admin logs "
              "in; then 1,000 messages of 1 MiB wait for Joe\n");
  {
    Consolo consolo(executable);
    Clicker clicker(consolo);
    auto bob = LoggedIn(consolo, UserAddress(0), "Bob");
    consolo.WaitIdle(10);
    clicker.Take();
    const long before = consolo.Resident();
    PeakResident peak(consolo.Pid());
    MemoryGuard guard(consolo.Pid(), kMemoryGuardKiB);
    auto start = Clock::now();
    int sent = 0, refused = 0;
    std::string refusal;
    for (int i = 0; i < 40; ++i) {
      if (!bob->Click("MessageButton") ||
          !bob->WaitUntil([&] { return bob->Reachable("MessageToDialog.TextArea1"); }, 10)) {
        break;
      }
      const size_t boxes = bob->MessageBoxes().size();
      if (!bob->Type("MessageToDialog.TextArea1", std::string(1024 * 1024, static_cast<char>('a' + i % 26))) ||
          !bob->Click("MessageToDialog.SendButton")) {
        break;
      }
      ++sent;
      // Stored when the dialog goes; refused when a message box comes and it stays.
      bob->WaitUntil([&] { return !bob->Reachable("MessageToDialog") || bob->MessageBoxes().size() > boxes; }, 30);
      if (bob->MessageBoxes().size() > boxes) {
        ++refused;
        refusal = bob->MessageBoxes().back();
        bob->CloseDialog("MessageToDialog");
      }
    }
    const double sending = Seconds(Clock::now() - start);
    consolo.WaitIdle(30);
    const std::string stored = QueryOne(consolo.Database(), "SELECT count(*) FROM Messages");
    Clicker::Figures whileSending = clicker.Take();
    start = Clock::now();
    auto admin = std::make_unique<WireBrowser>(consolo.Port(), kAdministrator);
    const bool in = admin->Open() && admin->LogIn("Admin", kPasswords.at("Admin"), 120);
    const double login = Seconds(Clock::now() - start);
    consolo.WaitIdle(60);
    const size_t dialogs = admin->OpenDialogs("MessageFromUserDialog");
    Clicker::Figures whileLogin = clicker.Take();
    const long peakKiB = peak.Peak();
    if (in) Go(*admin, "LogoutButton", "LoginPage", 30);
    admin.reset();
    consolo.WaitIdle(20);
    Sleep(1);
    std::printf("    %d of 40 sent in %.1f s, %d refused%s, %s stored; %s\n", sent, sending, refused,
                refusal.empty() ? "" : (" (\"" + Shorten(refusal, 100) + "\")").c_str(), stored.c_str(),
                ClickText(whileSending, kHostileGoalMs).c_str());
    std::printf("    Admin's login %s in %.2f s (goal 3 s), %zu messages popped up; %s; resident peak %+.1f MiB (goal "
                "under 128 MiB), %+.1f MiB after Admin logged out%s\n",
                in ? "came" : "did NOT come", login, dialogs, ClickText(whileLogin, kHostileGoalMs).c_str(),
                MiB(peakKiB - before),
                MiB(consolo.Resident() - before), guard.Text().c_str());
  }
  {
    Consolo consolo(executable);
    std::string error;
    if (!WriteLargeMessages(consolo, error)) {
      std::printf("    not run: the 1,000 messages could not be written (%s)\n", error.c_str());
      return;
    }
    const double gib = static_cast<double>(consolo.DatabaseBytes()) / (1024.0 * 1024.0 * 1024.0);
    Clicker clicker(consolo);
    consolo.WaitIdle(60);
    clicker.Take();
    Sleep(10);
    Clicker::Figures others = clicker.Take();
    const long before = consolo.Resident();
    PeakResident peak(consolo.Pid());
    MemoryGuard guard(consolo.Pid(), kMemoryGuardKiB);
    auto start = Clock::now();
    auto joe = std::make_unique<WireBrowser>(consolo.Port(), UserAddress(1));
    const bool in = joe->Open() && joe->LogIn("Joe", kPasswords.at("Joe"), 60);
    const double login = Seconds(Clock::now() - start);
    const size_t dialogs = in ? joe->OpenDialogs("MessageFromUserDialog") : 0;
    const std::vector<double> views = in ? PageViews(*joe, 20, 60) : std::vector<double>();
    Clicker::Figures whileJoe = clicker.Take();
    const long peakKiB = peak.Peak();
    joe.reset();
    consolo.WaitIdle(20);
    Sleep(1);
    std::printf("    database.rsd %.2f GiB; Peter's page views (%s)\n", gib, ClickText(others, kPageViewGoalMs).c_str());
    std::printf("    Joe's login %s in %.2f s, %zu messages popped up; Joe's %s; Peter's %s; resident peak %+.1f MiB, "
                "%+.1f MiB after Joe left%s\n",
                in ? "came" : "did NOT come", login, dialogs, TripsText(views).c_str(),
                ClickText(whileJoe, kPageViewGoalMs).c_str(),
                MiB(peakKiB - before), MiB(consolo.Resident() - before), guard.Text().c_str());
  }
}

// A wrong password for the login on a browser's login page: the answer's
// round trip in seconds, or -1 when no message box came within seconds.
double WrongPassword(WireBrowser& browser, const std::string& login, int n, double seconds) {
  const size_t boxes = browser.MessageBoxes().size();
  if (!browser.Type("Login", login) || !browser.WaitUntil([&] { return browser.Reachable("LoginButton"); }, 10) ||
      !browser.Type("Passwort", "guess-" + std::to_string(n))) {
    return -1;
  }
  auto start = Clock::now();
  if (!browser.Click("LoginButton")) return -1;
  if (!browser.WaitUntil([&] { return browser.MessageBoxes().size() > boxes; }, seconds)) return -1;
  return Seconds(Clock::now() - start);
}

// The nth guesser's source address: 127.1.0.1 on, a new one for every guess.
std::string GuesserAddress(long n) {
  return "127." + std::to_string(1 + n / 65025) + "." + std::to_string(n / 255 % 255) + "." + std::to_string(n % 255 + 1);
}

// The right password on a browser's login page: seconds from the click to
// the home page, or -1 when it did not come within seconds.
double RightPassword(WireBrowser& browser, const std::string& login, double seconds) {
  if (!browser.WaitForPage("LoginPage", 10) || !browser.Type("Login", login) ||
      !browser.WaitUntil([&] { return browser.Reachable("LoginButton"); }, 10) ||
      !browser.Type("Passwort", kPasswords.at(login))) {
    return -1;
  }
  auto start = Clock::now();
  if (!browser.Click("LoginButton")) return -1;
  if (!browser.WaitUntil([&] { return browser.CurrentPage() == "AdminPage" || browser.CurrentPage() == "UserPage"; },
                         seconds)) {
    return -1;
  }
  return Seconds(Clock::now() - start);
}

std::string SecondsText(double seconds) {
  char text[40];
  if (seconds < 0) return "did NOT log in";
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// The owner's browser logs in once before the guessing: the cookies it keeps.
WireBrowser::Cookies OwnersCookies(const Consolo& consolo) {
  WireBrowser before(consolo.Port(), kAdministrator);
  if (!before.Open() || !before.LogIn("Admin", kPasswords.at("Admin"))) {
    throw std::runtime_error("the owner could not log in before the guessing");
  }
  before.WaitUntil([&] { return before.HeldCookies().count("KnownBrowser") != 0; }, 5);
  return before.HeldCookies();
}

// (a) to (c): a guesser with a new address for every guess, four at a time,
// and the owner's logins beside it.
void GuessesFromEveryAddress(const fs::path& executable) {
  Consolo consolo(executable);
  const WireBrowser::Cookies known = OwnersCookies(consolo);
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<double> answers;  // seconds since the start
  std::string lastGuesser;      // the address of the last guess answered
  std::atomic<long> next{0}, refused{0};
  const auto start = Clock::now();
  auto tenth = [&] { return answers.size() >= 10 ? answers[9] : -1.0; };
  // Guesses begin for 60 s, and until the minute after the tenth answer is over.
  auto guessing = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    const double now = Seconds(Clock::now() - start);
    return now < 150 && (now < 60 || (tenth() >= 0 && now < tenth() + 60));
  };
  std::vector<std::thread> guessers;
  for (int lane = 0; lane < 4; ++lane) {
    guessers.emplace_back([&] {
      while (guessing()) {
        const long n = next++;
        const std::string address = GuesserAddress(n);
        WireBrowser guess(consolo.Port(), address);
        if (!guess.Open() || WrongPassword(guess, "Admin", static_cast<int>(n), 40) < 0) {
          ++refused;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(Seconds(Clock::now() - start));
        lastGuesser = address;
        answered.notify_all();
      }
    });
  }
  // Each of the owner's logins begins right after a guess's answer, once the
  // first ten are answered: when the account's wait is longest.
  auto afterAnAnswer = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    answered.wait_for(lock, std::chrono::seconds(60), [&] { return answers.size() >= 10; });
    const size_t seen = answers.size();
    answered.wait_for(lock, std::chrono::seconds(40), [&] { return answers.size() > seen; });
    return lastGuesser;
  };
  afterAnAnswer();
  double fromOwn = -1, fromGuessers = -1, firstTime = -1;
  {
    WireBrowser owner(consolo.Port(), kAdministrator, known);
    if (owner.Open()) fromOwn = RightPassword(owner, "Admin", 60);
  }
  const std::string guesserAddress = afterAnAnswer();
  {
    WireBrowser owner(consolo.Port(), guesserAddress, known);
    if (owner.Open()) fromGuessers = RightPassword(owner, "Admin", 60);
  }
  afterAnAnswer();
  {
    WireBrowser owner(consolo.Port(), kSecondAdministrator);
    if (owner.Open()) firstTime = RightPassword(owner, "Admin", 60);
  }
  for (auto& t : guessers) t.join();
  const double first = tenth();
  const size_t inTheMinute =
      first < 0 ? 0 : std::count_if(answers.begin() + 10, answers.end(), [&](double t) { return t <= first + 60; });
  std::printf("    (a) a new address for every guess, four at a time: %zu guesses answered (%ld not) in %.0f s, the "
              "first ten in %.1f s, %zu in the minute after them (goal at most 30)\n",
              answers.size(), refused.load(), answers.empty() ? 0.0 : answers.back(), first, inTheMinute);
  std::printf("    (b) meanwhile the owner's browser that logged in before (%s): from %s %s, from a guesser's address "
              "%s %s (goal within 1 s)\n",
              known.count("KnownBrowser") != 0 ? "its cookie kept" : "no cookie to keep", kAdministrator,
              SecondsText(fromOwn).c_str(), guesserAddress.c_str(), SecondsText(fromGuessers).c_str());
  std::printf("    (c) meanwhile a first-time browser of the owner from %s: %s (goal within 30 s)\n",
              kSecondAdministrator, SecondsText(firstTime).c_str());
}

// (d): a burst of failures from many addresses, then SIGTERM.
void FailuresBeforeTheEnd(const fs::path& executable) {
  Consolo consolo(executable);
  // A hundred browsers from addresses of their own, three names each.
  std::atomic<long> failed{0};
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int lane = 0; lane < 4; ++lane) {
    threads.emplace_back([&] {
      for (int n = next++; n < 100; n = next++) {
        WireBrowser browser(consolo.Port(), "127.3.0." + std::to_string(n + 1));
        if (!browser.Open()) continue;
        for (int name = 0; name < 3; ++name) {
          if (WrongPassword(browser, "user" + std::to_string(n * 3 + name), n, 30) >= 0) ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto signalled = Clock::now();
  const bool ended = consolo.Terminate(30);
  const double took = Seconds(Clock::now() - signalled);
  long logged = 0;
  bool closed = false, after = false;
  std::ifstream log(consolo.Folder() / "log.txt");
  for (std::string line; std::getline(log, line);) {
    long here = 0;
    if (line.rfind("Failed login of ", 0) == 0) here = 1;
    if (line.rfind("Failed logins: ", 0) == 0) here = std::atol(line.c_str() + 15);
    if (closed && here > 0) after = true;
    if (!closed) logged += here;
    if (line == "App close") closed = true;
  }
  std::printf("    (d) SIGTERM right after a burst of %ld failures: %s in %.1f s; log.txt holds %ld of them, one by one "
              "or summed, before \"App close\"%s (goal all %ld)\n",
              failed.load(), ended ? "ended" : "did NOT end", took, logged, after ? " (some after it)" : "",
              failed.load());
}

// log.txt followed as Consolo writes it: each line with the seconds, since
// the start, at which it was read (within 50 ms of its writing).
class LogFollower {
 public:
  explicit LogFollower(fs::path path) : path_(std::move(path)), start_(Clock::now()) {
    thread_ = std::thread([this] {
      std::string partial;
      std::streamoff offset = 0;
      while (!stop_) {
        std::ifstream file(path_, std::ios::binary);
        if (file && file.seekg(offset)) {
          std::string chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
          offset += static_cast<std::streamoff>(chunk.size());
          partial += chunk;
          const double now = Seconds(Clock::now() - start_);
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
            lines_.emplace_back(now, partial.substr(0, end));
          }
        }
        Sleep(0.05);
      }
    });
  }
  ~LogFollower() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::pair<double, std::string>> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  fs::path path_;
  Clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<std::pair<double, std::string>> lines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<int> gInFlight;

// (e): K guesses in flight, the right password once a second beside them.
void GuessesInFlight(const fs::path& executable, int k) {
  Consolo consolo(executable);
  const WireBrowser::Cookies known = OwnersCookies(consolo);
  Clicker clicker(consolo);
  consolo.WaitIdle(10);
  clicker.Take();
  const long residentBefore = consolo.Resident();
  PeakResident peak(consolo.Pid());
  LogFollower log(consolo.Folder() / "log.txt");
  const auto start = Clock::now();
  constexpr double kGuessing = 60;
  std::atomic<bool> guessing{true};
  std::atomic<long> next{0}, answered{0}, unanswered{0}, rightTried{0}, rightIn{0};
  std::mutex mutex;
  std::string lastGuesser;
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < k; ++lane) {
    lanes.emplace_back([&] {
      while (guessing) {
        const long n = next++;
        const std::string address = GuesserAddress(n);
        WireBrowser guess(consolo.Port(), address);
        if (!guess.Open(30) || WrongPassword(guess, "Admin", static_cast<int>(n), 60) < 0) {
          ++unanswered;
          Sleep(0.1);
          continue;
        }
        ++answered;
        std::lock_guard<std::mutex> lock(mutex);
        lastGuesser = address;
      }
    });
  }
  // The right password once a second, each from a new address without a cookie.
  std::vector<std::thread> right;
  Clicker::Figures atTheStart;  // the clicks of the first 10 s, while the K attempts are first made
  for (int i = 0; Seconds(Clock::now() - start) < kGuessing; ++i) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i));
    if (Seconds(Clock::now() - start) >= kGuessing) break;
    if (i == 10) atTheStart = clicker.Take();
    right.emplace_back([&, i] {
      WireBrowser owner(consolo.Port(), "127.200." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
      ++rightTried;
      if (!owner.Open(30) || !owner.Type("Login", "Admin") ||
          !owner.WaitUntil([&] { return owner.Reachable("LoginButton"); }, 10) ||
          !owner.Type("Passwort", kPasswords.at("Admin")) || !owner.Click("LoginButton")) {
        return;
      }
      // Logged in, or answered as a failure is.
      owner.WaitUntil([&] { return owner.CurrentPage() == "AdminPage" || !owner.MessageBoxes().empty(); }, 60);
      if (owner.CurrentPage() == "AdminPage") ++rightIn;
    });
    // The owner's known browser, from its address at 20 s and from a guesser's at 40 s.
    if (i == 20 || i == 40) {
      right.emplace_back([&, i] {
        std::string address = kAdministrator;
        if (i == 40) {
          std::lock_guard<std::mutex> lock(mutex);
          address = lastGuesser;
        }
        WireBrowser owner(consolo.Port(), address, known);
        const double took = owner.Open(30) ? RightPassword(owner, "Admin", 60) : -1;
        std::lock_guard<std::mutex> lock(mutex);
        std::printf("    K=%d: the owner's known browser from %s at %d s: %s (goal within 1 s)\n", k, address.c_str(), i,
                    SecondsText(took).c_str());
      });
    }
  }
  guessing = false;
  const long residentAtTheEnd = consolo.Resident();
  for (auto& t : lanes) t.join();
  for (auto& t : right) t.join();
  // Every guess and every right-password attempt waiting answered.
  const double answeredAll = Seconds(Clock::now() - start) - kGuessing;
  const Clicker::Figures clicks = clicker.Take();
  // A first-time browser of the owner, 35 s after the guessing stopped.
  std::this_thread::sleep_until(start + std::chrono::seconds(static_cast<long>(kGuessing) + 35));
  double firstTime = -1;
  {
    WireBrowser owner(consolo.Port(), kSecondAdministrator);
    if (owner.Open(30)) firstTime = RightPassword(owner, "Admin", 60);
  }
  consolo.WaitIdle(5);
  // The checks, as log.txt tells them when it was read: a failure's own
  // line, a sum of a minute's failures, a login of the right password.
  std::vector<double> checks;
  long summed = 0, unchecked = 0;
  std::vector<std::pair<double, long>> sums;
  for (const auto& [at, line] : log.Lines()) {
    if (line.rfind("Failed login of ", 0) == 0 || line.rfind("Login of Admin from 127.200.", 0) == 0) {
      checks.push_back(at);
    } else if (line.rfind("Failed logins: ", 0) == 0) {
      const long n = std::atol(line.c_str() + 15);
      sums.emplace_back(at, n);
      summed += n;
      // "...; N attempts answered unchecked while others waited (...)"
      const size_t told = line.find(" answered unchecked while others waited");
      const size_t count = told == std::string::npos ? told : line.rfind("; ", told);
      if (count != std::string::npos) unchecked += std::atol(line.c_str() + count + 2);
    }
  }
  std::sort(checks.begin(), checks.end());
  const double tenth = checks.size() >= 10 ? checks[9] : -1;
  long inTheMinute = 0;
  if (tenth >= 0) {
    inTheMinute = std::count_if(checks.begin() + 10, checks.end(), [&](double t) { return t <= tenth + 60; });
    // A sum line tells the minute before it: counted whole when that minute
    // reaches into the one after the tenth check.
    for (const auto& [at, n] : sums) {
      if (at > tenth && at - 60 <= tenth + 60) inTheMinute += n;
    }
  }
  std::printf("    K=%d: %ld guesses answered (%ld not), %ld attempts with the right password (%ld logged in); %zu "
              "checks logged one by one and %ld summed, %ld answered unchecked; %ld checks in the minute after the "
              "first ten (at %.1f s; goal at most 30); every waiting attempt answered %.1f s after the guessing "
              "stopped (goal within 30 s)\n",
              k, answered.load(), unanswered.load(), rightTried.load(), rightIn.load(), checks.size(), summed,
              unchecked, inTheMinute, tenth, answeredAll);
  std::printf("    K=%d: a first-time browser of the owner 35 s after the guessing stopped: %s; resident %+.1f MiB at "
              "the end of the guessing, peak %+.1f MiB (goal within 64 MiB); another user's %s in the first 10 s, %s "
              "after them\n",
              k, SecondsText(firstTime).c_str(), MiB(residentAtTheEnd - residentBefore),
              MiB(peak.Peak() - residentBefore), ClickText(atTheStart, kHostileGoalMs).c_str(),
              ClickText(clicks, kHostileGoalMs).c_str());
}

void Logins(const fs::path& executable) {
  if (!gInFlight.empty()) {
    std::printf("logins: K guesses for Admin in flight at once for 60 s, each from a new address, and the right "
                "password once a second from a new address without a cookie\n");
    for (int k : gInFlight) {
      try {
        GuessesInFlight(executable, k);
      } catch (const std::exception& e) {
        std::printf("    K=%d: not run: %s\n", k, e.what());
      }
    }
    return;
  }
  std::printf("logins: a visitor tries wrong passwords for Admin: one browser, 300 tries (at most 100 s); then 50 "
              "browsers for 10 s; Admin logs in from another address meanwhile\n");
  Consolo consolo(executable);
  const std::string guesser = UserAddress(0);
  WireBrowser one(consolo.Port(), guesser);
  if (!one.Open()) throw std::runtime_error("the login page did not come");
  std::vector<double> answered;  // seconds since the first try
  auto start = Clock::now();
  double adminLogin = -1;
  std::thread admin;
  for (int i = 0; i < 300 && Seconds(Clock::now() - start) < 100; ++i) {
    const double left = 100 - Seconds(Clock::now() - start);
    if (WrongPassword(one, "Admin", i, std::max(left, 0.1)) < 0) break;
    answered.push_back(Seconds(Clock::now() - start));
    // Once the guesser has had ten answers, the administrator logs in from elsewhere.
    if (answered.size() == 10) {
      admin = std::thread([&] {
        auto begin = Clock::now();
        WireBrowser browser(consolo.Port(), kAdministrator);
        if (browser.Open() && browser.LogIn("Admin", kPasswords.at("Admin"), 60)) {
          adminLogin = Seconds(Clock::now() - begin);
        }
      });
    }
  }
  if (admin.joinable()) admin.join();
  const double tenth = answered.size() >= 10 ? answered[9] : -1;
  const size_t inTheMinute =
      tenth < 0 ? 0 : std::count_if(answered.begin() + 10, answered.end(), [&](double t) { return t <= tenth + 60; });
  std::printf("    one browser: %zu answers in %.1f s; the first ten in %.1f s, %zu in the minute after them (goal at "
              "most 30); Admin from %s: %s\n",
              answered.size(), answered.empty() ? 0.0 : answered.back(), tenth, inTheMinute, kAdministrator,
              adminLogin < 0 ? "did NOT log in" : (std::to_string(adminLogin).substr(0, 5) + " s to the hub").c_str());

  std::atomic<long> answers{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<WireBrowser>> browsers;
  for (int i = 0; i < 50; ++i) {
    browsers.push_back(std::make_unique<WireBrowser>(consolo.Port(), guesser));
    if (!browsers.back()->Open()) throw std::runtime_error("a guesser's login page did not come");
  }
  start = Clock::now();
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; !stop; ++n) {
        const double left = 10 - Seconds(Clock::now() - start);
        if (left <= 0 || WrongPassword(*browsers[static_cast<size_t>(i)], "Admin", 1000 + n, left) < 0) break;
        if (Seconds(Clock::now() - start) <= 10) ++answers;
      }
    });
  }
  for (auto& t : threads) t.join();
  browsers.clear();
  consolo.WaitIdle(10);
  std::ifstream log(consolo.Folder() / "log.txt");
  size_t failed = 0, summed = 0, passwords = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("Failed login of ", 0) == 0) ++failed;
    if (line.rfind("Failed logins: ", 0) == 0) ++summed;
    if (line.find("guess-") != std::string::npos) ++passwords;
  }
  std::printf("    50 browsers: %ld answers in 10 s; log.txt: %zu failed logins one by one, %zu lines summing them, %zu "
              "lines with a typed password\n",
              answers.load(), failed, summed, passwords);
  GuessesFromEveryAddress(executable);
  FailuresBeforeTheEnd(executable);
}

// A PNG of noise, width x height: about four bytes a pixel.
std::string NoisePNG(int width, int height) {
  Picture picture(width, height);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (uint8_t& byte : picture.Pixels()) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<uint8_t>(state >> 56);
  }
  return std::string(picture.GetData(Picture::Format::PNG).Bytes());
}

void InkvaleSaves(const fs::path& executable) {
  std::printf("inkvale: a visitor sends one PNG as the signature and presses \"Save to DB\" 300 times\n");
  const fs::path inkvale = executable.parent_path() / "Inkvale";
  if (!fs::exists(inkvale)) {
    std::printf("    not run: no Inkvale beside %s\n", executable.c_str());
    return;
  }
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{300, 232}, {450, 450}}) {
    Consolo server(inkvale);
    WireBrowser visitor(server.Port(), UserAddress(0));
    if (!visitor.Open() || visitor.CurrentPage() != "MainPage") {
      std::printf("    not run: the desktop page did not come\n");
      return;
    }
    const std::string png = NoisePNG(width, height);
    auto pad = visitor.IdOf("mySignature");
    if (!pad) throw std::runtime_error("no signature pad");
    visitor.SendEvent(*pad, "Changed", Json::array({"data:image/png;base64," + EncodeBase64(String(png)).ToUTF8()}));
    server.WaitIdle(10);
    const fs::path store = server.Folder() / "test.db";
    std::error_code ec;
    const auto before = static_cast<long>(fs::file_size(store, ec));
    auto start = Clock::now();
    for (int i = 0; i < 300; ++i) {
      if (!visitor.Click("SaveButton")) break;
    }
    server.WaitIdle(30);
    const double took = Seconds(Clock::now() - start);
    const auto after = static_cast<long>(fs::file_size(store, ec));
    std::map<std::string, int> boxes;
    for (const std::string& box : visitor.MessageBoxes()) ++boxes[Shorten(box, 70)];
    std::string told;
    for (const auto& [text, n] : boxes) told += ", " + std::to_string(n) + " x \"" + text + "\"";
    std::printf("    a %dx%d PNG of %.0f KiB: test.db %+.1f MiB (goal under 64 MiB) in %.1f s, %s rows%s\n", width, height,
                static_cast<double>(png.size()) / 1024.0, static_cast<double>(after - before) / 1048576.0, took,
                QueryOne(store, "SELECT count(*) FROM Pictures").c_str(), told.c_str());
  }
}

// The clicking session of Clicker in a child process of its own, so that the
// attack's browsers in this process take none of its processor time; forked
// before this process starts a thread. Take asks it for the figures since
// the last Take.
class ClickerProcess {
 public:
  explicit ClickerProcess(const Consolo& consolo) {
    int down[2], up[2];
    if (pipe(down) != 0) throw std::runtime_error("pipe failed");
    if (pipe(up) != 0) {
      close(down[0]);
      close(down[1]);
      throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(down[1]);
      close(up[0]);
      int status = 0;
      try {
        Clicker clicker(consolo);
        char command = 0;
        while (read(down[0], &command, 1) == 1) {
          Clicker::Figures figures = clicker.Take();
          if (write(up[1], &figures, sizeof figures) != sizeof figures) break;
        }
      } catch (const std::exception& e) {
        std::printf("    the clicking session: %s\n", e.what());
        status = 1;
      }
      // Nothing of the parent's (Consolo's object) is destroyed here.
      _exit(status);
    }
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~ClickerProcess() {
    close(to_);
    close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ClickerProcess(const ClickerProcess&) = delete;
  ClickerProcess& operator=(const ClickerProcess&) = delete;

  Clicker::Figures Take() {
    Clicker::Figures figures;
    const char command = 't';
    if (write(to_, &command, 1) != 1 || read(from_, &figures, sizeof figures) != sizeof figures) {
      throw std::runtime_error("the clicking session ended");
    }
    return figures;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// ---- a year of data ----------------------------------------------------------------

// The size of the year attack's data: --scale and --accounts.
YearSize& YearOptions() {
  static YearSize size;
  return size;
}

// The worst click beside the pages of a year's data should stay under this;
// 250 ms (kHostileGoalMs) is the most it may take.
constexpr double kYearGoalMs = 50;
// The longest wait for a page's rows or a download.
constexpr double kYearWait = 300;

// 1234567 as "1,234,567".
std::string Grouped(long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return (n < 0 ? "-" : "") + digits;
}

// A copy of a database that Consolo has open, made with SQLite's backup;
// throws when it could not be made.
void CopyDatabase(const fs::path& from, const fs::path& to) {
  sqlite3 *source = nullptr, *target = nullptr;
  int rc = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_open(to.c_str(), &target);
  std::string error;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(source, 10000);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (backup == nullptr) {
      error = sqlite3_errmsg(target);
    } else {
      while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) Sleep(0.1);
      if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
      sqlite3_backup_finish(backup);
    }
  } else {
    error = sqlite3_errstr(rc);
  }
  sqlite3_close(source);
  sqlite3_close(target);
  if (!error.empty()) throw std::runtime_error("the database could not be copied: " + error);
}

// The year's data of that size for the tables and indexes the Consolo given
// makes: built once into a folder under /tmp named after both (the
// database.rsd a new Consolo made, copied, then filled) and taken from there
// on later runs.
fs::path YearCache(const fs::path& executable, const YearSize& size) {
  fs::path cache;
  {
    Consolo fresh(executable);
    fresh.WaitIdle(10);
    std::string schema;
    for (const std::string& sql :
         Query(fresh.Database(), "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master "
                                 "ORDER BY type, name")) {
      schema += sql + "\n";
    }
    char name[128];
    std::snprintf(name, sizeof name, "v%d-scale%.4f-accounts%d-schema%016zx", kYearDataVersion, size.scale,
                  size.accounts, std::hash<std::string>()(schema));
    cache = fs::temp_directory_path() / "kzq-consolo-year" / name;
    if (fs::exists(cache / "complete")) {
      std::printf("    the data from %s (remove it to build them anew)\n", cache.c_str());
      return cache;
    }
    fs::remove_all(cache);
    fs::create_directories(cache);
    CopyDatabase(fresh.Database(), cache / "database.rsd");
  }
  const auto start = Clock::now();
  try {
    BuildYear(cache, size);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(cache, ec);
    throw;
  }
  std::ofstream(cache / "complete") << "built\n";
  std::printf("    the data built in %.1f s into %s\n", Seconds(Clock::now() - start), cache.c_str());
  return cache;
}

// One step of the year attack: from a moment Consolo is idle, the clicks and
// its resident memory (and the peak) until it is idle again after the step.
class YearStep {
 public:
  YearStep(const Consolo& consolo, ClickerProcess& clicker) : consolo_(consolo), clicker_(clicker) {
    consolo_.WaitIdle(30);
    clicker_.Take();
    before_ = consolo_.Resident();
    peak_ = std::make_unique<PeakResident>(consolo_.Pid());
    start_ = Clock::now();
  }
  // Seconds since the step began.
  double Since() const { return Seconds(Clock::now() - start_); }
  // Seconds left of the longest wait.
  double Left() const { return std::max(0.1, kYearWait - Since()); }
  void End() {
    consolo_.WaitIdle(60);
    clicks_ = clicker_.Take();
    peakKiB_ = peak_->Peak();
    peak_.reset();
    afterKiB_ = consolo_.Resident();
  }
  long Before() const { return before_; }
  long Peak() const { return peakKiB_; }
  long After() const { return afterKiB_; }

  std::string ClicksText() const {
    char text[200];
    std::snprintf(text, sizeof text, "worst click %.0f ms (goal %.0f ms, at most %.0f), median %.1f ms of %zu%s",
                  clicks_.worst, kYearGoalMs, kHostileGoalMs, clicks_.median, clicks_.clicks,
                  clicks_.failures > 0 ? (", " + std::to_string(clicks_.failures) + " unanswered").c_str() : "");
    return text;
  }
  // The resident peak and what stays, from before the step.
  std::string MemoryText() const {
    char text[120];
    std::snprintf(text, sizeof text, "resident %+.1f MiB at the peak, %+.1f MiB after", MiB(peakKiB_ - before_),
                  MiB(afterKiB_ - before_));
    return text;
  }

 private:
  const Consolo& consolo_;
  ClickerProcess& clicker_;
  long before_ = 0, peakKiB_ = 0, afterKiB_ = 0;
  std::unique_ptr<PeakResident> peak_;
  Clock::time_point start_;
  Clicker::Figures clicks_;
};

// "1.23 s", or that it did not come.
std::string Took(double seconds) {
  if (seconds < 0) return "did NOT come within " + std::to_string(static_cast<int>(kYearWait)) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Whether a viewer's rows are the newest of the year, newest first: the
// year's newest row among the first ten (Consolo's own log lines of this
// run come before it in the log) and the time stamps falling.
std::string NewestText(const std::vector<std::vector<std::string>>& rows, const ViewerFacts& facts) {
  const std::string text = facts.newestText.substr(0, WireBrowser::kCellBytes);
  int at = -1;
  for (size_t i = 0; i < std::min<size_t>(rows.size(), 10) && at < 0; ++i) {
    if (rows[i].size() > 1 && rows[i][0] == facts.newestTime && rows[i][1] == text) at = static_cast<int>(i);
  }
  const bool falling = std::is_sorted(rows.rbegin(), rows.rend(), [](const auto& a, const auto& b) {
    return (a.empty() ? std::string() : a[0]) < (b.empty() ? std::string() : b[0]);
  });
  std::string said = at < 0 ? "the year's newest row NOT among the first ten"
                     : at == 0 ? "the year's newest first"
                               : "the year's newest in row " + std::to_string(at + 1);
  return said + (falling ? "" : ", NOT newest first");
}

struct YearViewer {
  const char* title;   // "script errors"
  const char* button;  // on the hub
  const char* page;
  const char* suffix;  // of the count line
  const ViewerFacts& facts;
};

// Opens a viewer from the hub, then changes its search text once, and goes back.
void OpenViewer(const Consolo& consolo, ClickerProcess& clicker, WireBrowser& admin, const YearViewer& viewer) {
  const ViewerFacts& facts = viewer.facts;
  {
    const size_t rows = static_cast<size_t>(std::min(100L, facts.rows));
    const std::string count = std::to_string(rows) + viewer.suffix;
    YearStep step(consolo, clicker);
    double page = -1, filled = -1;
    if (admin.Click(viewer.button) && admin.WaitForPage(viewer.page, step.Left())) {
      page = step.Since();
      if (admin.WaitUntil([&] { return admin.Text("Info") == count && admin.RowCount("List") == rows; },
                          step.Left())) {
        filled = step.Since();
      }
    }
    step.End();
    const auto listed = admin.Rows("List");
    std::printf("    %s, %s rows: the page in %s, its %zu rows in %s (%zu listed, \"%s\"; %s); %s; %s\n", viewer.title,
                Grouped(facts.rows).c_str(), Took(page).c_str(), rows, Took(filled).c_str(), listed.size(),
                admin.Text("Info").c_str(), NewestText(listed, facts).c_str(), step.ClicksText().c_str(),
                step.MemoryText().c_str());
  }
  {
    const size_t rows = static_cast<size_t>(facts.found);
    const std::string count = std::to_string(rows) + viewer.suffix;
    const auto search = admin.IdOf("Search");
    YearStep step(consolo, clicker);
    const size_t received = admin.RowsReceived("List");
    double filled = -1;
    if (search && admin.CurrentPage() == viewer.page) {
      admin.TypeInto(*search, facts.word);
      if (admin.WaitUntil(
              [&] {
                return admin.Text("Info") == count && admin.RowsReceived("List") >= received + rows &&
                       admin.RowCount("List") == rows;
              },
              step.Left())) {
        filled = step.Since();
      }
    }
    step.End();
    std::printf("      its search for %s: %zu found in %s (%zu listed, \"%s\"); %s; %s\n", facts.word.c_str(), rows,
                Took(filled).c_str(), admin.RowCount("List"), admin.Text("Info").c_str(), step.ClicksText().c_str(),
                step.MemoryText().c_str());
  }
  if (!Go(admin, "BackButton", "AdminPage", kYearWait)) {
    throw std::runtime_error(std::string(viewer.page) + " did not go back");
  }
}

void OpenUsers(const Consolo& consolo, ClickerProcess& clicker, WireBrowser& admin, const YearFacts& facts) {
  const size_t rows = static_cast<size_t>(facts.accounts);
  YearStep step(consolo, clicker);
  double page = -1, filled = -1;
  if (admin.Click("UsersButton") && admin.WaitForPage("UsersPage", step.Left())) {
    page = step.Since();
    if (admin.WaitUntil([&] { return admin.RowCount("List") == rows; }, step.Left())) filled = step.Since();
  }
  step.End();
  const auto listed = admin.AllRows("List", 60).value_or(std::vector<std::vector<std::string>>());
  const long marked = std::count_if(listed.begin(), listed.end(),
                                    [](const auto& row) { return row.size() > 1 && row[1] == "\u2714"; });
  const bool first = !listed.empty() && listed[0].size() > 1 && listed[0][0] == "Admin" && listed[0][1] == "\u2714";
  const bool back = Go(admin, "BackButton", "AdminPage", kYearWait);
  consolo.WaitIdle(30);
  Sleep(2);
  const long left = consolo.Resident();
  std::printf("    users, %s accounts (%s marked deleted): the page in %s, its %s rows in %s (%s listed, %s of %s "
              "administrators marked, %s); %s; %s, %+.1f MiB after the page was left\n",
              Grouped(facts.accounts).c_str(), Grouped(facts.users - facts.accounts).c_str(), Took(page).c_str(),
              Grouped(facts.accounts).c_str(), Took(filled).c_str(), Grouped(static_cast<long>(listed.size())).c_str(),
              Grouped(marked).c_str(), Grouped(facts.administrators).c_str(),
              first ? "Admin first" : "NOT Admin first", step.ClicksText().c_str(), step.MemoryText().c_str(),
              MiB(left - step.Before()));
  if (!back) throw std::runtime_error("the users page did not go back");
}

// How many of the folder's entries the rows do not show as the disk has
// them: name, size (as the page writes it) and modification date.
long FolderMismatches(const std::vector<std::vector<std::string>>& rows, const fs::path& folder) {
  std::map<std::string, const std::vector<std::string>*> byName;
  for (size_t i = 2; i < rows.size(); ++i) {
    if (!rows[i].empty()) byName[rows[i][0]] = &rows[i];
  }
  long wrong = 0, entries = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++entries;
    struct stat info {};
    auto it = byName.find(entry.path().filename().string());
    if (it == byName.end() || stat(entry.path().c_str(), &info) != 0 || it->second->size() < 3) {
      ++wrong;
      continue;
    }
    struct tm local {};
    localtime_r(&info.st_mtime, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    const std::string size = consolo::FormatByteSize(static_cast<int64_t>(info.st_size)).ToUTF8();
    if ((*it->second)[1] != size || (*it->second)[2] != date) ++wrong;
  }
  return wrong + std::abs(static_cast<long>(byName.size()) - entries);
}

void OpenFileBrowser(const Consolo& consolo, ClickerProcess& clicker, WireBrowser& admin) {
  consolo.WaitIdle(30);
  const long base = consolo.Resident();
  long own = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(consolo.Folder())) ++own;
  {
    // Its opening lists the application's folder.
    const size_t rows = static_cast<size_t>(own) + 2;
    YearStep step(consolo, clicker);
    double page = -1, filled = -1;
    if (admin.Click("FileBrowserButton") && admin.WaitForPage("FileBrowserPage", step.Left())) {
      page = step.Since();
      if (admin.WaitUntil([&] { return admin.RowCount("List") >= rows; }, step.Left())) filled = step.Since();
    }
    step.End();
    std::printf("    the file browser, the application folder of %s entries: the page in %s, its rows in %s (%s "
                "listed); %s; %s\n",
                Grouped(own).c_str(), Took(page).c_str(), Took(filled).c_str(),
                Grouped(static_cast<long>(admin.RowCount("List"))).c_str(), step.ClicksText().c_str(),
                step.MemoryText().c_str());
  }
  const fs::path uploads = consolo.Folder() / kUploadFolder;
  long files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(uploads)) ++files;
  const size_t rows = static_cast<size_t>(files) + 2;
  YearStep step(consolo, clicker);
  double filled = -1;
  const auto path = admin.IdOf("Path");
  if (path && admin.Type("Path", uploads.string())) {
    admin.SendEvent(*path, "KeyPressed", Json::array({13}));
    // The count differs from the application folder's.
    if (admin.WaitUntil([&] { return admin.RowCount("List") == rows; }, step.Left())) {
      filled = step.Since();
    }
  }
  step.End();
  const auto listed = admin.AllRows("List", 60).value_or(std::vector<std::vector<std::string>>());
  const bool heads = listed.size() >= 2 && !listed[0].empty() && listed[0][0] == ".." && !listed[1].empty() &&
                     listed[1][0] == ".";
  const long wrong = FolderMismatches(listed, uploads);
  const bool back = Go(admin, "BackButton", "AdminPage", kYearWait);
  consolo.WaitIdle(30);
  Sleep(2);
  const long left = consolo.Resident();
  std::printf("    the file browser, %s (%s files): its rows in %s (%s listed, %s, %s); %s; resident %+.1f MiB at "
              "the peak, %+.1f MiB while shown (goal under 64 MiB), %+.1f MiB after the page was left (goal back)\n",
              kUploadFolder, Grouped(files).c_str(), Took(filled).c_str(),
              Grouped(static_cast<long>(listed.size())).c_str(),
              heads ? "\"..\" and \".\" first" : "NOT \"..\" and \".\" first",
              wrong == 0 ? "every name, size and date as on disk"
                         : (Grouped(wrong) + " entries NOT as on disk").c_str(),
              step.ClicksText().c_str(), MiB(step.Peak() - base), MiB(step.After() - base), MiB(left - base));
  if (!back) throw std::runtime_error("the file browser did not go back");
}

// "Download Database" on the SQL console, the file fetched whole as the
// browser saves it.
void DownloadDatabase(const Consolo& consolo, ClickerProcess& clicker, WireBrowser& admin, const YearFacts& facts) {
  if (!Go(admin, "SQLButton", "SQLPage", kYearWait)) throw std::runtime_error("the SQL console did not come");
  std::string saved = (fs::temp_directory_path() / "kzq-consolo-year-download-XXXXXX").string();
  const int fd = mkstemp(saved.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  const long database = consolo.DatabaseBytes();
  YearStep step(consolo, clicker);
  double offered = -1, fetched = -1;
  const std::string before = admin.LastUrl();
  HttpDownload download;
  if (admin.Click("DownloadDBButton") && admin.WaitUntil([&] { return admin.LastUrl() != before; }, step.Left())) {
    offered = step.Since();
    download = HttpSave(consolo.Port(), admin.Source(), admin.LastUrl(), saved, step.Left());
    if (download.status == 200 && download.whole) fetched = step.Since();
  }
  step.End();
  Sleep(5);
  const long later = consolo.Resident();
  // What came: a database of the year's rows, whole.
  std::string check = "(not fetched)";
  if (fetched >= 0) {
    const std::string quick = QueryOne(saved, "PRAGMA quick_check");
    auto count = [&](const std::string& table) {
      return std::stol("0" + QueryOne(saved, "SELECT count(*) FROM " + table));
    };
    // Consolo adds to the log as it runs.
    const bool rows = count("JavaScriptErrors") == facts.scriptErrors.rows &&
                      count("Exceptions") == facts.exceptions.rows && count("Messages") == facts.messages.rows &&
                      count("Users") == facts.users && count("LogMessages") >= facts.log.rows;
    check = "SQLite's quick check " + (quick == "ok" ? std::string("ok") : "\"" + Shorten(quick, 60) + "\"") +
            (rows ? ", the year's rows in it" : ", NOT the year's rows");
  }
  std::error_code ec;
  fs::remove(saved, ec);
  const bool named = download.disposition.find("database.rsd") != std::string::npos;
  std::printf("    \"Download Database\", %.1f MiB: offered in %s, fetched in %s (answer %u, %.1f MiB%s; %s); %s; "
              "resident %+.1f MiB at the peak (goal under 64 MiB), %+.1f MiB once fetched, %+.1f MiB 5 s later "
              "(goal back)\n",
              static_cast<double>(database) / 1048576.0, Took(offered).c_str(), Took(fetched).c_str(), download.status,
              static_cast<double>(download.bytes) / 1048576.0, named ? " as database.rsd" : ", NOT as database.rsd",
              check.c_str(), step.ClicksText().c_str(), MiB(step.Peak() - step.Before()),
              MiB(step.After() - step.Before()), MiB(later - step.Before()));
  if (!Go(admin, "BackButton", "AdminPage", kYearWait)) throw std::runtime_error("the SQL console did not go back");
}

void Year(const fs::path& executable) {
  const YearSize size = YearOptions();
  std::printf("year: a busy year's data at scale %.2f (%d accounts); an administrator downloads the database, opens "
              "the file browser and its upload folder, the users page and each viewer with a search; the clicks from a "
              "process of their own\n",
              size.scale, size.accounts);
  const fs::path cache = YearCache(executable, size);
  const YearFacts facts = ReadYearFacts(cache / "database.rsd");
  long files = 0, crashLogs = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache / kUploadFolder)) ++files;
  for (const auto& entry : fs::directory_iterator(cache)) {
    crashLogs += entry.path().filename().string().rfind("crashlog-", 0) == 0;
  }
  std::printf("    database.rsd %.1f MiB (%s script errors, %s exceptions, %s log rows, %s messages, %s accounts), "
              "log.txt %.1f MiB, %s uploaded files, %s crash logs\n",
              static_cast<double>(fs::file_size(cache / "database.rsd")) / 1048576.0,
              Grouped(facts.scriptErrors.rows).c_str(), Grouped(facts.exceptions.rows).c_str(),
              Grouped(facts.log.rows).c_str(), Grouped(facts.messages.rows).c_str(), Grouped(facts.users).c_str(),
              static_cast<double>(fs::file_size(cache / "log.txt")) / 1048576.0, Grouped(files).c_str(),
              Grouped(crashLogs).c_str());
  auto start = Clock::now();
  double placed = 0;
  Consolo consolo(executable, [&](const fs::path& folder) {
    PlaceYear(cache, folder);
    placed = Seconds(Clock::now() - start);
  });
  std::printf("    placed into Consolo's folder in %.1f s; Consolo listened %.1f s after its start\n", placed,
              Seconds(Clock::now() - start) - placed);
  // Forked before the administrator's browser starts its thread.
  ClickerProcess clicker(consolo);
  AtLowerPriority([&] {
    auto admin = LoggedIn(consolo, kAdministrator, "Admin");
    {
      // One of the year's accounts logs in with its password.
      WireBrowser user(consolo.Port(), UserAddress(0));
      const bool in = user.Open() && user.LogIn(facts.account, YearPassword(facts.account), 30);
      std::printf("    %s %s with its password\n", facts.account.c_str(), in ? "logged in" : "did NOT log in");
      if (in) Go(user, "LogoutButton", "LoginPage", 30);
    }
    consolo.WaitIdle(30);
    const long base = consolo.Resident();
    const std::vector<YearViewer> viewers = {
        {"script errors", "JavaScriptErrorsButton", "JavaScriptErrorPage", " entries.", facts.scriptErrors},
        {"exceptions", "ExceptionsButton", "ExceptionsPage", " entries shown.", facts.exceptions},
        {"log", "LogButton", "LogPage", " entries shown.", facts.log},
        {"messages", "MessagesButton", "MessagesPage", " messages.", facts.messages},
    };
    // The pages that hold most first: what a page frees stays resident in
    // Consolo's heap, where it would hide the growth of those after it.
    DownloadDatabase(consolo, clicker, *admin, facts);
    OpenFileBrowser(consolo, clicker, *admin);
    OpenUsers(consolo, clicker, *admin, facts);
    for (const YearViewer& viewer : viewers) OpenViewer(consolo, clicker, *admin, viewer);
    const bool out = Go(*admin, "LogoutButton", "LoginPage", kYearWait);
    consolo.WaitIdle(30);
    Sleep(2);
    std::printf("    the administrator %s: resident %+.1f MiB over its login\n",
                out ? "logged out" : "did NOT log out", MiB(consolo.Resident() - base));
  });
}

void Flood(const fs::path& executable) {
  constexpr int kSessions = 120, kNotReading = 60, kLines = 20;
  constexpr size_t kLineBytes = 1024 * 1024;
  std::printf("flood: Bob opens %d sessions on the chat page, %d of them stop reading, and sends %d chat lines of "
              "%zu KiB; the clicks from a process of their own\n",
              kSessions, kNotReading, kLines, kLineBytes / 1024);
  Consolo consolo(executable);
  ClickerProcess clicker(consolo);
  // Bob's browsers, from one address.
  std::vector<std::unique_ptr<WireBrowser>> sessions;
  AtLowerPriority([&] {
    for (int i = 0; i < kSessions; ++i) {
      sessions.push_back(LoggedIn(consolo, UserAddress(0), "Bob"));
      if (!Go(*sessions.back(), "ChatButton", "ChatPage")) throw std::runtime_error("the chat page did not come");
    }
  });
  consolo.WaitIdle(20);
  clicker.Take();
  const long before = consolo.Resident();
  PeakResident peak(consolo.Pid());
  for (int i = kSessions - kNotReading; i < kSessions; ++i) sessions[static_cast<size_t>(i)]->StopReading();
  WireBrowser& bob = *sessions.front();
  auto start = Clock::now();
  int sent = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string text(kLineBytes, static_cast<char>('a' + i % 26));
    if (!bob.Type("TextField1", text) || !bob.Click("Button2")) break;
    ++sent;
    if (!bob.WaitUntil([&] { return bob.RowsReceived("List") >= static_cast<size_t>(sent); }, 10)) consolo.WaitIdle(30);
  }
  // Every reading session has every line, or the time is up.
  auto delivered = [&] {
    int n = 0;
    for (int i = 0; i < kSessions - kNotReading; ++i) {
      n += sessions[static_cast<size_t>(i)]->RowsReceived("List") >= static_cast<size_t>(sent);
    }
    return n;
  };
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (delivered() < kSessions - kNotReading && Clock::now() < deadline) Sleep(0.1);
  const double took = Seconds(Clock::now() - start);
  const int reached = delivered();
  consolo.WaitIdle(20);
  const long held = consolo.Resident();
  const long peakDelivered = peak.Peak();
  Clicker::Figures flood = clicker.Take();
  // Their sockets closed; the sessions time out a minute after.
  sessions.clear();
  Sleep(10);
  const long closed = consolo.Resident();
  Sleep(70);
  consolo.WaitIdle(10);
  const long timedOut = consolo.Resident();
  Clicker::Figures after = clicker.Take();
  std::printf("    %d of %d lines sent, %d of %d reading sessions listed them in %.1f s; %s\n", sent, kLines, reached,
              kSessions - kNotReading, took, ClickText(flood, kHostileGoalMs).c_str());
  std::printf("    resident %+.1f MiB once delivered (peak %+.1f), %+.1f MiB 10 s after the sockets closed, %+.1f MiB "
              "once the sessions timed out (peak %+.1f overall); after the lines %s\n",
              MiB(held - before), MiB(peakDelivered - before), MiB(closed - before), MiB(timedOut - before),
              MiB(peak.Peak() - before), ClickText(after, kHostileGoalMs).c_str());
}


// ---- busy: a loop that is never idle --------------------------------------------

// The sessions of the busy attack, --busy N[,N...].
std::vector<int> gBusySessions = {0, 20, 100, 200};

// Sessions that hold their channel and do nothing else, as browsers left
// open on the login page: each loads the application page, opens its
// channel and says hello; one thread reads what comes to all of them and
// pings for each as the runtime does.
class QuietSessions {
 public:
  QuietSessions() : work_(asio::make_work_guard(io_)), ping_(io_) {
    thread_ = std::thread([this] { io_.run(); });
    asio::post(io_, [this] { Ping(); });
  }
  ~QuietSessions() {
    io_.stop();
    thread_.join();
  }
  QuietSessions(const QuietSessions&) = delete;
  QuietSessions& operator=(const QuietSessions&) = delete;

  // Opens count sessions more, from the sources in turn, on four threads;
  // how many are connected now.
  size_t Open(int port, const std::vector<std::string>& sources, size_t count) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> openers;
    for (int t = 0; t < 4; ++t) {
      openers.emplace_back([&] {
        for (size_t i; (i = next++) < count;) OpenOne(port, sources[i % sources.size()]);
      });
    }
    for (auto& t : openers) t.join();
    return connected_;
  }
  size_t Connected() const { return connected_; }

 private:
  using Ws = websocket::stream<beast::tcp_stream>;
  struct Session {
    explicit Session(asio::io_context& io) : ws(io) {}
    Ws ws;
    beast::flat_buffer buffer;
    std::string hello, ping;
    bool open = false, writing = false;
  };

  // One session; false when it could not be opened within 20 s.
  bool OpenOne(int port, const std::string& source) {
    HttpAnswer page = HttpRequest(port, source, "GET", "/", "", {}, 20);
    auto boot = page.status == 200 ? BootData(page.body) : std::nullopt;
    if (!boot || !boot->contains("session") || !boot->contains("token")) return false;
    auto s = std::make_shared<Session>(io_);
    const std::string token = (*boot)["token"].get<std::string>();
    s->hello = web::DumpJson(Json{{"type", "hello"}, {"session", (*boot)["session"]}, {"token", token},
                                  {"width", 1200}, {"height", 800}, {"timezoneOffset", 0}, {"language", "en-US"}});
    s->ping = web::DumpJson(Json{{"type", "ping"}, {"token", token}});
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    asio::post(io_, [this, s, port, source, done] { Connect(s, port, source, done); });
    return result.wait_for(std::chrono::seconds(20)) == std::future_status::ready && result.get();
  }

  // On the I/O thread: the channel opened and the hello sent, then read until it closes.
  void Connect(const std::shared_ptr<Session>& s, int port, const std::string& source,
               const std::shared_ptr<std::promise<bool>>& done) {
    auto& stream = beast::get_lowest_layer(s->ws);
    beast::error_code ec;
    stream.socket().open(tcp::v4(), ec);
    if (!ec) stream.socket().bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
    if (ec) return done->set_value(false);
    stream.expires_after(std::chrono::seconds(15));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    s->ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
                         [this, s, host, done](beast::error_code ec) {
      if (ec) return done->set_value(false);
      s->ws.async_handshake(host, "/_kzq/ws", [this, s, done](beast::error_code ec) {
        if (ec) return done->set_value(false);
        s->ws.async_write(asio::buffer(s->hello), [this, s, done](beast::error_code ec, size_t) {
          if (ec) return done->set_value(false);
          beast::get_lowest_layer(s->ws).expires_never();
          s->open = true;
          ++connected_;
          sessions_.push_back(s);
          Read(s);
          done->set_value(true);
        });
      });
    });
  }

  void Read(const std::shared_ptr<Session>& s) {
    s->ws.async_read(s->buffer, [this, s](beast::error_code ec, size_t) {
      if (ec) {
        if (s->open) --connected_;
        s->open = false;
        return;
      }
      s->buffer.consume(s->buffer.size());
      Read(s);
    });
  }

  // Every 5 s, as the runtime pings at the period Consolo gives.
  void Ping() {
    for (const auto& s : sessions_) {
      if (!s->open || s->writing) continue;
      s->writing = true;
      s->ws.async_write(asio::buffer(s->ping), [s](beast::error_code, size_t) { s->writing = false; });
    }
    ping_.expires_after(std::chrono::seconds(5));
    ping_.async_wait([this](beast::error_code ec) {
      if (!ec) Ping();
    });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer ping_;
  std::vector<std::shared_ptr<Session>> sessions_;  // the I/O thread's
  std::atomic<size_t> connected_{0};
  std::thread thread_;
};

// n sessions of Guest, 50 from each address from UserAddress(0) on, each
// clicking Tests on the home page and Back on the test page as soon as the
// page before came; they read and click on threads of a lower priority.
class BusyClicks {
 public:
  BusyClicks(const Consolo& consolo, int n) {
    AtLowerPriority([&] {
      for (int i = 0; i < n; ++i) browsers_.push_back(LoggedIn(consolo, UserAddress(i / 50), "Guest"));
      for (auto& browser : browsers_) threads_.emplace_back([this, b = browser.get()] { Loop(*b); });
    });
    since_ = Clock::now();
  }
  ~BusyClicks() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  BusyClicks(const BusyClicks&) = delete;
  BusyClicks& operator=(const BusyClicks&) = delete;

  // The round trips since the last Take.
  std::string Take() {
    std::vector<double> trips;
    int failures = 0;
    double seconds = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      trips.swap(trips_);
      std::swap(failures, failures_);
      seconds = Seconds(Clock::now() - since_);
      since_ = Clock::now();
    }
    if (browsers_.empty()) return "no clicking sessions";
    if (trips.empty()) return "NO CLICKS ANSWERED" + (failures > 0 ? " (" + std::to_string(failures) + " failed)" : "");
    char text[200];
    std::snprintf(text, sizeof text, "%zu sessions' clicks %.0f/s, median %.0f ms, worst %.0f ms%s", browsers_.size(),
                  static_cast<double>(trips.size()) / seconds, Percentile(trips, 0.5),
                  *std::max_element(trips.begin(), trips.end()),
                  failures > 0 ? (", " + std::to_string(failures) + " unanswered").c_str() : "");
    return text;
  }

 private:
  void Loop(WireBrowser& browser) {
    while (!stop_ && browser.Connected()) {
      const double ms = ClickAcross(browser);
      const bool ok = ms >= 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) trips_.push_back(ms);
        else ++failures_;
      }
      if (!ok) Sleep(0.2);
    }
  }

  std::vector<std::unique_ptr<WireBrowser>> browsers_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> trips_;
  int failures_ = 0;
  Clock::time_point since_;
};

// A login held by the failed-login limit: five wrong passwords for Joe from
// source, then the right one at once; held until 1 s after the fifth
// failure. How long after that due time the home page came: at most from
// the fifth failure's click, at least from its answer (both -1 when it did
// not come within 30 s).
struct HeldLogin {
  double latest = -1, earliest = -1;
  std::string failure;

  HeldLogin(const Consolo& consolo, const std::string& source) {
    WireBrowser browser(consolo.Port(), source);
    if (!browser.Open(30)) {
      failure = "the login page did not come";
      return;
    }
    Clock::time_point clicked, answered;
    for (int i = 0; i < 5; ++i) {
      const double trip = WrongPassword(browser, "Joe", i, 30);
      if (trip < 0) {
        failure = "wrong password " + std::to_string(i + 1) + " was not answered";
        return;
      }
      answered = Clock::now();
      clicked = answered - std::chrono::milliseconds(static_cast<long>(trip * 1000));
    }
    if (!browser.Type("Passwort", kPasswords.at("Joe")) || !browser.Click("LoginButton") ||
        !browser.WaitForPage("UserPage", 30)) {
      failure = "the held login did not come within 30 s";
      return;
    }
    const auto home = Clock::now();
    latest = Seconds(home - (clicked + std::chrono::seconds(1)));
    earliest = Seconds(home - (answered + std::chrono::seconds(1)));
  }
  std::string Text() const {
    if (!failure.empty()) return "held login: " + failure + " (goal within 1.5 s of its due time)";
    char text[160];
    std::snprintf(text, sizeof text, "held login answered %.2f s after its due time (at least %.2f; goal 1.5 s)",
                  latest, earliest);
    return text;
  }
};

// The million rows, their download and the next statement, with a held
// login meanwhile, then the session list of 5,000 sessions, beside n
// sessions clicking without pause.
void BusyWith(const fs::path& executable, int n) {
  const std::string million = "with recursive c(x) as (select 1 union all select x+1 from c where x < 1000000) "
                              "select x, x*2 from c";
  Consolo consolo(executable);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  if (!Go(*admin, "SQLButton", "SQLPage")) throw std::runtime_error("the SQL console did not come");
  BusyClicks clicks(consolo, n);
  Sleep(3);
  clicks.Take();

  // The million rows, asked for as a file at once: it is offered once the last row is read.
  const long before = consolo.Resident();
  PeakResident peak(consolo.Pid());
  std::unique_ptr<HeldLogin> held;
  std::thread login([&] { held = std::make_unique<HeldLogin>(consolo, UserAddress(60)); });
  const std::string offered = admin->LastUrl();
  auto start = Clock::now();
  const bool asked = admin->Type("SQLInput", million) && admin->Click("RunButton") &&
                     admin->Click("DownloadListButton");
  const bool read = asked && admin->WaitUntil([&] { return admin->LastUrl() != offered; }, 90);
  const double took = Seconds(Clock::now() - start);
  // The statement emptied the list: its row count is what has been read.
  const size_t rows = admin->RowCount("List");
  long lines = 0;
  if (read) {
    const std::string result = HttpRequest(admin->Port(), admin->Source(), "GET", admin->LastUrl(), "", {}, 60).body;
    lines = std::count(result.begin(), result.end(), '\n') + (result.empty() ? 0 : 1);
  }
  login.join();
  const long held1 = consolo.Resident() - before;
  const std::string whileRead = clicks.Take();

  // The next statement: the result's memory goes back in turns of the loop.
  std::string next = "the next statement NOT RUN";
  if (admin->Type("SQLInput", "select 1") && admin->Click("RunButton")) {
    const auto ran = Clock::now();
    double back = -1;
    long at10 = 0;
    while (Seconds(Clock::now() - ran) < 10) {
      const long now = consolo.Resident() - before;
      if (back < 0 && now < 64 * 1024) back = Seconds(Clock::now() - ran);
      Sleep(0.25);
    }
    at10 = consolo.Resident() - before;
    char text[200];
    std::snprintf(text, sizeof text, "after the next statement %+.1f MiB at 10 s, %s (goal within 10 s)", MiB(at10),
                  back < 0 ? "NOT back under +64 MiB" : ("back under +64 MiB after " + std::to_string(back).substr(0, 4) + " s").c_str());
    next = text;
  }
  char reading[160];
  if (read) {
    std::snprintf(reading, sizeof reading, "million rows read in %.1f s (goal 30 s), result.txt of %ld lines", took,
                  lines);
  } else {
    std::snprintf(reading, sizeof reading, "million rows NOT READ within 90 s (goal 30 s; %zu rows had reached the "
                  "list)", rows);
  }
  std::printf("    N=%d: %s; resident %+.1f MiB with the result (peak %+.1f), %s; %s; %s\n", n, reading, MiB(held1),
              MiB(peak.Peak() - before), next.c_str(), held ? held->Text().c_str() : "held login NOT RUN",
              whileRead.c_str());

  // The session list of 5,000 sessions, refreshed every 3 s as its timer asks.
  QuietSessions quiet;
  std::vector<std::string> sources;
  for (int i = 200; i < 210; ++i) sources.push_back(UserAddress(i));
  start = Clock::now();
  const size_t opened = quiet.Open(consolo.Port(), sources, 5000);
  const double opening = Seconds(Clock::now() - start);
  auto second = LoggedIn(consolo, kSecondAdministrator, "Admin");
  const auto timer = Go(*second, "SessionsButton", "SessionsPage") ? second->IdOf("Timer1") : std::nullopt;
  if (!timer) {
    std::printf("    N=%d: the session list did not come\n", n);
    return;
  }
  auto refresh = [&](int times) {
    for (int i = 0; i < times; ++i) {
      Sleep(3);
      second->SendEvent(*timer, "Action");
    }
  };
  refresh(3);
  clicks.Take();
  const long listed = consolo.Resident();
  long high = listed;
  for (int i = 0; i < 25; ++i) {
    refresh(1);
    high = std::max(high, consolo.Resident());
  }
  const long after75 = consolo.Resident();
  std::printf("    N=%d: the session list of %zu sessions (opened in %.0f s, %zu still connected) refreshed every 3 s: "
              "resident %+.1f MiB over 75 s (highest %+.1f; goal within 8 MiB), %zu rows listed last; %s\n",
              n, opened, opening, quiet.Connected(), MiB(after75 - listed), MiB(high - listed),
              second->Rows("List").size(), clicks.Take().c_str());
}

void Busy(const fs::path& executable) {
  std::printf("busy: N sessions click between two pages without pause, beside an administrator's 1,000,000-row "
              "statement with its download and the next statement, a login held 1 s by the failed-login limit, and "
              "then the session list of 5,000 sessions refreshed every 3 s\n");
  for (int n : gBusySessions) {
    try {
      BusyWith(executable, n);
    } catch (const std::exception& e) {
      std::printf("    N=%d: not run: %s\n", n, e.what());
    }
  }
}

}  // namespace

namespace {

// One message to Admin from the home page, as a user sends it: the time
// from Send to the dialog gone or a message box, and the box's text
// ("" when sent; "no answer" when neither came in 10 s).
std::string SendToAdmin(WireBrowser& user, const std::string& text, double& ms) {
  ms = 0;
  if (!user.Click("MessageButton") ||
      !user.WaitUntil([&] { return user.Reachable("MessageToDialog.TextArea1"); }, 10)) {
    return "no dialog";
  }
  const size_t boxes = user.MessageBoxes().size();
  if (!user.Type("MessageToDialog.TextArea1", text)) return "not typed";
  const auto start = Clock::now();
  if (!user.Click("MessageToDialog.SendButton")) return "not clicked";
  const bool answered =
      user.WaitUntil([&] { return !user.Reachable("MessageToDialog") || user.MessageBoxes().size() > boxes; }, 10);
  ms = Seconds(Clock::now() - start) * 1000.0;
  if (!answered) return "no answer";
  if (user.MessageBoxes().size() > boxes) {
    user.CloseDialog("MessageToDialog");
    return user.MessageBoxes().back();
  }
  return "";
}

// Holds a lock on the database from a process of its own until Release.
class LockHolder {
 public:
  LockHolder(const fs::path& database, const char* begin) {
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(in[1]);
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
      sqlite3_busy_timeout(db, 10000);
      if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
      char c;
      while (read(in[0], &c, 1) > 0) {
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(0);
    }
    close(in[0]);
    release_ = in[1];
  }
  ~LockHolder() { Release(); }
  void Release() {
    if (release_ < 0) return;
    close(release_);
    release_ = -1;
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// The loop's longest turn beside its goal.
constexpr double kLoopTurnGoalMs = 50;
std::string LoopTurnText(double ms) {
  if (ms < 0) return "the loop's longest turn not measured";
  char text[96];
  std::snprintf(text, sizeof text, "the loop's longest turn %.0f ms (goal %.0f ms)", ms, kLoopTurnGoalMs);
  return text;
}

// Consolo started with the variables set in its environment (and unset in
// this process again once it has started, or failed to).
std::unique_ptr<Consolo> StartedWith(const fs::path& executable,
                                     const std::vector<std::pair<const char*, const char*>>& variables) {
  for (const auto& [name, value] : variables) setenv(name, value, 1);
  auto unset = [&] {
    for (const auto& variable : variables) unsetenv(variable.first);
  };
  std::unique_ptr<Consolo> started;
  try {
    started = std::make_unique<Consolo>(executable);
  } catch (...) {
    unset();
    throw;
  }
  unset();
  return started;
}

void Lock(const fs::path& executable) {
  std::printf("lock: another process holds BEGIN EXCLUSIVE, then BEGIN IMMEDIATE, on database.rsd for 30 s each\n");
  const std::unique_ptr<Consolo> started = StartedWith(executable, {{"KZQ_LOOP_PROBE", "1"}});
  Consolo& consolo = *started;
  Clicker clicker(consolo);
  auto joe = LoggedIn(consolo, UserAddress(0), "Joe");
  for (const char* begin : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
    consolo.WaitIdle(10);
    clicker.Take();
    consolo.TakeLongestTurn();
    const std::string before = QueryOne(consolo.Database(), "SELECT count(*) FROM Messages");
    double worstLogin = 0, worstSend = 0;
    int logins = 0, sends = 0;
    std::string answer;
    {
      LockHolder lock(consolo.Database(), begin);
      const auto start = Clock::now();
      while (Seconds(Clock::now() - start) < 30) {
        const auto loginStart = Clock::now();
        auto bob = std::make_unique<WireBrowser>(consolo.Port(), UserAddress(1));
        if (bob->Open() && bob->LogIn("Bob", kPasswords.at("Bob"), 10)) ++logins;
        worstLogin = std::max(worstLogin, Seconds(Clock::now() - loginStart) * 1000.0);
        Go(*bob, "LogoutButton", "LoginPage", 10);
        double ms = 0;
        answer = SendToAdmin(*joe, "while locked", ms);
        ++sends;
        worstSend = std::max(worstSend, ms);
        Sleep(0.5);
      }
    }
    consolo.WaitIdle(10);
    Sleep(1);
    const Clicker::Figures clicks = clicker.Take();
    const double longestTurn = consolo.TakeLongestTurn();
    double ms = 0;
    const std::string after = SendToAdmin(*joe, "after the lock", ms);
    consolo.WaitIdle(10);
    const std::string stored = QueryOne(consolo.Database(), "SELECT count(*) FROM Messages");
    std::printf("    %s: %d of %d logins, the longest %.0f ms; a message answered \"%s\" within %.0f ms at worst "
                "(goal 2000 ms); after the lock: %s; messages %s before, %s after; %s; %s\n",
                begin, logins, sends, worstLogin, Shorten(answer, 60).c_str(), worstSend,
                after.empty() ? "sent" : after.c_str(), before.c_str(), stored.c_str(),
                ClickText(clicks, kChatGoalMs).c_str(), LoopTurnText(longestTurn).c_str());
  }
}

void Flush(const fs::path& executable) {
  std::printf("flush: every flush of the disk takes 200 ms while ten sessions send messages, log in and out, and Admin "
              "ignores the pop-ups, for 60 s\n");
  const std::unique_ptr<Consolo> started =
      StartedWith(executable, {{"LD_PRELOAD", KZQ_SLOW_FLUSH}, {"KZQ_LOOP_PROBE", "1"}});
  Consolo& consolo = *started;
  Clicker clicker(consolo);
  std::atomic<bool> stop{false};
  std::mutex mutex;
  double worstAction = 0;
  int actions = 0, failures = 0;
  std::string failure;
  auto note = [&](double ms, const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    ++actions;
    worstAction = std::max(worstAction, ms);
    if (!what.empty()) {
      ++failures;
      failure = what;
    }
  };
  std::vector<std::thread> writers;
  const std::vector<std::string> logins = {"Joe", "Guest", "Bob"};
  for (int w = 0; w < 10; ++w) {
    writers.emplace_back([&, w] {
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
      const std::string login = logins[static_cast<size_t>(w) % logins.size()];
      try {
        for (int round = 0; !stop; ++round) {
          const auto start = Clock::now();
          auto user = LoggedIn(consolo, UserAddress(w), login);
          note(Seconds(Clock::now() - start) * 1000.0, "");
          for (int i = 0; i < 5 && !stop; ++i) {
            double ms = 0;
            const std::string answer = SendToAdmin(*user, "message " + std::to_string(i), ms);
            note(ms, answer);
            Sleep(0.2);
          }
          const auto out = Clock::now();
          note(Seconds(Clock::now() - out) * 1000.0, Go(*user, "LogoutButton", "LoginPage", 10) ? "" : "no logout");
        }
      } catch (const std::exception& e) {
        note(0, e.what());
      }
    });
  }
  // Admin views pages and ignores what pops up.
  writers.emplace_back([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    try {
      auto admin = LoggedIn(consolo, kAdministrator, "Admin");
      while (!stop) {
        if (admin->Reachable("MessageFromUserDialog.IgnoreButton")) {
          const auto start = Clock::now();
          const size_t open = admin->OpenDialogs("MessageFromUserDialog");
          admin->Click("MessageFromUserDialog.IgnoreButton");
          admin->WaitUntil([&] { return admin->OpenDialogs("MessageFromUserDialog") < open; }, 10);
          note(Seconds(Clock::now() - start) * 1000.0, "");
        } else {
          Go(*admin, "SessionsButton", "SessionsPage", 10);
          Go(*admin, "BackButton", "AdminPage", 10);
          Sleep(0.2);
        }
      }
    } catch (const std::exception& e) {
      note(0, e.what());
    }
  });
  consolo.WaitIdle(5);
  clicker.Take();
  consolo.TakeLongestTurn();
  Sleep(60);
  const Clicker::Figures clicks = clicker.Take();
  const double longestTurn = consolo.TakeLongestTurn();
  stop = true;
  for (auto& t : writers) t.join();
  std::printf("    %d writers' actions, the longest %.0f ms, %d failed%s%s; %s; %s\n", actions, worstAction, failures,
              failure.empty() ? "" : ": ", Shorten(failure, 80).c_str(), ClickText(clicks, kChatGoalMs).c_str(),
              LoopTurnText(longestTurn).c_str());
}

// ---- durable: from told as done to on the disk -----------------------------------

void DurableWith(const fs::path& executable, int flushMs) {
  std::string pattern = (fs::temp_directory_path() / "kzq-durable-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder};
  const std::string record = (folder / "record.bin").string();
  const std::string preload = std::string(KZQ_FILE_RECORDER) + ":" + KZQ_SLOW_FLUSH;
  const std::string ms = std::to_string(flushMs);
  std::unique_ptr<Consolo> started = StartedWith(
      executable, {{"LD_PRELOAD", preload.c_str()}, {"KZQ_SLOW_FLUSH_MS", ms.c_str()}, {"KZQ_FILE_RECORD", record.c_str()}});
  Consolo& consolo = *started;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<int64_t> told;
  int failed = 0;
  std::string failure;
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    try {
      auto admin = LoggedIn(consolo, kAdministrator, "Admin");
      while (!stop) {
        if (admin->Reachable("MessageFromUserDialog.IgnoreButton")) {
          const size_t open = admin->OpenDialogs("MessageFromUserDialog");
          admin->Click("MessageFromUserDialog.IgnoreButton");
          admin->WaitUntil([&] { return admin->OpenDialogs("MessageFromUserDialog") < open; }, 10);
        } else {
          Go(*admin, "SessionsButton", "SessionsPage", 10);
          Go(*admin, "BackButton", "AdminPage", 10);
          Sleep(0.1);
        }
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mutex);
      ++failed;
      failure = e.what();
    }
  });
  const std::vector<std::string> senders = {"Joe", "Peter", "Bob"};
  for (size_t s = 0; s < senders.size(); ++s) {
    threads.emplace_back([&, s] {
      std::mt19937 random(static_cast<unsigned>(s + 1));
      try {
        auto user = LoggedIn(consolo, UserAddress(static_cast<int>(s)), senders[s]);
        while (!stop) {
          double took = 0;
          const std::string answer = SendToAdmin(*user, std::string(2000 + random() % 6000, 'x'), took);
          std::lock_guard<std::mutex> lock(mutex);
          if (answer.empty()) {
            told.push_back(now());
          } else if (answer.find("has not yet read") == std::string::npos) {
            ++failed;
            failure = answer;
          }
          Sleep(static_cast<double>(random() % 400) / 1000.0);
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        ++failed;
        failure = e.what();
      }
    });
  }
  Sleep(30);
  stop = true;
  for (auto& t : threads) t.join();
  const bool quit = consolo.Terminate(60);
  const kzq::consolo::test::FileRecord file = kzq::consolo::test::ReadFileRecord(record);
  // The completed flushes of the log: when each began and ended.
  std::vector<std::pair<int64_t, int64_t>> flushes;
  std::map<int, int64_t> began;
  for (const auto& e : file.entries) {
    const std::string& name = file.names[static_cast<size_t>(e.file)];
    if (name.size() < 4 || name.compare(name.size() - 4, 4, "-wal") != 0) continue;
    if (e.kind == kzq::consolo::test::RecordKind::FlushBegin) began[e.file] = e.nanoseconds;
    if (e.kind == kzq::consolo::test::RecordKind::FlushEnd && began.count(e.file) != 0) {
      if (e.length == 0) flushes.emplace_back(began[e.file], e.nanoseconds);
      began.erase(e.file);
    }
  }
  std::sort(flushes.begin(), flushes.end());
  std::vector<double> after;
  size_t unflushed = 0;
  for (int64_t t : told) {
    auto it = std::upper_bound(flushes.begin(), flushes.end(), std::make_pair(t, int64_t(0)),
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t end = -1;
    for (; it != flushes.end(); ++it) {
      if (it->first > t) {
        end = it->second;
        break;
      }
    }
    if (end < 0) ++unflushed;
    else after.push_back(static_cast<double>(end - t) / 1e6);
  }
  std::sort(after.begin(), after.end());
  const double bound = static_cast<double>(kzq::DatabaseFlusher::kPeriod.count()) + 3.0 * flushMs;
  const size_t over = static_cast<size_t>(std::count_if(after.begin(), after.end(), [&](double v) { return v > bound; }));
  std::printf("    flushes of %d ms: %zu messages told as stored, on the disk after %.0f ms (median), %.0f ms at worst "
              "(bound %.0f ms: %zu over it, %zu never flushed); %zu flushes of the log; %d failed%s%s; %s\n",
              flushMs, told.size(), after.empty() ? 0.0 : after[after.size() / 2], after.empty() ? 0.0 : after.back(),
              bound, over, unflushed, flushes.size(), failed, failure.empty() ? "" : ": ", Shorten(failure, 60).c_str(),
              quit ? "a clean quit" : "no quit within 60 s");
}

void Durable(const fs::path& executable) {
  std::printf("durable: how soon a message told as stored is on the disk, with every flush slowed\n");
  for (int ms : {250, 600}) DurableWith(executable, ms);
}

// ---- soak: ordinary use for minutes ---------------------------------------------

// How long the soak runs, --soak-seconds; its windows are of kSoakWindow.
int gSoakSeconds = 300;
constexpr double kSoakWindow = 30;
// The clicker's worst click in each window should stay under this.
constexpr double kSoakGoalMs = 100;

// The kind of file system a folder is on, as the disk's flushes there are
// real or not.
std::string FileSystemOf(const fs::path& folder) {
  struct statfs info{};
  if (statfs(folder.c_str(), &info) != 0) return "an unknown file system";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    case 0x01021994: return "tmpfs, whose flushes do nothing";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "a file system of type 0x%lx", static_cast<unsigned long>(info.f_type));
      return text;
    }
  }
}

// The actions of the soak's users and Admin: how many, the longest, the
// failed ones and the last failure's text.
class ActionTally {
 public:
  void Note(double ms, const std::string& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++actions_;
    longest_ = std::max(longest_, ms);
    if (!failure.empty()) {
      ++failures_;
      failure_ = failure;
    }
  }
  // Times what, which says what failed or "" when it was done.
  void Time(const std::function<std::string()>& what) {
    const auto start = Clock::now();
    const std::string failure = what();
    Note(Seconds(Clock::now() - start) * 1000.0, failure);
  }
  // A message refused as its sender's unread ones are at their bound.
  void Refused() { ++refused_; }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    char text[400];
    std::snprintf(text, sizeof text,
                  "%d actions, the longest %.0f ms, %d failed%s%s; %d messages refused as Admin had not yet read the "
                  "sender's before",
                  actions_, longest_, failures_, failure_.empty() ? "" : " (the last: ",
                  failure_.empty() ? "" : (Shorten(failure_, 80) + ")").c_str(), refused_.load());
    return text;
  }

 private:
  std::mutex mutex_;
  int actions_ = 0, failures_ = 0;
  std::atomic<int> refused_{0};
  double longest_ = 0;
  std::string failure_;
};

// One soak user's rounds until stop, from source as login: log in, the test
// page and back, the chat page with a line and back, a message to Admin,
// logout, each after a pause of one to three seconds; a browser that lost
// its channel is opened again.
void SoakUser(const Consolo& consolo, int n, const std::string& source, const std::string& login,
              const std::atomic<bool>& stop, ActionTally& tally) {
  std::mt19937 random(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> pause(1.0, 3.0);
  std::unique_ptr<WireBrowser> user;
  // An action after a pause, timed: "" when it was done, else what failed.
  auto step = [&](const std::function<std::string()>& action) {
    if (stop) return false;
    Sleep(pause(random));
    if (stop) return false;
    std::string failure;
    tally.Time([&] {
      failure = action();
      return failure.empty() ? failure : login + " from " + source + ": " + failure;
    });
    return failure.empty();
  };
  auto check = [](bool done, const char* what) { return done ? std::string() : std::string(what); };
  for (int round = 0; !stop; ++round) {
    if (!user || !user->Connected() || user->CurrentPage() != "LoginPage") {
      user = std::make_unique<WireBrowser>(consolo.Port(), source);
      if (!step([&] { return check(user->Open(15), "the login page did not come"); })) continue;
    }
    // A round ends at its first failure; the next starts from the login page.
    step([&] { return check(user->LogIn(login, kPasswords.at(login), 15), "the login did not come through"); }) &&
        step([&] { return check(Go(*user, "TestsButton", "TestPage"), "the test page did not come"); }) &&
        step([&] { return check(Go(*user, "Button2", "UserPage"), "the test page did not go back"); }) &&
        step([&] { return check(Go(*user, "ChatButton", "ChatPage"), "the chat page did not come"); }) &&
        step([&] {
          const size_t before = user->RowsReceived("List");
          const std::string line = "line " + std::to_string(round) + " of " + std::to_string(n);
          return check(user->Type("TextField1", line) && user->Click("Button2") &&
                           user->WaitUntil([&] { return user->RowsReceived("List") > before; }, 15),
                       "the chat line did not come");
        }) &&
        step([&] { return check(Go(*user, "Button1", "UserPage"), "the chat page did not go back"); }) &&
        step([&] {
          double ms = 0;
          const std::string answer = SendToAdmin(*user, "soak " + std::to_string(round) + " of " + std::to_string(n), ms);
          // The sender's messages Admin has not read yet are bounded: a
          // refusal that says so is an answer, counted apart.
          if (answer.find("has not yet read the") != std::string::npos) {
            tally.Refused();
            return std::string();
          }
          return answer.empty() ? answer : "the message to Admin: " + answer;
        }) &&
        step([&] { return check(Go(*user, "LogoutButton", "LoginPage"), "the logout did not come"); });
  }
}

// Admin until stop: each viewer of the hub in turn (its page, a second on
// it, back), and "Ignore" on every message that pops up.
void SoakAdmin(const Consolo& consolo, const std::atomic<bool>& stop, ActionTally& tally) {
  const std::vector<std::pair<const char*, const char*>> viewers = {
      {"LogButton", "LogPage"},
      {"JavaScriptErrorsButton", "JavaScriptErrorPage"},
      {"ExceptionsButton", "ExceptionsPage"},
      {"MessagesButton", "MessagesPage"},
      {"SessionsButton", "SessionsPage"},
  };
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  for (size_t i = 0; !stop; ++i) {
    while (!stop && admin->Reachable("MessageFromUserDialog.IgnoreButton")) {
      tally.Time([&] {
        const size_t open = admin->OpenDialogs("MessageFromUserDialog");
        const bool gone = admin->Click("MessageFromUserDialog.IgnoreButton") &&
                          admin->WaitUntil([&] { return admin->OpenDialogs("MessageFromUserDialog") < open; }, 15);
        return gone ? std::string() : "Admin: a pop-up stayed after Ignore";
      });
    }
    if (stop) break;
    const auto& [button, page] = viewers[i % viewers.size()];
    tally.Time([&] { return Go(*admin, button, page) ? std::string() : std::string("Admin: no ") + page; });
    Sleep(1);
    tally.Time([&] {
      return Go(*admin, "BackButton", "AdminPage") ? std::string() : std::string("Admin: ") + page + " not left";
    });
    Sleep(0.5);
  }
}

// One pass of the soak, on the real disk's flushes or with every flush
// slowed to 200 ms.
void SoakPass(const fs::path& executable, bool slowFlush) {
  constexpr int kUsers = 60, kAddresses = 12;
  std::vector<std::pair<const char*, const char*>> variables = {{"KZQ_LOOP_PROBE", "1"}};
  if (slowFlush) variables.emplace_back("LD_PRELOAD", KZQ_SLOW_FLUSH);
  const std::unique_ptr<Consolo> started = StartedWith(executable, variables);
  Consolo& consolo = *started;
  std::printf("  %s: database.rsd on %s\n",
              slowFlush ? "every flush slowed to 200 ms (the preloaded library)" : "the real disk's flushes",
              FileSystemOf(consolo.Folder()).c_str());
  ClickerProcess clicker(consolo);
  std::atomic<bool> stop{false};
  ActionTally tally;
  std::vector<std::thread> threads;
  const std::vector<std::string> logins = {"Joe", "Guest", "Bob"};
  for (int n = 0; n < kUsers; ++n) {
    threads.emplace_back([&, n] {
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
      // A start a little apart for each, as users come.
      Sleep(0.05 * n);
      try {
        SoakUser(consolo, n, UserAddress(n % kAddresses), logins[static_cast<size_t>(n) % logins.size()], stop,
                 tally);
      } catch (const std::exception& e) {
        tally.Note(0, e.what());
      }
    });
  }
  threads.emplace_back([&] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    try {
      SoakAdmin(consolo, stop, tally);
    } catch (const std::exception& e) {
      tally.Note(0, e.what());
    }
  });
  clicker.Take();
  consolo.TakeLongestTurn();
  std::string windows;
  int over = 0, count = 0, unanswered = 0;
  size_t clicks = 0;
  double longestTurn = -1;
  for (double left = gSoakSeconds; left > 0; left -= kSoakWindow, ++count) {
    Sleep(std::min(left, kSoakWindow));
    const Clicker::Figures f = clicker.Take();
    longestTurn = std::max(longestTurn, consolo.TakeLongestTurn());
    over += f.worst > kSoakGoalMs;
    clicks += f.clicks;
    unanswered += f.failures;
    char text[64];
    std::snprintf(text, sizeof text, "%s%.1f (%.1f)", windows.empty() ? "" : ", ", f.worst, f.median);
    windows += text;
  }
  stop = true;
  for (auto& t : threads) t.join();
  consolo.WaitIdle(10);
  // What was written meanwhile, each write a commit flushed.
  const fs::path database = consolo.Database();
  const std::string messages = QueryOne(database, "SELECT count(*) FROM Messages");
  const std::string ignored = QueryOne(database, "SELECT count(*) FROM Messages WHERE MessageRead = 1");
  const std::string loggedIn = QueryOne(database, "SELECT count(*) FROM LogMessages WHERE Message LIKE 'Login of %'");
  std::printf("    the clicker's worst (median) click in each window of %.0f s: %s ms; %d of %d windows over %.0f ms "
              "(goal none); %zu clicks, %d unanswered; %s\n",
              kSoakWindow, windows.c_str(), over, count, kSoakGoalMs, clicks, unanswered,
              LoopTurnText(longestTurn).c_str());
  std::printf("    %d users from %d addresses and Admin: %s; %s logins logged, %s messages stored, %s of them "
              "ignored by Admin\n",
              kUsers, kAddresses, tally.Text().c_str(), loggedIn.c_str(), messages.c_str(), ignored.c_str());
}

void Soak(const fs::path& executable) {
  std::printf("soak: 60 sessions from 12 addresses in ordinary use for %d s (log in, the test page, the chat, a message "
              "to Admin, logout), Admin on its viewers ignoring the pop-ups; the clicks from a process of their own\n",
              gSoakSeconds);
  SoakPass(executable, false);
  SoakPass(executable, true);
}

// ---- clock: the wall clock moved under Consolo ------------------------------------

// libfaketime's library for programs of several threads, where Debian puts it.
std::string FakeTimeLibrary() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1", "/usr/lib/faketime/libfaketimeMT.so.1",
                           "/usr/local/lib/faketime/libfaketimeMT.so.1"}) {
    if (fs::exists(path)) return path;
  }
  return {};
}

// The seconds of "N sessions, running for [D days, ]HH:MM:SS"; -1 for another text.
long RunningSeconds(const std::string& line) {
  const std::string marker = "running for ";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return -1;
  long days = 0;
  int hours = 0, minutes = 0, seconds = 0;
  const char* text = line.c_str() + at + marker.size();
  if (std::sscanf(text, "%ld days, %d:%d:%d", &days, &hours, &minutes, &seconds) == 4 ||
      std::sscanf(text, "%d:%d:%d", &hours, &minutes, &seconds) == 3) {
    return ((days * 24 + hours) * 60 + minutes) * 60 + seconds;
  }
  return -1;
}

// "HH:MM" of the real clock in UTC, seconds ago, as the session list shows
// the clock of a browser whose hello said its zone was UTC.
std::string UtcMinute(double secondsAgo) {
  const time_t now = time(nullptr) - static_cast<time_t>(secondsAgo);
  tm fields{};
  gmtime_r(&now, &fields);
  char text[8];
  std::strftime(text, sizeof text, "%H:%M", &fields);
  return text;
}

// How far a stamp of database.rsd ("YYYY-MM-DD HH:MM:SS", local time) is
// from the real clock, in seconds; none when it is not such a stamp.
std::optional<double> StampOffset(const std::string& stamp) {
  tm fields{};
  if (strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &fields) == nullptr) return std::nullopt;
  fields.tm_isdst = -1;
  return std::difftime(mktime(&fields), time(nullptr));
}

// "+1 year" as the offset libfaketime reads, with its seconds.
struct ClockJump {
  const char* title;
  const char* offset;
  double seconds;
};

void ClockAttack(const fs::path& executable) {
  std::printf("clock: Consolo's wall clock moved by libfaketime (the monotonic clock not), +1 hour, +1 year, -1 hour, "
              "-1 day from the real time: the line just logged, the hub's running time, the session list's Client "
              "Time\n");
  const std::string library = FakeTimeLibrary();
  if (library.empty()) {
    std::printf("    not run: libfaketime is not installed (libfaketimeMT.so.1; on Debian the package faketime)\n");
    return;
  }
  // The offset libfaketime reads, in a file of its own (read again at most
  // once a second), removed at the end.
  struct OffsetFile {
    std::string path = (fs::temp_directory_path() / "kzq-consolo-faketime-XXXXXX").string();
    ~OffsetFile() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } offset;
  const int fd = mkstemp(offset.path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  const std::string& offsetFile = offset.path;
  std::ofstream(offsetFile) << "+0\n";
  const auto launched = Clock::now();
  const std::unique_ptr<Consolo> started = StartedWith(executable, {{"LD_PRELOAD", library.c_str()},
                                                                    {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                                                    {"FAKETIME_CACHE_DURATION", "1"},
                                                                    {"FAKETIME_TIMESTAMP_FILE", offsetFile.c_str()}});
  const auto listening = Clock::now();
  Consolo& consolo = *started;
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  std::string status = admin->Text("InfoLabel");
  const std::vector<ClockJump> jumps = {
      {"+1 hour", "+1h", 3600}, {"+1 year", "+1y", 365 * 86400.0}, {"-1 hour", "-1h", -3600}, {"-1 day", "-1d", -86400}};
  for (size_t j = 0; j < jumps.size(); ++j) {
    const ClockJump& jump = jumps[j];
    std::ofstream(offsetFile, std::ios::trunc) << jump.offset << "\n";
    // libfaketime's cache of a second, and a margin.
    Sleep(2.5);
    // A year ahead, the lines of a busy while: more than the Log page's 100.
    int extra = 0;
    if (jump.seconds > 86400) {
      for (int i = 0; i < 110; ++i) {
        WireBrowser bob(consolo.Port(), UserAddress(0));
        if (bob.Open() && bob.LogIn("Bob", kPasswords.at("Bob"))) ++extra;
      }
    }
    // The line to look for: Bob's login from an address of this jump's own.
    const std::string source = UserAddress(1 + static_cast<int>(j));
    const std::string line = "Login of Bob from " + source;
    std::string seen;
    bool first = false, written = false;
    std::string stamp = "(none)";
    {
      WireBrowser bob(consolo.Port(), source);
      if (bob.Open() && bob.LogIn("Bob", kPasswords.at("Bob"))) {
        const std::string count = "SELECT count(*) FROM LogMessages WHERE Message = '" + line + "'";
        written = WaitForValue(consolo.Database(), count, "1", 10);
        stamp = QueryOne(consolo.Database(),
                         "SELECT Timestamp FROM LogMessages WHERE Message = '" + line + "' ORDER BY RowID DESC LIMIT 1");
      }
    }
    if (written && Go(*admin, "LogButton", "LogPage")) {
      // Its rows come as they are read: the line, or what else is first after 10 s.
      admin->WaitUntil(
          [&] {
            const auto rows = admin->Rows("List");
            return !rows.empty() && rows.front().size() >= 2 && rows.front()[1] == line;
          },
          10);
      const auto rows = admin->Rows("List");
      if (!rows.empty() && rows.front().size() >= 2) {
        seen = rows.front()[1] + " (stamped " + rows.front()[0] + ")";
        first = rows.front()[1] == line;
      }
    }
    // The hub's status line, as its page shows it again.
    long running = -1;
    double sinceListening = 0, sinceLaunch = 0;
    if (Go(*admin, "BackButton", "AdminPage")) {
      const std::string before = status;
      admin->WaitUntil([&] { return RunningSeconds(admin->Text("InfoLabel")) >= 0 && admin->Text("InfoLabel") != before; },
                       5);
      status = admin->Text("InfoLabel");
      sinceListening = Seconds(Clock::now() - listening);
      sinceLaunch = Seconds(Clock::now() - launched);
      running = RunningSeconds(status);
    }
    // The running time was taken as the page came, after the launch and
    // at most a couple of seconds before it was read.
    const bool runningHolds = running >= 0 && running >= sinceListening - 3 && running <= sinceLaunch + 1;
    // Admin's row of the session list: its browser's clock, the hello's
    // carried forward.
    std::string clientTime = "(no row)";
    if (Go(*admin, "SessionsButton", "SessionsPage")) {
      admin->WaitUntil(
          [&] {
            for (const auto& row : admin->Rows("List")) {
              if (row.size() >= 9 && row[1] == "Admin" && row[3] == kAdministrator) return true;
            }
            return false;
          },
          10);
      for (const auto& row : admin->Rows("List")) {
        if (row.size() >= 9 && row[1] == "Admin" && row[3] == kAdministrator) clientTime = row[8];
      }
    }
    const std::string browserNow = UtcMinute(0), browserBefore = UtcMinute(5);
    const bool clientHolds = clientTime == browserNow || clientTime == browserBefore;
    if (!Go(*admin, "BackButton", "AdminPage")) throw std::runtime_error("the sessions page did not go back");
    const std::optional<double> moved = StampOffset(stamp);
    char facts[200];
    if (moved) {
      // A stamp far from the offset set: libfaketime did not reach the clock Consolo reads.
      std::snprintf(facts, sizeof facts, "its stamp %s, %+.2f days from the real clock (set %+.2f%s)", stamp.c_str(),
                    *moved / 86400.0, jump.seconds / 86400.0,
                    std::abs(*moved - jump.seconds) > 120 ? ": Consolo's clock was not moved" : "");
    } else {
      std::snprintf(facts, sizeof facts, "its stamp %s", stamp.c_str());
    }
    std::printf("    %s%s: \"%s\" %s, %s; the Log page's first row \"%s\": %s; \"%s\" against %.0f-%.0f s since the "
                "start: %s; Client Time %s, the browser's clock %s (hours and minutes): %s\n",
                jump.title, extra > 0 ? (" (" + std::to_string(extra) + " logins logged first)").c_str() : "",
                line.c_str(), written ? "logged" : "not logged within 10 s", facts, Shorten(seen, 80).c_str(),
                first ? "holds" : "does not hold", Shorten(status, 60).c_str(), sinceListening, sinceLaunch,
                runningHolds ? "holds" : "does not hold", clientTime.c_str(),
                clientTime == browserBefore ? browserBefore.c_str() : browserNow.c_str(),
                clientHolds ? "holds" : "does not hold");
  }
}

// ---- results of any size ------------------------------------------------------------

// What a result of the SQL console costs: the statement run and read (and
// its download fetched, n at once), then the page left.
struct ResultCase {
  const char* what;
  std::string sql;
  int downloads;  // result.txt fetched this many times at once, after once alone; 0: not fetched
};

void Results(const fs::path& executable) {
  std::printf("results: an administrator runs statements of millions of rows and of long texts on the SQL console, "
              "downloads result.txt once and four times at once, and leaves the page\n");
  const std::unique_ptr<Consolo> started = StartedWith(executable, {{"KZQ_LOOP_PROBE", "1"}});
  Consolo& consolo = *started;
  ClickerProcess clicker(consolo);
  auto admin = LoggedIn(consolo, kAdministrator, "Admin");
  auto counting = [](long rows, const std::string& value) {
    return "with recursive c(x) as (select 1 union all select x+1 from c where x < " + std::to_string(rows) +
           ") select x, " + value + " from c";
  };
  const ResultCase cases[] = {
      {"8M rows of 200-byte texts", counting(8000000, "hex(zeroblob(100))"), 0},
      {"30M short rows", counting(30000000, "x*2"), 0},
      {"4M rows of 200-byte texts, downloaded", counting(4000000, "hex(zeroblob(100))"), 4},
      {"1M rows of 30,000 characters", counting(1000000, "hex(zeroblob(15000))"), 0},
      // Near both bounds at once: the most the list's rows cost.
      {"2M rows of 120-byte texts", counting(2000000, "hex(zeroblob(60))"), 0},
  };
  for (const ResultCase& c : cases) {
    if (!Go(*admin, "SQLButton", "SQLPage")) {
      std::printf("    %s: not run (the SQL console did not come)\n", c.what);
      continue;
    }
    consolo.WaitIdle(30);
    clicker.Take();
    consolo.TakeLongestTurn();
    const size_t messages = admin->MessageBoxes().size();
    const long before = consolo.Resident();
    PeakResident peak(consolo.Pid());
    auto start = Clock::now();
    // Read in slices, the statement may leave Consolo quiet for a moment: done after 2 s of quiet.
    const bool idle = admin->Type("SQLInput", c.sql) && admin->Click("RunButton") && consolo.WaitIdle(600, 4);
    const double took = Seconds(Clock::now() - start) - 2.0;
    const long held = consolo.Resident();
    std::string downloads;
    if (c.downloads > 0) {
      const std::string last = admin->LastUrl();
      if (!admin->Click("DownloadListButton") || !admin->WaitUntil([&] { return admin->LastUrl() != last; }, 30)) {
        downloads = "; result.txt not offered";
      } else {
        const std::string url = admin->LastUrl();
        for (int n : {1, c.downloads}) {
          std::vector<HttpDownload> got(static_cast<size_t>(n));
          start = Clock::now();
          std::vector<std::thread> fetching;
          for (int i = 0; i < n; ++i) {
            fetching.emplace_back([&, i] {
              const std::string path = (consolo.Folder() / ("result-" + std::to_string(i) + ".txt")).string();
              got[static_cast<size_t>(i)] = HttpSave(consolo.Port(), admin->Source(), url, path, 300);
              fs::remove(path);
            });
          }
          for (std::thread& t : fetching) t.join();
          const double fetched = Seconds(Clock::now() - start);
          size_t whole = 0;
          for (const HttpDownload& d : got) whole += d.whole && d.status == 200 && d.bytes == got[0].bytes;
          char text[160];
          std::snprintf(text, sizeof text, "; result.txt of %.1f MiB %d at once in %.1f s (%zu whole)",
                        static_cast<double>(got[0].bytes) / 1048576.0, n, fetched, whole);
          downloads += text;
        }
      }
    }
    const long peakGrowth = peak.Peak() - before;
    // The page left: its memory back within 64 MiB, waited for at most 10 s.
    start = Clock::now();
    std::string back = "not left (Back did not lead to the hub";
    back += admin->Connected() ? ": the page is " + admin->CurrentPage() + ")" : ": the administrator's channel closed)";
    if (Go(*admin, "BackButton", "AdminPage")) {
      while (consolo.Resident() - before >= 64 * 1024 && Seconds(Clock::now() - start) < 10) Sleep(0.05);
      char text[96];
      std::snprintf(text, sizeof text, "%+.1f MiB %.1f s after the page was left", MiB(consolo.Resident() - before),
                    Seconds(Clock::now() - start));
      back = text;
    }
    consolo.WaitIdle(20);
    const Clicker::Figures clicks = clicker.Take();
    const double longestTurn = consolo.TakeLongestTurn();
    std::vector<std::string> told = admin->MessageBoxes();
    told.erase(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(std::min(messages, told.size())));
    std::string said = told.empty() ? "nothing" : "\"" + Shorten(told.front(), 110) + "\"";
    if (told.size() > 1) said += " and " + std::to_string(told.size() - 1) + " more";
    std::printf("    %s: read in %.1f s%s; resident %.0f MiB before, %+.1f MiB while the page holds it (peak %+.1f)%s; "
                "%s; Admin told %s; %s; %s; Consolo %s\n",
                c.what, took, idle ? "" : " (still busy after 600 s)", MiB(before), MiB(held - before),
                MiB(peakGrowth), downloads.c_str(), back.c_str(), said.c_str(), ClickText(clicks, kHostileGoalMs).c_str(),
                LoopTurnText(longestTurn).c_str(), kill(consolo.Pid(), 0) == 0 ? "alive" : "GONE");
  }
}

}  // namespace

void Attacks(const fs::path& executable, const std::vector<std::string>& names) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> attacks = {
      {"chat", Chat},         {"sql", Sql},       {"pragma", Pragma}, {"demoted", Demoted},
      {"jserrors", JsErrors}, {"upload", Upload}, {"stacks", Stacks}, {"password", Password},
      {"inbox", Inbox},       {"logins", Logins}, {"inkvale", InkvaleSaves}, {"history", History},
      {"year", Year},         {"flood", Flood},       {"busy", Busy},
      {"lock", Lock},         {"flush", Flush},       {"soak", Soak},         {"durable", Durable},
      {"clock", ClockAttack}, {"results", Results},
  };
  for (const std::string& name : names) {
    if (std::none_of(attacks.begin(), attacks.end(), [&](const auto& a) { return a.first == name; })) {
      std::printf("no attack %s\n", name.c_str());
    }
  }
  for (const auto& [name, run] : attacks) {
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    auto start = Clock::now();
    try {
      run(executable);
    } catch (const std::exception& e) {
      std::printf("    not run: %s\n", e.what());
    }
    std::printf("    (%.0f s)\n", Seconds(Clock::now() - start));
  }
}

}  // namespace kzq::bench

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  namespace fs = std::filesystem;
  fs::path executable = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "Consolo";
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--attacks") continue;
    if (arg == "--consolo" && i + 1 < argc) {
      executable = fs::absolute(argv[++i]);
    } else if (arg.rfind("--consolo=", 0) == 0) {
      executable = fs::absolute(arg.substr(10));
    } else if ((arg == "--scale" || arg == "--accounts") && i + 1 < argc) {
      // The year attack's size.
      char* end = nullptr;
      const double value = std::strtod(argv[++i], &end);
      kzq::bench::YearSize& size = kzq::bench::YearOptions();
      const bool scale = arg == "--scale";
      if (*end != '\0' || (scale && !(value > 0 && value <= 2)) || (!scale && !(value >= 1 && value <= 1e6))) {
        std::fprintf(stderr, "ConsoloBench: %s %s (a scale from above 0 to 2, accounts from 1 to 1000000)\n",
                     arg.c_str(), argv[i]);
        return 2;
      }
      if (scale) size.scale = value;
      else size.accounts = static_cast<int>(value);
    } else if (arg == "--busy" || arg.rfind("--busy=", 0) == 0) {
      std::string list = arg == "--busy" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(7);
      std::stringstream items(list);
      kzq::bench::gBusySessions.clear();
      for (std::string item; std::getline(items, item, ',');) {
        if (!item.empty()) kzq::bench::gBusySessions.push_back(std::atoi(item.c_str()));
      }
    } else if (arg == "--inflight" || arg.rfind("--inflight=", 0) == 0) {
      std::string list = arg == "--inflight" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(11);
      std::stringstream items(list);
      for (std::string item; std::getline(items, item, ',');) {
        const int k = std::atoi(item.c_str());
        if (k < 1 || k > 5000) {
          std::fprintf(stderr, "ConsoloBench: --inflight %s (from 1 to 5000 attempts)\n", item.c_str());
          return 2;
        }
        kzq::bench::gInFlight.push_back(k);
      }
    } else if (arg == "--soak-seconds" || arg.rfind("--soak-seconds=", 0) == 0) {
      const std::string value = arg == "--soak-seconds" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(15);
      const int seconds = std::atoi(value.c_str());
      if (seconds < 1 || seconds > 86400) {
        std::fprintf(stderr, "ConsoloBench: --soak-seconds %s (from 1 to 86400 seconds)\n", value.c_str());
        return 2;
      }
      kzq::bench::gSoakSeconds = seconds;
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "usage: ConsoloBench [--attacks] [NAME,...] [--consolo PATH] [--scale F] [--accounts N] "
                   "[--busy N,...] [--inflight K,...] [--soak-seconds N]\n");
      return 2;
    } else {
      std::stringstream list(arg);
      for (std::string item; std::getline(list, item, ',');) {
        if (!item.empty()) names.push_back(item);
      }
    }
  }
  if (!fs::exists(executable) || !fs::exists(executable.parent_path() / "Consolo Libs")) {
    std::fprintf(stderr, "ConsoloBench: no Consolo with its \"Consolo Libs\" at %s\n", executable.c_str());
    return 2;
  }
  // A write to a connection Consolo has closed fails instead of ending the bench.
  signal(SIGPIPE, SIG_IGN);
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("Consolo %s; load average %.2f %.2f %.2f on %ld cores\n", executable.c_str(), load[0], load[1], load[2],
              sysconf(_SC_NPROCESSORS_ONLN));
  kzq::bench::Attacks(executable, names);
  return 0;
}
