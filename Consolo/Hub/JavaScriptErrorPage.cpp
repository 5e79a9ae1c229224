/*
 * Lists reported script errors in one-line form and shows the full texts of the selected row in
 * two areas below. ListViewerPage runs the query and calls AddScriptErrorRow for the records; that
 * function puts shortened texts in the cells and the whole ones in cell tags, from which
 * List_SelectionChanged fills the areas. Event_Resized keeps the two areas equally wide.
 */
#include "Consolo/Hub/JavaScriptErrorPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(JavaScriptErrorPage, "JavaScriptErrorPage",
                ControlProperties({KZQ_PROPERTY(TextArea1), KZQ_PROPERTY(TextArea2)}))

namespace {

// One line of the error message and of the user details; the whole texts
// go with the row (cell tags 3 and 4).
void AddScriptErrorRow(RecordSet& record, WebListBox& list) {
  const String message = FieldText(record.Field("ErrorMessage"));
  const String details = FieldText(record.Field("UserDetails"));
  list.AddRow({TimestampText(record.Field("Timestamp")), FieldText(record.Field("Login")),
               FieldText(record.Field("CurrentPage")), FirstLine(message), FirstLine(details),
               FieldText(record.Field("IP")), FieldText(record.Field("Browser")), FieldText(record.Field("Platform"))});
  // Tags 3 and 4 lie on the "Error Message" and "User Details" cells, whose visible text is only
  // the first line. List_SelectionChanged relies on these two column numbers.
  list.SetCellTag(list.LastIndex(), 3, Variant(message));
  list.SetCellTag(list.LastIndex(), 4, Variant(details));
}

}  // namespace

JavaScriptErrorPage::JavaScriptErrorPage()
    : ListViewerPage(
          {.title = "JavaScriptErrors", .width = 856, .height = 548,
           .minWidth = 600, .minHeight = 400},
          {.list = {20, 48, 816, 270},
           .headings = {"Timestamp", "Login", "Page", "Error Message", "User Details", "IP", "Browser", "Platform"},
           .widths = "10%,10%,10%,*,*,10%,10%,10%",
           .listSetting = On<Event::SelectionChanged>(this, &JavaScriptErrorPage::List_SelectionChanged),
           .info = {20, 526, 816, 22}},
          Query(), AddScriptErrorRow) {
  TextArea1 = Add<WebTextArea>("TextArea1", {20, 328, 403, 200}, Layer{6}, Anchor::Left | Anchor::Bottom,
                               AriaLabel("Error Message"),
                               [](WebTextArea& area) { area.SetReadOnly(true); });
  // Placed from the left by Event_Resized: with neither side fixed the
  // browser would centre it and push it past the page's right edge.
  TextArea2 = Add<WebTextArea>("TextArea2", {433, 328, 403, 200}, Layer{7}, Anchor::Left | Anchor::Bottom,
                               AriaLabel("User Details"),
                               [](WebTextArea& area) { area.SetReadOnly(true); });
}

// Static, as the constructor needs it before the object's own part exists. The one query is made
// on the first call and shared by every page.
const ListViewerQuery& JavaScriptErrorPage::Query() {
  static const ListViewerQuery query{
      .head = "select RowID, ErrorMessage, UserDetails, Login, IP, CurrentPage, Timestamp, Browser, Platform from "
              "JavaScriptErrors ",
      .table = "JavaScriptErrors",
      .searchColumns = {"ErrorMessage", "UserDetails", "Login", "IP", "CurrentPage", "Browser", "Platform"},
      .countSuffix = " entries.",
  };
  return query;
}

void JavaScriptErrorPage::Event_Resized() {
  // The 56 pixels are the left margin of 20, the gap of 13 and 23 at the right. A width of 856
  // gives half = 400, so the areas span 20 to 420 and 433 to 833; an odd width is rounded down.
  const int32_t half = static_cast<int32_t>((Width() - 56) / 2.0);
  TextArea2->SetLeft(half + 33);
  TextArea1->SetWidth(half);
  TextArea2->SetWidth(half);
  ListViewerPage::Event_Resized();
}

void JavaScriptErrorPage::List_SelectionChanged(WebListBox& sender) {
  const int32_t row = sender.ListIndex();
  // Without a selection there is no row to read tags from, and both areas are emptied so that they
  // don't keep the texts of a row no longer selected.
  if (row < 0) {
    TextArea1->SetText(String());
    TextArea2->SetText(String());
    return;
  }
  TextArea1->SetText(sender.CellTag(row, 3).StringValue());
  TextArea2->SetText(sender.CellTag(row, 4).StringValue());
}

Ref<class JavaScriptErrorPage> Session::JavaScriptErrorPage() { return PageInstance<class JavaScriptErrorPage>(); }

Ref<class JavaScriptErrorPage> JavaScriptErrorPage() { return Session()->JavaScriptErrorPage(); }

}  // namespace kzq::consolo
