// The application log as table LogMessages holds it: the newest 100
// entries, newest first, narrowed by the search words. For administrators
// only; Back shows the session's mainpage.
//
// LogPage() is the current session's page. Since the accessor shares its
// name with the class, the class is written "class LogPage" where the
// accessor is in scope.
#pragma once

#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Core/ListViewer.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Web/WebSearchField.h"

namespace kzq::consolo {

class LogPage : public AdminOnlyPage {
  KZQ_OBJECT(LogPage, AdminOnlyPage)
  LogPage();

  // What the reload asks of table LogMessages.
  static const ListViewerQuery& Query();

  Ref<WebListBox> List;
  Ref<WebButton> BackButton;
  Ref<WebButton> UpdateButton;
  Ref<WebSearchField> Search;
  Ref<WebLabel> Info;

  void BackButton_Action(WebButton& sender);
  void UpdateButton_Action(WebButton& sender);
  void Search_TextChanged(WebTextControl& sender);

 protected:
  void Event_Shown() override;

 private:
  void Update();
};

// The current session's log page; without a current session it raises NilObjectException.
Ref<class LogPage> LogPage();

}  // namespace kzq::consolo
