// The look every list of Consolo shares (SetUpList of the list viewers) as
// one setting of a control table row: the heading row shown with the given
// headings, single-line rows at least 22 pixels high, white rows alternating
// with EDF3FE, no row selected.
//
//   List = Add<WebListBox>("List", {20, 48, 560, 332}, Anchor::All,
//                          ListColumns({"Key", "Value"}, "30%,70%"));
#pragma once

#include <initializer_list>
#include <vector>

#include "Consolo/Core/ListViewer.h"
#include "Library/Text.h"
#include "Web/WebListBox.h"

namespace kzq::consolo {

struct ListColumns {
  ListColumns(std::initializer_list<const char*> headings, const char* widths) : headings(headings), widths(widths) {}
  void operator()(WebListBox& list) const { SetUpList(list, headings, widths); }
  std::vector<const char*> headings;
  String widths;
};

}  // namespace kzq::consolo
