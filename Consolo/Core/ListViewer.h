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
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Library/Database.h"
#include "Library/Text.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"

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

// The look every list of Consolo shares: the columns with their headings
// (and the heading row shown when there are headings) and widths, single-line
// rows at least 22 pixels high, white alternating with EDF3FE, none selected.
void SetUpList(WebListBox& list, const std::vector<const char*>& headings, const String& widths);

// A Timestamp field as the lists show it: its short date, a blank and its
// short time ("2016-01-31 23:59"); empty when the field holds no date (NULL
// or a text that is not one), so such a row is listed all the same.
String TimestampText(const Ref<DatabaseField>& field);

// The text before its first system line ending; the whole text when it has none.
String FirstLine(const String& text);

}  // namespace kzq::consolo
