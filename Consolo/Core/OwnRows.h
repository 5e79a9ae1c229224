// The rows the application writes for itself into its database: log rows,
// failed logins, script error reports, exceptions. A user's own write that
// cannot be made is answered at once with the database's reason; these have
// nobody to answer, so while another program holds the database's lock
// (SQLite's "database is locked") they are kept, in the order they came, up
// to kBound rows, and written in that order once the lock has gone: tried
// again every kRetry, and once more at the application's close. A row that
// comes while others wait joins the end of the queue, so that the table
// keeps the order of events. Rows past the bound, and those still kept when
// the application closes, are told on standard error with their count,
// never lost without a word.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "Library/Database.h"
#include "Library/Text.h"
#include "Library/Timer.h"

namespace kzq::consolo {

class OwnRows {
 public:
  static constexpr size_t kBound = 10000;
  static constexpr std::chrono::milliseconds kRetry{250};

  OwnRows() = default;
  OwnRows(const OwnRows&) = delete;
  OwnRows& operator=(const OwnRows&) = delete;
  ~OwnRows();

  // Writes the row into the table now, or keeps it (see above): true. False
  // when the write failed for another reason than a lock, with db's error.
  bool Insert(const Ref<Database>& db, const String& table, const Ref<DatabaseRecord>& record);
  // Writes the rows kept, in order, until one meets the lock again. Rows
  // that fail for another reason are told on standard error and dropped.
  void WriteKept();
  // At the application's close: WriteKept, then the count of the rows left
  // on standard error.
  void Close();
  size_t Kept() const { return kept_.size(); }
  size_t Dropped() const { return dropped_; }

  // Whether a database error is another program's lock.
  static bool IsLocked(const Database& db);

 private:
  struct Row {
    Ref<Database> db;
    String table;
    Ref<DatabaseRecord> record;
  };
  void ArmRetry();
  void TellDropped();
  std::deque<Row> kept_;
  size_t dropped_ = 0;  // past the bound, not yet told
  String lastReason_;
  Ref<Timer> retry_;
};

}  // namespace kzq::consolo
