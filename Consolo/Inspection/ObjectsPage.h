// The census of the process's live objects by class, every 10 seconds: per
// class the count now, the change since the count before, the running sum
// of the changes and the highest count seen. Classes keep the row they got
// first, new classes come at the end; the classes of the inspection itself
// ("Introspection." names) are left out unless the box is checked. A class
// opens in the object details page.
#pragma once

#include "Consolo/Core/AdminOnlyPage.h"
#include "Library/Dictionary.h"
#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Web/WebTimer.h"

namespace kzq::consolo {

class ObjectsPage : public AdminOnlyPage {
  KZQ_OBJECT(ObjectsPage, AdminOnlyPage)
  ObjectsPage();

  // By class record (Introspection::TypeInfo): the previous pass's counts,
  // the sums of the changes, the list rows, the highest counts. Nil until
  // the page opens.
  Ref<Dictionary> LastDic;
  Ref<Dictionary> SumDic;
  Ref<Dictionary> RowDic;
  Ref<Dictionary> MaxDic;

  Ref<WebButton> BackButton;
  Ref<WebCheckbox> showInspectionCheckBox;
  Ref<WebButton> ShowButton;
  Ref<WebLabel> Label1;
  Ref<WebListBox> List;
  Ref<WebTimer> UpdateTimer;

  // One census pass.
  void update();

  void UpdateTimer_Action(WebTimer& sender);
  void List_SelectionChanged(WebListBox& sender);
  void List_DoubleClick(WebListBox& sender, int32_t x, int32_t y, const WebMouseEvent& details);
  void ShowButton_Action(WebButton& sender);

 protected:
  void Event_Open() override;

 private:
  // The selected row's class in the details page.
  void OpenSelectedClass();
};

// The current session's object inspector; without a current session it raises NilObjectException.
Ref<class ObjectsPage> ObjectsPage();

}  // namespace kzq::consolo
