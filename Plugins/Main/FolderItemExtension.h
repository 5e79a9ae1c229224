// The methods with which the Main plug-in extends the host class
// "folderitem": names without and with their extension, the display path,
// the file's read-write state, and volume and Mac OS members that answer
// -1, nil or refuse on Linux.
#pragma once

#include "Support/Definitions.h"

namespace kzq::main {

REALclassDefinition& FolderItemExtension();

}  // namespace kzq::main
