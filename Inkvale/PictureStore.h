// The picture store of Inkvale: table Pictures of the SQLite file "test.db",
// one row per saved signature (PicData: the PNG or JPEG file's bytes,
// CreationDate: the local time of saving, ID: given by SQLite).
//
// What the store takes, so that no visitor can fill the disk or store other
// bytes: a picture that decodes, no larger than the pad it was drawn on (its
// pixels no more than the pad's, its bytes no more than such a picture can
// have), at most SaveQuota::kPerMinute saves a minute in one session and
// GroupSaveQuota::kPerMinute in all the sessions of one address group (so
// that one visitor's many sessions cannot fill the store for everyone), and,
// in all, a file within the application's quota (1 GiB unless
// "--storequota" says otherwise). A save past these bounds stores nothing
// and tells why.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "Library/Database.h"
#include "Library/FolderItem.h"
#include "Library/Text.h"

namespace kzq::inkvale {

// The statement that makes the table.
extern const char* const kCreatePicturesTable;
extern const char* const kCreatePicturesListIndex;
// The stored-pictures list's slice: ID and CreationDate of the rows after
// the first ID given up to the second, at most the number given, by ID.
extern const char* const kListPicturesStatement;

// The store's size when the command line sets none.
constexpr int64_t kDefaultStoreQuota = int64_t{1} << 30;

// Opens the connection's DatabaseFile as a picture store, or creates it with
// table Pictures when it does not exist. A failure to open or create leaves
// the connection unconnected and writes one line to the debug log ("Failed
// to connect to db. " or "Failed to create db. " and the database's error).
// An existing store without table Pictures gets the table, and every store
// the index PicturesListed (ID, CreationDate) when it lacks it. A connection
// without a file raises NilObjectException.
void OpenPictureStore(SQLiteDatabase& db);

// Inserts one row with the picture's bytes and the current date and time,
// then commits. False, with the database's error text, when the store could
// not take the row.
bool SavePicture(const Ref<SQLiteDatabase>& db, const String& bytes, String& error);

// The text a page shows when a save failed.
String SaveFailedMessage(const String& error);

// What a pad of a size gives: PNG or JPEG bytes that decode in full
// (Picture::Decode) to a picture no wider and no higher than the pad, in no
// more bytes than four a pixel of its own and kPictureHeaderAllowance beside
// (what a PNG or JPEG the browser makes of a canvas stays within, however it
// was drawn), so that no small picture carries a load of other bytes.
enum class PadPicture {
  Fits,
  LargerThanPad,  // its header gives a side beyond the pad's
  Unreadable,     // anything else
};
constexpr int64_t kPictureHeaderAllowance = 64 * 1024;
PadPicture CheckPadPicture(std::string_view bytes, int32_t padWidth, int32_t padHeight);

// The saves of one session in the last minute.
class SaveQuota {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kPerMinute = 10;
  // Whether a save at `now` may go on; one that may is counted.
  bool Take(Clock::time_point now);
  // Whether it may, counting nothing.
  bool Allows(Clock::time_point now);

 private:
  std::deque<Clock::time_point> saves_;
};

// The saves of all sessions of each address group (AddressGroup: an IPv4
// address, an IPv6 /64) in the last minute. At most kGroups groups are
// kept: past it the one whose last save is oldest is forgotten.
class GroupSaveQuota {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kPerMinute = 30;
  static constexpr size_t kGroups = 10000;
  bool Allows(const std::string& group, Clock::time_point now);
  // Counts a save of the group at `now`.
  void Take(const std::string& group, Clock::time_point now);

 private:
  std::map<std::string, std::deque<Clock::time_point>> groups_;
};

// What a save counts against: its session's saves and its group's.
struct SaveCounts {
  SaveQuota& session;
  GroupSaveQuota* groups;  // nil: none
  std::string group;
};

// The texts of a save refused.
extern const char* const kPictureTooLargeMessage;    // "The picture is larger than the signature pad ..."
extern const char* const kPictureUnreadableMessage;  // "The picture could not be read. ..."
extern const char* const kTooManySavesMessage;       // "You have saved 10 pictures in the last minute. ..."
extern const char* const kTooManyGroupSavesMessage;  // "30 pictures were saved from your address in the last minute. ..."
extern const char* const kStoreFullMessage;          // "The picture store is full. ..."

// A save from a page: the picture of the pad (its bytes, and what
// CheckPadPicture found of them, as the pad keeps it) within the bounds
// above, then SavePicture. Empty when it was stored, and then counted in
// its session's and its group's saves; else the text to show: a refusal
// above or SaveFailedMessage (a save that failed counts nowhere).
String SaveSignature(const Ref<SQLiteDatabase>& db, const String& bytes, PadPicture picture, const SaveCounts& saves,
                     int64_t storeQuota);

}  // namespace kzq::inkvale
