// The accounts of table Users as the console's rights need them: what an
// account may do now, read anew each time it is asked, so that a change
// another administrator makes (the Admin flag cleared, the account marked
// deleted or removed) holds from the next action on.
#pragma once

#include "Library/Database.h"
#include "Library/Text.h"

namespace kzq::consolo {

// What table Users says of an account now.
enum class AccountRights {
  Administrator,  // an account that is not deleted, with Admin set
  User,           // an account that is not deleted, without Admin
  None,           // marked deleted or not there: it cannot log in
  Unknown,        // the table could not be read (the failure is logged)
};

// Reads the account of the login (its stored spelling, as a login keeps it)
// in one query through the unique index of Users.Login, with the condition
// the login page applies (Deleted<>1).
AccountRights CurrentRights(Database& db, const String& login);

}  // namespace kzq::consolo
