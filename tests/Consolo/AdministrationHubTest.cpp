// The hub's rows that lead to the administration pages, and those pages
// refused to everyone but administrators, over the real login.
#include "ConsoloTestSupport.h"

#include "Consolo/Administration/FileBrowserPage.h"
#include "Consolo/Administration/SQLPage.h"
#include "Consolo/Administration/UsersPage.h"
#include "Consolo/Hub/AdminPage.h"

namespace kzq::consolo::test {
namespace {

class AdministrationHubTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }
};

struct HubRow {
  const char* button;
  const char* caption;
  const char* label;
  const char* description;
  int top;
  const char* page;
  const char* title;
};
const HubRow kRows[] = {
    {"UsersButton", "Manage Users", "Label1", "Manage logins", 78, "UsersPage", "Users"},
    {"SQLButton", "SQL Console", "Label7", "Run SQL Queries and download database.", 282, "SQLPage", "SQL"},
    {"FileBrowserButton", "File Browser", "Label9", "Browser file system", 350, "FileBrowserPage", "File Browser"},
};

TEST_F(AdministrationHubTest, TheHubsRowsOpenThePagesAndBackReturnsToIt) {
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  ASSERT_EQ(admin.CurrentPageName(), "AdminPage");
  Ref<class AdminPage> hub = SessionOf(admin)->AdminPage();
  for (const HubRow& row : kRows) {
    for (const auto& [name, left, width] :
         {std::tuple{row.button, 20, 187}, std::tuple{row.label, 219, 362}}) {
      const TestBrowser::Element* e = admin.Find(name);
      ASSERT_TRUE(e) << name;
      EXPECT_EQ(e->props["left"], left) << name;
      EXPECT_EQ(e->props["top"], row.top) << name;
      EXPECT_EQ(e->props["width"], width) << name;
      EXPECT_EQ(e->props["height"], 22) << name;
    }
    EXPECT_EQ(admin.Text(row.button), row.caption);
    EXPECT_EQ(admin.Text(row.label), row.description);
    Ref<WebButton> button = Cast<WebButton>(hub->ControlWithName(row.button));
    ASSERT_TRUE(button) << row.button;
    EXPECT_FALSE(button->AutoDisable()) << row.button;
  }
  // Top to bottom, the rows lie in the hub's order of layers too.
  EXPECT_LT(hub->UsersButton->ZIndex(), hub->SQLButton->ZIndex());
  EXPECT_LT(hub->SQLButton->ZIndex(), hub->FileBrowserButton->ZIndex());
  EXPECT_LT(hub->FileBrowserButton->ZIndex(), hub->TestsButton->ZIndex());

  for (const HubRow& row : kRows) {
    ASSERT_TRUE(admin.Click(row.button)) << row.button;
    EXPECT_EQ(admin.CurrentPageName(), row.page);
    EXPECT_EQ(admin.Title(), row.title);
    ASSERT_TRUE(admin.Click("BackButton")) << row.page;
    EXPECT_EQ(admin.CurrentPageName(), "AdminPage") << row.page;
  }

  // A session that has lost its home page: Back shows the login page
  // instead of meeting a nil page.
  ASSERT_TRUE(admin.Click("FileBrowserButton"));
  SessionOf(admin)->mainpage = nullptr;
  ASSERT_TRUE(admin.Click("BackButton"));
  EXPECT_EQ(admin.CurrentPageName(), "LoginPage");
}

TEST_F(AdministrationHubTest, ThePagesAreAdministratorsOnly) {
  // An ordinary user who reaches for them gets the home page, and the browser
  // never receives them.
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_EQ(joe.CurrentPageName(), "UserPage");
  const size_t sentBefore = joe.Operations().size();
  InSession(joe, [] { UsersPage()->Show(); });
  InSession(joe, [] { SQLPage()->Show(); });
  InSession(joe, [] { FileBrowserPage()->Show(); });
  EXPECT_EQ(joe.CurrentPageName(), "UserPage");
  for (size_t i = sentBefore; i < joe.Operations().size(); ++i) {
    const std::string op = joe.Operations()[i].dump();
    for (const char* page : {"UsersPage", "SQLPage", "FileBrowserPage"}) {
      EXPECT_EQ(op.find(std::string("\"name\":\"") + page + "\""), std::string::npos) << op;
    }
  }

  // A hub whose session is no longer an administrator's: the three buttons
  // do nothing, and the pages are not even made.
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  Ref<class Session> session = SessionOf(admin);
  session->Admin = false;
  for (const HubRow& row : kRows) {
    ASSERT_TRUE(admin.Click(row.button)) << row.button;
    EXPECT_EQ(admin.CurrentPageName(), "AdminPage") << row.button;
    EXPECT_FALSE(session->HasPageNamed(row.page)) << row.page;
  }
  EXPECT_TRUE(admin.MessageBoxes().empty());

  // A page shown while the user was an administrator is refused once the
  // user is none: the login page when nobody is logged in any more.
  session->Admin = true;
  ASSERT_TRUE(admin.Click("SQLButton"));
  ASSERT_EQ(admin.CurrentPageName(), "SQLPage");
  session->Admin = false;
  session->Login = String();
  InSession(admin, [] { SQLPage()->Show(); });
  EXPECT_EQ(admin.CurrentPageName(), "LoginPage");
}

}  // namespace
}  // namespace kzq::consolo::test
