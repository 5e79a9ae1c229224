// The stored signatures page: every row of table Pictures (its ID and its
// time stamp) in a list, and the picture of the selected row beside it. The
// list is read anew each time the page is shown. "Back" returns to the
// session's MainPage. The page only reads the store.
#pragma once

#include "Web/WebButton.h"
#include "Web/WebImageView.h"
#include "Web/WebListBox.h"
#include "Web/WebPage.h"

namespace kzq::inkvale {

class ImagesPage : public WebPage {
  KZQ_OBJECT(ImagesPage, WebPage)
  ImagesPage();

  Ref<WebButton> Button1;
  Ref<WebListBox> List;
  Ref<WebImageView> ImageView1;

  void Button1_Action(WebButton& sender);
  void List_SelectionChanged(WebListBox& sender);

 protected:
  void Event_Shown() override;
};

// The current session's ImagesPage; without a current session it raises
// NilObjectException.
Ref<class ImagesPage> ImagesPage();

}  // namespace kzq::inkvale
