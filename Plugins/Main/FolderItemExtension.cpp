/*
 * Extends the host's folderitem class with methods for names, display paths, volume figures and
 * lock tests. Names are fetched as properties through host functions looked up at run time,
 * handled as UTF-8 bytes and returned as host strings. Strings and objects obtained from those
 * getters carry a reference that must be given back once, which ItemName, the append step and the
 * Release guard do. Members without a Linux counterpart answer with a fixed value or raise an
 * exception.
 */
#include "FolderItemExtension.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "Support/FolderItems.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"

namespace kzq::main {

namespace {

void UnlockObject(REALobject o) {
  if (o == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(o);
}

// A String property of an object, owned; nil when it cannot be read.
template <typename Handle>
REALobject AsObject(Handle h) {
  // Changes the pointer's type only and adds no reference, so the result must not be released on
  // its own account.
  return reinterpret_cast<REALobject>(h);
}

REALstring StringProperty(REALobject o, const char* name) {
  auto get = KZQ_HOST(REALGetPropValueString);
  REALstring value = nullptr;
  // A missing object, a missing host function and a failed read all end in null, so callers cannot
  // tell them apart. A string that does come back has to be given to REALUnlockString.
  if (o == nullptr || get == nullptr || get(o, name, &value) == 0) return nullptr;
  return value;
}

REALobject ObjectProperty(REALobject o, const char* name) {
  auto get = KZQ_HOST(REALGetPropValueObject);
  REALobject value = nullptr;
  // A returned object has to be given to UnlockObject when it is no longer needed.
  if (o == nullptr || get == nullptr || get(o, name, &value) == 0) return nullptr;
  return value;
}

REALstring BuildUTF8(std::string_view bytes) {
  return REALBuildUnicodeString(bytes.data(), static_cast<int64_t>(bytes.size()), kzq::encoding::kUTF8);
}

REALstring VolumeUUID(REALfolderItem) { return nullptr; }

// The volume figures that Linux does not give.
int64_t VolumeSize(REALfolderItem) { return -1; }
int64_t VolumeFreeSize(REALfolderItem) { return -1; }

// The -1 for an unknown size passes through unchanged. Positive sizes are rounded down: 2047 bytes
// give 1 and 1023 give 0.
int64_t InKilobytes(int64_t bytes) { return bytes <= 0 ? bytes : bytes >> 10; }
int64_t VolumeSizeKB(REALfolderItem f) { return InKilobytes(VolumeSize(f)); }
int64_t VolumeFreeSizeKB(REALfolderItem f) { return InKilobytes(VolumeFreeSize(f)); }

// The item's name and its UTF-8 bytes, for the two name members.
struct ItemName {
  // The members are set up in the order of their declaration: text is built from string, and bytes
  // looks into text. Reordering them would break this, and bytes must not be used after the object
  // is gone.
  explicit ItemName(REALfolderItem f) : string(StringProperty(AsObject(f), "Name")), text(string) {
    bytes = std::string_view(text.GetUTF8(), static_cast<size_t>(text.GetUTF8Length()));
  }
  ~ItemName() { REALUnlockString(string); }
  // A copy would release the same string a second time.
  ItemName(const ItemName&) = delete;
  ItemName& operator=(const ItemName&) = delete;

  // The name itself, with a reference of the caller's.
  REALstring Itself() {
    // The destructor gives up the object's own reference, so the returned string needs another one
    // to outlive it.
    REALLockString(string);
    return string;
  }

  REALstring string;
  rbText text;
  std::string_view bytes;
};

REALstring NameWithoutExtension(REALfolderItem f) {
  ItemName name(f);
  const size_t dot = name.bytes.rfind('.');
  // Only the last dot counts: "archive.tar.gz" gives "archive.tar". A name without a dot, or with
  // its only dot in front as in ".profile", is returned whole.
  if (dot == std::string_view::npos || dot == 0) return name.Itself();
  return CallGuarded([&] { return BuildUTF8(name.bytes.substr(0, dot)); }, REALstring{});
}

REALstring NameExtension(REALfolderItem f) {
  ItemName name(f);
  const std::string_view b = name.bytes;
  // Also keeps size() - 2 below from wrapping around for names of no or one byte.
  if (b.size() < 2) return nullptr;
  if (b.back() == '.') return nullptr;  // the empty string
  // The last byte is known not to be a dot, so the search starts before it. "archive.tar.gz" has
  // 14 bytes; the search runs back from 12, finds the dot at 11 and gives "gz". ".profile" finds
  // only the dot at 0 and has no extension.
  const size_t dot = b.rfind('.', b.size() - 2);
  if (dot == std::string_view::npos || dot == 0) return nullptr;
  return CallGuarded([&] { return BuildUTF8(b.substr(dot + 1)); }, REALstring{});
}

REALstring DisplayPath(REALfolderItem f, REALstring delimiter) {
  return CallGuarded(
      [&]() -> REALstring {
        rbText d(delimiter);
        const std::string_view separator(d.GetUTF8(), static_cast<size_t>(d.GetUTF8Length()));
        // The ancestors, from the item's parent up to the topmost.
        std::vector<REALobject> ancestors;
        // Releases the collected objects however the function is left, by an exception too. It is
        // declared after the vector it refers to and is therefore destroyed before it.
        struct Release {
          std::vector<REALobject>& items;
          ~Release() {
            for (REALobject o : items) UnlockObject(o);
          }
        } release{ancestors};
        // Each parent is needed to ask for the next one and later for its name, so none is
        // released inside the loop. The item itself stays out of the list, as its reference is the
        // caller's.
        for (REALobject p = ObjectProperty(AsObject(f), "Parent"); p != nullptr; p = ObjectProperty(p, "Parent")) {
          ancestors.push_back(p);
        }
        std::string path;
        path.reserve(1000);
        auto append = [&path](REALobject item) {
          REALstring name = StringProperty(item, "DisplayName");
          rbText text(name);
          path.append(text.GetUTF8(), static_cast<size_t>(text.GetUTF8Length()));
          // Released only after its bytes have been added to the path.
          REALUnlockString(name);
        };
        // Runs backwards, because the nearest parent was collected first. For item c in b in a and
        // the delimiter ":" the path becomes "a:", then "a:b:", and the item's own name completes
        // "a:b:c".
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
          append(*it);
          path.append(separator);
        }
        append(AsObject(f));
        return BuildUTF8(path);
      },
      REALstring{});
}

REALmemoryBlock FSSpec(REALfolderItem) {
  RaiseException("UnsupportedOperationException", "Only for Mac OS with 32 bit.", kzq::encoding::kASCII, 0);
  return nullptr;
}

REALmemoryBlock FSRef(REALfolderItem) {
  RaiseException("UnsupportedOperationException", "Only for Mac OS.", kzq::encoding::kASCII, 0);
  return nullptr;
}

// Raises the same exception as FSRef and leaves the byref name untouched.
REALmemoryBlock FSRefName(REALfolderItem f, REALstring*) { return FSRef(f); }

// True when another open file description holds the file locked, or when
// the file cannot be opened for reading and writing at all.
RBBoolean IsFileDataForkOpenReadWrite(REALfolderItem f) {
  if (f == nullptr) {
    RaiseException("NilObjectException", "folderitem is nil", kzq::encoding::kASCII, 0);
    return 0;
  }
  rbPath path(f);
  const char* native = path.GetUTF8();
  // Without a path fd is -1, which takes the same way out as a failed open.
  const int fd = native != nullptr ? open(native, O_RDWR | O_CLOEXEC) : -1;
  if (fd < 0) return 1;
  // LOCK_NB makes flock answer at once instead of waiting for the holder. Such locks are advisory:
  // a program that merely has the file open, without locking it, is not noticed. When the lock is
  // free this call takes it for a moment, and the close below gives it up again.
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked ? 1 : 0;
}

// Linux files have no resource fork.
RBBoolean IsFileResourceForkOpenReadWrite(REALfolderItem) { return 0; }

// Goes with the count of 1 in the method table; a further attribute needs that number raised as
// well. The inner quotes are part of the value.
REALattribute volumeSizeKBAttributes[] = {{"Deprecated", "\"VolumeSizeKZQ\""}};
REALattribute volumeFreeSizeKBAttributes[] = {{"Deprecated", "\"VolumeFreeSizeKZQ\""}};

REALmethodDefinition folderItemMethods[] = {
    {Proc(&VolumeUUID), nullptr, "VolumeUUIDKZQ as string", kMethodFlags, 0, nullptr},
    {Proc(&DisplayPath), nullptr, "DisplayPathKZQ(delimiter as string = \"/\") as string", kMethodFlags, 0, nullptr},
    {Proc(&NameExtension), nullptr, "NameExtensionKZQ as string", kMethodFlags, 0, nullptr},
    {Proc(&NameWithoutExtension), nullptr, "NameWithoutExtensionKZQ as string", kMethodFlags, 0, nullptr},
    {Proc(&VolumeSizeKB), nullptr, "VolumeSizeKBKZQ as Int64", kMethodFlags, 1, volumeSizeKBAttributes},
    {Proc(&VolumeSize), nullptr, "VolumeSizeKZQ as Int64", kMethodFlags, 0, nullptr},
    {Proc(&VolumeFreeSizeKB), nullptr, "VolumeFreeSizeKBKZQ as Int64", kMethodFlags, 1, volumeFreeSizeKBAttributes},
    {Proc(&VolumeFreeSize), nullptr, "VolumeFreeSizeKZQ as Int64", kMethodFlags, 0, nullptr},
    {Proc(&FSSpec), nullptr, "FSSpecKZQ as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&FSRef), nullptr, "FSRefKZQ as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&FSRefName), nullptr, "FSRefNameKZQ(byref name as string) as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&IsFileDataForkOpenReadWrite), nullptr, "IsFileDataForkOpenReadWriteKZQ as boolean", kMethodFlags, 0,
     nullptr},
    {Proc(&IsFileResourceForkOpenReadWrite), nullptr, "IsFileResourceForkOpenReadWriteKZQ as boolean", kMethodFlags,
     0, nullptr},
};

// The name selects the host class that receives the methods, so it must stay the host's own.
REALclassDefinition folderItemExtension = ClassRecord({.name = "folderitem", .methods = folderItemMethods});

}  // namespace

REALclassDefinition& FolderItemExtension() { return folderItemExtension; }

}  // namespace kzq::main
