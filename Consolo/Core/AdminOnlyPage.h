// The base of Consolo's pages for administrators, a ConsoloPage (the hub
// and every page it alone leads to). Such a page refuses to be shown in a session whose user
// is not an administrator: the session's mainpage is shown instead (the
// login page while nobody is logged in), and nothing of the refused page
// reaches the browser. The buttons that lead to these pages check the
// session's Admin flag themselves; this is the check of the page.
//
// Rights are read anew from table Users for every showing and for every
// message of the browser to the page and its dialogs (its buttons, lists,
// fields, timers and dialogs alike), every upload that arrives for it and
// every download its handlers prepared
// (Session::KeepAdministratorRights): an administrator whom another one has
// demoted, marked deleted or removed, or given a new password, meanwhile
// gets the user's home page or the login page in place of the action, with
// a message box that says why, and the action does not happen.
#pragma once

#include "Consolo/Core/ConsoloPage.h"

namespace kzq::consolo {

class Session;

class AdminOnlyPage : public ConsoloPage {
  KZQ_OBJECT(AdminOnlyPage, ConsoloPage)

 protected:
  AdminOnlyPage() = default;
  bool AllowShow() override;
  bool AllowEvents(WebControl& target) override;
};

}  // namespace kzq::consolo
