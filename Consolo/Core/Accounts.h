// The accounts of table Users. Everything the console does with an account
// goes through here: the password check of a login, the remember-me token
// (issued at a login, found at a session's opening, cleared at a logout),
// the users page's list, adding, changing and marking deleted, and an
// account's current rights. Every reader takes only the accounts that are
// not marked deleted (Deleted<>1); rows are marked, never removed.
//
// How an operation fails: it returns an AccountResult, whose status says
// what became of it and, for a failure, the database's error message. The
// operations log nothing and show nothing: the caller tells the user and
// writes the log, with the message of the result (CurrentRights alone logs
// its failure itself, as every administrators' action reads it). A change
// runs its statements in one transaction (savepoint "Accounts"): at the
// first statement that fails nothing more runs, the savepoint is rolled
// back and nothing is committed; when every statement succeeded it is
// released and the connection committed, so that the change is on disk
// when the call returns. A transaction someone opened on the connection
// before (BEGIN in the SQL console) is left as it was after a failure.
#pragma once

#include <variant>
#include <vector>

#include "Library/Database.h"
#include "Library/Text.h"

namespace kzq::consolo {

enum class AccountStatus {
  Done,
  NoAccount,     // no account that is not deleted; at a login also a wrong password
  ReadFailed,    // a query failed
  WriteFailed,   // a change failed: nothing of it is kept
  CommitFailed,  // the change could not be committed: nothing of it is kept
  // The change would leave no administrator that is not deleted: nothing is changed.
  LastAdministrator,
};

// What an operation gave: its status, the database's message when it
// failed, and its value (none for a change).
template <typename T = std::monostate>
struct AccountResult {
  AccountStatus status = AccountStatus::Done;
  String error;
  T value{};
  bool Done() const { return status == AccountStatus::Done; }
};

// An account as the console reads it: its RowID (as text), its login as
// stored, whether it is an administrator, and (where a session is tied to
// it) its seed, which it keeps for life, its password hash, which a new
// password changes, and how many times this process has set its password
// through ChangeAccount (PasswordsSet): the password set anew to the one it
// was leaves the hash as it was, and the count still tells.
struct Account {
  String rowID;
  String login;
  bool admin = false;
  String seed;
  String passwordHash;
  uint64_t passwordsSet = 0;
};

// ---- logging in ----
// The account of the login (compared exactly, letter case included) when
// the password's hash with the account's seed is the stored one (compared
// without regard to letter case, in a time that does not tell how much of
// it matched). An unknown login and a wrong password are both NoAccount.
AccountResult<Account> VerifyPassword(Database& db, const String& login, const String& password);
// Makes a new remember-me token and stores its digest as the account's
// LoginSecret, replacing the one before. The value is the token, also
// when storing its digest failed.
AccountResult<String> IssueRememberMeToken(Database& db, const String& login);
// The account whose LoginSecret is the token's digest.
AccountResult<Account> FindByRememberMeToken(Database& db, const String& token);
// Clears the account's LoginSecret: a copy of the token logs nobody in.
// When the table cannot take the change (a full disk, a file-size limit),
// the login is held in memory: FindByRememberMeToken refuses its token
// meanwhile and tries the clearing again first, until it is written or a
// new token of that login is stored.
AccountResult<> ClearRememberMeToken(Database& db, const String& login);

// ---- the users page ----
// The accounts after the one of RowID `after` (0: from the first), at most
// `limit` of them, in the order the table gives them (by RowID): the list
// is read a part at a time, each in one query over a range of RowIDs.
AccountResult<std::vector<Account>> ListAccounts(Database& db, int64_t after, int32_t limit);
// The account of that RowID, with its seed.
AccountResult<Account> ReadAccount(Database& db, const String& rowID);
// A new account: a new seed, the password's hash with it, not deleted, no
// remember-me token. A login that exists (deleted or not) is WriteFailed.
AccountResult<> AddAccount(Database& db, const String& login, const String& password, bool admin);
// Several new accounts, as AddAccount makes each, in one transaction: all
// of them are made, or none.
struct NewAccount {
  String login;
  String password;
  bool admin = false;
};
AccountResult<> AddAccounts(Database& db, const std::vector<NewAccount>& accounts);
// Sets the login and the administrator flag of the account of that RowID
// and, when the password is not empty, its password (hashed with the seed
// the account has) and clears its LoginSecret in the same statement, so that
// no remember-me cookie of the old password logs anyone in; once committed,
// the password counts as set anew (PasswordsSet), even when it is the one
// the account had. A new login takes the account's unread messages with it,
// those to it and those from it, so that they reach the account and not
// whoever is given the old name later. NoAccount, with nothing changed, when the account has been marked
// deleted or removed; LastAdministrator, with nothing changed, when the
// administrator flag is cleared of the only administrator that is not
// deleted.
AccountResult<> ChangeAccount(Database& db, const String& rowID, const String& login, bool admin,
                              const String& password);
// Marks the account of that RowID deleted; LastAdministrator, with nothing
// changed, when it is the only administrator that is not deleted.
AccountResult<> MarkDeleted(Database& db, const String& rowID);

// ---- rights ----
// What table Users says of an account now.
enum class AccountRights {
  Administrator,  // an account that is not deleted, with Admin set
  User,           // an account that is not deleted, without Admin
  None,           // marked deleted or not there: it cannot log in
  Unknown,        // the table could not be read (the failure is logged)
};
// Reads the account of the login (its stored spelling, as a login keeps it)
// in one query through the unique index of Users.Login, anew each time it
// is asked, so that a change another administrator makes (the Admin flag
// cleared, the account marked deleted or removed) holds from the next
// action on. A failure is logged and gives Unknown.
AccountRights CurrentRights(Database& db, const String& login);
// The account a session is logged in to, as table Users has it now: by its
// RowID when the session knows it (rowID > 0), else by the login; in one
// query through the table's RowID or the unique index of Users.Login. With
// a seed, the row must have it: a row of another seed at that RowID (the
// table rebuilt with new RowIDs) is not the account, which is then looked
// for by its seed. NoAccount when it is marked deleted or not there;
// ReadFailed when the table cannot be read (not logged).
AccountResult<Account> SessionAccount(Database& db, int64_t rowID, const String& login,
                                      const String& seed = String());

// How many times this process has set the password of the account of that
// seed through ChangeAccount; 0 when it never has.
uint64_t PasswordsSet(const String& seed);

// ---- for tests ----
// Drops the clearings that wait.
void ForgetUnclearedTokensForTesting();

}  // namespace kzq::consolo
