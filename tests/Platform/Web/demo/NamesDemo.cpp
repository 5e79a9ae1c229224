// Demo page of what a screen reader calls each control: fields captioned by
// the label beside them, fields with an accessible name of their own, and
// fields with neither, named after their names; buttons change a caption's
// text, a field's own name and a field's caption from the server.
#include "DemoPages.h"

#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebImageView.h"
#include "Web/WebLabel.h"
#include "Web/WebPopupMenu.h"
#include "Web/WebRadioGroup.h"
#include "Web/WebTextField.h"

namespace kzq::demo {
namespace {

class NamesPage : public WebPage {
 public:
  NamesPage() {
    Setup({.title = "Names", .width = 600, .height = 400});
    FolderLabel = Add<WebLabel>("FolderLabel", {10, 10, 100, 22}, Text("Folder:"));
    Path = Add<WebTextField>("Path", {120, 10, 200, 22}, CaptionedBy(FolderLabel));
    Renamed = Add<WebTextField>("Renamed", {120, 40, 200, 22}, AriaLabel("New File Name"));
    NewNameField = Add<WebTextField>("NewNameField", {120, 70, 200, 22});
    SQLInput = Add<WebTextField>("SQLInput", {120, 100, 200, 22});
    TextArea1 = Add<WebTextArea>("TextArea1", {120, 130, 200, 44});
    userList = Add<WebPopupMenu>("userList", {120, 184, 200, 22}, [](WebPopupMenu& menu) { menu.AddRow("Anna"); });
    CheckAdmin = Add<WebCheckbox>("CheckAdmin", {120, 214, 22, 22});
    Remember = Add<WebCheckbox>("Remember", {150, 214, 150, 22}, Caption("Remember me"));
    Formats = Add<WebRadioGroup>("Formats", {120, 244, 200, 22}, [](WebRadioGroup& group) {
      group.SetRowCount(1);
      group.SetColumnCount(2);
      group.SetCellCaption(0, 0, "PNG");
      group.SetCellCaption(0, 1, "JPEG");
    });
    ImageView1 = Add<WebImageView>("ImageView1", {120, 274, 100, 50});
    Add<WebButton>("RenameCaption", {340, 10, 150, 22}, Caption("Rename caption"))
        ->SetActionHandler([this](WebButton&) { FolderLabel->SetText("Directory:"); });
    Add<WebButton>("NameSQL", {340, 40, 150, 22}, Caption("Name SQL"))
        ->SetActionHandler([this](WebButton&) { SQLInput->SetAccessibleName("SQL Statement"); });
    Add<WebButton>("CaptionRenamed", {340, 70, 150, 22}, Caption("Caption renamed"))
        ->SetActionHandler([this](WebButton&) { Renamed->SetCaptionLabel(FolderLabel.get()); });
  }

  Ref<WebLabel> FolderLabel;
  Ref<WebTextField> Path, Renamed, NewNameField, SQLInput;
  Ref<WebTextArea> TextArea1;
  Ref<WebPopupMenu> userList;
  Ref<WebCheckbox> CheckAdmin, Remember;
  Ref<WebRadioGroup> Formats;
  Ref<WebImageView> ImageView1;
};

}  // namespace

KZQ_DEMO_PAGE("NamesPage", NamesPage);

}  // namespace kzq::demo
