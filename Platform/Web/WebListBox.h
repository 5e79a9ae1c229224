// WebListBox: a list of rows in columns with an optional heading row, one
// selected row at most, and per-row and per-cell tags that stay on the
// server. Rows and columns count from 0; a row or column outside the list
// raises OutOfBoundsException.
//
// The selection follows its row: inserting or removing rows before it moves
// ListIndex with the row, and removing the selected row leaves no row
// selected. SelectionChanged is raised whenever the selected row changes:
// chosen in the browser, set through ListIndex, or lost by RemoveRow or
// DeleteAllRows.
//
// Column widths are a comma-separated text with one entry per column: a
// number of pixels ("100" or "100px"), a share of the list's width ("20%"),
// or a share of what is left ("*", "2*"). Columns without an entry, and
// entries that say nothing (empty), take an equal share of what is left.
//
// The browser gets the whole list when it builds the control; afterwards
// only what changed travels (rows added, inserted, removed, cells set, a
// row with all its cells as one item), and a run of rows added in one
// handler goes as one operation.
//
// A list of more than kWholeListRows rows, or of more than kWholeListBytes
// bytes of text, travels a window at a time: the browser holds the row
// count and the rows it shows (with some above and below), asks for
// another window by row index as it scrolls ("Window" event), and is sent
// only the rows added inside its window; the rest of the list stays on the
// server. It goes back to whole lists when every row is removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Library/Array.h"
#include "Library/Variant.h"
#include "Web/WebControl.h"
#include "Web/WebStyle.h"

namespace kzq {

// Where and how a mouse button was pressed; positions relative to the control.
struct WebMouseEvent {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Button = 0;      // 0 the main button, 1 the middle, 2 the secondary
  int32_t ClickCount = 0;  // 2 for a double click
  bool ShiftKey = false;
  bool ControlKey = false;
  bool AltKey = false;
  bool MetaKey = false;
};

class WebListBox : public WebControl {
  KZQ_OBJECT(WebListBox, WebControl)
  WebListBox();
  ~WebListBox() override;

  // ---- columns ----

  // 1 for a new list; 0 or more. Changing it keeps the rows: cells of
  // columns that go are dropped, new columns start empty.
  int32_t ColumnCount() const { return static_cast<int32_t>(headings_.size()); }
  void SetColumnCount(int32_t count);
  // The widths text as set ("*", "20%,*,100", "").
  String ColumnWidths() const { return columnWidths_; }
  void SetColumnWidths(const String& widths);
  bool HasHeading() const { return hasHeading_; }
  void SetHasHeading(bool on);
  // Heading text of a column; raises OutOfBoundsException.
  String Heading(int32_t column) const;
  void SetHeading(int32_t column, const String& text);
  // Style of every cell of a column (nil: none); raises OutOfBoundsException.
  Ref<WebStyle> ColumnStyle(int32_t column) const;
  void SetColumnStyle(int32_t column, const Ref<WebStyle>& style);

  // ---- rows ----

  int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
  // The index of the row last added by AddRow or InsertRow, -1 when none
  // (after DeleteAllRows, or when that row was removed).
  int32_t LastIndex() const { return lastIndex_; }

  // Appends a row; cell i takes value i, cells without a value are empty and
  // values past the last column are ignored.
  void AddRow(const std::vector<String>& cells);
  void AddRow(const Ref<Array<String>>& cells);
  template <class... More>
  void AddRow(const String& first, const More&... more) {
    AddRow(std::vector<String>{first, String(more)...});
  }
  // Inserts a row before row `row` (0 to RowCount(); RowCount() appends);
  // raises OutOfBoundsException for any other index.
  void InsertRow(int32_t row, const std::vector<String>& cells);
  template <class... More>
  void InsertRow(int32_t row, const String& first, const More&... more) {
    InsertRow(row, std::vector<String>{first, String(more)...});
  }
  // The cells of a row made once for many lists: each list it is inserted
  // into holds the one copy of its texts (until a cell of it is set there),
  // and the browsers of all of them get the row from one encoding of it
  // (unless a cell of it is styled in that list). A list of another column
  // count takes a copy of its own.
  class SharedRow {
   public:
    explicit SharedRow(const std::vector<String>& cells);

   private:
    friend class WebListBox;
    struct Cells {
      std::string packed;
      // The row as the browsers get it, while a queue or channel holds it.
      mutable std::weak_ptr<const std::string> wire;
    };
    std::shared_ptr<const Cells> cells_;
    int32_t columns_ = 0;
  };
  void InsertRow(int32_t row, const SharedRow& cells);
  // Raises OutOfBoundsException.
  void RemoveRow(int32_t row);
  // Removes every row; raises SelectionChanged when a row was selected.
  void DeleteAllRows();
  // The bytes of every cell's text (UTF-8), shared ones included: what the
  // list holds of text.
  int64_t TextBytes() const { return textBytes_; }

  // Cell text; raises OutOfBoundsException. Line breaks in a cell show as
  // separate lines when Multiline is on.
  String Cell(int32_t row, int32_t column) const;
  void SetCell(int32_t row, int32_t column, const String& text);
  // Tags: any value, kept on the server only. Raise OutOfBoundsException.
  Variant RowTag(int32_t row) const;
  void SetRowTag(int32_t row, const Variant& tag);
  Variant CellTag(int32_t row, int32_t column) const;
  void SetCellTag(int32_t row, int32_t column, const Variant& tag);
  // Style of one cell (nil: the column's); raises OutOfBoundsException.
  Ref<WebStyle> CellStyle(int32_t row, int32_t column) const;
  void SetCellStyle(int32_t row, int32_t column, const Ref<WebStyle>& style);

  // ---- selection ----

  // The selected row, -1 when none. Setting an index below 0 or past the
  // last row leaves no row selected. SelectionChanged follows a change.
  int32_t ListIndex() const { return listIndex_; }
  void SetListIndex(int32_t row);
  // Whether the row is the selected one; raises OutOfBoundsException.
  bool Selected(int32_t row) const;
  void SetSelected(int32_t row, bool on);

  // ---- look ----

  // Rows are at least this many pixels high (default 22).
  int32_t MinimumRowHeight() const { return minimumRowHeight_; }
  void SetMinimumRowHeight(int32_t pixels);
  // On: line breaks in a cell show as lines and the row grows; off: each
  // cell shows its text on one line.
  bool Multiline() const { return multiline_; }
  void SetMultiline(bool on);
  // Background of even rows (0, 2, ...) and of odd rows.
  Color PrimaryRowColor() const { return primaryRowColor_; }
  void SetPrimaryRowColor(Color color);
  Color AlternateRowColor() const { return alternateRowColor_; }
  void SetAlternateRowColor(Color color);
  // Styles of the heading row and of the selected row (nil: the framework's).
  Ref<WebStyle> HeaderStyle() const { return headerStyle_; }
  void SetHeaderStyle(const Ref<WebStyle>& style);
  Ref<WebStyle> SelectionStyle() const { return selectionStyle_; }
  void SetSelectionStyle(const Ref<WebStyle>& style);

  // ---- events ----

  void SetSelectionChangedHandler(std::function<void(WebListBox&)> h) { selectionChanged_ = std::move(h); }
  // A double click on a row, after it selected that row; x and y relative to the control.
  void SetDoubleClickHandler(std::function<void(WebListBox&, int32_t x, int32_t y, const WebMouseEvent&)> h) {
    doubleClick_ = std::move(h);
  }

  // ---- column widths ----

  struct ColumnWidth {
    enum class Unit { Share, Pixels, Percent };
    Unit unit = Unit::Share;
    double value = 1;  // shares, pixels or percent
  };
  // The width of each of `columns` columns for a widths text.
  static std::vector<ColumnWidth> ParseColumnWidths(const String& widths, int32_t columns);
  // The same as a CSS grid track list, one track per column
  // ("20% minmax(0,1fr) 100px" for "20%,*,100" in three columns).
  static std::string ColumnTracks(const String& widths, int32_t columns);

  // ---- for the framework ----

  // Lists of up to this many rows and this many bytes of cell text travel
  // whole; longer ones a window at a time. The bytes stay below what a
  // channel may have waiting (kMaxChannelBacklog), which rows read faster
  // than a browser takes them would pass.
  static constexpr int32_t kWholeListRows = 10000;
  static constexpr int64_t kWholeListBytes = int64_t{4} * 1024 * 1024;
  // The most rows, and about the most bytes of cell text, one window carries.
  static constexpr int32_t kMaxWindowRows = 1000;
  static constexpr size_t kMaxWindowBytes = 1024 * 1024;
  // The rows a browser gets with the list before it asks for any.
  static constexpr int32_t kFirstWindowRows = 200;
  // Whether the browser holds the list a window at a time.
  bool Windowed() const { return windowed_; }

  const char* Kind() const override { return "listbox"; }
  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;
  bool ApplyChange(const std::string& key, const web::Json& value) override;
  bool AcceptsEventOffScreen(const std::string& name) const override;

 protected:
  virtual void Event_SelectionChanged();
  virtual void Event_DoubleClick(int32_t x, int32_t y, const WebMouseEvent& details);

 private:
  struct Wire;
  // The user's selection: the row (-1 for none), without an echo.
  bool RowFromBrowser(int32_t row);
  // What not every row has: a tag, cell tags, cell styles and cells shared
  // with other lists.
  struct RowExtras {
    Variant tag;
    std::vector<Variant> cellTags;          // empty until a cell tag is set
    std::vector<Ref<WebStyle>> cellStyles;  // empty until a cell style is set
    std::shared_ptr<const SharedRow::Cells> sharedCells;  // the cells, of a SharedRow
  };
  // Lists hold many rows: a row keeps its cells' UTF-8 texts in one string,
  // each text after its length (LEB128), one per column; its own, or the
  // one of a SharedRow.
  struct Row {
    std::string own;  // the packed cells, unless shared
    std::unique_ptr<RowExtras> extras;
    RowExtras& Extras();
    std::string_view Cells() const;
    // Cells of its own from now on.
    void SetCells(std::string packed);
  };
  static std::string PackCells(const std::vector<std::string>& texts, size_t columns);
  static std::vector<std::string> UnpackCells(std::string_view packed);
  static std::string_view PackedCell(std::string_view packed, size_t column);
  // The bytes of the texts of packed cells.
  static size_t PackedTextBytes(std::string_view packed);

  // Hands rows of textBytes bytes of text to the loop to free in turns.
  static void ReleaseRows(std::vector<Row>&& rows, int64_t textBytes);
  void CheckRow(int32_t row) const;
  void CheckColumn(int32_t column) const;
  void CheckCell(int32_t row, int32_t column) const;
  Row MakeRow(const std::vector<String>& cells);
  void InsertMadeRow(int32_t row, Row made);
  web::Json RowJson(const Row& row) const;
  // The row for an operation to the browser: a shared row (not styled here)
  // as the stand-in for the one encoding of it the lists' browsers share.
  web::Json RowWire(const Row& row) const;
  std::string StyleClass(const Ref<WebStyle>& style) const;
  // Values of the wire table's properties.
  std::string Tracks() const;
  web::Json HeadingsJson() const;
  web::Json ColumnStylesJson() const;
  std::string HeaderStyleClass() const;
  std::string SelectionStyleClass() const;
  void SendStyle(const Ref<WebStyle>& style);
  // The items of the rows operation queued last, to amend in place; null when
  // something else was queued after it or the browser shows no list.
  web::Json* QueuedRows();
  void SendRowOperation(web::Json item);
  void RaiseSelectionChanged();
  // The browser's window from row first, up to count rows: the item that carries it.
  web::Json WindowItem(int64_t first, int64_t count) const;
  // Whether the list is past what travels whole (kWholeListRows, kWholeListBytes).
  bool PastWholeList() const { return RowCount() > kWholeListRows || textBytes_ > kWholeListBytes; }
  // The list has grown past what travels whole: the browser gets the count and a first window.
  void StartWindow();
  void SendAppendedRow();
  // The rows from first (up to count) to the browser as its window, with their style rules.
  void SendWindow(int64_t first, int64_t count);

  std::vector<String> headings_;
  std::vector<Ref<WebStyle>> columnStyles_;
  std::vector<Row> rows_;
  int64_t textBytes_ = 0;  // see TextBytes
  String columnWidths_;
  bool hasHeading_ = true;
  int32_t lastIndex_ = -1;
  int32_t listIndex_ = -1;
  int32_t minimumRowHeight_ = 22;
  bool multiline_ = false;
  Color primaryRowColor_{0xFFFFFFu};
  Color alternateRowColor_{0xEDF3FEu};
  Ref<WebStyle> headerStyle_;
  Ref<WebStyle> selectionStyle_;
  mutable std::set<std::string> sentStyles_;  // style rules the browser's element has
  // Whether the browser's element holds a window of the rows, and the end of the rows it last asked for.
  mutable bool windowed_ = false;
  mutable int64_t windowEnd_ = 0;
  std::function<void(WebListBox&)> selectionChanged_;
  std::function<void(WebListBox&, int32_t, int32_t, const WebMouseEvent&)> doubleClick_;
};

}  // namespace kzq
