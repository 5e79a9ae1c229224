// The administration pages in the test's process: the application started
// in its temporary folder, a test browser whose session is logged in as an
// administrator, and the little a test needs to act as the browser would
// (choosing a row, double-clicking it, the controls of a page as a table).
#pragma once

#include "ConsoloTestSupport.h"

#include "Consolo/Administration/FileBrowserPage.h"
#include "Consolo/Administration/SQLPage.h"
#include "Consolo/Administration/UsersPage.h"
#include "Web/WebPage.h"

namespace kzq::consolo::test {

using Json = nlohmann::json;

// The home page a logged-in session returns to with "Back" in these tests.
class HomeStandIn : public WebPage {
  KZQ_OBJECT(HomeStandIn, WebPage)
  HomeStandIn() { Setup({.title = "Home"}); }
};
KZQ_DEFINE_TYPE_INLINE(HomeStandIn, "HomeStandIn")

// One row of a page's control table.
struct Place {
  const char* name;
  int32_t left, top, width, height, layer;
  Anchor anchors;
};

inline void ExpectLayout(WebSurface& surface, const std::vector<Place>& places) {
  ASSERT_EQ(surface.ControlCount(), static_cast<int32_t>(places.size()));
  for (const Place& p : places) {
    Ref<WebControl> c = surface.ControlWithName(p.name);
    ASSERT_TRUE(c) << p.name;
    EXPECT_EQ(c->Left(), p.left) << p.name;
    EXPECT_EQ(c->Top(), p.top) << p.name;
    EXPECT_EQ(c->Width(), p.width) << p.name;
    EXPECT_EQ(c->Height(), p.height) << p.name;
    EXPECT_EQ(c->ZIndex() + 1, p.layer) << p.name;
    EXPECT_EQ(static_cast<int>(c->Anchors()), static_cast<int>(p.anchors)) << p.name;
  }
}

class AdministrationTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
    ASSERT_TRUE(app->db);
  }

  // A browser whose session is logged in as `login`, an administrator.
  TestBrowser& LoggedIn(const std::string& login = "Admin") {
    AdministratorAccount(login);
    TestBrowser& browser = Browse();
    InSession(browser, [&] {
      Ref<SessionClass> session = Session();
      session->Login = String(login);
      session->Admin = true;
      Ref<HomeStandIn> home = session->PageInstance<HomeStandIn>();
      session->mainpage = home;
      home->Show();
    });
    return browser;
  }
  template <class P>
  Ref<P> Show(TestBrowser& browser, Ref<P> (*accessor)()) {
    Ref<P> page;
    InSession(browser, [&] {
      page = accessor();
      page->Show();
    });
    return page;
  }

  // Runs a statement on the SQL page as the administrator does: typed, then
  // "Execute"; its rows are read to the end (a slice a turn of the loop).
  void RunSQL(TestBrowser& browser, const std::string& sql) {
    ASSERT_TRUE(browser.Type("SQLInput", sql));
    ASSERT_TRUE(browser.Click("RunButton"));
    ReadSQLRows(browser);
  }
  // Until the SQL page has read the rows of the statement run.
  void ReadSQLRows(TestBrowser& browser) {
    Ref<class SQLPage> page;
    InSession(browser, [&] { page = SessionOf(browser)->SQLPage(); });
    RunUntilDone(browser, [&] { return !page->ReadingRows(); });
  }

  // The browser chooses a row of a list (-1: none), as its runtime reports it.
  static void Choose(TestBrowser& browser, const Ref<WebControl>& list, int index, const char* key = "listIndex") {
    browser.SendRaw(Json{{"type", "event"},
                         {"token", browser.Token()},
                         {"changes", Json::array({Json{{"id", list->ID()}, {"values", Json{{key, index}}}}})},
                         {"event", nullptr}});
  }
  // A double click on a row: the click selects it, the event follows.
  static void DoubleClick(TestBrowser& browser, const Ref<WebListBox>& list, int index) {
    browser.SendRaw(Json{{"type", "event"},
                         {"token", browser.Token()},
                         {"changes", Json::array({Json{{"id", list->ID()}, {"values", Json{{"listIndex", index}}}}})},
                         {"event", Json{{"id", list->ID()}, {"name", "DoubleClick"}, {"args", Json::array({5, 5})}}}});
  }
  // What the browser downloads from the address it was last sent to.
  static std::string Fetched(TestBrowser& browser, unsigned* status = nullptr) {
    return browser.Request("GET", browser.NavigatedTo(), std::string(), status);
  }

  // The rows of a list, cells as text.
  static std::vector<std::vector<std::string>> Rows(const WebListBox& list) {
    std::vector<std::vector<std::string>> rows;
    for (int32_t r = 0; r < list.RowCount(); ++r) {
      rows.emplace_back();
      for (int32_t c = 0; c < list.ColumnCount(); ++c) rows.back().push_back(list.Cell(r, c).ToUTF8());
    }
    return rows;
  }
  static std::vector<std::string> Cells(const WebListBox& list, int32_t column) {
    std::vector<std::string> cells;
    for (int32_t r = 0; r < list.RowCount(); ++r) cells.push_back(list.Cell(r, column).ToUTF8());
    return cells;
  }
  std::vector<std::string> MessagesSince(const TestBrowser& browser, size_t mark) {
    const auto& all = browser.MessageBoxes();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
  }
};

}  // namespace kzq::consolo::test
