/*
 * Represents files and folders as objects that hold a path string and ask the file system anew at
 * each call. GetName, GetExists and TrueItem start from FolderItemPath, which copies the path out,
 * while PathFromFolderItem hands out the stored string itself with an added lock. Children found
 * by TrueItem become new items through NewFolderItem. InstallFolderItemServices must run first,
 * because it creates the class the others test against.
 */
#include "Host/FolderItems.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

constexpr uint32_t kUTF8 = 0x08000100;

struct FolderItemData {
  REALstring path;  // owned; null for an item without a path
};

ClassInfo* gFolderItem = nullptr;

FolderItemData* Data(REALobject o) {
  return IsFolderItem(o) ? reinterpret_cast<FolderItemData*>(gFolderItem->Data(o)) : nullptr;
}

void Destruct(REALobject o) {
  FolderItemData* d = Data(o);
  // Gives back the item's own lock; strings handed out earlier have their own and stay valid.
  UnlockString(d->path);
  d->path = nullptr;
}

// The item's native path, owned by the caller; nil when it has none.
REALstring PathFromFolderItem(REALobject item) {
  FolderItemData* d = Data(item);
  if (d == nullptr) return nullptr;
  // The item keeps its reference and the caller gets a second one to release.
  LockString(d->path);
  return d->path;
}

REALstring GetNativePath(REALobject o, intptr_t) { return PathFromFolderItem(o); }

REALstring GetName(REALobject o, intptr_t) {
  const std::string path = FolderItemPath(o);
  if (path.empty()) return nullptr;
  // Trailing slashes are dropped but the last character is kept: "/usr/lib/" gives "lib", and "/"
  // stays "/".
  std::string_view name(path);
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos && name.size() > 1) name.remove_prefix(slash + 1);
  return NewString(name, kUTF8);
}

RBBoolean GetExists(REALobject o, intptr_t) {
  const std::string path = FolderItemPath(o);
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as not existing. An empty
  // path is answered without asking the system.
  return !path.empty() && stat(path.c_str(), &st) == 0 ? 1 : 0;
}

// Indexes start at 1. Null comes back for an index outside the list, an item without a path, or a
// folder that cannot be opened, which simply leaves the list empty.
REALobject TrueItem(REALobject o, int32_t index) {
  const std::string path = FolderItemPath(o);
  if (path.empty() || index < 1) return nullptr;
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order, so the names are sorted by byte value to make an index mean the
  // same entry from call to call while the folder is unchanged. Upper case therefore comes before
  // lower case.
  std::sort(names.begin(), names.end());
  if (static_cast<size_t>(index) > names.size()) return nullptr;
  std::string child = path;
  // The root path already ends in a slash, so "/" and "usr" join to "/usr".
  if (child.back() != '/') child += '/';
  return NewFolderItem(child + names[static_cast<size_t>(index) - 1]);
}

void AddProperty(const char* name, const char* type, void* getter) {
  PropertyInfo p;
  p.name = name;
  p.type = type;
  p.getter = getter;
  p.owner = gFolderItem;
  gFolderItem->properties.push_back(p);
}

}  // namespace

REALobject NewFolderItem(std::string_view nativePath) {
  REALobject o = ObjectSpace::Get().NewInstance(gFolderItem);
  if (FolderItemData* d = Data(o)) d->path = NewString(nativePath, kUTF8);
  return o;
}

bool IsFolderItem(REALobject o) {
  return o != nullptr && gFolderItem != nullptr && o->cls != nullptr && o->cls->IsA(gFolderItem);
}

// A copy, so it stays valid after the item is gone. Other objects give an empty string, the same
// as an item without a path.
std::string FolderItemPath(REALobject item) {
  FolderItemData* d = Data(item);
  return d != nullptr ? std::string(StringBytes(d->path)) : std::string();
}

void InstallFolderItemServices(Host& host) {
  // The class must exist before AddProperty, which writes into gFolderItem and registers getters
  // without setters.
  gFolderItem = ObjectSpace::Get().AddClass("FolderItem", "", sizeof(FolderItemData));
  gFolderItem->hostDestructor = &Destruct;
  AddProperty("NativePath", "String", reinterpret_cast<void*>(&GetNativePath));
  AddProperty("Name", "String", reinterpret_cast<void*>(&GetName));
  AddProperty("Exists", "Boolean", reinterpret_cast<void*>(&GetExists));
  gFolderItem->methods.push_back(
      {"TrueItem(Index as integer) as Folderitem", "trueitem", reinterpret_cast<void*>(&TrueItem), false});
  // The same function backs the NativePath property, so both give the caller a reference to
  // release.
  host.Provide("REALpathFromFolderItem", reinterpret_cast<void*>(&PathFromFolderItem));
}

}  // namespace kzq
