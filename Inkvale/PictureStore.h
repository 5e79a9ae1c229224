// The picture store of Inkvale: table Pictures of the SQLite file "test.db",
// one row per saved signature (PicData: the PNG or JPEG file's bytes,
// CreationDate: the local time of saving, ID: given by SQLite).
#pragma once

#include "Library/Database.h"
#include "Library/FolderItem.h"
#include "Library/Text.h"

namespace kzq::inkvale {

// The statement that makes the table.
extern const char* const kCreatePicturesTable;

// Opens the connection's DatabaseFile as a picture store, or creates it with
// table Pictures when it does not exist. A failure to open or create leaves
// the connection unconnected and writes one line to the debug log ("Failed
// to connect to db. " or "Failed to create db. " and the database's error).
// An existing store without table Pictures gets the table. A connection
// without a file raises NilObjectException.
void OpenPictureStore(SQLiteDatabase& db);

// Inserts one row with the picture's bytes and the current date and time,
// then commits. False, with the database's error text, when the store could
// not take the row.
bool SavePicture(const Ref<SQLiteDatabase>& db, const String& bytes, String& error);

// The text a page shows when a save failed.
String SaveFailedMessage(const String& error);

}  // namespace kzq::inkvale
