#include "Consolo/Messaging/MessagesPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/ListLook.h"
#include "Consolo/Core/ListViewer.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(MessagesPage, "MessagesPage")

namespace {
// A list cell shows this much of a message; the detail area shows all of it.
constexpr int64_t kListedCharacters = 200;
}  // namespace

MessagesPage::MessagesPage() {
  Setup({.title = "Messages", .width = 856, .height = 548, .minWidth = 600,
         .minHeight = 400});
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Caption("Back"),
                              On<Event::Action>(this, &MessagesPage::BackButton_Action));
  UpdateButton = Add<WebButton>("UpdateButton", {132, 14, 100, 22}, Caption("Update"),
                                On<Event::Action>(this, &MessagesPage::UpdateButton_Action));
  Search = Add<WebSearchField>("Search", {536, 14, 300, 22}, Anchor::Top | Anchor::Right,
                               [](WebSearchField& s) { s.SetCueText("Search"); },
                               On<Event::TextChanged>(this, &MessagesPage::Search_TextChanged));
  List = Add<WebListBox>("List", {20, 48, 816, 266}, Anchor::All,
                         ListColumns({"Timestamp", "From", "To", "Message", "Read"}, "10%,10%,10%,60%,10%"),
                         On<Event::SelectionChanged>(this, &MessagesPage::List_SelectionChanged));
  Message = Add<WebTextArea>("Message", {20, 326, 816, 168}, Anchor::Left | Anchor::Right | Anchor::Bottom,
                             [](WebTextArea& a) { a.SetReadOnly(true); });
  Info = Add<WebLabel>("Info", {20, 506, 816, 22}, Anchor::Left | Anchor::Right | Anchor::Bottom,
                       [](WebLabel& l) { l.SetMultiline(false); });
}

void MessagesPage::Event_Shown() {
  AdminOnlyPage::Event_Shown();
  Update();
}

void MessagesPage::UpdateButton_Action(WebButton&) { Update(); }

void MessagesPage::Search_TextChanged(WebTextControl&) { Update(); }

void MessagesPage::List_SelectionChanged(WebListBox& sender) {
  int32_t row = sender.ListIndex();
  Message->SetText(row >= 0 ? sender.CellTag(row, 4).StringValue() : String());
}

void MessagesPage::BackButton_Action(WebButton&) { Session()->ShowMainPage(); }

const ListViewerQuery& MessagesPage::Query() {
  static const ListViewerQuery query{
      .head = "select RowID, TimeStamp, Message, FromLogin, ToLogin, MessageRead from Messages ",
      .searchColumns = {"Message", "FromLogin", "ToLogin"},
      .countSuffix = " messages."};
  return query;
}

String MessagesPage::ListedText(const String& message) {
  String shown = ReplaceLineEndings(message, " ");
  if (shown.Len() > kListedCharacters) shown = kzq::Left(shown, kListedCharacters);
  return shown;
}

void MessagesPage::Update() {
  ReloadListViewer(Session()->db, *List, *Info, Search->Text(), Query(), [](RecordSet& record, WebListBox& list) {
    const String message = FieldText(record.Field("Message"));
    // A row without a readable time stamp shows an empty date cell.
    list.AddRow(TimestampText(record.Field("Timestamp")), FieldText(record.Field("FromLogin")),
                FieldText(record.Field("ToLogin")), ListedText(message),
                CheckMark(record.Field("MessageRead")->BooleanValue()));
    list.SetRowTag(list.LastIndex(), FieldText(record.Field("RowID")));
    list.SetCellTag(list.LastIndex(), 4, message);
  });
}

}  // namespace kzq::consolo
