// Folder items: host objects of class "FolderItem" naming a file or folder by
// its native path (UTF-8). Plug-ins read the path with REALpathFromFolderItem.
// Properties: "NativePath" (String), "Name" (String), "Exists" (Boolean).
// Method: "TrueItem(Index as integer) as Folderitem" (the index-th entry of a
// folder, from 1, in name order; nil when there is none).
#pragma once

#include <string>
#include <string_view>

#include "Host/HostTypes.h"

namespace kzq {

REALobject NewFolderItem(std::string_view nativePath);  // owned
bool IsFolderItem(REALobject o);
std::string FolderItemPath(REALobject item);  // empty for null

}  // namespace kzq
