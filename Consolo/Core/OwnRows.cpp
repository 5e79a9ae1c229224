/*
 * Writes the application's own rows and holds back those that meet a locked database. Insert tries
 * a row directly only while nothing waits; otherwise the row joins the queue and a timer is armed.
 * The timer calls WriteKept, which empties the queue from the front and arms the timer again if
 * the lock is still there. Close makes the last attempt, reports what is left and stops the timer.
 */
#include "Consolo/Core/OwnRows.h"

#include <iostream>

#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

namespace {
// SQLite's primary result codes of a lock: SQLITE_BUSY and SQLITE_LOCKED.
constexpr int32_t kBusy = 5;
constexpr int32_t kLocked = 6;
}  // namespace

bool OwnRows::IsLocked(const Database& db) {
  // SQLite's extended result codes carry the primary code in their low byte: 261, a form of busy,
  // gives 261 & 0xff = 5.
  const int32_t code = db.ErrorCode() & 0xff;
  return code == kBusy || code == kLocked;
}

OwnRows::~OwnRows() {
  // The timer's callback holds a bare this, so it must not fire once the object is gone.
  if (retry_) retry_->SetMode(Timer::kModeOff);
}

bool OwnRows::Insert(const Ref<Database>& db, const String& table, const Ref<DatabaseRecord>& record) {
  // Without a database the row is silently discarded and counts as handled.
  if (!db) return true;
  // With rows waiting, a direct write is not even tried, as it would overtake them.
  if (kept_.empty()) {
    db->InsertRecord(table, record);
    if (!db->Error()) return true;
    if (!IsLocked(*db)) return false;
    lastReason_ = db->ErrorMessage();
  }
  if (kept_.size() >= kBound) {
    // Only the first drop of a run is told here; the count grows until TellDropped reports it and
    // sets it back to 0.
    if (dropped_++ == 0) {
      std::cerr << "The database is locked (" << lastReason_.ToUTF8() << "): more than " << kBound
                << " rows of the application's own wait for it, and the newest are dropped." << std::endl;
    }
    // True here means only that the caller has no error to handle: the row itself is dropped.
    return true;
  }
  kept_.push_back(Row{db, table, record});
  ArmRetry();
  return true;
}

void OwnRows::WriteKept() {
  while (!kept_.empty()) {
    // The row stays at the front until its write is settled, so a lock met here leaves it first in
    // line for the next try.
    Row& row = kept_.front();
    row.db->InsertRecord(row.table, row.record);
    if (row.db->Error()) {
      if (IsLocked(*row.db)) {
        lastReason_ = row.db->ErrorMessage();
        ArmRetry();
        return;
      }
      std::cerr << "A row of table " << row.table.ToUTF8() << " could not be written: " << row.db->ErrorMessage().ToUTF8()
                << std::endl;
    }
    kept_.pop_front();
  }
  TellDropped();
}

void OwnRows::TellDropped() {
  if (dropped_ == 0) return;
  std::cerr << dropped_ << " rows of the application's own were dropped while the database was locked ("
            << lastReason_.ToUTF8() << ")." << std::endl;
  dropped_ = 0;
}

void OwnRows::Close() {
  // The last try may arm the timer again, so the timer is switched off only at the end.
  WriteKept();
  if (!kept_.empty()) {
    std::cerr << kept_.size() << " rows of the application's own could not be written at its close: "
              << lastReason_.ToUTF8() << std::endl;
    kept_.clear();
  }
  TellDropped();
  if (retry_) retry_->SetMode(Timer::kModeOff);
}

void OwnRows::ArmRetry() { ArmOnce(retry_, kRetry, [this] { WriteKept(); }); }

}  // namespace kzq::consolo
