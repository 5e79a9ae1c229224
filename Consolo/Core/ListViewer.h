// The reload shared by Consolo's list viewers: the pages that list the
// newest rows of one table (script errors, exceptions, log entries, user
// messages) with a search field, an Update button and a one-line count.
//
// A reload, in this order: the search condition over the viewer's columns
// (BuildSearchFilter); every row of the list removed (so its selection goes
// and the page's detail controls empty themselves before the query runs);
// the select "<head>[WHERE <condition>]<tail>" on the session's connection;
// the connection's error message, when it reports one, written to the log
// (file and LogMessages); "Failed to query." in the count label when no
// record set came back; otherwise one row per record through the viewer's
// own row maker and the count followed by the viewer's suffix.
//
// A viewer without a connection shows "Failed to query." as well.
//
// The rows are listed last written first: in the order of their RowID,
// newest first, whatever their Timestamp says (a correction of the clock
// stamps rows out of order), so that a row just written is the first row.
// Without search words the select takes the newest 100 rows from the end of
// the table. A search cannot use an index (its words are looked for
// anywhere in the columns), so a page reads it in slices instead
// (ListViewerSearch): it walks the table newest first, a row at a time,
// each slice a turn of the event loop of about kListViewerSlice however
// long the rows are, until it has found the newest 100 matches or reached
// the end; then the rows are listed and the count shown as the one select
// would have listed them. The page answers meanwhile; a new reload (a
// change of the search text, Update, another showing) or leaving the page
// ends the search in progress, and what it found is never listed.
//
// ListViewerPage is such a page: Back, Update, the search field, the list
// and the count line, each viewer stating only what differs (ListViewerLook,
// its query and its row maker).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Consolo/Core/AdminOnlyPage.h"
#include "Library/Database.h"
#include "Library/Introspection.h"
#include "Library/Text.h"
#include "Web/ListLook.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Web/WebSearchField.h"

namespace kzq::consolo {

struct ListViewerQuery {
  // "select ... from Table " (with its trailing blank).
  String head;
  // That table, which a search walks.
  String table;
  // The columns the search text is looked for in, in this order.
  std::vector<String> searchColumns;
  // What follows the condition: order and limit.
  String tail = " ORDER BY RowID DESC LIMIT 100";
  // What follows the count in the count label (" entries.").
  String countSuffix;
};

// The statement of a reload for that search text.
String ListViewerStatement(const ListViewerQuery& query, const String& searchText);

// Makes the list's row (or rows) of the record set's current record.
using ListViewerRowMaker = std::function<void(RecordSet& record, WebListBox& list)>;

// One reload of the list and its count label by the one select (see
// above). The number of records listed; -1 when the select gave no record
// set.
int32_t ReloadListViewer(const Ref<Database>& db, WebListBox& list, WebLabel& info, const String& searchText,
                         const ListViewerQuery& query, const ListViewerRowMaker& addRow);

// How long one slice of a search holds the event loop, about.
constexpr std::chrono::milliseconds kListViewerSlice{8};

// A search's reading of the newest 100 rows that meet its condition, in
// slices (see above). The rows found are kept as read (at most 100) until
// they are listed.
class ListViewerSearch {
 public:
  enum class Outcome {
    More,    // time was up: Read again on a later turn
    Done,    // the newest 100 matches, or every one there is
    Failed,  // a select gave no record set (its message is logged)
  };
  ListViewerSearch(Ref<Database> db, const ListViewerQuery& query, String condition);
  // Reads on for about the given time.
  Outcome Read(std::chrono::milliseconds slice);
  // When Done: the list's rows and the count label, as the one select gives them.
  int32_t List(WebListBox& list, WebLabel& info, const ListViewerRowMaker& addRow) const;

 private:
  // The rows of the statement; nil (after the log line) when it failed.
  Ref<RecordSet> Select(const std::string& sql, bool streamed);

  Ref<Database> db_;
  const ListViewerQuery& query_;
  std::string condition_;
  // The RowID of the last row the walk has read (none before the first),
  // and whether it has read the oldest.
  int64_t after_ = 0;
  bool started_ = false;
  bool ended_ = false;
  std::vector<Ref<RecordSet>> found_;
  int32_t count_ = 0;
};

// What differs between the list viewers' pages.
struct ListViewerLook {
  Bounds list = {};
  // The list's headings and widths (ListLook), then the page's own settings of it.
  std::vector<const char*> headings = {};
  String widths = {};
  std::function<void(WebListBox&)> listSetting = {};
  Bounds info = {};
  std::function<void(WebLabel&)> infoSetting = {};
  bool searchFocusRing = true;
  // The layers of List, BackButton, UpdateButton, Search and Info, in this order.
  std::array<int32_t, 5> layers = {1, 2, 3, 4, 5};
};

// The page of a list viewer, for administrators only: BackButton
// {20, 14, 100, 22} shows the session's mainpage, UpdateButton
// {132, 14, 100, 22} and every change of the text of Search (top right,
// {536, 14, 300, 22}, cue "Search") reload the list, as every showing does
// after what every console page does on Shown. List is anchored on all
// sides, Info to the left, right and bottom.
class ListViewerPage : public AdminOnlyPage {
  KZQ_OBJECT(ListViewerPage, AdminOnlyPage)

 public:
  Ref<WebListBox> List;
  Ref<WebButton> BackButton;
  Ref<WebButton> UpdateButton;
  Ref<WebSearchField> Search;
  Ref<WebLabel> Info;

  void UpdateButton_Action(WebButton& sender);
  void Search_TextChanged(WebTextControl& sender);
  // Whether a search is still being read.
  bool Searching() const { return static_cast<bool>(search_); }

  // The type record entries of the five controls, in the order above, then
  // the viewer's own.
  static std::vector<Ref<Introspection::PropertyInfo>> ControlProperties(
      std::vector<Ref<Introspection::PropertyInfo>> own = {});

 protected:
  // The page set up (Setup) and its five controls added in the look's
  // layers; the query and the row maker are the viewer's for every reload.
  ListViewerPage(const WebPage::Settings& page, const ListViewerLook& look, const ListViewerQuery& query,
                 ListViewerRowMaker addRow);
  void Event_Shown() override;
  void Event_Hidden() override;
  // One reload with the search text: the one select without search words,
  // else a search read in slices.
  void Update();

 private:
  // Reads a slice of the search, and the next one on a later turn.
  void ReadSearch();

  const ListViewerQuery& query_;
  ListViewerRowMaker addRow_;
  // The search being read; nil when none.
  std::shared_ptr<ListViewerSearch> search_;
};

// A Timestamp field as the lists show it: its short date, a blank and its
// short time ("2016-01-31 23:59"); empty when the field holds no date (NULL
// or a text that is not one), so such a row is listed all the same.
String TimestampText(const Ref<DatabaseField>& field);

// The text before its first system line ending; the whole text when it has none.
String FirstLine(const String& text);

}  // namespace kzq::consolo
