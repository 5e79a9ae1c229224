// The choice controls — popup menu, radio group, search field — as models
// (rows, cells, selection rules, tags, range errors, events) and through the
// test browser (what the browser receives and what it may send back).
#include <gtest/gtest.h>

#include <functional>

#include "Library/RuntimeExceptions.h"
#include "Web/WebPopupMenu.h"
#include "Web/WebRadioGroup.h"
#include "Web/WebSearchField.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

using Json = nlohmann::json;

// Tag values no caption or row text contains, to find them in what the browser holds.
const char* const kSecretTag = "tag-kept-on-the-server";
// This text contains kSecretTag as its ending, so a search for kSecretTag finds a leaked row tag
// as well, while a search for this one finds row tags only. Keep that in mind when changing either
// value.
const char* const kSecretRowTag = "row-tag-kept-on-the-server";

// Carries one control of each kind in a state the browser tests count on. In the radio grid (0, 0)
// can be picked, (0, 1) is selected at the start, (1, 0) is disabled and (1, 1) is invisible.
// Changing a row, caption or tag here changes the event texts those tests expect.
class ChoicePage : public WebPage {
 public:
  ChoicePage() {
    SetName("ChoicePage");
    SetTitle("Choice");
    Popup = AddControl(New<WebPopupMenu>());
    Popup->SetName("Popup");
    for (const char* text : {"Users", "Messages", "Log"}) Popup->AddRow(text);
    Popup->SetRowTag(1, kSecretRowTag);

    Radio = AddControl(New<WebRadioGroup>());
    Radio->SetName("Radio");
    Radio->SetRowCount(2);
    // The grid gets its size before its cells are filled: a new group has a single column, so
    // writing to column 1 earlier would raise an OutOfBoundsException.
    Radio->SetColumnCount(2);
    const char* captions[2][2] = {{"PNG", "JPEG"}, {"Off", "Hidden"}};
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t c = 0; c < 2; ++c) Radio->SetCellCaption(r, c, captions[r][c]);
    }
    Radio->SetCellTag(0, 0, "PNG");
    Radio->SetCellTag(0, 1, kSecretTag);
    Radio->SetCellEnabled(1, 0, false);
    Radio->SetCellVisible(1, 1, false);
    Radio->SetCellSelected(0, 1, true);

    Search = AddControl(New<WebSearchField>());
    Search->SetName("Search");
    Search->SetCueText("Search");

    // Handlers come last, so the initial values above raise none.
    Popup->SetSelectionChangedHandler(
        [](WebPopupMenu& p) { Note("popup " + std::to_string(p.ListIndex()) + " " + p.Text().ToUTF8()); });
    // With nothing selected, row and column are -1 and the tag gives no text, so the note reads
    // "radio -1,-1 " with a space at its end.
    Radio->SetSelectionChangedHandler([](WebRadioGroup& g) {
      Note("radio " + std::to_string(g.SelectedRow()) + "," + std::to_string(g.SelectedColumn()) + " " +
           g.SelectedTag().StringValue().ToUTF8());
    });
    Search->SetTextChangedHandler([](WebTextControl& f) { Note("search " + f.Text().ToUTF8()); });
  }
  // Public, so that a test can act on the server's controls directly and compare them with what
  // the browser holds.
  Ref<WebPopupMenu> Popup;
  Ref<WebRadioGroup> Radio;
  Ref<WebSearchField> Search;
};

class ChoiceApp : public TestApp {
 public:
  Ref<WebPage> DefaultPage() override {
    // The page belongs to the session, so it is asked for there. Without a current TestSession
    // there is no page to give.
    auto session = Cast<TestSession>(WebSession::Current());
    return session ? session->Implicit<ChoicePage>("ChoicePage") : nullptr;
  }
};

// A value the browser changed, sent as the browser runtime sends it.
void Change(TestBrowser& browser, const std::string& path, const std::string& key, const Json& value) {
  const TestBrowser::Element* e = browser.Find(path);
  // A fatal failure leaves only this helper; the test that called it goes on.
  ASSERT_NE(e, nullptr) << path;
  // The message names the element by its id, not by its path, and carries just the one changed
  // value.
  Json change{{"id", e->id}, {"values", Json{{key, value}}}};
  // The event is null, so the server gets a changed value and nothing else. Sending the message
  // raw also passes by the checks TestBrowser::Type makes, which lets a test send what a
  // well-behaved browser would hold back.
  browser.SendRaw(Json{{"type", "event"}, {"token", browser.Token()}, {"changes", Json::array({change})},
                       {"event", nullptr}});
}

// Everything the browser holds of every element, as one text.
std::string AllProps(const TestBrowser& browser, const std::vector<std::string>& paths) {
  std::string all;
  for (const auto& path : paths) {
    // A path the browser does not hold adds nothing. A caller that looks for the absence of a text
    // must therefore name elements that exist, or it has searched nothing.
    if (const auto* e = browser.Find(path)) all += e->props.dump();
  }
  return all;
}

// Gives each test its own application, browser and opened page. Tests change the browser's side
// through Change and the server's side through InSession, then compare the page, the element's
// properties and the notes in Events.
class ChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the page
    // without checking it.
    ASSERT_TRUE(browser.Open());
    page = Cast<ChoicePage>(browser.Session()->CurrentPage());
    ASSERT_TRUE(page);
    // What was noted up to here is dropped, so a test sees the notes of its own actions only.
    Events().clear();
  }
  const Json& Props(const std::string& path) {
    // Static, since the function returns a reference and a local value would be gone by the time
    // the caller reads it.
    static const Json kNone;
    const auto* e = browser.Find(path);
    return e != nullptr ? e->props : kNone;
  }
  // Runs code as a handler of the session would, then delivers what it queued.
  void InSession(const std::function<void()>& code) {
    web::ControlsOf(*browser.Session()).Run(code);
    browser.Pump();
  }
  // A running total for the session, so the tests take it before and after and compare the
  // difference.
  int64_t Refused() { return web::EndpointOf(*browser.Session()).RefusedCount(); }

  // Declared before the browser, which is constructed from it: members are initialised in this
  // order and destroyed in the reverse one.
  ChoiceApp app;
  TestBrowser browser{app};
  Ref<ChoicePage> page;
};

// ---- popup menu --------------------------------------------------------------

TEST(PopupMenuModel, RowsTextsAndTags) {
  auto popup = New<WebPopupMenu>();
  EXPECT_EQ(popup->RowCount(), 0);
  EXPECT_EQ(popup->ListIndex(), -1);
  EXPECT_EQ(popup->Text(), "");
  popup->AddRow("b");
  popup->AddRow("d");
  // The rows grow from b, d to a, b, d, then a, b, c, d, and the last insert at 4, equal to the
  // number of rows, appends e.
  popup->InsertRow(0, "a");
  popup->InsertRow(2, "c");
  popup->InsertRow(4, "e");
  ASSERT_EQ(popup->ListCount(), 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(popup->List(i), std::string(1, static_cast<char>('a' + i)));
  popup->SetRowTag(3, int32_t(42));
  popup->SetList(3, "D");
  EXPECT_EQ(popup->List(3), "D");
  EXPECT_EQ(popup->RowTag(3).IntegerValue(), 42);
  EXPECT_TRUE(popup->RowTag(0).IsNil());
  // Removing row 0 shifts the tagged row from 3 to 2, where its tag is looked for below.
  popup->RemoveRow(0);
  EXPECT_EQ(popup->List(0), "b");
  EXPECT_EQ(popup->RowTag(2).IntegerValue(), 42);  // the tag moves with its row
}

TEST(PopupMenuModel, RowNumbersOutOfRangeRaise) {
  auto popup = New<WebPopupMenu>();
  popup->AddRow("x");
  popup->AddRow("y");
  // The limits differ by one between the calls. With two rows, List(2) is already outside, but an
  // insert may use 2 to append, so 3 is its first bad number. SetListIndex takes -1 for no choice,
  // so its first bad number below is -2.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"List(-1)", [&] { popup->List(-1); }},
      {"List(2)", [&] { popup->List(2); }},
      {"SetList(2)", [&] { popup->SetList(2, "z"); }},
      {"RowTag(2)", [&] { popup->RowTag(2); }},
      {"SetRowTag(-1)", [&] { popup->SetRowTag(-1, 1); }},
      {"RemoveRow(2)", [&] { popup->RemoveRow(2); }},
      {"InsertRow(3)", [&] { popup->InsertRow(3, "z"); }},
      {"InsertRow(-1)", [&] { popup->InsertRow(-1, "z"); }},
      {"SetListIndex(2)", [&] { popup->SetListIndex(2); }},
      {"SetListIndex(-2)", [&] { popup->SetListIndex(-2); }},
  };
  for (const auto& [what, call] : cases) EXPECT_THROW(call(), OutOfBoundsException) << what;
  // A refused call leaves the menu as it was: no row was added or removed and no row became
  // chosen.
  EXPECT_EQ(popup->RowCount(), 2);
  EXPECT_EQ(popup->ListIndex(), -1);
}

TEST(PopupMenuModel, SelectionChangedFollowsTheChosenRow) {
  auto popup = New<WebPopupMenu>();
  std::vector<std::string> seen;
  popup->SetSelectionChangedHandler(
      [&](WebPopupMenu& p) { seen.push_back(std::to_string(p.ListIndex()) + ":" + p.Text().ToUTF8()); });
  popup->DeleteAllRows();  // nothing chosen: nothing changes
  for (const char* text : {"a", "b", "c"}) popup->AddRow(text);
  popup->SetListIndex(1);
  popup->SetListIndex(1);   // the same row again: no event
  popup->InsertRow(0, "z"); // the chosen row moves down, stays chosen: no event
  // The index follows the row: "b" was chosen as row 1, and "z" placed before it makes it row 2.
  EXPECT_EQ(popup->ListIndex(), 2);
  EXPECT_EQ(popup->Text(), "b");
  popup->RemoveRow(0);      // moves back up: no event
  popup->RemoveRow(1);      // the chosen row goes
  EXPECT_EQ(popup->ListIndex(), -1);
  popup->SetListIndex(0);
  popup->SetListIndex(-1);
  popup->SetListIndex(1);
  popup->DeleteAllRows();
  // After "b" is removed the rows are a and c, which is why row 1 now reads "c". The events are
  // the pick of b, its removal, the pick of a, the clearing from code, the pick of c, and the
  // deletion of all rows. The handler sees the state after the change, so a cleared choice gives
  // -1 and no text.
  std::vector<std::string> expected = {"1:b", "-1:", "0:a", "-1:", "1:c", "-1:"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(popup->RowCount(), 0);
}

TEST_F(ChoiceTest, PopupPickedInTheBrowserReachesTheServer) {
  EXPECT_EQ(browser.Find("Popup")->kind, "popupmenu");
  EXPECT_EQ(Props("Popup")["rows"], Json::array({"Users", "Messages", "Log"}));
  EXPECT_EQ(Props("Popup")["listIndex"], -1);
  // The value takes the same way as a user's pick, so both the model and its handler have to
  // follow.
  Change(browser, "Popup", "listIndex", 2);
  EXPECT_EQ(page->Popup->ListIndex(), 2);
  EXPECT_EQ(page->Popup->Text(), "Log");
  Change(browser, "Popup", "listIndex", 2);  // the same row: no second event
  EXPECT_EQ(Events(), std::vector<std::string>{"popup 2 Log"});
}

TEST_F(ChoiceTest, PopupRefusesPicksOutsideItsRows) {
  // A real choice is set first, so that a refused pick which cleared or moved it would be noticed.
  // Setting it raises an event of its own, which is why the notes are cleared next.
  page->Popup->SetListIndex(0);
  Events().clear();
  const int64_t before = Refused();
  // 3 is one past the last row. -1 clears the choice when code sets it, but a browser may not send
  // it. The rest are not whole numbers: a text, a fraction and null.
  for (const Json& bad : {Json(3), Json(-1), Json("1"), Json(1.5), Json(nullptr)}) {
    Change(browser, "Popup", "listIndex", bad);
  }
  EXPECT_EQ(Refused() - before, 5);
  EXPECT_EQ(page->Popup->ListIndex(), 0);
  EXPECT_TRUE(Events().empty());
}

TEST_F(ChoiceTest, PopupChangesFromCodeReachTheBrowserButItsTagsDoNot) {
  // The order matters: row 3 has to exist before it can be tagged or chosen. All three changes are
  // made in one run and reach the browser together.
  InSession([&] {
    page->Popup->AddRow("Chat");
    page->Popup->SetRowTag(3, kSecretRowTag);
    page->Popup->SetListIndex(3);
  });
  EXPECT_EQ(Props("Popup")["rows"], Json::array({"Users", "Messages", "Log", "Chat"}));
  EXPECT_EQ(Props("Popup")["listIndex"], 3);
  EXPECT_EQ(Events(), std::vector<std::string>{"popup 3 Chat"});
  InSession([&] { page->Popup->DeleteAllRows(); });
  EXPECT_EQ(Props("Popup")["rows"], Json::array());
  EXPECT_EQ(Props("Popup")["listIndex"], -1);
  EXPECT_EQ(AllProps(browser, {"Popup"}).find(kSecretRowTag), std::string::npos);
}

// ---- radio group --------------------------------------------------------------

TEST(RadioGroupModel, GridOfCellsKeepsCellsWhenItGrows) {
  auto group = New<WebRadioGroup>();
  EXPECT_EQ(group->RowCount(), 2);
  EXPECT_EQ(group->ColumnCount(), 1);
  EXPECT_EQ(group->CellCaption(1, 0), "");
  EXPECT_TRUE(group->CellEnabled(1, 0));
  EXPECT_TRUE(group->CellVisible(1, 0));
  EXPECT_TRUE(group->CellTag(1, 0).IsNil());
  EXPECT_FALSE(group->CellSelected(1, 0));
  group->SetCellCaption(1, 0, "JPEG");
  group->SetCellTag(1, 0, "JPEG");
  group->SetCellEnabled(1, 0, false);
  // Adding columns must not mix up the cells. Counted row by row, cell (1, 0) is number 1 in a
  // grid of one column but number 3 in a grid of three, so its caption, tag and state have to be
  // found by row and column, not by an old position.
  group->SetColumnCount(3);
  group->SetRowCount(3);
  EXPECT_EQ(group->CellCaption(1, 0), "JPEG");
  EXPECT_EQ(group->CellTag(1, 0).StringValue(), "JPEG");
  EXPECT_FALSE(group->CellEnabled(1, 0));
  EXPECT_EQ(group->CellCaption(2, 2), "");
  EXPECT_TRUE(group->CellEnabled(2, 2));
  group->SetRowCount(1);
  group->SetRowCount(2);
  EXPECT_EQ(group->CellCaption(1, 0), "");  // dropped by the shrink, new again
  // Zero rows are allowed, and then even cell (0, 0) is out of range.
  group->SetRowCount(0);
  EXPECT_EQ(group->RowCount(), 0);
  EXPECT_THROW(group->CellCaption(0, 0), OutOfBoundsException);
}

TEST(RadioGroupModel, CellsOutOfRangeRaise) {
  auto group = New<WebRadioGroup>();  // 2 x 1
  // In the grid of 2 rows and 1 column, (2, 0) is one past the last row and (0, 1) one past the
  // last column, so each limit is tested on its own.
  const std::vector<std::pair<int32_t, int32_t>> outside = {{-1, 0}, {0, -1}, {2, 0}, {0, 1}, {5, 5}};
  for (auto [r, c] : outside) {
    // The checks below print no cell themselves; the trace adds the row and column to a failure.
    SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
    EXPECT_THROW(group->CellCaption(r, c), OutOfBoundsException);
    EXPECT_THROW(group->SetCellCaption(r, c, "x"), OutOfBoundsException);
    EXPECT_THROW(group->CellTag(r, c), OutOfBoundsException);
    EXPECT_THROW(group->SetCellTag(r, c, 1), OutOfBoundsException);
    EXPECT_THROW(group->CellSelected(r, c), OutOfBoundsException);
    EXPECT_THROW(group->SetCellSelected(r, c, true), OutOfBoundsException);
    EXPECT_THROW(group->CellEnabled(r, c), OutOfBoundsException);
    EXPECT_THROW(group->SetCellEnabled(r, c, false), OutOfBoundsException);
    EXPECT_THROW(group->CellVisible(r, c), OutOfBoundsException);
    EXPECT_THROW(group->SetCellVisible(r, c, false), OutOfBoundsException);
  }
  // Negative counts raise, unlike zero, and the size stays what it was.
  EXPECT_THROW(group->SetRowCount(-1), OutOfBoundsException);
  EXPECT_THROW(group->SetColumnCount(-1), OutOfBoundsException);
  EXPECT_EQ(group->RowCount(), 2);
  EXPECT_EQ(group->ColumnCount(), 1);
  EXPECT_EQ(group->SelectedRow(), -1);
}

TEST(RadioGroupModel, AtMostOneCellIsSelectedAndEveryChangeIsReported) {
  auto group = New<WebRadioGroup>();
  group->SetRowCount(2);
  group->SetColumnCount(2);
  group->SetCellTag(0, 0, "PNG");
  group->SetCellTag(0, 1, "JPEG");
  group->SetCellTag(1, 0, int32_t(7));
  std::vector<std::string> seen;
  group->SetSelectionChangedHandler([&](WebRadioGroup& g) {
    seen.push_back(std::to_string(g.SelectedRow()) + "," + std::to_string(g.SelectedColumn()));
  });
  // Counts by asking each cell instead of reading the group's selected row and column, so two
  // cells selected at once would show.
  auto selectedCells = [&] {
    int n = 0;
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t c = 0; c < 2; ++c) n += group->CellSelected(r, c) ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(group->SelectedTag().IsNil());
  group->SetCellSelected(0, 0, true);
  // Moving the selection is one change: the handler is called once with "1,1", with no "-1,-1" in
  // between.
  group->SetCellSelected(1, 1, true);  // unselects (0, 0)
  EXPECT_EQ(selectedCells(), 1);
  EXPECT_FALSE(group->CellSelected(0, 0));
  EXPECT_TRUE(group->SelectedTag().IsNil());  // (1, 1) has no tag
  group->SetCellSelected(1, 1, true);   // already: no event
  group->SetCellSelected(0, 0, false);  // not the selected one: nothing
  group->SetCellSelected(1, 1, false);  // none selected now
  EXPECT_EQ(selectedCells(), 0);
  // The 9s are there to be overwritten: with no selection the call returns false and still sets
  // both to -1.
  int32_t row = 9, column = 9;
  EXPECT_FALSE(group->SelectedCell(row, column));
  EXPECT_EQ(row, -1);
  EXPECT_EQ(column, -1);
  // A disabled or invisible cell may still be selected from code.
  group->SetCellEnabled(0, 1, false);
  group->SetCellSelected(0, 1, true);
  EXPECT_TRUE(group->SelectedCell(row, column));
  EXPECT_EQ(row, 0);
  EXPECT_EQ(column, 1);
  // Seven calls selected or unselected a cell after the handler was set, but only four of them
  // changed the selection.
  std::vector<std::string> expected = {"0,0", "1,1", "-1,-1", "0,1"};
  EXPECT_EQ(seen, expected);
}

TEST(RadioGroupModel, SelectedTagFindsTheFirstCellWithThatTag) {
  auto group = New<WebRadioGroup>();
  group->SetRowCount(2);
  group->SetColumnCount(2);
  group->SetCellTag(0, 0, "PNG");
  group->SetCellTag(0, 1, "JPEG");
  group->SetCellTag(1, 0, int32_t(7));
  group->SetCellTag(1, 1, "JPEG");
  int events = 0;
  group->SetSelectionChangedHandler([&](WebRadioGroup&) { ++events; });
  struct Case {
    Variant tag;
    int32_t row, column;  // the cell selected afterwards, -1 for none
  };
  const std::vector<Case> cases = {
      {Variant("JPEG"), 0, 1},        // the first of two cells with the tag
      {Variant("png"), 0, 0},         // texts compare without regard to letter case
      {Variant("PNG"), 0, 0},         // the same cell again
      {Variant(int64_t(7)), 1, 0},    // numbers by value across their types
      {Variant("GIF"), -1, -1},       // no cell has it
      {Variant(), -1, -1},            // nil never matches the cells without a tag
  };
  for (const auto& c : cases) {
    // A tag no cell has clears the selection instead of leaving the earlier cell selected.
    group->SetSelectedTag(c.tag);
    EXPECT_EQ(group->SelectedRow(), c.row) << c.tag.StringValue().ToUTF8();
    EXPECT_EQ(group->SelectedColumn(), c.column) << c.tag.StringValue().ToUTF8();
  }
  group->SetSelectedTag("JPEG");
  EXPECT_EQ(group->SelectedTag().StringValue(), "JPEG");
  // Counted out: "JPEG", "png", 7 and "GIF" make four changes; "PNG" finds the cell already
  // selected and nil finds nothing selected already. The last "JPEG" after the loop is the fifth.
  EXPECT_EQ(events, 5);  // each change of the selected cell, not the repeats
}

TEST(RadioGroupModel, ShrinkingAwayTheSelectedCellClearsTheSelection) {
  auto group = New<WebRadioGroup>();
  group->SetRowCount(3);
  // Selected before the handler is set, so this change is not among those counted.
  group->SetCellSelected(2, 0, true);
  int events = 0;
  group->SetSelectionChangedHandler([&](WebRadioGroup&) { ++events; });
  group->SetColumnCount(2);  // the selected cell stays
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(group->CellSelected(2, 0));
  // Rows 0 and 1 remain, so the selected cell (2, 0) is gone. The group reports that as a change
  // of its selection.
  group->SetRowCount(2);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(group->SelectedRow(), -1);
  // The row that comes back holds new cells; the old selection does not return with it.
  group->SetRowCount(3);
  EXPECT_FALSE(group->CellSelected(2, 0));
}

TEST_F(ChoiceTest, RadioGroupTheBrowserGetsCellsWithoutTags) {
  const Json& radio = Props("Radio");
  EXPECT_EQ(browser.Find("Radio")->kind, "radiogroup");
  EXPECT_EQ(radio["rowCount"], 2);
  EXPECT_EQ(radio["columnCount"], 2);
  EXPECT_EQ(radio["cells"][0][1]["caption"], "JPEG");
  EXPECT_EQ(radio["cells"][1][0]["enabled"], false);
  EXPECT_EQ(radio["cells"][1][1]["visible"], false);
  // The selection travels as a row and column pair, the form a click sends back.
  EXPECT_EQ(radio["selected"], Json::array({0, 1}));
  EXPECT_TRUE(Events().empty());  // the initial values raised no handler
  InSession([&] {
    page->Radio->SetCellTag(1, 0, kSecretTag);
    page->Radio->SetCellCaption(1, 0, "On");
  });
  EXPECT_EQ(Props("Radio")["cells"][1][0]["caption"], "On");
  // As the popup's row tag ends with this same text, the one search covers the tags of both
  // controls.
  EXPECT_EQ(AllProps(browser, {"Radio", "Popup", "Search"}).find(kSecretTag), std::string::npos);
}

TEST_F(ChoiceTest, RadioGroupAClickSelectsTheCell) {
  Change(browser, "Radio", "selected", Json::array({0, 0}));
  EXPECT_TRUE(page->Radio->CellSelected(0, 0));
  EXPECT_FALSE(page->Radio->CellSelected(0, 1));
  EXPECT_EQ(page->Radio->SelectedTag().StringValue(), "PNG");
  Change(browser, "Radio", "selected", Json::array({0, 0}));  // already selected
  Change(browser, "Radio", "selected", Json::array({0, 1}));
  // Three clicks give two notes, since the second click on (0, 0) changed nothing. The tag appears
  // here because the handler runs on the server, where it may be read.
  std::vector<std::string> expected = {"radio 0,0 PNG", std::string("radio 0,1 ") + kSecretTag};
  EXPECT_EQ(Events(), expected);
}

TEST_F(ChoiceTest, RadioGroupRefusesCellsTheUserCannotSelect) {
  const int64_t before = Refused();
  const std::vector<Json> refused = {
      Json::array({1, 0}),   // disabled
      Json::array({1, 1}),   // invisible
      Json::array({2, 0}),   // outside the grid
      Json::array({0, -1}),  //
      Json::array({0}),      // not a cell
      Json("0,0"),           //
      Json(nullptr),         // "none" is not the user's to choose
  };
  // The values are sent one after another in the same session, so a refused one must not stop the
  // next from being handled.
  for (const Json& value : refused) {
    Change(browser, "Radio", "selected", value);
  }
  EXPECT_EQ(Refused() - before, static_cast<int64_t>(refused.size()));
  // Cell (0, 1), selected by the page at the start, has outlasted all the refused values.
  EXPECT_TRUE(page->Radio->CellSelected(0, 1));
  EXPECT_TRUE(Events().empty());

  // A disabled group takes no clicks at all.
  InSession([&] { page->Radio->SetEnabled(false); });
  // Cell (0, 0) is itself enabled and visible and was accepted in the test before, so here only
  // the state of the group holds the click back.
  Change(browser, "Radio", "selected", Json::array({0, 0}));
  EXPECT_TRUE(page->Radio->CellSelected(0, 1));
  EXPECT_TRUE(Events().empty());
}

TEST_F(ChoiceTest, RadioGroupChangesFromCodeReachTheBrowser) {
  InSession([&] { page->Radio->SetSelectedTag("png"); });
  EXPECT_EQ(Props("Radio")["selected"], Json::array({0, 0}));
  // No selection reaches the browser as null, though the browser may not send null to ask for it.
  InSession([&] { page->Radio->SetCellSelected(0, 0, false); });
  EXPECT_TRUE(Props("Radio")["selected"].is_null());
  InSession([&] {
    page->Radio->SetCellEnabled(1, 0, true);
    page->Radio->SetCellVisible(1, 1, true);
    page->Radio->SetColumnCount(3);
  });
  const Json& radio = Props("Radio");
  EXPECT_EQ(radio["columnCount"], 3);
  EXPECT_EQ(radio["cells"][1].size(), 3u);
  EXPECT_EQ(radio["cells"][1][0]["enabled"], true);
  EXPECT_EQ(radio["cells"][1][1]["visible"], true);
  // The third run changes cells and adds a column but leaves the selection alone, so it adds no
  // note.
  std::vector<std::string> expected = {"radio 0,0 PNG", "radio -1,-1 "};
  EXPECT_EQ(Events(), expected);
}

// ---- search field --------------------------------------------------------------

TEST_F(ChoiceTest, SearchFieldReportsEveryChangeOfItsText) {
  EXPECT_EQ(browser.Find("Search")->kind, "searchfield");
  EXPECT_EQ(Props("Search")["cueText"], "Search");
  EXPECT_EQ(Props("Search")["text"], "");
  // One change per keystroke, as the browser sends them; then the clear button.
  for (const char* text : {"d", "di", "dis", "di", ""}) EXPECT_TRUE(browser.Type("Search", text));
  // "di" is reported twice because each text is compared with the one just before it: going from
  // "dis" back to "di" is a change.
  std::vector<std::string> expected = {"search d", "search di", "search dis", "search di", "search "};
  EXPECT_EQ(Events(), expected);
  EXPECT_TRUE(browser.PressKey("Search", 13));  // Return changes nothing
  Events().clear();
  // Text set from code raises the event just as typing does, and the browser receives it.
  InSession([&] { page->Search->SetText("disk full"); });
  EXPECT_EQ(Props("Search")["text"], "disk full");
  InSession([&] { page->Search->SetText("disk full"); });  // the same text: no event
  EXPECT_EQ(Events(), std::vector<std::string>{"search disk full"});
}

TEST_F(ChoiceTest, SearchFieldSettingsReachTheBrowser) {
  EXPECT_EQ(Props("Search")["focusRing"], true);
  InSession([&] {
    // Markup in the cue text has to arrive as written, neither escaped nor stripped on the way.
    page->Search->SetCueText("Find <b>it</b>");
    page->Search->SetFocusRing(false);
    page->Search->SetReadOnly(true);
  });
  EXPECT_EQ(Props("Search")["cueText"], "Find <b>it</b>");
  EXPECT_EQ(Props("Search")["focusRing"], false);
  // The test browser declines to type into a read-only field, so nothing is sent. The server's own
  // refusal needs the raw change below.
  EXPECT_FALSE(browser.Type("Search", "typed"));
  const int64_t before = Refused();
  Change(browser, "Search", "text", "typed");  // sent all the same: refused
  EXPECT_EQ(Refused() - before, 1);
  // The refused text has not reached the control, and its handler was not called.
  EXPECT_EQ(page->Search->Text(), "");
  EXPECT_TRUE(Events().empty());
}

}  // namespace
}  // namespace kzq::test
