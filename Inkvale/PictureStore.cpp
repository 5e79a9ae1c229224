#include "Inkvale/PictureStore.h"

#include <algorithm>

#include "Library/Date.h"
#include "Library/Picture.h"

namespace kzq::inkvale {

const char* const kCreatePicturesTable =
    "CREATE TABLE Pictures (PicData BLOB, CreationDate TIMESTAMP, ID INTEGER PRIMARY KEY AUTOINCREMENT)";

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
    return;
  }
  if (db.CreateDatabaseFile()) {
    CreatePicturesTable(db);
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
const char* const kTooManySavesMessage =
    "You have saved 10 pictures in the last minute. Please wait a moment, then save again.";
const char* const kTooManyGroupSavesMessage =
    "30 pictures were saved from your address in the last minute. Please wait a moment, then save again.";
const char* const kStoreFullMessage = "The picture store is full. Nothing was saved.";

namespace {

uint32_t BigEndian(std::string_view bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A JPEG's frame header (any start-of-frame marker) among its segments.
bool JPEGDimensions(std::string_view bytes, int32_t& width, int32_t& height) {
  size_t at = 2;  // after the start of image
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return false;
    const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    // Markers without a length: TEM, the restarts, another start of image.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    // The scan or the end of the image before any frame: no frame header.
    if (marker == 0xD9 || marker == 0xDA) return false;
    const size_t length = BigEndian(bytes, at + 2, 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > bytes.size()) return false;
      height = static_cast<int32_t>(BigEndian(bytes, at + 5, 2));
      width = static_cast<int32_t>(BigEndian(bytes, at + 7, 2));
      return true;
    }
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

}  // namespace

bool PictureDimensions(std::string_view bytes, int32_t& width, int32_t& height) {
  Picture::Format format = Picture::Format::PNG;
  if (!Picture::Recognize(bytes, format)) return false;
  if (format == Picture::Format::JPEG) return JPEGDimensions(bytes, width, height);
  // The first chunk of a PNG is IHDR: width and height, four bytes each.
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return false;
  const uint32_t w = BigEndian(bytes, 16, 4), h = BigEndian(bytes, 20, 4);
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

bool FitsPad(const String& bytes, int32_t padWidth, int32_t padHeight) {
  const int64_t most = 4 * int64_t{std::max(padWidth, 0)} * int64_t{std::max(padHeight, 0)} + 64 * 1024;
  if (static_cast<int64_t>(bytes.Bytes().size()) > most) return false;
  int32_t width = 0, height = 0;
  return PictureDimensions(bytes.Bytes(), width, height) && width <= padWidth && height <= padHeight;
}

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

String SaveSignature(const Ref<SQLiteDatabase>& db, const String& bytes, int32_t padWidth, int32_t padHeight,
                     const SaveCounts& saves, int64_t storeQuota) {
  if (!FitsPad(bytes, padWidth, padHeight)) return kPictureTooLargeMessage;
  Ref<FolderItem> file = db ? db->DatabaseFile() : nullptr;
  const int64_t size = file && file->Exists() ? file->Length() : 0;
  if (size + static_cast<int64_t>(bytes.Bytes().size()) > storeQuota) return kStoreFullMessage;
  const SaveQuota::Clock::time_point now = SaveQuota::Clock::now();
  if (!saves.session.Allows(now)) return kTooManySavesMessage;
  if (saves.groups != nullptr && !saves.groups->Allows(saves.group, now)) return kTooManyGroupSavesMessage;
  saves.session.Take(now);
  if (saves.groups != nullptr) saves.groups->Take(saves.group, now);
  String error;
  if (!SavePicture(db, bytes, error)) return SaveFailedMessage(error);
  return String();
}

}  // namespace kzq::inkvale
