/*
 * Writes a year of synthetic data for the Consolo bench into one folder: database rows, log.txt,
 * crash logs and uploaded files. BuildYear takes the first day from today's local date and hands
 * it to the writers, each drawing from its own fixed-seed generator. The database comes first, and
 * its rows also yield the log lines, which pass through a temporary file because their size
 * decides how many older days log.txt needs in front. PlaceYear then puts a built folder at
 * another place by copy and hard link, and ReadYearFacts queries a filled database for the values
 * a viewer's list should show.
 */
#include "YearData.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "Consolo/Core/DatabaseModule.h"

namespace kzq::bench {

namespace fs = std::filesystem;

namespace {

// A full year: the rows of a day, the files, the crash logs.
constexpr double kLogRowsADay = 2700, kScriptErrorsADay = 550, kExceptionsADay = 550, kMessagesADay = 2700;
// These are totals and not daily counts, but size.scale multiplies them in the same way: a scale
// of 0.01 gives 1000 uploads and 50 crash logs, and aims log.txt at 5 MB.
constexpr double kUploadedFiles = 100000, kCrashLogs = 5000, kLogFileBytes = 500e6;
constexpr int kDays = 365;

// splitmix64: the same data for the same seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // Each call moves the state by one step, so one more or one fewer draw anywhere in a writer
  // shifts all the values that the same generator gives afterwards.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The remainder of a 64-bit draw: 0 to n - 1. n must not be 0, since it is the divisor; callers
  // pass array sizes, spans and the number of accounts.
  uint64_t Below(uint64_t n) { return Next() % n; }
  // Both ends are included: Between(1, 254) draws 0 to 253 and adds 1. high must not be less than
  // low.
  int Between(int low, int high) { return low + static_cast<int>(Below(static_cast<uint64_t>(high - low + 1))); }
  // The top 53 bits, as many as a double holds exactly, scaled by 2 to the power of -53. The
  // result can be 0 but not 1, which the hour choice and Chance rely on.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  // N comes from the array's type, so a longer table needs no other change. An entry listed more
  // than once is drawn more often: Chrome fills three of the eight places in kBrowsers, hence 3/8
  // of the draws.
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }
  // A normally distributed value (Box-Muller).
  double Normal(double mean, double deviation) {
    // Unit can return 0, whose logarithm is minus infinity; the lower bound keeps the result
    // finite. The two draws are separate declarators, so u is always drawn before v.
    const double u = std::max(Unit(), 1e-12), v = Unit();
    return mean + deviation * std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  uint64_t state_;
};

// ---- days and times -------------------------------------------------------

struct Civil {
  // month and day count from 1, whereas struct tm counts its months from 0; Today and LocalTime
  // convert between the two.
  int year, month, day;
};

// Days since 1970-01-01 of a date, and back (the proleptic Gregorian calendar).
int64_t DaysFromCivil(Civil c) {
  // The year is made to start in March, so January and February belong to the year before and the
  // leap day falls at the very end, where it disturbs no month's offset.
  const int y = c.year - (c.month <= 2);
  // An era is 400 years, or 146097 days, after which the calendar repeats. Subtracting 399 first
  // makes the division round down for negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy =
      (153 * static_cast<unsigned>(c.month + (c.month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(c.day) - 1;
  // Traced for 1970-01-01: y is 1969, era 4, yoe 369 and doy 306, so doe is 134685 + 92 - 3 + 306
  // = 135080. Then 4 * 146097 + 135080 - 719468 = 0, the epoch.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
}
// The same steps undone. Day 0 becomes 719468, which is era 4 and doe 135080; that gives yoe 369,
// doy 306 and mp 10, hence day 1 of month 1, and the added one for January makes the year 1970.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Dividing the day by 365 alone would run ahead because of the leap days, so those already
  // passed in the era are taken out first; yoe stays within 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// The local date of today, as days since 1970.
int64_t Today() {
  // The day is the one on the local clock, not the UTC one: dividing the time stamp by 86400 would
  // give another date for part of the day outside UTC.
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return DaysFromCivil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

// "YYYY-MM-DD HH:MM:SS" of a day and a second of it, with separator between
// the parts of the time (':' in the database, '-' in a crash log's name).
std::string TimeText(int64_t day, int second, char separator = ':') {
  const Civil c = CivilFromDays(day);
  char text[32];
  // second counts from midnight and must be below 86400. 3725 gives 01:02:05: 3725 / 3600 is 1, 62
  // % 60 is 2 and 3725 % 60 is 5.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d%c%02d%c%02d", c.year, c.month, c.day, second / 3600, separator,
                second / 60 % 60, separator, second % 60);
  return text;
}

// The local time of a day and a second, for a file's dates.
time_t LocalTime(int64_t day, int second) {
  const Civil c = CivilFromDays(day);
  struct tm local {};
  local.tm_year = c.year - 1900;
  local.tm_mon = c.month - 1;
  local.tm_mday = c.day;
  local.tm_hour = second / 3600;
  local.tm_min = second / 60 % 60;
  local.tm_sec = second % 60;
  // -1 lets mktime work out whether summer time applies on that date. With 0, files dated in
  // summer would be an hour off the time in their names.
  local.tm_isdst = -1;
  return mktime(&local);
}

// How busy each hour of a day is: the night quiet, working hours busy.
constexpr double kHourWeights[24] = {0.2, 0.1, 0.1, 0.1, 0.1, 0.2, 0.5, 1.5, 3,   4,   4,   4,
                                     3,   3.5, 4,   4,   3.5, 2.5, 1.5, 1,   0.8, 0.6, 0.4, 0.3};

// n distinct seconds of a day, in order, most of them in working hours.
std::vector<int> SecondsOfADay(Random& random, size_t n) {
  double total = 0;
  for (double w : kHourWeights) total += w;
  std::vector<bool> used(86400, false);
  std::vector<int> seconds;
  // Used seconds are drawn again, so the loop could not end if more were asked for than a day has,
  // and would crawl close to that number. At most half the day is given out, and the result may
  // therefore be shorter than asked.
  n = std::min<size_t>(n, 86400 / 2);
  while (seconds.size() < n) {
    double at = random.Unit() * total;
    int hour = 0;
    while (hour < 23 && at >= kHourWeights[hour]) at -= kHourWeights[hour++];
    const int second = hour * 3600 + static_cast<int>(random.Below(3600));
    if (used[static_cast<size_t>(second)]) continue;
    used[static_cast<size_t>(second)] = true;
    seconds.push_back(second);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds;
}

// ---- texts ----------------------------------------------------------------

const char* const kPages[] = {"UserPage",  "UserPage",  "AdminPage",    "ChatPage",        "TestPage",
                              "LoginPage", "UsersPage", "MessagesPage", "FileBrowserPage", "SQLPage",
                              "LogPage",   "InfoPage",  "SessionsPage", "ExceptionsPage",  "ObjectsPage"};
const char* const kBrowsers[] = {"Chrome", "Chrome", "Chrome", "Firefox", "Safari", "SafariMobile", "Android", "Opera"};
const char* const kPlatforms[] = {"Windows", "Windows", "Windows", "Macintosh", "Linux", "iPhone", "iPad"};
const char* const kScriptErrors[] = {
    "TypeError: Cannot read properties of undefined (reading 'value')",
    "TypeError: Cannot read properties of null (reading 'style')",
    "ReferenceError: pendingRows is not defined",
    "TypeError: target.closest is not a function",
    "SyntaxError: Unexpected token '<', \"<!DOCTYPE \"... is not valid JSON",
    "RangeError: Maximum call stack size exceeded",
    "InvalidStateError: Failed to execute 'send' on 'WebSocket': Still in CONNECTING state.",
    "TypeError: Failed to fetch",
    "TypeError: undefined is not an object (evaluating 'row.cells[column]')",
    "Error: ResizeObserver loop completed with undelivered notifications.",
};
const char* const kScriptFunctions[] = {"applyOps",  "applyRows",  "dispatchEvent", "render",        "onMessage",
                                        "sendEvent", "measure",    "layoutPage",    "showDialog",    "scrollList",
                                        "handleKey", "flushQueue", "setCell",       "createControl", "reconnect"};
const char* const kExceptionTypes[] = {"NilObjectException",   "NilObjectException",    "OutOfBoundsException",
                                       "OutOfMemoryException", "IOException",           "UnsupportedFormatException",
                                       "DatabaseException",    "TypeMismatchException", "KeyNotFoundException"};
const char* const kExceptionMessages[] = {"",
                                          "",
                                          "Index 12 is out of bounds: the array has 4 elements",
                                          "database is locked",
                                          "The file could not be opened: Permission denied",
                                          "The key was not found in the dictionary",
                                          "Not enough memory for a block of 1073741824 bytes",
                                          "Invalid path: a folder of that name does not exist",
                                          "Type mismatch: a String where a Date was expected"};
const char* const kFrames[] = {
    "kzq::consolo::TestPage::NilObjectExceptionButton_Action(kzq::WebButton&)",
    "kzq::consolo::TestPage::OutOfBoundsExceptionButton1_Action(kzq::WebButton&)",
    "kzq::consolo::UsersPage::update()",
    "kzq::consolo::UsersPage::EditUserDialog1_Dismissed(kzq::consolo::EditUserDialog&)",
    "kzq::consolo::FileBrowserPage::Dir(kzq::Ref<kzq::FolderItem> const&)",
    "kzq::consolo::FileBrowserPage::List_DoubleClick(kzq::WebListBox&, int, int, kzq::WebMouseEvent const&)",
    "kzq::consolo::SQLPage::run()",
    "kzq::consolo::ListViewerPage::Update()",
    "kzq::consolo::ReloadListViewer(kzq::Ref<kzq::Database> const&, kzq::WebListBox&, kzq::WebLabel&)",
    "kzq::consolo::MessageToDialog::SendButton_Action(kzq::WebButton&)",
    "kzq::consolo::Session::CheckMessage(kzq::WebPage&)",
    "kzq::consolo::ChatPage::updateTimer_Action(kzq::WebTimer&)",
    "kzq::WebButton::HandleEvent(std::string const&, kzq::web::EventArguments const&)",
    "kzq::WebListBox::HandleEvent(std::string const&, kzq::web::EventArguments const&)",
    "kzq::WebTextControl::TextFromBrowser(std::string const&)",
    "kzq::WebControl::Raise(std::function<void ()>)",
    "kzq::WebSession::Dispatch(nlohmann::json const&)",
    "kzq::WebSession::HandleMessage(std::string const&)",
    "kzq::web::Channel::OnRead(boost::system::error_code, unsigned long)",
    "kzq::web::HttpServer::Serve(kzq::web::Connection&)",
    "kzq::EventLoop::RunOne()",
    "kzq::EventLoop::Run()",
    "kzq::Application::Run(int, char**)",
    "kzq::RecordSet::Field(kzq::String const&)",
    "kzq::SQLiteDatabase::SQLSelect(kzq::String const&)",
    "kzq::FolderItem::TrueItem(int)",
    "kzq::Array<kzq::String>::At(long)",
    "kzq::Dictionary::Value(kzq::Variant const&)",
    "boost::asio::detail::scheduler::do_run_one(boost::asio::detail::conditionally_enabled_mutex::scoped_lock&)",
    "boost::asio::detail::executor_op<boost::asio::detail::binder0<std::function<void ()> >>::do_complete",
    "Consolo+0x1ae6cf",
    "Consolo+0x21b40a",
    "main",
    "__libc_start_call_main",
    "__libc_start_main_impl",
    "_start",
};
const char* const kWords[] = {
    "the",      "report",   "please", "meeting",  "tomorrow", "invoice",  "customer", "could",    "you",      "check",
    "upload",   "folder",   "signed", "contract", "thanks",   "for",      "your",     "help",     "with",     "project",
    "deadline", "Monday",   "Friday", "update",   "server",   "login",    "problem",  "again",    "team",     "weekly",
    "numbers",  "budget",   "draft",  "attached", "review",   "comments", "and",      "send",     "back",     "before",
    "lunch",    "call",     "me",     "when",     "ready",    "new",      "version",  "order",    "delivery", "address",
    "phone",    "office",   "closed", "holiday",  "support",  "ticket",   "printer",  "password", "account",  "access",
    "rights",   "database", "backup", "question", "answer",   "minutes",  "agenda",   "sales",    "quarter",  "figures",
    "shipment", "delayed",  "is",     "are",      "was",      "will",     "not",      "all",      "this",     "that",
    "we",       "they",     "our",    "their",    "of",       "to",       "in",       "on",       "at",       "a",
};

// count words of the vocabulary, the first capitalised, ending with a full stop.
void AppendSentence(Random& random, std::string& out, int count) {
  // Words are parted by a space, and the full stop also has one after it, so sentences can simply
  // be appended to each other. Callers cut off the final character themselves.
  for (int i = 0; i < count; ++i) {
    std::string word = random.Pick(kWords);
    if (i == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    out += word;
    out += i + 1 < count ? " " : ". ";
  }
}

// A message between users: a few sentences, now and then a long one with paragraphs.
std::string MessageText(Random& random) {
  std::string text;
  const bool long_ = random.Chance(0.06);
  const int sentences = long_ ? random.Between(12, 36) : random.Between(1, 5);
  for (int i = 0; i < sentences; ++i) {
    AppendSentence(random, text, random.Between(4, 16));
    if (long_ && random.Chance(0.2)) text += "\n\n";
  }
  // At least one sentence was appended, so there is a character to remove.
  text.pop_back();
  return text;
}

// About seven in ten addresses come from 10.x.x.x, the others from 192.168.x.x. The last part
// stays within 1 to 254, leaving out the network and broadcast numbers of a /24.
std::string Address(Random& random) {
  char text[32];
  if (random.Chance(0.7)) {
    std::snprintf(text, sizeof text, "10.%d.%d.%d", random.Between(0, 40), random.Between(0, 255),
                  random.Between(1, 254));
  } else {
    std::snprintf(text, sizeof text, "192.168.%d.%d", random.Between(0, 20), random.Between(1, 254));
  }
  return text;
}

std::string Hex(Random& random, size_t digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(digits, '0');
  for (char& c : text) c = kDigits[random.Below(16)];
  return text;
}

// A browser's report: the error and the frames of its stack.
std::string ScriptErrorText(Random& random) {
  std::string text = random.Pick(kScriptErrors);
  const int frames = random.Between(3, 12);
  char line[160];
  for (int i = 0; i < frames; ++i) {
    std::snprintf(line, sizeof line, "\n    at %s (http://consolo.intra:8080/_kzq/runtime.js?v=3:%d:%d)",
                  random.Pick(kScriptFunctions), random.Between(10, 4800), random.Between(1, 120));
    text += line;
  }
  return text;
}

// What a user typed into the error dialog: mostly nothing.
std::string UserDetails(Random& random) {
  std::string text;
  // An empty result leaves before pop_back, which must not be called on an empty string. Past this
  // line at least one sentence follows.
  if (random.Chance(0.6)) return text;
  const int sentences = random.Between(1, 3);
  for (int i = 0; i < sentences; ++i) AppendSentence(random, text, random.Between(4, 14));
  text.pop_back();
  return text;
}

// A stack as Consolo stores it: a frame a line, first the raising ones.
std::string StackText(Random& random, const std::string& type) {
  // The first line joins the word and the type without a space, as in RaiseIOException. type must
  // be the one stored in the row's ExceptionType, and Exception passes the same string for both.
  std::string text = "Raise" + type + "\nRuntimeException::RuntimeException()";
  const int frames = random.Between(12, 32);
  for (int i = 0; i < frames; ++i) {
    text += '\n';
    text += random.Pick(kFrames);
  }
  return text;
}

// A crash log as Consolo writes one.
std::string CrashLogText(Random& random, const std::string& time) {
  std::string text = random.Chance(0.8) ? "Signal 11 on Linux" : "C++ exception";
  text += "\n\n" + time + "\n\n";
  const int frames = random.Between(16, 40);
  char line[320];
  for (int i = 0; i < frames; ++i) {
    // One offset serves both forms of the line. 0x123456 prints as (+0x123456) or as a function
    // name with +0x456, and in both cases as the address 0x55d5c3123456. The range 0x100000 to
    // 0x2FFFFF always fills the six digits.
    const unsigned long offset = 0x100000 + random.Below(0x200000);
    if (random.Chance(0.5)) {
      std::snprintf(line, sizeof line, "./Consolo(+0x%lx) [0x55d5c3%06lx]\n", offset, offset & 0xFFFFFF);
    } else {
      std::snprintf(line, sizeof line, "./Consolo(%s+0x%lx) [0x55d5c3%06lx]\n", random.Pick(kFrames), offset & 0xFFF,
                    offset & 0xFFFFFF);
    }
    text += line;
  }
  return text;
}

// The digest Consolo keeps of a password (with the account's seed) and of
// a remember-me token (with none): the SHA-512 of seed and text, in
// upper-case hexadecimal. Consolo's own goes through its plug-in, which the
// bench does not load; a login with one of the year's accounts shows that
// both agree.
std::string Digest(const std::string& seed, const std::string& text) {
  const std::string joined = seed + text;
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : digest) {
    // The high half of the byte comes first, so 0xA7 becomes A7 and the 64 bytes make 128
    // characters. A change of case or order here would make the stored hashes differ from those
    // computed at a login.
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// ---- the database ---------------------------------------------------------

class Connection {
 public:
  // The default flags leave out SQLITE_OPEN_CREATE, so a missing database is an error and not a
  // new empty file without tables.
  explicit Connection(const fs::path& file, int flags = SQLITE_OPEN_READWRITE) {
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      // The message belongs to the handle and has to be copied before the close. SQLite usually
      // hands out a handle even when opening fails, and the destructor does not run for a
      // constructor that throws, so it is closed here.
      std::string message = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error(file.string() + ": " + message);
    }
    // Waits up to ten seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 10000);
  }
  // sqlite3_close refuses while prepared statements remain, so each Insert made from this
  // connection has to be destroyed before it.
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // SQLite allocated the text, so it is copied and freed before the throw, which would
      // otherwise leak it.
      std::string text = message != nullptr ? message : "failed";
      sqlite3_free(message);
      throw std::runtime_error(sql + ": " + text);
    }
  }
  // The first column of every row.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    Rows(sql, [&](sqlite3_stmt* statement) {
      values.push_back(ColumnText(statement, 0));
      return true;
    });
    return values;
  }
  // The first row's columns; none when there is no row.
  std::vector<std::string> Row(const std::string& sql) {
    std::vector<std::string> values;
    Rows(sql, [&](sqlite3_stmt* statement) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) values.push_back(ColumnText(statement, i));
      // Returning false stops after the first row, so a query without a LIMIT costs no more steps
      // than needed.
      return false;
    });
    return values;
  }
  // No row counts as 0, but a value that is not a number, NULL included, makes std::stol throw. It
  // is used here for count(*) queries, which always return one row.
  long Number(const std::string& sql) {
    auto row = Row(sql);
    return row.empty() ? 0 : std::stol(row[0]);
  }
  // The caller owns the statement and must finalize it, as Rows and the destructor of Insert do.
  // Only the first statement of sql is compiled.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
    }
    return statement;
  }
  sqlite3* Handle() const { return db_; }

 private:
  // Steps through the rows while each returns true; throws when a step fails.
  void Rows(const std::string& sql, const std::function<bool(sqlite3_stmt*)>& each) {
    sqlite3_stmt* statement = Prepare(sql);
    int rc;
    // The step comes before the callback in the condition, so when the callback stops the loop rc
    // is still SQLITE_ROW, which the check below accepts as a normal end.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW && each(statement)) {
    }
    // Finalized before the throw, so that a failed query leaves no statement that would keep the
    // connection from closing. The error text is taken from rc and not from the connection.
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errstr(rc));
  }
  static std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    // A NULL column reads as an empty string, so callers cannot tell the two apart. The text is
    // copied because SQLite's pointer is good only until the next step or finalize.
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }

  sqlite3* db_ = nullptr;
};

// An insert prepared once: each Row binds its values in order and runs it.
class Insert {
 public:
  Insert(Connection& db, const std::string& sql) : db_(db), statement_(db.Prepare(sql)) {}
  ~Insert() { sqlite3_finalize(statement_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;

  // Values: texts (kept by the caller until Run), integers, or null.
  Insert& Text(const std::string& value) {
    // SQLite numbers its parameters from 1, hence the increment before use. SQLITE_STATIC keeps
    // only the pointer: a temporary string is fine when Text and Run stand in one chained
    // expression, as temporaries live to its end, but a value bound in a statement of its own has
    // to be a named variable.
    sqlite3_bind_text(statement_, ++index_, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    return *this;
  }
  Insert& Integer(long value) {
    sqlite3_bind_int64(statement_, ++index_, value);
    return *this;
  }
  Insert& Null() {
    sqlite3_bind_null(statement_, ++index_);
    return *this;
  }
  void Run() {
    if (sqlite3_step(statement_) != SQLITE_DONE) {
      throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db_.Handle()));
    }
    // A reset makes the statement ready for the next row but leaves the old bindings in place.
    // Every row must therefore bind all its parameters, NULLs too, or it would take over the
    // pointers of the row before.
    sqlite3_reset(statement_);
    index_ = 0;
  }

 private:
  Connection& db_;
  sqlite3_stmt* statement_;
  int index_ = 0;
};

// Owns a FILE opened for writing, with an existing file emptied first. Writes report nothing
// themselves; Close is where a failure shows, whereas the destructor closes silently, which suits
// a file given up because of an exception. Nothing may be written after Close.
class File {
 public:
  explicit File(const fs::path& path) : file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr) throw std::runtime_error("cannot write " + path.string());
    // A buffer of 4 MiB keeps the many short lines from each costing a system call. It has to be
    // set before the first write.
    std::setvbuf(file_, nullptr, _IOFBF, 4 << 20);
  }
  ~File() {
    if (file_ != nullptr) std::fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  void Line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fputc('\n', file_);
  }
  void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), file_); }
  void Close() {
    // The error flag is read before fclose, which releases the stream; fclose can still fail by
    // itself when it writes out the buffer. file_ becomes null on both paths, so the destructor
    // does not close it a second time.
    const bool failed = std::ferror(file_) != 0;
    if (std::fclose(file_) != 0 || failed) {
      file_ = nullptr;
      throw std::runtime_error("a file could not be written");
    }
    file_ = nullptr;
  }

 private:
  FILE* file_;
};

// Creates the accounts 1 to size.accounts, with logins and passwords that can be worked out again
// from the number by YearLogin and YearPassword. About 30% have a LoginSecret, 1% are
// administrators and 2% are marked deleted.
void AddAccounts(Connection& db, const YearSize& size) {
  Random random(0x5EED0001);
  Insert insert(db,
                "INSERT INTO Users (HashSeed, LoginSecret, Login, Admin, Deleted, PasswordHash) "
                "VALUES (?, ?, ?, ?, ?, ?)");
  for (int n = 1; n <= size.accounts; ++n) {
    const std::string login = YearLogin(n);
    const std::string seed = Hex(random, 32);
    const std::string hash = Digest(seed, YearPassword(login));
    const std::string secret = random.Chance(0.3) ? Digest("", Hex(random, 128)) : std::string();
    insert.Text(seed);
    if (secret.empty()) {
      // Binding NULL is also what keeps the order right: leaving the parameter out would put the
      // login into the LoginSecret column.
      insert.Null();
    } else {
      insert.Text(secret);
    }
    // The order of the calls is the order of the columns in the INSERT. The booleans from Chance
    // are stored as 0 or 1.
    insert.Text(login).Integer(random.Chance(0.01)).Integer(random.Chance(0.02)).Text(hash).Run();
  }
}

// One day's rows of the four tables, in the order of their time stamps, and
// the lines log.txt gets of them; without a database, the lines alone (of
// a day before the database's year).
class Days {
 public:
  // log is held by reference and must outlive this object; size is copied. Without a database the
  // insert pointers stay null, and the row writers below test them before use.
  Days(Connection* db, File& log, const YearSize& size, uint64_t seed) : size_(size), log_(log), random_(seed) {
    if (db == nullptr) return;
    logRow_ = std::make_unique<Insert>(*db, "INSERT INTO LogMessages (Message, Timestamp) VALUES (?, ?)");
    scriptError_ =
        std::make_unique<Insert>(*db,
                                 "INSERT INTO JavaScriptErrors (ErrorMessage, UserDetails, Login, IP, "
                                 "CurrentPage, Browser, Platform, Timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    exception_ = std::make_unique<Insert>(*db,
                                          "INSERT INTO Exceptions (ExceptionType, ErrorMessage, ErrorNumber, Stack, "
                                          "Login, IP, CurrentPage, Browser, Platform, Timestamp) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    message_ = std::make_unique<Insert>(
        *db, "INSERT INTO Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) VALUES (?, ?, ?, ?, ?)");
  }

  void Write(int64_t day) {
    const int weekday = static_cast<int>((day + 4) % 7);  // 1970-01-01 was a Thursday; 0 is Sunday
    // A weekend day gets half the base rate and a working day 1.2 times it, each varied by a
    // factor of 0.85 to 1.15. One factor serves all kinds of row, so a busy day is busy in every
    // table.
    const double busy = (weekday == 0 || weekday == 6 ? 0.5 : 1.2) * (0.85 + 0.3 * random_.Unit());
    const size_t scripts = Count(scriptCarry_, kScriptErrorsADay * busy);
    const size_t exceptions = Count(exceptionCarry_, kExceptionsADay * busy);
    const size_t logRows = Count(logCarry_, kLogRowsADay * busy);
    // The log's own rows: one for each script error, two for each exception, the rest logins.
    const size_t logins = logRows > scripts + 2 * exceptions ? logRows - scripts - 2 * exceptions : 0;
    const size_t messages = Count(messageCarry_, kMessagesADay * busy);
    std::vector<char> kinds;
    kinds.insert(kinds.end(), scripts, 'j');
    kinds.insert(kinds.end(), exceptions, 'e');
    kinds.insert(kinds.end(), logins, 'l');
    kinds.insert(kinds.end(), messages, 'm');
    // A Fisher-Yates shuffle: the kinds were appended in blocks and would otherwise fill the day
    // one kind after another.
    for (size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[random_.Below(i)]);
    // The seconds are sorted, so rows go in by rising time and a higher rowid means a later row,
    // which the RowID DESC queries in ReadYearFacts depend on.
    const std::vector<int> seconds = SecondsOfADay(random_, kinds.size());
    // Runs over the seconds and not the kinds, as SecondsOfADay may return fewer than asked for.
    // At the largest scale a day has under 14000 entries, far below its limit of 43200.
    for (size_t i = 0; i < seconds.size(); ++i) {
      const std::string time = TimeText(day, seconds[i]);
      switch (kinds[i]) {
        case 'j':
          ScriptError(time);
          break;
        case 'e':
          Exception(time);
          break;
        case 'l':
          Login(time);
          break;
        default:
          Message(time);
          break;
      }
    }
  }

 private:
  // Carries the fraction over to the next day, so small scales still reach their yearly total.
  // With 0.55 rows a day the first day gets 0 and keeps 0.55; the second reaches 1.1, writes 1 and
  // keeps 0.1. Each kind of row needs its own carry.
  size_t Count(double& carry, double rows) {
    carry += rows * size_.scale;
    const double whole = std::floor(carry);
    carry -= whole;
    return static_cast<size_t>(whole);
  }

  // An account of the year's, now and then one of Consolo's own.
  std::string AnyLogin() {
    if (random_.Chance(0.02)) return random_.Chance(0.5) ? "Admin" : "Joe";
    // Below starts at 0 and the accounts at 1, so the result names an account AddAccounts has
    // written. This needs at least one account.
    return YearLogin(static_cast<int>(1 + random_.Below(static_cast<uint64_t>(size_.accounts))));
  }

  // Puts one text into both logs. Only the database row has the time; the line in log.txt goes
  // without it unless the text itself contains one.
  void LogLine(const std::string& text, const std::string& time) {
    if (logRow_) logRow_->Text(text).Text(time).Run();
    log_.Line(text);
  }

  void ScriptError(const std::string& time) {
    const std::string message = ScriptErrorText(random_), details = UserDetails(random_);
    // A visitor who is not logged in reports with no login.
    const std::string login = random_.Chance(0.1) ? std::string() : AnyLogin();
    const std::string address = Address(random_);
    if (scriptError_) {
      scriptError_->Text(message)
          .Text(details)
          .Text(login)
          .Text(address)
          .Text(random_.Pick(kPages))
          .Text(random_.Pick(kBrowsers))
          .Text(random_.Pick(kPlatforms))
          .Text(time)
          .Run();
    }
    LogLine("JavaScriptError", time);
  }

  void Exception(const std::string& time) {
    // One index reads both tables, so kExceptionMessages needs at least as many entries as
    // kExceptionTypes.
    const size_t kind = random_.Below(std::size(kExceptionTypes));
    const std::string type = kExceptionTypes[kind];
    const std::string message = random_.Chance(0.5) ? kExceptionMessages[kind] : "";
    const long number = random_.Chance(0.7) ? 0 : random_.Between(1, 120);
    const std::string stack = StackText(random_, type);
    const std::string login = AnyLogin(), address = Address(random_);
    if (exception_) {
      exception_->Text(type)
          .Text(message)
          .Integer(number)
          .Text(stack)
          .Text(login)
          .Text(address)
          .Text(random_.Pick(kPages))
          .Text(random_.Pick(kBrowsers))
          .Text(random_.Pick(kPlatforms))
          .Text(time)
          .Run();
    }
    LogLine("UnhandledException: " + type, time);
    // These three parts go to log.txt alone, the stack over many lines. Only the lines before and
    // after them are also rows in LogMessages, and those are the two rows per exception that Write
    // subtracts.
    log_.Line("ErrorMessage: " + message);
    log_.Line("ErrorNumber: " + std::to_string(number));
    log_.Line("Stack: " + stack);
    LogLine("Timestamp: " + time, time);
  }

  void Login(const std::string& time) {
    const double kind = random_.Unit();
    const std::string login = AnyLogin(), address = Address(random_);
    // The limits are cumulative: 68% logins, 20% automatic logins, 10% failed ones, 1.5% summaries
    // of failed ones, and the last 0.5% application starts.
    if (kind < 0.68) {
      // ReadYearFacts takes the login out of this text by position, so the words before it cannot
      // change without changing that query too.
      LogLine("Login of " + login + " from " + address, time);
    } else if (kind < 0.88) {
      LogLine("Autologin of " + login + " from " + address, time);
    } else if (kind < 0.98) {
      LogLine("Failed login of " + login + " from " + address, time);
    } else if (kind < 0.995) {
      LogLine("Failed logins: " + std::to_string(random_.Between(2, 9)) + " more in the last minute (" + login +
                  " from " + address + ", " + AnyLogin() + " from " + Address(random_) + ")",
              time);
    } else {
      LogLine("App launched", time);
    }
  }

  void Message(const std::string& time) {
    const std::string text = MessageText(random_);
    const std::string from =
        random_.Chance(0.01) ? "Admin"
                             : YearLogin(1 + static_cast<int>(random_.Below(static_cast<uint64_t>(size_.accounts))));
    // Nothing waits for Consolo's own accounts: no message pops up for the bench's sessions.
    const std::string to = YearLogin(1 + static_cast<int>(random_.Below(static_cast<uint64_t>(size_.accounts))));
    // About 97% of the messages are stored as already read.
    if (message_) message_->Text(text).Text(time).Integer(random_.Chance(0.97)).Text(from).Text(to).Run();
  }

  const YearSize size_;
  File& log_;
  Random random_;
  // The fractions Count leaves for each kind of row. They live as long as the object, so one Days
  // has to write all the days of a run.
  double scriptCarry_ = 0, exceptionCarry_ = 0, logCarry_ = 0, messageCarry_ = 0;
  std::unique_ptr<Insert> logRow_, scriptError_, exception_, message_;
};

// log.txt of the size for the scale: the lines of the days before the
// database's year (the file is older than the database), then the year's,
// which yearLines holds (and loses).
void WriteLogFile(const fs::path& folder, const fs::path& yearLines, const YearSize& size, int64_t firstDay) {
  const double target = kLogFileBytes * size.scale;
  // The size on disk is what counts here, so the file must have been closed, with its buffer
  // written out, before this function is called.
  const double year = static_cast<double>(fs::file_size(yearLines));
  File log(folder / "log.txt");
  if (target > year && year > 0) {
    // The bytes still wanted, divided by the average of a day of the year, rounded up. With 200 MB
    // for the year and a target of 500 MB that is 300 / (200 / 365) = 547.5, so 548 days. The days
    // are random, so the target is met only roughly; a year already above it is kept whole.
    const auto days = static_cast<int64_t>(std::ceil((target - year) / (year / kDays)));
    // A seed of its own keeps the older days from repeating the lines of the year.
    Days older(nullptr, log, size, 0x5EED0005);
    for (int64_t day = firstDay - days; day < firstDay; ++day) older.Write(day);
  }
  {
    FILE* in = std::fopen(yearLines.c_str(), "r");
    if (in == nullptr) throw std::runtime_error("cannot read " + yearLines.string());
    std::string buffer(4 << 20, '\0');
    // Copies in blocks of 4 MiB, so memory use does not grow with the file. The last block is
    // usually shorter, and only the n bytes read are written.
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) log.Write(buffer.substr(0, n));
    std::fclose(in);
  }
  log.Close();
  // Removed only after the log was closed without an error, so a failed write leaves the year's
  // lines on disk.
  fs::remove(yearLines);
}

void FillDatabase(const fs::path& folder, const YearSize& size, int64_t firstDay) {
  // The file must already exist with its tables, since the connection does not create one.
  Connection db(folder / "database.rsd");
  // The mode is remembered to be put back at the end. Both changes stand outside the transaction,
  // as SQLite does not switch the journal mode within one.
  const std::string journal = db.Row("PRAGMA journal_mode").at(0);
  // Without a rollback journal or waits for the disk the load is much faster, but a failure half
  // way cannot be rolled back.
  db.Execute("PRAGMA journal_mode=OFF");
  db.Execute("PRAGMA synchronous=OFF");
  // A negative size is in KiB: 262144 KiB is 256 MiB of page cache.
  db.Execute("PRAGMA cache_size=-262144");
  // The indexes Consolo made go while the rows are written, and come back after them.
  const std::vector<std::string> names =
      db.Column("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
  const std::vector<std::string> indexes =
      db.Column("SELECT sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
  // One transaction around everything spares a commit for each row.
  db.Execute("BEGIN");
  for (const std::string& name : names) db.Execute("DROP INDEX \"" + name + "\"");
  AddAccounts(db, size);
  const fs::path yearLines = folder / "log.year";
  {
    File log(yearLines);
    // Declared after log and so destroyed before it; the end of the block also finalizes the
    // inserts before the indexes are built again.
    Days days(&db, log, size, 0x5EED0002);
    for (int64_t day = firstDay; day < firstDay + kDays; ++day) days.Write(day);
    // Closed by hand so that a write error throws, and so that the file is complete when
    // WriteLogFile measures it.
    log.Close();
  }
  for (const std::string& sql : indexes) db.Execute(sql);
  db.Execute("COMMIT");
  db.Execute("PRAGMA journal_mode=" + journal);
  WriteLogFile(folder, yearLines, size, firstDay);
}

void WriteCrashLogs(const fs::path& folder, const YearSize& size, int64_t firstDay) {
  Random random(0x5EED0003);
  const long count = std::lround(kCrashLogs * size.scale);
  std::set<std::string> names;
  // Counts the names and not the attempts, so days and seconds that collide do not lower the
  // total. A year has 31536000 seconds to choose from and the largest scale asks for 10000 logs,
  // so repeats are rare.
  while (static_cast<long>(names.size()) < count) {
    const int64_t day = firstDay + static_cast<int64_t>(random.Below(kDays));
    const int second = static_cast<int>(random.Below(86400));
    const std::string name = "crashlog-" + TimeText(day, second, '-') + ".log";
    if (!names.insert(name).second) continue;
    File file(folder / name);
    file.Write(CrashLogText(random, TimeText(day, second)));
    file.Close();
    // Access time first, then modification time, both equal to the moment in the name. The file is
    // closed before this, because writing out its buffer later would set the modification time to
    // now.
    const struct timespec times[2] = {{LocalTime(day, second), 0}, {LocalTime(day, second), 0}};
    utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);
  }
}

// The uploaded files: names of what people upload, sizes from a few bytes
// to tens of megabytes (without their bytes: the files are sparse), dates
// over the year.
void WriteUploads(const fs::path& folder, const YearSize& size, int64_t firstDay) {
  static const char* const kNames[] = {
      "scan-%06ld.pdf",  "IMG_%06ld.jpg",       "report-%06ld.xlsx", "invoice-%06ld.pdf", "notes-%06ld.txt",
      "photo-%06ld.png", "contract-%06ld.docx", "export-%06ld.csv",  "backup-%06ld.zip",  "signature-%06ld.png"};
  Random random(0x5EED0004);
  const fs::path uploads = folder / kUploadFolder;
  fs::create_directories(uploads);
  const long count = std::lround(kUploadedFiles * size.scale);
  char name[64];
  for (long i = 1; i <= count; ++i) {
    // The chosen name is itself the format, so each entry of kNames must take exactly one long.
    // The number i goes up with every file, which keeps the names unique.
    std::snprintf(name, sizeof name, random.Pick(kNames), i);
    const fs::path path = uploads / name;
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot make " + path.string());
    // A log-normal size: half of the files are below 60000 bytes, and one deviation up is 60000 *
    // e^1.6, about 297000. The cap of 64 MiB cuts off the long tail.
    const double bytes = std::min(std::exp(random.Normal(std::log(60000.0), 1.6)), 64.0 * 1024 * 1024);
    // Sets the length without writing any data, so the file takes up hardly any blocks on a file
    // system with sparse files.
    const bool sized = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    const int64_t day = firstDay + static_cast<int64_t>(random.Below(kDays));
    const time_t when = LocalTime(day, static_cast<int>(random.Below(86400)));
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    // Comes after ftruncate, which would set the modification time to now.
    const bool dated = futimens(fd, times) == 0;
    // close stands first in the condition, so the descriptor is released even if setting the size
    // or the date failed.
    if (close(fd) != 0 || !sized || !dated) throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

// Padded to six digits, so 42 gives user000042. Up to 999999 a login has 10 characters, the length
// ReadYearFacts cuts out of a log message.
std::string YearLogin(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "user%06d", n);
  return text;
}

// Depends on the login alone, so a client can log in to an account without a stored list; the
// password of user000042 is year-user000042. AddAccounts hashes the same text.
std::string YearPassword(const std::string& login) { return "year-" + login; }

void BuildYear(const fs::path& folder, const YearSize& size) {
  // Written as a negated range so that NaN, for which every comparison is false, is refused as
  // well.
  if (!(size.scale > 0 && size.scale <= 2)) throw std::runtime_error("the scale goes from above 0 to 2");
  // The 365 days before today.
  const int64_t firstDay = Today() - kDays;
  FillDatabase(folder, size, firstDay);
  WriteCrashLogs(folder, size, firstDay);
  WriteUploads(folder, size, firstDay);
}

// Expects to to exist and not to hold these files yet, as copying or linking onto an existing name
// throws. The database and log.txt are real copies, so writing to them leaves from unchanged. The
// linked files share their contents with from, and hard links need both folders on one file
// system.
void PlaceYear(const fs::path& from, const fs::path& to) {
  fs::copy_file(from / "database.rsd", to / "database.rsd");
  fs::copy_file(from / "log.txt", to / "log.txt");
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 tests only the start of the name, so this means "begins with
    // crashlog-".
    if (name.rfind("crashlog-", 0) == 0) fs::create_hard_link(entry.path(), to / name);
  }
  // Links, not copies: a copy of a sparse file may write all its bytes.
  fs::create_directory(to / kUploadFolder);
  for (const auto& entry : fs::directory_iterator(from / kUploadFolder)) {
    fs::create_hard_link(entry.path(), to / kUploadFolder / entry.path().filename());
  }
}

YearFacts ReadYearFacts(const fs::path& database) {
  Connection db(database, SQLITE_OPEN_READONLY);
  YearFacts facts;
  // The first account not marked deleted. It has to be known before the viewers are set up,
  // because the log's query is built with it.
  const auto login =
      db.Column("SELECT Login FROM Users WHERE Login LIKE 'user%' AND Deleted<>1 ORDER BY rowid LIMIT 1");
  if (!login.empty()) facts.account = login.front();
  // What differs between the four lists, so that one loop can fill them all. facts is a pointer to
  // member that says which ViewerFacts of the result a row belongs to.
  struct Viewer {
    ViewerFacts YearFacts::*facts;
    const char* table;
    const char* cell;   // the text of the list's cell 1
    const char* order;  // how the viewer orders the rows
    std::string word;   // the query for the search word: a login of the oldest rows
    std::vector<String> columns;
  };
  // In the log's query, "Login of " is 9 characters long, so the login starts at position 10 and
  // runs for 10 characters. The space before the last % makes the excluded login match as a whole
  // name.
  const std::vector<Viewer> viewers = {
      {&YearFacts::scriptErrors,
       "JavaScriptErrors",
       "Login",
       "RowID DESC",
       "SELECT Login FROM JavaScriptErrors WHERE Login LIKE 'user%' ORDER BY rowid LIMIT 1",
       {"ErrorMessage", "UserDetails", "Login", "IP", "CurrentPage", "Browser", "Platform"}},
      {&YearFacts::exceptions,
       "Exceptions",
       "Login",
       "RowID DESC",
       "SELECT Login FROM Exceptions WHERE Login LIKE 'user%' ORDER BY rowid LIMIT 1",
       {"ErrorMessage", "Stack", "Login", "IP", "CurrentPage", "Browser", "Platform"}},
      {&YearFacts::log,
       "LogMessages",
       "Message",
       "RowID DESC",
       // Not the account that logs in during the attack: its login adds a line.
       "SELECT substr(Message, 10, 10) FROM LogMessages WHERE Message LIKE 'Login of user%' AND Message NOT LIKE "
       "'Login of " +
           facts.account + " %' ORDER BY rowid LIMIT 1",
       {"Message"}},
      {&YearFacts::messages,
       "Messages",
       "FromLogin",
       "RowID DESC",
       "SELECT FromLogin FROM Messages WHERE FromLogin LIKE 'user%' ORDER BY rowid LIMIT 1",
       {"Message", "FromLogin", "ToLogin"}},
  };
  for (const Viewer& viewer : viewers) {
    ViewerFacts& f = facts.*viewer.facts;
    const std::string table = viewer.table;
    f.rows = db.Number("SELECT count(*) FROM " + table);
    // The first 16 characters of the time stamp reach to the minute and leave out the seconds.
    const auto newest = db.Row("SELECT substr(Timestamp, 1, 16), " + std::string(viewer.cell) + " FROM " + table +
                               " ORDER BY " + viewer.order + " LIMIT 1");
    // An empty table gives no row and so no columns; the two fields then keep their initial
    // values.
    if (newest.size() == 2) {
      f.newestTime = newest[0];
      f.newestText = newest[1];
    }
    const auto word = db.Column(viewer.word);
    f.word = word.empty() ? std::string() : word.front();
    // The page's own condition for the word.
    const std::string condition = consolo::BuildSearchFilter(String(f.word), viewer.columns).ToUTF8();
    // Rows found are counted up to 100. The LIMIT has to sit in the inner query, since outside it
    // would apply to the single row of the count: 250 matches give 100, and 30 give 30. Without a
    // condition every row matches, so the table's own count is capped instead.
    f.found = condition.empty()
                  ? std::min(100L, f.rows)
                  : db.Number("SELECT count(*) FROM (SELECT 1 FROM " + table + " WHERE " + condition + " LIMIT 100)");
  }
  // accounts and administrators leave out the rows marked deleted, while users counts the whole
  // table.
  facts.accounts = db.Number("SELECT count(*) FROM Users WHERE Deleted<>1");
  facts.administrators = db.Number("SELECT count(*) FROM Users WHERE Deleted<>1 AND Admin=1");
  facts.users = db.Number("SELECT count(*) FROM Users");
  return facts;
}

}  // namespace kzq::bench
