// The history of the messages users sent each other: the newest 100 rows of
// table Messages of every sender and recipient, narrowed by the words of the
// search field, with the whole text of the selected message below the list.
// The page only reads; it marks nothing read. Showing it pops up no waiting
// message.
#pragma once

#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Web/WebPage.h"
#include "Web/WebSearchField.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class MessagesPage : public WebPage {
  KZQ_OBJECT(MessagesPage, WebPage)
  MessagesPage();

  Ref<WebButton> BackButton;
  Ref<WebButton> UpdateButton;
  Ref<WebSearchField> Search;
  Ref<WebListBox> List;
  Ref<WebTextArea> Message;
  Ref<WebLabel> Info;

  void BackButton_Action(WebButton& sender);
  void UpdateButton_Action(WebButton& sender);
  void Search_TextChanged(WebTextControl& sender);
  void List_SelectionChanged(WebListBox& sender);

 protected:
  void Event_Shown() override;

 private:
  // Refills List and Info from the database.
  void Update();
};

}  // namespace kzq::consolo
