#include "Consolo/Messaging/MessagesPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/ListViewer.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(MessagesPage, "MessagesPage")

namespace {
// A list cell shows this much of a message; the detail area shows all of it.
constexpr int64_t kListedCharacters = 200;

// The message cut to its listed text; the whole text goes with the row
// (cell tag 4) and its RowID as the row's tag.
void AddMessageRow(RecordSet& record, WebListBox& list) {
  const String message = FieldText(record.Field("Message"));
  // A row without a readable time stamp shows an empty date cell.
  list.AddRow(TimestampText(record.Field("Timestamp")), FieldText(record.Field("FromLogin")),
              FieldText(record.Field("ToLogin")), MessagesPage::ListedText(message),
              CheckMark(record.Field("MessageRead")->BooleanValue()));
  list.SetRowTag(list.LastIndex(), FieldText(record.Field("RowID")));
  list.SetCellTag(list.LastIndex(), 4, message);
}

}  // namespace

// Made in the order Back, Update, Search, List, Message, Info: the layers
// keep that order.
MessagesPage::MessagesPage()
    : ListViewerPage({.title = "Messages", .width = 856, .height = 548, .minWidth = 600,
                      .minHeight = 400},
                     {.list = {20, 48, 816, 266},
                      .headings = {"Timestamp", "From", "To", "Message", "Read"},
                      .widths = "10%,10%,10%,60%,10%",
                      .listSetting = On<Event::SelectionChanged>(this, &MessagesPage::List_SelectionChanged),
                      .info = {20, 506, 816, 22},
                      .infoSetting = [](WebLabel& l) { l.SetMultiline(false); },
                      .searchFocusRing = false,
                      .layers = {4, 1, 2, 3, 6}},
                     Query(), AddMessageRow) {
  Message = Add<WebTextArea>("Message", {20, 326, 816, 168}, Layer{5}, Anchor::Left | Anchor::Right | Anchor::Bottom,
                             [](WebTextArea& a) { a.SetReadOnly(true); });
}

void MessagesPage::List_SelectionChanged(WebListBox& sender) {
  int32_t row = sender.ListIndex();
  Message->SetText(row >= 0 ? sender.CellTag(row, 4).StringValue() : String());
}

const ListViewerQuery& MessagesPage::Query() {
  static const ListViewerQuery query{
      .head = "select RowID, TimeStamp, Message, FromLogin, ToLogin, MessageRead from Messages ",
      .table = "Messages",
      .searchColumns = {"Message", "FromLogin", "ToLogin"},
      .countSuffix = " messages."};
  return query;
}

String MessagesPage::ListedText(const String& message) {
  String shown = ReplaceLineEndings(message, " ");
  if (shown.Len() > kListedCharacters) shown = kzq::Left(shown, kListedCharacters);
  return shown;
}

Ref<class MessagesPage> Session::MessagesPage() { return PageInstance<class MessagesPage>(); }

Ref<class MessagesPage> MessagesPage() { return Session()->MessagesPage(); }

}  // namespace kzq::consolo
