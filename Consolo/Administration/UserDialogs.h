// The two dialogs in which an administrator types an account's login,
// password and administrator flag: AddUserDialog for a new account and
// EditUserDialog for changing one. They are twins (the same controls under
// the same names and the same handlers) and differ only in their type,
// title and the caption of the confirming button, which keeps the name
// AddButton in both.
//
// The dialogs only collect input: the users page fills and shows them, and
// when one has been dismissed it reads `ok` (True when the confirming button
// closed it, False for "Cancel"), the texts of Login and Passwort and the
// value of CheckAdmin, and does the account work itself. The confirming
// button is enabled exactly while the login is not empty, also when the
// page sets the login from code.
#pragma once

#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebDialog.h"
#include "Web/WebLabel.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class UserDialog : public WebDialog {
  KZQ_OBJECT(UserDialog, WebDialog)

  Ref<WebLabel> Label1;
  Ref<WebTextField> Login;
  Ref<WebLabel> Label2;
  Ref<WebTextField> Passwort;
  Ref<WebCheckbox> CheckAdmin;
  Ref<WebButton> AddButton;
  Ref<WebButton> CancelButton;
  // True when the confirming button closed the dialog, False when "Cancel" did.
  bool ok = false;

  void Login_TextChanged(WebTextControl& sender);
  void AddButton_Action(WebButton& sender);
  void CancelButton_Action(WebButton& sender);

 protected:
  // Lays the dialog out with its own type, title and confirming caption (its
  // name is its class record's).
  UserDialog(int32_t type, const String& title, const String& confirmCaption);
};

class AddUserDialog : public UserDialog {
  KZQ_OBJECT(AddUserDialog, UserDialog)
  AddUserDialog();
};

class EditUserDialog : public UserDialog {
  KZQ_OBJECT(EditUserDialog, UserDialog)
  EditUserDialog();
};

}  // namespace kzq::consolo
