#include "Consolo/Administration/SQLPage.h"

#include <string>

#include "Consolo/Core/DatabaseModule.h"
#include "Web/ListLook.h"
#include "Consolo/Core/Session.h"
#include "Library/Database.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"
#include "Library/Text.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace kzq::consolo {

KZQ_DEFINE_TYPE(SQLPage, "SQLPage")

namespace {

void StatementField(WebTextField& field) {
  field.SetText(String());
  field.SetCueText(String());
  field.SetLimitText(0);
  field.SetReadOnly(false);
  field.SetTextAlign(WebTextField::AlignDefault);
  field.SetType(WebTextField::TypeNormal);
  field.SetAutoCapitalize(true);
  field.SetAutoComplete(true);
  field.SetAutoCorrect(true);
  field.SetFocusRing(true);
}

const String& Tab() {
  static const String tab("\t");
  return tab;
}

const String& LineEnd() {
  static const String end = EndOfLine();
  return end;
}

// The database refuses a value longer than this while the console's
// statement runs, so that no single value of it outgrows a result's bound.
class ValueLengthLimit {
 public:
  ValueLengthLimit(const Ref<Database>& db, int64_t bytes) {
    Ref<SQLiteDatabase> sqlite = Cast<SQLiteDatabase>(db);
    handle_ = sqlite ? sqlite->Handle() : nullptr;
    if (handle_ == nullptr) return;
    const int limit = static_cast<int>(std::clamp<int64_t>(bytes, 1, std::numeric_limits<int>::max()));
    before_ = sqlite3_limit(handle_, SQLITE_LIMIT_LENGTH, limit);
  }
  ~ValueLengthLimit() {
    if (handle_ != nullptr) sqlite3_limit(handle_, SQLITE_LIMIT_LENGTH, before_);
  }
  ValueLengthLimit(const ValueLengthLimit&) = delete;
  ValueLengthLimit& operator=(const ValueLengthLimit&) = delete;

 private:
  sqlite3* handle_ = nullptr;
  int before_ = 0;
};

// 1234567 as "1,234,567".
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return n < 0 ? "-" + text : text;
}

// A number of bytes as "128 MiB", or "1,000 bytes" where it is no whole number of MiB.
std::string ByteText(int64_t bytes) {
  constexpr int64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return Grouped(bytes / kMiB) + " MiB";
  return Grouped(bytes) + " bytes";
}

}  // namespace

SQLPage::SQLPage() {
  Setup({.title = "SQL", .width = 774, .height = 632, .minWidth = 600, .minHeight = 400});

  // Made in their z-order. The list has one column under "Column 0" until
  // a result sets them; its lines may break.
  List = Add<WebListBox>("List", {20, 48, 734, 530}, Layer{1}, Anchor::All,
                         ListLook({"Column 0"}, "*").Multiline(11));
  SQLInput = Add<WebTextField>("SQLInput", {244, 14, 398, 22}, Layer{2}, Anchor::Left | Anchor::Top | Anchor::Right,
                               AriaLabel("SQL Statement"), StatementField);
  RunButton = Add<WebButton>("RunButton", {654, 14, 100, 22}, Layer{3}, Anchor::Top | Anchor::Right,
                             Caption("Execute"), NoAutoDisable, On<Event::Action>(this, &SQLPage::RunButton_Action));
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{4}, Caption("Back"), NoAutoDisable, BackAction());
  DownloadDBButton = Add<WebButton>("DownloadDBButton", {591, 590, 163, 22}, Layer{5}, Anchor::Right | Anchor::Bottom,
                                    Caption("Download Database"), NoAutoDisable,
                                    On<Event::Action>(this, &SQLPage::DownloadDBButton_Action));
  DownloadListButton = Add<WebButton>("DownloadListButton", {20, 590, 220, 22}, Layer{6}, Anchor::Left | Anchor::Bottom,
                                      Caption("Download Result as Text File"), NoAutoDisable,
                                      On<Event::Action>(this, &SQLPage::DownloadListButton_Action));
  TablesPopupMenu = Add<WebPopupMenu>("TablesPopupMenu", {132, 14, 100, 22}, Layer{7}, AriaLabel("Tables"),
                                      [](WebPopupMenu& popup) { popup.SetListIndex(-1); },
                                      On<Event::SelectionChanged>(this, &SQLPage::TablesPopupMenu_SelectionChanged),
                                      On<Event::Open>(this, &SQLPage::TablesPopupMenu_Open));
}

SQLPage::~SQLPage() {
  if (databaseCopy_) databaseCopy_->Cancel();
}

String SQLPage::CutLine(int64_t rows) const {
  return String("The result was cut after row " + Grouped(rows) + ": a result keeps at most " + Grouped(maxRows_) +
                " rows and " + ByteText(maxTextBytes_) + " of text.");
}

String SQLPage::OutOfMemoryLine(int64_t rows) {
  return String("The result ran out of memory after row " + Grouped(rows) +
                ": what was read of it has been given back, and there is nothing to download.");
}

void SQLPage::ReleaseResult() {
  const bool held = !lines.empty() || List->RowCount() > 0;
  StopReading();
  // The list's rows go in turns of the loop, the lines' file beside it
  // (after the last download's descriptor; a download under way goes on
  // from its own).
  List->DeleteAllRows();
  listfile = nullptr;
  lines.Clear();
  // What it held goes back to the system once the loop is at rest.
  if (held) EventLoop::Main().TrimWhenAtRest();
}

void SQLPage::Event_Hidden() {
  ReleaseResult();
  droppedAfter_ = -1;
  AdminOnlyPage::Event_Hidden();
}

String SQLPage::ColumnWidthText(int32_t columns) {
  return Str(static_cast<int32_t>(100.0 / static_cast<double>(columns))) + "%";
}

void SQLPage::run() {
  const String text = SQLInput->Text();
  if (InStr(text, "DROP") > 0) {
    MsgBox("Please don't use drop command here.");
    return;
  }
  ReleaseResult();
  droppedAfter_ = -1;

  Ref<Database> db = Session()->db;
  Ref<RecordSet> rows;
  if (Ref<SQLiteDatabase> sqlite = Cast<SQLiteDatabase>(db)) {
    ValueLengthLimit limit(db, maxTextBytes_);
    // What is typed reaches no file but the application's database.
    SQLiteDatabase::AuthorizerScope guard(*sqlite, ConsoleAuthorizerPolicy);
    rows = sqlite->SQLSelectStreamed(text);
  } else {
    rows = db->SQLSelect(text);
  }
  if (db->Error()) MsgBox(db->ErrorMessage());
  // What the statement changed of the administrator's own account (a new
  // password hash) was the administrator's own doing: the login goes on.
  Session()->ChangedAccount(String(std::to_string(Session()->AccountRowID())));
  if (!rows) return;

  const int32_t n = rows->FieldCount();
  List->SetColumnCount(n);
  const String width = n >= 1 ? ColumnWidthText(n) : String();
  std::vector<String> names, widths;
  for (int32_t i = 1; i <= n; ++i) {
    String name = rows->ColumnName(i);
    List->SetHeading(i - 1, name);
    names.push_back(name);
    widths.push_back(width);
  }
  lines.Add(Join(names, Tab()).ToUTF8());
  List->SetColumnWidths(Join(widths, ","));

  reading_ = rows;
  readingDb_ = db;
  readingColumns_ = n;
  readRows_ = 0;
  ReadSlice();
}

void SQLPage::ReadSlice() {
  try {
    ReadRows();
  } catch (const std::bad_alloc&) {
    RanOutOfMemory();
  } catch (const OutOfMemoryException&) {
    RanOutOfMemory();
  }
}

void SQLPage::RanOutOfMemory() {
  // Nothing of the result is kept: a part of it would pass for the whole.
  const int64_t rows = readRows_;
  ReleaseResult();
  droppedAfter_ = rows;
  MsgBox(OutOfMemoryLine(rows));
}

void SQLPage::ReadRows() {
  const auto end = std::chrono::steady_clock::now() + kReadSlice;
  Ref<RecordSet> rows = reading_;
  ValueLengthLimit limit(readingDb_, maxTextBytes_);
  std::vector<String> fields(static_cast<size_t>(readingColumns_));
  std::string line;
  for (; !rows->IsEOF(); rows->MoveNext()) {
    if (std::chrono::steady_clock::now() >= end) return PostSlice();
    line.clear();
    for (int32_t i = 1; i <= readingColumns_; ++i) {
      String& field = fields[static_cast<size_t>(i - 1)];
      field = FieldText(rows->IdxField(i));
      if (i > 1) line += '\t';
      line += field.ToUTF8();
    }
    // A line end before the line, unless it is the first.
    const int64_t grown = lines.Bytes() + static_cast<int64_t>(line.size()) +
                          (lines.empty() ? 0 : static_cast<int64_t>(LineEnd().ByteLength()));
    if (readRows_ >= maxRows_ || grown > maxTextBytes_) {
      Cut();
      break;
    }
    List->AddRow(fields);
    lines.Add(line);
    ++readRows_;
  }
  reading_ = nullptr;
  if (!rows->ReadError().IsEmpty()) MsgBox(rows->ReadError());
  if (downloadWaiting_) OfferResult();
}

void SQLPage::Cut() {
  const String text = CutLine(readRows_);
  // Its statement goes now: the rest of the result is not read.
  runs_.Stop();
  if (reading_) reading_->Close();
  List->AddRow(text);
  lines.Add(text.ToUTF8());
  MsgBox(text);
}

void SQLPage::PostSlice() {
  if (!runs_.Post(*this, [this] {
        if (reading_) ReadSlice();
      }))
    StopReading();
}

void SQLPage::StopReading() {
  runs_.Stop();
  downloadWaiting_ = false;
  if (reading_) reading_->Close();
  reading_ = nullptr;
}

void SQLPage::RunButton_Action(WebButton&) { run(); }

void SQLPage::DownloadDBButton_Action(WebButton&) {
  Ref<SQLiteDatabase> sqlite = Cast<SQLiteDatabase>(Session()->db);
  if (!sqlite) {
    MsgBox("Only possible for local database.");
    return;
  }
  if (databaseCopy_) return;  // its download comes when it is made
  Ref<FolderItem> databaseFile = sqlite->DatabaseFile();
  if (!databaseFile) throw NilObjectException();
  // Made while the press is handled, so that it is served only while the
  // page admits its events; its bytes come when the copy is made.
  Ref<WebFile> download = New<WebFile>();
  download->SetFilename(databaseFile->Name());
  download->SetForceDownload(true);
  Ref<WeakRef> page = New<WeakRef>(Ref<class SQLPage>(this));
  databaseCopy_ = DatabaseCopy::Start(sqlite, [page, download](const Ref<FolderItem>& copy, const String& failure) {
    Ref<class SQLPage> self = page->ValueAs<class SQLPage>();
    if (!self) {
      if (copy) copy->Delete();
      return;
    }
    self->databaseCopy_ = nullptr;
    String error = failure;
    if (copy) {
      try {
        download->ServeFromDisk(copy, true);  // the download's own from now on
      } catch (const IOException& e) {
        copy->Delete();
        error = e.Message();
      }
    }
    const bool made = error.IsEmpty() && copy;
    Ref<WebSession> session = self->OwnerSession();
    // A session that has ended takes the download with it, and its file.
    if (!session || session->HasEnded()) return;
    session->RunLater([self, download, error, made] {
      if (!made) {
        if (!error.IsEmpty()) self->MsgBox("IOException: " + error);
        return;
      }
      self->file = download;
      self->ShowURL(download->URL(), false);
    });
  });
}

void SQLPage::DownloadListButton_Action(WebButton&) {
  if (droppedAfter_ >= 0) {
    MsgBox(OutOfMemoryLine(droppedAfter_));
    return;
  }
  if (reading_) {
    downloadWaiting_ = true;
    return;
  }
  OfferResult();
}

void SQLPage::OfferResult() {
  downloadWaiting_ = false;
  Ref<WebFile> download = New<WebFile>();
  // Served from the lines' file, read as it goes out: nothing of it is copied here.
  const int fd = lines.Flushed();
  try {
    if (!lines.Failure().IsEmpty()) throw IOException(lines.Failure());
    if (fd >= 0) download->ServeOpenFile(fd, lines.Bytes());
  } catch (const IOException& e) {
    MsgBox("IOException: " + e.Message());
    return;
  }
  listfile = download;
  listfile->SetFilename("result.txt");
  listfile->SetMIMEType("text/plain");
  listfile->SetForceDownload(true);
  ShowURL(listfile->URL(), false);
}

SQLPage::ResultLines::~ResultLines() { Clear(); }

void SQLPage::ResultLines::Add(std::string_view line) {
  if (count_ > 0) Write(LineEnd().ToUTF8());
  ++count_;
  Write(line);
}

void SQLPage::ResultLines::Write(std::string_view bytes) {
  if (!failure_.IsEmpty()) return;
  if (buffer_.size() + bytes.size() < kBlock) {
    if (buffer_.capacity() < kBlock) buffer_.reserve(kBlock);
    buffer_.append(bytes);
    return;
  }
  // The block is full: it goes to the file, and a long text after it without a copy.
  if (!WriteOut(buffer_)) return;
  buffer_.clear();
  if (bytes.size() >= kBlock) WriteOut(bytes);
  else buffer_.append(bytes);
}

bool SQLPage::ResultLines::WriteOut(std::string_view data) {
  if (fd_ < 0) {
    // A file with no name: nothing of it is left behind, whatever ends the process.
    const std::string folder = DatabaseCopy::Folder();
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string path = folder + "/kzq-result-XXXXXX";
      fd_ = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(path.c_str());
    }
    if (fd_ < 0) {
      failure_ = String("Cannot keep the result in " + folder + ": " + std::strerror(errno));
      return false;
    }
  }
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = String(std::string("Cannot keep the result: ") + std::strerror(n < 0 ? errno : ENOSPC));
      return false;
    }
    written_ += n;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int SQLPage::ResultLines::Flushed() {
  if (!failure_.IsEmpty()) return -1;
  if (!buffer_.empty()) {
    if (!WriteOut(buffer_)) return -1;
    buffer_.clear();
  }
  return fd_;
}

void SQLPage::ResultLines::Clear() {
  if (fd_ >= 0) {
    // The last descriptor of a large file with no name frees its blocks as
    // it closes, which takes a while: beside the loop.
    const int fd = fd_;
    if (EventLoop::Main().OnLoopThread()) EventLoop::Main().RunBeside([fd] { ::close(fd); }, [] {});
    else ::close(fd);
  }
  fd_ = -1;
  std::string().swap(buffer_);
  written_ = 0;
  count_ = 0;
  failure_ = String();
}

std::vector<String> SQLPage::ResultLines::Texts() const {
  std::vector<String> texts;
  if (count_ == 0) return texts;
  std::string text(static_cast<size_t>(written_), '\0');
  size_t got = 0;
  while (fd_ >= 0 && got < text.size()) {
    const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  text += buffer_;
  const std::string end = LineEnd().ToUTF8();
  for (size_t at = 0;;) {
    const size_t next = text.find(end, at);
    texts.push_back(String(text.substr(at, next == std::string::npos ? std::string::npos : next - at)));
    if (next == std::string::npos) break;
    at = next + end.size();
  }
  return texts;
}

void SQLPage::TablesPopupMenu_Open(WebPopupMenu& popup) {
  popup.DeleteAllRows();
  if (Ref<RecordSet> tables = Session()->db->TableSchema()) {
    for (; !tables->IsEOF(); tables->MoveNext()) popup.AddRow(FieldText(tables->IdxField(1)));
  }
  if (popup.RowCount() == 0) {
    popup.SetVisible(false);
    SQLInput->SetWidth(SQLInput->Width() + SQLInput->Left() - popup.Left());
    SQLInput->SetLeft(popup.Left());
  }
}

void SQLPage::TablesPopupMenu_SelectionChanged(WebPopupMenu& popup) {
  if (popup.ListIndex() < 0) return;
  SQLInput->SetText("select * from " + popup.List(popup.ListIndex()) + " limit 99");
}

Ref<class SQLPage> Session::SQLPage() { return PageInstance<class SQLPage>(); }

Ref<class SQLPage> SQLPage() { return Session()->SQLPage(); }

}  // namespace kzq::consolo
