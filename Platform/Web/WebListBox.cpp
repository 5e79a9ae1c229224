/*
 * Keeps a list's rows in memory and mirrors them to the browser as small row operations, with its
 * other properties sent through the Wire table. Each row's texts are packed into one string; tags
 * and cell styles are held apart and made on demand. Adding or removing a row updates the rows,
 * the text byte count and the indexes before anything is queued, and queues only while the list is
 * live. A list too long to send whole goes as a window of rows, and the browser asks for others
 * with a "Window" event. Describe starts a fresh element from the full state.
 */
#include "Web/WebListBox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Host/CLocale.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"
#include "Web/AsciiText.h"
#include "Web/Protocol.h"
#include "Web/StyleSheet.h"
#include "Web/WebApplication.h"
#include "Web/WebSession.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebListBox, "WebListBox", KZQ_GETTER("ColumnCount", ColumnCount), KZQ_GETTER("RowCount", RowCount),
                KZQ_GETTER("ListIndex", ListIndex), KZQ_GETTER("LastIndex", LastIndex),
                KZQ_GETTER("HasHeading", HasHeading), KZQ_GETTER("ColumnWidths", ColumnWidths),
                KZQ_GETTER("MinimumRowHeight", MinimumRowHeight), KZQ_GETTER("Multiline", Multiline),
                KZQ_GETTER("PrimaryRowColor", PrimaryRowColor), KZQ_GETTER("AlternateRowColor", AlternateRowColor))

// The list's properties; its rows go by the "rows" operation below.
struct WebListBox::Wire {
  using rows = web::RowColorWire<WebListBox>;
  static constexpr web::WireProperty columnCount{"columnCount", web::Send<&WebListBox::ColumnCount>};
  // Computed from the widths text and the column count when it is sent, so a change to either must
  // announce tracks.
  static constexpr web::WireProperty tracks{"tracks", web::Send<&WebListBox::Tracks>};
  static constexpr web::WireProperty headings{"headings", web::Send<&WebListBox::HeadingsJson>};
  static constexpr web::WireProperty hasHeading{"hasHeading", web::Send<&WebListBox::hasHeading_>};
  static constexpr web::WireProperty columnStyles{"columnStyles", web::Send<&WebListBox::ColumnStylesJson>};
  static constexpr web::WireProperty rowHeight{"rowHeight", web::Send<&WebListBox::minimumRowHeight_>};
  static constexpr web::WireProperty multiline{"multiline", web::Send<&WebListBox::multiline_>};
  static constexpr web::WireProperty headerStyle{"headerStyle", web::Send<&WebListBox::HeaderStyleClass>};
  static constexpr web::WireProperty selectionStyle{"selectionStyle", web::Send<&WebListBox::SelectionStyleClass>};
  // Of the properties declared here only listIndex has a Take, so a selection made in the browser
  // passes through RowFromBrowser, which checks the row before storing it.
  static constexpr web::WireProperty listIndex{"listIndex", web::Send<&WebListBox::listIndex_>,
                                               web::Take<&WebListBox::RowFromBrowser>};
  static constexpr const web::WireProperty* all[] = {
      &columnCount, &tracks,    &headings,      &hasHeading,      &columnStyles, &rowHeight,
      &multiline,   &listIndex, &rows::primary, &rows::alternate, &headerStyle,  &selectionStyle};
};

// Changes of the rows reach the browser as items of one "rows" operation,
// which grows while nothing else is queued after it:
//   ["a", cells]             a row added at the end
//   ["i", row, cells]        a row inserted before row
//   ["r", row]               row removed
//   ["x"]                    every row removed
//   ["c", row, col, text]    a cell's text
//   ["s", row, col, class]   a cell's style class ("" for none)
//   ["css", rules]           style rules the following items use
// and, for a list the browser holds a window at a time (web::listrows),
//   ["w", count, first, rows] the row count and the browser's new window
//   ["n", more]              rows added outside the browser's window
// cells is an array of texts, or {"c": texts, "s": style classes} for a row
// with styled cells. In a window, row and cell items name rows by their
// index in the whole list; the browser keeps those inside its window.

namespace {

constexpr const char* kRows = "rows";

// A non-negative decimal number filling the whole text.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  // Signs and exponents are refused: "1.5" and "2." pass, while ".", "-3" and "1e3" do not.
  bool digits = false, point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  value = ParseDoubleC(text.c_str());
  // Enough digits can exceed the range of a double; a value that is not finite must not become a
  // track size.
  return std::isfinite(value);
}

// Keeps four significant digits, so 33.33333 gives "33.33" and 2 gives "2".
std::string Number(double value) { return FormatC("%.4g", value); }

}  // namespace

// A new list has one column. headings_ and columnStyles_ hold one entry per column and must keep
// the same length; SetColumnCount resizes them together.
WebListBox::WebListBox() : headings_(1), columnStyles_(1) {
  SetWidth(300);
  SetHeight(200);
}

// A long list's rows are freed across turns of the loop.
WebListBox::~WebListBox() { ReleaseRows(std::move(rows_), textBytes_); }

void WebListBox::ReleaseRows(std::vector<Row>&& rows, int64_t textBytes) {
  // The loop frees a batch of rows at a time; rows of long texts go in runs
  // of about kReleaseRunBytes each, so that no turn frees (and gives back to
  // the system) a batch of thousands of them.
  constexpr int64_t kReleaseRunBytes = 4 * 1024 * 1024;
  constexpr int64_t kShortRowBytes = 1024;
  // The test is on the average text per row: 1000 rows with 2,000,000 bytes are over 1,024,000 and
  // go in runs, while 1000 rows with 500,000 bytes are handed over in one piece.
  if (rows.empty() || textBytes <= static_cast<int64_t>(rows.size()) * kShortRowBytes) {
    EventLoop::Main().ReleaseInTurns(std::move(rows));
    return;
  }
  std::vector<Row> run;
  int64_t runBytes = 0;
  for (Row& row : rows) {
    // Counts packed bytes, lengths included. The row that crosses the limit still joins the run,
    // so a run can exceed it by up to one row.
    runBytes += static_cast<int64_t>(row.Cells().size());
    run.push_back(std::move(row));
    if (runBytes >= kReleaseRunBytes) {
      EventLoop::Main().ReleaseInTurns(std::move(run));
      run = std::vector<Row>();
      runBytes = 0;
    }
  }
  if (!run.empty()) EventLoop::Main().ReleaseInTurns(std::move(run));
  EventLoop::Main().ReleaseInTurns(std::move(rows));  // what holds them
}

// ---- column widths ------------------------------------------------------------

std::vector<WebListBox::ColumnWidth> WebListBox::ParseColumnWidths(const String& widths, int32_t columns) {
  // Each column starts with the default width, so entries that are missing or can't be read need
  // no handling; entries beyond the last column are ignored.
  std::vector<ColumnWidth> result(columns > 0 ? static_cast<size_t>(columns) : 0);
  std::string text = widths.ToUTF8();
  size_t column = 0, start = 0;
  // Start may equal the text's size, which lets empty text or a trailing comma count as one empty
  // entry. That entry fails to parse and keeps the default.
  while (column < result.size() && start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = web::LowerASCII(web::TrimWhiteSpace(std::string_view(text).substr(start, comma - start)));
    ColumnWidth& width = result[column];
    double value = 0;
    // For four columns, "20%, *, 2*, 80" gives 20 percent, one share, two shares and 80 pixels. A
    // bare star weighs 1, but a star after something that is not a number leaves the default.
    if (!entry.empty() && entry.back() == '*') {
      std::string weight(web::TrimWhiteSpace(std::string_view(entry).substr(0, entry.size() - 1)));
      if (weight.empty()) {
        width = {ColumnWidth::Unit::Share, 1};
      } else if (ParseNumber(weight, value)) {
        width = {ColumnWidth::Unit::Share, value};
      }
    } else if (!entry.empty() && entry.back() == '%') {
      if (ParseNumber(std::string(web::TrimWhiteSpace(std::string_view(entry).substr(0, entry.size() - 1))), value)) {
        width = {ColumnWidth::Unit::Percent, value};
      }
    } else {
      // A bare "px" is too short for this test, keeps its letters and is then refused by
      // ParseNumber.
      if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "px") == 0)
        entry = std::string(web::TrimWhiteSpace(std::string_view(entry).substr(0, entry.size() - 2)));
      if (ParseNumber(entry, value)) width = {ColumnWidth::Unit::Pixels, value};
    }
    // Anything else keeps the default: an equal share of the rest.
    ++column;
    if (comma == text.size()) break;
    start = comma + 1;
  }
  return result;
}

// Turns the widths into CSS grid tracks: "20%, 2*, 80px" for three columns becomes "20%
// minmax(0,2fr) 80px". The zero minimum lets a share column shrink below the width of its content.
std::string WebListBox::ColumnTracks(const String& widths, int32_t columns) {
  std::string tracks;
  for (const ColumnWidth& width : ParseColumnWidths(widths, columns)) {
    if (!tracks.empty()) tracks += ' ';
    switch (width.unit) {
      case ColumnWidth::Unit::Share:
        tracks += "minmax(0," + Number(width.value) + "fr)";
        break;
      case ColumnWidth::Unit::Pixels:
        tracks += Number(width.value) + "px";
        break;
      case ColumnWidth::Unit::Percent:
        tracks += Number(width.value) + "%";
        break;
    }
  }
  return tracks;
}

// ---- checks ---------------------------------------------------------------------

void WebListBox::CheckRow(int32_t row) const {
  // An empty list fails for every row, and the upper bound reported is then -1.
  if (row < 0 || row >= RowCount()) RaiseOutOfBoundsException(row, RowCount() - 1);
}

void WebListBox::CheckColumn(int32_t column) const {
  if (column < 0 || column >= ColumnCount()) RaiseOutOfBoundsException(column, ColumnCount() - 1);
}

void WebListBox::CheckCell(int32_t row, int32_t column) const {
  CheckRow(row);
  CheckColumn(column);
}

// ---- columns ----------------------------------------------------------------------

void WebListBox::SetColumnCount(int32_t count) {
  // A negative count is treated as zero, which leaves the rows in place with no cells.
  if (count < 0) count = 0;
  if (count == ColumnCount()) return;
  size_t n = static_cast<size_t>(count);
  headings_.resize(n);
  columnStyles_.resize(n);
  // Counted afresh, because cutting columns drops texts and their bytes with them.
  textBytes_ = 0;
  for (Row& row : rows_) {
    // Unpacking and packing again cuts surplus cells or adds empty ones. It also gives a row with
    // shared cells its own copy, so other holders of those cells keep their columns.
    row.SetCells(PackCells(UnpackCells(row.Cells()), n));
    textBytes_ += static_cast<int64_t>(PackedTextBytes(row.Cells()));
    if (row.extras) {
      // An empty vector means that no cell of the row has a tag, so it stays empty; one in use
      // must match the column count, since cells index it directly. Styles follow the same rule.
      if (!row.extras->cellTags.empty()) row.extras->cellTags.resize(n);
      if (!row.extras->cellStyles.empty()) row.extras->cellStyles.resize(n);
    }
  }
  // The tracks, headings and column styles all have one entry per column, so they are announced
  // along with the count.
  PropertyChanged(Wire::columnCount);
  PropertyChanged(Wire::tracks);
  PropertyChanged(Wire::headings);
  PropertyChanged(Wire::columnStyles);
}

void WebListBox::SetColumnWidths(const String& widths) { SetWire(columnWidths_, widths, Wire::tracks); }

void WebListBox::SetHasHeading(bool on) {
  if (hasHeading_ == on) return;
  SetWire(hasHeading_, on, Wire::hasHeading);
}

String WebListBox::Heading(int32_t column) const {
  CheckColumn(column);
  return headings_[static_cast<size_t>(column)];
}

void WebListBox::SetHeading(int32_t column, const String& text) {
  CheckColumn(column);
  SetWire(headings_[static_cast<size_t>(column)], text, Wire::headings);
}

Ref<WebStyle> WebListBox::ColumnStyle(int32_t column) const {
  CheckColumn(column);
  return columnStyles_[static_cast<size_t>(column)];
}

void WebListBox::SetColumnStyle(int32_t column, const Ref<WebStyle>& style) {
  CheckColumn(column);
  columnStyles_[static_cast<size_t>(column)] = style;
  // The rule is queued before the property that names its class.
  SendStyle(style);
  PropertyChanged(Wire::columnStyles);
}

// ---- rows -------------------------------------------------------------------------

std::string WebListBox::PackCells(const std::vector<std::string>& texts, size_t columns) {
  // Each cell is stored as its length followed by its bytes, with no separator, so a text may hold
  // any byte. The result always has exactly the given number of cells: {"ab"} packed for three
  // columns is 02 'a' 'b' 00 00. The four extra bytes per text only size the reservation.
  size_t size = columns;
  for (size_t i = 0; i < columns && i < texts.size(); ++i) size += texts[i].size() + 4;
  std::string packed;
  packed.reserve(size);
  for (size_t i = 0; i < columns; ++i) {
    const std::string* text = i < texts.size() ? &texts[i] : nullptr;
    size_t length = text != nullptr ? text->size() : 0;
    // Lengths go out seven bits at a time, lowest first, with the high bit set while more follow.
    // Length 200 leaves 72 in the low bits and becomes C8 01. The loop runs at least once, so an
    // empty cell still takes a zero byte.
    do {
      unsigned char byte = length & 0x7F;
      length >>= 7;
      packed.push_back(static_cast<char>(length != 0 ? byte | 0x80 : byte));
    } while (length != 0);
    if (text != nullptr) packed += *text;
  }
  packed.shrink_to_fit();
  return packed;
}

namespace {

// The next text of packed cells from at, which moves past it.
std::string_view NextCell(std::string_view packed, size_t& at) {
  size_t length = 0;
  // Reads C8 01 back as 72 + (1 << 7) = 200. The limit on shift keeps the shift below 64 however
  // many continuation bytes follow.
  for (int shift = 0; at < packed.size() && shift < 64; shift += 7) {
    unsigned char byte = static_cast<unsigned char>(packed[at++]);
    length |= static_cast<size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  // A length that runs past the end is cut to what remains, so the view stays inside packed.
  length = std::min(length, packed.size() - at);
  std::string_view text = packed.substr(at, length);
  at += length;
  return text;
}

}  // namespace

// Copies the texts out, so the result outlives the packed string and can be edited while the row's
// cells are replaced.
std::vector<std::string> WebListBox::UnpackCells(std::string_view packed) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < packed.size()) texts.emplace_back(NextCell(packed, at));
  return texts;
}

// Walks the cells from the start, as their lengths vary. The column must exist: the walk stops at
// the end of packed and would leave the last cell's text, so Cell checks the column first. The
// view is good only while the packed string is unchanged.
std::string_view WebListBox::PackedCell(std::string_view packed, size_t column) {
  size_t at = 0;
  std::string_view text;
  for (size_t i = 0; i <= column && at < packed.size(); ++i) text = NextCell(packed, at);
  return text;
}

// Leaves the length bytes out: "ab" and "c" count 3, though they take 5 bytes packed. textBytes_
// is kept in this measure, so additions and removals must both use it.
size_t WebListBox::PackedTextBytes(std::string_view packed) {
  size_t at = 0, bytes = 0;
  while (at < packed.size()) bytes += NextCell(packed, at).size();
  return bytes;
}

// Made on first need, so a plain row carries no tag, style or shared cells. Code that only reads
// tests the pointer instead of calling this.
WebListBox::RowExtras& WebListBox::Row::Extras() {
  if (!extras) extras = std::make_unique<RowExtras>();
  return *extras;
}

// Shared cells take precedence over own. The view points into whichever is used and must not be
// kept across SetCells.
std::string_view WebListBox::Row::Cells() const {
  if (extras && extras->sharedCells) return extras->sharedCells->packed;
  return own;
}

// Letting go of the shared cells is what makes the new text visible, since Cells prefers them.
// Other rows that share them are not changed.
void WebListBox::Row::SetCells(std::string packed) {
  own = std::move(packed);
  if (extras) extras->sharedCells.reset();
}

// Converts and packs the texts once, for rows of several lists to hold together. They are const
// because a change to one row must not show in another.
WebListBox::SharedRow::SharedRow(const std::vector<String>& cells) : columns_(static_cast<int32_t>(cells.size())) {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const String& cell : cells) texts.push_back(cell.ToUTF8());
  cells_ = std::make_shared<const Cells>(Cells{PackCells(texts, texts.size()), {}});
}

// Texts beyond the last column are dropped and missing ones become empty, so a row starts with
// exactly ColumnCount cells.
WebListBox::Row WebListBox::MakeRow(const std::vector<String>& cells) {
  std::vector<std::string> texts;
  texts.reserve(std::min(cells.size(), static_cast<size_t>(ColumnCount())));
  for (size_t i = 0; i < cells.size() && i < static_cast<size_t>(ColumnCount()); ++i) texts.push_back(cells[i].ToUTF8());
  Row row;
  row.own = PackCells(texts, static_cast<size_t>(ColumnCount()));
  return row;
}

web::Json WebListBox::RowJson(const Row& row) const {
  web::Json cells = web::Json::array();
  for (std::string& cell : UnpackCells(row.Cells())) cells.push_back(std::move(cell));
  if (!row.extras || row.extras->cellStyles.empty()) return cells;
  web::Json styles = web::Json::array();
  for (const auto& s : row.extras->cellStyles) styles.push_back(StyleClass(s));
  return web::Json{{"c", std::move(cells)}, {"s", std::move(styles)}};
}

web::Json WebListBox::RowWire(const Row& row) const {
  // Only a row with shared cells and no cell styles can use a shared encoding, since styles belong
  // to the single row and would make its JSON differ.
  if (!row.extras || !row.extras->sharedCells || !row.extras->cellStyles.empty()) return RowJson(row);
  Ref<WebSession> session = OwnerSession();
  if (!session) return RowJson(row);
  // The first browser the row goes to encodes it; the others, while that
  // encoding is queued or being written anywhere, refer to it.
  const SharedRow::Cells& cells = *row.extras->sharedCells;
  // The weak reference doesn't keep the encoding alive. Once nobody else holds it, the lock fails
  // and the next sender encodes the row again.
  web::SharedBytes wire = cells.wire.lock();
  if (!wire) {
    wire = web::EncodeShared(RowJson(row));
    cells.wire = wire;
  }
  std::optional<web::Json> standIn = web::ControlsOf(*session).Refer(wire);
  // If the session gives no reference to the encoding, the row is sent in full.
  return standIn ? std::move(*standIn) : RowJson(row);
}

// Gives the data of the queued "rows" operation that can still grow, or null when there is none or
// no session. Use the pointer at once, before anything else is queued.
web::Json* WebListBox::QueuedRows() {
  Ref<WebSession> session = OwnerSession();
  return session ? web::ControlsOf(*session).LastControlData(ID(), kRows) : nullptr;
}

// Joining the queued operation keeps the items in order, which matters because each row index
// refers to the list as the items before it left it.
void WebListBox::SendRowOperation(web::Json item) {
  if (!IsLive()) return;
  if (web::Json* data = QueuedRows()) {
    data->push_back(std::move(item));
    return;
  }
  SendControlOperation(kRows, web::Json::array({std::move(item)}));
}

void WebListBox::AddRow(const std::vector<String>& cells) {
  rows_.push_back(MakeRow(cells));
  textBytes_ += static_cast<int64_t>(PackedTextBytes(rows_.back().Cells()));
  // Set before the list is known to be live, so LastIndex is right for a list that no browser
  // shows yet.
  lastIndex_ = RowCount() - 1;
  if (!IsLive()) return;
  // The window takes the place of an "a" item: it is built from rows_, which already holds the new
  // row.
  if (!windowed_ && PastWholeList()) return StartWindow();
  // A row outside the browser's window is only counted, not sent. One at an index below windowEnd_
  // goes with its cells.
  if (windowed_ && lastIndex_ >= windowEnd_) return SendAppendedRow();
  SendRowOperation(web::Json::array({"a", RowJson(rows_.back())}));
}

void WebListBox::SendAppendedRow() {
  web::Json* data = QueuedRows();
  // A run of additions grows one count instead of queuing an item for each row. Only the last item
  // may grow, or the count would move ahead of changes queued after it.
  if (data != nullptr && !data->empty() && web::listrows::AddToAppended(data->back(), 1)) return;
  SendRowOperation(web::listrows::Appended(1));
}

web::Json WebListBox::WindowItem(int64_t first, int64_t count) const {
  // Brought into the list before they are added: any two int64_t values give a window.
  first = std::clamp<int64_t>(first, 0, RowCount());
  // Clamping both numbers first means that the sum below can't overflow, whatever the browser
  // asked for.
  count = std::clamp<int64_t>(count, 0, kMaxWindowRows);
  int64_t end = std::min<int64_t>(RowCount(), first + count);
  web::Json rows = web::Json::array();
  size_t bytes = 0;
  // The byte budget is tested before a row is added, so the last row may pass it, and the first
  // row goes even if it alone exceeds the budget. Otherwise a very long row could never be shown.
  for (int64_t r = first; r < end && (bytes < kMaxWindowBytes || rows.empty()); ++r) {
    const Row& row = rows_[static_cast<size_t>(r)];
    bytes += row.Cells().size();
    rows.push_back(RowWire(row));
  }
  // May lie beyond the last row. With 50 rows, a first of 40 and a count of 20 that pass the
  // clamps give 60, so a row then added at index 50 is sent with its cells.
  windowEnd_ = first + count;
  return web::listrows::Window(RowCount(), first, std::move(rows));
}

void WebListBox::StartWindow() {
  windowed_ = true;
  // What is queued of the rows is superseded by the window; style rules stay.
  if (web::Json* data = QueuedRows()) {
    web::Json kept = web::Json::array();
    for (web::Json& item : *data) {
      // The rules must stay because sentStyles_ already lists them, so SendStyle would not queue
      // them again.
      if (web::listrows::IsStyleRules(item)) kept.push_back(std::move(item));
    }
    *data = std::move(kept);
  }
  SendWindow(0, kFirstWindowRows);
}

void WebListBox::SendWindow(int64_t first, int64_t count) {
  // The same clamps as in WindowItem, so that the styles of every row it may send are covered.
  const int64_t start = std::clamp<int64_t>(first, 0, RowCount());
  const int64_t end = std::min<int64_t>(RowCount(), start + std::clamp<int64_t>(count, 0, kMaxWindowRows));
  for (int64_t r = start; r < end; ++r) {
    const Row& row = rows_[static_cast<size_t>(r)];
    if (row.extras) {
      // Rules are queued first, since the window's cells name their classes.
      for (const auto& s : row.extras->cellStyles) SendStyle(s);
    }
  }
  SendRowOperation(WindowItem(first, count));
}

void WebListBox::AddRow(const Ref<Array<String>>& cells) {
  // A nil array adds a row of empty cells.
  AddRow(cells ? cells->Items() : std::vector<String>());
}

void WebListBox::InsertRow(int32_t row, const std::vector<String>& cells) {
  // Row may equal RowCount here, which inserts at the end; CheckRow would refuse it.
  if (row < 0 || row > RowCount()) RaiseOutOfBoundsException(row, RowCount());
  InsertMadeRow(row, MakeRow(cells));
}

void WebListBox::InsertRow(int32_t row, const SharedRow& cells) {
  if (row < 0 || row > RowCount()) RaiseOutOfBoundsException(row, RowCount());
  Row made;
  // Sharing works only when the column counts match. Otherwise the cells are cut or filled to this
  // list's columns and the row owns them.
  if (cells.columns_ == ColumnCount()) made.Extras().sharedCells = cells.cells_;
  else made.own = PackCells(UnpackCells(cells.cells_->packed), static_cast<size_t>(ColumnCount()));
  InsertMadeRow(row, std::move(made));
}

void WebListBox::InsertMadeRow(int32_t row, Row made) {
  textBytes_ += static_cast<int64_t>(PackedTextBytes(made.Cells()));
  rows_.insert(rows_.begin() + row, std::move(made));
  lastIndex_ = row;
  // The selection stays on the same row, so no event is raised: inserting at 3 moves a selection
  // at 3 to 4 and leaves one at 2 alone.
  if (listIndex_ >= row) ++listIndex_;
  if (!IsLive()) return;
  if (!windowed_ && PastWholeList()) return StartWindow();
  SendRowOperation(web::Json::array({"i", row, RowWire(rows_[static_cast<size_t>(row)])}));
}

void WebListBox::RemoveRow(int32_t row) {
  CheckRow(row);
  // Subtracted before the erase, while the row's texts can still be measured.
  textBytes_ -= static_cast<int64_t>(PackedTextBytes(rows_[static_cast<size_t>(row)].Cells()));
  rows_.erase(rows_.begin() + row);
  // LastIndex follows its row: removing row 2 turns 5 into 4, and removing row 5 itself gives -1.
  if (lastIndex_ == row) lastIndex_ = -1;
  else if (lastIndex_ > row) --lastIndex_;
  if (IsLive()) SendRowOperation(web::Json::array({"r", row}));
  if (listIndex_ == row) {
    // The browser drops the selection with the row.
    listIndex_ = -1;
    // Raised last, so a handler sees the list without the row and with nothing selected. A
    // selection that only moves up raises nothing.
    RaiseSelectionChanged();
  } else if (listIndex_ > row) {
    --listIndex_;
  }
}

void WebListBox::DeleteAllRows() {
  bool hadSelection = listIndex_ >= 0;
  // A list in window mode counts even when its rows were removed one by one, so the browser still
  // gets the "x" that ends the window.
  bool hadRows = !rows_.empty() || windowed_;
  ReleaseRows(std::move(rows_), textBytes_);
  // Gives the member a fresh vector after its content was handed over for release, so the list can
  // take new rows at once.
  rows_ = std::vector<Row>();
  textBytes_ = 0;
  lastIndex_ = -1;
  listIndex_ = -1;
  windowed_ = false;
  if (hadRows && IsLive()) SendRowOperation(web::Json::array({"x"}));
  // The handler runs after all fields are reset and the removal is queued, so it may fill the list
  // again.
  if (hadSelection) RaiseSelectionChanged();
}

String WebListBox::Cell(int32_t row, int32_t column) const {
  CheckCell(row, column);
  return String(PackedCell(rows_[static_cast<size_t>(row)].Cells(), static_cast<size_t>(column)));
}

void WebListBox::SetCell(int32_t row, int32_t column, const String& text) {
  CheckCell(row, column);
  Row& r = rows_[static_cast<size_t>(row)];
  // Packed texts can't be changed in place when a length changes, so the whole row is unpacked,
  // edited and packed again. A row with shared cells gets its own here.
  std::vector<std::string> texts = UnpackCells(r.Cells());
  std::string& cell = texts[static_cast<size_t>(column)];
  textBytes_ -= static_cast<int64_t>(cell.size());
  cell = text.ToUTF8();
  textBytes_ += static_cast<int64_t>(cell.size());
  r.SetCells(PackCells(texts, texts.size()));
  if (IsLive()) SendRowOperation(web::Json::array({"c", row, column, cell}));
}

Variant WebListBox::RowTag(int32_t row) const {
  CheckRow(row);
  const Row& r = rows_[static_cast<size_t>(row)];
  return r.extras ? r.extras->tag : Variant();
}

void WebListBox::SetRowTag(int32_t row, const Variant& tag) {
  CheckRow(row);
  Row& r = rows_[static_cast<size_t>(row)];
  // Clearing a tag that was never set allocates nothing.
  if (tag.IsNil() && !r.extras) return;
  r.Extras().tag = tag;
}

Variant WebListBox::CellTag(int32_t row, int32_t column) const {
  CheckCell(row, column);
  const Row& r = rows_[static_cast<size_t>(row)];
  return !r.extras || r.extras->cellTags.empty() ? Variant() : r.extras->cellTags[static_cast<size_t>(column)];
}

void WebListBox::SetCellTag(int32_t row, int32_t column, const Variant& tag) {
  CheckCell(row, column);
  Row& r = rows_[static_cast<size_t>(row)];
  RowExtras& extras = r.Extras();
  // The first tag in a row makes room for every column. Tags stay on this side; no row item
  // carries them.
  if (extras.cellTags.empty()) extras.cellTags.resize(static_cast<size_t>(ColumnCount()));
  extras.cellTags[static_cast<size_t>(column)] = tag;
}

Ref<WebStyle> WebListBox::CellStyle(int32_t row, int32_t column) const {
  CheckCell(row, column);
  const Row& r = rows_[static_cast<size_t>(row)];
  return !r.extras || r.extras->cellStyles.empty() ? Ref<WebStyle>() : r.extras->cellStyles[static_cast<size_t>(column)];
}

void WebListBox::SetCellStyle(int32_t row, int32_t column, const Ref<WebStyle>& style) {
  CheckCell(row, column);
  Row& r = rows_[static_cast<size_t>(row)];
  if (!r.extras || r.extras->cellStyles.empty()) {
    // Removing a style from a row without any changes nothing, so nothing is allocated or sent.
    if (!style) return;
    r.Extras().cellStyles.resize(static_cast<size_t>(ColumnCount()));
  }
  r.extras->cellStyles[static_cast<size_t>(column)] = style;
  // A list that isn't live only stores the style; Describe collects the rules later.
  if (!IsLive()) return;
  SendStyle(style);
  SendRowOperation(web::Json::array({"s", row, column, StyleClass(style)}));
}

// ---- styles -----------------------------------------------------------------------

std::string WebListBox::StyleClass(const Ref<WebStyle>& style) const {
  return style ? style->ClassName() : std::string();
}

std::string WebListBox::Tracks() const { return ColumnTracks(columnWidths_, ColumnCount()); }

web::Json WebListBox::HeadingsJson() const {
  web::Json headings = web::Json::array();
  for (const String& h : headings_) headings.push_back(h.ToUTF8());
  return headings;
}

web::Json WebListBox::ColumnStylesJson() const {
  web::Json styles = web::Json::array();
  for (const auto& s : columnStyles_) styles.push_back(StyleClass(s));
  return styles;
}

std::string WebListBox::HeaderStyleClass() const { return StyleClass(headerStyle_); }

std::string WebListBox::SelectionStyleClass() const { return StyleClass(selectionStyle_); }

void WebListBox::SendStyle(const Ref<WebStyle>& style) {
  if (!style || !IsLive()) return;
  std::string name = style->ClassName();
  // A class is handled once for each element. The name is recorded even if no rule is sent, which
  // spares later cells the search through the style sheet.
  if (!sentStyles_.insert(name).second) return;
  WebApplication* app = WebApplication::Current();
  // The application's own sheet may already hold the rule. The trailing space matters: a search
  // for ".Note " doesn't match ".NoteBig ".
  if (app != nullptr && app->StyleSheetText().find("." + name + " ") != std::string::npos) return;
  std::string css = style->CSS();
  if (!css.empty()) SendRowOperation(web::Json::array({"css", css}));
}

// ---- selection ----------------------------------------------------------------------

void WebListBox::SetListIndex(int32_t row) {
  // A row outside the list clears the selection instead of raising, unlike SetSelected, which
  // checks the row.
  if (row < 0 || row >= RowCount()) row = -1;
  // Setting the same row again sends nothing and raises no event.
  if (row == listIndex_) return;
  listIndex_ = row;
  PropertyChanged(Wire::listIndex);
  RaiseSelectionChanged();
}

bool WebListBox::Selected(int32_t row) const {
  CheckRow(row);
  return row == listIndex_;
}

void WebListBox::SetSelected(int32_t row, bool on) {
  CheckRow(row);
  if (on) SetListIndex(row);
  else if (row == listIndex_) SetListIndex(-1);
}

void WebListBox::RaiseSelectionChanged() {
  // Holds a reference for the length of this call, so a handler that drops the list doesn't free
  // it here.
  Ref<WebControl> keep(this);
  Raise([this] { Event_SelectionChanged(); });
}

// ---- look ---------------------------------------------------------------------------

void WebListBox::SetMinimumRowHeight(int32_t pixels) {
  // Negative heights become 0 and larger ones stop at 10000.
  minimumRowHeight_ = std::clamp(pixels, 0, 10000);
  PropertyChanged(Wire::rowHeight);
}

void WebListBox::SetMultiline(bool on) {
  if (multiline_ == on) return;
  SetWire(multiline_, on, Wire::multiline);
}

void WebListBox::SetPrimaryRowColor(Color color) { SetWire(primaryRowColor_, color, Wire::rows::primary); }

void WebListBox::SetAlternateRowColor(Color color) { SetWire(alternateRowColor_, color, Wire::rows::alternate); }

void WebListBox::SetHeaderStyle(const Ref<WebStyle>& style) {
  headerStyle_ = style;
  SendStyle(style);
  PropertyChanged(Wire::headerStyle);
}

void WebListBox::SetSelectionStyle(const Ref<WebStyle>& style) {
  selectionStyle_ = style;
  SendStyle(style);
  PropertyChanged(Wire::selectionStyle);
}

// ---- the browser ------------------------------------------------------------------------

void WebListBox::Describe(web::Json& props) const {
  WebControl::Describe(props);
  // A fresh element gets every style rule it uses with it.
  sentStyles_.clear();
  std::string css;
  WebApplication* app = WebApplication::Current();
  // Gathers the rules in one text instead of queuing them as SendStyle does, and marks them sent
  // so that later changes don't repeat them.
  auto use = [&](const Ref<WebStyle>& style) {
    if (!style) return;
    std::string name = style->ClassName();
    if (!sentStyles_.insert(name).second) return;
    if (app != nullptr && app->StyleSheetText().find("." + name + " ") != std::string::npos) return;
    css += style->CSS();
  };
  use(headerStyle_);
  use(selectionStyle_);
  for (const auto& s : columnStyles_) use(s);
  // A long list goes with its first window.
  windowed_ = PastWholeList();
  // A windowed list looks only at the styles of its first window; SendWindow queues those of other
  // rows when they are asked for.
  const size_t shown = windowed_ ? static_cast<size_t>(kFirstWindowRows) : rows_.size();
  web::Json rows = web::Json::array();
  for (size_t r = 0; r < shown && r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    if (row.extras) {
      for (const auto& s : row.extras->cellStyles) use(s);
    }
    if (!windowed_) rows.push_back(RowWire(row));
  }
  // WindowItem also sets windowEnd_, which AddRow compares with from here on. The "rows" array
  // then stays empty, as the window carries the cells.
  if (windowed_) props["window"] = WindowItem(0, kFirstWindowRows);
  web::DescribeWire(*this, Wire::all, props);
  props["css"] = css;
  props["rows"] = std::move(rows);
}

bool WebListBox::ApplyChange(const std::string& key, const web::Json& value) {
  return web::TakeWireChange(*this, Wire::all, key, value);
}

bool WebListBox::RowFromBrowser(int32_t row) {
  // A row that isn't in the list is refused, not turned into -1 as in SetListIndex; -1 itself is a
  // valid cleared selection.
  if (row < -1 || row >= RowCount()) return false;
  if (row == listIndex_) return true;
  // The browser shows the selection already: no echo.
  listIndex_ = row;
  Event_SelectionChanged();
  return true;
}

bool WebListBox::AcceptsEventOffScreen(const std::string& name) const {
  // Scrolling pages rows in wherever the list is, enabled or not.
  return name == "Window" && windowed_;
}

bool WebListBox::HandleEvent(const std::string& name, const web::EventArguments& args) {
  if (name == "Window") {
    std::optional<web::RowWindowRequest> request = web::DecodeRowWindowRequest(args);
    // A request can arrive after DeleteAllRows has ended the window, and it is then refused.
    if (!request || !windowed_) return false;
    SendWindow(request->first, request->count);
    return true;
  }
  if (name != "DoubleClick") return false;
  // [x, y, mouse details], each optional.
  std::optional<double> x = args.Number(0, -1e6, 1e6, 0.0);
  std::optional<double> y = args.Number(1, -1e6, 1e6, 0.0);
  std::optional<web::MouseDetails> mouse = args.Mouse(2);
  // One unusable argument refuses the whole event, so the handler doesn't get half-filled details.
  if (!x || !y || !mouse) return false;
  WebMouseEvent details;
  // The limits of a million given above fit an int32_t. The cast drops the fraction, so 12.7
  // becomes 12.
  details.X = static_cast<int32_t>(*x);
  details.Y = static_cast<int32_t>(*y);
  details.Button = mouse->button;
  details.ShiftKey = mouse->shift;
  details.ControlKey = mouse->control;
  details.AltKey = mouse->alt;
  details.MetaKey = mouse->meta;
  details.ClickCount = 2;
  Event_DoubleClick(details.X, details.Y, details);
  return true;
}

// Does nothing without a handler.
void WebListBox::Event_SelectionChanged() {
  if (selectionChanged_) selectionChanged_(*this);
}

void WebListBox::Event_DoubleClick(int32_t x, int32_t y, const WebMouseEvent& details) {
  if (doubleClick_) doubleClick_(*this, x, y, details);
}

}  // namespace kzq
