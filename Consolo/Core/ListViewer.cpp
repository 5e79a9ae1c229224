#include "Consolo/Core/ListViewer.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ListViewerPage, "ListViewerPage")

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

ListViewerPage::ListViewerPage(const WebPage::Settings& page, const ListViewerLook& look,
                               const ListViewerQuery& query, ListViewerRowMaker addRow)
    : query_(query), addRow_(std::move(addRow)) {
  Setup(page);
  List = Add<WebListBox>("List", look.list, Layer{look.layers[0]}, Anchor::All, [&look](WebListBox& list) {
    ListLook(look.headings, look.widths)(list);
    if (look.listSetting) look.listSetting(list);
  });
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{look.layers[1]}, Caption("Back"), BackAction());
  UpdateButton = Add<WebButton>("UpdateButton", {132, 14, 100, 22}, Layer{look.layers[2]}, Caption("Update"),
                                On<Event::Action>(this, &ListViewerPage::UpdateButton_Action));
  Search = Add<WebSearchField>("Search", {536, 14, 300, 22}, Layer{look.layers[3]}, Anchor::Top | Anchor::Right,
                               [&look](WebSearchField& field) {
                                 field.SetCueText("Search");
                                 if (look.searchFocusRing) field.SetFocusRing(true);
                               },
                               On<Event::TextChanged>(this, &ListViewerPage::Search_TextChanged));
  Info = Add<WebLabel>("Info", look.info, Layer{look.layers[4]}, Anchor::Left | Anchor::Right | Anchor::Bottom,
                       [&look](WebLabel& label) {
                         if (look.infoSetting) look.infoSetting(label);
                       });
}

std::vector<Ref<Introspection::PropertyInfo>> ListViewerPage::ControlProperties(
    std::vector<Ref<Introspection::PropertyInfo>> own) {
  using KzqSelf = ListViewerPage;
  std::vector<Ref<Introspection::PropertyInfo>> properties{KZQ_PROPERTY(List), KZQ_PROPERTY(BackButton),
                                                           KZQ_PROPERTY(UpdateButton), KZQ_PROPERTY(Search),
                                                           KZQ_PROPERTY(Info)};
  properties.insert(properties.end(), own.begin(), own.end());
  return properties;
}

void ListViewerPage::Event_Shown() {
  AdminOnlyPage::Event_Shown();
  Update();
}

void ListViewerPage::Update() { ReloadListViewer(Session()->db, *List, *Info, Search->Text(), query_, addRow_); }

void ListViewerPage::UpdateButton_Action(WebButton&) { Update(); }

void ListViewerPage::Search_TextChanged(WebTextControl&) { Update(); }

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
