#include "Consolo/Core/Accounts.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "Consolo/Core/DatabaseModule.h"
#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

namespace {

// A value bound to a statement's placeholder: a text or a Boolean.
using Parameter = std::variant<String, bool>;

Ref<PreparedSQLStatement> Prepared(Database& db, const String& sql, const std::vector<Parameter>& parameters) {
  Ref<PreparedSQLStatement> statement = PrepareStatement(db, sql);
  if (!statement) return nullptr;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const auto index = static_cast<int32_t>(i);
    if (const String* text = std::get_if<String>(&parameters[i])) {
      BindText(statement, index, *text);
    } else {
      BindBoolean(statement, index, std::get<bool>(parameters[i]));
    }
  }
  return statement;
}

// The rows of a query; nil when it failed (the connection tells why).
Ref<RecordSet> Select(Database& db, const String& sql, const std::vector<Parameter>& parameters = {}) {
  Ref<PreparedSQLStatement> statement = Prepared(db, sql, parameters);
  Ref<RecordSet> rows = statement ? statement->SQLSelect() : nullptr;
  return db.Error() ? nullptr : rows;
}

// False when the statement failed (the connection tells why).
bool Execute(Database& db, const String& sql, const std::vector<Parameter>& parameters) {
  Ref<PreparedSQLStatement> statement = Prepared(db, sql, parameters);
  if (statement) statement->SQLExecute();
  return statement && !db.Error();
}

template <typename T>
AccountResult<T> Failure(Database& db, AccountStatus status) {
  return {status, db.ErrorMessage(), T{}};
}

// Runs a change's statements in one transaction, as the header describes.
// `statements` gives Done when every one succeeded, else the status of the
// first that did not, right after it (the connection still telling why).
AccountResult<> InOneTransaction(Database& db, const std::function<AccountStatus()>& statements) {
  db.SQLExecute("SAVEPOINT Accounts");
  if (db.Error()) return Failure<std::monostate>(db, AccountStatus::WriteFailed);
  const AccountStatus status = statements();
  if (status != AccountStatus::Done) {
    const bool refused = status == AccountStatus::NoAccount || status == AccountStatus::LastAdministrator;
    AccountResult<> failed{status, refused ? String() : db.ErrorMessage(), {}};
    db.SQLExecute("ROLLBACK TO Accounts");
    db.SQLExecute("RELEASE Accounts");
    return failed;
  }
  // Released as the outermost savepoint, it is the commit.
  db.SQLExecute("RELEASE Accounts");
  if (db.Error()) {
    AccountResult<> failed = Failure<std::monostate>(db, AccountStatus::CommitFailed);
    db.Rollback();
    return failed;
  }
  db.Commit();
  if (db.Error()) return Failure<std::monostate>(db, AccountStatus::CommitFailed);
  return {};
}

AccountResult<> Change(Database& db, const String& sql, const std::vector<Parameter>& parameters) {
  return InOneTransaction(
      db, [&] { return Execute(db, sql, parameters) ? AccountStatus::Done : AccountStatus::WriteFailed; });
}

// The logins whose remember-me token a logout could not clear in the
// table: held until the clearing is written, and refused meanwhile.
std::set<std::string>& UnclearedTokens() {
  static auto* logins = new std::set<std::string>();
  return *logins;
}

// The passwords ChangeAccount has set, by the account's seed.
std::map<std::string, uint64_t>& PasswordsSetBySeed() {
  static auto* counts = new std::map<std::string, uint64_t>();
  return *counts;
}

// Tries the clearings that wait once more.
void ClearWaitingTokens(Database& db) {
  std::set<std::string>& waiting = UnclearedTokens();
  for (auto it = waiting.begin(); it != waiting.end();) {
    if (Change(db, "UPDATE Users SET LoginSecret=NULL WHERE Login=?", {String(*it)}).Done()) {
      it = waiting.erase(it);
    } else {
      ++it;
    }
  }
}

Account LoginAndAdmin(const Ref<RecordSet>& rows) {
  return {String(), FieldText(rows->Field("Login")), rows->Field("Admin")->BooleanValue(), String(), String()};
}

// The columns of an account as a session is tied to it.
#define KZQ_SESSION_COLUMNS "RowID, Login, Admin, HashSeed, PasswordHash"

// An account of a row that has the columns above.
Account WholeAccount(const Ref<RecordSet>& rows) {
  Account account = LoginAndAdmin(rows);
  account.rowID = FieldText(rows->Field("RowID"));
  account.seed = FieldText(rows->Field("HashSeed"));
  account.passwordHash = FieldText(rows->Field("PasswordHash"));
  account.passwordsSet = PasswordsSet(account.seed);
  return account;
}

// Whether the account of that RowID is the only administrator that is not
// deleted; Failed when it cannot be told.
// Whether the account may lose its administrator rights: Done when it has
// none or another administrator that is not deleted has them,
// LastAdministrator when it is the only one.
AccountStatus KeepsAnAdministrator(Database& db, const String& rowID, bool isAdministrator) {
  if (!isAdministrator) return AccountStatus::Done;
  Ref<RecordSet> others =
      Select(db, "SELECT count(*) AS n FROM Users WHERE Deleted<>1 AND Admin=1 AND RowID<>" + rowID);
  if (!others || others->IsEOF()) return AccountStatus::ReadFailed;
  return others->Field("n")->Int64Value() == 0 ? AccountStatus::LastAdministrator : AccountStatus::Done;
}
}  // namespace

AccountResult<Account> VerifyPassword(Database& db, const String& login, const String& password) {
  Ref<RecordSet> rows = Select(db,
                               "select " KZQ_SESSION_COLUMNS " from Users WHERE Deleted<>1 AND Login=?",
                               {login});
  if (!rows) return Failure<Account>(db, AccountStatus::ReadFailed);
  if (rows->IsEOF() ||
      !SameDigest(HashWithSeed(password, FieldText(rows->Field("HashSeed"))), FieldText(rows->Field("PasswordHash")))) {
    return {AccountStatus::NoAccount, String(), Account{}};
  }
  return {AccountStatus::Done, String(), WholeAccount(rows)};
}

AccountResult<String> IssueRememberMeToken(Database& db, const String& login) {
  // A token of the system's cryptographic random generator, of which the
  // account keeps only the digest.
  const String token = NewRememberMeToken();
  AccountResult<> stored = Change(db, "UPDATE Users SET LoginSecret=? WHERE Login=?", {RememberMeDigest(token), login});
  // The token before it is replaced in the table: a clearing that waited for it is done.
  if (stored.Done()) UnclearedTokens().erase(std::string(login.Bytes()));
  return {stored.status, stored.error, token};
}

AccountResult<Account> FindByRememberMeToken(Database& db, const String& token) {
  if (!UnclearedTokens().empty()) ClearWaitingTokens(db);
  Ref<RecordSet> rows =
      Select(db, "SELECT " KZQ_SESSION_COLUMNS " FROM Users WHERE Deleted<>1 AND LoginSecret=? ",
             {RememberMeDigest(token)});
  if (!rows) return Failure<Account>(db, AccountStatus::ReadFailed);
  if (rows->IsEOF()) return {AccountStatus::NoAccount, String(), Account{}};
  Account account = WholeAccount(rows);
  // A token its owner logged out of, whose clearing the table has not taken yet.
  if (UnclearedTokens().count(std::string(account.login.Bytes())) != 0) {
    return {AccountStatus::NoAccount, String(), Account{}};
  }
  return {AccountStatus::Done, String(), account};
}

AccountResult<> ClearRememberMeToken(Database& db, const String& login) {
  AccountResult<> cleared = Change(db, "UPDATE Users SET LoginSecret=NULL WHERE Login=?", {login});
  if (cleared.Done()) UnclearedTokens().erase(std::string(login.Bytes()));
  else UnclearedTokens().insert(std::string(login.Bytes()));
  return cleared;
}

void ForgetUnclearedTokensForTesting() { UnclearedTokens().clear(); }

AccountResult<std::vector<Account>> ListAccounts(Database& db, int64_t after, int32_t limit) {
  Ref<RecordSet> rows = Select(db, "select RowID, Login, Admin from Users WHERE Deleted<>1 AND RowID>" +
                                       String(std::to_string(after)) + " ORDER BY RowID LIMIT " +
                                       String(std::to_string(limit)));
  if (!rows) return Failure<std::vector<Account>>(db, AccountStatus::ReadFailed);
  AccountResult<std::vector<Account>> accounts;
  for (; !rows->IsEOF(); rows->MoveNext()) {
    Account account = LoginAndAdmin(rows);
    account.rowID = FieldText(rows->Field("RowID"));
    accounts.value.push_back(account);
  }
  return accounts;
}

AccountResult<Account> ReadAccount(Database& db, const String& rowID) {
  Ref<RecordSet> rows = Select(db, "select * from Users where Deleted<>1 AND RowID=" + rowID);
  if (!rows) return Failure<Account>(db, AccountStatus::ReadFailed);
  if (rows->IsEOF()) return {AccountStatus::NoAccount, String(), Account{}};
  Account account = LoginAndAdmin(rows);
  account.rowID = rowID;
  account.seed = FieldText(rows->Field("HashSeed"));
  return {AccountStatus::Done, String(), account};
}

AccountResult<> AddAccount(Database& db, const String& login, const String& password, bool admin) {
  return AddAccounts(db, {NewAccount{login, password, admin}});
}

AccountResult<> AddAccounts(Database& db, const std::vector<NewAccount>& accounts) {
  return InOneTransaction(db, [&] {
    for (const NewAccount& account : accounts) {
      const String seed = NewUUIDHex();
      Ref<DatabaseRecord> record = New<DatabaseRecord>();
      record->Column("HashSeed", seed);
      record->Column("Login", account.login);
      record->BooleanColumn("Admin", account.admin);
      record->BooleanColumn("Deleted", false);
      record->Column("PasswordHash", HashWithSeed(account.password, seed));
      db.InsertRecord("Users", record);
      if (db.Error()) return AccountStatus::WriteFailed;
    }
    return AccountStatus::Done;
  });
}

AccountResult<> ChangeAccount(Database& db, const String& rowID, const String& login, bool admin,
                              const String& password) {
  std::string seed;
  AccountResult<> result = InOneTransaction(db, [&] {
    // The account as it is now: another session may have marked it deleted
    // since it was read. Its seed is the one a new password is hashed with.
    Ref<RecordSet> rows = Select(db, "select * from Users where Deleted<>1 AND RowID=" + rowID);
    if (!rows) return AccountStatus::ReadFailed;
    if (rows->IsEOF()) return AccountStatus::NoAccount;
    // The table keeps an administrator who can give the rights back.
    if (!admin) {
      const AccountStatus kept = KeepsAnAdministrator(db, rowID, rows->Field("Admin")->BooleanValue());
      if (kept != AccountStatus::Done) return kept;
    }
    const String oldLogin = FieldText(rows->Field("Login"));
    bool changed;
    if (password.IsEmpty()) {
      changed = Execute(db, "UPDATE Users SET Login=?, Admin=? WHERE RowID=" + rowID, {login, admin});
    } else {
      // The remember-me token of the old password goes with it.
      seed = FieldText(rows->Field("HashSeed")).Bytes();
      const String hash = HashWithSeed(password, String(seed));
      changed = Execute(db, "UPDATE Users SET Login=?, Admin=?, PasswordHash=?, LoginSecret=NULL WHERE RowID=" + rowID,
                        {login, admin, hash});
    }
    if (!changed) return AccountStatus::WriteFailed;
    // The messages that wait go with the account to its new name.
    if (oldLogin.Bytes() != login.Bytes()) {
      if (!Execute(db, "UPDATE Messages SET ToLogin=? WHERE ToLogin=? AND MessageRead=0", {login, oldLogin}) ||
          !Execute(db, "UPDATE Messages SET FromLogin=? WHERE FromLogin=? AND MessageRead=0", {login, oldLogin})) {
        return AccountStatus::WriteFailed;
      }
    }
    return AccountStatus::Done;
  });
  // Set anew, the password ends the account's other logins even when its hash is the same.
  if (result.Done() && !password.IsEmpty()) ++PasswordsSetBySeed()[seed];
  return result;
}

uint64_t PasswordsSet(const String& seed) {
  const std::map<std::string, uint64_t>& counts = PasswordsSetBySeed();
  const auto it = counts.find(std::string(seed.Bytes()));
  return it == counts.end() ? 0 : it->second;
}

AccountResult<> MarkDeleted(Database& db, const String& rowID) {
  return InOneTransaction(db, [&] {
    Ref<RecordSet> rows = Select(db, "SELECT Admin FROM Users WHERE Deleted<>1 AND RowID=" + rowID);
    if (!rows) return AccountStatus::ReadFailed;
    if (!rows->IsEOF()) {
      const AccountStatus kept = KeepsAnAdministrator(db, rowID, rows->Field("Admin")->BooleanValue());
      if (kept != AccountStatus::Done) return kept;
    }
    return Execute(db, "UPDATE Users SET Deleted=1 WHERE RowID=" + rowID, {}) ? AccountStatus::Done
                                                                              : AccountStatus::WriteFailed;
  });
}

AccountRights CurrentRights(Database& db, const String& login) {
  Ref<RecordSet> rows = Select(db, "SELECT Admin FROM Users WHERE Deleted<>1 AND Login=?", {login});
  if (!rows) {
    WriteLog(db.ErrorMessage(), true);
    return AccountRights::Unknown;
  }
  if (rows->IsEOF()) return AccountRights::None;
  return rows->Field("Admin")->BooleanValue() ? AccountRights::Administrator : AccountRights::User;
}

AccountResult<Account> SessionAccount(Database& db, int64_t rowID, const String& login, const String& seed) {
  const String columns = "SELECT " KZQ_SESSION_COLUMNS " FROM Users WHERE Deleted<>1 AND ";
  Ref<RecordSet> rows = rowID > 0 ? Select(db, columns + "RowID=" + String(std::to_string(rowID)))
                                  : Select(db, columns + "Login=?", {login});
  if (!rows) return Failure<Account>(db, AccountStatus::ReadFailed);
  if (!rows->IsEOF() && (seed.IsEmpty() || FieldText(rows->Field("HashSeed")).Bytes() == seed.Bytes())) {
    return {AccountStatus::Done, String(), WholeAccount(rows)};
  }
  // Not there under its RowID: marked deleted or removed, or the table was
  // rebuilt with new RowIDs (VACUUM may renumber a table without an INTEGER
  // PRIMARY KEY); the seed, which an account keeps for life, tells.
  if (seed.IsEmpty()) return {AccountStatus::NoAccount, String(), Account{}};
  rows = Select(db, columns + "HashSeed=?", {seed});
  if (!rows) return Failure<Account>(db, AccountStatus::ReadFailed);
  if (rows->IsEOF()) return {AccountStatus::NoAccount, String(), Account{}};
  return {AccountStatus::Done, String(), WholeAccount(rows)};
}

}  // namespace kzq::consolo
