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

namespace kzq::consolo {

KZQ_DEFINE_TYPE(AdminPage, "AdminPage", KZQ_PROPERTY(LogoutButton), KZQ_PROPERTY(InfoLabel), KZQ_PROPERTY(Info),
                KZQ_PROPERTY(UsersButton), KZQ_PROPERTY(Label1), KZQ_PROPERTY(ChatButton), KZQ_PROPERTY(Label2),
                KZQ_PROPERTY(SessionsButton), KZQ_PROPERTY(Label3), KZQ_PROPERTY(JavaScriptErrorsButton),
                KZQ_PROPERTY(Label4), KZQ_PROPERTY(ExceptionsButton), KZQ_PROPERTY(Label5), KZQ_PROPERTY(LogButton),
                KZQ_PROPERTY(Label6), KZQ_PROPERTY(SQLButton), KZQ_PROPERTY(Label7), KZQ_PROPERTY(ObjectInspectorButton),
                KZQ_PROPERTY(Label8), KZQ_PROPERTY(FileBrowserButton), KZQ_PROPERTY(Label9), KZQ_PROPERTY(TestsButton),
                KZQ_PROPERTY(Label10), KZQ_PROPERTY(MessagesButton), KZQ_PROPERTY(Label11), KZQ_PROPERTY(InfosButton),
                KZQ_PROPERTY(Label12), KZQ_PROPERTY(UpdateTimer))

AdminPage::AdminPage() {
  Setup({.title = "Admin", .width = 601, .height = 534, .minWidth = 600, .minHeight = 500});
  // Top to bottom, as the hub's table lists them; each page of the
  // administration has its row in its place:
  // rows 0 Manage Users, 1 Enter Chat, 2 See all Sessions, 3 JavaScript Errors, 4 Exceptions, 5 Read Log,
  // 6 SQL Console, 7 Object Inspector, 8 File Browser, 9 Tests, 10 Messages, 11 System Information.
  LogoutButton = Add<WebButton>("LogoutButton", {20, 14, 187, 22}, Caption("Logout"),
                                On<Event::Action>(this, &AdminPage::LogoutButton_Action));
  InfoLabel = Add<WebLabel>("InfoLabel", {219, 14, 361, 22});
  Info = Add<WebLabel>("Info", {219, 43, 361, 22}, Text("Info"), On<Event::Open>(this, &AdminPage::Info_Open));
  UsersButton = AddButton("UsersButton", 0, "Manage Users", &AdminPage::UsersButton_Action);
  Label1 = AddDescription("Label1", 0, "Manage logins");
  ChatButton = AddButton("ChatButton", 1, "Enter Chat", &AdminPage::ChatButton_Action);
  Label2 = AddDescription("Label2", 1, "Use the chat to talk to all your guests");
  SessionsButton = AddButton("SessionsButton", 2, "See all Sessions", &AdminPage::SessionsButton_Action);
  Label3 = AddDescription("Label3", 2, "View sessions and see what people are looking at");
  JavaScriptErrorsButton =
      AddButton("JavaScriptErrorsButton", 3, "JavaScript Errors", &AdminPage::JavaScriptErrorsButton_Action);
  Label4 = AddDescription("Label4", 3, "See log of JavaScript errors");
  ExceptionsButton = AddButton("ExceptionsButton", 4, "Exceptions", &AdminPage::ExceptionsButton_Action);
  Label5 = AddDescription("Label5", 4, "See log of Exceptions");
  LogButton = AddButton("LogButton", 5, "Read Log", &AdminPage::LogButton_Action);
  Label6 = AddDescription("Label6", 5, "View the log file");
  SQLButton = AddButton("SQLButton", 6, "SQL Console", &AdminPage::SQLButton_Action);
  Label7 = AddDescription("Label7", 6, "Run SQL Queries and download database.");
  ObjectInspectorButton =
      AddButton("ObjectInspectorButton", 7, "Object Inspector", &AdminPage::ObjectInspectorButton_Action);
  Label8 = AddDescription("Label8", 7, "See all objects in memory and identify leaks");
  FileBrowserButton = AddButton("FileBrowserButton", 8, "File Browser", &AdminPage::FileBrowserButton_Action);
  Label9 = AddDescription("Label9", 8, "Browser file system");
  TestsButton = AddButton("TestsButton", 9, "Tests", &AdminPage::TestsButton_Action);
  Label10 = AddDescription("Label10", 9, "Test page to create Exceptions and Javascript errors.");
  MessagesButton = AddButton("MessagesButton", 10, "Messages", &AdminPage::MessagesButton_Action);
  Label11 = AddDescription("Label11", 10, "Messages between Users and Admin");
  InfosButton = AddButton("InfosButton", 11, "System Information", &AdminPage::InfosButton_Action);
  Label12 = AddDescription("Label12", 11, "Shows various system information like RAM usage.");
  UpdateTimer = Add<WebTimer>("UpdateTimer", {20, 486, 32, 32}, [](WebTimer& timer) {
    timer.SetPeriod(2000);
    timer.SetMode(WebTimer::ModeMultiple);
  }, On<Event::Action>(this, &AdminPage::UpdateTimer_Action));
}

Ref<WebButton> AdminPage::AddButton(const String& name, int32_t row, const String& caption,
                                    void (AdminPage::*action)(WebButton&)) {
  return Add<WebButton>(name, {20, RowTop(row), 187, 22}, Caption(caption), On<Event::Action>(this, action));
}

Ref<WebLabel> AdminPage::AddDescription(const String& name, int32_t row, const String& text) {
  return Add<WebLabel>(name, {219, RowTop(row), 362, 22}, Text(text));
}

template <class P>
void AdminPage::ShowForAdministrator(Ref<P> (*accessor)()) {
  if (!Session()->Admin) return;
  accessor()->Show();
}

void AdminPage::Event_Shown() {
  Session()->CheckMessage(this);
  update();
  AdminOnlyPage::Event_Shown();
}

void AdminPage::UpdateTimer_Action(WebTimer&) { update(); }

void AdminPage::Info_Open(WebLabel& sender) {
  Ref<class App> app = App();
  sender.SetText(app->ExecutableFile()->Name() + " " + app->LongVersion + " (Build " + Str(app->NonReleaseVersion) +
                 ")");
}

bool AdminPage::AllowEvents(WebControl& target) {
  if (&target == LogoutButton.get()) return true;
  if (&target == ChatButton.get() && !Session()->Admin) return true;
  return AdminOnlyPage::AllowEvents(target);
}

void AdminPage::LogoutButton_Action(WebButton&) { Session()->LogOut(); }

void AdminPage::UsersButton_Action(WebButton&) { ShowForAdministrator(&UsersPage); }

// The chat is open to every logged-in user: no check.
void AdminPage::ChatButton_Action(WebButton&) { ChatPage()->Show(); }

void AdminPage::SessionsButton_Action(WebButton&) { ShowForAdministrator(&SessionsPage); }

void AdminPage::JavaScriptErrorsButton_Action(WebButton&) { ShowForAdministrator(&JavaScriptErrorPage); }

void AdminPage::ExceptionsButton_Action(WebButton&) { ShowForAdministrator(&ExceptionsPage); }

void AdminPage::LogButton_Action(WebButton&) { ShowForAdministrator(&LogPage); }

void AdminPage::SQLButton_Action(WebButton&) { ShowForAdministrator(&SQLPage); }

void AdminPage::ObjectInspectorButton_Action(WebButton&) { ShowForAdministrator(&ObjectsPage); }

void AdminPage::FileBrowserButton_Action(WebButton&) { ShowForAdministrator(&FileBrowserPage); }

void AdminPage::TestsButton_Action(WebButton&) { ShowForAdministrator(&TestPage); }

void AdminPage::MessagesButton_Action(WebButton&) { ShowForAdministrator(&MessagesPage); }

void AdminPage::InfosButton_Action(WebButton&) { ShowForAdministrator(&InfoPage); }

String AdminPage::StatusLine(int32_t sessionCount, const Ref<Date>& now, const Ref<Date>& startDate) {
  // The plug-in puts the earlier date first: the running time.
  DateDifferenceKZQ running = DateDifferenceKZQ::New(now, startDate);
  String days;
  if (running.TotalDay() != 0) days = Str(running.TotalDay()) + " days, ";
  return Str(sessionCount) + " sessions, running for " + days + Format(running.Hour(), "00") + ":" +
         Format(running.Minute(), "00") + ":" + Format(running.Second(), "00");
}

void AdminPage::update() {
  Ref<class App> app = App();
  InfoLabel->SetText(StatusLine(app->SessionCount(), New<Date>(), app->StartDate));
}

Ref<class AdminPage> AdminPage() { return Session()->AdminPage(); }

}  // namespace kzq::consolo
