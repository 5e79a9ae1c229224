// The script errors that browsers reported (table JavaScriptErrors): the
// newest 100, narrowed by the search words, one line each, with the whole
// error message and user details of the selected row side by side below the
// list. For administrators only; Back shows the session's mainpage.
//
// JavaScriptErrorPage() is the current session's page. Since the accessor
// shares its name with the class, the class is written "class
// JavaScriptErrorPage" where the accessor is in scope.
#pragma once

#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Core/ListViewer.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Web/WebSearchField.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class JavaScriptErrorPage : public AdminOnlyPage {
  KZQ_OBJECT(JavaScriptErrorPage, AdminOnlyPage)
  JavaScriptErrorPage();

  // What the reload asks of table JavaScriptErrors.
  static const ListViewerQuery& Query();

  Ref<WebListBox> List;
  Ref<WebButton> BackButton;
  Ref<WebButton> UpdateButton;
  Ref<WebSearchField> Search;
  Ref<WebLabel> Info;
  Ref<WebTextArea> TextArea1;
  Ref<WebTextArea> TextArea2;

  void List_SelectionChanged(WebListBox& sender);
  void BackButton_Action(WebButton& sender);
  void UpdateButton_Action(WebButton& sender);
  void Search_TextChanged(WebTextControl& sender);

 protected:
  void Event_Shown() override;
  // The two detail areas share the width below the list.
  void Event_Resized() override;

 private:
  void Update();
};

// The current session's script errors page; without a current session it raises NilObjectException.
Ref<class JavaScriptErrorPage> JavaScriptErrorPage();

}  // namespace kzq::consolo
