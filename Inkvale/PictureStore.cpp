#include "Inkvale/PictureStore.h"

#include "Library/Date.h"
#include "Library/Picture.h"

namespace kzq::inkvale {

const char* const kCreatePicturesTable =
    "CREATE TABLE Pictures (PicData BLOB, CreationDate TIMESTAMP, ID INTEGER PRIMARY KEY AUTOINCREMENT)";
const char* const kListPicturesStatement =
    "select ID, CreationDate from Pictures where ID > ? and ID <= ? order by ID limit ?";
const char* const kCreatePicturesListIndex = "CREATE INDEX IF NOT EXISTS PicturesListed ON Pictures (ID, CreationDate)";

namespace {

bool HasPicturesTable(SQLiteDatabase& db) {
  Ref<RecordSet> tables = db.TableSchema();
  if (!tables) return false;
  for (; !tables->IsEOF(); tables->MoveNext()) {
    Ref<DatabaseField> name = tables->Field("TableName");
    if (name && SameText(name->StringValue(), "Pictures")) return true;
  }
  return false;
}

void CreatePicturesTable(SQLiteDatabase& db) {
  db.SQLExecute(kCreatePicturesTable);
  if (!db.Error()) db.Commit();
  if (db.Error()) DebugLog("Failed to create table Pictures. " + db.ErrorMessage());
}

// The stored-pictures list reads ID and CreationDate of each row; in the
// table they lie behind the picture's bytes, which a read of the table would
// go through. The index holds them alone.
void CreateListIndex(SQLiteDatabase& db) {
  db.SQLExecute(kCreatePicturesListIndex);
  if (!db.Error()) db.Commit();
  if (db.Error()) DebugLog("Failed to create index PicturesListed. " + db.ErrorMessage());
}

}  // namespace

void OpenPictureStore(SQLiteDatabase& db) {
  // A missing file reference raises NilObjectException here.
  if (db.DatabaseFile()->Exists()) {
    if (!db.Connect()) {
      DebugLog("Failed to connect to db. " + db.ErrorMessage());
      return;
    }
    // A file made elsewhere, or one whose first set-up failed, may lack the
    // table; saving would then fail for good.
    if (!HasPicturesTable(db)) CreatePicturesTable(db);
    CreateListIndex(db);
    return;
  }
  if (db.CreateDatabaseFile()) {
    CreatePicturesTable(db);
    CreateListIndex(db);
  } else {
    DebugLog("Failed to create db. " + db.ErrorMessage());
  }
}

bool SavePicture(const Ref<SQLiteDatabase>& db, const String& bytes, String& error) {
  Ref<DatabaseRecord> record = New<DatabaseRecord>();
  record->BlobColumn("PicData", bytes);
  record->DateColumn("CreationDate", New<Date>());
  db->InsertRecord("Pictures", record);
  if (!db->Error()) db->Commit();
  if (db->Error()) {
    error = db->ErrorMessage();
    return false;
  }
  return true;
}

String SaveFailedMessage(const String& error) { return "Failed to save to DB." + EndOfLine() + error; }

// ---- the bounds of a save ---------------------------------------------------------

const char* const kPictureTooLargeMessage = "The picture is larger than the signature pad. It was not saved.";
const char* const kPictureUnreadableMessage = "The picture could not be read. It was not saved.";
const char* const kTooManySavesMessage =
    "You have saved 10 pictures in the last minute. Please wait a moment, then save again.";
const char* const kTooManyGroupSavesMessage =
    "30 pictures were saved from your address in the last minute. Please wait a moment, then save again.";
const char* const kStoreFullMessage = "The picture store is full. Nothing was saved.";

PadPicture CheckPadPicture(std::string_view bytes, int32_t padWidth, int32_t padHeight) {
  int32_t width = 0, height = 0;
  if (!Picture::ReadSize(bytes, width, height)) return PadPicture::Unreadable;
  if (width > padWidth || height > padHeight) return PadPicture::LargerThanPad;
  if (static_cast<int64_t>(bytes.size()) > 4 * int64_t{width} * height + kPictureHeaderAllowance) {
    return PadPicture::Unreadable;
  }
  return Picture::Decode(bytes, padWidth, padHeight) ? PadPicture::Fits : PadPicture::Unreadable;
}

namespace {

// The text for a picture a save may not store; null for one it may.
const char* PadPictureRefusal(PadPicture picture) {
  switch (picture) {
    case PadPicture::Fits: return nullptr;
    case PadPicture::LargerThanPad: return kPictureTooLargeMessage;
    case PadPicture::Unreadable: break;
  }
  return kPictureUnreadableMessage;
}

}  // namespace

static_assert(SaveQuota::kPerMinute == 10, "kTooManySavesMessage names the bound");
static_assert(GroupSaveQuota::kPerMinute == 30, "kTooManyGroupSavesMessage names the bound");

namespace {

constexpr std::chrono::seconds kSaveMinute(60);

// Drops the saves that have left the minute.
void Expire(std::deque<std::chrono::steady_clock::time_point>& saves, std::chrono::steady_clock::time_point now) {
  while (!saves.empty() && now - saves.front() >= kSaveMinute) saves.pop_front();
}

}  // namespace

bool SaveQuota::Allows(Clock::time_point now) {
  Expire(saves_, now);
  return saves_.size() < static_cast<size_t>(kPerMinute);
}

bool SaveQuota::Take(Clock::time_point now) {
  if (!Allows(now)) return false;
  saves_.push_back(now);
  return true;
}

bool GroupSaveQuota::Allows(const std::string& group, Clock::time_point now) {
  auto it = groups_.find(group);
  if (it == groups_.end()) return true;
  Expire(it->second, now);
  return it->second.size() < static_cast<size_t>(kPerMinute);
}

void GroupSaveQuota::Take(const std::string& group, Clock::time_point now) {
  if (groups_.size() >= kGroups && groups_.count(group) == 0) {
    // Room for a new group: the ones whose saves have all left the minute
    // go first, then the one whose last save is oldest.
    for (auto it = groups_.begin(); it != groups_.end();) {
      Expire(it->second, now);
      it = it->second.empty() ? groups_.erase(it) : std::next(it);
    }
    if (groups_.size() >= kGroups) {
      groups_.erase(std::min_element(groups_.begin(), groups_.end(), [](const auto& a, const auto& b) {
        return a.second.back() < b.second.back();
      }));
    }
  }
  std::deque<Clock::time_point>& saves = groups_[group];
  Expire(saves, now);
  saves.push_back(now);
}

String SaveSignature(const Ref<SQLiteDatabase>& db, const String& bytes, PadPicture picture, const SaveCounts& saves,
                     int64_t storeQuota) {
  if (const char* refusal = PadPictureRefusal(picture)) return refusal;
  Ref<FolderItem> file = db ? db->DatabaseFile() : nullptr;
  const int64_t size = file && file->Exists() ? file->Length() : 0;
  if (size + static_cast<int64_t>(bytes.Bytes().size()) > storeQuota) return kStoreFullMessage;
  const SaveQuota::Clock::time_point now = SaveQuota::Clock::now();
  if (!saves.session.Allows(now)) return kTooManySavesMessage;
  if (saves.groups != nullptr && !saves.groups->Allows(saves.group, now)) return kTooManyGroupSavesMessage;
  String error;
  // Only what was stored counts: a save the store could not take (a full
  // disk) counts against no bound.
  if (!SavePicture(db, bytes, error)) return SaveFailedMessage(error);
  saves.session.Take(now);
  if (saves.groups != nullptr) saves.groups->Take(saves.group, now);
  return String();
}

}  // namespace kzq::inkvale
