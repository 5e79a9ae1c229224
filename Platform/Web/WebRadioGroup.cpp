/*
 * Holds a grid of cells in one flat vector, with the selection kept apart from the cells as a
 * single row and column, so two cells cannot be selected at once. Selections made from code pass
 * through Select, which marks the wire property and raises the event; a click comes in through
 * ApplyChange and CellFromBrowser, which raises the event without sending the choice back. The
 * vector's size must equal rows_ times columns_, and the selection is either a cell inside the
 * grid or -1 for both numbers. Resize is the one place that changes the grid's shape and restores
 * both rules.
 */
#include "Web/WebRadioGroup.h"

#include <nlohmann/json.hpp>

#include "Library/RuntimeExceptions.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebRadioGroup, "WebRadioGroup", KZQ_GETTER("RowCount", RowCount),
                KZQ_GETTER("ColumnCount", ColumnCount), KZQ_GETTER("SelectedTag", SelectedTag))

namespace {
// A grid larger than this is surely a mistake in the caller.
constexpr int64_t kMaxCells = 100000;
}  // namespace

struct WebRadioGroup::Wire {
  static constexpr web::WireProperty rowCount{"rowCount", web::Send<&WebRadioGroup::rows_>};
  static constexpr web::WireProperty columnCount{"columnCount", web::Send<&WebRadioGroup::columns_>};
  static constexpr web::WireProperty cells{"cells", web::Send<&WebRadioGroup::CellsJson>};
  static constexpr web::WireProperty selected{"selected", web::Send<&WebRadioGroup::SelectedJson>,
                                              web::Take<&WebRadioGroup::CellFromBrowser>};
  static constexpr const web::WireProperty* all[] = {&rowCount, &columnCount, &cells, &selected};
};

// The grid starts at 0 by 0, so this Resize does build the cells; nothing is selected yet, so it
// raises no event.
WebRadioGroup::WebRadioGroup() {
  SetWidth(100);
  SetHeight(44);
  Resize(2, 1);
}

WebRadioGroup::Cell& WebRadioGroup::At(int32_t row, int32_t column) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) throw OutOfBoundsException();
  // Row by row: with 3 columns, cell (2, 1) is at 2 * 3 + 1 = 7. The factors are widened before
  // they are multiplied.
  return cells_[static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(column)];
}

const WebRadioGroup::Cell& WebRadioGroup::At(int32_t row, int32_t column) const {
  return const_cast<WebRadioGroup*>(this)->At(row, column);
}

void WebRadioGroup::Resize(int32_t rows, int32_t columns) {
  // The product is taken in 64 bits so that two large counts cannot overflow before the
  // comparison: 50000 by 3 gives 150000 and is refused.
  if (rows < 0 || columns < 0 || static_cast<int64_t>(rows) * columns > kMaxCells) throw OutOfBoundsException();
  if (rows == rows_ && columns == columns_) return;
  std::vector<Cell> cells(static_cast<size_t>(rows) * static_cast<size_t>(columns));
  for (int32_t r = 0; r < rows && r < rows_; ++r) {
    for (int32_t c = 0; c < columns && c < columns_; ++c) {
      // Old and new positions differ when the column count changes: going from 3 columns to 2,
      // cell (1, 0) moves from index 3 to index 2. Cells outside the old grid keep their defaults.
      cells[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c)] =
          std::move(cells_[static_cast<size_t>(r) * static_cast<size_t>(columns_) + static_cast<size_t>(c)]);
    }
  }
  cells_ = std::move(cells);
  rows_ = rows;
  columns_ = columns;
  // One coordinate outside is enough: with (1, 2) selected, shrinking to 2 columns clears both
  // numbers. An empty selection is not counted as lost, since -1 is below any count.
  bool lost = selectedRow_ >= rows_ || selectedColumn_ >= columns_;
  if (lost) selectedRow_ = selectedColumn_ = -1;
  PropertyChanged(Wire::rowCount);
  PropertyChanged(Wire::columnCount);
  PropertyChanged(Wire::cells);
  PropertyChanged(Wire::selected);
  if (lost) {
    // The handler runs last, when size, cells and selection agree again, and the reference keeps
    // the control alive through it.
    Ref<WebControl> keep(this);
    Raise([this] { Event_SelectionChanged(); });
  }
}

void WebRadioGroup::SetRowCount(int32_t rows) { Resize(rows, columns_); }
void WebRadioGroup::SetColumnCount(int32_t columns) { Resize(rows_, columns); }

String WebRadioGroup::CellCaption(int32_t row, int32_t column) const { return At(row, column).caption; }

void WebRadioGroup::SetCellCaption(int32_t row, int32_t column, const String& caption) {
  At(row, column).caption = caption;
  PropertyChanged(Wire::cells);
}

Variant WebRadioGroup::CellTag(int32_t row, int32_t column) const { return At(row, column).tag; }

void WebRadioGroup::SetCellTag(int32_t row, int32_t column, const Variant& tag) { At(row, column).tag = tag; }

bool WebRadioGroup::CellSelected(int32_t row, int32_t column) const {
  // Called for its range check alone; the cell it returns is not needed.
  At(row, column);
  return row == selectedRow_ && column == selectedColumn_;
}

void WebRadioGroup::SetCellSelected(int32_t row, int32_t column, bool on) {
  At(row, column);
  if (on) {
    Select(row, column);
  } else if (row == selectedRow_ && column == selectedColumn_) {
    Select(-1, -1);
  }
}

bool WebRadioGroup::CellEnabled(int32_t row, int32_t column) const { return At(row, column).enabled; }

// Disabling the selected cell leaves it selected; the state limits what the browser may pick, not
// what code has chosen.
void WebRadioGroup::SetCellEnabled(int32_t row, int32_t column, bool on) {
  Cell& cell = At(row, column);
  if (cell.enabled == on) return;
  cell.enabled = on;
  PropertyChanged(Wire::cells);
}

bool WebRadioGroup::CellVisible(int32_t row, int32_t column) const { return At(row, column).visible; }

void WebRadioGroup::SetCellVisible(int32_t row, int32_t column, bool on) {
  Cell& cell = At(row, column);
  if (cell.visible == on) return;
  cell.visible = on;
  PropertyChanged(Wire::cells);
}

bool WebRadioGroup::SelectedCell(int32_t& row, int32_t& column) const {
  row = selectedRow_;
  column = selectedColumn_;
  return selectedRow_ >= 0;
}

Variant WebRadioGroup::SelectedTag() const {
  if (selectedRow_ < 0) return Variant();
  return At(selectedRow_, selectedColumn_).tag;
}

void WebRadioGroup::SetSelectedTag(const Variant& tag) {
  if (!tag.IsNil()) {
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const Variant& own = At(r, c).tag;
        // Cells without a tag are passed over, so a search cannot end on one of them.
        if (!own.IsNil() && own.Equals(tag)) return Select(r, c);
      }
    }
  }
  Select(-1, -1);
}

void WebRadioGroup::Select(int32_t row, int32_t column) {
  if (row == selectedRow_ && column == selectedColumn_) return;
  selectedRow_ = row;
  selectedColumn_ = column;
  PropertyChanged(Wire::selected);
  Ref<WebControl> keep(this);
  Raise([this] { Event_SelectionChanged(); });
}

// Captions and states only: tags stay on the server.
web::Json WebRadioGroup::CellsJson() const {
  web::Json grid = web::Json::array();
  for (int32_t r = 0; r < rows_; ++r) {
    web::Json line = web::Json::array();
    for (int32_t c = 0; c < columns_; ++c) {
      const Cell& cell = At(r, c);
      line.push_back(web::Json{{"caption", cell.caption.ToUTF8()}, {"enabled", cell.enabled}, {"visible", cell.visible}});
    }
    grid.push_back(std::move(line));
  }
  return grid;
}

web::Json WebRadioGroup::SelectedJson() const {
  // No selection travels as JSON null, a selected cell as a pair such as [1, 0].
  if (selectedRow_ < 0) return nullptr;
  return web::Json::array({selectedRow_, selectedColumn_});
}

void WebRadioGroup::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

bool WebRadioGroup::ApplyChange(const std::string& key, const web::Json& value) {
  if (web::TakeWireChange(*this, Wire::all, key, value)) return true;
  // The browser may show a cell checked that cannot be: put it right.
  if (key == Wire::selected.name) PropertyChanged(Wire::selected);
  return false;
}

bool WebRadioGroup::CellFromBrowser(web::GridCell cell) {
  // The range is tested here before At is called, because At would throw where a refusal by false
  // is wanted.
  if (cell.row < 0 || cell.row >= rows_ || cell.column < 0 || cell.column >= columns_) return false;
  const Cell& at = At(cell.row, cell.column);
  if (!at.enabled || !at.visible) return false;
  if (cell.row == selectedRow_ && cell.column == selectedColumn_) return true;
  // The browser shows the choice already: no echo.
  selectedRow_ = cell.row;
  selectedColumn_ = cell.column;
  // Called directly, not through Raise: WebSession::Receive already holds the control and runs the
  // change inside Run.
  Event_SelectionChanged();
  return true;
}

void WebRadioGroup::Event_SelectionChanged() {
  if (selectionChanged_) selectionChanged_(*this);
}

}  // namespace kzq
