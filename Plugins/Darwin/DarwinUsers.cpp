// The user and group databases and file status of the Darwin plug-in.
#include <errno.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Darwin/FileStatus.h"
#include "Darwin/UserDatabase.h"
#include "DarwinPlugin.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"

namespace kzq::darwinplugin {

// Lets host code look up users and groups and change or read file status. A user or group object
// is filled from one database entry, by a load method or by a list object, whose constructor walks
// the database twice: once to count, once to fill. Clear, fill and free functions share one
// ownership rule: each stored string or object is one reference, dropped on reload or destruction,
// and a getter adds one for its caller. Database text passes through ASCIIString, so empty text
// becomes nil. The file status class keeps the figures of its last successful stat.
REALstring ASCIIString(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  return REALBuildUnicodeString(text, static_cast<int64_t>(std::strlen(text)), kASCII);
}

// Nil is accepted, so callers can pass list slots and fields that were never filled. The host
// function is looked up first, and nothing happens if the host does not offer it.
void Release(REALobject o) {
  if (o != nullptr) {
    if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(o);
  }
}

// Takes the field by reference and sets it to nil, so a second clear cannot drop the same
// reference twice.
void Release(REALstring& s) {
  REALUnlockString(s);
  s = nullptr;
}

namespace {

// Gives nil when the host offers no way to create instances. The reference it returns belongs to
// the caller; the list constructors keep it in their array until FreeList drops it.
REALobject NewObject(const char* className) {
  auto make = KZQ_HOST(PluginNewInstance);
  return make != nullptr ? make(className) : nullptr;
}

void Lock(REALobject o) {
  if (o != nullptr) {
    if (auto lock = KZQ_HOST(REALLockObject)) lock(o);
  }
}

// These three ignore the object they are called on, because the answer belongs to the process.
// That lets the same functions stand in the method tables of the user, group and both list
// classes.
int32_t CurrentGroupID(REALobject) { return static_cast<int32_t>(getgid()); }
int32_t CurrentUserID(REALobject) { return static_cast<int32_t>(getuid()); }
int32_t CurrentEffectiveUserID(REALobject) { return static_cast<int32_t>(geteuid()); }

// ---- DarwinUserKZQ ----

struct UserData {
  RBBoolean ready;              // 0
  REALstring name;              // 4
  int32_t userID;               // 8
  int32_t groupID;              // 12
  int32_t lastPasswordChange;   // 16
  REALstring loginClass;        // 20
  REALstring longName;          // 24
  REALstring homePath;          // 28
  REALstring shell;             // 32
  int32_t accountExpire;        // 36
};
#if defined(__i386__)
// The offsets in the field comments hold for 4-byte pointers only, so the check is limited to
// 32-bit Intel builds.
static_assert(offsetof(UserData, name) == 4 && offsetof(UserData, loginClass) == 20 &&
              offsetof(UserData, accountExpire) == 36 && sizeof(UserData) == 40);
#endif

UserData* User(REALobject self) { return InstanceData<UserData>(userClass, self); }

// Returns the object to the empty state: references dropped, numbers zero, Ready false. Both load
// methods run it before their lookup, so a failed lookup leaves an empty object and not the
// previous user.
void ClearUser(REALobject self) {
  UserData* d = User(self);
  Release(d->name);
  Release(d->loginClass);
  Release(d->longName);
  Release(d->homePath);
  Release(d->shell);
  d->ready = 0;
  d->userID = d->groupID = d->lastPasswordChange = d->accountExpire = 0;
}

// Overwrites the string fields without releasing them, so the object must be new or just cleared;
// otherwise the old strings would leak. Ready is set last, once every other field has its value.
void FillUser(REALobject self, const kzq::darwin::UserEntry& e) {
  UserData* d = User(self);
  d->name = ASCIIString(e.name);
  d->loginClass = ASCIIString(e.loginClass);
  d->longName = ASCIIString(e.fullName);
  d->homePath = ASCIIString(e.homeDirectory);
  d->shell = ASCIIString(e.shell);
  // IDs are unsigned in the database but signed in the host's Integer. The ID 4294967294 therefore
  // reads as -2, and LoadUserByID casts -2 back to the same unsigned value.
  d->userID = static_cast<int32_t>(e.userID);
  d->groupID = static_cast<int32_t>(e.groupID);
  d->lastPasswordChange = static_cast<int32_t>(e.passwordChangeTime);
  d->accountExpire = static_cast<int32_t>(e.accountExpireTime);
  d->ready = 1;
}

void UserDestructor(REALobject self) { ClearUser(self); }

// Success shows only in Ready, since the method returns nothing: an unknown ID leaves it false.
void LoadUserByID(REALobject self, int32_t id) {
  ClearUser(self);
  kzq::darwin::UserEntry e;
  if (kzq::darwin::FindUserByID(static_cast<uint32_t>(id), e)) FillUser(self, e);
}

void LoadUserByName(REALobject self, REALstring name) {
  ClearUser(self);
  // A nil name ends here with the object already cleared, the same result as a name that is not
  // found.
  if (name == nullptr) return;
  rbText text(name);
  kzq::darwin::UserEntry e;
  if (kzq::darwin::FindUserByName(text.GetUTF8(), e)) FillUser(self, e);
}

// Builds a property the host reads straight from the instance data at the member's offset. The
// setter slot is nil, so host code cannot write these fields and upset the ownership of the
// strings.
#define USERFIELD(n, t, m) {nullptr, n, t, 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(UserData, m), 0, 0, 0, 0, 0}
REALproperty userProperties[] = {
    USERFIELD("Ready", "Boolean", ready),
    USERFIELD("Name", "String", name),
    USERFIELD("UserID", "Integer", userID),
    USERFIELD("GroupID", "Integer", groupID),
    USERFIELD("LastPasswordChangeTime", "Integer", lastPasswordChange),
    USERFIELD("LongName", "String", longName),
    USERFIELD("HomePath", "String", homePath),
    USERFIELD("Shell", "String", shell),
    USERFIELD("AccountExpireTime", "Integer", accountExpire),
};

REALmethodDefinition userMethods[] = {
    {Proc(&CurrentGroupID), nullptr, "CurrentGroupID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentUserID), nullptr, "CurrentUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentEffectiveUserID), nullptr, "CurrentEffectiveUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&LoadUserByID), nullptr, "LoadUserByID(userid as integer)", kMethodFlags, 0, nullptr},
    {Proc(&LoadUserByName), nullptr, "LoadUserByName(name as string)", kMethodFlags, 0, nullptr},
};

// ---- DarwinUserListKZQ and DarwinGroupListKZQ ----

struct ListData {
  // Number of slots in items. It stays 0 unless the array was allocated, so loops bounded by it
  // never touch a nil array.
  int32_t count;       // 0
  REALobject* items;   // 4
};

ListData* UserList(REALobject self) { return InstanceData<ListData>(userListClass, self); }
ListData* GroupList(REALobject self) { return InstanceData<ListData>(groupListClass, self); }

// The objects are released before the array that holds them, and the fields are then reset so that
// the list reads as empty.
void FreeList(ListData* d) {
  if (d->items != nullptr) {
    for (int32_t i = 0; i < d->count; ++i) Release(d->items[i]);
    FreeMemory(d->items);
  }
  d->items = nullptr;
  d->count = 0;
}

// Indexes start at 0: with a count of 3, 0 to 2 are valid, and -1 or 3 gives nil without raising
// an exception. The added lock is the caller's reference; the list keeps its own, so the item can
// outlive the list.
REALobject ListItem(ListData* d, int32_t index) {
  if (index < 0 || index >= d->count || d->items == nullptr) return nullptr;
  REALobject o = d->items[index];
  Lock(o);
  return o;
}

void UserListConstructor(REALobject self) {
  ListData* d = UserList(self);
  kzq::darwin::UserEntry e;
  int32_t count = 0;
  // The first pass only counts, so that the array can be allocated in one piece. The database must
  // be rewound again before the second pass, or that pass would start at the end.
  kzq::darwin::RewindUsers();
  while (kzq::darwin::NextUser(e)) ++count;
  // The count is widened to 64 bits before the multiplication, so the byte size cannot overflow a
  // 32-bit integer.
  if (count > 0) d->items = static_cast<REALobject*>(AllocateMemory(static_cast<int64_t>(count) * sizeof(REALobject)));
  if (d->items != nullptr) {
    d->count = count;
    kzq::darwin::RewindUsers();
    // The database can change between the passes. The bound on i keeps entries added since the
    // count from being written past the end of the array.
    for (int32_t i = 0; i < count && kzq::darwin::NextUser(e); ++i) {
      REALobject user = NewObject("DarwinUserKZQ");
      // The object has just been created and holds no strings, so it can be filled without
      // clearing. If creation failed, the slot holds nil, which Lock and Release both accept.
      if (user != nullptr) FillUser(user, e);
      d->items[i] = user;
    }
  }
  // Reached on every path, including an empty database or a failed allocation, so the enumeration
  // is not left open.
  kzq::darwin::CloseUsers();
}

void UserListDestructor(REALobject self) { FreeList(UserList(self)); }
REALobject UserAt(REALobject self, int32_t index) { return ListItem(UserList(self), index); }

// One table serves both list classes, which works because both use ListData as their instance
// data.
REALproperty listProperties[] = {
    {nullptr, "Count", "Integer", 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(ListData, count), 0, 0, 0, 0, 0},
};

REALmethodDefinition userListMethods[] = {
    {Proc(&CurrentGroupID), nullptr, "CurrentGroupID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentUserID), nullptr, "CurrentUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentEffectiveUserID), nullptr, "CurrentEffectiveUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&UserAt), nullptr, "User(index as integer) as DarwinUserKZQ", kMethodFlags, 0, nullptr},
};

// ---- DarwinGroupKZQ ----

struct GroupData {
  RBBoolean ready;      // 0
  REALstring name;      // 4
  REALstring password;  // 8
  int32_t groupID;      // 12
  int32_t userCount;    // 16
  // An owned array of userCount strings, each slot holding one reference or nil.
  REALstring* members;  // 20
};
#if defined(__i386__)
static_assert(offsetof(GroupData, members) == 20 && sizeof(GroupData) == 24);
#endif

GroupData* Group(REALobject self) { return InstanceData<GroupData>(groupClass, self); }

// The member strings are released while userCount still gives the array's length; resetting the
// count first would leak them.
void ClearGroup(REALobject self) {
  GroupData* d = Group(self);
  Release(d->name);
  Release(d->password);
  if (d->members != nullptr) {
    for (int32_t i = 0; i < d->userCount; ++i) Release(d->members[i]);
    FreeMemory(d->members);
  }
  d->members = nullptr;
  d->userCount = 0;
  d->ready = 0;
  d->groupID = 0;
}

// Like FillUser, this needs a new or cleared object. It copies everything it needs out of the
// group record, which the C library may overwrite at the next group call.
void FillGroup(REALobject self, const group& g) {
  GroupData* d = Group(self);
  d->name = ASCIIString(g.gr_name);
  d->password = ASCIIString(g.gr_passwd);
  d->groupID = static_cast<int32_t>(g.gr_gid);
  // The member list ends with a nil pointer: {"root", "admin", nullptr} gives n = 2. A missing
  // list counts as empty.
  int32_t n = 0;
  while (g.gr_mem != nullptr && g.gr_mem[n] != nullptr) ++n;
  if (n > 0) d->members = static_cast<REALstring*>(AllocateMemory(static_cast<int64_t>(n) * sizeof(REALstring)));
  if (d->members != nullptr) {
    for (int32_t i = 0; i < n; ++i) d->members[i] = ASCIIString(g.gr_mem[i]);
    // Set only when the array exists. If the allocation failed, the group is still marked ready
    // but reports no members, and GroupUserName returns nil for each index.
    d->userCount = n;
  }
  d->ready = 1;
}

void GroupDestructor(REALobject self) { ClearGroup(self); }

// The ID is cast back to unsigned for the lookup. The record found is used at once, before another
// group call can replace it.
void LoadGroupByID(REALobject self, int32_t id) {
  ClearGroup(self);
  if (group* g = getgrgid(static_cast<gid_t>(id))) FillGroup(self, *g);
}

void LoadGroupByName(REALobject self, REALstring name) {
  ClearGroup(self);
  if (name == nullptr) return;
  rbText text(name);
  if (group* g = getgrnam(text.GetUTF8())) FillGroup(self, *g);
}

// The index starts at 0 and nil answers one that is out of range. The string is locked for the
// caller, so it stays valid after this group is reloaded or destroyed.
REALstring GroupUserName(REALobject self, int32_t index) {
  GroupData* d = Group(self);
  if (d->members == nullptr || index < 0 || index >= d->userCount) return nullptr;
  REALLockString(d->members[index]);
  return d->members[index];
}

#define GROUPFIELD(n, t, m) {nullptr, n, t, 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(GroupData, m), 0, 0, 0, 0, 0}
REALproperty groupProperties[] = {
    GROUPFIELD("Ready", "Boolean", ready),       GROUPFIELD("Name", "String", name),
    GROUPFIELD("GroupID", "Integer", groupID),   GROUPFIELD("Password", "String", password),
    GROUPFIELD("UserCount", "Integer", userCount),
};

REALmethodDefinition groupMethods[] = {
    {Proc(&CurrentGroupID), nullptr, "CurrentGroupID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentUserID), nullptr, "CurrentUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentEffectiveUserID), nullptr, "CurrentEffectiveUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&LoadGroupByID), nullptr, "LoadGroupByID(Groupid as integer)", kMethodFlags, 0, nullptr},
    {Proc(&LoadGroupByName), nullptr, "LoadGroupByName(name as string)", kMethodFlags, 0, nullptr},
    {Proc(&GroupUserName), nullptr, "UserName(index as integer) as string", kMethodFlags, 0, nullptr},
};

// Works in two passes like the user list, but reads the group enumeration directly. FillGroup
// makes no group database calls of its own, so filling an object does not disturb the position of
// the walk.
void GroupListConstructor(REALobject self) {
  ListData* d = GroupList(self);
  int32_t count = 0;
  setgrent();
  while (getgrent() != nullptr) ++count;
  if (count > 0) d->items = static_cast<REALobject*>(AllocateMemory(static_cast<int64_t>(count) * sizeof(REALobject)));
  if (d->items != nullptr) {
    d->count = count;
    setgrent();
    for (int32_t i = 0; i < count; ++i) {
      group* g = getgrent();
      // The database may have become shorter since the count, so the end is checked again before
      // the record is used.
      if (g == nullptr) break;
      REALobject o = NewObject("DarwinGroupKZQ");
      if (o != nullptr) FillGroup(o, *g);
      d->items[i] = o;
    }
  }
  endgrent();
}

void GroupListDestructor(REALobject self) { FreeList(GroupList(self)); }
REALobject GroupAt(REALobject self, int32_t index) { return ListItem(GroupList(self), index); }

REALmethodDefinition groupListMethods[] = {
    {Proc(&CurrentGroupID), nullptr, "CurrentGroupID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentUserID), nullptr, "CurrentUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&CurrentEffectiveUserID), nullptr, "CurrentEffectiveUserID as integer", kMethodFlags, 0, nullptr},
    {Proc(&GroupAt), nullptr, "Group(index as integer) as DarwinGroupKZQ", kMethodFlags, 0, nullptr},
};

// ---- DarwinChmodKZQ ----

struct ChmodData {
  // Size and blocks are doubles because the other fields are 32-bit: a file of 5,000,000,000 bytes
  // would not fit in one, while a double holds whole numbers exactly up to 2^53.
  double size;       // 0
  double blocks;     // 8
  int32_t dev;       // 16
  int32_t ino;       // 20
  int32_t mode;      // 24
  int32_t nlink;     // 28
  int32_t uid;       // 32
  int32_t gid;       // 36
  int32_t rdev;      // 40
  int32_t blocksize; // 44
  int32_t flags;     // 48
  int32_t gen;       // 52
};
// Unlike the checks above, this one holds on every platform, since the struct has no pointers: two
// doubles and ten 32-bit integers make 16 + 40 = 56 bytes.
static_assert(offsetof(ChmodData, dev) == 16 && offsetof(ChmodData, gen) == 52 && sizeof(ChmodData) == 56);

ChmodData* Chmod(REALobject self) { return InstanceData<ChmodData>(chmodClass, self); }

void ChmodConstructor(REALobject) {}

// One getter and one setter serve both doubles; the offset comes from the property record, 0 for
// size and 8 for blocks. Setting a value changes only this object, not a file.
double GetDouble(REALobject self, intptr_t offset) { return FieldAt<double>(Chmod(self), offset); }
void SetDouble(REALobject self, intptr_t offset, double v) { SetFieldAt(Chmod(self), offset, v); }

// Uses the mode passed in, not the object's mode field. The host passes a plain integer, so octal
// 0644 arrives as 420. A nil path gives -2, which differs from the -1 of a failed system call.
int32_t DoChmod(REALobject, REALstring path, int32_t mode) {
  if (path == nullptr) return -2;
  rbText p(path);
  return ::chmod(p.GetUTF8(), static_cast<mode_t>(mode));
}

int32_t DoChflags(REALobject, REALstring path, int32_t flags) {
  if (path == nullptr) return -2;
  rbText p(path);
  return kzq::darwin::chflags(p.GetUTF8(), static_cast<uint32_t>(flags));
}

// An ID of -1 becomes the largest unsigned value, which chown takes as "leave unchanged". Passing
// uid 501 and gid -1 thus changes only the owner.
int32_t DoChown(REALobject, REALstring path, int32_t uid, int32_t gid) {
  if (path == nullptr) return -2;
  rbText p(path);
  return ::chown(p.GetUTF8(), static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

// Fields are written only after the call succeeds, so after a failure or a nil path the object
// still shows the previous file's figures. Callers must check the result before reading them.
int32_t StatInto(REALobject self, REALstring path, bool followLink) {
  if (path == nullptr) return -2;
  rbText p(path);
  kzq::darwin::FileStatus st;
  // With followLink, a symbolic link reports on its target; without it, on the link itself.
  int r = followLink ? kzq::darwin::stat(p.GetUTF8(), st) : kzq::darwin::lstat(p.GetUTF8(), st);
  if (r != 0) return r;
  ChmodData* d = Chmod(self);
  d->dev = static_cast<int32_t>(st.device);
  d->ino = static_cast<int32_t>(st.inode);
  // The lower 16 bits hold the file type as well as the permissions: a regular file with mode 0644
  // gives octal 0100644, or 33188.
  d->mode = static_cast<int32_t>(st.mode & 0xFFFF);
  d->nlink = static_cast<int32_t>(st.linkCount & 0xFFFF);
  d->uid = static_cast<int32_t>(st.userID);
  d->gid = static_cast<int32_t>(st.groupID);
  d->rdev = static_cast<int32_t>(st.specialDevice);
  d->size = static_cast<double>(st.size);
  d->blocks = static_cast<double>(st.blocks);
  d->blocksize = static_cast<int32_t>(st.blockSize);
  d->flags = static_cast<int32_t>(st.flags);
  d->gen = static_cast<int32_t>(st.generation);
  return r;
}

int32_t DoStat(REALobject self, REALstring path) { return StatInto(self, path, true); }
int32_t DoLstat(REALobject self, REALstring path) { return StatInto(self, path, false); }
// Reads the calling thread's errno, so host code must ask right after the failed call, before
// another call changes it. The -2 for a nil path is returned before any system call and leaves
// errno as it was.
int32_t Error(REALobject) { return errno; }

// Both accessor slots are filled, so these fields can be written too. They are plain numbers, and
// a write touches no reference.
#define CHMODFIELD(n, m) {nullptr, n, "Integer", 6, KZQ_FIELD_ACCESSOR, KZQ_FIELD_ACCESSOR, offsetof(ChmodData, m), 0, 0, 0, 0, 0}
REALproperty chmodProperties[] = {
    CHMODFIELD("dev", dev),     CHMODFIELD("ino", ino),   CHMODFIELD("mode", mode), CHMODFIELD("nlink", nlink),
    CHMODFIELD("uid", uid),     CHMODFIELD("gid", gid),   CHMODFIELD("rdev", rdev),
    {nullptr, "size", "Double", 6, Proc(&GetDouble), Proc(&SetDouble), offsetof(ChmodData, size), 0, 0, 0, 0, 0},
    {nullptr, "blocks", "Double", 6, Proc(&GetDouble), Proc(&SetDouble), offsetof(ChmodData, blocks), 0, 0, 0, 0, 0},
    CHMODFIELD("blocksize", blocksize), CHMODFIELD("flags", flags), CHMODFIELD("Gen", gen),
};

REALmethodDefinition chmodMethods[] = {
    {Proc(&DoChmod), nullptr, "chmod(path as string, mode as integer) as integer", kMethodFlags, 0, nullptr},
    {Proc(&Error), nullptr, "error as integer", kMethodFlags, 0, nullptr},
    {Proc(&DoStat), nullptr, "stat(path as string) as integer", kMethodFlags, 0, nullptr},
    {Proc(&DoLstat), nullptr, "lstat(path as string) as integer", kMethodFlags, 0, nullptr},
    {Proc(&DoChflags), nullptr, "chflags(path as string, flags as integer) as integer", kMethodFlags, 0, nullptr},
    {Proc(&DoChown), nullptr, "chown(path as string, uid as integer, gid as integer) as integer", kMethodFlags, 0, nullptr},
};

}  // namespace

REALclassDefinition userClass = ClassRecord({
    .name = "DarwinUserKZQ",
    .dataSize = sizeof(UserData),
    .destructor = &UserDestructor,
    .properties = userProperties,
    .methods = userMethods,
});
REALclassDefinition userListClass = ClassRecord({
    .name = "DarwinUserListKZQ",
    .dataSize = sizeof(ListData),
    .constructor = &UserListConstructor,
    .destructor = &UserListDestructor,
    .properties = listProperties,
    .methods = userListMethods,
});
REALclassDefinition groupClass = ClassRecord({
    .name = "DarwinGroupKZQ",
    .dataSize = sizeof(GroupData),
    .destructor = &GroupDestructor,
    .properties = groupProperties,
    .methods = groupMethods,
});
REALclassDefinition groupListClass = ClassRecord({
    .name = "DarwinGroupListKZQ",
    .dataSize = sizeof(ListData),
    .constructor = &GroupListConstructor,
    .destructor = &GroupListDestructor,
    .properties = listProperties,
    .methods = groupListMethods,
});
// No destructor is given, because the instance data holds only numbers and there is nothing to
// release.
REALclassDefinition chmodClass = ClassRecord({
    .name = "DarwinChmodKZQ",
    .dataSize = sizeof(ChmodData),
    .constructor = &ChmodConstructor,
    .properties = chmodProperties,
    .methods = chmodMethods,
});

}  // namespace kzq::darwinplugin
