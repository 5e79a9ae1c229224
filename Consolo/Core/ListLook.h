// The look every list of Consolo shares: the platform's ListLook (the
// heading row shown with the given headings, single-line rows at least 22
// pixels high, white rows alternating with EDF3FE, no row selected), under
// the name the console's control tables use.
//
//   List = Add<WebListBox>("List", {20, 48, 560, 332}, Anchor::All,
//                          ListColumns({"Key", "Value"}, "30%,70%"));
#pragma once

#include "Web/ListLook.h"

namespace kzq::consolo {

using ListColumns = ListLook;

}  // namespace kzq::consolo
