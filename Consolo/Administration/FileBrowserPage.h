// The administrators' file browser over the application's folder (the
// folder that holds the executable) and everything below it: one folder at
// a time, with its parent (".."), itself (".") and its entries; going into
// folders and up, to a path typed in the path field, downloading a file,
// uploading into the folder shown (UploadDialog1), setting permissions and
// renaming.
//
// Nothing outside the application's folder is listed, downloaded, renamed,
// or has its permissions set: an item passes when its path, resolved as the
// system resolves it (links followed, "." and ".." applied, a missing tail
// taken as written), is the application folder or lies below it by whole
// path components (FolderItem::IsWithin). The application folder is asked
// for anew each time.
//
// A folder is listed a slice of entries at a time, one slice at each turn
// of the event loop, so that other sessions are served while a large folder
// is listed; each entry is looked at once (FolderEntries) and its row made
// from that look. A row keeps the entry's name as its tag, not an item: the
// actions of a row find its item anew in Current when they run (RowItem).
// Listing another folder stops a listing that has not ended; leaving the
// page does not, so that the page shown again shows the folder whole and
// lists nothing anew. A folder that cannot be opened or read (no
// permission, no descriptor to be had) gets "The folder PATH cannot be
// read: REASON." with the system's reason, after the rows read before the
// failure; one that is not there, or a file, lists no entries and says
// nothing.
//
// Downloads are served from disk as the browser fetches them; the page keeps
// a reference to each one it prepared (Downloads) for the life of the
// session, never the file's contents.
//
// An entry that went after it was listed (removed or moved by someone else)
// gets "The file NAME no longer exists." from Download, Rename and Set
// Permission, and nothing else happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Consolo/Administration/UploadDialog.h"
#include "Consolo/Core/AdminOnlyPage.h"
#include "Library/FolderItem.h"
#include "Web/PageSlices.h"
#include "Web/WebButton.h"
#include "Web/WebFile.h"
#include "Web/WebListBox.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class FileBrowserPage : public AdminOnlyPage {
  KZQ_OBJECT(FileBrowserPage, AdminOnlyPage)
  FileBrowserPage();
  // The surface's Add<T> for controls beside the page's own Add.
  using WebSurface::Add;

  Ref<WebButton> BackButton;
  Ref<WebTextField> Path;
  Ref<WebListBox> List;
  Ref<WebButton> DownloadButton;
  Ref<WebButton> UploadButton;
  Ref<WebTextField> PermissionInput;
  Ref<WebButton> PermissionsButton;
  Ref<WebTextField> NewNameField;
  Ref<WebButton> RenameButton;
  Ref<UploadDialog> UploadDialog1;
  // The folder the list shows; nil until the first listing.
  Ref<FolderItem> Current;
  // Every download the page prepared, in order, kept until the session ends.
  std::vector<Ref<WebFile>> Downloads;

  void List_DoubleClick(WebListBox& sender, int32_t x, int32_t y, const WebMouseEvent& details);
  void List_SelectionChanged(WebListBox& sender);
  void DownloadButton_Action(WebButton& sender);
  void UploadButton_Action(WebButton& sender);
  void Path_KeyPressed(WebTextControl& sender, const WebKeyEvent& details);
  void PermissionsButton_Action(WebButton& sender);
  void RenameButton_Action(WebButton& sender);
  // Lists the folder when it passes the confinement test.
  void Dir(const Ref<FolderItem>& folder);
  // Appends one row for the item, shown under `name`.
  void Add(const String& name, const Ref<FolderItem>& item);
  // Offers the file to the browser as a download, when it passes the confinement test.
  void Download(const Ref<FolderItem>& item);
  // Lists Current again.
  void update();

  // Whether the item lies in the application's folder (or is it); with
  // followFinalLink false a link is taken where it lies, not where it leads.
  static bool InApplicationFolder(const Ref<FolderItem>& item, bool followFinalLink = true);

  // Whether the entries of Current are still being listed.
  bool Listing() const { return static_cast<bool>(listing_); }
  // How long one slice of a listing holds the event loop at most, and the
  // most entries it lists.
  static constexpr std::chrono::milliseconds kListSlice{8};
  static constexpr int kListSliceEntries = 1000;

  ~FileBrowserPage() override;

 protected:
  void Event_Open() override;

 private:
  // The item of the selected row, nil when no row is selected or it has none.
  Ref<FolderItem> SelectedItem() const;
  // The item a row stands for: its name's entry of Current; Current itself
  // for "." and its parent for "..". Nil for a row without a name.
  Ref<FolderItem> RowItem(int32_t row) const;
  // Appends the row of an item looked at as `info`, its name as its tag.
  void AddRow(const String& name, const FolderItem::Info& info);
  // Lists entries until the folder ends or the slice is over; then posts the next slice.
  void ListSlice();
  void PostSlice();
  // Stops the listing (its folder is closed).
  void StopListing();

  std::unique_ptr<FolderEntries> listing_;  // the entries being listed; nil when none
  PageSlices listings_;                     // a slice of an earlier listing stops
};

// The current session's FileBrowserPage, made on first use.
Ref<class FileBrowserPage> FileBrowserPage();

}  // namespace kzq::consolo
