#include "Consolo/Hub/JavaScriptErrorPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(JavaScriptErrorPage, "JavaScriptErrorPage", KZQ_PROPERTY(List), KZQ_PROPERTY(BackButton),
                KZQ_PROPERTY(UpdateButton), KZQ_PROPERTY(Search), KZQ_PROPERTY(Info), KZQ_PROPERTY(TextArea1),
                KZQ_PROPERTY(TextArea2))

JavaScriptErrorPage::JavaScriptErrorPage() {
  Setup({.title = "JavaScriptErrors", .width = 856, .height = 548, .minWidth = 600,
         .minHeight = 400});
  List = Add<WebListBox>("List", {20, 48, 816, 270}, Layer{1}, Anchor::All,
                         [](WebListBox& list) {
                           SetUpList(list,
                                     {"Timestamp", "Login", "Page", "Error Message", "User Details", "IP", "Browser",
                                      "Platform"},
                                     "10%,10%,10%,*,*,10%,10%,10%");
                         },
                         On<Event::SelectionChanged>(this, &JavaScriptErrorPage::List_SelectionChanged));
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{2}, Caption("Back"),
                              On<Event::Action>(this, &JavaScriptErrorPage::BackButton_Action));
  UpdateButton = Add<WebButton>("UpdateButton", {132, 14, 100, 22}, Layer{3}, Caption("Update"),
                                On<Event::Action>(this, &JavaScriptErrorPage::UpdateButton_Action));
  Search = Add<WebSearchField>("Search", {536, 14, 300, 22}, Layer{4}, Anchor::Top | Anchor::Right,
                               [](WebSearchField& field) {
                                 field.SetCueText("Search");
                                 field.SetFocusRing(true);
                               },
                               On<Event::TextChanged>(this, &JavaScriptErrorPage::Search_TextChanged));
  Info = Add<WebLabel>("Info", {20, 526, 816, 22}, Layer{5}, Anchor::Left | Anchor::Right | Anchor::Bottom);
  TextArea1 = Add<WebTextArea>("TextArea1", {20, 328, 403, 200}, Layer{6}, Anchor::Left | Anchor::Bottom,
                               [](WebTextArea& area) { area.SetReadOnly(true); });
  // Placed from the left by Event_Resized: with neither side fixed the
  // browser would centre it and push it past the page's right edge.
  TextArea2 = Add<WebTextArea>("TextArea2", {433, 328, 403, 200}, Layer{7}, Anchor::Left | Anchor::Bottom,
                               [](WebTextArea& area) { area.SetReadOnly(true); });
}

const ListViewerQuery& JavaScriptErrorPage::Query() {
  static const ListViewerQuery query{
      .head = "select RowID, ErrorMessage, UserDetails, Login, IP, CurrentPage, Timestamp, Browser, Platform from "
              "JavaScriptErrors ",
      .searchColumns = {"ErrorMessage", "UserDetails", "Login", "IP", "CurrentPage", "Browser", "Platform"},
      .countSuffix = " entries.",
  };
  return query;
}

void JavaScriptErrorPage::Update() {
  ReloadListViewer(Session()->db, *List, *Info, Search->Text(), Query(), [](RecordSet& record, WebListBox& list) {
    const String message = FieldText(record.Field("ErrorMessage"));
    const String details = FieldText(record.Field("UserDetails"));
    list.AddRow({TimestampText(record.Field("Timestamp")), FieldText(record.Field("Login")),
                 FieldText(record.Field("CurrentPage")), FirstLine(message), FirstLine(details),
                 FieldText(record.Field("IP")), FieldText(record.Field("Browser")),
                 FieldText(record.Field("Platform"))});
    list.SetCellTag(list.LastIndex(), 3, Variant(message));
    list.SetCellTag(list.LastIndex(), 4, Variant(details));
  });
}

void JavaScriptErrorPage::Event_Shown() {
  Session()->CheckMessage(this);
  Update();
  AdminOnlyPage::Event_Shown();
}

void JavaScriptErrorPage::Event_Resized() {
  const int32_t half = static_cast<int32_t>((Width() - 56) / 2.0);
  TextArea2->SetLeft(half + 33);
  TextArea1->SetWidth(half);
  TextArea2->SetWidth(half);
  AdminOnlyPage::Event_Resized();
}

void JavaScriptErrorPage::List_SelectionChanged(WebListBox& sender) {
  const int32_t row = sender.ListIndex();
  if (row < 0) {
    TextArea1->SetText(String());
    TextArea2->SetText(String());
    return;
  }
  TextArea1->SetText(sender.CellTag(row, 3).StringValue());
  TextArea2->SetText(sender.CellTag(row, 4).StringValue());
}

void JavaScriptErrorPage::BackButton_Action(WebButton&) { Session()->ShowMainPage(); }

void JavaScriptErrorPage::UpdateButton_Action(WebButton&) { Update(); }

void JavaScriptErrorPage::Search_TextChanged(WebTextControl&) { Update(); }

Ref<class JavaScriptErrorPage> JavaScriptErrorPage() { return Session()->JavaScriptErrorPage(); }

}  // namespace kzq::consolo
