// The base of Consolo's pages for administrators (the hub and every page it
// alone leads to). Such a page refuses to be shown in a session whose user
// is not an administrator: the session's mainpage is shown instead (the
// login page while nobody is logged in), and nothing of the refused page
// reaches the browser. The buttons that lead to these pages check the
// session's Admin flag themselves; this is the check of the page.
#pragma once

#include "Web/WebPage.h"

namespace kzq::consolo {

class AdminOnlyPage : public WebPage {
  KZQ_OBJECT(AdminOnlyPage, WebPage)

 protected:
  AdminOnlyPage() = default;
  bool AllowShow() override;
};

}  // namespace kzq::consolo
