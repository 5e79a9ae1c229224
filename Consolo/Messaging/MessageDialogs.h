// The message dialogs of Consolo, both palettes in the light yellow of
// MessageFromUserDialogStyle:
//
// MessageToDialog writes one message from FromLogin to ToLogin. Whoever
// opens one creates it, centres it on the current page (VerticalCenter half
// the page's Height, HorizontalCenter half its Width), sets the two logins
// and shows it. Send stores the text as an unread row of table Messages and
// closes the dialog; when the message cannot be stored, or is refused for
// the bounds below, the sender is told and the dialog stays open with its
// text, so that nothing is lost. A dialog that answers a shown message
// (parentMessage) marks that message read and closes it when it goes away,
// sent or not. The sender is the session's account under the name it has
// when Send is pressed. A dialog opened for an account of the Users page is
// tied to that account (RecipientAccount), and so is an answer to the
// account that sent the shown message: Send writes to the name the account
// has then, and refuses when it is no longer there, so that a rename never
// sends the message to whoever took the old name.
//
// MessageFromUserDialog shows one unread message; CheckMessage makes, fills
// and shows them at every page view, a few at a time, the oldest first.
// Ignore marks the message read and closes the dialog; Answer opens a
// MessageToDialog back to the sender. Its close box only closes it: the
// message stays unread and comes back at the next page view.
//
// What one sender can leave waiting is bounded, so that nobody fills the
// recipient's pop-ups or the database: a message's text is at most
// kMessageTextBytes of UTF-8, and a sender may have at most
// kUnreadPerRecipient unread messages for one recipient.
#pragma once

#include <vector>

#include "Web/WebButton.h"
#include "Web/WebDialog.h"
#include "Web/WebLabel.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class MessageFromUserDialog;
class Session;

// The longest text of a message, in bytes of UTF-8; a longer one stored
// before this bound is shown cut, ending in "…".
constexpr size_t kMessageTextBytes = 64 * 1024;
// The unread messages one sender may have for one recipient.
constexpr int32_t kUnreadPerRecipient = 20;
// The waiting messages one page view pops up; the others come at the next views.
constexpr int32_t kPopUpsPerView = 5;
// The statements of the pop-ups (the oldest kPopUpsPerView unread messages
// of the login bound first) and of the bound on a sender (the unread
// messages from the first login bound to the second).
extern const char* const kWaitingMessagesSQL;
extern const char* const kUnreadFromSenderSQL;

class MessageToDialog : public WebDialog {
  KZQ_OBJECT(MessageToDialog, WebDialog)
  MessageToDialog();

  Ref<WebTextArea> TextArea1;
  Ref<WebButton> SendButton;
  // The sender's and the recipient's logins.
  String FromLogin;
  String ToLogin;
  // The shown message this dialog answers; nil for a new message.
  Ref<MessageFromUserDialog> parentMessage;

  // Ties the dialog to the recipient's account: its RowID and its seed.
  void RecipientAccount(int64_t rowID, const String& seed);

  void SendButton_Action(WebButton& sender);

 protected:
  void Event_Dismissed() override;

 private:
  int64_t recipientRowID_ = 0;
  String recipientSeed_;
};

class MessageFromUserDialog : public WebDialog {
  KZQ_OBJECT(MessageFromUserDialog, WebDialog)
  MessageFromUserDialog();

  Ref<WebLabel> Message;
  Ref<WebLabel> From;
  Ref<WebButton> AnswerButton;
  Ref<WebButton> IgnoreButton;
  // The message's row in table Messages, as decimal text (the database's own row id).
  String RowID;
  // The user chose Ignore.
  bool ignore = false;
  // The recipient (the logged-in user) and the sender.
  String ToLogin;
  String FromLogin;

  void AnswerButton_Action(WebButton& sender);
  void IgnoreButton_Action(WebButton& sender);
  // Sets the message's row read, through the current session's connection.
  void MarkAsRead();
};

// Stores a message for the recipient, who sees it on the next page view,
// on the session's connection. False when it was refused for the bounds
// above or could not be stored: the sender is told in a message box ("The
// message could not be sent." and the reason), and a failure to store is
// logged.
bool SendMessage(class Session& session, const String& fromLogin, const String& toLogin, const String& message);
// Closes the message dialogs shown before in the session, then shows one
// dialog for each of the kPopUpsPerView oldest unread messages to the
// session's user, centred on the page.
void CheckMessage(class Session& session, WebPage& page);
// The message dialogs CheckMessage showed last in the session, in the order shown.
std::vector<Ref<MessageFromUserDialog>>& MessageFromUserDialogs(class Session& session);

// Sets the hooks of messaging (Features.h): CheckMessage at every page view
// and the chat's online list made at the application's start and released
// at its end.
void InstallMessaging();

}  // namespace kzq::consolo
