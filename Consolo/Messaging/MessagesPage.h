// The history of the messages users sent each other: the newest 100 rows of
// table Messages of every sender and recipient, narrowed by the words of the
// search field, with the whole text of the selected message below the list.
// The page only reads; it marks nothing read. Showing it pops up no waiting
// message. Only administrators reach it.
#pragma once

#include "Consolo/Core/ListViewer.h"
#include "Web/WebListBox.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class MessagesPage : public ListViewerPage {
  KZQ_OBJECT(MessagesPage, ListViewerPage)
  MessagesPage();

  // Between the list and the count line: the selected message's whole text.
  Ref<WebTextArea> Message;

  void List_SelectionChanged(WebListBox& sender);

  // A message as its list cell shows it: one line, at most 200 characters.
  static String ListedText(const String& message);
  // The reload's statement parts and count line.
  static const ListViewerQuery& Query();

 protected:
  bool PopsUpWaitingMessages() const override { return false; }
};

// The current session's message history; without a current session it raises NilObjectException.
Ref<class MessagesPage> MessagesPage();

}  // namespace kzq::consolo
