// WebRadioGroup: radio buttons laid out as a grid of RowCount rows by
// ColumnCount columns. Each cell has a caption, a tag of any value (kept on
// the server, never sent to the browser), and its own selected, enabled and
// visible state. At most one cell is selected: selecting a cell unselects
// the others. SelectionChanged is raised whenever the selected cell changes,
// whether clicked in the browser or set from code (CellSelected,
// SelectedTag), or lost because the grid shrank. The browser may select only
// cells that are enabled and visible. Cell coordinates out of range raise
// OutOfBoundsException.
#pragma once

#include <vector>

#include "Library/Variant.h"
#include "Web/WebControl.h"

namespace kzq {

class WebRadioGroup : public WebControl {
  KZQ_OBJECT(WebRadioGroup, WebControl)
  // Two rows, one column; cells with empty captions, nil tags, none selected.
  WebRadioGroup();

  // Size of the grid. Growing adds empty, enabled, visible cells; shrinking
  // drops the cells outside (and the selection when it was among them).
  // A negative count raises OutOfBoundsException.
  int32_t RowCount() const { return rows_; }
  void SetRowCount(int32_t rows);
  int32_t ColumnCount() const { return columns_; }
  void SetColumnCount(int32_t columns);

  // The cells, by row and column (from 0).
  String CellCaption(int32_t row, int32_t column) const;
  void SetCellCaption(int32_t row, int32_t column, const String& caption);
  Variant CellTag(int32_t row, int32_t column) const;
  void SetCellTag(int32_t row, int32_t column, const Variant& tag);
  // True selects the cell and unselects the one selected before; false on
  // the selected cell leaves no cell selected.
  bool CellSelected(int32_t row, int32_t column) const;
  void SetCellSelected(int32_t row, int32_t column, bool on);
  bool CellEnabled(int32_t row, int32_t column) const;
  void SetCellEnabled(int32_t row, int32_t column, bool on);
  bool CellVisible(int32_t row, int32_t column) const;
  void SetCellVisible(int32_t row, int32_t column, bool on);

  // The selected cell: its row and column, -1 both when none is selected.
  int32_t SelectedRow() const { return selectedRow_; }
  int32_t SelectedColumn() const { return selectedColumn_; }
  // False (and -1, -1) when no cell is selected.
  bool SelectedCell(int32_t& row, int32_t& column) const;

  // The tag of the selected cell; nil when none is selected.
  Variant SelectedTag() const;
  // Selects the first cell, row by row, whose tag equals the value (the
  // platform's equality of values: texts without regard to letter case).
  // Nil, or a value no cell has, leaves no cell selected.
  void SetSelectedTag(const Variant& tag);

  void SetSelectionChangedHandler(std::function<void(WebRadioGroup&)> h) { selectionChanged_ = std::move(h); }

  const char* Kind() const override { return "radiogroup"; }
  void Describe(web::Json& props) const override;
  bool ApplyChange(const std::string& key, const web::Json& value) override;

 protected:
  virtual void Event_SelectionChanged();

 private:
  struct Cell {
    String caption;
    Variant tag;
    bool enabled = true;
    bool visible = true;
  };
  Cell& At(int32_t row, int32_t column);
  const Cell& At(int32_t row, int32_t column) const;
  void Resize(int32_t rows, int32_t columns);
  void Select(int32_t row, int32_t column);  // -1, -1: none
  web::Json CellsJson() const;
  web::Json SelectedJson() const;
  struct Wire;
  // The user's click: the cell, without an echo; a cell the user cannot select is refused.
  bool CellFromBrowser(web::GridCell cell);

  int32_t rows_ = 0, columns_ = 0;
  std::vector<Cell> cells_;  // row by row
  int32_t selectedRow_ = -1, selectedColumn_ = -1;
  std::function<void(WebRadioGroup&)> selectionChanged_;
};

}  // namespace kzq
