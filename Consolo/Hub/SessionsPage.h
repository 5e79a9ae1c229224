// Every session the application holds, one row each (identifier, login,
// current page, address, browser, platform, when the session opened, the
// browser's languages and clock), rebuilt every three seconds. "Quit
// Session" ends the chosen session; "Quit all Sessions and Quit Web App"
// quits the application once the administrator confirms. For
// administrators only; Back shows the session's mainpage.
//
// The selection belongs to a session, not to a row number: after a rebuild
// the row of the same identifier is selected again, and none when that
// session is gone, so "Quit Session" ends only the session that was chosen.
// A session that has been told to quit is no longer listed, and one that
// ends while the list is built is skipped.
//
// SessionsPage() is the current session's page. Since the accessor shares
// its name with the class, the class is written "class SessionsPage" where
// the accessor is in scope.
#pragma once

#include <vector>

#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Hub/ConfirmDialog.h"
#include "Web/WebButton.h"
#include "Web/WebListBox.h"
#include "Web/WebTimer.h"

namespace kzq::consolo {

class Session;

class SessionsPage : public AdminOnlyPage {
  KZQ_OBJECT(SessionsPage, AdminOnlyPage)
  SessionsPage();

  Ref<WebButton> BackButton;
  Ref<WebListBox> List;
  Ref<WebButton> KillButton;
  Ref<WebButton> QuitButton;
  Ref<WebTimer> Timer1;
  Ref<ConfirmDialog> MyConfirmDialog;

  // Rebuilds the list from the application's sessions.
  void update();

  // The nine cells of a session's row, in column order.
  static std::vector<String> Cells(const class Session& session);

  void Timer1_Action(WebTimer& sender);
  void List_SelectionChanged(WebListBox& sender);
  void KillButton_Action(WebButton& sender);
  void QuitButton_Action(WebButton& sender);
  void MyConfirmDialog_Dismissed(WebDialog& sender);

 protected:
  void Event_Open() override;
};

// The current session's sessions page; without a current session it raises NilObjectException.
Ref<class SessionsPage> SessionsPage();

}  // namespace kzq::consolo
