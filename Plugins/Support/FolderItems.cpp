/*
 * Turns a host folder item into its native path and opens the file at that path as a stdio stream.
 * An rbPath holds the item locked, asks the host for the path on first request and converts it
 * through rbText, so the pointers its getters return must be used before it is destroyed.
 * OpenFolderItemFile takes the UTF-8 form and either calls fopen64 or builds a stream with
 * fopencookie, whose callbacks work on a plain descriptor. Failures reach the caller as null, 0 or
 * false.
 */
#include "Support/FolderItems.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Support/HostStrings.h"
#include "Support/Memory.h"

namespace {

constexpr int64_t kDefaultBufferSize = 0x100000;

// The string is a reference that the caller must give back with ReleaseString, as Text and
// NativePathInSystemEncoding do.
REALstring PathOf(REALfolderItem item) {
  auto path = KZQ_HOST(REALpathFromFolderItem);
  return item != nullptr && path != nullptr ? path(item) : nullptr;
}

void ReleaseString(REALstring s) {
  if (s == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockString)) unlock(s);
}

// A stream over a file descriptor whose buffer belongs to the stream: the C
// library ignores a buffer size given without a buffer, so the buffer is
// supplied, and freed when the stream is closed.
struct OwnedBufferFile {
  int fd;
  char* buffer;
};

// A signal that interrupts the read before any data arrives gives EINTR, which stdio would take
// for a stream error, so the read is repeated. End of file (0) and real errors (-1) pass through.
ssize_t CookieRead(void* cookie, char* to, size_t size) {
  auto* f = static_cast<OwnedBufferFile*>(cookie);
  for (;;) {
    ssize_t n = read(f->fd, to, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Repeats after partial writes and EINTR until all bytes are out. An error shows as a count below
// size: if 6 of 10 bytes are written and the next write fails, the result is 6. The count never
// goes negative, because fopencookie expects 0 and not -1 from a failed write.
ssize_t CookieWrite(void* cookie, const char* from, size_t size) {
  auto* f = static_cast<OwnedBufferFile*>(cookie);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(f->fd, from + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// fopencookie passes the offset in and expects the resulting position back in the same variable,
// so it is replaced only after a successful seek.
int CookieSeek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<OwnedBufferFile*>(cookie);
  off64_t at = lseek64(f->fd, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// Runs from fclose, after stdio has flushed its buffer through CookieWrite, which makes this the
// point where the buffer can be freed. The result of close is kept so that fclose can report it.
int CookieClose(void* cookie) {
  auto* f = static_cast<OwnedBufferFile*>(cookie);
  int result = close(f->fd);
  std::free(f->buffer);
  std::free(f);
  return result;
}

// Translates an fopen mode for open, since fopencookie opens nothing itself. Letters without a
// case here, such as 'b', are ignored; a first letter other than r, w or a gives -1.
int OpenFlags(const char* mode) {
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
  }
  for (const char* p = mode + 1; *p != '\0'; ++p) {
    // Only the access mode changes: "w+" becomes O_RDWR and keeps O_CREAT and O_TRUNC.
    if (*p == '+') flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
    if (*p == 'x') flags |= O_EXCL;
    if (*p == 'e') flags |= O_CLOEXEC;
  }
  return flags | O_LARGEFILE;
}

FILE* OpenWithOwnBuffer(const char* path, const char* mode, size_t bufferSize) {
  const int flags = OpenFlags(mode);
  if (flags < 0) return nullptr;
  // Both allocations come before open, so running out of memory cannot leave behind a file that
  // "w" has just created or truncated.
  auto* cookie = static_cast<OwnedBufferFile*>(std::calloc(1, sizeof(OwnedBufferFile)));
  char* buffer = static_cast<char*>(std::malloc(bufferSize));
  if (cookie == nullptr || buffer == nullptr) {
    std::free(cookie);
    std::free(buffer);
    return nullptr;
  }
  cookie->fd = open(path, flags, 0666);
  cookie->buffer = buffer;
  if (cookie->fd < 0) {
    std::free(cookie);
    std::free(buffer);
    return nullptr;
  }
  cookie_io_functions_t io = {&CookieRead, &CookieWrite, &CookieSeek, &CookieClose};
  FILE* stream = fopencookie(cookie, mode, io);
  if (stream == nullptr) {
    // The cookie already owns the descriptor and the buffer here, so the close callback releases
    // all three.
    CookieClose(cookie);
    return nullptr;
  }
  setvbuf(stream, buffer, _IOFBF, bufferSize);
  return stream;
}

}  // namespace

rbPath::rbPath(REALfolderItem i) : item(i), buffers{nullptr, nullptr, nullptr}, text(nullptr), next(nullptr) {
  if (item != nullptr) {
    if (auto lock = KZQ_HOST(REALLockObject)) lock(reinterpret_cast<REALobject>(item));
  }
}

rbPath::~rbPath() {
  delete text;
  text = nullptr;
  for (void*& b : buffers) {
    std::free(b);
    b = nullptr;
  }
  if (item != nullptr) {
    if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(reinterpret_cast<REALobject>(item));
    item = nullptr;
  }
}

// Makes the rbText once and keeps it for later getters. A failure is not remembered: the next call
// asks the host again.
rbText* rbPath::Text() {
  if (item == nullptr) return nullptr;
  if (text == nullptr) {
    REALstring path = PathOf(item);
    if (path == nullptr) return nullptr;
    text = new (std::nothrow) rbText(path);
    ReleaseString(path);
  }
  return text;
}

const char* rbPath::GetUTF8() {
  rbText* t = Text();
  return t != nullptr ? reinterpret_cast<const char*>(t->GetUTF8()) : nullptr;
}

const uint16_t* rbPath::GetUTF16() {
  rbText* t = Text();
  return t != nullptr ? reinterpret_cast<const uint16_t*>(t->GetUTF16()) : nullptr;
}

const uint32_t* rbPath::GetUTF32() {
  rbText* t = Text();
  return t != nullptr ? reinterpret_cast<const uint32_t*>(t->GetUTF32()) : nullptr;
}

int32_t rbPath::GetUTF32Length() {
  rbText* t = Text();
  return t != nullptr ? static_cast<int32_t>(t->GetUTF32Length()) : 0;
}

FILE* OpenFolderItemFile(REALfolderItem item, int64_t bufferSize, const char* mode) {
  if (item == nullptr || mode == nullptr) return nullptr;
  rbPath path(item);
  const char* native = path.GetUTF8();
  if (native == nullptr || *native == '\0') return nullptr;
  if (bufferSize < 0) return fopen64(native, mode);
  const int64_t size = bufferSize == 0 ? kDefaultBufferSize : bufferSize;
  // Matters where size_t has 32 bits: 0x100000000 would be cut to 0 by the cast below.
  if (static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
  return OpenWithOwnBuffer(native, mode, static_cast<size_t>(size));
}

FILE* OpenFolderItemForReading(REALfolderItem item, int64_t bufferSize) {
  return OpenFolderItemFile(item, bufferSize, "rb");
}

FILE* OpenFolderItemForWriting(REALfolderItem item, int64_t bufferSize) {
  return OpenFolderItemFile(item, bufferSize, "wb");
}

char* CopyFolderItemPath(REALfolderItem item) {
  if (item == nullptr) return nullptr;
  rbPath path(item);
  const char* native = path.GetUTF8();
  if (native == nullptr) return nullptr;
  const size_t n = std::strlen(native);
  // One byte more than strlen, so the memcpy takes the terminating zero along. The copy is needed
  // because native points into path, which ends with this function.
  auto* copy = static_cast<char*>(AllocateMemory(static_cast<int64_t>(n) + 1));
  if (copy != nullptr) std::memcpy(copy, native, n + 1);
  return copy;
}

// Only looks the method up and does not call it. A host without the lookup service gives false.
bool HasTrueItem(REALobject object) {
  auto load = KZQ_HOST(REALLoadObjectMethod);
  return object != nullptr && load != nullptr && load(object, "TrueItem(Index as integer) as Folderitem") != nullptr;
}

REALstring NativePathInSystemEncoding(REALfolderItem item) {
  REALstring path = PathOf(item);
  if (path == nullptr) return nullptr;
  auto encoding = KZQ_HOST(REALGetFontEncoding);
  auto convert = KZQ_HOST(REALConvertString);
  REALstring result = nullptr;
  if (encoding != nullptr && convert != nullptr) result = convert(path, encoding("System"));
  // The unconverted path is released whether or not a conversion took place; without either
  // service the result stays null.
  ReleaseString(path);
  return result;
}
