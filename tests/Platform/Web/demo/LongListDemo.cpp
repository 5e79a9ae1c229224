// Demo page of a list box of two million rows, taller than a browser lays an
// element out: row i shows i and i * 2. A button selects a row far down from
// the server; handlers report each event on standard output.
#include "DemoPages.h"

#include "Web/WebButton.h"
#include "Web/WebListBox.h"

namespace kzq::demo {
namespace {

class LongListPage : public WebPage {
 public:
  static constexpr int32_t kRows = 2000000;

  LongListPage() {
    SetName("LongListPage");
    SetTitle("Long list");
    SetWidth(700);
    SetHeight(520);

    List = AddControl(New<WebListBox>());
    List->SetName("Rows");
    List->SetLeft(10);
    List->SetTop(10);
    List->SetWidth(400);
    List->SetHeight(300);
    List->SetColumnCount(2);
    List->SetHeading(0, "Row");
    List->SetHeading(1, "Twice");
    for (int32_t i = 0; i < kRows; ++i) List->AddRow(std::to_string(i), std::to_string(int64_t{i} * 2));

    auto far = AddControl(New<WebButton>());
    far->SetName("SelectFar");
    far->SetCaption("Select row 1234567");
    far->SetLeft(420);
    far->SetTop(10);
    far->SetWidth(180);
    far->SetActionHandler([this](WebButton&) { List->SetListIndex(1234567); });

    List->SetSelectionChangedHandler([](WebListBox& l) {
      int32_t row = l.ListIndex();
      Say("LongSelectionChanged " + std::to_string(row) + " " + (row >= 0 ? l.Cell(row, 0).ToUTF8() : "none"));
    });
  }

  Ref<WebListBox> List;
};

}  // namespace

KZQ_DEMO_PAGE("LongListPage", LongListPage);

}  // namespace kzq::demo
