// Demo page of the list box: a list of files with a heading row, a bold
// cell, a right-aligned column and a multi-line cell, and buttons that
// select, clear, refill and change it from the server. Handlers report each
// event on standard output.
#include "DemoPages.h"

#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"

namespace kzq::demo {
namespace {

class ListBoxPage : public WebPage {
 public:
  ListBoxPage() {
    SetName("ListBoxPage");
    SetTitle("List box");
    SetWidth(700);
    SetHeight(520);

    List = AddControl(New<WebListBox>());
    List->SetName("Files");
    List->SetLeft(10);
    List->SetTop(10);
    List->SetWidth(520);
    List->SetHeight(300);
    List->SetColumnCount(3);
    List->SetColumnWidths("*,100,30%");
    List->SetHeading(0, "Name");
    List->SetHeading(1, "Size");
    List->SetHeading(2, "Note");
    List->SetMultiline(true);
    List->SetAlternateRowColor(Color(0xE4, 0xF4, 0xE4));  // not the default: the browser takes it from the server
    auto right = New<WebStyle>("DemoRightAligned");
    right->NormalValues()->SetValue("text-align", "right");
    bold_ = New<WebStyle>("DemoBoldCell");
    bold_->NormalValues()->SetValue("text-decoration", "true false false false false");
    List->SetColumnStyle(1, right);
    Fill();

    Button("SelectThird", "Select third", 540, 10, [this](WebButton&) { List->SetListIndex(2); });
    Button("ClearList", "Delete all rows", 540, 44, [this](WebButton&) {
      List->DeleteAllRows();
      Say("Cleared " + std::to_string(List->RowCount()));
    });
    Button("Refill", "Refill", 540, 78, [this](WebButton&) {
      List->DeleteAllRows();
      Fill();
      for (int i = 0; i < 200; ++i) List->AddRow("extra " + std::to_string(i), std::to_string(i), "");
      Say("Refilled " + std::to_string(List->RowCount()));
    });
    Button("InsertTop", "Insert at top", 540, 112, [this](WebButton&) {
      List->InsertRow(0, "inserted", "0", "");
      List->SetCell(1, 2, "changed");
      Say("Inserted; selected " + std::to_string(List->ListIndex()));
    });
    Button("RemoveSelected", "Remove selected", 540, 146, [this](WebButton&) {
      if (List->ListIndex() >= 0) List->RemoveRow(List->ListIndex());
    });
    Selection = AddControl(New<WebLabel>());
    Selection->SetName("Selection");
    Selection->SetLeft(10);
    Selection->SetTop(320);
    Selection->SetWidth(520);

    // Handlers last: the initial values raise none.
    List->SetSelectionChangedHandler([this](WebListBox& l) {
      int32_t row = l.ListIndex();
      std::string text = row >= 0 ? l.Cell(row, 0).ToUTF8() + " " + l.RowTag(row).StringValue().ToUTF8() : "none";
      Selection->SetText(text);
      Say("ListSelectionChanged " + std::to_string(row) + " " + text);
    });
    List->SetDoubleClickHandler([](WebListBox& l, int32_t x, int32_t y, const WebMouseEvent&) {
      int32_t row = l.ListIndex();
      Say("ListDoubleClick " + std::to_string(row) + " " + (row >= 0 ? l.Cell(row, 0).ToUTF8() : "") + " at " +
          std::to_string(x) + "," + std::to_string(y));
    });
  }

  Ref<WebListBox> List;
  Ref<WebLabel> Selection;

 private:
  // Five files: a folder in bold, sizes right-aligned, a note of two lines.
  void Fill() {
    const char* rows[][3] = {{"Documents", "Directory", ""},
                             {"notes.txt", "1.5 KB", "first line\nsecond line"},
                             {"<b>raw</b>.html", "1024 bytes", ""},
                             {"photo.png", "2.0 MB", ""},
                             {"empty.log", "zero bytes", ""}};
    for (const auto& row : rows) {
      List->AddRow(row[0], row[1], row[2]);
      List->SetRowTag(List->LastIndex(), Variant("tag-" + std::to_string(List->LastIndex())));
    }
    List->SetCellStyle(0, 0, bold_);
  }

  void Button(const char* name, const char* caption, int32_t left, int32_t top, std::function<void(WebButton&)> action) {
    auto button = AddControl(New<WebButton>());
    button->SetName(name);
    button->SetCaption(caption);
    button->SetLeft(left);
    button->SetTop(top);
    button->SetWidth(150);
    button->SetActionHandler(std::move(action));
  }

  Ref<WebStyle> bold_;
};

}  // namespace

KZQ_DEMO_PAGE("ListBoxPage", ListBoxPage);

}  // namespace kzq::demo
