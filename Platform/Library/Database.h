// The database layer: Database, SQLiteDatabase (and RealSQLDatabase on the
// same engine) over the installed SQLite, RecordSet, DatabaseField,
// DatabaseRecord and prepared statements.
//
// Error state: every call on a connection or on one of its statements
// (Connect, CreateDatabaseFile, SQLExecute, SQLSelect, Prepare, InsertRecord,
// Commit, Rollback, TableSchema, FieldSchema, a statement's SQLExecute and
// SQLSelect) sets Error, ErrorCode and ErrorMessage of the connection to its
// own outcome: cleared on success, SQLite's code and text on failure.
// Database calls raise no exceptions for database failures.
//
// Transactions: the connection runs in autocommit. Every statement that
// succeeds is on disk when the call returns; on a connection that flushes
// beside the loop (SQLiteDatabase::SetFlushBeside), it is in the system's
// cache then, which outlives the process, and on the disk within the
// flusher's period and three flushes of the disk (DatabaseFlush.h). Commit
// and Rollback end a
// transaction that the application opened with BEGIN, and succeed without
// effect when none is open. SQLite's extension loading stays off.
//
// SQLSelect runs any statement (data-changing ones included) to its end and
// returns its rows; it gives nil only when the statement fails. Statements
// of a text are run in order; the rows are those of the last.
//
// Values: text is UTF-8; a Boolean is stored as 1 or 0; a date as the local
// SQL date-time text "YYYY-MM-DD HH:MM:SS"; BLOBs as their bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Library/Date.h"
#include "Library/FolderItem.h"
#include "Library/Introspection.h"
#include "Library/MemoryBlock.h"
#include "Library/Text.h"
#include "Library/Variant.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kzq {

class RecordSet;
class PreparedSQLStatement;
class DatabaseFlusher;
class SQLiteDatabase;
class DatabaseRecord;

// One value of a record set's current row.
class DatabaseField : public Object {
  KZQ_OBJECT(DatabaseField, Object)
  // SQLite's storage classes.
  enum class Kind { Null, Integer, Real, Text, Blob };
  DatabaseField(String name, Kind kind, int64_t integer, double real, std::string bytes);

  const String& Name() const { return name_; }
  Kind StorageKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  // Text form: "" for NULL, decimal for numbers, the text (UTF-8) or the
  // BLOB's bytes (no encoding).
  String StringValue() const;
  // Numbers other than 0 and texts "true" (any case) or a non-zero number are true.
  bool BooleanValue() const;
  int32_t IntegerValue() const;
  int64_t Int64Value() const;
  double DoubleValue() const;
  // The date a text "YYYY-MM-DD[ HH:MM:SS]" denotes, as local time; nil for
  // NULL and for anything else.
  Ref<Date> DateValue() const;
  // The value with its SQLite type: nil, Int64, Double, String.
  Variant Value() const;

 private:
  String name_;
  Kind kind_;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string bytes_;
};

// The rows of a statement, read when it ran. A new record set stands on its
// first row (IsEOF at once when there is none).
//
// A streamed record set (SQLiteDatabase::SQLSelectStreamed) holds its
// statement instead and reads one row at each MoveNext: it keeps only the
// row it stands on, RecordCount counts the rows read so far, MoveFirst does
// nothing, and a failure while moving ends it (IsEOF) with ReadError set.
// The statement is finalized at the end, by Close or with the record set.
class RecordSet : public Object {
  KZQ_OBJECT(RecordSet, Object)
  struct Cell {
    DatabaseField::Kind kind = DatabaseField::Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;
  };
  RecordSet(std::vector<String> columns, std::vector<std::vector<Cell>> rows);
  // Streamed: the statement stands on its first row, whose values are given.
  RecordSet(std::vector<String> columns, std::vector<Cell> first, Ref<SQLiteDatabase> db, sqlite3_stmt* statement);
  ~RecordSet() override;
  RecordSet(const RecordSet&) = delete;
  RecordSet& operator=(const RecordSet&) = delete;

  // Past the last row ("EOF" is taken by the C library's macro).
  bool IsEOF() const { return row_ >= rows_.size(); }
  bool IsBOF() const { return row_ == 0 && rows_.empty(); }
  void MoveNext();
  void MoveFirst();
  int32_t RecordCount() const { return int32_t(read_); }
  int32_t FieldCount() const { return int32_t(columns_.size()); }
  // The column's name, from 1; empty outside 1..FieldCount.
  String ColumnName(int32_t index) const;
  // The field of the current row by column name (letter case ignored, the
  // first column of that name); nil for an unknown name or past the end.
  Ref<DatabaseField> Field(const String& name) const;
  // The same by column number from 1; nil outside 1..FieldCount.
  Ref<DatabaseField> IdxField(int32_t index) const;
  void Close();
  // The database's message when a streamed record set failed to read a row; empty otherwise.
  const String& ReadError() const { return readError_; }

 private:
  Ref<DatabaseField> MakeField(size_t column) const;
  std::vector<String> columns_;
  std::vector<std::vector<Cell>> rows_;  // streamed: the current row only
  size_t row_ = 0;
  Ref<SQLiteDatabase> db_;               // streamed, until the end
  sqlite3_stmt* statement_ = nullptr;
  size_t read_ = 0;
  String readError_;
};

// Columns of a new row for InsertRecord; a column set twice keeps its first
// place and its last value. Columns not set stay NULL (or their default).
class DatabaseRecord : public Object {
  KZQ_OBJECT(DatabaseRecord, Object)
  DatabaseRecord() = default;
  void Column(const String& name, const String& text);  // text, stored as UTF-8
  void BooleanColumn(const String& name, bool value);   // 1 or 0
  void IntegerColumn(const String& name, int32_t value);
  void Int64Column(const String& name, int64_t value);
  void DoubleColumn(const String& name, double value);
  void DateColumn(const String& name, const Ref<Date>& value);  // SQL date-time text; nil stores NULL
  void BlobColumn(const String& name, const String& bytes);
  void BlobColumn(const String& name, const Ref<MemoryBlock>& bytes);
  void NullColumn(const String& name);
  int32_t FieldCount() const { return int32_t(values_.size()); }

  struct Entry {
    String name;
    Variant value;    // nil, Int64, Double, String
    bool blob = false;
  };
  const std::vector<Entry>& Entries() const { return values_; }

 private:
  void Put(const String& name, Variant value, bool blob);
  std::vector<Entry> values_;
};

class Database : public Object {
  KZQ_OBJECT(Database, Object)
  bool Error() const { return errorCode_ != 0; }
  int32_t ErrorCode() const { return errorCode_; }
  String ErrorMessage() const { return errorMessage_; }

  virtual bool Connect() = 0;
  virtual void Close() = 0;
  virtual void SQLExecute(const String& sql) = 0;
  virtual Ref<RecordSet> SQLSelect(const String& sql) = 0;
  // A statement with "?" placeholders, numbered from 0; nil when the text
  // cannot be prepared.
  virtual Ref<PreparedSQLStatement> Prepare(const String& sql) = 0;
  virtual void InsertRecord(const String& table, const Ref<DatabaseRecord>& record) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // One row per table, column "TableName".
  virtual Ref<RecordSet> TableSchema() = 0;
  // One row per column of the table: "ColumnName", "FieldType", "IsPrimary", "NotNull".
  virtual Ref<RecordSet> FieldSchema(const String& table) = 0;

  // For the statements of a connection.
  void SetError(int32_t code, const String& message);
  void ClearError() { SetError(0, String()); }

 protected:
  Database() = default;

 private:
  int32_t errorCode_ = 0;
  String errorMessage_;
};

class PreparedSQLStatement : public Object {
  KZQ_OBJECT(PreparedSQLStatement, Object)
  // Binds a value to the placeholder of that index (from 0), as the given
  // type or, without one, as the value's own type. A value bound again
  // replaces the earlier one.
  virtual void Bind(int32_t index, const Variant& value) = 0;
  virtual void Bind(int32_t index, const Variant& value, int32_t type) = 0;
  virtual void BindType(int32_t index, int32_t type) = 0;
  // Run with the bound values; further values given here are bound from
  // index 0 on, in order, over those.
  virtual Ref<RecordSet> SQLSelect(const std::vector<Variant>& values = {}) = 0;
  virtual void SQLExecute(const std::vector<Variant>& values = {}) = 0;

 protected:
  PreparedSQLStatement() = default;
};

// What SQLite asks an authorizer while it compiles a statement (and, for
// the statements that VACUUM runs inside itself, while it runs one): the
// action code (SQLite's SQLITE_ATTACH, SQLITE_PRAGMA, ... values) and its
// texts, as SQLite documents them for each action.
struct AuthorizerRequest {
  int32_t action = 0;
  String first;     // e.g. the table, the pragma's name, the attached file name
  String second;    // e.g. the column, the pragma's value, the function's name
  // Whether SQLite gave the second text at all: a pragma without a value
  // has none, one given an empty value ('', "", []) has an empty one.
  bool hasSecond = false;
  String database;  // "main", "temp", an attached name; empty when none
  String trigger;   // the trigger or view the access comes from; empty when none
  bool running = false;  // asked while a statement runs, not while it is compiled
};
enum class AuthorizerAnswer {
  Allow,
  Deny,    // the statement fails with SQLite's "not authorized"
  Ignore,  // a column reads as NULL, an action is skipped (as SQLITE_IGNORE)
};
using Authorizer = std::function<AuthorizerAnswer(const AuthorizerRequest&)>;

// The policy of a console that runs what an administrator types on the
// application's database while nothing may reach another file: it refuses
// ATTACH (a named file at any time; SQLite's private temporary database is
// allowed only inside a running VACUUM, which uses it), DETACH, VACUUM INTO
// (an ATTACH of the named file inside the running VACUUM), extension
// loading (the function load_extension), and setting the pragmas that write
// the schema (writable_schema, schema_version) or change the journal files
// or where SQLite keeps its files (journal_mode, journal_size_limit,
// locking_mode, temp_store_directory, data_store_directory): one of those
// given any value, whatever it is (empty, negative, a name; after "=" or in
// parentheses), is a setting. Only the form without a value reads, and
// reading is allowed; everything else is allowed. A refused statement fails
// with SQLite's own message: "not authorized" when it is compiled,
// "authorization denied" when VACUUM INTO is refused as it runs, "not
// authorized to use function: load_extension".
AuthorizerAnswer ConsoleAuthorizerPolicy(const AuthorizerRequest& request);

class SQLiteDatabase : public Database {
  KZQ_OBJECT(SQLiteDatabase, Database)
  SQLiteDatabase();
  ~SQLiteDatabase() override;

  Ref<FolderItem> DatabaseFile() const { return file_; }
  void SetDatabaseFile(const Ref<FolderItem>& file) { file_ = file; }
  // Opens the existing DatabaseFile; false (with the error) when it is
  // missing, unreadable or not a database.
  bool Connect() override;
  // Creates DatabaseFile when it does not exist (an existing database file
  // is opened) and connects; false with the error otherwise.
  bool CreateDatabaseFile();
  bool IsConnected() const { return db_ != nullptr; }
  void Close() override;
  void SQLExecute(const String& sql) override;
  Ref<RecordSet> SQLSelect(const String& sql) override;
  // The same, but the rows of the last statement are read as the record set
  // moves (see RecordSet): the call runs the statements before it and the
  // last one up to its first row. While the record set reads, the
  // connection's implicit transaction stays open, so that what other
  // statements change meanwhile is committed when it has read its last row
  // or is closed.
  Ref<RecordSet> SQLSelectStreamed(const String& sql);
  Ref<PreparedSQLStatement> Prepare(const String& sql) override;
  void InsertRecord(const String& table, const Ref<DatabaseRecord>& record) override;
  void Commit() override;
  void Rollback() override;
  Ref<RecordSet> TableSchema() override;
  Ref<RecordSet> FieldSchema(const String& table) override;
  int64_t LastRowID() const;
  // Milliseconds a statement waits for a lock held by another process (or
  // another connection). A connection that flushes beside the loop waits,
  // besides, for its own flusher to end a beginning anew of the log.
  void SetTimeout(int32_t milliseconds);
  // From the next Connect or CreateDatabaseFile on: the file is kept in
  // write-ahead log mode and the connection never waits for the disk's
  // flush; a DatabaseFlusher of its own flushes beside the loop, and Close
  // writes the whole log into the database file (DatabaseFlush.h). A file
  // that cannot be put in that mode is not connected.
  void SetFlushBeside(bool on) { flushBeside_ = on; }
  bool FlushesBeside() const { return flushBeside_; }
  // How the next Connect opens DatabaseFile. ReadOnly: for reading only,
  // beside other connections through the file's shared memory (SQLite's
  // mode=ro; a file in WAL mode needs its -shm there or able to be made).
  // Immutable: for reading only, with no lock and nothing shared (SQLite's
  // immutable=1), for a file that nothing changes while it is open, as on
  // a read-only file system. Neither creates the file, puts it in WAL mode
  // or flushes beside the loop; a write fails with SQLITE_READONLY and an
  // error that names the database as read-only.
  enum class Access { ReadWrite, ReadOnly, Immutable };
  void SetAccess(Access access) { access_ = access; }
  Access GetAccess() const { return access_; }
  bool IsReadOnly() const { return access_ != Access::ReadWrite; }

  // Asks `authorizer` about every action of the statements compiled (and
  // run) from now on; an empty function removes it. It stays across Close
  // and Connect. Setting it makes SQLite compile the connection's prepared
  // statements anew at their next run.
  void SetAuthorizer(Authorizer authorizer);
  bool HasAuthorizer() const { return static_cast<bool>(authorizer_); }

  // An authorizer for the life of a scope, the one before it put back after:
  //   { SQLiteDatabase::AuthorizerScope guard(*db, ConsoleAuthorizerPolicy); db->SQLSelect(text); }
  class AuthorizerScope {
   public:
    AuthorizerScope(SQLiteDatabase& db, Authorizer authorizer);
    ~AuthorizerScope();
    AuthorizerScope(const AuthorizerScope&) = delete;
    AuthorizerScope& operator=(const AuthorizerScope&) = delete;

   private:
    Ref<SQLiteDatabase> db_;
    Authorizer previous_;
  };

  sqlite3* Handle() const { return db_; }  // null while not connected

 private:
  bool Open(bool create);
  bool CheckConnected();
  bool Fail(int code);  // sets the error from the connection; false
  // The message of an error of the connection: SQLite's, or on a read-only
  // connection, for a write, one that names the database as read-only.
  String ErrorText(int code, const char* message) const;
  Ref<RecordSet> Run(const String& sql, bool wantRows, bool streamed = false);
  void InstallAuthorizer();
  static int AuthorizerCallback(void* self, int action, const char* a, const char* b, const char* c, const char* d);
  static int BusyCallback(void* self, int count);
  friend class SQLitePreparedStatement;
  friend class RecordSet;
  // Marks the span in which statements run (not compiled), for the authorizer.
  struct Running {
    explicit Running(SQLiteDatabase& db) : db_(db) { ++db_.running_; }
    ~Running() { --db_.running_; }
    SQLiteDatabase& db_;
  };
  Ref<FolderItem> file_;
  sqlite3* db_ = nullptr;
  int32_t timeout_ = 2000;
  bool flushBeside_ = false;
  Access access_ = Access::ReadWrite;
  std::unique_ptr<DatabaseFlusher> flusher_;
  // The lock wait under way (BusyCallback): since when, and how long it
  // waited for the flusher's beginning anew of the log.
  std::chrono::steady_clock::time_point busySince_{};
  std::chrono::steady_clock::duration restartWaited_{};
  Authorizer authorizer_;
  int running_ = 0;
};

// The same engine under the older name.
class RealSQLDatabase : public SQLiteDatabase {
  KZQ_OBJECT(RealSQLDatabase, SQLiteDatabase)
  RealSQLDatabase() = default;
};

class SQLitePreparedStatement : public PreparedSQLStatement {
  KZQ_OBJECT(SQLitePreparedStatement, PreparedSQLStatement)
  // Bind types (the platform's SQLITE_... constants; those names are
  // SQLite's own macros, hence kBind...).
  static constexpr int32_t kBindNull = 0;
  static constexpr int32_t kBindInteger = 1;
  static constexpr int32_t kBindInt64 = 2;
  static constexpr int32_t kBindText = 3;
  static constexpr int32_t kBindBlob = 4;
  static constexpr int32_t kBindDouble = 5;
  static constexpr int32_t kBindBoolean = 100;

  SQLitePreparedStatement(Ref<SQLiteDatabase> db, sqlite3_stmt* stmt, String sql);
  ~SQLitePreparedStatement() override;
  SQLitePreparedStatement(const SQLitePreparedStatement&) = delete;
  SQLitePreparedStatement& operator=(const SQLitePreparedStatement&) = delete;

  void Bind(int32_t index, const Variant& value) override;
  void Bind(int32_t index, const Variant& value, int32_t type) override;
  void BindType(int32_t index, int32_t type) override;
  Ref<RecordSet> SQLSelect(const std::vector<Variant>& values = {}) override;
  void SQLExecute(const std::vector<Variant>& values = {}) override;
  const String& SQL() const { return sql_; }

 private:
  struct Binding {
    Variant value;
    int32_t type = -1;  // -1: the value's own type
    bool set = false;
  };
  Ref<RecordSet> Execute(const std::vector<Variant>& values, bool wantRows);
  Ref<SQLiteDatabase> db_;
  sqlite3_stmt* stmt_ = nullptr;
  String sql_;
  std::vector<Binding> bindings_;
};

}  // namespace kzq
