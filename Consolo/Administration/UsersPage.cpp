#include "Consolo/Administration/UsersPage.h"

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Messaging/MessageDialogs.h"
#include "Library/Database.h"
#include "Library/Text.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(UsersPage, "UsersPage")

namespace {

void NoAutoDisable(WebButton& button) { button.SetAutoDisable(false); }

// Two columns, "Login" and "Admin", sharing the width; one line a row.
void AccountList(WebListBox& list) {
  list.SetColumnCount(2);
  list.SetColumnWidths("*");
  list.SetHasHeading(true);
  list.SetHeading(0, "Login");
  list.SetHeading(1, "Admin");
  list.SetListIndex(-1);
  list.SetMinimumRowHeight(22);
  list.SetMultiline(false);
  list.SetPrimaryRowColor(Color(0xFFFFFFu));
  list.SetAlternateRowColor(Color(0xEDF3FEu));
}

// The page's settings of an embedded dialog, over what its class sets.
auto DialogSettings(int32_t type) {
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

}  // namespace

String UsersPage::AccountGoneMessage() { return "This user has been deleted in the meantime."; }

UsersPage::UsersPage() {
  Setup({.title = "Users", .width = 800, .height = 574, .minWidth = 600, .minHeight = 400});

  // Made in this order; Layer is the z-order.
  List = Add<WebListBox>("List", {20, 48, 760, 472}, Layer{1}, Anchor::All, AccountList,
                         On<Event::SelectionChanged>(this, &UsersPage::List_SelectionChanged));
  AddUserDialog1 = Add<AddUserDialog>("AddUserDialog1", {120, 120, 300, 226}, Layer{6}, Anchor::None,
                                      Caption("Add User"), DialogSettings(WebDialog::TypeModal),
                                      On<Event::Dismissed>(this, &UsersPage::AddUserDialog1_Dismissed));
  EditUserDialog1 = Add<EditUserDialog>("EditUserDialog1", {140, 140, 300, 226}, Layer{7}, Anchor::None,
                                        Caption("Edit User"), DialogSettings(WebDialog::TypeSheet),
                                        On<Event::Dismissed>(this, &UsersPage::EditUserDialog1_Dismissed));
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{2}, Caption("Back"), NoAutoDisable,
                              On<Event::Action>(this, &UsersPage::BackButton_Action));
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
  Session()->CheckMessage(this);
  update();
}

void UsersPage::update() {
  Ref<Database> db = SessionDatabase();
  // A selected row raises SelectionChanged here, which disables the buttons of a selection.
  List->DeleteAllRows();
  Ref<RecordSet> rows = db->SQLSelect("select RowID, Login, Admin from Users WHERE Deleted<>1");
  if (db->Error()) WriteLog(db->ErrorMessage(), true);
  if (!rows) return;
  for (; !rows->IsEOF(); rows->MoveNext()) {
    List->AddRow(String());
    int32_t row = List->LastIndex();
    List->SetCell(row, 0, FieldText(rows->Field("Login")));
    if (rows->Field("Admin")->BooleanValue()) List->SetCell(row, 1, CheckMark(true));
    List->SetRowTag(row, FieldText(rows->Field("RowID")));
  }
}

void UsersPage::List_SelectionChanged(WebListBox&) {
  int32_t n = List->ListIndex();
  EditButton->SetEnabled(n >= 0);
  MessageButton->SetEnabled(n >= 0);
  if (n < 0) {
    DeleteButton->SetEnabled(false);
  } else {
    DeleteButton->SetEnabled(!SameText(List->Cell(n, 0), Session()->Login));
  }
}

void UsersPage::BackButton_Action(WebButton&) { Session()->ShowMainPage(); }

void UsersPage::AddButton_Action(WebButton&) { AddUserDialog1->Show(); }

void UsersPage::AddUserDialog1_Dismissed(WebDialog&) {
  if (!AddUserDialog1->ok) return;
  Ref<Database> db = SessionDatabase();
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  String seed = NewUUIDHex();
  record->Column("HashSeed", seed);
  record->Column("Login", AddUserDialog1->Login->Text());
  record->BooleanColumn("Admin", AddUserDialog1->CheckAdmin->Value());
  record->BooleanColumn("Deleted", false);
  record->Column("PasswordHash", HashWithSeed(AddUserDialog1->Passwort->Text(), seed));
  db->InsertRecord("Users", record);
  if (db->Error()) ReportToAdministrator(*this, "Failed to add to the database.", db->ErrorMessage());
  db->Commit();
  if (db->Error()) ReportToAdministrator(*this, "Failed to commit to the database.", db->ErrorMessage());
  update();
  AddUserDialog1->Login->SetText(String());
  AddUserDialog1->Passwort->SetText(String());
  AddUserDialog1->CheckAdmin->SetValue(false);
}

void UsersPage::EditButton_Action(WebButton&) {
  int32_t n = List->ListIndex();
  if (n < 0 || n >= List->RowCount()) return;
  Ref<Database> db = SessionDatabase();
  String rowID = List->RowTag(n).StringValue();
  Ref<RecordSet> rows = db->SQLSelect("select * from Users where Deleted<>1 AND RowID=" + rowID);
  if (db->Error()) WriteLog(db->ErrorMessage(), true);
  if (!rows) return;
  if (rows->IsEOF()) {
    MsgBox(AccountGoneMessage());
    update();
    return;
  }
  EditUserDialog1->Login->SetText(FieldText(rows->Field("Login")));
  EditUserDialog1->Passwort->SetText(String());
  EditUserDialog1->CheckAdmin->SetValue(rows->Field("Admin")->BooleanValue());
  editRowID_ = rowID;
  EditUserDialog1->Show();
}

void UsersPage::EditUserDialog1_Dismissed(WebDialog&) {
  if (!EditUserDialog1->ok || editRowID_.IsEmpty()) return;
  const String rowID = editRowID_;
  Ref<Database> db = SessionDatabase();

  // The account as it is now: another session may have deleted it since
  // the dialog was filled. Its seed is the one a new password is hashed with.
  Ref<RecordSet> rows = db->SQLSelect("select * from Users where Deleted<>1 AND RowID=" + rowID);
  if (db->Error()) {
    WriteLog(db->ErrorMessage(), true);
    MsgBox("Failed to change the user." + EndOfLine() + db->ErrorMessage());
    update();
    return;
  }
  if (!rows || rows->IsEOF()) {
    MsgBox(AccountGoneMessage());
    update();
    return;
  }

  const String login = EditUserDialog1->Login->Text();
  const bool admin = EditUserDialog1->CheckAdmin->Value();
  const String password = EditUserDialog1->Passwort->Text();
  Ref<PreparedSQLStatement> statement;
  if (password.IsEmpty()) {
    // The login and the administrator flag only; the password stays.
    statement = PrepareStatement(*db, "UPDATE Users SET Login=?, Admin=? WHERE RowID=" + rowID);
    if (statement) {
      BindText(statement, 0, login);
      BindBoolean(statement, 1, admin);
    }
  } else {
    const String seed = FieldText(rows->Field("HashSeed"));
    statement = PrepareStatement(*db, "UPDATE Users SET Login=?, Admin=?, PasswordHash=? WHERE RowID=" + rowID);
    if (statement) {
      BindText(statement, 0, login);
      BindBoolean(statement, 1, admin);
      BindText(statement, 2, HashWithSeed(password, seed));
    }
  }
  if (statement) statement->SQLExecute();
  if (!statement || db->Error()) ReportToAdministrator(*this, "Failed to change the user.", db->ErrorMessage());
  db->Commit();
  if (db->Error()) {
    WriteLog(db->ErrorMessage(), true);
    MsgBox("Failed to commit to the database." + EndOfLine() + db->ErrorMessage());
  }
  update();
}

void UsersPage::DeleteButton_Action(WebButton&) {
  int32_t n = List->ListIndex();
  if (n < 0 || n >= List->RowCount()) return;
  if (SameText(List->Cell(n, 0), Session()->Login)) {
    MsgBox("Please don't delete your own account.");
    return;
  }
  String rowID = List->RowTag(n).StringValue();
  Ref<Database> db = SessionDatabase();
  db->SQLExecute("UPDATE Users SET Deleted=1 WHERE RowID=" + rowID);
  if (db->Error()) ReportToAdministrator(*this, "Failed to delete the user.", db->ErrorMessage());
  db->Commit();
  if (db->Error()) ReportToAdministrator(*this, "Failed to commit to the database.", db->ErrorMessage());
  update();
}

void UsersPage::MessageButton_Action(WebButton&) {
  int32_t n = List->ListIndex();
  if (n < 0 || n >= List->RowCount()) return;
  Ref<MessageToDialog> dialog = New<MessageToDialog>();
  dialog->SetVerticalCenter(static_cast<int32_t>(Height() / 2.0));
  dialog->SetHorizontalCenter(static_cast<int32_t>(Width() / 2.0));
  dialog->FromLogin = Session()->Login;
  dialog->ToLogin = List->Cell(n, 0);
  dialog->Show();
}

void UsersPage::UpdateButton1_Action(WebButton&) { update(); }

Ref<class UsersPage> UsersPage() { return Session()->UsersPage(); }

}  // namespace kzq::consolo
