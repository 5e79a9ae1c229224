#include "Consolo/Core/DatabaseModule.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "Consolo/Core/Accounts.h"
#include "Consolo/Core/UtilModule.h"
#include "Library/FreeMemory.h"
#include "Web/SessionTokens.h"

namespace kzq::consolo {

const char* const kCreateUsersTable =
    "CREATE TABLE Users ( HashSeed VARCHAR(99), LoginSecret VARCHAR(99), Login VARCHAR(99) UNIQUE, Admin Boolean, "
    "Deleted Boolean, PasswordHash VARCHAR(99))";
const char* const kCreateJavaScriptErrorsTable =
    "CREATE TABLE JavaScriptErrors ( ErrorMessage VARCHAR(99), UserDetails VARCHAR(99), Login VARCHAR(99), IP "
    "VARCHAR(99), CurrentPage VARCHAR(99), Browser VARCHAR(99), Platform VARCHAR(99), Timestamp TIMESTAMP)";
const char* const kCreateExceptionsTable =
    "CREATE TABLE Exceptions ( ExceptionType VARCHAR(99), ErrorMessage VARCHAR(999), ErrorNumber Integer, Stack "
    "VARCHAR(999), Login VARCHAR(99), IP VARCHAR(99), CurrentPage VARCHAR(99), Browser VARCHAR(99), Platform "
    "VARCHAR(99), Timestamp TIMESTAMP)";
const char* const kCreateLogMessagesTable = "CREATE TABLE LogMessages ( Message VARCHAR(999), Timestamp TIMESTAMP)";
const char* const kCreateMessagesTable =
    "CREATE TABLE Messages ( Message VARCHAR(999), Timestamp TIMESTAMP, MessageRead BOOLEAN, FromLogin VARCHAR(99), "
    "ToLogin VARCHAR(99))";

const char* const kClearTokensWithNewPasswordTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS ClearTokensWithNewPassword AFTER UPDATE OF PasswordHash ON main.Users "
    "WHEN NEW.PasswordHash IS NOT OLD.PasswordHash "
    "BEGIN UPDATE Users SET LoginSecret = NULL WHERE RowID = NEW.RowID; END";

const char* const kCreateMessagesByRecipientIndex =
    "CREATE INDEX IF NOT EXISTS MessagesByRecipient ON Messages (ToLogin, MessageRead)";
const char* const kCreateMessagesBySenderIndex =
    "CREATE INDEX IF NOT EXISTS MessagesBySender ON Messages (FromLogin, ToLogin, MessageRead)";

namespace {

// Letters and digits that cannot be mistaken for one another.
constexpr char kPasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
constexpr size_t kPasswordLength = 16;

String RandomPassword() {
  constexpr unsigned kSize = sizeof kPasswordAlphabet - 1;
  // The largest multiple of the alphabet's size in a byte: bytes above it
  // are drawn again, so that every character is equally likely.
  constexpr unsigned kLimit = 256 / kSize * kSize;
  std::string password;
  while (password.size() < kPasswordLength) {
    unsigned char bytes[32];
    ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RuntimeException("The system's random generator gave no bytes", errno);
    }
    for (ssize_t i = 0; i < n && password.size() < kPasswordLength; ++i) {
      if (bytes[i] < kLimit) password += kPasswordAlphabet[bytes[i] % kSize];
    }
  }
  return String(password);
}

bool IsSQLiteStatement(const Ref<PreparedSQLStatement>& statement) {
  return dynamic_cast<SQLitePreparedStatement*>(statement.get()) != nullptr;
}

struct IndexDefinition {
  const char* name;
  const char* table;
  const char* sql;
};

const IndexDefinition kIndexes[] = {
    {"MessagesByRecipient", "Messages", kCreateMessagesByRecipientIndex},
    {"MessagesBySender", "Messages", kCreateMessagesBySenderIndex},
};

struct TableDefinition {
  const char* name;
  const char* sql;
};

const TableDefinition kTables[] = {
    {"Users", kCreateUsersTable},
    {"JavaScriptErrors", kCreateJavaScriptErrorsTable},
    {"Exceptions", kCreateExceptionsTable},
    {"LogMessages", kCreateLogMessagesTable},
    {"Messages", kCreateMessagesTable},
};

// The columns a table's statement lists, each as its name and what may
// follow "ALTER TABLE ... ADD": the name and its type (SQLite adds no UNIQUE
// column to a table that exists; the rest of a column's text stays).
std::vector<std::pair<std::string, std::string>> ColumnsOf(const std::string& sql) {
  std::vector<std::pair<std::string, std::string>> columns;
  const size_t open = sql.find('('), close = sql.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return columns;
  const std::string list = sql.substr(open + 1, close - open - 1);
  size_t start = 0;
  while (start <= list.size()) {
    // A comma inside a type's parentheses, as in VARCHAR(99), parts nothing.
    size_t end = start;
    for (int depth = 0; end < list.size() && (depth > 0 || list[end] != ','); ++end) {
      if (list[end] == '(') ++depth;
      if (list[end] == ')') --depth;
    }
    std::string column = list.substr(start, end - start);
    const size_t first = column.find_first_not_of(' ');
    if (first != std::string::npos) {
      column = column.substr(first, column.find_last_not_of(' ') - first + 1);
      if (const size_t unique = column.find(" UNIQUE"); unique != std::string::npos) column.erase(unique, 7);
      columns.emplace_back(column.substr(0, column.find(' ')), column);
    }
    start = end + 1;
  }
  return columns;
}

// Whether the query gives a row (false when it fails).
bool GivesARow(Database& db, const std::string& sql) {
  Ref<RecordSet> rows = db.SQLSelect(String(sql));
  return rows && !rows->IsEOF();
}

}  // namespace

const std::vector<DefaultAccount>& DefaultAccounts() {
  static const std::vector<DefaultAccount> accounts = {
      {"Admin", true, "CONSOLO_ADMIN_PASSWORD"}, {"Guest", false, "CONSOLO_GUEST_PASSWORD"},
      {"Joe", false, "CONSOLO_JOE_PASSWORD"},     {"Peter", false, "CONSOLO_PETER_PASSWORD"},
      {"Bob", false, "CONSOLO_BOB_PASSWORD"},
  };
  return accounts;
}

Ref<FolderItem> DatabaseFile() { return GetFolderItem("database.rsd"); }

namespace {

// Whether the file system that holds the path is mounted read-only.
bool OnReadOnlyFileSystem(const std::string& path) {
  struct statvfs status;
  return statvfs(path.c_str(), &status) == 0 && (status.f_flag & ST_RDONLY) != 0;
}

// The file on a read-only file system, opened for reading: through its
// shared memory when the -shm is there (another process may have it open),
// else as immutable, which needs none. Nil, after the lines that say why,
// when neither opens it.
Ref<SQLiteDatabase> OpenReadOnly(const Ref<FolderItem>& file) {
  String error;
  for (SQLiteDatabase::Access access : {SQLiteDatabase::Access::ReadOnly, SQLiteDatabase::Access::Immutable}) {
    Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
    db->SetDatabaseFile(file);
    db->SetAccess(access);
    db->SetTimeout(kLockWait);
    if (db->Connect()) {
      db->SQLExecute("pragma cache_size = 20000");
      // Nothing is made or upgraded: the file is read as it is.
      WriteLog("The database is on a read-only file system: it is open for reading only, and every change is refused.",
               true);
      std::cerr << "The database " << file->Path()
                << " is on a read-only file system: it is open for reading only, and every change is refused."
                << std::endl;
      // Immutable, the file is read without its write-ahead log: what a
      // process that did not quit in order left there is not seen.
      struct stat wal;
      const std::string walPath = file->Path() + "-wal";
      if (access == SQLiteDatabase::Access::Immutable && ::stat(walPath.c_str(), &wal) == 0 && wal.st_size > 0) {
        std::cerr << "Its write-ahead log " << walPath << " (" << wal.st_size
                  << " bytes) cannot be read without its shared memory file: the changes in it are not seen."
                  << std::endl;
      }
      return db;
    }
    error = db->ErrorMessage();
  }
  WriteLog("Failed to connect to database: " + error, true);
  std::cerr << "Failed to connect to database " << file->Path() << " (on a read-only file system): " << error.ToUTF8()
            << "; running without a database." << std::endl;
  return nullptr;
}

}  // namespace

Ref<SQLiteDatabase> OpenDatabase() {
  Ref<FolderItem> file = DatabaseFile();
  if (!file) return nullptr;
  if (file->Exists() && OnReadOnlyFileSystem(file->Path())) return OpenReadOnly(file);
  Ref<SQLiteDatabase> db = New<SQLiteDatabase>();
  db->SetDatabaseFile(file);
  // Every statement runs on the event loop: it never waits for the disk's
  // flush, and waits for another program's lock only kLockWait.
  db->SetFlushBeside(true);
  db->SetTimeout(kLockWait);
  if (file->Exists()) {
    if (!db->Connect()) {
      WriteLog("Failed to connect to database: " + db->ErrorMessage(), true);
      // Whoever starts the application is told too, not only the log.
      std::cerr << "Failed to connect to database " << file->Path() << ": " << db->ErrorMessage().ToUTF8()
                << "; running without a database." << std::endl;
      return nullptr;
    }
    db->SQLExecute("pragma cache_size = 20000");
    if (db->Error()) WriteLog(db->ErrorMessage(), true);
    UpgradeTables(*db);
    // A file whose first start could not make its tables or accounts (a
    // full disk leaves a file of 0 bytes, or tables without rows), or one
    // made elsewhere, gets what it lacks; an account table that holds no
    // account (made now, or left empty) gets the default accounts, as a new
    // file.
    if (CompleteTables(*db) || HoldsNoAccount(*db)) AddDefaultUsers(*db);
    CreateIndexes(*db);
    ClearTokensWithNewPasswords(*db);
    return db;
  }
  if (!db->CreateDatabaseFile()) {
    WriteLog("Failed to create database: " + db->ErrorMessage(), true);
    std::cerr << "Failed to create database " << file->Path() << ": " << db->ErrorMessage().ToUTF8()
              << "; running without a database." << std::endl;
    return nullptr;
  }
  db->SQLExecute("pragma cache_size = 20000");
  if (db->Error()) WriteLog(db->ErrorMessage(), true);
  CreateTables(*db);
  CreateIndexes(*db);
  ClearTokensWithNewPasswords(*db);
  AddDefaultUsers(*db);
  return db;
}

void CreateTables(Database& db) {
  for (const char* sql : {kCreateUsersTable, kCreateJavaScriptErrorsTable, kCreateExceptionsTable,
                          kCreateLogMessagesTable, kCreateMessagesTable}) {
    db.SQLExecute(sql);
    if (db.Error()) {
      DebugLog(sql);
      DebugLog(db.ErrorMessage());
    }
  }
  db.Commit();
}

bool CompleteTables(Database& db) {
  bool usersMade = false;
  for (const TableDefinition& table : kTables) {
    Ref<RecordSet> info = db.SQLSelect(String(std::string("PRAGMA table_info(") + table.name + ")"));
    if (!info || db.Error()) continue;  // the schema cannot be read: nothing is made on a guess
    std::vector<std::string> present;
    for (; !info->IsEOF(); info->MoveNext()) present.push_back(Uppercase(info->Field("name")->StringValue()).ToUTF8());
    std::vector<std::string> statements;
    if (present.empty()) {
      statements.emplace_back(table.sql);
    } else {
      for (const auto& [name, definition] : ColumnsOf(table.sql)) {
        if (std::find(present.begin(), present.end(), Uppercase(String(name)).ToUTF8()) == present.end()) {
          statements.push_back(std::string("ALTER TABLE ") + table.name + " ADD " + definition);
        }
      }
    }
    for (const std::string& sql : statements) {
      db.SQLExecute(String(sql));
      if (db.Error()) {
        DebugLog(String(sql));
        DebugLog(db.ErrorMessage());
      } else if (present.empty() && std::string(table.name) == "Users") {
        usersMade = true;
      }
    }
  }
  db.Commit();
  return usersMade;
}

void CreateIndexes(Database& db) {
  std::vector<const IndexDefinition*> missing;
  std::string names;
  bool holdsRows = false;
  for (const IndexDefinition& index : kIndexes) {
    if (GivesARow(db, std::string("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = '") + index.name + "'")) {
      continue;
    }
    missing.push_back(&index);
    names += (names.empty() ? "" : ", ") + std::string(index.name);
    if (GivesARow(db, std::string("SELECT 1 FROM ") + index.table + " LIMIT 1")) holdsRows = true;
  }
  if (missing.empty()) return;
  // Building an index reads its whole table: on the file of a busy year that takes seconds.
  if (holdsRows) {
    WriteLog("Building the database's indexes " + String(names) + "; on a large file this may take a while.", true);
  }
  const auto start = std::chrono::steady_clock::now();
  for (const IndexDefinition* index : missing) {
    db.SQLExecute(index->sql);
    if (db.Error()) {
      DebugLog(index->sql);
      DebugLog(db.ErrorMessage());
    }
  }
  db.Commit();
  if (holdsRows) {
    // The build filled the connection's page cache with every table's
    // pages; they go back before the application serves anyone.
    db.SQLExecute("PRAGMA shrink_memory");
    TrimFreeMemory();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    WriteLog("The database's indexes were built in " + String(std::to_string(took.count())) + " ms.", true);
  }
}

bool ClearTokensWithNewPasswords(Database& db) {
  db.SQLExecute(kClearTokensWithNewPasswordTrigger);
  if (!db.Error()) return true;
  WriteLog("The remember-me tokens could not be tied to the passwords: " + db.ErrorMessage(), true);
  return false;
}

void UpgradeTables(Database& db) {
  db.SQLExecute("ALTER TABLE Users ADD Deleted BOOLEAN");
  // The column is new only on an older file: the accounts that were there
  // before it are not deleted. (On a current file the statement fails
  // without effect, and the rows stay as they are.)
  if (!db.Error()) db.SQLExecute("UPDATE Users SET Deleted = 0 WHERE Deleted IS NULL");
  db.Commit();
}

void AddDefaultUsers(Database& db) {
  std::vector<NewAccount> accounts;
  std::vector<std::string> shown;
  for (const DefaultAccount& account : DefaultAccounts()) {
    const char* configured = std::getenv(account.passwordVariable);
    String password;
    if (configured != nullptr && *configured != '\0') {
      password = String(configured);
    } else {
      password = RandomPassword();
      shown.push_back(std::string("Initial password of the account ") + account.login + ": " + password.ToUTF8() +
                      " (set " + account.passwordVariable + " to choose it)");
    }
    accounts.push_back({String(account.login), password, account.admin});
  }
  // All of them are in the file before any password is shown: a standard
  // output that cannot take the lines (a pipe whose reader has gone) costs
  // no account.
  AccountResult<> added = AddAccounts(db, accounts);
  if (!added.Done()) {
    WriteLog(added.error, true);
    std::cerr << "The default accounts could not be made: " << added.error.ToUTF8()
              << "; they are made when the database is opened again." << std::endl;
    return;
  }
  // Shown once, to whoever starts the application for the first time; never logged.
  for (const std::string& line : shown) std::cout << line << std::endl;
}

bool HoldsNoAccount(Database& db) {
  Ref<RecordSet> rows = db.SQLSelect("SELECT 1 FROM Users LIMIT 1");
  return rows && !db.Error() && rows->IsEOF();
}

void AddUser(Database& db, const String& login, const String& password, bool admin) {
  AccountResult<> added = AddAccount(db, login, password, admin);
  if (!added.Done()) WriteLog(added.error, true);
}

Ref<PreparedSQLStatement> PrepareStatement(Database& db, const String& sql) { return db.Prepare(sql); }

void BindText(const Ref<PreparedSQLStatement>& statement, int32_t index, const String& text) {
  String value = ToUTF8(text);
  if (!IsSQLiteStatement(statement)) return;
  statement->Bind(index, Variant(value));
  statement->BindType(index, SQLitePreparedStatement::kBindText);
}

void BindBoolean(const Ref<PreparedSQLStatement>& statement, int32_t index, bool value) {
  if (!IsSQLiteStatement(statement)) return;
  statement->Bind(index, Variant(value));
  statement->BindType(index, SQLitePreparedStatement::kBindBoolean);
}

String FieldText(const Ref<DatabaseField>& field) { return ToUTF8(field->StringValue()); }

String BuildSearchFilter(const String& text, const std::vector<String>& columns) {
  std::vector<String> groups;
  for (const String& word : Split(StripQuotes(text), " ")) {
    std::vector<String> terms;
    for (const String& column : columns) terms.push_back(column + " like '%" + word + "%'");
    groups.push_back("(" + Join(terms, ") OR (") + ")");
  }
  String condition = Join(groups, ") AND (");
  return condition.IsEmpty() ? condition : "(" + condition + ")";
}

// ---- secrets --------------------------------------------------------------------

const char* const kCreateSecretsTable = "CREATE TABLE IF NOT EXISTS Secrets ( Name VARCHAR(99) UNIQUE, Value VARCHAR(999))";

namespace {

// The bytes of hexadecimal digits; empty when the text is not `bytes` bytes of them.
std::string FromHex(std::string_view hex, size_t bytes) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() != 2 * bytes) return {};
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace

std::string StoredSecret(Database& db, const String& name, size_t bytes) {
  auto failed = [&](const char* what) {
    WriteLog(String("Secrets: ") + what + ": " + db.ErrorMessage(), true);
    return std::string();
  };
  db.SQLExecute(kCreateSecretsTable);
  if (db.Error()) return failed("cannot make the table");
  db.Commit();
  Ref<PreparedSQLStatement> read = db.Prepare("SELECT Value FROM Secrets WHERE Name = ?");
  if (!read || db.Error()) return failed("cannot read");
  Ref<RecordSet> rs = read->SQLSelect({Variant(name)});
  if (!rs || db.Error()) return failed("cannot read");
  if (!rs->IsEOF()) {
    std::string stored = FromHex(FieldText(rs->Field("Value")).Bytes(), bytes);
    if (!stored.empty()) return stored;
  }
  const std::string hex = web::RandomHex(bytes);
  Ref<PreparedSQLStatement> write = db.Prepare("INSERT OR REPLACE INTO Secrets (Name, Value) VALUES (?, ?)");
  if (!write || db.Error()) return failed("cannot store");
  write->SQLExecute({Variant(name), Variant(String(hex))});
  if (db.Error()) {
    db.Rollback();
    return failed("cannot store");
  }
  db.Commit();
  if (db.Error()) return failed("cannot store");
  return FromHex(hex, bytes);
}

}  // namespace kzq::consolo
