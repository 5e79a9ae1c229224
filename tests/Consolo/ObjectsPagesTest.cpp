// The object inspector: the census of the objects page over objects made
// and released (changes, sums, maxima, rows that stay, new classes at the
// end, the introspection filter) and the details page (batches of 100,
// weak rows, the contents of the selected object, leaving the page).
#include <algorithm>

#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Inspection/ObjectDetailsPage.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "InspectionTestSupport.h"
#include "PageTestSupport.h"
#include "Web/WebTextField.h"

namespace kzq::consolo::test {
namespace {

using Objects = class ObjectsPage;
using Details = class ObjectDetailsPage;

// Names run from w0 to w(n-1) in creation order, so a test can tell which widget a row shows. The
// returned vector holds the references: shrinking or clearing it is how the tests release objects.
std::vector<Ref<Widget>> MakeWidgets(int n) {
  std::vector<Ref<Widget>> widgets;
  for (int i = 0; i < n; ++i) {
    widgets.push_back(New<Widget>());
    widgets.back()->Name = String("w" + std::to_string(i));
  }
  return widgets;
}

// Walks a copy of the runtime's object list and compares types by address, so objects of a derived
// class are not counted.
int LiveObjectsOf(const Introspection::TypeInfo& type) {
  int n = 0;
  Runtime::ObjectIterator it(RuntimeDebugCopyObjectList());
  while (it.MoveNext()) n += Introspection::GetType(it.Current()).get() == &type ? 1 : 0;
  return n;
}

class InspectorTest : public PagesTest {
 protected:
  // The four number cells of the row of a class; empty when it has none.
  static std::vector<std::string> Figures(const Objects& page, const std::string& name) {
    // Column 0 holds the class name; columns 1 to 4 hold the count, the change since the last
    // counted pass, the sum of changes and the maximum.
    const WebListBox& list = *page.List;
    for (int32_t row = 0; row < list.RowCount(); ++row) {
      if (list.Cell(row, 0).ToUTF8() != name) continue;
      std::vector<std::string> cells;
      for (int32_t c = 1; c <= 4; ++c) cells.push_back(list.Cell(row, c).ToUTF8());
      return cells;
    }
    return {};
  }
  // The -1 for a missing class also fails the checks that compare a row with an earlier row count,
  // so a missing row cannot pass as a new one.
  static int32_t RowOf(const WebListBox& list, const std::string& name) {
    for (int32_t row = 0; row < list.RowCount(); ++row) {
      if (list.Cell(row, 0).ToUTF8() == name) return row;
    }
    return -1;
  }
  // Copies the name and value texts out of the list, so the result stays the same when a later
  // selection refills it.
  static std::vector<std::pair<std::string, std::string>> DetailRows(const Ref<class ObjectDetailsPage>& page) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int32_t r = 0; r < page->DetailsList->RowCount(); ++r) {
      rows.emplace_back(page->DetailsList->Cell(r, 0).ToUTF8(), page->DetailsList->Cell(r, 1).ToUTF8());
    }
    return rows;
  }
  // The details page listing the objects of a class.
  Ref<Details> ListClass(TestBrowser& browser, const Introspection::TypeInfo& type) {
    // Declared outside the lambda because the page is looked up inside the session but returned to
    // the test. The type must be set before update(), which fills the list from it.
    Ref<Details> page;
    InSession(browser, [&] {
      page = SessionOf(browser)->ObjectDetailsPage();
      // The page's field takes a non-const reference while StaticType() gives a const one. The
      // cast keeps the very same type object, which matters because types are compared by address.
      page->type = Ref<Introspection::TypeInfo>(const_cast<Introspection::TypeInfo*>(&type));
      page->update();
      page->Show();
    });
    return page;
  }
};

TEST_F(InspectorTest, TheCensusCountsMadeAndReleasedObjects) {
  TestBrowser& browser = LoggedIn("admin");
  // Made before the page opens, so that its first pass already finds all five.
  std::vector<Ref<Widget>> widgets = MakeWidgets(5);
  // The first of the two opening passes changes the widget row by 5 and the second by 0, which
  // leaves count 5, change 0, sum 5 and maximum 5.
  Ref<Objects> page = Open(browser, &SessionClass::ObjectsPage);
  EXPECT_EQ(browser.CurrentPageName(), "ObjectsPage");
  EXPECT_EQ(browser.Title(), "Objects");

  // Opened: two passes in a row.
  EXPECT_EQ(Figures(*page, "Consolo.Widget"), (std::vector<std::string>{"5", "0", "5", "5"}));
  ASSERT_GT(page->List->RowCount(), 10);
  for (int32_t row = 0; row < page->List->RowCount(); ++row) {
    SCOPED_TRACE(page->List->Cell(row, 0).ToUTF8());
    EXPECT_EQ(page->List->Cell(row, 3), page->List->Cell(row, 1)) << "sum of changes equals the count";
    // The maximum may exceed the count when objects of a class went away between the two passes.
    EXPECT_GE(Val(page->List->Cell(row, 4)), Val(page->List->Cell(row, 1)));
    // rfind with start position 0 is a prefix test: it returns 0 only when the name begins with
    // "Introspection.".
    EXPECT_NE(page->List->Cell(row, 0).ToUTF8().rfind("Introspection.", 0), 0u);
    EXPECT_TRUE(page->List->RowTag(row).As<Introspection::TypeInfo>());
  }
  // The process's own classes under their modules' names, this page's among them.
  for (const char* name : {"Consolo.ObjectsPage", "Consolo.Session", "Web.WebButton", "Library.Dictionary"}) {
    EXPECT_FALSE(Figures(*page, name).empty()) << name;
  }
  // One login has been made, so exactly one session is alive.
  EXPECT_EQ(Figures(*page, "Consolo.Session")[0], "1");

  // Going from 5 to 2 gives a change of -3 and a sum of 5 - 3 = 2, while the maximum stays at 5.
  widgets.resize(2);
  page->update();
  EXPECT_EQ(Figures(*page, "Consolo.Widget"), (std::vector<std::string>{"2", "-3", "2", "5"}));
  const int32_t widgetRow = RowOf(*page->List, "Consolo.Widget");

  widgets.clear();
  page->update();
  EXPECT_EQ(Figures(*page, "Consolo.Widget"), (std::vector<std::string>{"2", "-3", "2", "5"}))
      << "a class without objects keeps its last texts";

  widgets = MakeWidgets(2);
  Ref<Gadget> gadget = New<Gadget>();
  // Taken before the pass, so that a Gadget row at this index or beyond must have been appended by
  // it.
  const int32_t rowsBefore = page->List->RowCount();
  page->update();
  // The change counts up from no objects, not from the 2 still displayed, while the sum goes on
  // from its last text: 2 + 2 = 4. After such a gap the sum no longer equals the count.
  EXPECT_EQ(Figures(*page, "Consolo.Widget"), (std::vector<std::string>{"2", "2", "4", "5"}));
  EXPECT_EQ(RowOf(*page->List, "Consolo.Widget"), widgetRow) << "rows keep their places";
  EXPECT_GE(RowOf(*page->List, "Consolo.Gadget"), rowsBefore) << "a new class comes at the end";

  // The introspection classes come with the pass after the box is checked.
  const int32_t rowsUnchecked = page->List->RowCount();
  ASSERT_TRUE(browser.SetChecked("showInspectionCheckBox", true));
  // Checking the box does not run a pass by itself, so the list is unchanged until update().
  EXPECT_EQ(page->List->RowCount(), rowsUnchecked);
  page->update();
  const int32_t typeRow = RowOf(*page->List, "Introspection.TypeInfo");
  EXPECT_GE(typeRow, rowsUnchecked);
  EXPECT_EQ(RowOf(*page->List, "Consolo.Widget"), widgetRow);
  // Unchecked again, their rows stay.
  ASSERT_TRUE(browser.SetChecked("showInspectionCheckBox", false));
  page->update();
  EXPECT_EQ(RowOf(*page->List, "Introspection.TypeInfo"), typeRow);

  // The timer runs a pass every ten seconds in the browser.
  EXPECT_EQ(page->UpdateTimer->Period(), 10000);
  widgets.push_back(New<Widget>());
  // Runs the timer's action without waiting. The two widgets held so far plus the new one make 3.
  ASSERT_TRUE(browser.FireTimer("UpdateTimer"));
  EXPECT_EQ(Figures(*page, "Consolo.Widget")[0], "3");
}

TEST_F(InspectorTest, ASelectedClassOpensInTheDetailsPage) {
  TestBrowser& browser = LoggedIn("admin");
  std::vector<Ref<Widget>> widgets = MakeWidgets(3);
  Ref<Objects> page = Open(browser, &SessionClass::ObjectsPage);
  // Without a selected row there is no class to open.
  EXPECT_FALSE(browser.IsEnabled("ShowButton"));
  // Nothing selected: a double click does nothing.
  InSession(browser, [&] { page->List_DoubleClick(*page->List, 5, 5, WebMouseEvent{}); });
  EXPECT_EQ(browser.CurrentPageName(), "ObjectsPage");

  const int32_t row = RowOf(*page->List, "Consolo.Widget");
  InSession(browser, [&] { page->List->SetListIndex(row); });
  EXPECT_TRUE(browser.IsEnabled("ShowButton"));
  ASSERT_TRUE(browser.Click("ShowButton"));
  EXPECT_EQ(browser.CurrentPageName(), "ObjectDetailsPage");
  Ref<Details> details = SessionOf(browser)->ObjectDetailsPage();
  EXPECT_EQ(details->type.get(), &Widget::StaticType());
  EXPECT_EQ(details->List->RowCount(), 3);

  // Back empties both lists and shows the objects page with its rows.
  InSession(browser, [&] { details->List->SetListIndex(0); });
  // Makes sure the details list has rows, or the check that Back empties it would prove nothing.
  EXPECT_GT(details->DetailsList->RowCount(), 0);
  ASSERT_TRUE(browser.Click("BackButton"));
  EXPECT_EQ(browser.CurrentPageName(), "ObjectsPage");
  EXPECT_EQ(details->List->RowCount(), 0);
  EXPECT_EQ(details->DetailsList->RowCount(), 0);
  EXPECT_EQ(RowOf(*page->List, "Consolo.Widget"), row);
  // A double click opens the selected row's class, wherever the pointer is.
  InSession(browser, [&] { page->List->SetListIndex(row); });
  // The position 0, 0 need not lie on the selected row: the selection alone decides which class
  // opens.
  InSession(browser, [&] { page->List_DoubleClick(*page->List, 0, 0, WebMouseEvent{}); });
  EXPECT_EQ(browser.CurrentPageName(), "ObjectDetailsPage");
  // The first Back leaves the details page, the second leaves the objects page for the home page.
  ASSERT_TRUE(browser.Click("BackButton"));
  ASSERT_TRUE(browser.Click("BackButton"));
  EXPECT_EQ(browser.CurrentPageName(), "HomePage");
}

TEST_F(InspectorTest, ObjectsAreListedInBatchesOfAHundred) {
  TestBrowser& browser = LoggedIn("admin");
  {
    // Exactly one full batch: nothing is left over, so the timer must stay off. The inner scope
    // releases these widgets before the next 250 are made, or they would be listed too.
    std::vector<Ref<Widget>> widgets = MakeWidgets(100);
    Ref<Details> page = ListClass(browser, Widget::StaticType());
    EXPECT_EQ(page->List->RowCount(), 100);
    EXPECT_EQ(page->UpdateTimer->Mode(), WebTimer::ModeOff);
    EXPECT_FALSE(browser.FireTimer("UpdateTimer"));
  }
  std::vector<Ref<Widget>> widgets = MakeWidgets(250);
  Ref<Details> page = ListClass(browser, Widget::StaticType());
  ASSERT_EQ(page->List->RowCount(), 100);
  // The timer fires once per start, so it has to be started again after each batch that leaves
  // objects over: 100, then 200, then 250 rows.
  EXPECT_EQ(page->UpdateTimer->Mode(), WebTimer::ModeSingle);
  EXPECT_EQ(page->UpdateTimer->Period(), 2000);
  // The object the snapshot reached last comes first.
  EXPECT_EQ(page->List->Cell(0, 1), Hex(VariantHash(Variant(widgets.back()))));
  EXPECT_EQ(page->List->Cell(0, 2).ToUTF8(), "Consolo.Widget with name: w249");
  ASSERT_TRUE(browser.FireTimer("UpdateTimer"));
  EXPECT_EQ(page->List->RowCount(), 200);
  ASSERT_TRUE(browser.FireTimer("UpdateTimer"));
  EXPECT_EQ(page->List->RowCount(), 250);
  EXPECT_FALSE(browser.FireTimer("UpdateTimer")) << "the timer stays off";
  std::vector<std::string> hashes;
  for (int32_t r = 0; r < page->List->RowCount(); ++r) {
    EXPECT_EQ(page->List->Cell(r, 0).ToUTF8(), "Consolo.Widget");
    hashes.push_back(page->List->Cell(r, 1).ToUTF8());
  }
  // std::unique only finds neighbouring duplicates, so the hashes are sorted first. It returns the
  // end when it removed nothing.
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::unique(hashes.begin(), hashes.end()), hashes.end()) << "distinct objects, distinct hashes";

  // Update while a batch is pending starts over.
  ASSERT_TRUE(browser.Click("UpdateButton"));
  ASSERT_EQ(page->List->RowCount(), 100);
  ASSERT_TRUE(browser.Click("UpdateButton"));
  EXPECT_EQ(page->List->RowCount(), 100);
  // 250 - 100 = 150. Had the second update added to the pending objects instead of replacing them,
  // there would be 300.
  EXPECT_EQ(page->ObjectsToList->Count(), 150);
  // Each further batch lists the next 100.
  InSession(browser, [&] { page->ShowMore(); });
  EXPECT_EQ(page->List->RowCount(), 200);
}

TEST_F(InspectorTest, RowsHoldTheirObjectsWeaklyAlsoAfterThePageIsLeft) {
  TestBrowser& browser = LoggedIn("admin");
  std::vector<Ref<Widget>> widgets = MakeWidgets(250);
  Ref<Details> page = ListClass(browser, Widget::StaticType());
  // These 150 are still waiting for a row. The list of them is checked again after leaving the
  // page, because it could keep widgets alive.
  ASSERT_EQ(page->ObjectsToList->Count(), 150);

  // A listed object that has gone: selecting its row shows nothing.
  Ref<Widget> first = widgets.back();
  // Now only "first" keeps the widget of row 0 alive, so the test decides when it goes.
  widgets.pop_back();
  // Row 1 belongs to a widget the vector still holds. Selecting it first fills the details list,
  // so the empty list expected next shows that the old rows were cleared.
  InSession(browser, [&] { page->List->SetListIndex(1); });
  EXPECT_FALSE(page->DetailsList->RowCount() == 0) << "a live object shows its properties";
  // Drops the last strong reference. If the row held its object strongly, the widget would survive
  // and its properties would still appear.
  first = nullptr;
  InSession(browser, [&] { page->List->SetListIndex(0); });
  EXPECT_EQ(page->DetailsList->RowCount(), 0);

  // Off the page, the objects not listed yet are let go.
  ASSERT_TRUE(browser.Click("BackButton"));
  EXPECT_EQ(page->ObjectsToList->Count(), 0);
  EXPECT_EQ(page->UpdateTimer->Mode(), WebTimer::ModeOff);
  // The page itself is still referenced here, so a count of 0 shows that it keeps no widget alive.
  widgets.clear();
  EXPECT_EQ(LiveObjectsOf(Widget::StaticType()), 0);
}

TEST_F(InspectorTest, TheSelectedObjectsContents) {
  TestBrowser& browser = LoggedIn("admin");
  // No widget exists here; the call only opens the page, and the values to show are passed to
  // updateDetails() directly.
  Ref<Details> page = ListClass(browser, Widget::StaticType());
  auto show = [&](const Variant& v) {
    InSession(browser, [&] {
      // Emptied before each value, so that the rows returned belong to that value alone.
      page->DetailsList->DeleteAllRows();
      page->updateDetails(v);
    });
    return DetailRows(page);
  };
  using Rows = std::vector<std::pair<std::string, std::string>>;

  // Dictionaries give one row per entry, with the key as the name; arrays use the element's index,
  // starting at 0.
  Ref<Dictionary> dictionary = New<Dictionary>();
  dictionary->SetValue(1, "a");
  dictionary->SetValue(2, "b");
  EXPECT_EQ(show(Variant(dictionary)), (Rows{{"1", "a"}, {"2", "b"}}));
  EXPECT_EQ(show(Variant(New<Array<int32_t>>(std::initializer_list<int32_t>{5, 7}))), (Rows{{"0", "5"}, {"1", "7"}}));
  const std::string text300(300, 'z');
  EXPECT_EQ(show(Variant(New<Array<String>>(std::initializer_list<String>{String(text300), "a\tb"}))),
            (Rows{{"0", text300}, {"1", "a\tb"}}))
      << "string elements are shown whole and as they are";
  EXPECT_EQ(show(Variant(New<Array<Ref<Date>>>(
                std::initializer_list<Ref<Date>>{Date::FromSQLDateTime("2016-01-31 23:59:07"), nullptr}))),
            (Rows{{"0", "2016-01-31 23:59:07"}, {"1", "nil"}}));
  // Lies outside the 32-bit range, so a narrowing conversion on the way to the text would show.
  EXPECT_EQ(show(Variant(New<Array<int64_t>>(std::initializer_list<int64_t>{-9000000000}))),
            (Rows{{"0", "-9000000000"}}));
  EXPECT_EQ(show(Variant(New<Array<bool>>(std::initializer_list<bool>{true}))), (Rows{{"0", "True"}}));
  // Currency is built from its raw value in ten-thousandths: 12345678900 / 10000 = 1234567.89.
  EXPECT_EQ(show(Variant(New<Array<Currency>>(std::initializer_list<Currency>{Currency{12345678900}}))),
            (Rows{{"0", "1234567.89"}}))
      << "amounts keep their cents";
  // Colors are written with all eight hex digits, so the leading zeros stay.
  EXPECT_EQ(show(Variant(New<Array<Color>>(std::initializer_list<Color>{Color(0x102030u)}))), (Rows{{"0", "&h00102030"}}));
  EXPECT_EQ(show(Variant(New<OddArray>(VarType::kCString, 3))), Rows{}) << "no rows for other element types";
  Ref<Named> named = New<Named>();
  named->Name = String(text300);
  // The text "Consolo.Named with name: " has 25 characters; with 175 of the 300 z's that makes
  // 200, and then the dots follow. A nil element still gets its row.
  EXPECT_EQ(show(Variant(New<Array<Ref<Object>>>(std::initializer_list<Ref<Object>>{nullptr, named}))),
            (Rows{{"0", "nil"}, {"1", "Consolo.Named with name: " + std::string(175, 'z') + "..."}}))
      << "object elements are described and cut";
  named->Name = "x";
  EXPECT_EQ(show(Variant(named)), (Rows{{"Size", "3"}, {"Name", "x"}}));
  // A property that raises: its row tells, the others are listed.
  EXPECT_EQ(show(Variant(New<Raising>())),
            (Rows{{"Before", "1"}, {"Name", "NilObjectException: no name yet"}, {"After", "2"}}));
  EXPECT_EQ(show(Variant()), Rows{});
  // The temporary Plain is released at the end of this statement, so the weak reference is already
  // dead when it is shown.
  Ref<WeakRef> gone = New<WeakRef>(New<Plain>());
  EXPECT_EQ(show(Variant(gone)), Rows{});
}

TEST_F(InspectorTest, SessionsPluginObjectsAndPasswordsAsTheInspectorShowsThem) {
  TestBrowser& browser = LoggedIn("admin");
  // A second live session, without admin rights, so that the list has two rows to tell apart.
  TestBrowser& other = LoggedIn("joe", false);
  Ref<Details> page = ListClass(browser, SessionClass::StaticType());
  ASSERT_EQ(page->List->RowCount(), 2) << "every session of the application";
  std::vector<std::string> details;
  for (int32_t r = 0; r < 2; ++r) details.push_back(page->List->Cell(r, 2).ToUTF8());
  EXPECT_EQ(details[0], "?");
  InSession(browser, [&] { page->List->SetListIndex(0); });
  auto rows = DetailRows(page);
  // Captures rows by reference, so after each new assignment to rows it searches the new ones.
  auto value = [&](const std::string& key) {
    for (const auto& [k, v] : rows) {
      if (k == key) return v;
    }
    // A marker instead of an empty text, so that a missing property differs from one with an empty
    // value.
    return std::string("(none)");
  };
  EXPECT_EQ(value("Identifier"), other.SessionIdentifier()) << "the session found last is listed first";
  EXPECT_EQ(value("Login"), "joe");
  EXPECT_EQ(value("Admin"), "False");
  EXPECT_EQ(value("CurrentPage"), "WebPage: Home");

  // A plug-in's objects under their registered class names.
  DarwinTaskInfoKZQ task = DarwinTaskInfoKZQ::New();
  ASSERT_TRUE(task);
  // The type is taken from a live object. That object must stay held while its class is listed,
  // because the rows do not keep it alive.
  Ref<Introspection::TypeInfo> taskType = Introspection::GetType(Ref<Object>(task.Object()));
  EXPECT_EQ(taskType->FullName(), "DarwinTaskInfoKZQ");
  page = ListClass(browser, *taskType);
  ASSERT_EQ(page->List->RowCount(), 1);
  InSession(browser, [&] { page->List->SetListIndex(0); });
  rows = DetailRows(page);
  EXPECT_NE(value("ResidentSize"), "(none)");
  // The value is a text and is parsed back to a number; a running process has some memory
  // resident.
  EXPECT_GT(Val(String(value("ResidentSize"))), 0);

  // A password field's text never shows.
  Ref<WebTextField> field;
  // The field is created inside the session but held by a reference outside it, so it is still
  // alive when its class is listed afterwards.
  InSession(browser, [&] {
    field = New<WebTextField>();
    field->SetName("Passwort");
    field->SetPassword(true);
    field->SetText("top secret");
  });
  page = ListClass(browser, WebTextField::StaticType());
  for (int32_t r = 0; r < page->List->RowCount(); ++r) {
    // The row's tag is a weak reference to the listed object. Other text fields may be listed as
    // well, so the right row is found by identity.
    Ref<Object> o = page->List->RowTag(r).As<WeakRef>()->Value();
    if (o != field) continue;
    EXPECT_EQ(page->List->Cell(r, 2).ToUTF8(), "WebControl: Passwort");
    InSession(browser, [&] { page->List->SetListIndex(r); });
    rows = DetailRows(page);
    // The mask has 8 dots while "top secret" has 10 characters, so not even the length of the text
    // can be read from it.
    EXPECT_EQ(value("Text"), "........") << "a mask of fixed length, not one dot per character";
  }
}

}  // namespace
}  // namespace kzq::consolo::test
