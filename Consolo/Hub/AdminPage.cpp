/*
 * Builds the administrators' hub out of one table, kRows, which holds each row's button, label,
 * texts, page getter and rights. The constructor lays out the controls from it, HubProperties
 * registers them from it, and AllowEvents and RowButton_Action find a button's row in it through
 * RowOf. Rights are tested in both of these, and only then is the page's getter called. The status
 * line comes from update, run when the page is shown and at each timer tick, which hands the
 * session count and a steadily advancing time to StatusLine.
 */
#include "Consolo/Hub/AdminPage.h"

#include "Consolo/Administration/FileBrowserPage.h"
#include "Consolo/Administration/SQLPage.h"
#include "Consolo/Administration/UsersPage.h"
#include "Consolo/Core/App.h"
#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Hub/ExceptionsPage.h"
#include "Consolo/Hub/JavaScriptErrorPage.h"
#include "Consolo/Hub/LogPage.h"
#include "Consolo/Hub/SessionsPage.h"
#include "Consolo/Hub/TestPage.h"
#include "Consolo/Inspection/InfoPage.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "Consolo/Messaging/ChatPage.h"
#include "Consolo/Messaging/MessagesPage.h"
#include "Library/Clocks.h"

namespace kzq::consolo {

namespace {

// Shows the session's page of the getter.
template <auto getter>
Ref<WebPage> OpenPage(class Session& session) {
  // The getter is a template argument, so each page gets a plain function of its own whose address
  // fits HubRow::page. Nothing is called until the row's button acts.
  return (session.*getter)();
}

// One row of the hub: the button at the left, the label with its
// description beside it, the page the button shows and whether it shows it
// only to administrators.
struct HubRow {
  const char* button;
  // A pointer to member rather than a control: the one table serves the hub of every session, and
  // the control is reached only together with a page, as in page.*row.buttonMember.
  Ref<WebButton> AdminPage::*buttonMember;
  const char* caption;
  const char* label;
  Ref<WebLabel> AdminPage::*labelMember;
  const char* description;
  Ref<WebPage> (*page)(class Session&);
  bool administratorsOnly;
};

// Top to bottom: row 0 at 78, the rows 34 pixels apart. The chat is open to
// every logged-in user.
const HubRow kRows[] = {
    {"UsersButton", &AdminPage::UsersButton, "Manage Users", "Label1", &AdminPage::Label1,
     "Manage logins", &OpenPage<&Session::UsersPage>, true},
    {"ChatButton", &AdminPage::ChatButton, "Enter Chat", "Label2", &AdminPage::Label2,
     "Use the chat to talk to all your guests", &OpenPage<&Session::ChatPage>, false},
    {"SessionsButton", &AdminPage::SessionsButton, "See all Sessions", "Label3", &AdminPage::Label3,
     "View sessions and see what people are looking at", &OpenPage<&Session::SessionsPage>, true},
    {"JavaScriptErrorsButton", &AdminPage::JavaScriptErrorsButton, "JavaScript Errors", "Label4", &AdminPage::Label4,
     "See log of JavaScript errors", &OpenPage<&Session::JavaScriptErrorPage>, true},
    {"ExceptionsButton", &AdminPage::ExceptionsButton, "Exceptions", "Label5", &AdminPage::Label5,
     "See log of Exceptions", &OpenPage<&Session::ExceptionsPage>, true},
    {"LogButton", &AdminPage::LogButton, "Read Log", "Label6", &AdminPage::Label6,
     "View the log file", &OpenPage<&Session::LogPage>, true},
    {"SQLButton", &AdminPage::SQLButton, "SQL Console", "Label7", &AdminPage::Label7,
     "Run SQL Queries and download database.", &OpenPage<&Session::SQLPage>, true},
    {"ObjectInspectorButton", &AdminPage::ObjectInspectorButton, "Object Inspector", "Label8", &AdminPage::Label8,
     "See all objects in memory and identify leaks", &OpenPage<&Session::ObjectsPage>, true},
    {"FileBrowserButton", &AdminPage::FileBrowserButton, "File Browser", "Label9", &AdminPage::Label9,
     "Browser file system", &OpenPage<&Session::FileBrowserPage>, true},
    {"TestsButton", &AdminPage::TestsButton, "Tests", "Label10", &AdminPage::Label10,
     "Test page to create Exceptions and Javascript errors.", &OpenPage<&Session::TestPage>, true},
    {"MessagesButton", &AdminPage::MessagesButton, "Messages", "Label11", &AdminPage::Label11,
     "Messages between Users and Admin", &OpenPage<&Session::MessagesPage>, true},
    {"InfosButton", &AdminPage::InfosButton, "System Information", "Label12", &AdminPage::Label12,
     "Shows various system information like RAM usage.", &OpenPage<&Session::InfoPage>, true},
};

// Row 1 lies at 112 and row 11, the last, at 78 + 374 = 452. Its 22 pixels end at 474, above the
// timer at 486; one more row would start there.
constexpr int32_t RowTop(size_t row) { return 78 + 34 * static_cast<int32_t>(row); }

// The row of the button; nil for another control.
const HubRow* RowOf(const class AdminPage& page, const WebControl& control) {
  // Compares addresses, not names, so only this page's own button matches. Logout has no row and
  // gives nullptr as well.
  for (const HubRow& row : kRows) {
    if ((page.*row.buttonMember).get() == &control) return &row;
  }
  return nullptr;
}

// The type record's entries: Logout, the two status labels, each row's
// button and label, the timer.
std::vector<Ref<Introspection::PropertyInfo>> HubProperties() {
  using KzqSelf = class AdminPage;
  std::vector<Ref<Introspection::PropertyInfo>> properties{KZQ_PROPERTY(LogoutButton), KZQ_PROPERTY(InfoLabel),
                                                           KZQ_PROPERTY(Info)};
  for (const HubRow& row : kRows) {
    // Names and members come from the same row the constructor uses, so a new row is registered
    // without a change here. Its button and label must still be declared in the class.
    properties.push_back(detail::MakeProperty<class AdminPage>(row.button, row.buttonMember));
    properties.push_back(detail::MakeProperty<class AdminPage>(row.label, row.labelMember));
  }
  properties.push_back(KZQ_PROPERTY(UpdateTimer));
  return properties;
}

}  // namespace

KZQ_DEFINE_TYPE(AdminPage, "AdminPage", HubProperties())

AdminPage::AdminPage() {
  Setup({.title = "Admin", .width = 601, .height = 534, .minWidth = 600, .minHeight = 500});
  LogoutButton = Add<WebButton>("LogoutButton", {20, 14, 187, 22}, Caption("Logout"),
                                On<Event::Action>(this, &AdminPage::LogoutButton_Action));
  InfoLabel = Add<WebLabel>("InfoLabel", {219, 14, 361, 22});
  Info = Add<WebLabel>("Info", {219, 43, 361, 22}, Text("Info"), On<Event::Open>(this, &AdminPage::Info_Open));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const HubRow& row = kRows[i];
    // The member is filled through the table's pointer, which is what later lets RowOf recognise
    // the button. All rows share one handler, so the sender alone tells which page is meant.
    this->*row.buttonMember = Add<WebButton>(row.button, {20, RowTop(i), 187, 22}, Caption(row.caption),
                                             On<Event::Action>(this, &AdminPage::RowButton_Action));
    this->*row.labelMember = Add<WebLabel>(row.label, {219, RowTop(i), 362, 22}, Text(row.description));
  }
  UpdateTimer = Add<WebTimer>("UpdateTimer", {20, 486, 32, 32}, [](WebTimer& timer) {
    timer.SetPeriod(2000);
    timer.SetMode(WebTimer::ModeMultiple);
  }, On<Event::Action>(this, &AdminPage::UpdateTimer_Action));
}

void AdminPage::Event_Shown() {
  // The base class has its turn first. The update that follows fills the status line at once
  // instead of leaving it blank until the first tick after two seconds.
  AdminOnlyPage::Event_Shown();
  update();
}

void AdminPage::UpdateTimer_Action(WebTimer&) { update(); }

void AdminPage::Info_Open(WebLabel& sender) {
  Ref<class App> app = App();
  sender.SetText(app->ExecutableFile()->Name() + " " + app->LongVersion + " (Build " + Str(app->NonReleaseVersion) +
                 ")");
}

// Logout is let through before any look at rights. The second test covers only the chat's row for
// a session without Admin; administrators, and controls that have no row, get the answer of
// AdminOnlyPage.
bool AdminPage::AllowEvents(WebControl& target) {
  if (&target == LogoutButton.get()) return true;
  const HubRow* row = RowOf(*this, target);
  if (row && !row->administratorsOnly && !Session()->Admin) return true;
  return AdminOnlyPage::AllowEvents(target);
}

void AdminPage::LogoutButton_Action(WebButton&) { Session()->LogOut(); }

void AdminPage::RowButton_Action(WebButton& sender) {
  const HubRow* row = RowOf(*this, sender);
  if (!row) return;
  Ref<class Session> session = Session();
  // For anyone else nothing happens, and the page is not made.
  if (row->administratorsOnly && !session->Admin) return;
  row->page(*session)->Show();
}

String AdminPage::StatusLine(int32_t sessionCount, const Ref<Date>& now, const Ref<Date>& startDate) {
  // The plug-in puts the earlier date first: the running time.
  DateDifferenceKZQ running = DateDifferenceKZQ::New(now, startDate);
  String days;
  // The day part is left out entirely on the first day, so 5 hours, 7 minutes and 9 seconds read
  // "05:07:09" and not "0 days, 05:07:09".
  if (running.TotalDay() != 0) days = Str(running.TotalDay()) + " days, ";
  return Str(sessionCount) + " sessions, running for " + days + Format(running.Hour(), "00") + ":" +
         Format(running.Minute(), "00") + ":" + Format(running.Second(), "00");
}

void AdminPage::update() {
  Ref<class App> app = App();
  // The running time by the monotonic clock, whatever corrections the
  // wall clock had since: the start date carried forward by it.
  Ref<Date> now = New<Date>();
  if (app->StartDate) {
    // A copy is advanced, since changing app->StartDate itself would move the start with every
    // tick.
    now = New<Date>(*app->StartDate);
    const auto running = std::chrono::duration_cast<std::chrono::seconds>(clocks::SteadyNow() - app->Started);
    // A negative span counts as 0, so the line never shows a time before the start. With a start
    // at 10:00:00 and 3605 steady seconds, now becomes 11:00:05 and the line reads 01:00:05.
    now->SetTotalSeconds(now->TotalSeconds() + static_cast<double>(std::max<int64_t>(running.count(), 0)));
  }
  InfoLabel->SetText(StatusLine(app->SessionCount(), now, app->StartDate));
}

Ref<class AdminPage> Session::AdminPage() { return PageInstance<class AdminPage>(); }

Ref<class AdminPage> AdminPage() { return Session()->AdminPage(); }

}  // namespace kzq::consolo
