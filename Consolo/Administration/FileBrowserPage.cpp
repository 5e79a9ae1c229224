/*
 * Shows one folder at a time in a list and lets the rows be opened, downloaded, renamed or given
 * new permissions. The first opening, a double-clicked folder, a typed path and update() all end
 * in Dir, which tests the folder, sets Current and starts ListSlice. ListSlice and PostSlice then
 * take turns until the entries run out. Row actions go the other way: they turn the selected row's
 * tag back into an item through Current, so Current and the rows must change together. Download,
 * renaming and permission setting repeat the folder test themselves before they touch the disk.
 */
#include "Consolo/Administration/FileBrowserPage.h"

#include <cerrno>

#include "Web/ListLook.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/Styles.h"
#include "Consolo/Core/UtilModule.h"
#include "Library/RuntimeExceptions.h"
#include "Library/Text.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(FileBrowserPage, "FileBrowserPage", KZQ_PROPERTY(Current))

namespace {

const char* const kOutsideMessage = "Please don't move out of the app folder.";

// A nil date gives an empty cell.
String DateText(const Ref<Date>& date) { return date ? date->SQLDateTime() : String(); }

// What an action on an entry says when the entry went after it was listed.
String GoneMessage(const Ref<FolderItem>& item) { return "The file " + item->Name() + " no longer exists."; }

// What the list says of a folder that cannot be opened or read, with the system's reason.
String UnreadableMessage(const Ref<FolderItem>& folder, const String& reason) {
  return "The folder " + (folder ? folder->NativePath() : String()) + " cannot be read: " + reason + ".";
}

// A name for Rename: one path component.
bool IsOneName(const String& name) {
  const std::string n = name.ToUTF8();
  // A zero byte is refused because system calls end a path there: "a", zero, "b" would name the
  // file "a".
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

}  // namespace

FileBrowserPage::FileBrowserPage() {
  Setup({.title = "File Browser", .width = 788, .height = 606, .minWidth = 600,
         .minHeight = 400});
  const Anchor bottomLeft = Anchor::Left | Anchor::Bottom;

  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{1}, Caption("Back"), BackAction());
  Path = Add<WebTextField>("Path", {132, 14, 636, 22}, Layer{5}, Anchor::Left | Anchor::Top | Anchor::Right, Text(""),
                           On<Event::KeyPressed>(this, &FileBrowserPage::Path_KeyPressed));
  // Columns count from 0 elsewhere: Event_Open aligns column 1 (Size) and PermissionsButton_Action
  // rewrites column 4 (Permissions). A change of order here must be made there and in AddRow too.
  List = Add<WebListBox>("List", {20, 48, 748, 500}, Layer{2}, Anchor::All,
                         ListLook({"Name", "Size", "Modification Date", "Creation Date", "Permissions"},
                                     "*,100,160,160,100"),
                         On<Event::DoubleClick>(this, &FileBrowserPage::List_DoubleClick),
                         On<Event::SelectionChanged>(this, &FileBrowserPage::List_SelectionChanged));
  DownloadButton = Add<WebButton>("DownloadButton", {20, 564, 100, 22}, Layer{3}, bottomLeft, Caption("Download"),
                                  On<Event::Action>(this, &FileBrowserPage::DownloadButton_Action));
  UploadButton = Add<WebButton>("UploadButton", {132, 564, 100, 22}, Layer{4}, bottomLeft, Caption("Upload"),
                                On<Event::Action>(this, &FileBrowserPage::UploadButton_Action));
  PermissionInput = Add<WebTextField>("PermissionInput", {244, 564, 41, 22}, Layer{7}, bottomLeft, Text("755"),
                                      AriaLabel("Permissions"));
  PermissionsButton = Add<WebButton>("PermissionsButton", {297, 564, 125, 22}, Layer{8}, bottomLeft,
                                     Caption("Set Permission"),
                                     On<Event::Action>(this, &FileBrowserPage::PermissionsButton_Action));
  NewNameField = Add<WebTextField>("NewNameField", {434, 564, 150, 22}, Layer{10}, bottomLeft, Text(""),
                                   AriaLabel("New Name"));
  RenameButton = Add<WebButton>("RenameButton", {596, 564, 100, 22}, Layer{9}, bottomLeft, Caption("Rename"),
                                On<Event::Action>(this, &FileBrowserPage::RenameButton_Action));
  UploadDialog1 = Add<UploadDialog>("UploadDialog1", {140, 140, 300, 300}, Layer{6}, Anchor::None, Caption("Upload"),
                                    [](UploadDialog& dialog) {
                                      dialog.SetType(WebDialog::TypePalette);
                                      dialog.SetResizable(true);
                                      dialog.SetMinWidth(0);
                                      dialog.SetMinHeight(0);
                                    });
}

bool FileBrowserPage::InApplicationFolder(const Ref<FolderItem>& item, bool followFinalLink) {
  // A nil item counts as outside, so callers may pass the result of Parent() or an unset Current
  // unchecked.
  return item && item->IsWithin(GetFolderItem("", kPathModeDefault), followFinalLink);
}

FileBrowserPage::~FileBrowserPage() = default;

void FileBrowserPage::Event_Open() {
  AdminOnlyPage::Event_Open();
  List->SetColumnStyle(1, RightAlignedTextStyle());
  Dir(GetFolderItem("", kPathModeDefault));
}


void FileBrowserPage::Dir(const Ref<FolderItem>& folder) {
  // The test comes before any change, so a refused folder leaves the rows, Current and a running
  // listing as they were.
  if (!InApplicationFolder(folder)) {
    MsgBox(kOutsideMessage);
    return;
  }
  // Must come before Current changes: a slice still waiting for the old folder would add its names
  // here, and RowItem would look them up in the wrong folder.
  StopListing();
  Path->SetText(folder->NativePath());
  Current = folder;
  UploadDialog1->folder = folder;
  List->DeleteAllRows();
  // The application folder gets this row too; choosing it there is refused by the test above. With
  // a parent, ".." is row 0 and "." row 1, which List_SelectionChanged counts on.
  if (Ref<FolderItem> parent = folder->Parent()) Add("..", parent);
  Add(".", folder);
  listing_ = std::make_unique<FolderEntries>(folder->Path());
  ListSlice();
}

void FileBrowserPage::ListSlice() {
  const auto end = std::chrono::steady_clock::now() + kListSlice;
  std::string name;
  FolderItem::Info info;
  // Next returns false at the end of the folder and on a failure alike; Error() below tells them
  // apart.
  for (int listed = 0; listing_->Next(name, info);) {
    AddRow(String(name), info);
    if (info.directory) List->SetCellStyle(List->LastIndex(), 0, BoldStyle());
    // Tested after the row is added, so each slice moves on by at least one entry even if a single
    // look outlasts the time. By count alone, 2,500 entries take three slices: 1,000, 1,000 and
    // 500.
    if (++listed >= kListSliceEntries || std::chrono::steady_clock::now() >= end) return PostSlice();
  }
  // A folder that is not there, or a file, lists no entries and says
  // nothing; one that cannot be opened or read says why.
  const int error = listing_->Error();
  const String reason = listing_->ErrorText();
  listing_ = nullptr;
  if (error != 0 && error != ENOENT && error != ENOTDIR) MsgBox(UnreadableMessage(Current, reason));
}

void FileBrowserPage::PostSlice() {
  // If the post is refused no further slice will come, so the listing is dropped; otherwise
  // Listing() would stay true.
  if (!listings_.Post(*this, [this] {
        if (listing_) ListSlice();
      }))
    listing_ = nullptr;
}

void FileBrowserPage::StopListing() {
  listings_.Stop();
  listing_ = nullptr;
}

void FileBrowserPage::Add(const String& name, const Ref<FolderItem>& item) { AddRow(name, item->Status()); }

void FileBrowserPage::AddRow(const String& name, const FolderItem::Info& info) {
  // Permissions are shown in octal: 493 appears as 755.
  List->AddRow(std::vector<String>{name, info.directory ? String("Directory") : FormatByteSize(info.length),
                                   DateText(info.ModificationDate()), DateText(info.CreationDate()),
                                   Oct(info.permissions)});
  List->SetRowTag(List->LastIndex(), name);
}

Ref<FolderItem> FileBrowserPage::RowItem(int32_t row) const {
  if (!Current || row < 0 || row >= List->RowCount()) return nullptr;
  const Variant tag = List->RowTag(row);
  // Checked before StringValue, so that a row without a text tag yields nil.
  if (tag.Type() != VarType::kString) return nullptr;
  const String name = tag.StringValue();
  if (name == "..") return Current->Parent();
  if (name == ".") return Current;
  try {
    return Current->TrueChild(name);
  } catch (const IOException&) {
    return nullptr;  // not one name: no entry of a folder is named so
  }
}

Ref<FolderItem> FileBrowserPage::SelectedItem() const { return RowItem(List->ListIndex()); }

void FileBrowserPage::List_SelectionChanged(WebListBox&) {
  Ref<FolderItem> item = SelectedItem();
  const bool isFile = item && !item->Directory();
  DownloadButton->SetEnabled(isFile);
  PermissionsButton->SetEnabled(static_cast<bool>(item));
  // Leaves out rows 0 and 1, the folder's parent and the folder itself.
  RenameButton->SetEnabled(item && List->ListIndex() >= 2);
}

void FileBrowserPage::List_DoubleClick(WebListBox&, int32_t, int32_t, const WebMouseEvent&) {
  // The row comes from the selection, not from the event's coordinates.
  Ref<FolderItem> item = SelectedItem();
  if (!item) return;
  if (item->Directory()) {
    Dir(item);
  } else {
    Download(item);
  }
}

void FileBrowserPage::DownloadButton_Action(WebButton&) {
  Ref<FolderItem> item = SelectedItem();
  if (item && !item->Directory()) Download(item);
}

void FileBrowserPage::Download(const Ref<FolderItem>& item) {
  // Links are followed here, so a link inside the folder that leads out of it is refused.
  if (!InApplicationFolder(item)) return;
  if (!item->Exists()) {
    MsgBox(GoneMessage(item));
    return;
  }
  // Read from disk as the browser fetches it; the page keeps the reference only.
  Ref<WebFile> file;
  try {
    file = WebFile::Open(item, false);
  } catch (const IOException&) {
    // Gone between the look and the opening; a file that is there but
    // cannot be read goes on to the session's handling.
    if (item->Exists()) throw;
    MsgBox(GoneMessage(item));
    return;
  }
  file->SetForceDownload(true);
  // The local reference ends with this method, while the browser fetches the URL later.
  Downloads.push_back(file);
  ShowURL(file->URL(), false);
}

// The dialog already has its target: Dir sets its folder with each listing.
void FileBrowserPage::UploadButton_Action(WebButton&) { UploadDialog1->Show(); }

void FileBrowserPage::Path_KeyPressed(WebTextControl& sender, const WebKeyEvent& details) {
  if (details.KeyCode != 13) return;
  Ref<FolderItem> item;
  try {
    item = GetFolderItem(sender.Text(), kPathModeNative);
  } catch (const UnsupportedFormatException&) {
    MsgBox("Invalid Path!");
    return;
  }
  if (!item) return;
  // Any path may be typed, since Dir tests it and then writes the folder's native path back into
  // the field.
  Dir(item);
}

void FileBrowserPage::PermissionsButton_Action(WebButton&) {
  const String text = PermissionInput->Text();
  const int32_t value = static_cast<int32_t>(Val("&o" + text));
  // The text must survive the trip through a number: "755" becomes 493 and then "755" again. "789"
  // cannot come back the same, as octal has no 8 or 9, and "0755" fails on its length.
  if (!(text.Len() == 3 && text == Oct(value))) {
    MsgBox("Please enter permissions as a three digit number with values from 0 to 7.");
    PermissionInput->SetText(Oct(value));
    PermissionInput->SetFocus();
    return;
  }
  Ref<FolderItem> item = SelectedItem();
  if (!item || !InApplicationFolder(item)) return;
  if (!item->Exists()) {
    MsgBox(GoneMessage(item));
    return;
  }
  item->SetPermissions(value);
  // Shows what the item reports after the change, not the number typed.
  List->SetCell(List->ListIndex(), 4, Oct(item->Permissions()));
}

void FileBrowserPage::RenameButton_Action(WebButton&) {
  const String name = NewNameField->Text();
  if (name.IsEmpty()) {
    MsgBox("Please enter a file name.");
    return;
  }
  Ref<FolderItem> item = SelectedItem();
  if (!item) return;
  if (!IsOneName(name)) {
    MsgBox("Please enter a file name, not a path.");
    return;
  }
  // The entry itself must lie in the application's folder, in a folder that
  // does too: never the application folder, nor anything above it.
  Ref<FolderItem> parent = item->Parent();
  // Renaming acts on a link itself, not its target, hence false. The parent test shuts out the top
  // folder: with the application in /srv/app, that item passes the first test but its parent /srv
  // fails the second.
  if (!InApplicationFolder(item, false) || !InApplicationFolder(parent)) {
    MsgBox(kOutsideMessage);
    return;
  }
  if (!item->Exists()) {
    MsgBox(GoneMessage(item));
    return;
  }
  item->SetName(name);
  const int32_t row = List->ListIndex();
  List->SetCell(row, 0, item->Name());
  // The row goes on standing for the item under its new name ("." and ".."
  // stand for Current and its parent, whatever their names).
  const String tag = List->RowTag(row).StringValue();
  // With the old name left as the tag, RowItem would look for an entry that is gone.
  if (tag != "." && tag != "..") List->SetRowTag(row, item->Name());
}

// Rows are built anew, and before a first listing Current is nil and Dir refuses it.
void FileBrowserPage::update() { Dir(Current); }

// The word class is needed because functions of the same name hide the type.
Ref<class FileBrowserPage> Session::FileBrowserPage() { return PageInstance<class FileBrowserPage>(); }

Ref<class FileBrowserPage> FileBrowserPage() { return Session()->FileBrowserPage(); }

}  // namespace kzq::consolo
