// The administrators' page for the accounts of table Users: the accounts
// that are not marked deleted, each with its login and whether it is an
// administrator; adding one (AddUserDialog1), changing the login, the
// administrator flag and, when a new one is typed, the password of one
// (EditUserDialog1), marking one deleted, and writing a message to one.
//
// A row's tag is the account's RowID as text, stored by `update` from the
// database; it is the only key by which the page addresses a row in its
// statements, and everything typed reaches the database as bound values or
// record columns. Accounts are never removed: "Delete User" sets Deleted.
//
// Failures of the account work are shown in a message box (and logged):
// a failed insert, change, delete or commit, and an account that another
// session marked deleted meanwhile. The list is refilled after every
// change, and no row is selected afterwards.
//
// The list is filled in slices, a few milliseconds each and every slice a
// turn of the event loop, so that a table of a hundred thousand accounts
// holds up no other session: the accounts are read a part at a time, by
// RowID, and each row keeps only its two cells and its tag. A new refill,
// or leaving the page, ends the filling in progress.
#pragma once

#include <chrono>
#include <cstdint>

#include "Consolo/Administration/UserDialogs.h"
#include "Consolo/Core/AdminOnlyPage.h"
#include "Web/PageSlices.h"
#include "Web/WebButton.h"
#include "Web/WebListBox.h"

namespace kzq::consolo {

class UsersPage : public AdminOnlyPage {
  KZQ_OBJECT(UsersPage, AdminOnlyPage)
  UsersPage();

  void List_SelectionChanged(WebListBox& sender);
  void AddButton_Action(WebButton& sender);
  void EditButton_Action(WebButton& sender);
  void DeleteButton_Action(WebButton& sender);
  void AddUserDialog1_Dismissed(WebDialog& sender);
  void EditUserDialog1_Dismissed(WebDialog& sender);
  void MessageButton_Action(WebButton& sender);
  void UpdateButton1_Action(WebButton& sender);
  // Refills the list from the database; afterwards no row is selected.
  // The first slice is filled at once, the rest on later turns.
  void update();
  // Whether the list is still being filled.
  bool Filling() const { return filling_; }
  // How long one slice of the filling holds the event loop, about; the
  // accounts one query of it reads.
  static constexpr std::chrono::milliseconds kFillSlice{8};
  static constexpr int32_t kFillAccounts = 256;

  Ref<WebListBox> List;
  Ref<WebButton> BackButton;
  Ref<WebButton> AddButton;
  Ref<WebButton> EditButton;
  Ref<WebButton> DeleteButton;
  Ref<AddUserDialog> AddUserDialog1;
  Ref<EditUserDialog> EditUserDialog1;
  Ref<WebButton> MessageButton;
  Ref<WebButton> UpdateButton1;

  // The message shown when the account a change or an edit is for has been
  // marked deleted (or removed) since the list was filled.
  static String AccountGoneMessage();
  // The message shown when a change or a deletion would leave no
  // administrator that is not deleted, which is refused.
  static String LastAdministratorMessage();

 protected:
  void Event_Shown() override;
  void Event_Hidden() override;

 private:
  // Adds the next accounts for a slice, and has the next slice run on a later turn.
  void FillSlice();
  // The filling: its slices (a refill stops the earlier ones), the last RowID listed.
  PageSlices fills_;
  bool filling_ = false;
  int64_t filledUpTo_ = 0;

  // The RowID of the account EditUserDialog1 was last filled from: its
  // change goes to that account, whatever row is selected meanwhile.
  String editRowID_;
};

// The current session's UsersPage, made on first use.
Ref<class UsersPage> UsersPage();

}  // namespace kzq::consolo
