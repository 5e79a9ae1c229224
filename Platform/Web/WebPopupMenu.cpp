/*
 * Keeps rows of text and tag with one chosen row number, and mirrors the texts and the number to
 * the browser. Changes from code go through the row methods, which mark the wire properties as
 * changed and then raise the event; a pick in the browser comes in through ApplyChange and
 * RowFromBrowser, which raise it without marking anything. listIndex_ is -1 or a valid index into
 * rows_, and a method that adds or removes rows must restore that before the event handler runs.
 */
#include "Web/WebPopupMenu.h"

#include <nlohmann/json.hpp>

#include "Library/RuntimeExceptions.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebPopupMenu, "WebPopupMenu", KZQ_GETTER("ListIndex", ListIndex), KZQ_GETTER("ListCount", ListCount),
                KZQ_GETTER("Text", Text))

struct WebPopupMenu::Wire {
  static constexpr web::WireProperty rows{"rows", web::Send<&WebPopupMenu::RowTexts>};
  static constexpr web::WireProperty listIndex{"listIndex", web::Send<&WebPopupMenu::listIndex_>,
                                               web::Take<&WebPopupMenu::RowFromBrowser>};
  static constexpr const web::WireProperty* all[] = {&rows, &listIndex};
};

WebPopupMenu::WebPopupMenu() { SetWidth(100); }

void WebPopupMenu::CheckRow(int32_t row) const {
  if (row < 0 || row >= RowCount()) throw OutOfBoundsException();
}

// The browser gets the whole list of row texts again: popups are short, and
// rows added before the control is first shown cost nothing here.
void WebPopupMenu::RowsChanged() {
  PropertyChanged(Wire::rows);
  PropertyChanged(Wire::listIndex);
}

web::Json WebPopupMenu::RowTexts() const {
  web::Json texts = web::Json::array();
  for (const auto& row : rows_) texts.push_back(row.text.ToUTF8());
  return texts;
}

// The reference keeps the control alive while the handler runs, since the handler may release the
// last other one.
void WebPopupMenu::RaiseSelectionChanged() {
  Ref<WebControl> keep(this);
  Raise([this] { Event_SelectionChanged(); });
}

void WebPopupMenu::AddRow(const String& text) { InsertRow(RowCount(), text); }

// With row 2 chosen, an insert at 2 moves the choice to 3 and an insert at 3 leaves it at 2; -1
// stays, as row is at least 0. No event is raised, because the same row is still chosen.
void WebPopupMenu::InsertRow(int32_t row, const String& text) {
  if (row < 0 || row > RowCount()) throw OutOfBoundsException();
  rows_.insert(rows_.begin() + row, Row{text, Variant()});
  // The chosen row stays chosen; its number moves with it.
  if (listIndex_ >= row) ++listIndex_;
  RowsChanged();
}

void WebPopupMenu::RemoveRow(int32_t row) {
  CheckRow(row);
  rows_.erase(rows_.begin() + row);
  // Noted before listIndex_ changes: with row 3 chosen, removing row 1 gives 2 without an event,
  // removing row 3 gives -1 and an event.
  bool lost = listIndex_ == row;
  if (lost) {
    listIndex_ = -1;
  } else if (listIndex_ > row) {
    --listIndex_;
  }
  RowsChanged();
  if (lost) RaiseSelectionChanged();
}

void WebPopupMenu::DeleteAllRows() {
  bool lost = listIndex_ >= 0;
  bool had = !rows_.empty();
  rows_.clear();
  listIndex_ = -1;
  if (had) RowsChanged();
  if (lost) RaiseSelectionChanged();
}

String WebPopupMenu::List(int32_t row) const {
  CheckRow(row);
  return rows_[static_cast<size_t>(row)].text;
}

void WebPopupMenu::SetList(int32_t row, const String& text) {
  CheckRow(row);
  rows_[static_cast<size_t>(row)].text = text;
  RowsChanged();
}

Variant WebPopupMenu::RowTag(int32_t row) const {
  CheckRow(row);
  return rows_[static_cast<size_t>(row)].tag;
}

void WebPopupMenu::SetRowTag(int32_t row, const Variant& tag) {
  CheckRow(row);
  rows_[static_cast<size_t>(row)].tag = tag;
}

void WebPopupMenu::SetListIndex(int32_t row) {
  if (row != -1) CheckRow(row);
  if (row == listIndex_) return;
  listIndex_ = row;
  PropertyChanged(Wire::listIndex);
  RaiseSelectionChanged();
}

String WebPopupMenu::Text() const {
  return listIndex_ >= 0 ? rows_[static_cast<size_t>(listIndex_)].text : String();
}

void WebPopupMenu::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

bool WebPopupMenu::ApplyChange(const std::string& key, const web::Json& value) {
  return web::TakeWireChange(*this, Wire::all, key, value);
}

bool WebPopupMenu::RowFromBrowser(int32_t row) {
  // A bad number from the browser is refused with false instead of an exception.
  if (row < 0 || row >= RowCount()) return false;
  if (row == listIndex_) return true;
  // The browser shows the choice already: no echo.
  listIndex_ = row;
  Event_SelectionChanged();
  return true;
}

void WebPopupMenu::Event_SelectionChanged() {
  if (selectionChanged_) selectionChanged_(*this);
}

}  // namespace kzq
