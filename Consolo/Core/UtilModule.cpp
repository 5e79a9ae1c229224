/*
 * Keeps the application log and supplies text, hashing, random token, timer, exception record and
 * picture cache helpers. A log line is converted to UTF-8, goes to the file through WriteLogFile
 * and then, on request, to the database. All file state sits in the one LogFile returned by Log():
 * when a write fails, the line is either queued or counted as lost, and a timer drains the queue
 * later. Each write tries the queue first, so file order follows the order of the calls. CloseLog
 * belongs after the last WriteLog, since it stops the timer.
 */
#include "Consolo/Core/UtilModule.h"

#include <sys/random.h>

#include <cerrno>
#include <deque>
#include <iostream>
#include <map>
#include <string_view>
#include <string>

#include "Consolo/Core/App.h"
#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Core/Session.h"
#include "Library/Database.h"
#include "Library/Streams.h"
#include "Web/WebPage.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(CachedWebPicture, "UtilModule.CachedWebPicture", KZQ_PROPERTY(File))

namespace {

// The log file: the open stream (nil until a line could open it), and what
// could not be written to it.
struct LogFile {
  Ref<TextOutputStream> stream;
  bool failing = false;          // a line could not be written; said on standard error
  int64_t lost = 0;              // lines lost since
  std::deque<std::string> held;  // lines that wait for the file, oldest first
  size_t heldBytes = 0;
  Ref<Timer> retry;
};

// The object is never deleted, so lines can still be logged while other statics are being
// destroyed at exit.
LogFile& Log() {
  static LogFile* log = new LogFile();
  return *log;
}

// What waits for the file is bounded: a disk that stays full for long loses
// the later lines (counted) rather than the process's memory.
constexpr size_t kHeldLines = 1000;
constexpr size_t kHeldBytes = 256 * 1024;
// How often lines that wait try the file again.
constexpr auto kLogRetry = std::chrono::seconds(5);

// Writes one line to log.txt, opening the file when it is not open, or when
// the one open is no longer the file of that name (moved away, as a log
// rotation does, or removed): the line then goes into a new log.txt. False,
// with the reason, when the line could not be written; the file then holds
// nothing of it.
bool WriteLogLine(LogFile& log, const std::string& line, std::string& reason) {
  try {
    // This is checked before every line, because an open stream would go on writing into a file
    // that was renamed or removed.
    if (log.stream && !log.stream->StillAtPath()) log.stream = nullptr;
    if (!log.stream) {
      Ref<FolderItem> file = GetFolderItem("log.txt");
      if (!file) {
        reason = "the application's folder cannot be found";
        return false;
      }
      log.stream = TextOutputStream::Append(file);
    }
    log.stream->WriteLine(String(line));
    return true;
  } catch (const IOException& error) {
    reason = error.Message().ToUTF8();
    return false;
  }
}

// Declared ahead because ArmRetry hands this function to the timer, and the function itself calls
// ArmRetry when the file still fails.
void RetryHeldLines();

// Writes the lines that wait, oldest first, as far as the file takes them.
bool WriteHeldLines(LogFile& log, std::string& reason) {
  while (!log.held.empty()) {
    // A line leaves the queue only after it was written. On failure it stays at the front, so the
    // next try resumes with it and neither skips nor repeats a line.
    if (!WriteLogLine(log, log.held.front(), reason)) return false;
    log.heldBytes -= log.held.front().size();
    log.held.pop_front();
  }
  return true;
}

void LogFailed(LogFile& log, const std::string& reason) {
  // The flag limits the message to one per outage, however many lines fail before LogWritten
  // clears it.
  if (log.failing) return;
  log.failing = true;
  std::cerr << "log.txt cannot be written (" << reason
            << "); its lines are lost until it can be written again." << std::endl;
}

void LogWritten(LogFile& log) {
  // The outage counts as over only when the queue is empty too. The count of lost lines is then
  // final for this outage and starts again from zero.
  if (!log.failing || !log.held.empty()) return;
  log.failing = false;
  std::cerr << "log.txt is written again; "
            << (log.lost == 0 ? std::string("no line was lost.")
                              : std::to_string(log.lost) + (log.lost == 1 ? " line was lost." : " lines were lost."))
            << std::endl;
  log.lost = 0;
}

void ArmRetry(LogFile& log) {
  // ArmOnce ignores a timer that is already armed, so a burst of failing lines leaves one retry
  // pending instead of pushing it back each time.
  if (!log.held.empty()) ArmOnce(log.retry, kLogRetry, RetryHeldLines);
}

void RetryHeldLines() {
  LogFile& log = Log();
  std::string reason;
  if (WriteHeldLines(log, reason)) LogWritten(log);
  else ArmRetry(log);
}

// The file's part of WriteLog.
void WriteLogFile(const std::string& line, bool hold) {
  LogFile& log = Log();
  std::string reason;
  // The order of the two calls matters: the new line is tried only once the queue is empty,
  // otherwise it would overtake older lines. If the queue cannot be drained, the new line is
  // handled as failed without being tried.
  if (WriteHeldLines(log, reason) && WriteLogLine(log, line, reason)) {
    LogWritten(log);
    return;
  }
  LogFailed(log, reason);
  // Both bounds must hold. With 262100 bytes waiting, a line of 44 bytes just fits the 262144
  // allowed, while one of 45 is counted as lost. A line written without hold is counted as lost at
  // once.
  if (hold && log.held.size() < kHeldLines && log.heldBytes + line.size() <= kHeldBytes) {
    log.held.push_back(line);
    log.heldBytes += line.size();
  } else {
    ++log.lost;
  }
  ArmRetry(log);
}

String HexOf(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The bytes are read as unsigned, since a negative char would index outside the digits. Byte
  // 0xAF gives "A" from its high half and "F" from its low half.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return String(hex);
}

void FillRandom(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled. Any other error raises, so a caller never goes on
    // with a partly filled buffer.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RuntimeException("The system's random generator gave no bytes", errno);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void WriteLog(const String& message, bool toDatabase, bool holdUntilWritten) {
  String line = ToUTF8(message);
  // The file comes first and does not depend on the database, so the line is attempted there even
  // when there is no application or connection.
  WriteLogFile(std::string(line.Bytes()), holdUntilWritten);
  if (!toDatabase) return;
  Ref<class App> app = App();
  Ref<Database> db = app ? app->db : nullptr;
  if (!db) return;
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  record->Column("Message", line);
  record->DateColumn("Timestamp", New<Date>());
  if (!app->OwnWrites.Insert(db, "LogMessages", record)) db->Rollback();
}

void CloseLog() {
  LogFile& log = Log();
  std::string reason;
  if (!WriteHeldLines(log, reason)) {
    // The last chance: what waited is not lost without a word.
    std::cerr << "log.txt could not be written (" << reason << "); the lines that waited for it:" << std::endl;
    // Lines that WriteHeldLines did get into the file have already left the queue, so just the
    // remaining ones are printed here.
    for (const std::string& line : log.held) std::cerr << line << std::endl;
    log.held.clear();
    log.heldBytes = 0;
  }
  if (log.retry) log.retry->SetMode(Timer::kModeOff);
}

void CloseLogForTesting() {
  LogFile& log = Log();
  if (log.stream) log.stream->Close();
  // The outage state and the queue are reset along with the stream, so nothing from an earlier
  // test reaches the next one. The timer object is kept, switched off, for ArmOnce to use again.
  log.stream = nullptr;
  log.failing = false;
  log.lost = 0;
  log.held.clear();
  log.heldBytes = 0;
  if (log.retry) log.retry->SetMode(Timer::kModeOff);
}

String ToUTF8(const String& text) {
  TextEncoding encoding = text.Encoding();
  if (encoding.IsNil() || encoding == TextEncoding::UTF8()) {
    // Validity decides, not the label. A lone byte E9 is not valid UTF-8, so it is read as "é" and
    // becomes C3 A9.
    if (TextEncoding::UTF8().IsValidData(text.Bytes())) return DefineEncoding(text, TextEncoding::UTF8());
    // Every byte is a character of ISO 8859-1: nothing is lost.
    return ConvertEncoding(DefineEncoding(text, TextEncoding::ISOLatin1()), TextEncoding::UTF8());
  }
  return ConvertEncoding(text, TextEncoding::UTF8());
}

String HashWithSeed(const String& text, const String& seed) {
  // The seed goes first and the joined text is converted as a whole. Changing either would make
  // the hashes already stored in Users stop matching.
  String joined = ToUTF8(seed + text);
  return HexOf(SHA512Hash(joined).Bytes());
}

String NewUUIDHex() { return UUIDKZQ::New().ValueHexString(); }

String NewRememberMeToken() {
  unsigned char bytes[64];
  FillRandom(bytes, sizeof bytes);
  return HexOf(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

String RememberMeDigest(const String& token) { return HashWithSeed(token, String()); }

bool SameDigest(const String& a, const String& b) {
  std::string_view x = a.Bytes(), y = b.Bytes();
  if (x.size() != y.size()) return false;
  // Differences are gathered over the full length without an early exit, which keeps the time
  // independent of where the digests differ.
  unsigned char difference = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // ASCII letters compare without regard to case: bit 0x20 is ignored for them.
    unsigned char p = static_cast<unsigned char>(x[i]), q = static_cast<unsigned char>(y[i]);
    unsigned char pl = static_cast<unsigned char>(p | 0x20), ql = static_cast<unsigned char>(q | 0x20);
    // This is 0xFF when both bytes are the same letter apart from case, otherwise 0. "A" (41) and
    // "a" (61) differ by 0x20, which is then masked out. "@" (40) and "`" (60) also differ by
    // 0x20, but are no letters, so they count as different.
    unsigned char letters = static_cast<unsigned char>(-((pl >= 'a') & (pl <= 'z') & (pl == ql)));
    difference |= static_cast<unsigned char>((p ^ q) & ~(letters & 0x20));
  }
  return difference == 0;
}

String BrowserNameOfCode(int32_t code) {
  // The code is the index into this table, so the order of the names must not change. The bound in
  // the return line has to grow with the table.
  static const char* const names[] = {"Unknown", "Safari",       "Chrome",  "Firefox",   "InternetExplorer",
                                      "Opera",   "ChromeOS",     "SafariMobile", "Android", "Blackberry"};
  return code >= 0 && code < 10 ? String(names[code]) : String("?");
}

String PlatformNameOfCode(int32_t code) {
  static const char* const names[] = {"Unknown", "Macintosh", "Windows",   "Linux",      "Wii", "PS3",
                                      "iPhone",  "iPodTouch", "Blackberry", "WebOS",     "iPad"};
  return code >= 0 && code < 11 ? String(names[code]) : String("?");
}

String BrowserName(const class Session& session) { return BrowserNameOfCode(session.Browser()); }
String PlatformName(const class Session& session) { return PlatformNameOfCode(session.Platform()); }

String CutUTF8(const String& utf8, size_t limit) {
  const std::string_view bytes = utf8.Bytes();
  if (bytes.size() <= limit) return utf8;
  static constexpr std::string_view kMark = "…";
  // The mark takes three bytes. With a limit of 10 the text may keep 7; if a two-byte character
  // fills bytes 6 and 7, the cut moves back to 6 and the result has 9 bytes. Reading bytes[end]
  // stays in range because the text is longer than the limit.
  size_t end = limit > kMark.size() ? limit - kMark.size() : 0;
  // Back to the first byte of a character: UTF-8's continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
  return String(std::string(bytes.substr(0, end)) + std::string(kMark));
}

void ArmOnce(Ref<Timer>& timer, std::chrono::steady_clock::duration wait, std::function<void()> action) {
  // While the timer is armed, the new wait and action are dropped and the first ones stand.
  if (timer && timer->Mode() != Timer::kModeOff) return;
  if (!timer) timer = New<Timer>();
  timer->SetActionHandler([action = std::move(action)](Timer&) { action(); });
  // Rounding up keeps the timer from firing early: 1.2 ms becomes 2 ms.
  timer->SetPeriod(static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  timer->SetMode(Timer::kModeSingle);
}

String StripQuotes(const String& text) { return ReplaceAll(text, "'", ""); }

void ReportException(const RuntimeException& error, const class Session* session) {
  String type = error.ClassName();
  Ref<class App> app = App();
  Ref<Database> db = app ? app->db : nullptr;
  Ref<Date> now = New<Date>();
  String stack = Join(error.Stack(), EndOfLine());

  // The log is written before the row in Exceptions, so the details are on record even when there
  // is no database or the insert fails.
  WriteLog("UnhandledException: " + type, true);
  WriteLog("ErrorMessage: " + error.Message(), false);
  WriteLog("ErrorNumber: " + Str(error.ErrorNumber()), false);
  WriteLog("Stack: " + stack, false);
  WriteLog("Timestamp: " + now->SQLDateTime(), true);

  if (!db) return;
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  record->Column("ExceptionType", type);
  record->DateColumn("Timestamp", now);
  record->Column("ErrorMessage", ToUTF8(error.Message()));
  record->IntegerColumn("ErrorNumber", error.ErrorNumber());
  record->Column("Stack", ToUTF8(stack));
  if (session != nullptr) {
    record->Column("Login", session->Login);
    record->Column("IP", session->RemoteAddress());
    // Without a current page the column is simply not set, and the rest of the row is still
    // stored.
    if (Ref<WebPage> page = session->CurrentPage()) record->Column("CurrentPage", page->Name());
    record->Column("Browser", BrowserName(*session));
    record->Column("Platform", PlatformName(*session));
  }
  // app cannot be nil here, since db was taken from it and was checked above.
  if (!app->OwnWrites.Insert(db, "Exceptions", record)) WriteLog("Database Error: " + db->ErrorMessage(), true);
  db->Commit();
}

String FormatByteSize(int64_t n) {
  const double value = static_cast<double>(n);
  // The largest unit is tested first and the comparisons are strict, with one decimal shown up to
  // ten units. So 1024 gives "1024 bytes", 1536 gives "1.5 KB", 10240 gives "10.0 KB" and 20480
  // gives "20 KB".
  if (n > 10737418240LL) return Format(value / 1073741824.0, "0") + " GB";
  if (n > 1073741824LL) return Format(value / 1073741824.0, "0.0") + " GB";
  if (n > 10485760LL) return Format(value / 1048576.0, "0") + " MB";
  if (n > 1048576LL) return Format(value / 1048576.0, "0.0") + " MB";
  if (n > 10240) return Format(value / 1024.0, "0") + " KB";
  if (n > 1024) return Format(value / 1024.0, "0.0") + " KB";
  if (n != 0) return Format(value, "0") + " bytes";
  return "zero bytes";
}

String CheckMark(bool value) { return value ? String("\xE2\x9C\x94") : String(); }

// The file must not be nil, because it is dereferenced here. File receives a FolderItem of its own
// rather than the caller's object.
CachedWebPicture::CachedWebPicture(const Ref<FolderItem>& file) : WebPicture(file), File(New<FolderItem>(*file)) {}

Ref<CachedWebPicture> NewCachedWebPicture(const Ref<FolderItem>& file) {
  if (!file) throw NilObjectException();
  struct Entry {
    Ref<CachedWebPicture> picture;
    int64_t length = 0;
    double modified = 0;
  };
  static auto* cache = new std::map<std::string, Entry>();
  Ref<Date> modifiedDate = file->ModificationDate();
  const int64_t length = file->Length();
  const double modified = modifiedDate ? modifiedDate->TotalSeconds() : 0;
  auto it = cache->find(file->Path());
  // Length and date must both match. A file without a modification date is compared with 0 as its
  // date.
  if (it != cache->end() && it->second.length == length && it->second.modified == modified) {
    return it->second.picture;
  }
  // The picture is made before the cache is touched, so when the constructor raises, the previous
  // entry stays as it was. On success the entry for that path is replaced, and sessions still
  // holding the old picture keep it alive.
  Ref<CachedWebPicture> picture = New<CachedWebPicture>(file);
  (*cache)[file->Path()] = Entry{picture, length, modified};
  return picture;
}

}  // namespace kzq::consolo
