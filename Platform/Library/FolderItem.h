// FolderItem: a file or folder by its native path, existing or not.
//
// An item made by GetFolderItem, Child, Item or Parent looks through a
// symbolic link at its target; one made by TrueChild or TrueItem is the link
// itself (its Directory, Length, dates and permissions are the link's, and
// setting its Permissions is refused). Nothing is cached but a folder's list
// of entries, which Count reads anew.
//
// Names that come from outside (Child, TrueChild, assigning Name) are one
// path component: an empty name, ".", "..", or a name holding "/" or a NUL
// byte is refused. A rename never replaces an existing item.
//
// An item's path is normal as written; where it lies as the system sees it
// (links followed) is ResolvedPath(), and IsWithin() tells whether it lies
// in a folder as the system resolves both: the test for keeping a browser of
// files inside one folder.
//
// Status() reads at one look what Exists, Directory, Length, the dates and
// Permissions read one look each; FolderEntries reads a folder's entries one
// at a time with the status of each, for listing a large folder a part at a
// time.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Library/Date.h"
#include "Library/Introspection.h"
#include "Library/Text.h"

namespace kzq {

class FolderItem : public Object {
  KZQ_OBJECT(FolderItem, Object)
  // The absolute native path, made normal ("." and ".." segments and double
  // slashes removed, links not resolved).
  explicit FolderItem(const std::string& nativePath, bool followLinks = true);
  FolderItem(const FolderItem& other);

  String Name() const;
  // Renames the item within its folder. A refused name or a failing rename
  // leaves the item as it was and sets LastErrorCode (no exception).
  void SetName(const String& name);
  String NativePath() const { return String(path_); }
  const std::string& Path() const { return path_; }
  // False for an item made by TrueChild or TrueItem (the link itself).
  bool FollowsLinks() const { return follow_; }
  String DisplayName() const { return Name(); }

  bool Exists() const;
  bool Directory() const;
  bool IsAlias() const;  // a symbolic link
  bool IsReadable() const;
  bool IsWriteable() const;
  int64_t Length() const;  // bytes; 0 for a folder or a missing item
  Ref<Date> ModificationDate() const;  // nil when unknown
  Ref<Date> CreationDate() const;      // nil when the file system keeps none
  int32_t Permissions() const;         // the Unix permission bits; 0 when missing
  // Sets the permission bits; a failure sets LastErrorCode.
  void SetPermissions(int32_t bits);
  // errno of the last failed operation on this item, 0 after a success.
  int32_t LastErrorCode() const { return lastError_; }

  // What the getters above tell of an item, read at one look: a missing item
  // does not exist, is no folder, has length 0, no dates and permissions 0;
  // a folder has length 0; an item on a file system that keeps no creation
  // date has none.
  struct Info {
    bool exists = false;
    bool directory = false;
    int64_t length = 0;
    bool hasModificationDate = false;
    bool hasCreationDate = false;
    double modificationTime = 0;  // seconds since 1970, as Date::FromUnixTime takes them
    double creationTime = 0;
    int32_t permissions = 0;
    Ref<Date> ModificationDate() const;  // nil when it has none
    Ref<Date> CreationDate() const;
  };
  // The item's status as its getters read it, links followed unless the
  // item is the link itself (TrueChild, TrueItem).
  Info Status() const;
  // The status of the entry `name` of the folder open as `folderFD`, the
  // entry itself when it is a link (as TrueChild's item would read it).
  static Info StatusAt(int folderFD, const char* name);

  // The folder holding the item; nil for "/".
  Ref<FolderItem> Parent() const;
  // The entry of this folder named so. Raises IOException for a name that is
  // not one path component.
  Ref<FolderItem> Child(const String& name) const;
  Ref<FolderItem> TrueChild(const String& name) const;
  // Entries (without "." and ".."), in the order the folder yields them;
  // a folder that cannot be opened or read sets LastErrorCode (and counts
  // the entries read before the failure).
  int32_t Count() const;
  Ref<FolderItem> Item(int32_t index) const;      // from 1; nil outside 1..Count
  Ref<FolderItem> TrueItem(int32_t index) const;  // from 1, links not followed

  // Removes a file, a link or an empty folder; a failure sets LastErrorCode.
  void Delete();
  // Makes the folder (its parent must exist); a failure sets LastErrorCode.
  void CreateAsFolder();

  // The item's path as the system resolves it (ResolvePath); links are
  // followed in the last component too unless followFinalLink is false.
  // Empty when it cannot be resolved.
  String ResolvedPath(bool followFinalLink = true) const;
  // True when the item, resolved, is `folder` (resolved) or lies below it,
  // compared by whole path components: a sibling whose name begins with the
  // folder's name is not below it. A folder reached under another spelling
  // of its name (a file system that ignores letter case) counts as the same
  // folder. False for nil, and whenever either path cannot be resolved.
  bool IsWithin(const Ref<FolderItem>& folder, bool followFinalLink = true) const;

 private:
  void ReadEntries() const;
  std::string path_;
  bool follow_ = true;
  mutable int32_t lastError_ = 0;
  mutable std::vector<std::string> entries_;
  mutable bool entriesRead_ = false;
};

// The entries of a folder as it yields them (without "." and ".."), the
// same that Count and TrueItem give, read one at a time with the status of
// each (FolderItem::StatusAt, one look per entry) while the folder stays
// open: for listing a large folder a part at a time. A folder that cannot be
// opened or read (missing, a file, no permission, no descriptor to be had)
// has no entries, or none after those read before the failure; Error then
// says why. Not copyable; the folder is closed with it.
class FolderEntries {
 public:
  explicit FolderEntries(const std::string& folderPath);
  ~FolderEntries();
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;

  // The next entry's name (its bytes as the file system has them) and
  // status; false once there are no more.
  bool Next(std::string& name, FolderItem::Info& info);
  // errno of the failure to open the folder or to read its next entry; 0
  // while there is none. ErrorText: the system's text for it ("Too many
  // open files"), empty while there is none.
  int Error() const { return error_; }
  String ErrorText() const;

 private:
  DIR* dir_ = nullptr;
  int error_ = 0;
};

// Path modes of GetFolderItem.
enum PathMode : int32_t {
  kPathModeDefault = 0,  // a name relative to the application folder ("" is that folder) or an absolute path
  kPathModeShell = 1,    // the same, as the shell writes it
  kPathModeURL = 2,      // "file://" URL
  kPathModeNative = 3,   // an absolute native path
};

// The item for a path. Raises UnsupportedFormatException for a path that
// cannot be read in the mode (a native path that is not absolute, an empty
// native path, a NUL byte, bytes that are not valid UTF-8, a URL of another
// scheme); nil when the path's folder does not exist. A ".." segment is
// applied as the system applies it: to the folder that the path before it
// resolves to, links followed ("/a/link/.." is the folder holding the link's
// target); "." segments and double slashes are dropped.
Ref<FolderItem> GetFolderItem(const String& path, int32_t mode = kPathModeDefault);

// A path as the system resolves it: made absolute (against the working
// folder), every symbolic link followed and every "." and ".." applied, as
// far as the path exists; a trailing part that does not exist is taken as
// written, with its "." and ".." applied (a ".." that leads back to an
// existing folder resumes resolving there). With followFinalLink false a
// link in the last component is left as it is. Empty when the system could
// not resolve it either: a loop of links, a folder that may not be searched,
// a name too long.
std::string ResolvePath(const std::string& path, bool followFinalLink = true);
// True when `path`, resolved, is `folder` (resolved) or lies below it; the
// test of FolderItem::IsWithin on paths.
bool PathIsWithin(const std::string& path, const std::string& folder, bool followFinalLink = true);

// The application's folder: the folder of the executable unless set.
Ref<FolderItem> ApplicationFolder();
void SetApplicationFolder(const std::string& nativePath);  // empty: back to the executable's
// The executable itself.
Ref<FolderItem> ExecutableFile();

}  // namespace kzq
