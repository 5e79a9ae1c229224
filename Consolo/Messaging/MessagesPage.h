// The history of the messages users sent each other: the newest 100 rows of
// table Messages of every sender and recipient, narrowed by the words of the
// search field, with the whole text of the selected message below the list.
// The page only reads; it marks nothing read. Showing it pops up no waiting
// message. Only administrators reach it.
#pragma once

#include "Consolo/Core/AdminOnlyPage.h"
#include "Consolo/Core/ListViewer.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Web/WebSearchField.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class MessagesPage : public AdminOnlyPage {
  KZQ_OBJECT(MessagesPage, AdminOnlyPage)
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

  // A message as its list cell shows it: one line, at most 200 characters.
  static String ListedText(const String& message);

 protected:
  void Event_Shown() override;

 private:
  // Refills List and Info from the database (the list viewers' shared reload).
  void Update();
  // The reload's statement parts and count line.
  static const ListViewerQuery& Query();
};

}  // namespace kzq::consolo
