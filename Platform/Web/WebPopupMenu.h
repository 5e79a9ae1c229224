// WebPopupMenu: a drop-down list of text rows of which at most one is
// chosen. ListIndex is the chosen row (-1: none). SelectionChanged is raised
// whenever the chosen row changes: picked in the browser, set from code
// (ListIndex), or lost because its row was removed (RemoveRow,
// DeleteAllRows). Each row may carry a tag of any value, which stays on the
// server. Row numbers out of range raise OutOfBoundsException.
#pragma once

#include <vector>

#include "Library/Variant.h"
#include "Web/WebControl.h"

namespace kzq {

class WebPopupMenu : public WebControl {
  KZQ_OBJECT(WebPopupMenu, WebControl)
  WebPopupMenu();

  // Rows.
  void AddRow(const String& text);
  // Inserts before row `row` (0..RowCount; RowCount appends).
  void InsertRow(int32_t row, const String& text);
  void RemoveRow(int32_t row);
  void DeleteAllRows();
  int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
  int32_t ListCount() const { return RowCount(); }
  // Text of a row.
  String List(int32_t row) const;
  void SetList(int32_t row, const String& text);
  // The tag of a row (nil until set); never sent to the browser.
  Variant RowTag(int32_t row) const;
  void SetRowTag(int32_t row, const Variant& tag);

  // The chosen row, -1 for none.
  int32_t ListIndex() const { return listIndex_; }
  // -1 clears the choice; any other value outside the rows raises OutOfBoundsException.
  void SetListIndex(int32_t row);
  // Text of the chosen row, empty when none is chosen.
  String Text() const;

  void SetSelectionChangedHandler(std::function<void(WebPopupMenu&)> h) { selectionChanged_ = std::move(h); }

  const char* Kind() const override { return "popupmenu"; }
  void Describe(web::Json& props) const override;
  bool ApplyChange(const std::string& key, const web::Json& value) override;

 protected:
  virtual void Event_SelectionChanged();

 private:
  struct Wire;
  // The row texts as the browser shows them.
  web::Json RowTexts() const;
  // The user's pick: the row, without an echo; "none" is not offered in the browser.
  bool RowFromBrowser(int32_t row);
  struct Row {
    String text;
    Variant tag;
  };
  void CheckRow(int32_t row) const;
  void RowsChanged();
  void RaiseSelectionChanged();

  std::vector<Row> rows_;
  int32_t listIndex_ = -1;
  std::function<void(WebPopupMenu&)> selectionChanged_;
};

}  // namespace kzq
