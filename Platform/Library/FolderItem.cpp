/*
 * Names a file or folder by its absolute path and asks the system afresh for nearly everything
 * about it; only the list of a folder's entries is kept between calls. Failures of operations such
 * as renaming and deleting land in lastError_ as errno values, while a bad child name or an
 * ill-formed path throws. Paths are treated in two ways: by text alone when an item is built, and
 * by walking the real links in ResolvePath, on which the containment test rests. GetFolderItem
 * turns text in one of several forms into an item, applying ".." through the real links before the
 * constructor can drop it by text.
 */
#include "Library/FolderItem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "Host/TextEncodings.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {

// "/a/./b//c/../d" -> "/a/b/d"; the path is absolute.
std::string Normalize(const std::string& path) {
  // Works on the text alone, so a ".." drops the part before it even if that part is a link. At
  // the root a ".." has nothing to drop: "/../a" gives "/a".
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Guards names that get joined to a folder's path: a slash, "." or ".." would lead out of that
// folder, and a NUL would cut the path short in the system calls.
bool IsOneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Expects a path as Normalize leaves it, without a trailing slash. "/a/b" gives "/a", "/a" gives
// "/", and the root is its own parent.
std::string ParentPath(const std::string& path) {
  if (path == "/") return path;
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Readlink writes no terminating NUL, so the string is built from the returned length. On failure
// the result is "/", whose parent is "/" again.
std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return "/";
  return std::string(buffer, size_t(n));
}

// Guards gAppFolder.
std::mutex gAppFolderMutex;
std::string gAppFolder;  // empty: the executable's folder

Ref<Date> DateFromTimespec(const struct timespec& t) {
  return Date::FromUnixTime(double(t.tv_sec) + double(t.tv_nsec) / 1e9);
}

[[noreturn]] void RaiseBadName(const String& name) {
  throw IOException(String("Not a file name: \"") + name + "\".", EINVAL);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A path without a leading slash is taken from the root, not from the working folder. Normalizing
// here lets the other methods rely on an absolute path_ without "." or ".." parts or doubled
// slashes.
FolderItem::FolderItem(const std::string& nativePath, bool followLinks)
    : path_(Normalize(nativePath.empty() || nativePath[0] != '/' ? "/" + nativePath : nativePath)), follow_(followLinks) {}

// The entry list and the last error are not carried over, so the copy reads the folder for itself.
FolderItem::FolderItem(const FolderItem& other) : Object(other), path_(other.path_), follow_(other.follow_) {}

String FolderItem::Name() const {
  if (path_ == "/") return String("/");
  return String(path_.substr(path_.rfind('/') + 1));
}

// Renames within the same folder and refuses a name already taken. On failure path_ stays as it
// was and lastError_ holds the reason.
void FolderItem::SetName(const String& name) {
  const std::string n = name.ToUTF8();
  if (!IsOneComponent(n) || path_ == "/") {
    lastError_ = EINVAL;
    return;
  }
  const std::string target = JoinPath(ParentPath(path_), n);
  // With the no-replace flag a rename onto itself would fail with EEXIST, so an unchanged name
  // counts as success here.
  if (target == path_) {
    lastError_ = 0;
    return;
  }
  int rc = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace flag: refuse an existing name.
    struct stat st;
    // Uses lstat so that a link whose target is missing still counts as a taken name. Setting
    // errno and rc sends this case through the common failure path below.
    if (::lstat(target.c_str(), &st) == 0) {
      errno = EEXIST;
      rc = -1;
    } else {
      rc = ::rename(path_.c_str(), target.c_str());
    }
  }
  if (rc != 0) {
    lastError_ = errno;
    return;
  }
  lastError_ = 0;
  path_ = target;
  // Makes the next Item or TrueItem read the folder again under its new path.
  entriesRead_ = false;
}

namespace {
// With follow the answer is about a link's target, without it about the link itself. A link to a
// missing file therefore exists only when follow is false.
bool StatOf(const std::string& path, bool follow, struct stat& st) {
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}
}  // namespace

bool FolderItem::Exists() const {
  struct stat st;
  return StatOf(path_, follow_, st);
}

bool FolderItem::Directory() const {
  struct stat st;
  return StatOf(path_, follow_, st) && S_ISDIR(st.st_mode);
}

bool FolderItem::IsAlias() const {
  struct stat st;
  return ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// These two follow links whatever follow_ says, and access() judges by the process's real user ID,
// not the effective one.
bool FolderItem::IsReadable() const { return ::access(path_.c_str(), R_OK) == 0; }
bool FolderItem::IsWriteable() const { return ::access(path_.c_str(), W_OK) == 0; }

// Gives 0 for a folder and for an item that cannot be read, so 0 alone does not prove an empty
// file.
int64_t FolderItem::Length() const {
  struct stat st;
  if (!StatOf(path_, follow_, st) || S_ISDIR(st.st_mode)) return 0;
  return int64_t(st.st_size);
}

Ref<Date> FolderItem::ModificationDate() const {
  struct stat st;
  if (!StatOf(path_, follow_, st)) return nullptr;
  return DateFromTimespec(st.st_mtim);
}

Ref<Date> FolderItem::CreationDate() const {
  struct statx sx;
  if (statx(AT_FDCWD, path_.c_str(), follow_ ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) return nullptr;
  // Statx succeeds even where the file system records no creation time; only the returned mask
  // tells whether the field was filled.
  if ((sx.stx_mask & STATX_BTIME) == 0) return nullptr;
  return Date::FromUnixTime(double(sx.stx_btime.tv_sec) + double(sx.stx_btime.tv_nsec) / 1e9);
}

int32_t FolderItem::Permissions() const {
  struct stat st;
  if (!StatOf(path_, follow_, st)) return 0;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: a mode of
  // 0100644 becomes 0644, which is 420 in decimal.
  return int32_t(st.st_mode & 07777);
}

void FolderItem::SetPermissions(int32_t bits) {
  // Chmod follows links, so without this check the call would change the link's target instead.
  if (!follow_ && IsAlias()) {
    lastError_ = EPERM;  // a link has no permissions of its own
    return;
  }
  lastError_ = ::chmod(path_.c_str(), mode_t(bits) & 07777) == 0 ? 0 : errno;
}

namespace {

double Seconds(const struct statx_timestamp& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

// Fills everything from one statx call, so the fields belong to the same moment and cost one
// system call. A relative path is taken from folderFD; on failure the Info comes back with exists
// not set.
FolderItem::Info InfoOf(int folderFD, const char* path, bool follow) {
  FolderItem::Info info;
  struct statx sx;
  const int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(folderFD, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return info;
  info.exists = true;
  info.directory = S_ISDIR(sx.stx_mode);
  info.length = info.directory ? 0 : int64_t(sx.stx_size);
  info.hasModificationDate = true;
  info.modificationTime = Seconds(sx.stx_mtime);
  info.hasCreationDate = (sx.stx_mask & STATX_BTIME) != 0;
  if (info.hasCreationDate) info.creationTime = Seconds(sx.stx_btime);
  info.permissions = int32_t(sx.stx_mode & 07777);
  return info;
}

}  // namespace

Ref<Date> FolderItem::Info::ModificationDate() const {
  return hasModificationDate ? Date::FromUnixTime(modificationTime) : nullptr;
}

Ref<Date> FolderItem::Info::CreationDate() const { return hasCreationDate ? Date::FromUnixTime(creationTime) : nullptr; }

FolderItem::Info FolderItem::Status() const { return InfoOf(AT_FDCWD, path_.c_str(), follow_); }

// Does not follow links, so a link in a listing is described as itself.
FolderItem::Info FolderItem::StatusAt(int folderFD, const char* name) { return InfoOf(folderFD, name, false); }

FolderEntries::FolderEntries(const std::string& folderPath) : dir_(::opendir(folderPath.c_str())) {
  // A null dir_ has to go with a nonzero error_, hence EIO should errno be unset.
  if (dir_ == nullptr) error_ = errno != 0 ? errno : EIO;
}

String FolderEntries::ErrorText() const { return error_ == 0 ? String() : String(std::strerror(error_)); }

FolderEntries::~FolderEntries() {
  if (dir_ != nullptr) ::closedir(dir_);
}

// Hands out one entry per call without holding the whole list, in the order the system gives.
// False means the end or a failure, which ErrorText tells apart. An entry that vanishes between
// the reading and the status call is still returned, with exists not set.
bool FolderEntries::Next(std::string& name, FolderItem::Info& info) {
  if (dir_ == nullptr) return false;
  for (;;) {
    // Readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(dir_);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    name.assign(e->d_name);
    info = FolderItem::StatusAt(::dirfd(dir_), e->d_name);
    return true;
  }
  // The end of the entries, or a failure to read them.
  error_ = errno;
  ::closedir(dir_);
  // Later calls return false at once, and the destructor does not close the folder a second time.
  dir_ = nullptr;
  return false;
}

Ref<FolderItem> FolderItem::Parent() const {
  if (path_ == "/") return nullptr;
  return New<FolderItem>(ParentPath(path_));
}

// Only the name is checked, not whether the file exists. The item follows a link of that name,
// while one from TrueChild stands for the link itself.
Ref<FolderItem> FolderItem::Child(const String& name) const {
  const std::string n = name.ToUTF8();
  if (!IsOneComponent(n)) RaiseBadName(name);
  return New<FolderItem>(JoinPath(path_, n), true);
}

Ref<FolderItem> FolderItem::TrueChild(const String& name) const {
  const std::string n = name.ToUTF8();
  if (!IsOneComponent(n)) RaiseBadName(name);
  return New<FolderItem>(JoinPath(path_, n), false);
}

void FolderItem::ReadEntries() const {
  entries_.clear();
  // Set before opening, so after a failure Item finds an empty list and does not try the folder
  // again at each index.
  entriesRead_ = true;
  DIR* dir = ::opendir(path_.c_str());
  if (dir == nullptr) {
    lastError_ = errno;
    return;
  }
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    entries_.emplace_back(e->d_name);
  }
  lastError_ = errno;  // 0 at the end of the entries, else why they could not be read
  ::closedir(dir);
}

// Reads the folder anew at each call, which also renews the list that Item and TrueItem index.
// Calling it once before a loop keeps the numbering steady; calling it in the loop may shift it.
int32_t FolderItem::Count() const {
  ReadEntries();
  return int32_t(entries_.size());
}

Ref<FolderItem> FolderItem::Item(int32_t index) const {
  if (!entriesRead_) ReadEntries();
  // Indexes count from 1, so index 1 is entries_[0]; anything outside the list gives nil.
  if (index < 1 || size_t(index) > entries_.size()) return nullptr;
  return New<FolderItem>(JoinPath(path_, entries_[size_t(index - 1)]), true);
}

Ref<FolderItem> FolderItem::TrueItem(int32_t index) const {
  if (!entriesRead_) ReadEntries();
  if (index < 1 || size_t(index) > entries_.size()) return nullptr;
  return New<FolderItem>(JoinPath(path_, entries_[size_t(index - 1)]), false);
}

// Lstat makes a link to a folder go to unlink, which removes the link and leaves the folder alone.
// Rmdir removes only an empty folder; a filled one is reported in lastError_.
void FolderItem::Delete() {
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) {
    lastError_ = errno;
    return;
  }
  const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path_.c_str()) : ::unlink(path_.c_str());
  lastError_ = rc == 0 ? 0 : errno;
}

// The process's umask takes bits from 0777. The parent must exist, and an existing item of that
// name is an error.
void FolderItem::CreateAsFolder() { lastError_ = ::mkdir(path_.c_str(), 0777) == 0 ? 0 : errno; }

KZQ_DEFINE_TYPE(FolderItem, "FolderItem", KZQ_GETTER("Name", Name), KZQ_GETTER("NativePath", NativePath),
                KZQ_GETTER("Exists", Exists), KZQ_GETTER("Directory", Directory), KZQ_GETTER("Length", Length),
                KZQ_GETTER("Permissions", Permissions), KZQ_GETTER("ModificationDate", ModificationDate),
                KZQ_GETTER("CreationDate", CreationDate), KZQ_GETTER("IsAlias", IsAlias),
                KZQ_GETTER("IsReadable", IsReadable), KZQ_GETTER("IsWriteable", IsWriteable),
                KZQ_GETTER("LastErrorCode", LastErrorCode))

// Resolving paths as the system does.

namespace {

// Drops empty parts but keeps "." and "..", unlike Normalize, because ResolvePath must meet each
// ".." only after the links before it are resolved.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string JoinComponents(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

std::string WorkingFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
  return std::string(buffer.data());
}

constexpr int kMaxLinks = 40;  // as the kernel's limit on links in one lookup

}  // namespace

// Takes parts from pending one at a time, replacing each link by the parts of its target. With
// "/a/l/x" and l linking to "../b", done goes from [a, l] back to [a], the parts "..", "b", "x"
// follow, and the result is "/b/x". A missing tail is allowed; an empty result means the path
// could not be resolved.
std::string ResolvePath(const std::string& input, bool followFinalLink) {
  if (input.find('\0') != std::string::npos) return std::string();
  std::string path = input;
  if (path.empty() || path[0] != '/') {
    const std::string cwd = WorkingFolder();
    if (cwd.empty()) return std::string();
    path = cwd + "/" + path;
  }
  std::deque<std::string> pending;
  for (std::string& c : Components(path)) pending.push_back(std::move(c));
  // done[0, real) exists and holds no link; the components after it were
  // not found and are kept as written.
  std::vector<std::string> done;
  size_t real = 0;
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // The folder so far is real, so its parent is the folder above it.
      if (!done.empty()) done.pop_back();
      // When a missing part is dropped, real stays as it is and checking resumes below it; when a
      // real part is dropped, real shrinks with done.
      if (real > done.size()) real = done.size();
      continue;
    }
    done.push_back(std::move(part));
    // With real at 1, a second part is looked up, but a third is not, since the second was already
    // found missing.
    if (real + 1 < done.size()) continue;  // below a part that does not exist
    const std::string current = JoinComponents(done, done.size());
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // the missing tail starts here
      return std::string();
    }
    const bool last = pending.empty();
    if (S_ISLNK(st.st_mode) && (!last || followFinalLink)) {
      // Ends a loop of links, which would otherwise refill pending forever.
      if (++links > kMaxLinks) return std::string();
      // Some links, such as those in /proc, report size 0, so PATH_MAX serves instead. The extra
      // byte reveals a target longer than expected: a full buffer may have been cut off.
      std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return std::string();
      if (size_t(n) >= target.size()) return std::string();  // grew while it was read
      const std::string to(target.data(), size_t(n));
      done.pop_back();
      // An absolute target starts again at the root; a relative one continues from the folder that
      // holds the link, which is why the link itself was just removed.
      if (!to.empty() && to[0] == '/') done.clear();
      real = done.size();
      std::vector<std::string> parts = Components(to);
      // Pushed in reverse, so the target's first part is the next one taken, ahead of the rest of
      // the path.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
      continue;
    }
    real = done.size();
  }
  return JoinComponents(done, done.size());
}

// A folder counts as within itself. Comparing whole components keeps "/ab" out of "/a", which a
// plain prefix test would not. When either path cannot be resolved the answer is false.
bool PathIsWithin(const std::string& path, const std::string& folder, bool followFinalLink) {
  const std::string f = ResolvePath(folder, true);
  const std::string p = ResolvePath(path, followFinalLink);
  if (f.empty() || p.empty()) return false;
  const std::vector<std::string> fc = Components(f);
  const std::vector<std::string> pc = Components(p);
  if (pc.size() < fc.size()) return false;
  bool same = true;
  for (size_t i = 0; same && i < fc.size(); ++i) same = fc[i] == pc[i];
  if (same) return true;
  // Another spelling of the folder's path (a file system that ignores
  // letter case): the part of the path as deep as the folder is the folder
  // itself when it is the same file.
  struct stat a, b;
  const std::string prefix = JoinComponents(pc, fc.size());
  return ::stat(prefix.c_str(), &a) == 0 && ::stat(f.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

String FolderItem::ResolvedPath(bool followFinalLink) const { return String(ResolvePath(path_, followFinalLink)); }

bool FolderItem::IsWithin(const Ref<FolderItem>& folder, bool followFinalLink) const {
  if (!folder) return false;
  return PathIsWithin(path_, folder->Path(), followFinalLink);
}

// The application's folder and paths.

Ref<FolderItem> ApplicationFolder() {
  std::string folder;
  {
    // The lock covers only the copy; the path work below runs on the local string.
    std::lock_guard<std::mutex> lock(gAppFolderMutex);
    folder = gAppFolder;
  }
  if (folder.empty()) folder = ParentPath(Normalize(ExecutablePath()));
  return New<FolderItem>(folder);
}

// An empty path goes back to the executable's folder.
void SetApplicationFolder(const std::string& nativePath) {
  std::lock_guard<std::mutex> lock(gAppFolderMutex);
  gAppFolder = nativePath.empty() ? std::string() : Normalize(nativePath);
}

Ref<FolderItem> ExecutableFile() { return New<FolderItem>(ExecutablePath()); }

namespace {

[[noreturn]] void RaiseBadPath(const String& path) {
  throw UnsupportedFormatException(String("Not a path: \"") + path + "\".");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Applies ".." segments as the system does: each to the folder that the
// path before it resolves to. Other segments stay as written.
std::string ApplyParentSegments(const std::string& path) {
  // With "/l/../x" and l linking to "/data/d", the result is "/data/x", where Normalize alone
  // would give "/x".
  std::vector<std::string> parts = Components(path);
  bool any = false;
  for (const std::string& p : parts) any = any || p == "..";
  if (!any) return path;
  std::string current = "/";
  for (const std::string& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      std::string resolved = ResolvePath(current, true);
      // Falls back to the text when the path so far cannot be resolved, for instance because of a
      // loop of links.
      if (resolved.empty()) resolved = Normalize(current);
      current = ParentPath(resolved);
    } else {
      current = JoinPath(current, p);
    }
  }
  return current;
}

// Nil means the parent folder is missing; the item itself need not exist, so a path for a new file
// is accepted.
Ref<FolderItem> ItemIfFolderExists(const std::string& path) {
  auto item = New<FolderItem>(ApplyParentSegments(path));
  if (item->Path() != "/" && !DirectoryExists(ParentPath(item->Path()))) return nullptr;
  return item;
}

}  // namespace

// Throws for text that is no path in the given mode, and returns nil for a well-formed path whose
// parent folder does not exist.
Ref<FolderItem> GetFolderItem(const String& path, int32_t mode) {
  std::string p = path.ToUTF8();
  if (p.find('\0') != std::string::npos || !text::IsValidUTF8(p.data(), p.size())) RaiseBadPath(path);
  switch (mode) {
    case kPathModeNative:
      if (p.empty() || p[0] != '/') RaiseBadPath(path);
      return ItemIfFolderExists(p);
    case kPathModeURL: {
      const std::string prefix = "file://";
      if (p.compare(0, prefix.size(), prefix) != 0) RaiseBadPath(path);
      std::string rest = p.substr(prefix.size()), decoded;
      if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
      if (rest.empty() || rest[0] != '/') RaiseBadPath(path);
      for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
          if (i + 2 >= rest.size() || HexDigit(rest[i + 1]) < 0 || HexDigit(rest[i + 2]) < 0) RaiseBadPath(path);
          // "%41" gives 4 * 16 + 1 = 65, the letter A. The index then skips the two digits.
          decoded.push_back(static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2])));
          i += 2;
        } else {
          decoded.push_back(rest[i]);
        }
      }
      // The check at the top saw only the encoded text, so a NUL written as "%00" first shows up
      // here.
      if (decoded.find('\0') != std::string::npos) RaiseBadPath(path);
      return ItemIfFolderExists(decoded);
    }
    case kPathModeDefault:
    case kPathModeShell:
    // Unknown modes are handled like the default one. A relative path starts at the application's
    // folder, not at the working folder.
    default: {
      Ref<FolderItem> app = ApplicationFolder();
      if (p.empty()) return app;
      if (p[0] == '/') return ItemIfFolderExists(p);
      return ItemIfFolderExists(JoinPath(app->Path(), p));
    }
  }
}

}  // namespace kzq
