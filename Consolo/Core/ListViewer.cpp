/*
 * Fills a page's list with the newest matching rows of one table, in one of two ways. Without
 * search words, Update hands over to ReloadListViewer, which runs a single select and lists its
 * records at once. With words and a connection, Update makes a ListViewerSearch, and ReadSearch
 * runs it slice by slice, queuing itself through RunLater until the outcome is Done or Failed;
 * only Done puts rows in the list. The page's search_ says which search is current, so resetting
 * or replacing it makes a queued turn of the earlier one do nothing.
 */
#include "Consolo/Core/ListViewer.h"

#include <algorithm>

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ListViewerPage, "ListViewerPage")

namespace {

// The most rows a viewer lists.
constexpr int32_t kListedRows = 100;
// The order of the walk and of the rows listed: the last written first.
constexpr const char* kNewestFirst = " ORDER BY RowID DESC";

}  // namespace

// The parts are joined without added blanks, so head must end with one and tail must begin with
// one: "select * from T " and condition c give "select * from T WHERE c ORDER BY RowID DESC LIMIT
// 100".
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
  // Counts records rather than list rows, as addRow may make several rows of one record. An empty
  // result gives 0, which callers can tell from the -1 of a failure.
  int32_t count = 0;
  for (; !records->IsEOF(); records->MoveNext()) {
    addRow(*records, list);
    ++count;
  }
  info.SetText(String(std::to_string(count) + query.countSuffix.ToUTF8()));
  return count;
}

// The query is held by reference and must outlive the search. db must not be nil, as Select uses
// it unchecked; Update tests it first.
ListViewerSearch::ListViewerSearch(Ref<Database> db, const ListViewerQuery& query, String condition)
    : db_(std::move(db)), query_(query), condition_(condition.ToUTF8()) {}

Ref<RecordSet> ListViewerSearch::Select(const std::string& sql, bool streamed) {
  Ref<RecordSet> rows;
  if (streamed) {
    // Only an SQLite connection can stream; with another kind rows stays nil, which Read reports
    // as Failed.
    if (Ref<SQLiteDatabase> sqlite = Cast<SQLiteDatabase>(db_)) rows = sqlite->SQLSelectStreamed(String(sql));
  } else {
    rows = db_->SQLSelect(String(sql));
  }
  if (db_->Error()) WriteLog(db_->ErrorMessage(), true);
  return rows;
}

ListViewerSearch::Outcome ListViewerSearch::Read(std::chrono::milliseconds slice) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + slice;
  if (count_ >= kListedRows || ended_) return Outcome::Done;
  // Every row after the last one read, each with whether it matches: a
  // step reads one row, so the slice ends on time whatever the rows hold.
  const std::string table = query_.table.ToUTF8();
  // The condition is a selected column, not a WHERE clause, so rows that don't match come back too
  // and the clock is checked between them. A later slice resumes below the last row read: after
  // row 501 it adds "WHERE RowID < 501".
  Ref<RecordSet> rows = Select("SELECT RowID, " + condition_ + " FROM " + table +
                                   (started_ ? " WHERE RowID < " + std::to_string(after_) : std::string()) +
                                   kNewestFirst,
                               true);
  if (!rows) return Outcome::Failed;
  started_ = true;
  std::string matches;
  int32_t matched = 0;
  while (!rows->IsEOF()) {
    after_ = rows->IdxField(1)->Int64Value();
    if (rows->IdxField(2)->BooleanValue()) {
      matches += (matched++ > 0 ? ", " : "") + std::to_string(after_);
      // With 97 rows kept from earlier slices, the third match here ends the walk at 100.
      if (count_ + matched >= kListedRows) break;
    }
    rows->MoveNext();
    // Tested after a row has been handled, so even a slice whose time is already up gets one row
    // further. The row just moved to is not yet in after_, so the next slice reads it again.
    if (Clock::now() >= end) break;
  }
  // Checked before the end is taken from IsEOF, so that a walk broken off by an error does not
  // pass for a finished one.
  if (!rows->ReadError().IsEmpty()) {
    WriteLog(rows->ReadError(), true);
    return Outcome::Failed;
  }
  const bool ended = rows->IsEOF();
  // The rows found are read while the walk's statement still reads, in
  // its view of the table; kept as read, whatever becomes of it before
  // they are listed.
  if (matched > 0) {
    // The order is stated again because IN promises none. The list holds at most 100 ids, such as
    // "907, 903".
    Ref<RecordSet> found = Select(query_.head.ToUTF8() + "WHERE RowID IN (" + matches + ")" + kNewestFirst, false);
    if (!found) return Outcome::Failed;
    if (!found->IsEOF()) {
      // Adds the records that came back, not matched, so the limit is measured by what will really
      // be listed.
      count_ += found->RecordCount();
      found_.push_back(found);
    }
  }
  rows->Close();
  ended_ = ended;
  return count_ >= kListedRows || ended_ ? Outcome::Done : Outcome::More;
}

// Slices were stored in walk order, so listing them one after the other keeps the newest first.
// Each record set is left at its end, so a search can be listed only once.
int32_t ListViewerSearch::List(WebListBox& list, WebLabel& info, const ListViewerRowMaker& addRow) const {
  int32_t count = 0;
  for (const Ref<RecordSet>& records : found_) {
    for (; !records->IsEOF(); records->MoveNext()) {
      addRow(*records, list);
      ++count;
    }
  }
  info.SetText(String(std::to_string(count) + query_.countSuffix.ToUTF8()));
  return count;
}

// The page keeps a reference to query, which must therefore outlive it; addRow is moved into the
// page.
ListViewerPage::ListViewerPage(const WebPage::Settings& page, const ListViewerLook& look,
                               const ListViewerQuery& query, ListViewerRowMaker addRow)
    : query_(query), addRow_(std::move(addRow)) {
  Setup(page);
  List = Add<WebListBox>("List", look.list, Layer{look.layers[0]}, Anchor::All, [&look](WebListBox& list) {
    // The shared look comes first, so that the viewer's own listSetting can change what it set.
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

void ListViewerPage::Event_Hidden() {
  // Drops the page's hold on the search, so a turn already queued finds it gone and reads nothing.
  search_.reset();
  AdminOnlyPage::Event_Hidden();
}

void ListViewerPage::Update() {
  search_.reset();
  const String text = Search->Text();
  const String condition = BuildSearchFilter(text, query_.searchColumns);
  Ref<Database> db = Session()->db;
  if (condition.IsEmpty() || !db) {
    ReloadListViewer(db, *List, *Info, text, query_, addRow_);
    return;
  }
  List->DeleteAllRows();
  search_ = std::make_shared<ListViewerSearch>(db, query_, condition);
  // The first slice runs at once, so a search that finishes within it is listed without waiting
  // for another turn.
  ReadSearch();
}

void ListViewerPage::ReadSearch() {
  // This copy keeps the search alive through the call, as the Done case resets search_ before it
  // lists the rows.
  const std::shared_ptr<ListViewerSearch> search = search_;
  switch (search->Read(kListViewerSlice)) {
    case ListViewerSearch::Outcome::More: {
      Ref<WebSession> session = OwnerSession();
      if (!session) {
        search_.reset();
        return;
      }
      // The queued turn holds the page strongly, so the page still exists when it runs, but the
      // search only weakly, so that a replaced search is freed without waiting for that turn.
      Ref<ListViewerPage> self(this);
      const std::weak_ptr<ListViewerSearch> reading = search;
      session->RunLater([self, reading] {
        // Only the page's current search reads on: a later reload has ended this one.
        if (!reading.expired() && self->search_ == reading.lock()) self->ReadSearch();
      });
      return;
    }
    case ListViewerSearch::Outcome::Failed:
      search_.reset();
      Info->SetText("Failed to query.");
      return;
    case ListViewerSearch::Outcome::Done:
      search_.reset();
      search->List(*List, *Info, addRow_);
      return;
  }
}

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
  // Only the system's own line ending counts. Where that is a line feed, "a\nb" gives "a", and a
  // text that starts with one gives an empty string.
  const size_t at = utf8.find(eol);
  return at == std::string::npos ? text : String(utf8.substr(0, at));
}

}  // namespace kzq::consolo
