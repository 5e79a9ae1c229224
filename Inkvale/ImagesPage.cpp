#include "Inkvale/ImagesPage.h"

#include <limits>

#include "Inkvale/App.h"
#include "Inkvale/MainPage.h"
#include "Inkvale/Session.h"
#include "Web/ListLook.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(ImagesPage, "ImagesPage")

namespace {

// The text the page shows when the store cannot be read.
String ReadFailedMessage(const String& error) { return "Failed to read from DB." + EndOfLine() + error; }

}  // namespace

ImagesPage::ImagesPage() {
  Setup({.title = "Ohne Titel", .width = 600, .height = 400, .minWidth = 600, .minHeight = 400});

  Button1 = Add<WebButton>("Button1", {20, 14, 100, 22}, Caption("Back"),
                           On<Event::Action>(this, &ImagesPage::Button1_Action));
  List = Add<WebListBox>("List", {20, 48, 327, 332}, Anchor::Left | Anchor::Top | Anchor::Bottom,
                         ListLook({"ID", "Timestamp"}, "*"),
                         On<Event::SelectionChanged>(this, &ImagesPage::List_SelectionChanged));
  ImageView1 = Add<WebImageView>("ImageView1", {359, 48, 221, 332}, Anchor::All, PlainImageView,
                                 AriaLabel("Signature"));
}

void ImagesPage::Event_Shown() {
  WebPage::Event_Shown();
  StopListing();
  List->DeleteAllRows();
  // The rows the table holds now, in the order of the table (ID, its row
  // id): the slices read them by ID up to the last one.
  Ref<RecordSet> last = App()->db->SQLSelect("select max(ID) as Last from Pictures");
  if (!last) return ReadFailed();
  Ref<DatabaseField> field = last->IsEOF() ? nullptr : last->Field("Last");
  if (!field || field->IsNull()) return;
  lastRow_ = field->Int64Value();
  listedUpTo_ = std::numeric_limits<int64_t>::min();
  listing_ = true;
  ListSlice();
}

void ImagesPage::Event_Hidden() {
  WebPage::Event_Hidden();
  // The list is read anew when the page is shown again.
  StopListing();
}

void ImagesPage::ListSlice() {
  const auto end = std::chrono::steady_clock::now() + kListSlice;
  Ref<SQLiteDatabase> db = App()->db;
  Ref<PreparedSQLStatement> statement = db->Prepare(kListPicturesStatement);
  Ref<RecordSet> rows =
      statement ? statement->SQLSelect({Variant(listedUpTo_), Variant(lastRow_), Variant(kListSliceRows)}) : nullptr;
  if (!rows) return ReadFailed();
  int32_t listed = 0;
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
    listedUpTo_ = id ? id->Int64Value() : listedUpTo_;
    if (++listed >= kListSliceRows || (listed >= kListSliceLeast && std::chrono::steady_clock::now() >= end)) break;
  }
  // A slice that found fewer rows than it may list has reached the last row.
  if (listed < kListSliceRows && rows->IsEOF()) {
    listing_ = false;
    return;
  }
  PostSlice();
}

void ImagesPage::PostSlice() {
  if (!listings_.Post(*this, [this] {
        if (listing_) ListSlice();
      }))
    listing_ = false;
}

void ImagesPage::StopListing() {
  listings_.Stop();
  listing_ = false;
}

void ImagesPage::ReadFailed() {
  StopListing();
  MsgBox(ReadFailedMessage(App()->db->ErrorMessage()));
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
