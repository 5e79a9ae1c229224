// The look every list of Consolo shares, as one setting of a control table
// row: the heading row shown with the given headings, single-line rows at
// least 22 pixels high, white rows alternating with EDF3FE, no row selected.
//
//   List = Add<WebListBox>("List", {20, 48, 560, 332}, Anchor::All,
//                          ListColumns({"Key", "Value"}, "30%,70%"));
#pragma once

#include <initializer_list>
#include <vector>

#include "Library/Text.h"
#include "Web/WebListBox.h"

namespace kzq::consolo {

struct ListColumns {
  ListColumns(std::initializer_list<const char*> headings, const char* widths) : widths(widths) {
    for (const char* heading : headings) this->headings.emplace_back(heading);
  }
  void operator()(WebListBox& list) const {
    list.SetColumnCount(static_cast<int32_t>(headings.size()));
    for (size_t i = 0; i < headings.size(); ++i) list.SetHeading(static_cast<int32_t>(i), headings[i]);
    list.SetColumnWidths(widths);
    list.SetHasHeading(true);
    list.SetMinimumRowHeight(22);
    list.SetMultiline(false);
    list.SetPrimaryRowColor(Color(0xFFFFFFu));
    list.SetAlternateRowColor(Color(0xEDF3FEu));
    list.SetListIndex(-1);
  }
  std::vector<String> headings;
  String widths;
};

}  // namespace kzq::consolo
