/*
 * Passes the stored settings to a list box, the column count before the headings that index its
 * columns.
 */
#include "Web/ListLook.h"

namespace kzq {

void ListLook::operator()(WebListBox& list) const {
  list.SetColumnCount(static_cast<int32_t>(headings.size()));
  list.SetColumnWidths(widths);
  bool named = false;
  for (size_t column = 0; column < headings.size(); ++column) {
    list.SetHeading(int32_t(column), headings[column]);
    // Headings must not be null pointers; two empty ones leave named false.
    if (*headings[column] != '\0') named = true;
  }
  list.SetHasHeading(named);
  list.SetMinimumRowHeight(minimumRowHeight);
  list.SetMultiline(multiline);
  list.SetPrimaryRowColor(Color{0xFFFFFFu});
  list.SetAlternateRowColor(Color{0xEDF3FEu});
  list.SetListIndex(-1);
}

}  // namespace kzq
