// The script errors that browsers reported (table JavaScriptErrors): the
// newest 100, narrowed by the search words, one line each, with the whole
// error message and user details of the selected row side by side below the
// list. For administrators only; Back shows the session's mainpage.
//
// JavaScriptErrorPage() is the current session's page. Since the accessor
// shares its name with the class, the class is written "class
// JavaScriptErrorPage" where the accessor is in scope.
#pragma once

#include "Consolo/Core/ListViewer.h"
#include "Web/WebListBox.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class JavaScriptErrorPage : public ListViewerPage {
  KZQ_OBJECT(JavaScriptErrorPage, ListViewerPage)
  JavaScriptErrorPage();

  // What the reload asks of table JavaScriptErrors.
  static const ListViewerQuery& Query();

  // Below the list: the selected row's whole error message and user details.
  Ref<WebTextArea> TextArea1;
  Ref<WebTextArea> TextArea2;

  void List_SelectionChanged(WebListBox& sender);

 protected:
  // The two detail areas share the width below the list.
  void Event_Resized() override;
};

// The current session's script errors page; without a current session it raises NilObjectException.
Ref<class JavaScriptErrorPage> JavaScriptErrorPage();

}  // namespace kzq::consolo
