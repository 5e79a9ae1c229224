// The unhandled exceptions the application recorded (table Exceptions):
// the newest 100, narrowed by the search words, each with the function taken
// from its stack, and the whole stack of the selected row in a second list
// below. For administrators only; Back shows the session's mainpage.
//
// ExceptionsPage() is the current session's page. Since the accessor shares
// its name with the class, the class is written "class ExceptionsPage" where
// the accessor is in scope.
#pragma once

#include <vector>

#include "Consolo/Core/ListViewer.h"
#include "Web/WebListBox.h"

namespace kzq::consolo {

class ExceptionsPage : public ListViewerPage {
  KZQ_OBJECT(ExceptionsPage, ListViewerPage)
  ExceptionsPage();

  // What the reload asks of table Exceptions.
  static const ListViewerQuery& Query();
  // A stored stack as its lines: every line ending (CR, LF or the pair)
  // taken as one; no lines for an empty stack.
  static std::vector<String> StackLines(const String& stack);
  // The frame a stack's exception arose in: the first line, skipping at
  // most two leading lines that start with "Raise" or "RuntimeException"
  // (letter case ignored) as long as a line follows; empty without lines.
  static String FunctionText(const std::vector<String>& lines);

  // Below the list: the stack of the selected row, a line a row.
  Ref<WebListBox> StackList;

  void List_SelectionChanged(WebListBox& sender);
};

// The current session's exceptions page; without a current session it raises NilObjectException.
Ref<class ExceptionsPage> ExceptionsPage();

}  // namespace kzq::consolo
