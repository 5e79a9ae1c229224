#include "Consolo/Administration/SQLPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"
#include "Library/Database.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"
#include "Library/Text.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(SQLPage, "SQLPage")

namespace {

void NoAutoDisable(WebButton& button) { button.SetAutoDisable(false); }

// One column under "Column 0" until a result sets them; lines may break.
void ResultList(WebListBox& list) {
  list.SetColumnCount(1);
  list.SetHeading(0, "Column 0");
  list.SetColumnWidths("*");
  list.SetHasHeading(true);
  list.SetListIndex(-1);
  list.SetMinimumRowHeight(11);
  list.SetMultiline(true);
  list.SetPrimaryRowColor(Color(0xFFFFFFu));
  list.SetAlternateRowColor(Color(0xEDF3FEu));
}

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

}  // namespace

SQLPage::SQLPage() {
  Setup({.title = "SQL", .width = 774, .height = 632, .minWidth = 600, .minHeight = 400});

  // Made in their z-order.
  List = Add<WebListBox>("List", {20, 48, 734, 530}, Layer{1}, Anchor::All, ResultList);
  SQLInput = Add<WebTextField>("SQLInput", {244, 14, 398, 22}, Layer{2}, Anchor::Left | Anchor::Top | Anchor::Right,
                               StatementField);
  RunButton = Add<WebButton>("RunButton", {654, 14, 100, 22}, Layer{3}, Anchor::Top | Anchor::Right,
                             Caption("Execute"), NoAutoDisable, On<Event::Action>(this, &SQLPage::RunButton_Action));
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{4}, Caption("Back"), NoAutoDisable,
                              On<Event::Action>(this, &SQLPage::BackButton_Action));
  DownloadDBButton = Add<WebButton>("DownloadDBButton", {591, 590, 163, 22}, Layer{5}, Anchor::Right | Anchor::Bottom,
                                    Caption("Download Database"), NoAutoDisable,
                                    On<Event::Action>(this, &SQLPage::DownloadDBButton_Action));
  DownloadListButton = Add<WebButton>("DownloadListButton", {20, 590, 220, 22}, Layer{6}, Anchor::Left | Anchor::Bottom,
                                      Caption("Download Result as Text File"), NoAutoDisable,
                                      On<Event::Action>(this, &SQLPage::DownloadListButton_Action));
  TablesPopupMenu = Add<WebPopupMenu>("TablesPopupMenu", {132, 14, 100, 22}, Layer{7},
                                      [](WebPopupMenu& popup) { popup.SetListIndex(-1); },
                                      On<Event::SelectionChanged>(this, &SQLPage::TablesPopupMenu_SelectionChanged),
                                      On<Event::Open>(this, &SQLPage::TablesPopupMenu_Open));
}

void SQLPage::Event_Shown() {
  AdminOnlyPage::Event_Shown();
  Session()->CheckMessage(this);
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
  lines.clear();
  List->DeleteAllRows();

  Ref<Database> db = Session()->db;
  Ref<RecordSet> rows;
  if (Ref<SQLiteDatabase> sqlite = Cast<SQLiteDatabase>(db)) {
    // What is typed reaches no file but the application's database.
    SQLiteDatabase::AuthorizerScope guard(*sqlite, ConsoleAuthorizerPolicy);
    rows = sqlite->SQLSelect(text);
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
  List->SetColumnWidths(Join(widths, ","));

  for (; !rows->IsEOF(); rows->MoveNext()) {
    List->AddRow(String());
    const int32_t row = List->LastIndex();
    std::vector<String> fields;
    for (int32_t i = 1; i <= n; ++i) {
      String value = FieldText(rows->IdxField(i));
      List->SetCell(row, i - 1, value);
      fields.push_back(value);
    }
    lines.push_back(Join(fields, Tab()));
  }
}

void SQLPage::RunButton_Action(WebButton&) { run(); }

void SQLPage::BackButton_Action(WebButton&) { Session()->ShowMainPage(); }

void SQLPage::DownloadDBButton_Action(WebButton&) {
  Ref<SQLiteDatabase> sqlite = Cast<SQLiteDatabase>(Session()->db);
  if (!sqlite) {
    MsgBox("Only possible for local database.");
    return;
  }
  Ref<FolderItem> databaseFile = sqlite->DatabaseFile();
  String bytes;
  try {
    Ref<BinaryStream> stream = BinaryStream::Open(databaseFile);
    bytes = stream->Read(stream->Length());
    stream->Close();
  } catch (const IOException& e) {
    MsgBox("IOException: " + e.Message());
    return;
  }
  file = New<WebFile>();
  file->SetData(bytes);
  file->SetFilename(databaseFile->Name());
  file->SetForceDownload(true);
  ShowURL(file->URL(), false);
}

void SQLPage::DownloadListButton_Action(WebButton&) {
  listfile = New<WebFile>();
  listfile->SetData(Join(lines, EndOfLine()));
  listfile->SetFilename("result.txt");
  listfile->SetMIMEType("text/plain");
  listfile->SetForceDownload(true);
  ShowURL(listfile->URL(), false);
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

Ref<class SQLPage> SQLPage() { return Session()->SQLPage(); }

}  // namespace kzq::consolo
