#include "Consolo/Messaging/MessageDialogs.h"

#include "Consolo/Core/Accounts.h"
#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Features.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/Styles.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Messaging/ChatPage.h"
#include "Library/FreeMemory.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(MessageToDialog, "MessageToDialog", KZQ_PROPERTY(TextArea1), KZQ_PROPERTY(SendButton),
                KZQ_PROPERTY(FromLogin), KZQ_PROPERTY(ToLogin), KZQ_PROPERTY(parentMessage))
KZQ_DEFINE_TYPE(MessageFromUserDialog, "MessageFromUserDialog", KZQ_PROPERTY(Message), KZQ_PROPERTY(From),
                KZQ_PROPERTY(AnswerButton), KZQ_PROPERTY(IgnoreButton), KZQ_PROPERTY(RowID), KZQ_PROPERTY(ignore),
                KZQ_PROPERTY(ToLogin), KZQ_PROPERTY(FromLogin))

// ---- MessageToDialog ------------------------------------------------------------

MessageToDialog::MessageToDialog() {
  Setup({.title = "New Message", .type = TypePalette, .width = 220, .height = 198,
         .resizable = true});
  SetStyle(New<MessageFromUserDialogStyle>());
  TextArea1 = Add<WebTextArea>("TextArea1", {20, 14, 174, 130}, Anchor::All, AriaLabel("Message"));
  SendButton = Add<WebButton>("SendButton", {107, 156, 93, 22}, Anchor::Right | Anchor::Bottom, Caption("Send"),
                              On<Event::Action>(this, &MessageToDialog::SendButton_Action));
}

void MessageToDialog::RecipientAccount(int64_t rowID, const String& seed) {
  recipientRowID_ = rowID;
  recipientSeed_ = seed;
}

void MessageToDialog::SendButton_Action(WebButton& sender) {
  sender.SetEnabled(false);
  // From the session's account under the name it has now (renamed since
  // the dialog opened, it is still the sender).
  Ref<class Session> session = Session();
  if (!session->Login.IsEmpty()) FromLogin = session->Login;
  // To the recipient's account under the name it has now. A table that
  // cannot be read leaves the name as it was: storing tells what fails.
  if (!recipientSeed_.IsEmpty() && session->db) {
    const AccountResult<Account> to = SessionAccount(*session->db, recipientRowID_, ToLogin, recipientSeed_);
    if (to.Done()) {
      ToLogin = to.value.login;
    } else if (to.status == AccountStatus::NoAccount) {
      session->MsgBox("The message could not be sent." + EndOfLine() + ToLogin + " no longer has an account.");
      sender.SetEnabled(true);
      return;
    }
  }
  // A message that could not be stored has been reported to the sender; the
  // dialog stays, with its text, for another try.
  if (!SendMessage(*session, FromLogin, ToLogin, TextArea1->Text())) {
    sender.SetEnabled(true);
    return;
  }
  Close();
}

void MessageToDialog::Event_Dismissed() {
  WebDialog::Event_Dismissed();
  if (!parentMessage) return;
  parentMessage->MarkAsRead();
  parentMessage->Close();
}

// ---- MessageFromUserDialog --------------------------------------------------------

MessageFromUserDialog::MessageFromUserDialog() {
  Setup({.title = "New Message", .type = TypePalette, .width = 256, .height = 200,
         .resizable = true, .minWidth = 256, .minHeight = 200});
  SetStyle(New<MessageFromUserDialogStyle>());
  Message = Add<WebLabel>("Message", {20, 39, 216, 107}, Anchor::All, Text("Text"),
                          [](WebLabel& label) { label.SetMultiline(true); });
  From = Add<WebLabel>("From", {20, 5, 100, 22}, Text("Untitled"));
  AnswerButton = Add<WebButton>("AnswerButton", {136, 158, 100, 22}, Anchor::Right | Anchor::Bottom, Caption("Answer"),
                                On<Event::Action>(this, &MessageFromUserDialog::AnswerButton_Action));
  IgnoreButton = Add<WebButton>("IgnoreButton", {20, 158, 100, 22}, Anchor::Left | Anchor::Bottom, Caption("Ignore"),
                                On<Event::Action>(this, &MessageFromUserDialog::IgnoreButton_Action));
}

void MessageFromUserDialog::AnswerButton_Action(WebButton&) {
  Ref<MessageToDialog> answer = New<MessageToDialog>();
  if (Ref<WebPage> page = Page()) {
    answer->SetVerticalCenter(page->Height() / 2);
    answer->SetHorizontalCenter(page->Width() / 2);
  } else {
    answer->SetLeft(200);
    answer->SetTop(200);
  }
  // The answer goes back to the sender: to its account, whatever name that
  // has when Send is pressed (a rename since the message was shown has
  // moved the waiting message's sender with it).
  answer->FromLogin = ToLogin;
  answer->ToLogin = FromLogin;
  Ref<Database> db = Session()->db;
  if (db && !RowID.IsEmpty()) {
    Ref<RecordSet> sender = db->SQLSelect(
        "SELECT Users.RowID AS RowID, Users.HashSeed AS HashSeed, Users.Login AS Login FROM Messages "
        "JOIN Users ON Users.Login = Messages.FromLogin WHERE Messages.RowID = " + RowID);
    if (sender && !sender->IsEOF()) {
      answer->ToLogin = FieldText(sender->Field("Login"));
      answer->RecipientAccount(sender->Field("RowID")->Int64Value(), FieldText(sender->Field("HashSeed")));
    }
  }
  answer->parentMessage = this;
  answer->Show();
}

void MessageFromUserDialog::IgnoreButton_Action(WebButton&) {
  ignore = true;
  MarkAsRead();
  Close();
}

void MessageFromUserDialog::MarkAsRead() {
  Ref<Database> db = Session()->db;
  // RowID is the database's own row id, a plain integer.
  db->SQLExecute("UPDATE Messages SET MessageRead=1 WHERE RowID=" + RowID);
  db->Commit();
}

// ---- the session's messages ----------------------------------------------------------

// A text is read up to one character more than the bound has bytes: enough
// to tell a longer one, which is shown cut.
const char* const kWaitingMessagesSQL =
    "select RowID, ToLogin, substr(Message, 1, 65537) as Message, FromLogin from Messages where MessageRead = 0 and "
    "ToLogin = ? order by RowID limit 5";
const char* const kUnreadFromSenderSQL =
    "select count(*) as n from Messages where FromLogin = ? and ToLogin = ? and MessageRead = 0";
static_assert(kPopUpsPerView == 5 && kMessageTextBytes == 65536, "kWaitingMessagesSQL names the bounds");

namespace {

// What messaging keeps for a session.
struct SessionMessages {
  std::vector<Ref<MessageFromUserDialog>> shown;
};

// The unread messages from the sender to the recipient; -1 when they cannot be counted.
int64_t UnreadFromSender(Database& db, const String& fromLogin, const String& toLogin) {
  Ref<PreparedSQLStatement> statement = PrepareStatement(db, kUnreadFromSenderSQL);
  if (!statement) return -1;
  BindText(statement, 0, fromLogin);
  BindText(statement, 1, toLogin);
  Ref<RecordSet> rows = statement->SQLSelect();
  if (!rows || rows->IsEOF()) return -1;
  return rows->Field("n")->Int64Value();
}

// Why the message may not be stored; empty when it may. A count that cannot
// be read refuses nothing: storing then reports the database's error.
String Refusal(Database& db, const String& fromLogin, const String& toLogin, const String& message) {
  const size_t bytes = ToUTF8(message).Bytes().size();
  if (bytes > kMessageTextBytes) {
    return "A message can be at most 64 KB long (" + Str(static_cast<int64_t>(kMessageTextBytes)) +
           " bytes); this one has " + Str(static_cast<int64_t>(bytes)) + " bytes.";
  }
  if (UnreadFromSender(db, fromLogin, toLogin) >= kUnreadPerRecipient) {
    return toLogin + " has not yet read the " + Str(kUnreadPerRecipient) +
           " messages you sent before. Please send this one when they have been read.";
  }
  return String();
}

}  // namespace

std::vector<Ref<MessageFromUserDialog>>& MessageFromUserDialogs(class Session& session) {
  return session.FeatureState<SessionMessages>().shown;
}

bool SendMessage(class Session& session, const String& fromLogin, const String& toLogin, const String& message) {
  Ref<Database> db = session.db;
  String failure;
  if (!db) {
    failure = "No database open.";
  } else if (String refusal = Refusal(*db, fromLogin, toLogin, message); !refusal.IsEmpty()) {
    session.MsgBox("The message could not be sent." + EndOfLine() + refusal);
    return false;
  } else {
    Ref<DatabaseRecord> record = New<DatabaseRecord>();
    record->Column("Message", message);
    record->Column("FromLogin", fromLogin);
    record->Column("ToLogin", toLogin);
    record->DateColumn("Timestamp", New<Date>());
    record->BooleanColumn("MessageRead", false);
    db->InsertRecord("Messages", record);
    if (db->Error()) failure = db->ErrorMessage();
    db->Commit();
  }
  if (failure.IsEmpty()) return true;
  WriteLog("Failed to send a message from " + fromLogin + " to " + toLogin + ": " + failure, true);
  session.MsgBox("The message could not be sent." + EndOfLine() + failure);
  return false;
}

void CheckMessage(class Session& session, WebPage& page) {
  std::vector<Ref<MessageFromUserDialog>>& shown = MessageFromUserDialogs(session);
  for (const Ref<MessageFromUserDialog>& dialog : shown) dialog->Close();
  shown.clear();
  Ref<Database> db = session.db;
  if (!db) return;
  // The oldest few, through the index of the recipient's unread messages,
  // in which their row ids follow each other.
  Ref<PreparedSQLStatement> statement = PrepareStatement(*db, kWaitingMessagesSQL);
  // A statement that cannot be made shows nothing.
  if (!statement) return;
  BindText(statement, 0, session.Login);
  Ref<RecordSet> rows = statement->SQLSelect();
  if (!rows) return;
  // A text longer than the bound (stored before there was one) was read
  // whole by the database: its memory is given back after the pop-ups.
  bool cut = false;
  for (; !rows->IsEOF(); rows->MoveNext()) {
    String from = FieldText(rows->Field("FromLogin"));
    String to = FieldText(rows->Field("ToLogin"));
    String message = FieldText(rows->Field("Message"));
    String rowID = FieldText(rows->Field("RowID"));
    cut = cut || message.Bytes().size() > kMessageTextBytes;
    Ref<MessageFromUserDialog> dialog = New<MessageFromUserDialog>();
    dialog->SetVerticalCenter(page.Height() / 2);
    dialog->SetHorizontalCenter(page.Width() / 2);
    dialog->Message->SetText(CutUTF8(message, kMessageTextBytes));
    dialog->From->SetText("Message from " + from);
    dialog->FromLogin = from;
    dialog->ToLogin = to;
    dialog->RowID = rowID;
    page.AddControl(dialog);
    dialog->Show();
    shown.push_back(dialog);
  }
  rows = nullptr;
  if (cut) TrimFreeMemory();
}

void InstallMessaging() {
  Features().pageViewed = [](class Session& session, WebPage& page) { CheckMessage(session, page); };
  Features().applicationStarted = &ChatPage::ApplicationStarted;
  Features().applicationEnded = &ChatPage::ApplicationEnded;
}

}  // namespace kzq::consolo
