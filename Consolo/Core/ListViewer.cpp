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
// The order of the walk: that of the index on Timestamp read backwards,
// which is the order the one select gives.
constexpr const char* kNewestFirst = " ORDER BY Timestamp DESC, RowID DESC";
// The bounds of a window's rows of the index.
constexpr int32_t kSmallestWindow = 16;
constexpr int32_t kLargestWindow = 8192;

// The bind type that keeps the value's storage class, so that the window's
// bounds compare as the index orders its values.
int32_t BindTypeOf(const DatabaseField& field) {
  switch (field.StorageKind()) {
    case DatabaseField::Kind::Integer:
      return SQLitePreparedStatement::kBindInt64;
    case DatabaseField::Kind::Real:
      return SQLitePreparedStatement::kBindDouble;
    case DatabaseField::Kind::Blob:
      return SQLitePreparedStatement::kBindBlob;
    case DatabaseField::Kind::Text:
      return SQLitePreparedStatement::kBindText;
    case DatabaseField::Kind::Null:
      break;
  }
  return SQLitePreparedStatement::kBindNull;
}

}  // namespace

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

ListViewerSearch::ListViewerSearch(Ref<Database> db, const ListViewerQuery& query, String condition)
    : db_(std::move(db)), query_(query), condition_(condition.ToUTF8()) {}

Ref<RecordSet> ListViewerSearch::Select(const std::string& sql, const std::vector<Ref<DatabaseField>>& values) {
  Ref<PreparedSQLStatement> statement = db_->Prepare(String(sql));
  Ref<RecordSet> rows;
  if (statement) {
    for (size_t i = 0; i < values.size(); ++i) {
      statement->Bind(static_cast<int32_t>(i), values[i]->Value(), BindTypeOf(*values[i]));
    }
    rows = statement->SQLSelect();
  }
  if (db_->Error()) WriteLog(db_->ErrorMessage(), true);
  return rows;
}

bool ListViewerSearch::ReadWindow() {
  // The rows after the walk's last one, in this phase.
  std::string after;
  std::vector<Ref<DatabaseField>> values;
  if (phase_ == Phase::Dated) {
    after = afterRow_ ? "(Timestamp, RowID) < (?, ?)" : "Timestamp IS NOT NULL";
    if (afterRow_) values = {afterTime_, afterRow_};
  } else {
    after = afterRow_ ? "Timestamp IS NULL AND RowID < ?" : "Timestamp IS NULL";
    if (afterRow_) values = {afterRow_};
  }
  // The window ends at the window_-th of them (read from the index alone);
  // without one it takes the rest of the phase.
  Ref<RecordSet> last = Select("SELECT Timestamp, RowID FROM " + query_.table.ToUTF8() + " WHERE " + after +
                                   kNewestFirst + " LIMIT 1 OFFSET " + std::to_string(window_ - 1),
                               values);
  if (!last) return false;
  const bool ends = !last->IsEOF();
  std::string upTo;
  if (ends) {
    if (phase_ == Phase::Dated) {
      upTo = " AND (Timestamp, RowID) >= (?, ?)";
      values.push_back(last->Field("Timestamp"));
    } else {
      upTo = " AND RowID >= ?";
    }
    values.push_back(last->Field("RowID"));
  }
  Ref<RecordSet> matches = Select(query_.head.ToUTF8() + "WHERE " + after + upTo + " AND " + condition_ +
                                      kNewestFirst + " LIMIT " + std::to_string(kListedRows - count_),
                                  values);
  if (!matches) return false;
  // It holds its rows, whatever becomes of the table before they are listed.
  if (!matches->IsEOF()) {
    count_ += matches->RecordCount();
    found_.push_back(matches);
  }
  if (ends) {
    afterTime_ = last->Field("Timestamp");
    afterRow_ = last->Field("RowID");
  } else {
    phase_ = phase_ == Phase::Dated ? Phase::Undated : Phase::End;
    afterTime_ = nullptr;
    afterRow_ = nullptr;
  }
  return true;
}

ListViewerSearch::Outcome ListViewerSearch::Read(std::chrono::milliseconds slice) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + slice;
  // About the time the next window takes; none before the slice's first.
  Clock::duration next{};
  while (count_ < kListedRows && phase_ != Phase::End) {
    const auto start = Clock::now();
    // The next window would end past the slice: it runs on a later turn.
    if (next != Clock::duration{} && start + next >= end) return Outcome::More;
    if (!ReadWindow()) return Outcome::Failed;
    // A window takes a small share of a slice: rows of long texts take longer to search.
    next = Clock::now() - start;
    if (next < slice / 8 && window_ < kLargestWindow) {
      window_ *= 2;
      next *= 2;
    } else if (next > slice / 2 && window_ > kSmallestWindow) {
      window_ /= 2;
      next /= 2;
    }
  }
  return Outcome::Done;
}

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

void ListViewerPage::Event_Hidden() {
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
  ReadSearch();
}

void ListViewerPage::ReadSearch() {
  const std::shared_ptr<ListViewerSearch> search = search_;
  switch (search->Read(kListViewerSlice)) {
    case ListViewerSearch::Outcome::More: {
      Ref<WebSession> session = OwnerSession();
      if (!session) {
        search_.reset();
        return;
      }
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
  const size_t at = utf8.find(eol);
  return at == std::string::npos ? text : String(utf8.substr(0, at));
}

}  // namespace kzq::consolo
