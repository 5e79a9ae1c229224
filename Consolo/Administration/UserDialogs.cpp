/*
 * Builds one set of controls for both dialogs in the shared base constructor, to which each
 * derived constructor only hands its type, title and confirming caption. Editing the login
 * switches the confirming button on or off. Either button records the outcome in ok and then hides
 * the dialog, after which the page's Dismissed handler reads it.
 */
#include "Consolo/Administration/UserDialogs.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(UserDialog, "UserDialog")
KZQ_DEFINE_TYPE(AddUserDialog, "AddUserDialog")
KZQ_DEFINE_TYPE(EditUserDialog, "EditUserDialog")

namespace {

void SingleLine(WebLabel& label) { label.SetMultiline(false); }

}  // namespace

UserDialog::UserDialog(int32_t type, const String& title, const String& confirmCaption) {
  Setup({.title = title, .type = type, .width = 300, .height = 226, .resizable = true,
         .minWidth = 0, .minHeight = 0});
  Label1 = Add<WebLabel>("Label1", {20, 14, 100, 22}, Layer{1}, Text("Login:"), SingleLine);
  Login = Add<WebTextField>("Login", {20, 48, 260, 22}, Layer{2}, Text(""), CaptionedBy(Label1));
  Label2 = Add<WebLabel>("Label2", {20, 82, 100, 22}, Layer{3}, Text("Password:"), SingleLine);
  Passwort = Add<WebTextField>("Passwort", {20, 116, 260, 22}, Layer{4}, Text(""), CaptionedBy(Label2),
                               [](WebTextField& field) { field.SetPassword(true); });
  CheckAdmin = Add<WebCheckbox>("CheckAdmin", {20, 150, 100, 22}, Layer{5}, Caption("Admin"),
                                [](WebCheckbox& box) { box.SetValue(false); });
  AddButton = Add<WebButton>("AddButton", {180, 184, 100, 22}, Layer{6}, Caption(confirmCaption), Disabled,
                             NoAutoDisable);
  CancelButton = Add<WebButton>("CancelButton", {68, 184, 100, 22}, Layer{7}, Caption("Cancel"), NoAutoDisable,
                                AsCancel);

  // The handlers come after every initial value.
  Login->SetTextChangedHandler(Handler(this, &UserDialog::Login_TextChanged));
  AddButton->SetActionHandler(Handler(this, &UserDialog::AddButton_Action));
  CancelButton->SetActionHandler(Handler(this, &UserDialog::CancelButton_Action));
}

// The length is taken untrimmed, so a single space (length 1) already enables the button, and
// emptying the field (length 0) disables it again.
void UserDialog::Login_TextChanged(WebTextControl& sender) { AddButton->SetEnabled(sender.Text().Len() >= 1); }

void UserDialog::AddButton_Action(WebButton&) {
  // Set before Hide, because the page reads ok once the dialog is dismissed. Both button handlers
  // write it, as the same dialog object is shown again and would otherwise keep the answer of its
  // last use.
  ok = true;
  Hide();
}

void UserDialog::CancelButton_Action(WebButton&) {
  ok = false;
  Hide();
}

AddUserDialog::AddUserDialog() : UserDialog(TypeModal, "Add User", "Add") {}

EditUserDialog::EditUserDialog() : UserDialog(TypeSheet, "Edit User", "Change") {}

}  // namespace kzq::consolo
