#include "Inkvale/PictureStore.h"

#include "Library/Date.h"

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

}  // namespace kzq::inkvale
