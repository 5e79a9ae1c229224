// Consolo's database: the SQLite file "database.rsd" in the application's
// folder with its five tables and their indexes, the upgrade of an older
// file, the default accounts, and the statement helpers every page
// uses.
//
// The initial password of each default account comes from the environment
// when the database is created: CONSOLO_ADMIN_PASSWORD,
// CONSOLO_GUEST_PASSWORD, CONSOLO_JOE_PASSWORD, CONSOLO_PETER_PASSWORD and
// CONSOLO_BOB_PASSWORD. An account whose variable is not set (or empty) gets
// a random password, printed once on standard output at that first start;
// it is written nowhere else.
#pragma once

#include <vector>

#include "Library/Database.h"
#include "Library/FolderItem.h"
#include "Library/Text.h"

namespace kzq::consolo {

// The statements that create the tables, in the order they run.
extern const char* const kCreateUsersTable;
extern const char* const kCreateJavaScriptErrorsTable;
extern const char* const kCreateExceptionsTable;
extern const char* const kCreateLogMessagesTable;
extern const char* const kCreateMessagesTable;
// The indexes, made when a file lacks them, of table Messages: the unread
// messages of a recipient (oldest first, as their row ids follow each
// other), and those a sender has left for a recipient. (The list viewers
// read their tables in RowID order, which needs none.)
extern const char* const kCreateMessagesByRecipientIndex;
extern const char* const kCreateMessagesBySenderIndex;

// A default account: its login, whether it is an administrator, and the
// environment variable that holds its initial password.
struct DefaultAccount {
  const char* login;
  bool admin;
  const char* passwordVariable;
};
const std::vector<DefaultAccount>& DefaultAccounts();

// How long a statement waits for a lock another program holds on the
// database before it fails with "database is locked", in milliseconds.
constexpr int32_t kLockWait = 10;

// Opens "database.rsd", or creates it with its tables and the default
// accounts; nil when it can be neither opened nor made, after a log line
// and a line on standard error that give the reason. An existing file gets
// the tables and columns it lacks (CompleteTables), and the default accounts
// when its table Users is made so or holds no row. Either way the indexes
// are made when they are missing. The connection flushes beside the loop
// (SQLiteDatabase::SetFlushBeside). An existing file on a read-only file
// system is opened for reading only, as it is (nothing made or upgraded),
// after a log line and a line on standard error that say so; every write to
// it fails with a message that names it as read-only. A connection that may
// write clears an account's remember-me token with any new password
// (ClearTokensWithNewPasswords).
Ref<SQLiteDatabase> OpenDatabase();
// Makes every change of an account's PasswordHash on this connection, by
// whatever statement (Edit User, the SQL console), clear the account's
// LoginSecret in the same statement, so that no remember-me cookie of the
// old password logs anyone in: a trigger of the connection's own (TEMP:
// nothing of it is written in the file, whose schema stays as it was),
// made when it is not there yet. False, after a log line, when it cannot be
// made (no table Users).
extern const char* const kClearTokensWithNewPasswordTrigger;
bool ClearTokensWithNewPasswords(Database& db);
// "database.rsd" in the application's folder; nil when there is none.
Ref<FolderItem> DatabaseFile();
void CreateTables(Database& db);
// Makes each of the five tables the file lacks, and adds each column a table
// lacks (without UNIQUE, which SQLite adds to no existing table); a failure
// goes to the debug log, as CreateTables' do. Then one Commit. True when it
// made table Users.
bool CompleteTables(Database& db);
// Adds the column Deleted to an older Users table; the accounts that were
// there are not deleted (Deleted 0).
void UpgradeTables(Database& db);
// Makes the indexes that the file lacks; a failure goes to the debug log,
// as a table's does. When a table that lacks one holds rows (an older
// file), the log says so before the indexes are built, as that may take a
// while on a large file, and says how long it took after.
void CreateIndexes(Database& db);
// Makes the default accounts in one transaction and only then shows the
// passwords made at random; when the accounts cannot be written, none is
// shown, and the failure is logged and told on standard error.
void AddDefaultUsers(Database& db);
// Whether table Users holds no row at all (none deleted either): no
// account was ever made in it. False when it cannot be read.
bool HoldsNoAccount(Database& db);
// Adds an account (AddAccount of Accounts.h); a failure is logged.
void AddUser(Database& db, const String& login, const String& password, bool admin);

Ref<PreparedSQLStatement> PrepareStatement(Database& db, const String& sql);
// Bind a text (as UTF-8, bind type 3) or a Boolean (bind type 100) to the
// placeholder of that index (from 0); a statement that is not an SQLite
// prepared statement is left unbound.
void BindText(const Ref<PreparedSQLStatement>& statement, int32_t index, const String& text);
void BindBoolean(const Ref<PreparedSQLStatement>& statement, int32_t index, bool value);
// A field's text in UTF-8 (ToUTF8).
String FieldText(const Ref<DatabaseField>& field);

// The condition that finds the rows in which every word of the search text
// occurs in at least one of the columns; empty when the text has no words.
String BuildSearchFilter(const String& text, const std::vector<String>& columns);

// Table Secrets: the application's own keys by name, each a value of random
// bytes as hexadecimal digits. Made by the first StoredSecret on a file that
// lacks it.
extern const char* const kCreateSecretsTable;
// The secret of that name, `bytes` bytes: read from table Secrets, or made
// of the system's random bytes and stored there when the table holds none
// of that size. Empty, after a log line, when it could be neither read nor
// stored.
std::string StoredSecret(Database& db, const String& name, size_t bytes);

}  // namespace kzq::consolo
