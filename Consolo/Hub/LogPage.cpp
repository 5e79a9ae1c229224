/*
 * Shows log messages in a two-column list. Everything but the query, the layout and the small
 * function that turns a record into a row is left to ListViewerPage.
 */
#include "Consolo/Hub/LogPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(LogPage, "LogPage", ControlProperties())

LogPage::LogPage()
    : ListViewerPage({.title = "Log", .width = 856, .height = 548, .minWidth = 600,
                      .minHeight = 400},
                     {.list = {20, 48, 816, 480},
                      .headings = {"Timestamp", "Message"},
                      .widths = "10%",
                      .info = {20, 526, 816, 22},
                      .searchFocusRing = false},
                     Query(), [](RecordSet& record, WebListBox& list) {
                       // The cells follow the order of the headings, timestamp and then message; a
                       // change to one needs the same change in the other.
                       list.AddRow({TimestampText(record.Field("Timestamp")), FieldText(record.Field("Message"))});
                     }) {}

// Static, because it is called for the base class's constructor argument.
const ListViewerQuery& LogPage::Query() {
  static const ListViewerQuery query{
      .head = "select RowID, Message, Timestamp from LogMessages ",
      .table = "LogMessages",
      .searchColumns = {"Message"},
      .countSuffix = " entries shown.",
  };
  return query;
}

Ref<class LogPage> Session::LogPage() { return PageInstance<class LogPage>(); }

Ref<class LogPage> LogPage() { return Session()->LogPage(); }

}  // namespace kzq::consolo
