// The administrator's hub, home page of administrators: Logout beside the
// status line (the number of live sessions and how long the application has
// been running by the monotonic clock, refreshed every two seconds while
// the page is shown), the line with the executable's name, version and
// build, and one button with a description for each administration page.
// Every button but Logout and Enter Chat acts only for an administrator and
// does nothing for anyone else; the hub itself is shown to administrators
// only.
//
// AdminPage() is the current session's hub. Since the accessor shares its
// name with the class, the class is written "class AdminPage" where the
// accessor is in scope.
#pragma once

#include "Consolo/Core/AdminOnlyPage.h"
#include "Library/Date.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebTimer.h"

namespace kzq::consolo {

class AdminPage : public AdminOnlyPage {
  KZQ_OBJECT(AdminPage, AdminOnlyPage)
  AdminPage();

  // Row by row, top to bottom: each row a button and the label beside it.
  Ref<WebButton> LogoutButton;
  Ref<WebLabel> InfoLabel;
  Ref<WebLabel> Info;
  Ref<WebButton> UsersButton;
  Ref<WebLabel> Label1;
  Ref<WebButton> ChatButton;
  Ref<WebLabel> Label2;
  Ref<WebButton> SessionsButton;
  Ref<WebLabel> Label3;
  Ref<WebButton> JavaScriptErrorsButton;
  Ref<WebLabel> Label4;
  Ref<WebButton> ExceptionsButton;
  Ref<WebLabel> Label5;
  Ref<WebButton> LogButton;
  Ref<WebLabel> Label6;
  Ref<WebButton> SQLButton;
  Ref<WebLabel> Label7;
  Ref<WebButton> ObjectInspectorButton;
  Ref<WebLabel> Label8;
  Ref<WebButton> FileBrowserButton;
  Ref<WebLabel> Label9;
  Ref<WebButton> TestsButton;
  Ref<WebLabel> Label10;
  Ref<WebButton> MessagesButton;
  Ref<WebLabel> Label11;
  Ref<WebButton> InfosButton;
  Ref<WebLabel> Label12;
  Ref<WebTimer> UpdateTimer;

  void UpdateTimer_Action(WebTimer& sender);
  void Info_Open(WebLabel& sender);
  void LogoutButton_Action(WebButton& sender);
  // The button of a row: its page shown (for an administrator only, but
  // on the chat's row).
  void RowButton_Action(WebButton& sender);

  // The status line for that many sessions over the time between the two
  // dates: "3 sessions, running for 05:07:09", with "12 days, " before the
  // time once a day has passed.
  static String StatusLine(int32_t sessionCount, const Ref<Date>& now, const Ref<Date>& startDate);

 protected:
  void Event_Shown() override;
  // Logout needs no rights, and Enter Chat none while the session has none
  // (the chat is open to every logged-in user); the rest asks for them.
  bool AllowEvents(WebControl& target) override;

 private:
  // Rewrites the status line.
  void update();
};

// The current session's hub; without a current session it raises NilObjectException.
Ref<class AdminPage> AdminPage();

}  // namespace kzq::consolo
