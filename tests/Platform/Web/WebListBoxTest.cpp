// The list box: its rows, selection, tags and styles on the server, the
// column-width forms, and what its browser receives — the whole list when
// the element is built, then only the changes, batched.
#include <gtest/gtest.h>

#include <functional>

#include "Library/Dictionary.h"
#include "Library/RuntimeExceptions.h"
#include "HeapInUse.h"
#include "Web/WebListBox.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

using Json = nlohmann::json;

// The rows a browser holds after building the element from its properties
// and applying its "rows" operations in order, as the browser runtime does.
struct BrowserRows {
  std::vector<std::vector<std::string>> cells;
  std::vector<std::vector<std::string>> styles;
  int selected = -1;
  int columns = 0;

  void Build(const Json& props) {
    columns = props["columnCount"].get<int>();
    cells.clear();
    styles.clear();
    for (const Json& row : props["rows"]) Add(static_cast<int>(cells.size()), row);
    selected = props["listIndex"].get<int>();
  }
  void Add(int at, const Json& row) {
    const Json& texts = row.is_array() ? row : row["c"];
    std::vector<std::string> line(static_cast<size_t>(columns)), style(static_cast<size_t>(columns));
    for (size_t i = 0; i < line.size() && i < texts.size(); ++i) line[i] = texts[i].get<std::string>();
    if (row.is_object()) {
      for (size_t i = 0; i < style.size() && i < row["s"].size(); ++i) style[i] = row["s"][i].get<std::string>();
    }
    cells.insert(cells.begin() + at, line);
    styles.insert(styles.begin() + at, style);
    if (selected >= at) ++selected;
  }
  void Apply(const Json& items) {
    for (const Json& item : items) {
      std::string kind = item[0].get<std::string>();
      if (kind == "a") {
        int at = static_cast<int>(cells.size());
        int keep = selected;
        Add(at, item[1]);
        selected = keep;
      } else if (kind == "i") {
        Add(item[1].get<int>(), item[2]);
      } else if (kind == "r") {
        int at = item[1].get<int>();
        cells.erase(cells.begin() + at);
        styles.erase(styles.begin() + at);
        if (selected == at) selected = -1;
        else if (selected > at) --selected;
      } else if (kind == "x") {
        cells.clear();
        styles.clear();
        selected = -1;
      } else if (kind == "c") {
        cells.at(item[1].get<size_t>()).at(item[2].get<size_t>()) = item[3].get<std::string>();
      } else if (kind == "s") {
        styles.at(item[1].get<size_t>()).at(item[2].get<size_t>()) = item[3].get<std::string>();
      }
    }
  }
};

Ref<WebStyle> NamedStyle(const char* name, const char* key, const char* value) {
  Ref<WebStyle> style = WebStyle::_Create(name);
  style->NormalValues()->SetValue(key, value);
  return style;
}

class WebListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(browser.Open());
    session = SessionOf(browser);
    ASSERT_TRUE(session);
    main = session->Main();
    list = New<WebListBox>();
    list->SetName("List");
    list->SetColumnCount(3);
    list->SetSelectionChangedHandler([this](WebListBox& l) { changes.push_back(l.ListIndex()); });
  }
  // Puts the list on the page the browser shows.
  void Show() {
    main->AddControl(list);
    browser.Pump();
    ASSERT_NE(browser.Find("List"), nullptr);
    mark = browser.ControlOperations().size();
  }
  // The list's operations the browser received since Show (or the last call).
  std::vector<Json> NewOperations() {
    std::vector<Json> ops;
    const auto& all = browser.ControlOperations();
    for (size_t i = mark; i < all.size(); ++i) {
      if (all[i]["id"] == list->ID()) ops.push_back(all[i]);
    }
    mark = all.size();
    return ops;
  }
  BrowserRows Replay() {
    BrowserRows rows;
    rows.Build(browser.Find("List")->props);
    for (const Json& op : browser.ControlOperations()) {
      if (op["id"] == list->ID() && op["name"] == "rows") rows.Apply(op["data"]);
    }
    return rows;
  }
  std::vector<std::vector<std::string>> ServerRows() const {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list->RowCount(); ++r) {
      rows.emplace_back();
      for (int c = 0; c < list->ColumnCount(); ++c) rows.back().push_back(list->Cell(r, c).ToUTF8());
    }
    return rows;
  }
  void SelectInBrowser(const Json& index) {
    browser.SendRaw({{"type", "event"},
                     {"token", browser.Token()},
                     {"changes", {{{"id", list->ID()}, {"values", {{"listIndex", index}}}}}},
                     {"event", nullptr}});
  }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) list->AddRow("r" + std::to_string(i), "x", "y");
  }

  TestApp app;
  TestBrowser browser{app};
  Ref<TestSession> session;
  Ref<MainPage> main;
  Ref<WebListBox> list;
  std::vector<int> changes;  // ListIndex at each SelectionChanged
  size_t mark = 0;
};

TEST_F(WebListBoxTest, RowsAndCells) {
  list->AddRow("a", "b", "c");
  list->AddRow(std::vector<String>{"d"});                         // fewer values: empty cells
  list->AddRow(New<Array<String>>(std::vector<String>{"e", "f", "g", "ignored"}));
  list->InsertRow(1, "inserted");
  EXPECT_EQ(list->RowCount(), 4);
  EXPECT_EQ(list->LastIndex(), 1);
  EXPECT_EQ(ServerRows(), (std::vector<std::vector<std::string>>{
                              {"a", "b", "c"}, {"inserted", "", ""}, {"d", "", ""}, {"e", "f", "g"}}));
  list->SetCell(2, 2, "set");
  EXPECT_EQ(list->Cell(2, 2), "set");
  list->AddRow("");
  EXPECT_EQ(list->LastIndex(), 4);
  list->RemoveRow(4);
  EXPECT_EQ(list->LastIndex(), -1);
  list->InsertRow(list->RowCount(), "at the end");
  EXPECT_EQ(list->LastIndex(), 4);
  EXPECT_EQ(list->Cell(4, 0), "at the end");
  // Texts of any length and any bytes come back as they were given.
  const std::string longText(20000, 'x'), zero("a\0b", 3), lines = "first\r\nsecond\nthird";
  list->AddRow(String(longText), String(zero), String(lines));
  list->SetCell(5, 1, String(zero + longText));
  EXPECT_EQ(list->Cell(5, 0).ToUTF8(), longText);
  EXPECT_EQ(list->Cell(5, 1).ToUTF8(), zero + longText);
  EXPECT_EQ(list->Cell(5, 2).ToUTF8(), lines);
}

TEST_F(WebListBoxTest, ASharedRowKeepsOneCopyOfItsTextsForEveryList) {
  // A text of 4 MiB into 50 lists of three columns.
  const std::string big(4 << 20, 'b');
  const WebListBox::SharedRow shared({String(big), "x", "y"});
  std::vector<Ref<WebListBox>> lists;
  const int64_t before = HeapBytesInUse();
  for (int i = 0; i < 50; ++i) {
    lists.push_back(New<WebListBox>());
    lists.back()->SetColumnCount(3);
    lists.back()->AddRow("old");
    lists.back()->InsertRow(0, shared);
  }
  EXPECT_LT(HeapBytesInUse() - before, 1 << 20) << "no list took a copy";
  for (const Ref<WebListBox>& l : lists) {
    ASSERT_EQ(l->RowCount(), 2);
    EXPECT_EQ(l->LastIndex(), 0);
    EXPECT_EQ(l->Cell(0, 0).ToUTF8(), big);
    EXPECT_EQ(l->Cell(0, 2), "y");
    EXPECT_EQ(l->Cell(1, 0), "old");
  }
  // A cell set in one list changes that list only.
  lists[0]->SetCell(0, 1, "changed");
  EXPECT_EQ(lists[0]->Cell(0, 1), "changed");
  EXPECT_EQ(lists[0]->Cell(0, 0).ToUTF8(), big);
  EXPECT_EQ(lists[1]->Cell(0, 1), "x");
  lists[1]->SetColumnCount(2);
  EXPECT_EQ(lists[1]->Cell(0, 1), "x");
  EXPECT_EQ(lists[2]->Cell(0, 2), "y");

  // A list of another column count gets the cells as AddRow would give them.
  const WebListBox::SharedRow small({"a", "b"});
  list->InsertRow(0, small);
  list->InsertRow(1, WebListBox::SharedRow({"c", "d", "e", "ignored"}));
  EXPECT_EQ(ServerRows(), (std::vector<std::vector<std::string>>{{"a", "b", ""}, {"c", "d", "e"}}));
  EXPECT_THROW(list->InsertRow(3, small), OutOfBoundsException);

  // The browser gets the shared row's cells, as inserted and as built.
  Show();
  list->InsertRow(1, WebListBox::SharedRow({"f", "g", "h"}));
  list->SetCell(1, 2, "set");
  browser.Pump();
  EXPECT_EQ(Replay().cells, ServerRows());
  main->RemoveControl(list);
  main->AddControl(list);
  browser.Pump();
  BrowserRows rebuilt;
  rebuilt.Build(browser.Find("List")->props);
  EXPECT_EQ(rebuilt.cells, ServerRows());
}

TEST_F(WebListBoxTest, SelectionFollowsItsRow) {
  // Each case: the selected row before, an operation, the selection after,
  // and whether SelectionChanged was raised.
  struct Case {
    const char* what;
    int before;
    std::function<void(WebListBox&)> change;
    int after;
    bool raised;
  };
  const std::vector<Case> cases = {
      {"insert before", 2, [](WebListBox& l) { l.InsertRow(0, "new"); }, 3, false},
      {"insert at", 2, [](WebListBox& l) { l.InsertRow(2, "new"); }, 3, false},
      {"insert after", 2, [](WebListBox& l) { l.InsertRow(3, "new"); }, 2, false},
      {"append", 2, [](WebListBox& l) { l.AddRow("new"); }, 2, false},
      {"remove before", 2, [](WebListBox& l) { l.RemoveRow(0); }, 1, false},
      {"remove after", 2, [](WebListBox& l) { l.RemoveRow(4); }, 2, false},
      {"remove the selected", 2, [](WebListBox& l) { l.RemoveRow(2); }, -1, true},
      {"delete all", 2, [](WebListBox& l) { l.DeleteAllRows(); }, -1, true},
      {"delete all, none selected", -1, [](WebListBox& l) { l.DeleteAllRows(); }, -1, false},
      {"set a cell", 2, [](WebListBox& l) { l.SetCell(2, 0, "x"); }, 2, false},
      {"select another", 2, [](WebListBox& l) { l.SetListIndex(4); }, 4, true},
      {"select the same", 2, [](WebListBox& l) { l.SetListIndex(2); }, 2, false},
      {"select past the end", 2, [](WebListBox& l) { l.SetListIndex(5); }, -1, true},
      {"select below -1", 2, [](WebListBox& l) { l.SetListIndex(-7); }, -1, true},
      {"unselect the row", 2, [](WebListBox& l) { l.SetSelected(2, false); }, -1, true},
      {"unselect another row", 2, [](WebListBox& l) { l.SetSelected(1, false); }, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    list->DeleteAllRows();
    Fill(5);
    list->SetListIndex(c.before);
    std::string selectedText = c.before >= 0 ? list->Cell(c.before, 0).ToUTF8() : "";
    changes.clear();
    c.change(*list);
    EXPECT_EQ(list->ListIndex(), c.after);
    EXPECT_EQ(changes, c.raised ? std::vector<int>{c.after} : std::vector<int>{});
    if (c.after >= 0 && std::string(c.what).rfind("insert", 0) == 0) {
      EXPECT_EQ(list->Cell(c.after, 0), selectedText);
    }
  }
}

TEST_F(WebListBoxTest, DeleteAllRowsRaisesSelectionChangedOnlyWhenARowWasSelected) {
  list->DeleteAllRows();  // empty list
  Fill(3);
  list->DeleteAllRows();  // rows, none selected
  EXPECT_TRUE(changes.empty());
  Fill(3);
  list->SetListIndex(1);
  changes.clear();
  list->DeleteAllRows();
  EXPECT_EQ(changes, std::vector<int>{-1});
  EXPECT_EQ(list->RowCount(), 0);
  EXPECT_EQ(list->LastIndex(), -1);
}

TEST_F(WebListBoxTest, RangeErrorsRaiseOutOfBounds) {
  Fill(2);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Cell row -1", [&] { list->Cell(-1, 0); }},
      {"Cell row past the end", [&] { list->Cell(2, 0); }},
      {"Cell column past the end", [&] { list->Cell(0, 3); }},
      {"SetCell column -1", [&] { list->SetCell(0, -1, "x"); }},
      {"RowTag", [&] { list->RowTag(2); }},
      {"SetRowTag", [&] { list->SetRowTag(-1, 1); }},
      {"CellTag", [&] { list->CellTag(0, 3); }},
      {"SetCellTag", [&] { list->SetCellTag(5, 0, 1); }},
      {"CellStyle", [&] { list->CellStyle(2, 0); }},
      {"SetCellStyle", [&] { list->SetCellStyle(0, 9, nullptr); }},
      {"Heading", [&] { list->Heading(3); }},
      {"SetHeading", [&] { list->SetHeading(-1, "x"); }},
      {"ColumnStyle", [&] { list->ColumnStyle(3); }},
      {"RemoveRow", [&] { list->RemoveRow(2); }},
      {"InsertRow past the end", [&] { list->InsertRow(3, "x"); }},
      {"InsertRow -1", [&] { list->InsertRow(-1, "x"); }},
      {"Selected", [&] { list->Selected(2); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_THROW(call(), OutOfBoundsException);
  }
  EXPECT_EQ(list->RowCount(), 2);
}

TEST_F(WebListBoxTest, ColumnCountChangesKeepTheRows) {
  list->AddRow("a", "b", "c");
  list->SetCellTag(0, 2, "tag");
  list->SetHeading(2, "C");
  list->SetColumnCount(2);
  EXPECT_EQ(ServerRows(), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_THROW(list->Heading(2), OutOfBoundsException);
  list->SetColumnCount(4);
  EXPECT_EQ(ServerRows(), (std::vector<std::vector<std::string>>{{"a", "b", "", ""}}));
  EXPECT_TRUE(list->CellTag(0, 2).IsNil());
  EXPECT_EQ(list->Heading(3), "");
  list->SetColumnCount(0);  // a result without columns
  EXPECT_EQ(list->ColumnCount(), 0);
  EXPECT_EQ(list->RowCount(), 1);
}

TEST_F(WebListBoxTest, ColumnWidthForms) {
  struct Case {
    const char* widths;
    int columns;
    const char* tracks;
  };
  const std::vector<Case> cases = {
      {"*", 1, "minmax(0,1fr)"},
      {"*", 2, "minmax(0,1fr) minmax(0,1fr)"},
      {"", 3, "minmax(0,1fr) minmax(0,1fr) minmax(0,1fr)"},
      {"20%,*,100", 3, "20% minmax(0,1fr) 100px"},
      {"*,100,160,160,100", 5, "minmax(0,1fr) 100px 160px 160px 100px"},
      {"10%", 2, "10% minmax(0,1fr)"},
      {"33%,33%,33%", 3, "33% 33% 33%"},
      {" 30% , 70% ", 2, "30% 70%"},
      {"2*,*", 2, "minmax(0,2fr) minmax(0,1fr)"},
      {"50px,12.5%", 2, "50px 12.5%"},
      {"100,200,300", 2, "100px 200px"},  // entries past the last column are ignored
      {"wide,,-5", 3, "minmax(0,1fr) minmax(0,1fr) minmax(0,1fr)"},
      {"*", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widths);
    EXPECT_EQ(WebListBox::ColumnTracks(c.widths, c.columns), c.tracks);
  }
  auto parsed = WebListBox::ParseColumnWidths("20%,*,100", 3);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].unit, WebListBox::ColumnWidth::Unit::Percent);
  EXPECT_DOUBLE_EQ(parsed[0].value, 20);
  EXPECT_EQ(parsed[1].unit, WebListBox::ColumnWidth::Unit::Share);
  EXPECT_EQ(parsed[2].unit, WebListBox::ColumnWidth::Unit::Pixels);
  EXPECT_DOUBLE_EQ(parsed[2].value, 100);
}

TEST_F(WebListBoxTest, TagsStayOnTheServer) {
  const std::string secret = "secret-tag-3f9c";
  Ref<Dictionary> object = New<Dictionary>();
  list->AddRow("one", "two", "three");
  list->SetRowTag(0, Variant(secret + "-row"));
  list->SetCellTag(0, 1, Variant(object));
  Show();
  list->AddRow("four");
  list->SetRowTag(1, Variant(secret + "-live"));
  list->SetCellTag(1, 2, Variant(secret + "-cell"));
  list->InsertRow(0, "first");
  browser.Pump();
  // The tags moved with their rows and kept their values.
  EXPECT_EQ(list->RowTag(1).StringValue(), secret + "-row");
  EXPECT_EQ(list->CellTag(1, 1).ObjectValue().get(), object.get());
  EXPECT_EQ(list->RowTag(2).StringValue(), secret + "-live");
  EXPECT_EQ(list->CellTag(2, 2).StringValue(), secret + "-cell");
  EXPECT_TRUE(list->RowTag(0).IsNil());
  EXPECT_TRUE(list->CellTag(0, 0).IsNil());
  // Nothing the browser received carries them.
  EXPECT_EQ(browser.Find("List")->props.dump().find(secret), std::string::npos);
  for (const Json& op : browser.ControlOperations()) EXPECT_EQ(op.dump().find(secret), std::string::npos);
  // Nor does a fresh build of the element.
  ASSERT_TRUE(browser.Reconnect());
  browser.Pump();
  ASSERT_NE(browser.Find("List"), nullptr);
  EXPECT_EQ(browser.Find("List")->props.dump().find(secret), std::string::npos);
  EXPECT_EQ(browser.Find("List")->props["rows"].size(), 3u);
}

TEST_F(WebListBoxTest, TheBrowserGetsTheWholeListOnceThenOnlyChanges) {
  list->SetHeading(0, "Name");
  list->SetColumnWidths("20%,*,100");
  Fill(3);
  list->SetListIndex(1);
  Show();
  changes.clear();
  const Json& props = browser.Find("List")->props;
  EXPECT_EQ(props["rows"].size(), 3u);
  EXPECT_EQ(props["headings"], Json::array({"Name", "", ""}));
  EXPECT_EQ(props["tracks"], "20% minmax(0,1fr) 100px");
  EXPECT_EQ(props["listIndex"], 1);
  EXPECT_EQ(browser.Find("List")->kind, "listbox");

  // A run of rows added in one handler travels as one operation.
  Fill(1000);
  browser.Pump();
  auto ops = NewOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["name"], "rows");
  EXPECT_EQ(ops[0]["data"].size(), 1000u);
  EXPECT_EQ(ops[0]["data"][999], Json::array({"a", Json::array({"r999", "x", "y"})}));

  // Other changes of the list join the same run.
  list->AddRow("");
  list->SetCell(list->LastIndex(), 0, "filled");
  list->InsertRow(0, "top");
  list->RemoveRow(3);
  browser.Pump();
  ops = NewOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["data"], Json::parse(R"([["a",["","",""]],["c",1003,0,"filled"],["i",0,["top","",""]],["r",3]])"));

  // Another control's change in between keeps the order: two runs.
  list->AddRow("before");
  main->Label->SetText("between");
  list->AddRow("after");
  browser.Pump();
  EXPECT_EQ(NewOperations().size(), 2u);

  BrowserRows shown = Replay();
  EXPECT_EQ(shown.cells, ServerRows());
  EXPECT_EQ(shown.selected, list->ListIndex());
  EXPECT_EQ(list->ListIndex(), 2);  // row "r1", moved down by the insert
  EXPECT_EQ(list->Cell(2, 0), "r1");
  EXPECT_TRUE(changes.empty());
}

TEST_F(WebListBoxTest, ClearingAndRefillingAsThePagesDo) {
  Show();
  // Refill: clear, then rows with cells set after each add.
  for (int round = 0; round < 2; ++round) {
    list->DeleteAllRows();
    for (int i = 0; i < 50; ++i) {
      list->AddRow("");
      list->SetCell(list->LastIndex(), 0, "login" + std::to_string(i));
      list->SetCell(list->LastIndex(), 1, i % 2 ? "\xE2\x9C\x94" : "");
      list->SetRowTag(list->LastIndex(), Variant(int64_t{i}));
    }
  }
  browser.Pump();
  EXPECT_EQ(NewOperations().size(), 1u);
  BrowserRows shown = Replay();
  EXPECT_EQ(shown.cells.size(), 50u);
  EXPECT_EQ(shown.cells, ServerRows());
  EXPECT_EQ(shown.cells[1][1], "\xE2\x9C\x94");
  // Nothing to clear is no operation.
  list->DeleteAllRows();
  list->DeleteAllRows();
  browser.Pump();
  EXPECT_EQ(NewOperations().size(), 1u);
}

TEST_F(WebListBoxTest, ALongListTravelsAWindowAtATime) {
  const int whole = WebListBox::kWholeListRows;
  Fill(whole);
  Show();
  EXPECT_FALSE(list->Windowed());
  EXPECT_EQ(browser.Find("List")->props["rows"].size(), static_cast<size_t>(whole));

  // One row more in the same handler as a few others: what was queued of the
  // rows gives way to the count and a first window.
  list->AddRow("a");
  list->AddRow("b");
  list->AddRow("c");
  list->SetCell(0, 1, "changed");
  EXPECT_TRUE(list->Windowed());
  browser.Pump();
  auto ops = NewOperations();
  ASSERT_EQ(ops.size(), 1u);
  Json items = ops[0]["data"];
  ASSERT_EQ(items.size(), 3u) << items.dump().substr(0, 300);
  EXPECT_EQ(items[0][0], "w");
  EXPECT_EQ(items[0][1], whole + 1);
  EXPECT_EQ(items[0][2], 0);
  EXPECT_EQ(items[0][3].size(), static_cast<size_t>(WebListBox::kFirstWindowRows));
  EXPECT_EQ(items[0][3][5], Json::array({"r5", "x", "y"}));
  // Rows added past the window travel as a count, one item for the run.
  EXPECT_EQ(items[1], Json::array({"n", 2}));
  EXPECT_EQ(items[2], Json::parse(R"(["c",0,1,"changed"])"));

  // The browser asks for the end; rows added inside its window come whole.
  browser.SendEvent(list->ID(), "Window", Json::array({whole - 10, 30}));
  list->AddRow("inside");
  browser.Pump();
  items = Json::array();
  for (const Json& op : NewOperations()) {
    for (const Json& item : op["data"]) items.push_back(item);
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0][1], whole + 3);
  EXPECT_EQ(items[0][2], whole - 10);
  ASSERT_EQ(items[0][3].size(), 13u);
  EXPECT_EQ(items[0][3][0], Json::array({"r" + std::to_string(whole - 10), "x", "y"}));
  EXPECT_EQ(items[0][3][12], Json::array({"c", "", ""}));
  EXPECT_EQ(items[1], Json::array({"a", Json::array({"inside", "", ""})}));
  // A window holds at most kMaxWindowRows rows.
  browser.SendEvent(list->ID(), "Window", Json::array({0, 100000}));
  browser.Pump();
  ops = NewOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["data"][0][3].size(), static_cast<size_t>(WebListBox::kMaxWindowRows));

  // A rebuilt element gets the first window, not the whole list.
  browser.Disconnect();
  ASSERT_TRUE(browser.Reconnect());
  browser.Pump();
  const Json& props = browser.Find("List")->props;
  EXPECT_TRUE(props["rows"].empty());
  EXPECT_EQ(props["window"][1], whole + 4);
  EXPECT_EQ(props["window"][3].size(), static_cast<size_t>(WebListBox::kFirstWindowRows));
  mark = browser.ControlOperations().size();

  // Requests that are not a window, and any request of a whole list, are refused.
  int64_t refused = web::EndpointOf(*session).RefusedCount();
  for (const Json& args : {Json::array({-1, 5}), Json::array({0, 0}), Json::array({"0", 5}), Json::array({0})}) {
    browser.SendEvent(list->ID(), "Window", args);
  }
  EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused + 4);
  list->DeleteAllRows();
  EXPECT_FALSE(list->Windowed());
  Fill(3);
  browser.SendEvent(list->ID(), "Window", Json::array({0, 5}));
  EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused + 5);
  browser.Pump();
  ops = NewOperations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["data"][0], Json::array({"x"}));
  EXPECT_EQ(ops[0]["data"].size(), 4u);
}

// A list of few rows but more than kWholeListBytes of text travels a window
// at a time too, from the row that takes it past that bound; a rebuilt
// element of it gets the first window.
TEST_F(WebListBoxTest, AListOfLongTextsTravelsAWindowAtATime) {
  Show();
  const std::string text(1024 * 1024, 't');
  const int whole = static_cast<int>(WebListBox::kWholeListBytes / static_cast<int64_t>(text.size()));
  for (int i = 0; i < whole; ++i) list->AddRow(String(text));
  EXPECT_FALSE(list->Windowed()) << list->TextBytes() << " bytes";
  browser.Pump();
  NewOperations();
  list->AddRow("one byte more");
  EXPECT_TRUE(list->Windowed());
  browser.Pump();
  std::vector<Json> ops = NewOperations();
  ASSERT_EQ(ops.size(), 1u);
  const Json& window = ops[0]["data"][0];
  EXPECT_EQ(window[0], "w");
  EXPECT_EQ(window[1], whole + 1);
  EXPECT_EQ(window[2], 0);
  // A window carries about kMaxWindowBytes of text.
  EXPECT_LE(window[3].size(), 2u);
  EXPECT_GE(window[3].size(), 1u);

  browser.Disconnect();
  ASSERT_TRUE(browser.Reconnect());
  browser.Pump();
  const Json& props = browser.Find("List")->props;
  EXPECT_TRUE(props["rows"].empty());
  EXPECT_EQ(props["window"][1], whole + 1);
  list->DeleteAllRows();
  EXPECT_FALSE(list->Windowed());
}

// A window asked for past the end of a list that travels a window at a
// time: a first row beyond any row index is refused as any malformed event
// is, one within them gets what the list has; the session answers on.
TEST_F(WebListBoxTest, AWindowPastTheEndIsRefusedOrAnsweredAndTheSessionGoesOn) {
  const int rows = WebListBox::kWholeListRows + 1;
  Fill(rows);
  Show();
  ASSERT_TRUE(list->Windowed());
  struct Case {
    Json args;
    bool refused;
  };
  const Case cases[] = {
      {Json::array({INT64_MAX, 1}), true},
      {Json::array({INT64_MAX, INT64_MAX}), true},
      {Json::array({int64_t{INT32_MAX} + 1, 1}), true},
      {Json::array({0, INT64_MAX}), true},
      {Json::array({INT32_MAX, INT32_MAX}), false},
      {Json::array({rows, 5}), false},
      {Json::array({rows - 1, INT32_MAX}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const int64_t refused = web::EndpointOf(*session).RefusedCount();
    browser.SendEvent(list->ID(), "Window", c.args);
    browser.Pump();
    EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused + (c.refused ? 1 : 0));
    std::vector<Json> ops = NewOperations();
    if (c.refused) {
      EXPECT_TRUE(ops.empty());
      continue;
    }
    // The window starts at the end at most, with the rows there are.
    ASSERT_EQ(ops.size(), 1u);
    const Json& window = ops[0]["data"][0];
    EXPECT_EQ(window[0], "w");
    EXPECT_EQ(window[1], rows);
    const int64_t first = std::min<int64_t>(c.args[0].get<int64_t>(), rows);
    EXPECT_EQ(window[2], first);
    EXPECT_EQ(window[3].size(), static_cast<size_t>(rows - first));
  }
  // The session still answers: a window from the start, and a row added
  // past the browser's window as a count.
  browser.SendEvent(list->ID(), "Window", Json::array({0, 3}));
  list->AddRow("later");
  browser.Pump();
  Json items = Json::array();
  for (const Json& op : NewOperations()) {
    for (const Json& item : op["data"]) items.push_back(item);
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0][3].size(), 3u);
  EXPECT_EQ(items[1], Json::array({"n", 1}));
  EXPECT_TRUE(browser.Connected());
}

TEST_F(WebListBoxTest, SelectionFromTheBrowser) {
  Fill(4);
  Show();
  SelectInBrowser(2);
  EXPECT_EQ(list->ListIndex(), 2);
  EXPECT_EQ(changes, std::vector<int>{2});
  SelectInBrowser(2);  // the same row again is no change
  SelectInBrowser(-1);
  EXPECT_EQ(changes, (std::vector<int>{2, -1}));
  // No echo of the browser's own selection.
  browser.Pump();
  EXPECT_EQ(browser.Find("List")->props["listIndex"], -1);
  // Rows that do not exist, and values that are no index, are refused.
  int64_t refused = web::EndpointOf(*session).RefusedCount();
  SelectInBrowser(4);
  SelectInBrowser(-2);
  SelectInBrowser("1");
  SelectInBrowser(1.5);
  EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused + 4);
  EXPECT_EQ(list->ListIndex(), -1);
  // A selection from code reaches the browser.
  list->SetListIndex(3);
  browser.Pump();
  EXPECT_EQ(browser.Find("List")->props["listIndex"], 3);
}

TEST_F(WebListBoxTest, DoubleClickFromTheBrowser) {
  Fill(3);
  Show();
  std::vector<std::string> seen;
  list->SetDoubleClickHandler([&](WebListBox& l, int32_t x, int32_t y, const WebMouseEvent& mouse) {
    seen.push_back(std::to_string(l.ListIndex()) + " " + std::to_string(x) + "," + std::to_string(y) +
                   (mouse.ShiftKey ? " shift" : "") + " clicks " + std::to_string(mouse.ClickCount));
  });
  // The click before it selected the row; the value comes with the event.
  browser.SendRaw({{"type", "event"},
                   {"token", browser.Token()},
                   {"changes", {{{"id", list->ID()}, {"values", {{"listIndex", 1}}}}}},
                   {"event", {{"id", list->ID()}, {"name", "DoubleClick"}, {"args", {12, 30, {{"shift", true}}}}}}});
  EXPECT_EQ(seen, std::vector<std::string>{"1 12,30 shift clicks 2"});
  EXPECT_EQ(changes, std::vector<int>{1});
  // Arguments of the wrong kind are refused.
  int64_t refused = web::EndpointOf(*session).RefusedCount();
  browser.SendEvent(list->ID(), "DoubleClick", Json::array({"x", 1}));
  browser.SendEvent(list->ID(), "Unknown", Json::array());
  EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused + 2);
  EXPECT_EQ(seen.size(), 1u);
  // A disabled list takes no events.
  list->SetEnabled(false);
  browser.SendEvent(list->ID(), "DoubleClick", Json::array({1, 1}));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(WebListBoxTest, StylesOfColumnsAndCells) {
  Ref<WebStyle> right = NamedStyle("RightAlignedTextStyle", "text-align", "right");
  Ref<WebStyle> bold = NamedStyle("BoldStyle", "text-decoration", "true false false false false");
  Fill(2);
  list->SetColumnStyle(1, right);
  list->SetCellStyle(0, 0, bold);
  EXPECT_EQ(list->ColumnStyle(1).get(), right.get());
  EXPECT_EQ(list->CellStyle(0, 0).get(), bold.get());
  EXPECT_FALSE(list->CellStyle(1, 0));
  EXPECT_FALSE(list->ColumnStyle(0));
  Show();
  const Json& props = browser.Find("List")->props;
  EXPECT_EQ(props["columnStyles"], Json::array({"", right->ClassName(), ""}));
  EXPECT_EQ(props["rows"][0]["s"][0], bold->ClassName());
  EXPECT_TRUE(props["rows"][1].is_array());  // a row without styled cells is its texts
  std::string css = props["css"].get<std::string>();
  EXPECT_NE(css.find("." + right->ClassName()), std::string::npos);
  EXPECT_NE(css.find("text-align: right"), std::string::npos);
  EXPECT_NE(css.find("." + bold->ClassName()), std::string::npos);

  // Live: the rules of a style come once, before the first item that uses it.
  Ref<WebStyle> red = NamedStyle("Red", "text-color", "FF0000FF");
  list->SetCellStyle(1, 2, red);
  list->SetCellStyle(0, 2, red);
  list->SetCellStyle(1, 0, bold);
  browser.Pump();
  auto ops = NewOperations();
  ASSERT_EQ(ops.size(), 1u);
  const Json& items = ops[0]["data"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0][0], "css");
  EXPECT_NE(items[0][1].get<std::string>().find("." + red->ClassName()), std::string::npos);
  EXPECT_EQ(items[1], Json::array({"s", 1, 2, red->ClassName()}));
  EXPECT_EQ(items[3], Json::array({"s", 1, 0, bold->ClassName()}));
  BrowserRows shown = Replay();
  EXPECT_EQ(shown.styles[1], (std::vector<std::string>{bold->ClassName(), "", red->ClassName()}));
}

TEST_F(WebListBoxTest, LookProperties) {
  EXPECT_EQ(list->MinimumRowHeight(), 22);
  EXPECT_TRUE(list->HasHeading());
  EXPECT_FALSE(list->Multiline());
  EXPECT_EQ(list->PrimaryRowColor(), Color(0xFFFFFFu));
  EXPECT_EQ(list->AlternateRowColor(), Color(0xEDF3FEu));
  EXPECT_EQ(list->ListIndex(), -1);
  EXPECT_EQ(list->LastIndex(), -1);
  Show();
  list->SetMultiline(true);
  list->SetMinimumRowHeight(11);
  list->SetAlternateRowColor(Color(0x12, 0x34, 0x56));
  list->SetHasHeading(false);
  list->SetColumnCount(2);
  list->SetColumnWidths("*,100");
  browser.Pump();
  const Json& props = browser.Find("List")->props;
  EXPECT_EQ(props["multiline"], true);
  EXPECT_EQ(props["rowHeight"], 11);
  EXPECT_EQ(props["alternateRowColor"], "#123456");
  EXPECT_EQ(props["primaryRowColor"], "#FFFFFF");
  EXPECT_EQ(props["hasHeading"], false);
  EXPECT_EQ(props["columnCount"], 2);
  EXPECT_EQ(props["tracks"], "minmax(0,1fr) 100px");
}

}  // namespace
}  // namespace kzq::test
