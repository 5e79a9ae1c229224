/*
 * Counts the live objects by class and shows the counts in a list that keeps one row per class.
 * Opening the page makes the four dictionaries and runs the first passes; after that the timer
 * runs them. A pass counts a snapshot of the objects, compares it with the table the pass before
 * left behind, and writes the results into the rows. The class record is the key of the
 * dictionaries and the tag of the row, which is how a selected row leads to the details page.
 */
#include "Consolo/Inspection/ObjectsPage.h"

#include "Web/ListLook.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/Styles.h"
#include "Consolo/Inspection/ObjectDetailsPage.h"
#include "Library/Introspection.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ObjectsPage, "ObjectsPage", KZQ_PROPERTY(LastDic), KZQ_PROPERTY(SumDic), KZQ_PROPERTY(RowDic),
                KZQ_PROPERTY(MaxDic))

namespace {
String Number(int64_t n) { return Format(static_cast<double>(n), "0"); }
// The classes of the inspection itself.
constexpr const char* kInspectionModule = "Introspection.";
}  // namespace

ObjectsPage::ObjectsPage() {
  Setup({.title = "Objects", .width = 600, .height = 400, .minWidth = 600, .minHeight = 400});
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Caption("Back"), BackAction());
  showInspectionCheckBox = Add<WebCheckbox>("showInspectionCheckBox", {132, 14, 190, 22},
                                            Caption("Show Introspection Classes"),
                                            [](WebCheckbox& c) { c.SetValue(false); });
  ShowButton = Add<WebButton>("ShowButton", {334, 14, 100, 22}, Caption("Show Objects"), Disabled,
                              On<Event::Action>(this, &ObjectsPage::ShowButton_Action));
  Label1 = Add<WebLabel>("Label1", {446, 14, 134, 22}, Text("Update every 10 seconds"));
  List = Add<WebListBox>(
      "List", {20, 48, 560, 332}, Anchor::All,
      ListLook({"Class", "Objects Now", "Changes in last 10 seconds", "Sum of Changes", "Maximum"},
                  "30%,17%,17%,17%,17%"),
      On<Event::SelectionChanged>(this, &ObjectsPage::List_SelectionChanged),
      On<Event::DoubleClick>(this, &ObjectsPage::List_DoubleClick));
  // The period is in milliseconds. The text of Label1 and the third column's heading both name the
  // 10 seconds, so they have to change with it.
  UpdateTimer = Add<WebTimer>("UpdateTimer", {548, 48, 32, 32}, [](WebTimer& t) {
    t.SetPeriod(10000);
    t.SetMode(WebTimer::ModeMultiple);
  }, On<Event::Action>(this, &ObjectsPage::UpdateTimer_Action));
}

void ObjectsPage::Event_Open() {
  AdminOnlyPage::Event_Open();
  // Column 0 holds the class name and keeps its style; columns 1 to 4 hold numbers.
  for (int32_t column = 1; column <= 4; ++column) List->SetColumnStyle(column, RightAlignedTextStyle());
  SumDic = New<Dictionary>();
  LastDic = New<Dictionary>();
  RowDic = New<Dictionary>();
  MaxDic = New<Dictionary>();
  // Twice: the second pass's changes are those between two counts in a row.
  update();
  update();
}

void ObjectsPage::update() {
  // The pass's table exists before the snapshot and is counted with it.
  Ref<Dictionary> counts = New<Dictionary>();
  {
    Runtime::ObjectIterator it(RuntimeDebugCopyObjectList());
    while (it.MoveNext()) {
      Variant key(Introspection::GetType(it.Current()));
      counts->SetValue(key, counts->Lookup(key, 0).IntegerValue() + 1);
    }
  }
  const bool showInspection = showInspectionCheckBox->Value();
  for (const Variant& key : counts->Keys()) {
    Ref<Introspection::TypeInfo> cls = key.As<Introspection::TypeInfo>();
    const String name = cls->FullName();
    const int32_t last = LastDic->Lookup(key, 0).IntegerValue();
    const int32_t now = counts->Lookup(key, 0).IntegerValue();
    int32_t max = MaxDic->Lookup(key, 0).IntegerValue();
    int32_t sum = SumDic->Lookup(key, 0).IntegerValue();
    // A class counted for the first time has a last count of 0, so its whole count is the change.
    // With counts of 5 and then 8, the changes are 5 and 3, the sum is 8 and the maximum 8.
    const int32_t change = now - last;
    sum += change;
    if (max < now) max = now;
    SumDic->SetValue(key, sum);
    MaxDic->SetValue(key, max);
    // The 14 is the length of kInspectionModule and must follow it. The test comes after the sums
    // and maxima are stored, so these keep running for classes left out of the list.
    if (!showInspection && SameText(kzq::Left(name, 14), kInspectionModule)) continue;
    // The stored row index stays right because rows are only appended here; removing or reordering
    // rows would make it point to another class.
    if (RowDic->HasKey(key)) {
      const int32_t row = RowDic->Value(key).IntegerValue();
      List->SetCell(row, 1, Number(now));
      List->SetCell(row, 2, Number(change));
      List->SetCell(row, 3, Number(sum));
      List->SetCell(row, 4, Number(max));
    } else {
      List->AddRow(name, Number(now), Number(change), Number(sum), Number(max));
      RowDic->SetValue(key, List->LastIndex());
      List->SetRowTag(List->LastIndex(), key);
    }
  }
  // Replaced only after the loop, which still reads the previous counts; done earlier, every
  // change would be 0.
  LastDic = counts;
}

void ObjectsPage::UpdateTimer_Action(WebTimer&) { update(); }

void ObjectsPage::List_SelectionChanged(WebListBox& sender) { ShowButton->SetEnabled(sender.ListIndex() >= 0); }

void ObjectsPage::List_DoubleClick(WebListBox&, int32_t, int32_t, const WebMouseEvent&) { OpenSelectedClass(); }

void ObjectsPage::ShowButton_Action(WebButton&) { OpenSelectedClass(); }

void ObjectsPage::OpenSelectedClass() {
  const int32_t row = List->ListIndex();
  // A double click gets here without passing through ShowButton, so the selection is checked
  // again.
  if (row < 0) return;
  Ref<Introspection::TypeInfo> key = List->RowTag(row).As<Introspection::TypeInfo>();
  Ref<class ObjectDetailsPage> details = ObjectDetailsPage();
  // The class is set before update, which collects the objects of that class.
  details->type = key;
  details->update();
  details->Show();
}

Ref<class ObjectsPage> Session::ObjectsPage() { return PageInstance<class ObjectsPage>(); }

Ref<class ObjectsPage> ObjectsPage() { return Session()->ObjectsPage(); }

}  // namespace kzq::consolo
