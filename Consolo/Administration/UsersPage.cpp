/*
 * Shows the accounts in a list and lets an administrator add, edit, delete or message them. The
 * list is filled in timed slices that post one another, with filledUpTo_ holding the place reached
 * and filling_ telling whether a fill is under way. Each row carries its account's row ID as its
 * tag, and the handlers find the account by that tag. Adding and editing span two events, showing
 * an embedded dialog and its dismissal, and editRowID_ carries the edited account from one to the
 * other. After an attempted change the list is read afresh through update().
 */
#include "Consolo/Administration/UsersPage.h"

#include "Consolo/Core/Accounts.h"
#include "Web/ListLook.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Messaging/MessageDialogs.h"
#include "Library/Database.h"
#include "Library/Text.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(UsersPage, "UsersPage")

namespace {

// The page's settings of an embedded dialog, over what its class sets.
auto DialogSettings(int32_t type) {
  // The type is captured by value because the returned function runs after DialogSettings has
  // returned, when its parameter no longer exists.
  return [type](UserDialog& dialog) {
    dialog.SetType(type);
    dialog.SetResizable(true);
    dialog.SetMinWidth(0);
    dialog.SetMinHeight(0);
  };
}

Ref<Database> SessionDatabase() { return Session()->db; }

// A failure the administrator is shown: the text, a line break and the
// database's message; the message also goes to the debug log.
void ReportToAdministrator(WebPage& page, const String& text, const String& databaseMessage) {
  DebugLog(databaseMessage);
  page.MsgBox(text + EndOfLine() + databaseMessage);
}

// A failed add or delete as the administrator is shown it: the text of the
// change, or that of the commit when the change itself went through.
void ReportChange(WebPage& page, const AccountResult<>& result, const String& failedText) {
  // Tested first because this refusal has a text of its own and shows no database message. A
  // status of Done matches no branch, so success is silent.
  if (result.status == AccountStatus::LastAdministrator) {
    page.MsgBox(UsersPage::LastAdministratorMessage());
  } else if (result.status == AccountStatus::CommitFailed) {
    ReportToAdministrator(page, "Failed to commit to the database.", result.error);
  } else if (!result.Done()) {
    ReportToAdministrator(page, failedText, result.error);
  }
}

}  // namespace

String UsersPage::AccountGoneMessage() { return "This user has been deleted in the meantime."; }

String UsersPage::LastAdministratorMessage() {
  return "Please don't remove the administrator rights of the only administrator.";
}

UsersPage::UsersPage() {
  Setup({.title = "Users", .width = 800, .height = 574, .minWidth = 600, .minHeight = 400});

  // Made in this order; Layer is the z-order.
  List = Add<WebListBox>("List", {20, 48, 760, 472}, Layer{1}, Anchor::All, ListLook({"Login", "Admin"}, "*"),
                         On<Event::SelectionChanged>(this, &UsersPage::List_SelectionChanged));
  AddUserDialog1 = Add<AddUserDialog>("AddUserDialog1", {120, 120, 300, 226}, Layer{6}, Anchor::None,
                                      Caption("Add User"), DialogSettings(WebDialog::TypeModal),
                                      On<Event::Dismissed>(this, &UsersPage::AddUserDialog1_Dismissed));
  EditUserDialog1 = Add<EditUserDialog>("EditUserDialog1", {140, 140, 300, 226}, Layer{7}, Anchor::None,
                                        Caption("Edit User"), DialogSettings(WebDialog::TypeSheet),
                                        On<Event::Dismissed>(this, &UsersPage::EditUserDialog1_Dismissed));
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{2}, Caption("Back"), NoAutoDisable, BackAction());
  AddButton = Add<WebButton>("AddButton", {20, 532, 100, 22}, Layer{3}, Anchor::Left | Anchor::Bottom,
                             Caption("Add User"), NoAutoDisable, On<Event::Action>(this, &UsersPage::AddButton_Action));
  EditButton = Add<WebButton>("EditButton", {132, 532, 110, 22}, Layer{4}, Anchor::Left | Anchor::Bottom,
                              Caption("Edit User"), Disabled, NoAutoDisable,
                              On<Event::Action>(this, &UsersPage::EditButton_Action));
  DeleteButton = Add<WebButton>("DeleteButton", {254, 532, 110, 22}, Layer{5}, Anchor::Left | Anchor::Bottom,
                                Caption("Delete User"), Disabled, NoAutoDisable,
                                On<Event::Action>(this, &UsersPage::DeleteButton_Action));
  MessageButton = Add<WebButton>("MessageButton", {376, 532, 141, 22}, Layer{8}, Anchor::Left | Anchor::Bottom,
                                 Caption("Send Message"), Disabled, NoAutoDisable,
                                 On<Event::Action>(this, &UsersPage::MessageButton_Action));
  UpdateButton1 = Add<WebButton>("UpdateButton1", {132, 14, 100, 22}, Layer{9}, Caption("Update"), NoAutoDisable,
                                 On<Event::Action>(this, &UsersPage::UpdateButton1_Action));
}

void UsersPage::Event_Shown() {
  AdminOnlyPage::Event_Shown();
  update();
}

void UsersPage::Event_Hidden() {
  // Shown again, the page fills its list anew.
  fills_.Stop();
  // With the flag down, a slice that still got its turn would add no rows, since the posted
  // function tests it first.
  filling_ = false;
  AdminOnlyPage::Event_Hidden();
}

void UsersPage::update() {
  // A selected row raises SelectionChanged here, which disables the buttons of a selection.
  List->DeleteAllRows();
  // The earlier fill has to stop before the state is reset. filling_ is about to be true again, so
  // the flag alone would not hold back a slice already posted, and two chains of slices would then
  // share filledUpTo_ and add to the same list.
  fills_.Stop();
  filling_ = true;
  filledUpTo_ = 0;
  // The first slice runs at once, within the caller's event, so the first block of accounts is
  // listed without waiting for another turn of the loop.
  FillSlice();
}

// Reads and lists blocks of up to kFillAccounts accounts until one comes back short or the time is
// up, then posts itself to go on from filledUpTo_.
void UsersPage::FillSlice() {
  const auto end = std::chrono::steady_clock::now() + kFillSlice;
  Ref<Database> db = SessionDatabase();
  while (true) {
    const AccountResult<std::vector<Account>> accounts = ListAccounts(*db, filledUpTo_, kFillAccounts);
    // A failed read is logged but does not return here: whatever rows it holds are still listed,
    // and the size test below decides whether the fill ends.
    if (!accounts.Done()) WriteLog(accounts.error, true);
    // Each row whole in one step: past the rows a browser holds, a row
    // added travels as a count, while a cell set afterwards would travel
    // with its text.
    for (const Account& account : accounts.value) {
      List->AddRow(account.login, account.admin ? CheckMark(true) : String());
      List->SetRowTag(List->LastIndex(), account.rowID);
    }
    // A block that is not full is the last one. If kFillAccounts were 100, 250 accounts would come
    // as 100, 100 and 50, while 200 would need a third, empty read to end the fill.
    if (accounts.value.size() < static_cast<size_t>(kFillAccounts)) {
      filling_ = false;
      return;
    }
    // The place is kept as the last listed row's ID and not as a count of rows, so that accounts
    // deleted between two slices do not shift where the next block starts.
    filledUpTo_ = std::stoll(accounts.value.back().rowID.ToUTF8());
    // The clock is looked at only after a whole block, so a slice lists at least one block however
    // slow the read, and can overrun kFillSlice by the time one block takes.
    if (std::chrono::steady_clock::now() >= end) break;
  }
  // The flag is tested again when the slice runs, as the page may have been hidden since. When
  // Post returns false no slice will follow, so the fill is marked as over.
  if (!fills_.Post(*this, [this] {
        if (filling_) FillSlice();
      }))
    filling_ = false;
}

void UsersPage::List_SelectionChanged(WebListBox&) {
  int32_t n = List->ListIndex();
  EditButton->SetEnabled(n >= 0);
  MessageButton->SetEnabled(n >= 0);
  if (n < 0) {
    DeleteButton->SetEnabled(false);
  } else {
    // An administrator's own row leaves this button disabled while Edit and Send Message stay
    // enabled. The login shown in the row is what is compared, not the row ID.
    DeleteButton->SetEnabled(!SameText(List->Cell(n, 0), Session()->Login));
  }
}

void UsersPage::AddButton_Action(WebButton&) { AddUserDialog1->Show(); }

void UsersPage::AddUserDialog1_Dismissed(WebDialog&) {
  // Cancel returns before the fields are cleared, so what was typed is still there when the dialog
  // is shown again.
  if (!AddUserDialog1->ok) return;
  ReportChange(*this,
               AddAccount(*SessionDatabase(), AddUserDialog1->Login->Text(), AddUserDialog1->Passwort->Text(),
                          AddUserDialog1->CheckAdmin->Value()),
               "Failed to add to the database.");
  update();
  // Cleared whether or not the account was added, since the one embedded dialog serves every later
  // add. Emptying the login also disables the confirming button through Login_TextChanged.
  AddUserDialog1->Login->SetText(String());
  AddUserDialog1->Passwort->SetText(String());
  AddUserDialog1->CheckAdmin->SetValue(false);
}

void UsersPage::EditButton_Action(WebButton&) {
  int32_t n = List->ListIndex();
  if (n < 0 || n >= List->RowCount()) return;
  String rowID = List->RowTag(n).StringValue();
  // Read from the database and not taken from the list, whose row may be out of date since it was
  // filled. A failed read is only logged and opens no dialog; any other status short of Done is
  // treated as an account that has gone.
  const AccountResult<Account> account = ReadAccount(*SessionDatabase(), rowID);
  if (account.status == AccountStatus::ReadFailed) {
    WriteLog(account.error, true);
    return;
  }
  if (!account.Done()) {
    MsgBox(AccountGoneMessage());
    update();
    return;
  }
  EditUserDialog1->Login->SetText(account.value.login);
  // Emptied so that a password typed in an earlier edit is not carried over to this account.
  EditUserDialog1->Passwort->SetText(String());
  EditUserDialog1->CheckAdmin->SetValue(account.value.admin);
  // Remembered now because the selection may be different, or the list refilled, by the time the
  // dialog is dismissed.
  editRowID_ = rowID;
  EditUserDialog1->Show();
}

void UsersPage::EditUserDialog1_Dismissed(WebDialog&) {
  if (!EditUserDialog1->ok || editRowID_.IsEmpty()) return;
  // The administrator flag comes before the password here, while AddAccount takes the password
  // first.
  const AccountResult<> changed = ChangeAccount(*SessionDatabase(), editRowID_, EditUserDialog1->Login->Text(),
                                                EditUserDialog1->CheckAdmin->Value(), EditUserDialog1->Passwort->Text());
  switch (changed.status) {
    case AccountStatus::Done:
      // The session's own account: its login goes on under the new name and password.
      Session()->ChangedAccount(editRowID_);
      break;
    case AccountStatus::LastAdministrator:
      MsgBox(LastAdministratorMessage());
      break;
    case AccountStatus::NoAccount:
      MsgBox(AccountGoneMessage());
      break;
    case AccountStatus::ReadFailed:
      WriteLog(changed.error, true);
      MsgBox("Failed to change the user." + EndOfLine() + changed.error);
      break;
    case AccountStatus::WriteFailed:
      ReportToAdministrator(*this, "Failed to change the user.", changed.error);
      break;
    case AccountStatus::CommitFailed:
      WriteLog(changed.error, true);
      MsgBox("Failed to commit to the database." + EndOfLine() + changed.error);
      break;
  }
  // Done after a failure too, so that the list shows what the database holds and not what was
  // typed.
  update();
}

void UsersPage::DeleteButton_Action(WebButton&) {
  int32_t n = List->ListIndex();
  if (n < 0 || n >= List->RowCount()) return;
  // Tested again at the press, because the button's state dates from the last change of selection.
  if (SameText(List->Cell(n, 0), Session()->Login)) {
    MsgBox("Please don't delete your own account.");
    return;
  }
  ReportChange(*this, MarkDeleted(*SessionDatabase(), List->RowTag(n).StringValue()), "Failed to delete the user.");
  update();
}

void UsersPage::MessageButton_Action(WebButton&) {
  int32_t n = List->ListIndex();
  if (n < 0 || n >= List->RowCount()) return;
  Ref<MessageToDialog> dialog = New<MessageToDialog>();
  // The centre is half the page's size with the fraction cut: a height of 575 gives 287.5 and so
  // 287.
  dialog->SetVerticalCenter(static_cast<int32_t>(Height() / 2.0));
  dialog->SetHorizontalCenter(static_cast<int32_t>(Width() / 2.0));
  dialog->FromLogin = Session()->Login;
  dialog->ToLogin = List->Cell(n, 0);
  // Tied to the account of the row, whatever name it has when Send is pressed.
  const String rowID = List->RowTag(n).StringValue();
  const AccountResult<Account> account = ReadAccount(*SessionDatabase(), rowID);
  // If the account cannot be read, the dialog is still shown, with only the login from the list as
  // its recipient.
  if (account.Done()) dialog->RecipientAccount(std::stoll(rowID.ToUTF8()), account.value.seed);
  dialog->Show();
}

void UsersPage::UpdateButton1_Action(WebButton&) { update(); }

// The word class is needed because a function named UsersPage hides the class of the same name.
Ref<class UsersPage> Session::UsersPage() { return PageInstance<class UsersPage>(); }

Ref<class UsersPage> UsersPage() { return Session()->UsersPage(); }

}  // namespace kzq::consolo
