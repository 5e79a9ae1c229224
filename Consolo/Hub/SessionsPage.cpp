/*
 * Shows the application's live sessions in a list that is rebuilt every three seconds, and can end
 * one of them or the whole application. Each rebuild in update reads the sessions afresh through
 * Cells, so the list holds only text and no session is kept alive by it. The identifier in column
 * 0 is the link back: update uses it to restore the selection and KillButton_Action to find the
 * session. Quitting everything goes through MyConfirmDialog first, whose dismissal leads to the
 * actual quit.
 */
#include "Consolo/Hub/SessionsPage.h"

#include "Consolo/Core/App.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"
#include "Web/ListLook.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(SessionsPage, "SessionsPage", KZQ_PROPERTY(BackButton), KZQ_PROPERTY(List), KZQ_PROPERTY(KillButton),
                KZQ_PROPERTY(QuitButton), KZQ_PROPERTY(Timer1), KZQ_PROPERTY(MyConfirmDialog))

SessionsPage::SessionsPage() {
  Setup({.title = "Sessions", .width = 930, .height = 566, .minWidth = 600, .minHeight = 400});
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{1}, Caption("Back"), BackAction());
  List = Add<WebListBox>("List", {20, 48, 890, 472}, Layer{2}, Anchor::All,
                         ListLook({"ID", "Login", "Current Page", "IP", "Browser", "Platform", "LoginTime",
                                   "Language", "Client Time"},
                                  "*"),
                         On<Event::SelectionChanged>(this, &SessionsPage::List_SelectionChanged));
  // Starts disabled because nothing is selected yet; List_SelectionChanged switches it with the
  // selection.
  KillButton = Add<WebButton>("KillButton", {20, 532, 150, 22}, Layer{3}, Anchor::Left | Anchor::Bottom,
                              Caption("Quit Session"), Disabled,
                              NoAutoDisable,
                              On<Event::Action>(this, &SessionsPage::KillButton_Action));
  QuitButton = Add<WebButton>("QuitButton", {620, 532, 290, 22}, Layer{4}, Anchor::Right | Anchor::Bottom,
                              Caption("Quit all Sessions and Quit Web App"),
                              On<Event::Action>(this, &SessionsPage::QuitButton_Action));
  Timer1 = Add<WebTimer>("Timer1", {20, 566, 32, 32}, Layer{5},
                         [](WebTimer& timer) {
                           timer.SetPeriod(3000);
                           timer.SetMode(WebTimer::ModeMultiple);
                         },
                         On<Event::Action>(this, &SessionsPage::Timer1_Action));
  MyConfirmDialog = Add<ConfirmDialog>("MyConfirmDialog", {315, 203, 300, 159}, Layer{6}, Anchor::None,
                                       Caption("Confirm"),
                                       On<Event::Dismissed>(this, &SessionsPage::MyConfirmDialog_Dismissed));
}

std::vector<String> SessionsPage::Cells(const class Session& session) {
  // Every cell starts empty for each session.
  std::vector<String> cells(9);
  cells[0] = session.Identifier();
  cells[1] = session.Login;
  if (Ref<WebPage> page = session.CurrentPage()) cells[2] = page->Name();
  cells[3] = session.RemoteAddress();
  cells[4] = BrowserName(session);
  cells[5] = PlatformName(session);
  if (session.startdate) cells[6] = session.startdate->ShortTime();
  cells[7] = session.Header("Accept-Language");
  if (Ref<Date> clock = session.ClientTime()) cells[8] = clock->ShortTime();
  return cells;
}

void SessionsPage::update() {
  // The selection is that of a session: its identifier, found again below.
  String selected;
  // Read before the rows are deleted. A row number would not do, as sessions that come or go shift
  // the rows.
  if (List->ListIndex() >= 0) selected = List->Cell(List->ListIndex(), 0);
  List->DeleteAllRows();
  Ref<class App> app = App();
  const int32_t count = app->SessionCount();
  int32_t reselect = -1;
  for (int32_t i = 0; i < count; ++i) {
    // A session that ended since the count was taken is no longer there.
    if (i >= app->SessionCount()) break;
    Ref<class Session> session = app->SessionAtIndex(i);
    // Skipped sessions take no row, so the list's row numbers can differ from i; that is why
    // reselect takes LastIndex.
    if (!session || session->HasQuit()) continue;
    List->AddRow(Cells(*session));
    if (!selected.IsEmpty() && reselect < 0 && session->Identifier() == selected) reselect = List->LastIndex();
  }
  // Still -1 if the selected session has ended, which leaves nothing selected rather than a
  // neighbouring row.
  List->SetListIndex(reselect);
}

void SessionsPage::Event_Open() {
  // Fills the list at opening, ahead of the first timer tick three seconds later.
  update();
  AdminOnlyPage::Event_Open();
}

void SessionsPage::Timer1_Action(WebTimer&) { update(); }

void SessionsPage::List_SelectionChanged(WebListBox& sender) { KillButton->SetEnabled(sender.ListIndex() >= 0); }

void SessionsPage::KillButton_Action(WebButton&) {
  // A row that is no longer there, or a session that has gone, ends the
  // action without a word; the next rebuild shows how things stand.
  try {
    const String identifier = List->Cell(List->ListIndex(), 0);
    Ref<class Session> session = App()->SessionWithIdentifier(identifier);
    // Turns a missing session into the same exception path as the other failures here, so the row
    // stays until the next rebuild.
    if (!session) RaiseNilObjectException();
    session->Quit();
    // Comes after Quit, so the row goes at once if quitting raised nothing.
    List->RemoveRow(List->ListIndex());
  } catch (const RuntimeException&) {
  }
}

void SessionsPage::QuitButton_Action(WebButton&) {
  // Init must precede Show: it also clears the answer left from the last time.
  MyConfirmDialog->Init("Do you really want to end all sessions and quit this web app?");
  MyConfirmDialog->Show();
}

void SessionsPage::MyConfirmDialog_Dismissed(WebDialog& sender) {
  // The cast holds because this handler is attached to MyConfirmDialog alone.
  auto& dialog = static_cast<ConfirmDialog&>(sender);
  // "Cancel" and closing the dialog in another way are treated alike.
  if (!dialog.ok) return;
  // The application quits once: one already quitting (a second "Yes", here
  // or in another session) is left to finish.
  Ref<class App> app = App();
  if (app && !app->IsQuitting()) app->Quit();
}

Ref<class SessionsPage> Session::SessionsPage() { return PageInstance<class SessionsPage>(); }

Ref<class SessionsPage> SessionsPage() { return Session()->SessionsPage(); }

}  // namespace kzq::consolo
