#include "Consolo/Hub/LogPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(LogPage, "LogPage", KZQ_PROPERTY(List), KZQ_PROPERTY(BackButton), KZQ_PROPERTY(UpdateButton),
                KZQ_PROPERTY(Search), KZQ_PROPERTY(Info))

LogPage::LogPage() {
  Setup({.title = "Log", .width = 856, .height = 548, .minWidth = 600, .minHeight = 400});
  List = Add<WebListBox>("List", {20, 48, 816, 480}, Layer{1}, Anchor::All,
                         [](WebListBox& list) { SetUpList(list, {"Timestamp", "Message"}, "10%"); });
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{2}, Caption("Back"),
                              On<Event::Action>(this, &LogPage::BackButton_Action));
  UpdateButton = Add<WebButton>("UpdateButton", {132, 14, 100, 22}, Layer{3}, Caption("Update"),
                                On<Event::Action>(this, &LogPage::UpdateButton_Action));
  Search = Add<WebSearchField>("Search", {536, 14, 300, 22}, Layer{4}, Anchor::Top | Anchor::Right,
                               [](WebSearchField& field) { field.SetCueText("Search"); },
                               On<Event::TextChanged>(this, &LogPage::Search_TextChanged));
  Info = Add<WebLabel>("Info", {20, 526, 816, 22}, Layer{5}, Anchor::Left | Anchor::Right | Anchor::Bottom);
}

const ListViewerQuery& LogPage::Query() {
  static const ListViewerQuery query{
      .head = "select RowID, Message, Timestamp from LogMessages ",
      .searchColumns = {"Message"},
      .tail = " ORDER BY Timestamp DESC, RowID DESC LIMIT 100",
      .countSuffix = " entries shown.",
  };
  return query;
}

void LogPage::Update() {
  ReloadListViewer(Session()->db, *List, *Info, Search->Text(), Query(), [](RecordSet& record, WebListBox& list) {
    list.AddRow({TimestampText(record.Field("Timestamp")), FieldText(record.Field("Message"))});
  });
}

void LogPage::Event_Shown() {
  Session()->CheckMessage(this);
  Update();
  AdminOnlyPage::Event_Shown();
}

void LogPage::BackButton_Action(WebButton&) { Session()->ShowMainPage(); }

void LogPage::UpdateButton_Action(WebButton&) { Update(); }

void LogPage::Search_TextChanged(WebTextControl&) { Update(); }

Ref<class LogPage> LogPage() { return Session()->LogPage(); }

}  // namespace kzq::consolo
