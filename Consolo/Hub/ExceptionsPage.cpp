/*
 * Lists recorded exceptions and shows the stack of the selected one. The search, reload and layout
 * of the list belong to ListViewerPage, which gets the query and AddExceptionRow from the
 * constructor. AddExceptionRow splits the stored stack once with StackLines, derives the function
 * column from it with FunctionText, and leaves the lines in a cell tag. List_SelectionChanged
 * reads them back from there, so selecting a row needs no further query.
 */
#include "Consolo/Hub/ExceptionsPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"
#include "Host/CLocale.h"
#include "Library/Array.h"
#include "Web/ListLook.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ExceptionsPage, "ExceptionsPage", ControlProperties({KZQ_PROPERTY(StackList)}))

namespace {
// Declared ahead because the constructor passes it to the base class, while its body needs helpers
// that are defined further down.
void AddExceptionRow(RecordSet& record, WebListBox& list);
}  // namespace

ExceptionsPage::ExceptionsPage()
    : ListViewerPage(
          {.title = "Exceptions", .width = 856, .height = 548, .minWidth = 600,
           .minHeight = 400},
          {.list = {20, 48, 816, 270},
           .headings = {"Timestamp", "Login", "Page", "Type", "Error Message", "Number", "Function", "IP", "Browser",
                        "Platform"},
           .widths = "8%,8%,8%,8%,*,8%,*,8%,8%,8%",
           .listSetting = On<Event::SelectionChanged>(this, &ExceptionsPage::List_SelectionChanged),
           .info = {20, 526, 816, 22}},
          Query(), AddExceptionRow) {
  StackList = Add<WebListBox>("StackList", {20, 328, 816, 188}, Layer{6}, Anchor::Left | Anchor::Right | Anchor::Bottom,
                              ListLook({""}, "*"));
}

// Static because the constructor calls it while the base class is still being initialised. The
// query is built on the first call and lives on, so the returned reference stays valid.
const ListViewerQuery& ExceptionsPage::Query() {
  static const ListViewerQuery query{
      .head = "select RowID, ExceptionType, ErrorMessage, ErrorNumber, Stack, Login, IP, CurrentPage, Timestamp, "
              "Browser, Platform from Exceptions ",
      .table = "Exceptions",
      .searchColumns = {"ErrorMessage", "Stack", "Login", "IP", "CurrentPage", "Browser", "Platform"},
      .countSuffix = " entries shown.",
  };
  return query;
}

std::vector<String> ExceptionsPage::StackLines(const String& stack) {
  std::vector<String> lines;
  const std::string text = stack.ToUTF8();
  if (text.empty()) return lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Steps over the LF of a pair, which would otherwise end a second, empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // The rest after the last line ending is added even when empty: "a\r\nb" gives "a" and "b",
  // while "a\n" gives "a" and an empty line.
  lines.emplace_back(line);
  return lines;
}

namespace {

// Whether the line's first characters are the word, letter case ignored.
bool StartsWithWord(const String& line, const char* word) {
  const std::string text = line.ToUTF8();
  const size_t length = std::char_traits<char>::length(word);
  // Only the beginning counts, not a whole word, so "RaiseSomething" matches "Raise" too. A line
  // shorter than the word never matches.
  return text.size() >= length && EqualsAsciiNoCase(std::string_view(text).substr(0, length), word);
}

bool IsRaiseFrame(const String& line) { return StartsWithWord(line, "Raise") || StartsWithWord(line, "RuntimeException"); }

}  // namespace

String ExceptionsPage::FunctionText(const std::vector<String>& lines) {
  if (lines.empty()) return String();
  size_t taken = 0;
  if (lines.size() > 1 && IsRaiseFrame(lines[0])) {
    taken = 1;
    // Each skip requires a line after it, so lines[taken] always exists. Three lines whose first
    // two are raise frames give the third; with just those two, the second is returned.
    if (lines.size() > 2 && IsRaiseFrame(lines[1])) taken = 2;
  }
  return lines[taken];
}

namespace {

// Every column of the record, the function taken from its stack, whose
// lines go with the row (cell tag 5).
void AddExceptionRow(RecordSet& record, WebListBox& list) {
  const int32_t number = record.Field("ErrorNumber")->IntegerValue();
  const std::vector<String> lines = ExceptionsPage::StackLines(FieldText(record.Field("Stack")));
  list.AddRow({TimestampText(record.Field("Timestamp")), FieldText(record.Field("Login")),
               FieldText(record.Field("CurrentPage")), FieldText(record.Field("ExceptionType")),
               FieldText(record.Field("ErrorMessage")), String(std::to_string(number)),
               ExceptionsPage::FunctionText(lines), FieldText(record.Field("IP")), FieldText(record.Field("Browser")),
               FieldText(record.Field("Platform"))});
  // The tag sits on the "Number" cell, and List_SelectionChanged must read the same column. It has
  // to follow AddRow, since LastIndex refers to the row just added.
  list.SetCellTag(list.LastIndex(), 5, Variant(New<Array<String>>(lines)));
}

}  // namespace

void ExceptionsPage::List_SelectionChanged(WebListBox& sender) {
  // Emptied before anything else, so that no stack of an earlier row remains when the selection is
  // cleared or the row carries no lines.
  StackList->DeleteAllRows();
  const int32_t row = sender.ListIndex();
  if (row < 0) return;
  if (Ref<Array<String>> lines = sender.CellTag(row, 5).As<Array<String>>()) {
    for (const String& line : *lines) StackList->AddRow(std::vector<String>{line});
  }
}

Ref<class ExceptionsPage> Session::ExceptionsPage() { return PageInstance<class ExceptionsPage>(); }

Ref<class ExceptionsPage> ExceptionsPage() { return Session()->ExceptionsPage(); }

}  // namespace kzq::consolo
