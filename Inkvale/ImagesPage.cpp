#include "Inkvale/ImagesPage.h"

#include "Inkvale/App.h"
#include "Inkvale/Layout.h"
#include "Inkvale/MainPage.h"
#include "Inkvale/Session.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(ImagesPage, "ImagesPage")

namespace {

// The text the page shows when the store cannot be read.
String ReadFailedMessage(const String& error) { return "Failed to read from DB." + EndOfLine() + error; }

}  // namespace

ImagesPage::ImagesPage() {
  SetName("ImagesPage");
  SetWidth(600);
  SetHeight(400);
  SetMinWidth(600);
  SetMinHeight(400);
  SetTitle("Ohne Titel");
  SetLockHorizontal(false);
  SetLockVertical(false);

  Button1 = AddControl(New<WebButton>());
  Place(*Button1, "Button1", 20, 14, 100, 22);
  Button1->SetCaption("Back");
  Button1->SetAutoDisable(false);

  List = AddControl(New<WebListBox>());
  Place(*List, "List", 20, 48, 327, 332);
  List->SetLockLeft(true);
  List->SetLockTop(true);
  List->SetLockBottom(true);
  List->SetColumnCount(2);
  List->SetColumnWidths("*");
  List->SetHasHeading(true);
  List->SetHeading(0, "ID");
  List->SetHeading(1, "Timestamp");
  List->SetListIndex(-1);
  List->SetMinimumRowHeight(22);
  List->SetMultiline(false);
  List->SetPrimaryRowColor(Color(0xFFFFFFu));
  List->SetAlternateRowColor(Color(0xEDF3FEu));

  ImageView1 = AddControl(New<WebImageView>());
  Place(*ImageView1, "ImageView1", 359, 48, 221, 332);
  ImageView1->SetLockLeft(true);
  ImageView1->SetLockTop(true);
  ImageView1->SetLockRight(true);
  ImageView1->SetLockBottom(true);
  ImageView1->SetURL(String());
  ImageView1->SetAlignHorizontal(WebImageView::AlignDefault);
  ImageView1->SetAlignVertical(WebImageView::AlignDefault);
  ImageView1->SetProtectImage(true);

  Button1->SetActionHandler([this](WebButton& b) { Button1_Action(b); });
  List->SetSelectionChangedHandler([this](WebListBox& l) { List_SelectionChanged(l); });
}

void ImagesPage::Event_Shown() {
  WebPage::Event_Shown();
  List->DeleteAllRows();
  Ref<SQLiteDatabase> db = App()->db;
  Ref<RecordSet> rows = db->SQLSelect("select ID, CreationDate from Pictures");
  if (!rows) {
    MsgBox(ReadFailedMessage(db->ErrorMessage()));
    return;
  }
  for (; !rows->IsEOF(); rows->MoveNext()) {
    Ref<DatabaseField> id = rows->Field("ID");
    Ref<DatabaseField> created = rows->Field("CreationDate");
    String stamp;
    if (Ref<Date> date = created ? created->DateValue() : nullptr) {
      stamp = date->ShortDate() + " " + date->ShortTime();
    } else if (created) {
      // Not a date the store writes: shown as it is stored.
      stamp = created->StringValue();
    }
    List->AddRow(id ? id->StringValue() : String(), stamp);
  }
}

void ImagesPage::List_SelectionChanged(WebListBox&) {
  ImageView1->SetPicture(nullptr);
  if (List->ListIndex() < 0) return;
  String id = List->Cell(List->ListIndex(), 0);
  Ref<SQLiteDatabase> db = App()->db;
  // The ID is the text of the store's own integer column, held on the server.
  Ref<RecordSet> rows = db->SQLSelect("select PicData from Pictures where ID=" + id);
  if (!rows) {
    MsgBox(ReadFailedMessage(db->ErrorMessage()));
    return;
  }
  if (rows->IsEOF()) return;
  Ref<DatabaseField> field = rows->Field("PicData");
  String bytes = field ? field->StringValue() : String();
  // Bytes the store holds that are no picture leave the view empty.
  if (WebPicture::MIMETypeOfData(bytes.Bytes()) == "application/octet-stream") return;
  bool png = SameText(String::FromBytes(bytes.Bytes().substr(1, 3)), "PNG");
  ImageView1->SetPicture(New<WebPicture>(bytes, png ? "test.png" : "test.jpg"));
}

void ImagesPage::Button1_Action(WebButton&) { MainPage()->Show(); }

Ref<class ImagesPage> ImagesPage() { return Session()->ImagesPage(); }

}  // namespace kzq::inkvale
