// Demo page of the choice controls: a popup menu, a radio group with a
// disabled and an invisible cell, and a search field, with buttons that
// change them from the server. Handlers report each event on standard output.
#include "DemoPages.h"

#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebPopupMenu.h"
#include "Web/WebRadioGroup.h"
#include "Web/WebSearchField.h"

namespace kzq::demo {
namespace {

// Builds its controls, buttons and handlers in the constructor, and from then on works only
// through callbacks. A button's action changes a control through the page's Ref members, while the
// change handlers of the popup menu and the search field copy the new text into the label beside
// each and print a line. The lambdas that use the page hold it as a plain pointer, so they are
// valid only while it lives.
class ChoicePage : public WebPage {
 public:
  ChoicePage() {
    SetName("ChoicePage");
    SetTitle("Choice");
    SetWidth(600);
    SetHeight(400);

    Tables = AddControl(New<WebPopupMenu>());
    Tables->SetName("Tables");
    Place(*Tables, 10, 10, 160, 24);
    for (const char* text : {"Users", "Messages", "Log", "<b>Chat</b>"}) Tables->AddRow(text);
    Tables->SetRowTag(0, "secret-row-tag");
    Chosen = AddControl(New<WebLabel>());
    Chosen->SetName("Chosen");
    Place(*Chosen, 180, 10, 300, 24);
    // Rows count from 0 in the order they were added, so 2 is Log; a new row placed before it
    // would need this index changed.
    Button("PickLog", "Pick Log", 10, 44, [this](WebButton&) { Tables->SetListIndex(2); });
    Button("ClearTables", "Clear popup", 120, 44, [this](WebButton&) { Tables->DeleteAllRows(); });

    Formats = AddControl(New<WebRadioGroup>());
    Formats->SetName("Formats");
    Place(*Formats, 10, 90, 220, 44);
    Formats->SetRowCount(2);
    Formats->SetColumnCount(2);
    // Both tables are indexed by row, then column, and must stay in step: cell 1,0 gets the
    // caption GIF and the tag tag-GIF.
    const char* captions[2][2] = {{"PNG", "JPEG"}, {"GIF", "<i>BMP</i>"}};
    const char* tags[2][2] = {{"PNG", "JPEG"}, {"GIF", "BMP"}};
    for (int32_t r = 0; r < 2; ++r) {
      for (int32_t c = 0; c < 2; ++c) {
        Formats->SetCellCaption(r, c, captions[r][c]);
        Formats->SetCellTag(r, c, String("tag-") + tags[r][c]);
      }
    }
    // The page starts with JPEG selected, GIF disabled and BMP hidden; Free cells undoes the last
    // two.
    Formats->SetCellSelected(0, 1, true);
    Formats->SetCellEnabled(1, 0, false);
    Formats->SetCellVisible(1, 1, false);
    // The tag was stored as tag-PNG, so this finds its cell only if tags are matched without
    // regard to case.
    Button("SelectPNG", "Select PNG", 10, 144, [this](WebButton&) { Formats->SetSelectedTag("tag-png"); });
    Button("FreeCells", "Free cells", 120, 144, [this](WebButton&) {
      Formats->SetCellEnabled(1, 0, true);
      Formats->SetCellVisible(1, 1, true);
    });

    Search = AddControl(New<WebSearchField>());
    Search->SetName("Search");
    Search->SetCueText("Search");
    Place(*Search, 10, 190, 300, 24);
    Echo = AddControl(New<WebLabel>());
    Echo->SetName("SearchEcho");
    Place(*Echo, 320, 190, 260, 24);
    Button("SetSearch", "Set search", 10, 224, [this](WebButton&) { Search->SetText("disk full"); });

    // Handlers last: the initial values raise none.
    Tables->SetSelectionChangedHandler([this](WebPopupMenu& p) {
      Chosen->SetText(p.Text());
      Say("PopupSelectionChanged " + std::to_string(p.ListIndex()) + " " + p.Text().ToUTF8());
    });
    Formats->SetSelectionChangedHandler([](WebRadioGroup& g) {
      Say("RadioSelectionChanged " + std::to_string(g.SelectedRow()) + "," + std::to_string(g.SelectedColumn()) + " " +
          g.SelectedTag().StringValue().ToUTF8());
    });
    // The brackets make an empty text visible in the output, as [].
    Search->SetTextChangedHandler([this](WebTextControl& f) {
      Echo->SetText(f.Text());
      Say("SearchTextChanged [" + f.Text().ToUTF8() + "]");
    });
  }

  Ref<WebPopupMenu> Tables;
  Ref<WebLabel> Chosen;
  Ref<WebRadioGroup> Formats;
  Ref<WebSearchField> Search;
  Ref<WebLabel> Echo;

 private:
  static void Place(WebControl& c, int32_t left, int32_t top, int32_t width, int32_t height) {
    c.SetLeft(left);
    c.SetTop(top);
    c.SetWidth(width);
    c.SetHeight(height);
  }
  // The width is fixed at 100, so buttons at 10 and 120 in one row stand 10 apart; a longer
  // caption gets no more room.
  void Button(const char* name, const char* caption, int32_t left, int32_t top,
              std::function<void(WebButton&)> action) {
    auto button = AddControl(New<WebButton>());
    button->SetName(name);
    button->SetCaption(caption);
    Place(*button, left, top, 100, 24);
    button->SetActionHandler(std::move(action));
  }
};

}  // namespace

// The factory builds a new page on each call, so sessions share no controls. The class is in the
// unnamed namespace, so this registration has to stay in the same file.
KZQ_DEMO_PAGE("ChoicePage", ChoicePage);

}  // namespace kzq::demo
