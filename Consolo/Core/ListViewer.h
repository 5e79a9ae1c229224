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
// ListViewerPage is such a page: Back, Update, the search field, the list
// and the count line, each viewer stating only what differs (ListViewerLook,
// its query and its row maker).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
  // The columns the search text is looked for in, in this order.
  std::vector<String> searchColumns;
  // What follows the condition: order and limit.
  String tail = " ORDER BY Timestamp DESC LIMIT 100";
  // What follows the count in the count label (" entries.").
  String countSuffix;
};

// The statement of a reload for that search text.
String ListViewerStatement(const ListViewerQuery& query, const String& searchText);

// Makes the list's row (or rows) of the record set's current record.
using ListViewerRowMaker = std::function<void(RecordSet& record, WebListBox& list)>;

// One reload of the list and its count label (see above). The number of
// records listed; -1 when the select gave no record set.
int32_t ReloadListViewer(const Ref<Database>& db, WebListBox& list, WebLabel& info, const String& searchText,
                         const ListViewerQuery& query, const ListViewerRowMaker& addRow);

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
  // One reload (ReloadListViewer) with the search text.
  void Update();

 private:
  const ListViewerQuery& query_;
  ListViewerRowMaker addRow_;
};

// A Timestamp field as the lists show it: its short date, a blank and its
// short time ("2016-01-31 23:59"); empty when the field holds no date (NULL
// or a text that is not one), so such a row is listed all the same.
String TimestampText(const Ref<DatabaseField>& field);

// The text before its first system line ending; the whole text when it has none.
String FirstLine(const String& text);

}  // namespace kzq::consolo
