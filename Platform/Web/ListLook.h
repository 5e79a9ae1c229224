// The look the applications' lists share, as one setting of a control
// table row: the columns with their headings (the heading row shown when
// one of them is named) and widths, single-line rows at least 22 pixels high,
// white rows alternating with EDF3FE, no row selected. Multiline(height)
// gives rows of several lines at least that high instead.
//
//   List = Add<WebListBox>("List", {20, 48, 560, 332}, Anchor::All, ListLook({"Key", "Value"}, "30%,70%"));
#pragma once

#include <cstdint>
#include <vector>

#include "Web/WebListBox.h"

namespace kzq {

struct ListLook {
  ListLook(std::vector<const char*> headings, String widths)
      : headings(std::move(headings)), widths(std::move(widths)) {}
  // The same look with rows of several lines, at least that many pixels high.
  ListLook Multiline(int32_t height) const {
    ListLook look = *this;
    look.multiline = true;
    look.minimumRowHeight = height;
    return look;
  }
  void operator()(WebListBox& list) const;

  std::vector<const char*> headings;
  String widths;
  int32_t minimumRowHeight = 22;
  bool multiline = false;
};

}  // namespace kzq
