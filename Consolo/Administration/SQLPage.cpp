#include "Consolo/Administration/SQLPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Web/ListLook.h"
#include "Consolo/Core/Session.h"
#include "Library/Database.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"
#include "Library/Text.h"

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

// Frees the result's lines, a large one's across turns of the loop, its
// memory given back to the system as it goes; `lines` is left empty.
void ReleaseResult(std::vector<String>&& lines) { EventLoop::Main().ReleaseInTurns(std::move(lines)); }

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
  ReleaseResult(std::move(lines));
  if (databaseCopy_) databaseCopy_->Cancel();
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
  StopReading();
  // The last result's rows and lines go in turns of the loop.
  List->DeleteAllRows();
  ReleaseResult(std::move(lines));
  resultText_.Clear();

  Ref<Database> db = Session()->db;
  Ref<RecordSet> rows;
  if (Ref<SQLiteDatabase> sqlite = Cast<SQLiteDatabase>(db)) {
    // What is typed reaches no file but the application's database.
    SQLiteDatabase::AuthorizerScope guard(*sqlite, ConsoleAuthorizerPolicy);
    rows = sqlite->SQLSelectStreamed(text);
  } else {
    rows = db->SQLSelect(text);
  }
  if (db->Error()) MsgBox(db->ErrorMessage());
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
  lines.push_back(Join(names, Tab()));
  resultText_.Add(lines.back());
  List->SetColumnWidths(Join(widths, ","));

  reading_ = rows;
  readingColumns_ = n;
  ReadSlice();
}

void SQLPage::ReadSlice() {
  const auto end = std::chrono::steady_clock::now() + kReadSlice;
  Ref<RecordSet> rows = reading_;
  std::vector<String> fields(static_cast<size_t>(readingColumns_));
  for (; !rows->IsEOF(); rows->MoveNext()) {
    if (std::chrono::steady_clock::now() >= end) return PostSlice();
    for (int32_t i = 1; i <= readingColumns_; ++i) fields[static_cast<size_t>(i - 1)] = FieldText(rows->IdxField(i));
    List->AddRow(fields);
    lines.push_back(Join(fields, Tab()));
    resultText_.Add(lines.back());
  }
  reading_ = nullptr;
  if (!rows->ReadError().IsEmpty()) MsgBox(rows->ReadError());
  if (downloadWaiting_) OfferResult();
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
  if (reading_) {
    downloadWaiting_ = true;
    return;
  }
  OfferResult();
}

void SQLPage::OfferResult() {
  downloadWaiting_ = false;
  listfile = New<WebFile>();
  listfile->SetData(resultText_.Bytes(lines));
  listfile->SetFilename("result.txt");
  listfile->SetMIMEType("text/plain");
  listfile->SetForceDownload(true);
  ShowURL(listfile->URL(), false);
}

void SQLPage::ResultText::Note(const String& text) {
  if (text.IsEmpty()) return;
  if (!encoding_) encoding_ = text.Encoding();
  else if (!(*encoding_ == text.Encoding())) oneEncoding_ = false;
}

void SQLPage::ResultText::Add(const String& line) {
  if (count_ > 0) bytes_ += LineEnd().Bytes();
  // Join weighs the line end's encoding in once there are two lines.
  if (++count_ == 2) Note(LineEnd());
  Note(line);
  bytes_ += line.Bytes();
}

void SQLPage::ResultText::Clear() {
  std::string().swap(bytes_);  // the text's memory goes now (assigning an empty text would keep it)
  count_ = 0;
  encoding_.reset();
  oneEncoding_ = true;
}

String SQLPage::ResultText::Bytes(const std::vector<String>& lines) const {
  // Lines of several encodings, or lines the page did not read itself, are
  // joined as Join joins them.
  if (!oneEncoding_ || count_ != lines.size()) return Join(lines, EndOfLine());
  if (!encoding_) return String();
  return String::FromBytes(bytes_);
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
