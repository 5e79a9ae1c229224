#include "Consolo/Core/ListViewer.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

String ListViewerStatement(const ListViewerQuery& query, const String& searchText) {
  const String condition = BuildSearchFilter(searchText, query.searchColumns);
  std::string sql = query.head.ToUTF8();
  if (!condition.IsEmpty()) sql += "WHERE " + condition.ToUTF8();
  sql += query.tail.ToUTF8();
  return String(sql);
}

int32_t ReloadListViewer(const Ref<Database>& db, WebListBox& list, WebLabel& info, const String& searchText,
                         const ListViewerQuery& query, const ListViewerRowMaker& addRow) {
  const String sql = ListViewerStatement(query, searchText);
  list.DeleteAllRows();
  if (!db) {
    info.SetText("Failed to query.");
    return -1;
  }
  Ref<RecordSet> records = db->SQLSelect(sql);
  if (db->Error()) WriteLog(db->ErrorMessage(), true);
  if (!records) {
    info.SetText("Failed to query.");
    return -1;
  }
  int32_t count = 0;
  for (; !records->IsEOF(); records->MoveNext()) {
    addRow(*records, list);
    ++count;
  }
  info.SetText(String(std::to_string(count) + query.countSuffix.ToUTF8()));
  return count;
}

void SetUpList(WebListBox& list, const std::vector<const char*>& headings, const String& widths) {
  list.SetColumnCount(static_cast<int32_t>(headings.size()));
  list.SetColumnWidths(widths);
  bool named = false;
  for (size_t column = 0; column < headings.size(); ++column) {
    list.SetHeading(int32_t(column), headings[column]);
    if (*headings[column] != '\0') named = true;
  }
  list.SetHasHeading(named);
  list.SetMinimumRowHeight(22);
  list.SetMultiline(false);
  list.SetPrimaryRowColor(Color{0xFFFFFFu});
  list.SetAlternateRowColor(Color{0xEDF3FEu});
  list.SetListIndex(-1);
}

String TimestampText(const Ref<DatabaseField>& field) {
  Ref<Date> date = field ? field->DateValue() : nullptr;
  if (!date) return String();
  return String(date->ShortDate().ToUTF8() + " " + date->ShortTime().ToUTF8());
}

String FirstLine(const String& text) {
  const std::string utf8 = text.ToUTF8();
  const std::string eol = EndOfLine().ToUTF8();
  const size_t at = utf8.find(eol);
  return at == std::string::npos ? text : String(utf8.substr(0, at));
}

}  // namespace kzq::consolo
