// Consolo's pages in the test's process: the application started on a
// fresh folder, browsers whose sessions are logged in (as the login page
// would leave them: Login, Admin and a home page in mainpage; the account,
// an administrator's or not, is one in Users), and a page of a session shown
// through its page getter.
#pragma once

#include "ConsoloTestSupport.h"
#include "Web/WebPage.h"

namespace kzq::consolo::test {

// The home page the Back buttons of the tested pages lead to.
class HomePage : public WebPage {
  KZQ_OBJECT(HomePage, WebPage)
  HomePage() { Setup({.title = "Home"}); }
};
KZQ_DEFINE_TYPE_INLINE(HomePage, "HomePage")

class PagesTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }

  // A new browser, its session logged in and on its home page.
  TestBrowser& LoggedIn(const std::string& login, bool admin = true) {
    if (admin) {
      AdministratorAccount(login);
    } else {
      UserAccount(login);
    }
    TestBrowser& browser = Browse();
    InSession(browser, [&] {
      Ref<SessionClass> session = SessionOf(browser);
      session->Login = String(login);
      session->Admin = admin;
      session->mainpage = session->PageInstance<HomePage>();
      session->mainpage->Show();
    });
    return browser;
  }

  // The session's page of a class, shown.
  template <class P>
  Ref<P> Open(TestBrowser& browser, Ref<P> (SessionClass::*getter)()) {
    Ref<P> page;
    InSession(browser, [&] {
      page = (SessionOf(browser).get()->*getter)();
      page->Show();
    });
    return page;
  }
};

}  // namespace kzq::consolo::test
