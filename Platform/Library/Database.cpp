/*
 * Gives access to SQLite databases, recording SQLite's failures as an error code and message on
 * the connection instead of raising them. SQL text goes through Run one statement at a time, while
 * prepared statements and record inserts bind their values before stepping. Results become record
 * sets, either held whole in memory or streamed one row at a time over an open statement; a
 * streamed set keeps its own read error. Streamed sets and prepared statements own their SQLite
 * statement and hold a reference to the connection. Statements need a successful Open first, and
 * Close finishes the flusher before it gives up the handle.
 */
#include "Library/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "Host/CLocale.h"
#include "Library/DatabaseFlush.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

// Fields.

DatabaseField::DatabaseField(String name, Kind kind, int64_t integer, double real, std::string bytes)
    : name_(std::move(name)), kind_(kind), integer_(integer), real_(real), bytes_(std::move(bytes)) {}

namespace {
// Whole numbers below 1e15 keep one decimal, so 3 reads "3.0" and still looks like a real. Others
// get up to 15 significant digits: 2.5 gives "2.5" and 1e15 gives "1e+15".
String RealText(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return String(FormatC("%.1f", v));
  return String(FormatC("%.15g", v));
}
}  // namespace

// Text is marked as UTF-8, the encoding ReadRow fetches it in, while a blob's bytes are passed on
// with no encoding named. A null field reads as an empty string, so only Value tells the two
// apart.
String DatabaseField::StringValue() const {
  switch (kind_) {
    case Kind::Null:
      return String();
    case Kind::Integer:
      return Str(integer_);
    case Kind::Real:
      return RealText(real_);
    case Kind::Text:
      return String::FromBytes(bytes_, TextEncoding::UTF8());
    case Kind::Blob:
      return String::FromBytes(bytes_);
  }
  return String();
}

// Text counts as true when it is the word "true" with blanks trimmed, or when Val finds a nonzero
// number in it. Nulls and blobs are false.
bool DatabaseField::BooleanValue() const {
  switch (kind_) {
    case Kind::Integer:
      return integer_ != 0;
    case Kind::Real:
      return real_ != 0.0;
    case Kind::Text: {
      String s = StringValue();
      return SameText(Trim(s), "true") || Val(s) != 0.0;
    }
    default:
      return false;
  }
}

// Reals and numeric text are cut toward zero, so -2.7 gives -2. The 9.2e18 limit lies just under
// 2^63, which keeps the cast defined; anything beyond it, infinite or not a number gives 0.
int64_t DatabaseField::Int64Value() const {
  switch (kind_) {
    case Kind::Integer:
      return integer_;
    case Kind::Real:
      return std::isfinite(real_) && std::fabs(real_) < 9.2e18 ? int64_t(real_) : 0;
    case Kind::Text: {
      const double d = Val(StringValue());
      return std::isfinite(d) && std::fabs(d) < 9.2e18 ? int64_t(d) : 0;
    }
    default:
      return 0;
  }
}

// Keeps the low 32 bits instead of clamping: 4294967297 gives 1.
int32_t DatabaseField::IntegerValue() const { return int32_t(uint32_t(uint64_t(Int64Value()))); }

double DatabaseField::DoubleValue() const {
  switch (kind_) {
    case Kind::Integer:
      return double(integer_);
    case Kind::Real:
      return real_;
    case Kind::Text:
      return Val(StringValue());
    default:
      return 0.0;
  }
}

// Only text is parsed as a date; a number, blob or null gives a null reference, which callers must
// expect.
Ref<Date> DatabaseField::DateValue() const {
  if (kind_ != Kind::Text) return nullptr;
  return Date::FromSQLDateTime(StringValue());
}

// A null column becomes a nil Variant, and a blob travels as a string, so its kind is no longer
// visible in the result.
Variant DatabaseField::Value() const {
  switch (kind_) {
    case Kind::Integer:
      return Variant(integer_);
    case Kind::Real:
      return Variant(real_);
    case Kind::Text:
    case Kind::Blob:
      return Variant(StringValue());
    default:
      return Variant();
  }
}

KZQ_DEFINE_TYPE(DatabaseField, "DatabaseField", KZQ_GETTER("Name", Name), KZQ_GETTER("StringValue", StringValue))

// Record sets.

namespace {
// Declared ahead of its definition because MoveNext needs it to refill the current row.
std::vector<RecordSet::Cell> ReadRow(sqlite3_stmt* st);
}  // namespace

// A set held in memory: every row has been read, so read_ starts at the full count. It is taken
// from rows_ after the move, which requires rows_ to be declared before read_.
RecordSet::RecordSet(std::vector<String> columns, std::vector<std::vector<Cell>> rows)
    : columns_(std::move(columns)), rows_(std::move(rows)), read_(rows_.size()) {}

// A streamed set: the caller has already stepped to the first row, hence read_ is 1. The set takes
// over the statement and must finalize it, and db_ keeps the connection object alive until then.
RecordSet::RecordSet(std::vector<String> columns, std::vector<Cell> first, Ref<SQLiteDatabase> db,
                     sqlite3_stmt* statement)
    : columns_(std::move(columns)), db_(std::move(db)), statement_(statement), read_(1) {
  rows_.push_back(std::move(first));
}

// Ends the statement of a streamed set that was dropped before its last row.
RecordSet::~RecordSet() { Close(); }

// In memory, only the index moves, stopping one past the last row. Streamed, row_ stays 0 and the
// next row replaces the current one. After Close there is neither a statement nor a row, so a
// further call changes nothing.
void RecordSet::MoveNext() {
  if (statement_ == nullptr) {
    if (row_ < rows_.size()) ++row_;
    return;
  }
  int rc;
  {
    SQLiteDatabase::Running running(*db_);
    rc = sqlite3_step(statement_);
  }
  if (rc == SQLITE_ROW) {
    // The previous row is gone after this, but fields made from it stay valid because MakeField
    // gives them copies.
    rows_[0] = ReadRow(statement_);
    ++read_;
    return;
  }
  // An error ends the set just as the last row does; readError_ is what tells them apart. The
  // message is copied before Close, since SQLite may overwrite its own text on later calls.
  if (rc != SQLITE_DONE) {
    const char* message = sqlite3_errmsg(sqlite3_db_handle(statement_));
    readError_ = String(message != nullptr ? message : "database error");
  }
  Close();
}

// Columns count from 1, so index 1 reads columns_[0]; anything outside the range gives an empty
// name. It still works after Close, which leaves columns_ in place.
String RecordSet::ColumnName(int32_t index) const {
  if (index < 1 || size_t(index) > columns_.size()) return String();
  return columns_[size_t(index - 1)];
}

// Indexes without a check, so callers must first make sure that a row is current and the column
// exists.
Ref<DatabaseField> RecordSet::MakeField(size_t column) const {
  const Cell& c = rows_[row_][column];
  return New<DatabaseField>(columns_[column], c.kind, c.integer, c.real, c.bytes);
}

// The first match wins when a join yields two columns of the same name. At the end, or for an
// unknown name, the result is null.
Ref<DatabaseField> RecordSet::Field(const String& name) const {
  if (IsEOF()) return nullptr;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (SameText(columns_[i], name)) return MakeField(i);
  }
  return nullptr;
}

Ref<DatabaseField> RecordSet::IdxField(int32_t index) const {
  if (IsEOF() || index < 1 || size_t(index) > columns_.size()) return nullptr;
  return MakeField(size_t(index - 1));
}

// The statement is finalized before the reference is released, because releasing it may destroy
// the database object. Column names and any read error survive, and a second call does no harm.
void RecordSet::Close() {
  if (statement_ != nullptr) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    db_ = nullptr;
  }
  rows_.clear();
  rows_.shrink_to_fit();
  row_ = 0;
}

// A streamed set cannot go back, since earlier rows are not kept, so there the call does nothing.
void RecordSet::MoveFirst() {
  if (statement_ == nullptr) row_ = 0;
}

KZQ_DEFINE_TYPE(RecordSet, "RecordSet", KZQ_GETTER("FieldCount", FieldCount), KZQ_GETTER("RecordCount", RecordCount))

// Records.

void DatabaseRecord::Put(const String& name, Variant value, bool blob) {
  // Setting a column again replaces its value but keeps its position, so InsertRecord never lists
  // a name twice. The blob flag is replaced too, letting a column change from blob to text.
  for (Entry& e : values_) {
    if (SameText(e.name, name)) {
      e.value = std::move(value);
      e.blob = blob;
      return;
    }
  }
  values_.push_back(Entry{name, std::move(value), blob});
}

void DatabaseRecord::Column(const String& name, const String& text) { Put(name, Variant(text), false); }
// Stored as the integer 1 or 0, so the inserted cell has SQLite's integer type rather than text.
void DatabaseRecord::BooleanColumn(const String& name, bool value) { Put(name, Variant(int64_t(value ? 1 : 0)), false); }
void DatabaseRecord::IntegerColumn(const String& name, int32_t value) { Put(name, Variant(int64_t(value)), false); }
void DatabaseRecord::Int64Column(const String& name, int64_t value) { Put(name, Variant(value), false); }
void DatabaseRecord::DoubleColumn(const String& name, double value) { Put(name, Variant(value), false); }
// Dates are stored as their SQL text, which DatabaseField::DateValue can parse again; a null
// reference becomes NULL.
void DatabaseRecord::DateColumn(const String& name, const Ref<Date>& value) {
  Put(name, value ? Variant(value->SQLDateTime()) : Variant(), false);
}
// Wraps the raw bytes afresh without the source string's encoding, and sets the flag that makes
// InsertRecord bind them as a blob instead of text.
void DatabaseRecord::BlobColumn(const String& name, const String& bytes) {
  Put(name, Variant(String::FromBytes(bytes.Bytes())), true);
}
// A null block is stored as NULL.
void DatabaseRecord::BlobColumn(const String& name, const Ref<MemoryBlock>& bytes) {
  Put(name, bytes ? Variant(bytes->ToString()) : Variant(), true);
}
void DatabaseRecord::NullColumn(const String& name) { Put(name, Variant(), false); }

KZQ_DEFINE_TYPE(DatabaseRecord, "DatabaseRecord", KZQ_GETTER("FieldCount", FieldCount))

// Connections.

void Database::SetError(int32_t code, const String& message) {
  // Code 0 drops the message, so the text of an earlier failure cannot remain beside a success.
  errorCode_ = code;
  errorMessage_ = code == 0 ? String() : message;
}

KZQ_DEFINE_TYPE(Database, "Database", KZQ_GETTER("Error", Error), KZQ_GETTER("ErrorCode", ErrorCode),
                KZQ_GETTER("ErrorMessage", ErrorMessage))
KZQ_DEFINE_TYPE(PreparedSQLStatement, "PreparedSQLStatement")

namespace {

// What CheckConnected reports when a call needs a connection and none is open.
constexpr int kNotConnected = SQLITE_MISUSE;

// Placeholders can stand only for values, so names have to be written into the SQL. Doubling inner
// quotes keeps the name one identifier: a"b becomes "a""b".
std::string QuoteIdentifier(const String& name) {
  std::string out = "\"";
  for (char c : name.ToUTF8()) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  return out + "\"";
}

// SQLite returns a null name when memory runs out; an empty string then holds the place, so names
// stay aligned with the cells.
std::vector<String> ColumnNames(sqlite3_stmt* st) {
  std::vector<String> columns;
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(st, i);
    columns.emplace_back(name != nullptr ? name : "");
  }
  return columns;
}

// The values of the row a statement stands on.
std::vector<RecordSet::Cell> ReadRow(sqlite3_stmt* st) {
  // The statement's latest step must have returned SQLITE_ROW. The type is asked for each cell,
  // because SQLite lets one column hold different types from row to row.
  const int n = sqlite3_column_count(st);
  std::vector<RecordSet::Cell> row(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    RecordSet::Cell& c = row[size_t(i)];
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER:
        c.kind = DatabaseField::Kind::Integer;
        c.integer = sqlite3_column_int64(st, i);
        break;
      case SQLITE_FLOAT:
        c.kind = DatabaseField::Kind::Real;
        c.real = sqlite3_column_double(st, i);
        break;
      case SQLITE_TEXT: {
        c.kind = DatabaseField::Kind::Text;
        // The text is fetched before its length, since the fetch may convert the encoding and so
        // change the byte count. Using the count instead of a terminator keeps embedded zero
        // bytes.
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        c.bytes.assign(t != nullptr ? t : "", size_t(sqlite3_column_bytes(st, i)));
        break;
      }
      case SQLITE_BLOB: {
        c.kind = DatabaseField::Kind::Blob;
        const auto* b = static_cast<const char*>(sqlite3_column_blob(st, i));
        const int len = sqlite3_column_bytes(st, i);
        // SQLite gives a null pointer for an empty blob; the cell then stays a Blob with no bytes
        // rather than turning into a null.
        if (b != nullptr && len > 0) c.bytes.assign(b, size_t(len));
        break;
      }
      default:
        c.kind = DatabaseField::Kind::Null;
        break;
    }
  }
  return row;
}

// Runs a prepared statement to its end, collecting its rows. SQLITE_DONE on success.
int StepAll(sqlite3_stmt* st, std::vector<String>& columns, std::vector<std::vector<RecordSet::Cell>>& rows) {
  // Names come from the statement and not from a row, so a query without any rows still has its
  // columns.
  columns = ColumnNames(st);
  while (true) {
    const int rc = sqlite3_step(st);
    // Rows read before a failure remain in the output; Run and Execute discard them.
    if (rc != SQLITE_ROW) return rc;
    rows.push_back(ReadRow(st));
  }
}

// Whether the text holds no statement: only blanks, comments and semicolons.
bool NoStatementIn(const char* p, const char* end) {
  while (p < end) {
    if (IsAsciiSpace(*p) || *p == ';') {
      ++p;
    } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      const char* close = p + 2;
      while (close + 1 < end && !(close[0] == '*' && close[1] == '/')) ++close;
      p = close + 1 < end ? close + 2 : end;
    } else {
      // Anything else counts as a statement, even if it would not compile; Run then prepares it
      // and reports the error.
      return false;
    }
  }
  return true;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed on
// return while the statement is stepped later.
int BindText(sqlite3_stmt* st, int index, const String& s) {
  const std::string utf8 = s.ToUTF8();
  return sqlite3_bind_text64(st, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Copies as well: callers pass views into temporary strings that are gone before the step.
int BindBlob(sqlite3_stmt* st, int index, std::string_view bytes) {
  return sqlite3_bind_blob64(st, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// Binds a value as its own type; SQLITE_MISMATCH for an object that has no column form.
int BindOwnType(sqlite3_stmt* st, int index, const Variant& v) {
  // The index counts from 1, as SQLite's placeholders do. Dates go in as SQL text, currency as a
  // double and memory blocks as blobs.
  switch (v.Type()) {
    case VarType::kNil:
      return sqlite3_bind_null(st, index);
    case VarType::kBoolean:
      return sqlite3_bind_int(st, index, v.BooleanValue() ? 1 : 0);
    case VarType::kInteger:
    case VarType::kLong:
    case VarType::kColor:
      return sqlite3_bind_int64(st, index, v.Int64Value());
    case VarType::kSingle:
    case VarType::kDouble:
    case VarType::kCurrency:
      return sqlite3_bind_double(st, index, v.DoubleValue());
    case VarType::kString:
      return BindText(st, index, v.StringValue());
    case VarType::kDate:
      return BindText(st, index, v.DateValue()->SQLDateTime());
    default:
      if (auto mb = v.As<MemoryBlock>()) return BindBlob(st, index, mb->ToString().Bytes());
      return SQLITE_MISMATCH;
  }
}

// Nil binds NULL whatever type was asked for. Type codes not listed fall back to the value's own
// type.
int BindTyped(sqlite3_stmt* st, int index, const Variant& v, int32_t type) {
  if (v.IsNil()) return sqlite3_bind_null(st, index);
  switch (type) {
    case SQLitePreparedStatement::kBindNull:
      return sqlite3_bind_null(st, index);
    case SQLitePreparedStatement::kBindInteger:
      return sqlite3_bind_int(st, index, v.IntegerValue());
    case SQLitePreparedStatement::kBindInt64:
      return sqlite3_bind_int64(st, index, v.Int64Value());
    case SQLitePreparedStatement::kBindText:
      // A date is turned into text before the test that refuses objects, so it is accepted here
      // where other objects give SQLITE_MISMATCH.
      if (auto d = v.DateValue()) return BindText(st, index, d->SQLDateTime());
      if (v.IsObject()) return SQLITE_MISMATCH;
      return BindText(st, index, v.StringValue());
    case SQLitePreparedStatement::kBindBlob:
      if (auto mb = v.As<MemoryBlock>()) return BindBlob(st, index, mb->ToString().Bytes());
      if (v.IsObject()) return SQLITE_MISMATCH;
      return BindBlob(st, index, v.StringValue().Bytes());
    case SQLitePreparedStatement::kBindDouble:
      return sqlite3_bind_double(st, index, v.DoubleValue());
    case SQLitePreparedStatement::kBindBoolean:
      return sqlite3_bind_int(st, index, v.BooleanValue() ? 1 : 0);
    default:
      return BindOwnType(st, index, v);
  }
}

}  // namespace

SQLiteDatabase::SQLiteDatabase() = default;

SQLiteDatabase::~SQLiteDatabase() { Close(); }

// The low byte of an extended code is its primary code: 1032 & 0xff is 8, SQLITE_READONLY. The
// file is named only when this connection was set to read-only, not when the file system forbids
// writing.
String SQLiteDatabase::ErrorText(int code, const char* message) const {
  String text(message != nullptr ? message : "database error");
  if (IsReadOnly() && (code & 0xff) == SQLITE_READONLY && file_) {
    return "The database " + file_->Name() + " is open read-only: " + text;
  }
  return text;
}

// Reads the connection's latest message, so it has to run before another call replaces that. Code
// 0 is turned into SQLITE_ERROR, because SetError would take it as success and drop the message.
bool SQLiteDatabase::Fail(int code) {
  const char* message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  SetError(code == 0 ? SQLITE_ERROR : code, ErrorText(code, message));
  return false;
}

namespace {

// The path as an SQLite URI's path: every byte but the unreserved ones and
// "/" as %HH, so that no "?", "#" or "%" of a name is read as the URI's own.
std::string UriPath(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string uri;
  for (unsigned char c : path) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      // Needs the unsigned byte, as a signed one above 127 would give a negative index. Byte 0xC3
      // splits into 12 and 3 and is written %C3.
      uri += digits[c >> 4];
      uri += digits[c & 15];
    }
  }
  return uri;
}

}  // namespace

bool SQLiteDatabase::Open(bool create) {
  // The old connection is closed first, so a failed Open leaves the object disconnected rather
  // than on its former file.
  Close();
  if (!file_) {
    SetError(SQLITE_CANTOPEN, "No database file is set.");
    return false;
  }
  const std::string& path = file_->Path();
  if (!create && !file_->Exists()) {
    SetError(SQLITE_CANTOPEN, String("The database file does not exist: ") + String(path));
    return false;
  }
  sqlite3* db = nullptr;
  const bool readOnly = IsReadOnly();
  // Creating in read-only mode is allowed only when the file already exists, and then it is merely
  // opened.
  if (readOnly && create && !file_->Exists()) {
    SetError(SQLITE_CANTOPEN, String("A database opened read-only is not created: ") + String(path));
    return false;
  }
  const bool flushBeside = flushBeside_ && !readOnly;
  // The path is absolute, so it is never read as a URI; a read-only one is
  // given as a URI, for its mode.
  const std::string name =
      readOnly ? "file:" + UriPath(path) + (access_ == Access::Immutable ? "?immutable=1" : "?mode=ro") : path;
  const int flags = readOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX
                             : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, flushBeside ? DatabaseFlusher::FileSystemName() : nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It holds the message and must
    // still be closed, in that order.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    SetError(rc, String(message != nullptr ? message : "cannot open the database"));
    if (db != nullptr) sqlite3_close_v2(db);
    return false;
  }
  // Zero turns off both the C call and the SQL function that load extensions.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // SQLite keeps one busy handler per connection and a timeout replaces it, so exactly one of the
  // two is installed.
  if (flushBeside) sqlite3_busy_handler(db, &SQLiteDatabase::BusyCallback, this);
  else sqlite3_busy_timeout(db, timeout_);
  // An authorizer set before connecting takes effect here, ahead of the first statement, and so is
  // also asked about the statements below.
  if (authorizer_) sqlite3_set_authorizer(db, &SQLiteDatabase::AuthorizerCallback, this);
  // A file that is no database is refused here, not at the first statement.
  rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    SetError(rc, String(sqlite3_errmsg(db)));
    sqlite3_close_v2(db);
    return false;
  }
  if (flushBeside) {
    // Put in WAL mode once (the file keeps it); the commits of this
    // connection wait for no flush, and it never checkpoints by itself.
    sqlite3_stmt* st = nullptr;
    std::string mode;
    rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &st, nullptr);
    // SQLite does not fail when it cannot change the journal mode; it returns a row naming the
    // mode in force, such as "memory". Hence the text is compared below instead of trusting the
    // result code.
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      mode = text != nullptr ? text : "";
      rc = SQLITE_OK;
    }
    // Finalizing a null statement does nothing, so this also serves a failed prepare.
    sqlite3_finalize(st);
    if (rc == SQLITE_OK && mode != "wal") {
      SetError(SQLITE_CANTOPEN, String("The database cannot keep a write-ahead log (journal mode ") + String(mode) + ").");
      sqlite3_close_v2(db);
      return false;
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      SetError(rc, String(sqlite3_errmsg(db)));
      sqlite3_close_v2(db);
      return false;
    }
    std::string error;
    flusher_ = DatabaseFlusher::Start(path, error);
    if (!flusher_) {
      SetError(SQLITE_CANTOPEN, String("The database's flushes cannot be made: ") + String(error));
      sqlite3_close_v2(db);
      return false;
    }
  }
  // Set only after every step has succeeded. Each failure above closes the local handle, so db_
  // never refers to a half-prepared connection.
  db_ = db;
  ClearError();
  return true;
}

bool SQLiteDatabase::Connect() { return Open(false); }

bool SQLiteDatabase::CreateDatabaseFile() { return Open(true); }

void SQLiteDatabase::Close() {
  if (flusher_) {
    // Everything into the database file while this connection is still
    // open, so that the log is not the last connection's to remove.
    const std::string error = flusher_->Finish();
    flusher_.reset();
    if (!error.empty() && file_) {
      std::fprintf(stderr, "The write-ahead log of %s could not be written into it at its close: %s\n",
                   file_->Path().c_str(), error.c_str());
    }
  }
  if (db_ != nullptr) {
    // With statements still alive, close_v2 puts off the real close until the last is finalized,
    // so a prepared statement can still be finalized after its connection was closed.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool SQLiteDatabase::CheckConnected() {
  if (db_ != nullptr) return true;
  SetError(kNotConnected, "The database is not connected.");
  return false;
}

// Runs each statement in turn and returns the result of the last one: "SELECT 1; DELETE FROM t"
// gives a set without columns. A failure stops the run but does not undo earlier statements. Null
// means either failure or that no rows were wanted, so callers check the error.
Ref<RecordSet> SQLiteDatabase::Run(const String& sql, bool wantRows, bool streamed) {
  if (!CheckConnected()) return nullptr;
  const std::string text = sql.ToUTF8();
  const char* p = text.data();
  const char* end = p + text.size();
  std::vector<String> columns;
  std::vector<std::vector<RecordSet::Cell>> rows;
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, int(end - p), &st, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      Fail(rc);
      return nullptr;
    }
    // Falls back to the end if SQLite reports no progress, so the loop cannot repeat the same
    // text.
    p = tail != nullptr && tail > p ? tail : end;
    if (st == nullptr) continue;  // only blanks or a comment
    // Only the last statement may stay open; earlier ones must finish before the next runs. In
    // "CREATE TABLE t(a); SELECT * FROM t; -- x" the SELECT is streamed, because just a comment
    // follows.
    if (streamed && NoStatementIn(p, end)) {
      // The last statement: its first row now, the others as the record set moves.
      {
        Running running(*this);
        rc = sqlite3_step(st);
      }
      if (rc == SQLITE_ROW) {
        ClearError();
        // The record set now owns st, so this path must not finalize it.
        return New<RecordSet>(ColumnNames(st), ReadRow(st), Ref<SQLiteDatabase>(this), st);
      }
      // No first row: the names are read while the statement still exists, and an ordinary empty
      // set is returned below.
      columns = ColumnNames(st);
      rows.clear();
      sqlite3_finalize(st);
      if (rc != SQLITE_DONE) {
        Fail(rc);
        return nullptr;
      }
      break;
    }
    std::vector<String> c;
    std::vector<std::vector<RecordSet::Cell>> r;
    {
      Running running(*this);
      rc = StepAll(st, c, r);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      Fail(rc);
      return nullptr;
    }
    // Replaces the previous statement's result. A trailing comment never gets here, so "SELECT 1;
    // -- end" still returns its row.
    columns = std::move(c);
    rows = std::move(r);
  }
  ClearError();
  if (!wantRows) return nullptr;
  return New<RecordSet>(std::move(columns), std::move(rows));
}

void SQLiteDatabase::SQLExecute(const String& sql) { Run(sql, false, false); }

Ref<RecordSet> SQLiteDatabase::SQLSelect(const String& sql) { return Run(sql, true, false); }

Ref<RecordSet> SQLiteDatabase::SQLSelectStreamed(const String& sql) { return Run(sql, true, true); }

Ref<PreparedSQLStatement> SQLiteDatabase::Prepare(const String& sql) {
  if (!CheckConnected()) return nullptr;
  const std::string text = sql.ToUTF8();
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(db_, text.data(), int(text.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    Fail(rc);
    return nullptr;
  }
  // SQLite reports success with a null statement when the text holds only blanks or comments, so
  // this needs its own error.
  if (st == nullptr) {
    SetError(SQLITE_MISUSE, "The text holds no statement.");
    return nullptr;
  }
  ClearError();
  // The new object takes over st, and its reference keeps this database object alive.
  return New<SQLitePreparedStatement>(Ref<SQLiteDatabase>(this), st, sql);
}

void SQLiteDatabase::InsertRecord(const String& table, const Ref<DatabaseRecord>& record) {
  const auto& entries = record->Entries();  // nil raises NilObjectException
  if (!CheckConnected()) return;
  std::string sql = "INSERT INTO " + QuoteIdentifier(table);
  // SQLite does not accept an empty column list, so a record without columns inserts a row of
  // defaults.
  if (entries.empty()) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Columns a and b of table t give INSERT INTO "t" ("a", "b") VALUES (?, ?), so values never
      // become part of the SQL text.
      names += (i > 0 ? ", " : "") + QuoteIdentifier(entries[i].name);
      marks += i > 0 ? ", ?" : "?";
    }
    sql += " (" + names + ") VALUES (" + marks + ")";
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    Fail(rc);
    return;
  }
  for (size_t i = 0; i < entries.size() && rc == SQLITE_OK; ++i) {
    const DatabaseRecord::Entry& e = entries[i];
    const int index = int(i) + 1;
    // Nil is tested before the blob flag, since a null memory block is stored as nil with the flag
    // set.
    if (e.value.IsNil()) rc = sqlite3_bind_null(st, index);
    else if (e.blob) rc = BindBlob(st, index, e.value.StringValue().Bytes());
    else rc = BindOwnType(st, index, e.value);
  }
  if (rc == SQLITE_OK) {
    // An insert returns no rows, so one step completes it; SQLITE_DONE is turned into SQLITE_OK to
    // share the error test.
    rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    // Fail comes before finalize, while the connection still holds this statement's message.
    Fail(rc);
    sqlite3_finalize(st);
    return;
  }
  sqlite3_finalize(st);
  ClearError();
}

void SQLiteDatabase::Commit() {
  if (!CheckConnected()) return;
  // Autocommit is on when no transaction is open, where a COMMIT would be an error in SQLite; the
  // call counts as a success instead.
  if (sqlite3_get_autocommit(db_) != 0) {
    ClearError();  // no transaction open: everything is on disk already
    return;
  }
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
  else ClearError();
}

void SQLiteDatabase::Rollback() {
  if (!CheckConnected()) return;
  // SQLite may already have rolled back by itself after a serious error such as a full disk.
  // Autocommit is then on again, and there is nothing left to undo.
  if (sqlite3_get_autocommit(db_) != 0) {
    ClearError();
    return;
  }
  const int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc);
  else ClearError();
}

// An underscore matches any character in LIKE, so it is escaped: only names starting with
// "sqlite_" are left out, while "sqlitex1" stays.
Ref<RecordSet> SQLiteDatabase::TableSchema() {
  return Run("SELECT name AS TableName FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
             true);
}

Ref<RecordSet> SQLiteDatabase::FieldSchema(const String& table) {
  Ref<RecordSet> info = Run(String("PRAGMA table_info(") + String(QuoteIdentifier(table)) + ")", true);
  if (!info) return nullptr;
  std::vector<std::vector<RecordSet::Cell>> rows;
  for (; !info->IsEOF(); info->MoveNext()) {
    std::vector<RecordSet::Cell> row(4);
    row[0].kind = row[1].kind = DatabaseField::Kind::Text;
    row[0].bytes = info->Field("name")->StringValue().ToUTF8();
    row[1].bytes = info->Field("type")->StringValue().ToUTF8();
    row[2].kind = row[3].kind = DatabaseField::Kind::Integer;
    row[2].integer = info->Field("pk")->Int64Value() != 0 ? 1 : 0;
    row[3].integer = info->Field("notnull")->Int64Value() != 0 ? 1 : 0;
    rows.push_back(std::move(row));
  }
  return New<RecordSet>(std::vector<String>{"ColumnName", "FieldType", "IsPrimary", "NotNull"}, std::move(rows));
}

int64_t SQLiteDatabase::LastRowID() const { return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0; }

// With a flusher running, SQLite's timeout must not be set, as that would remove BusyCallback.
// Without a connection the value is kept for the next Open.
void SQLiteDatabase::SetTimeout(int32_t milliseconds) {
  timeout_ = milliseconds;
  // BusyCallback reads the new wait itself.
  if (db_ != nullptr && !flusher_) sqlite3_busy_timeout(db_, milliseconds);
}

// A lock wait of a connection that flushes beside the loop: SQLite's own
// (sleeps growing from 1 ms, timeout_ in all), except that while its
// flusher holds the writer's lock to begin the log anew, the statement
// waits for the end of that (kRestartWait at most in one wait), and its
// own wait counts from there. It is called with the connection's mutex held.
int SQLiteDatabase::BusyCallback(void* self, int count) {
  using Clock = std::chrono::steady_clock;
  auto* db = static_cast<SQLiteDatabase*>(self);
  // Count 0 marks a new wait, so both clocks start afresh and nothing carries over from an earlier
  // lock.
  if (count == 0) {
    db->busySince_ = Clock::now();
    db->restartWaited_ = Clock::duration::zero();
  }
  if (db->flusher_ && db->restartWaited_ < DatabaseFlusher::kRestartWait) {
    const auto start = Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(DatabaseFlusher::kRestartWait -
                                                                            db->restartWaited_);
    // The cast drops fractions, so 0.4 ms left would become 0; at least 1 ms is asked for. When
    // AwaitRestart returns false, the ordinary wait below applies.
    if (db->flusher_->AwaitRestart(std::max(left, std::chrono::milliseconds(1)))) {
      db->restartWaited_ += Clock::now() - start;
      db->busySince_ = Clock::now();
      return 1;
    }
  }
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const auto waited = Clock::now() - db->busySince_;
  // A negative timeout counts as zero, which gives up at once.
  const auto timeout = std::chrono::milliseconds(std::max<int32_t>(db->timeout_, 0));
  // Returning 0 ends the retries, and the waiting statement gets SQLITE_BUSY.
  if (waited >= timeout) return 0;
  // Retries past the table's end stay at 100 ms. The pause is also cut to the time left: with a
  // timeout of 20 ms, sleeps of 1, 2, 5 and 10 leave about 2 ms, so the fifth sleeps 2 and not 15.
  const int step = kDelays[std::min<size_t>(static_cast<size_t>(count), std::size(kDelays) - 1)];
  const auto pause = std::min<Clock::duration>(std::chrono::milliseconds(step), timeout - waited);
  std::this_thread::sleep_for(pause);
  return 1;
}

// Authorizers.

int SQLiteDatabase::AuthorizerCallback(void* self, int action, const char* a, const char* b, const char* c,
                                       const char* d) {
  auto* db = static_cast<SQLiteDatabase*>(self);
  if (!db->authorizer_) return SQLITE_OK;
  AuthorizerRequest r;
  r.action = action;
  r.first = String(a != nullptr ? a : "");
  r.second = String(b != nullptr ? b : "");
  r.hasSecond = b != nullptr;
  r.database = String(c != nullptr ? c : "");
  r.trigger = String(d != nullptr ? d : "");
  r.running = db->running_ > 0;
  try {
    switch (db->authorizer_(r)) {
      case AuthorizerAnswer::Allow:
        return SQLITE_OK;
      case AuthorizerAnswer::Ignore:
        return SQLITE_IGNORE;
      case AuthorizerAnswer::Deny:
        return SQLITE_DENY;
    }
  } catch (...) {
    // An authorizer that fails refuses: nothing may escape into SQLite.
  }
  // Reached after an exception or for an answer outside the enum, so the default is refusal.
  return SQLITE_DENY;
}

// Without a connection nothing is installed now; Open does it from authorizer_. An empty
// authorizer removes the callback, so SQLite stops asking.
void SQLiteDatabase::InstallAuthorizer() {
  if (db_ == nullptr) return;
  if (authorizer_) sqlite3_set_authorizer(db_, &SQLiteDatabase::AuthorizerCallback, this);
  else sqlite3_set_authorizer(db_, nullptr, nullptr);
}

void SQLiteDatabase::SetAuthorizer(Authorizer authorizer) {
  authorizer_ = std::move(authorizer);
  InstallAuthorizer();
}

// Saves the current authorizer before replacing it. Only a pointer to the database is held, so the
// database must outlive the scope.
SQLiteDatabase::AuthorizerScope::AuthorizerScope(SQLiteDatabase& db, Authorizer authorizer)
    : db_(&db), previous_(db.authorizer_) {
  db.SetAuthorizer(std::move(authorizer));
}

// Puts back what was in force at the start, so nested scopes must end in reverse order.
SQLiteDatabase::AuthorizerScope::~AuthorizerScope() { db_->SetAuthorizer(std::move(previous_)); }

namespace {

bool OneOf(const String& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (SameText(name, n)) return true;
  }
  return false;
}

}  // namespace

// Refuses a short list of actions and allows whatever is not named.
AuthorizerAnswer ConsoleAuthorizerPolicy(const AuthorizerRequest& r) {
  switch (r.action) {
    case SQLITE_ATTACH:
      // A running VACUUM attaches SQLite's private temporary database (no
      // file name) to copy into; VACUUM INTO attaches the named file.
      return r.running && r.first.IsEmpty() ? AuthorizerAnswer::Allow : AuthorizerAnswer::Deny;
    case SQLITE_DETACH:
      return AuthorizerAnswer::Deny;
    // For this action SQLite passes the function's name as the second argument and leaves the
    // first null.
    case SQLITE_FUNCTION:
      return SameText(r.second, "load_extension") ? AuthorizerAnswer::Deny : AuthorizerAnswer::Allow;
    case SQLITE_PRAGMA:
      // Only a pragma without a value reads it: SQLite takes an empty value
      // ('' or "") as a value to set, as it takes any other.
      if (!r.hasSecond) return AuthorizerAnswer::Allow;
      return OneOf(r.first, {"writable_schema", "schema_version", "journal_mode", "journal_size_limit", "locking_mode",
                             "temp_store_directory", "data_store_directory"})
                 ? AuthorizerAnswer::Deny
                 : AuthorizerAnswer::Allow;
    default:
      return AuthorizerAnswer::Allow;
  }
}

KZQ_DEFINE_TYPE(SQLiteDatabase, "SQLiteDatabase", KZQ_GETTER("DatabaseFile", DatabaseFile),
                KZQ_GETTER("IsConnected", IsConnected), KZQ_GETTER("LastRowID", LastRowID))
KZQ_DEFINE_TYPE(RealSQLDatabase, "RealSQLDatabase")

// Prepared statements.

SQLitePreparedStatement::SQLitePreparedStatement(Ref<SQLiteDatabase> db, sqlite3_stmt* stmt, String sql)
    : db_(std::move(db)), stmt_(stmt), sql_(std::move(sql)) {}

// Runs before db_ is released, so the statement is gone before the database object can be.
SQLitePreparedStatement::~SQLitePreparedStatement() { sqlite3_finalize(stmt_); }

// Positions count from 0 and the list grows as needed: binding position 2 first leaves 0 and 1
// unset, and they run as NULL. Whether the statement has such a placeholder is checked only in
// Execute.
void SQLitePreparedStatement::Bind(int32_t index, const Variant& value) {
  if (index < 0) RaiseOutOfBoundsException(index, int64_t(bindings_.size()) - 1);
  if (size_t(index) >= bindings_.size()) bindings_.resize(size_t(index) + 1);
  bindings_[size_t(index)].value = value;
  bindings_[size_t(index)].set = true;
}

void SQLitePreparedStatement::Bind(int32_t index, const Variant& value, int32_t type) {
  Bind(index, value);
  bindings_[size_t(index)].type = type;
}

// Records just the type, so the position still counts as unset until a value arrives; either order
// works.
void SQLitePreparedStatement::BindType(int32_t index, int32_t type) {
  if (index < 0) RaiseOutOfBoundsException(index, int64_t(bindings_.size()) - 1);
  if (size_t(index) >= bindings_.size()) bindings_.resize(size_t(index) + 1);
  bindings_[size_t(index)].type = type;
}

Ref<RecordSet> SQLitePreparedStatement::Execute(const std::vector<Variant>& values, bool wantRows) {
  SQLiteDatabase& db = *db_;
  // Also catches a database that was closed and connected again. The old connection stays
  // allocated while this statement lives, so the new handle cannot have the same address.
  if (db.Handle() == nullptr || sqlite3_db_handle(stmt_) != db.Handle()) {
    db.SetError(SQLITE_MISUSE, "The statement's connection is closed.");
    return nullptr;
  }
  // Works on a copy, so values passed to this call override the bound ones for this run only. They
  // keep any type set by BindType.
  std::vector<Binding> all = bindings_;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i >= all.size()) all.resize(i + 1);
    all[i].value = values[i];
    all[i].set = true;
  }
  // SQLite refuses to bind on a statement in mid-run, hence the reset first. A reset keeps old
  // values, so they are cleared separately, and placeholders left unset run as NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  const int count = sqlite3_bind_parameter_count(stmt_);
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i].set) continue;
    // With two placeholders, positions 0 and 1 are valid and a value at 2 is an error rather than
    // being ignored.
    if (int(i) >= count) {
      db.SetError(SQLITE_RANGE, "A value is bound to a placeholder the statement does not have.");
      return nullptr;
    }
    // A negative type means none was chosen. Adding 1 turns the position into SQLite's numbering.
    const int rc = all[i].type < 0 ? BindOwnType(stmt_, int(i) + 1, all[i].value)
                                   : BindTyped(stmt_, int(i) + 1, all[i].value, all[i].type);
    if (rc != SQLITE_OK) {
      db.SetError(rc, rc == SQLITE_MISMATCH ? String("The value cannot be bound to a placeholder.")
                                            : String(sqlite3_errmsg(db.Handle())));
      return nullptr;
    }
  }
  std::vector<String> columns;
  std::vector<std::vector<RecordSet::Cell>> rows;
  int rc;
  {
    SQLiteDatabase::Running running(db);
    rc = StepAll(stmt_, columns, rows);
  }
  if (rc != SQLITE_DONE) {
    // The message is copied before the reset, which could change what the connection reports.
    const String message = db.ErrorText(rc, sqlite3_errmsg(db.Handle()));
    sqlite3_reset(stmt_);
    db.SetError(rc, message);
    return nullptr;
  }
  // Resetting right after the run ends the statement's hold on the database, so it does not keep a
  // read lock until the next Execute.
  sqlite3_reset(stmt_);
  db.ClearError();
  if (!wantRows) return nullptr;
  return New<RecordSet>(std::move(columns), std::move(rows));
}

Ref<RecordSet> SQLitePreparedStatement::SQLSelect(const std::vector<Variant>& values) { return Execute(values, true); }

void SQLitePreparedStatement::SQLExecute(const std::vector<Variant>& values) { Execute(values, false); }

KZQ_DEFINE_TYPE(SQLitePreparedStatement, "SQLitePreparedStatement", KZQ_GETTER("SQL", SQL))

}  // namespace kzq
