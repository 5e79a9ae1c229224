/*
 * Reads and writes files through system descriptors that the stream objects own, and replaces
 * files whole by way of a temporary one. The streams get their descriptors from OpenFile, and a
 * failed system call is raised by RaiseIO as an IOException that carries the error number. In the
 * streams a descriptor of -1 means closed, so closing twice does nothing. A replacement goes
 * through Create, any number of writes, then one commit, which syncs the temporary file and
 * renames it over the target; until that rename the target is untouched. The commits beside the
 * loop use helpers that return error numbers instead of throwing, and hand the outcome to a
 * callback.
 */
#include "Library/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "Host/CLocale.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {

// The message of an IOException for what failed and the system's error.
std::string IOText(int error, const std::string& what) { return what + ": " + ErrorText(error); }

[[noreturn]] void RaiseIO(int error, const std::string& what) { throw IOException(String(IOText(error, what)), error); }

// The caller owns the returned descriptor. O_CLOEXEC keeps it out of programs the process starts;
// mode counts only with O_CREAT, and the umask still takes its bits away.
int OpenFile(const Ref<FolderItem>& file, int flags, mode_t mode = 0666) {
  const std::string& path = file->Path();  // nil raises NilObjectException
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseIO(errno, "Cannot open \"" + path + "\"");
  return fd;
}

// Writes all of bytes, at *offset (moved past them) when given, else where fd
// stands. 0, or the error number.
int TryWriteAll(int fd, std::string_view bytes, int64_t* offset) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // One call may take only part of the bytes: of 10 it may write 6, and the next round then
    // writes 4 from p + 6. pwrite does not move the descriptor's own position, so the caller's
    // offset is the only record of where it stands.
    ssize_t n = offset != nullptr ? ::pwrite(fd, p, left, *offset) : ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // After a failure *offset already stands past the bytes that did get written.
      return errno;
    }
    p += n;
    left -= size_t(n);
    if (offset != nullptr) *offset += n;
  }
  return 0;
}

void WriteAll(int fd, std::string_view bytes, int64_t* offset) {
  if (const int error = TryWriteAll(fd, bytes, offset); error != 0) RaiseIO(error, "Cannot write");
}

}  // namespace

// Text output.

TextOutputStream::TextOutputStream(int fd) : fd_(fd), delimiter_(EndOfLine()) {}

TextOutputStream::~TextOutputStream() {
  if (fd_ >= 0) ::close(fd_);
}

// With O_APPEND the system puts each write at the file's current end, even when another process
// has lengthened the file meanwhile. The path is kept for StillAtPath.
Ref<TextOutputStream> TextOutputStream::Append(const Ref<FolderItem>& file) {
  Ref<TextOutputStream> stream =
      Ref<TextOutputStream>::Adopt(new TextOutputStream(OpenFile(file, O_WRONLY | O_APPEND | O_CREAT)));
  stream->path_ = file->Path();
  return stream;
}

Ref<TextOutputStream> TextOutputStream::Create(const Ref<FolderItem>& file) {
  Ref<TextOutputStream> stream =
      Ref<TextOutputStream>::Adopt(new TextOutputStream(OpenFile(file, O_WRONLY | O_CREAT | O_TRUNC)));
  stream->path_ = file->Path();
  return stream;
}

// Writes all of the bytes, or tries to leave the file as it was before the call and raises.
void TextOutputStream::WriteBytes(std::string_view bytes) {
  if (fd_ < 0) throw IOException("The stream is closed.", EBADF);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept now, because lseek and ftruncate below may overwrite errno.
      const int error = errno;
      // A full disk or a file-size limit may have taken the first part of
      // the text: it goes again, so that the file never ends in a torn line
      // that the next one would be glued to. The stream writes at the end of
      // its file, which now ends with what this call wrote.
      if (const size_t written = bytes.size() - left; written > 0) {
        // If the file had 100 bytes and 12 of 30 were written, the position is 112 and the file is
        // cut back to 100. The position must go back as well: a stream from Create has no
        // O_APPEND, and its next write at 112 would leave a gap of zero bytes.
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        // On a pipe or terminal lseek gives -1, which fails this test: what was written there
        // cannot be taken back.
        if (end >= static_cast<off_t>(written) && ::ftruncate(fd_, end - static_cast<off_t>(written)) == 0) {
          ::lseek(fd_, end - static_cast<off_t>(written), SEEK_SET);
        }
      }
      RaiseIO(error, "Cannot write");
    }
    p += n;
    left -= size_t(n);
  }
}

// Tells whether the path still leads to the file this stream writes to. It is false once the file
// was deleted, renamed away or replaced by another of the same name, and for a stream that is
// closed or has no path.
bool TextOutputStream::StillAtPath() const {
  if (fd_ < 0 || path_.empty()) return false;
  struct stat open, named;
  if (::fstat(fd_, &open) != 0 || open.st_nlink == 0) return false;
  if (::stat(path_.c_str(), &named) != 0) return false;
  // An inode number is unique only within its device, so both must agree.
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {
// When the text or the stream has no encoding, there is nothing to convert from or to, and the
// bytes go out as they are.
std::string Encoded(const String& text, TextEncoding encoding) {
  if (text.Encoding().IsNil() || encoding.IsNil()) return std::string(text.Bytes());
  return std::string(ConvertEncoding(text, encoding).Bytes());
}
}  // namespace

void TextOutputStream::Write(const String& text) { WriteBytes(Encoded(text, encoding_)); }

// Text and delimiter go out in one WriteBytes call, so a failure takes back both and no line is
// left without its ending.
void TextOutputStream::WriteLine(const String& text) {
  WriteBytes(Encoded(text, encoding_) + Encoded(delimiter_, encoding_));
}

// The object holds no buffer of its own: the system has the bytes since write, and this asks it to
// put them on the disk.
void TextOutputStream::Flush() {
  if (fd_ >= 0) ::fdatasync(fd_);
}

void TextOutputStream::Close() {
  if (fd_ >= 0) {
    // The descriptor is given up before anything is raised. Otherwise the destructor would close
    // the number a second time, when it may already belong to another file.
    const int rc = ::close(fd_);
    fd_ = -1;
    // Linux frees the descriptor even when close reports EINTR, so that is neither retried nor
    // raised.
    if (rc != 0 && errno != EINTR) RaiseIO(errno, "Cannot close");
  }
}

KZQ_DEFINE_TYPE(TextOutputStream, "TextOutputStream", KZQ_GETTER("Delimiter", Delimiter))

// Binary streams.

BinaryStream::BinaryStream(int fd, bool writable) : fd_(fd), writable_(writable) {}

BinaryStream::~BinaryStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Opening a folder for reading succeeds on Linux, so it has to be recognised afterwards; with
// O_RDWR the open itself fails.
Ref<BinaryStream> BinaryStream::Open(const Ref<FolderItem>& file, bool readWrite) {
  const int fd = OpenFile(file, readWrite ? O_RDWR : O_RDONLY);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    RaiseIO(EISDIR, "Cannot open \"" + file->Path() + "\"");
  }
  return Ref<BinaryStream>::Adopt(new BinaryStream(fd, readWrite));
}

Ref<BinaryStream> BinaryStream::Create(const Ref<FolderItem>& file, bool overwrite) {
  const std::string& path = file->Path();
  // Without overwrite, O_EXCL makes the open fail when the name exists, in the same step that
  // would create it.
  int flags = O_RDWR | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
  if (!file->FollowsLinks()) {
    // The item is the link itself: a link of that name is replaced, never
    // written through.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (!overwrite) RaiseIO(EEXIST, "Cannot create \"" + path + "\"");
      if (::unlink(path.c_str()) != 0) RaiseIO(errno, "Cannot replace \"" + path + "\"");
    }
    // Should a link take the name again after the check, the open fails instead of following it.
    flags |= O_NOFOLLOW;
  }
  return Ref<BinaryStream>::Adopt(new BinaryStream(OpenFile(file, flags), true));
}

void BinaryStream::Check() const {
  if (fd_ < 0) throw IOException("The stream is closed.", EBADF);
}

// Asked of the system each time, so growth or truncation by others is seen.
int64_t BinaryStream::Length() const {
  Check();
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseIO(errno, "Cannot read the length");
  return int64_t(st.st_size);
}

// Reads at position_ and moves it by what was read. The count is cut to what is left: in a 10-byte
// file at position 7, a count of 5 gives 3 bytes. At or past the end, or for a count of zero or
// less, the result is empty. A read error raises and leaves the position where it was.
String BinaryStream::Read(int64_t count, TextEncoding encoding) {
  Check();
  if (count <= 0) return String();
  const int64_t left = Length() - position_;
  if (left <= 0) return String();
  if (count > left) count = left;
  std::string buffer(size_t(count), '\0');
  size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::pread(fd_, buffer.data() + got, buffer.size() - got, position_ + int64_t(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIO(errno, "Cannot read");
    }
    // The file became shorter after its length was taken; what was read so far is returned.
    if (n == 0) break;
    got += size_t(n);
  }
  buffer.resize(got);
  position_ += int64_t(got);
  return String::FromBytes(buffer, encoding);
}

String BinaryStream::ReadAll() { return Read(Length() - position_); }

// Writes over what stands at position_, which Read shares, so a read after a write goes on behind
// the written bytes.
void BinaryStream::Write(const String& bytes) {
  Check();
  if (!writable_) throw IOException("The stream is open for reading only.", EBADF);
  WriteAll(fd_, bytes.Bytes(), &position_);
}

// At the end of the file it gives 0, the same as for a zero byte; only Position against Length
// tells them apart.
uint8_t BinaryStream::ReadByte() {
  String b = Read(1);
  return b.IsEmpty() ? 0 : static_cast<uint8_t>(b.Bytes()[0]);
}

int32_t BinaryStream::ReadInt32() {
  String b = Read(4);
  // The position has still moved past the one to three bytes that were read.
  if (b.ByteLength() < 4) return 0;
  uint8_t x[4];
  std::memcpy(x, b.Bytes().data(), 4);
  // The bytes 01 02 00 00 give 513 in little-endian order and 16908288 in big-endian. They are
  // widened to unsigned first, since shifting a high byte by 24 in a signed int could overflow.
  uint32_t v = LittleEndian ? uint32_t(x[0]) | uint32_t(x[1]) << 8 | uint32_t(x[2]) << 16 | uint32_t(x[3]) << 24
                            : uint32_t(x[3]) | uint32_t(x[2]) << 8 | uint32_t(x[1]) << 16 | uint32_t(x[0]) << 24;
  return int32_t(v);
}

void BinaryStream::WriteInt32(int32_t value) {
  const uint32_t v = uint32_t(value);
  char x[4];
  // Byte i holds bits 8i to 8i + 7 of the value: 513 becomes 01 02 00 00, or 00 00 02 01 when
  // big-endian.
  for (int i = 0; i < 4; ++i) x[LittleEndian ? i : 3 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  Write(String::FromBytes(std::string_view(x, 4)));
}

void BinaryStream::Flush() {
  if (fd_ >= 0) ::fdatasync(fd_);
}

void BinaryStream::Close() {
  if (fd_ >= 0) {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) RaiseIO(errno, "Cannot close");
  }
}

KZQ_DEFINE_TYPE(BinaryStream, "BinaryStream", KZQ_GETTER("Position", Position), KZQ_GETTER("Length", Length),
                KZQ_PROPERTY(LittleEndian))

// Files replaced whole.

namespace {

// The process's umask, read without changing it.
mode_t CurrentUmask() {
  // The umask call can only read the mask by setting another, which would affect files that other
  // threads create at that moment.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is octal, and strtoul skips the blanks after the colon.
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  }
  return 022;
}

// "/a/b" gives "/a", and "/a" gives "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is the name.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A name for the temporary file that no entry of the folder has.
std::string TemporaryName() {
  // One generator per thread, as it has no lock of its own. The name is only random, not checked
  // against the folder: callers create it exclusively and try another on EEXIST.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, ".kzq-replace-%016llx", static_cast<unsigned long long>(random()));
  return buffer;
}

// Copies length bytes of source from offset to where fd stands: by the
// kernel where the two file systems allow it, else through a buffer. 0, or
// the error number with the step that failed in what. Runs beside the loop.
int CopyRange(int source, int64_t offset, int64_t length, int fd, const char*& what) {
  constexpr size_t kChunk = 1 << 20;
  auto failed = [&what](const char* step, int error) {
    what = step;
    return error;
  };
  off_t in = off_t(offset);
  int64_t left = length;
  bool byKernel = true;
  std::unique_ptr<char[]> buffer;
  while (left > 0) {
    if (byKernel) {
      // The kernel moves in itself and leaves the source's own position alone; fd's position moves
      // with the bytes. If the copy has to change to the buffer midway, both are already right for
      // going on.
      const ssize_t n = ::copy_file_range(source, &in, fd, nullptr, size_t(std::min<int64_t>(left, 1 << 30)), 0);
      if (n > 0) {
        left -= n;
      } else if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        byKernel = false;  // not between these files (or nothing more to read: found out below)
      } else if (errno != EINTR) {
        return failed("Cannot write", errno);
      }
      continue;
    }
    if (!buffer) buffer = std::make_unique<char[]>(kChunk);
    const ssize_t n = ::pread(source, buffer.get(), size_t(std::min<int64_t>(left, int64_t(kChunk))), in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("Cannot read", errno);
    if (n == 0) return failed("Cannot read", EIO);  // the source is shorter than said
    if (const int error = TryWriteAll(fd, std::string_view(buffer.get(), size_t(n)), nullptr); error != 0) {
      return failed("Cannot write", error);
    }
    in += n;
    left -= n;
  }
  return 0;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(int fd, int folderFd, std::string target, std::string tempName, int32_t mode)
    : file_{fd, folderFd, std::move(target), std::move(tempName), mode} {}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

// Returns 0 or the error number, with the failed step in what. On failure it leaves descriptors
// and temporary name in place, so the caller must follow with Abandon.
int AtomicFileWriter::Replacement::Commit(const char*& what) {
  auto failed = [&what](const char* step) {
    what = step;
    return errno;
  };
  // The contents must be on disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file. The final mode is set only now, so until here the file is open to
  // its owner alone.
  if (::fchmod(fd, mode_t(mode)) != 0 || ::fsync(fd) != 0) return failed("Cannot write");
  if (tempName.empty()) {
    // Give the unnamed file a name, then move it over the target.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 16 && tempName.empty(); ++attempt) {
      const std::string candidate = TemporaryName();
      // linkat cannot replace an existing name, which is why the file gets a temporary one first
      // and is renamed after.
      if (::linkat(AT_FDCWD, self, folderFd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        tempName = candidate;
      } else if (errno != EEXIST) {
        return failed("Cannot write");
      }
    }
    if (tempName.empty()) return failed("Cannot write");
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return failed("Cannot close");
  // The rename swaps the files in one step: whoever opens the path gets the old file or the
  // complete new one. Both names are relative to folderFd, so they stay in the folder opened at
  // Create even if that is moved. A link at the target is itself replaced.
  if (::renameat(folderFd, tempName.c_str(), folderFd, BaseName(target).c_str()) != 0) return failed("Cannot replace");
  // The temporary name is gone, so a later Abandon must not try to remove it.
  tempName.clear();
  ::fsync(folderFd);  // the new entry itself on disk; a failure here loses nothing written
  ::close(folderFd);
  folderFd = -1;
  return 0;
}

// Can be called at any time and repeatedly, since each part is reset once released; after a
// successful Commit it finds nothing to do. An unnamed file vanishes with its descriptor, a named
// one is unlinked, which needs folderFd still open. The target's path stays for error messages.
void AtomicFileWriter::Replacement::Abandon() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  if (!tempName.empty() && folderFd >= 0) ::unlinkat(folderFd, tempName.c_str(), 0);
  tempName.clear();
  if (folderFd >= 0) {
    ::close(folderFd);
    folderFd = -1;
  }
}

Ref<AtomicFileWriter> AtomicFileWriter::Create(const Ref<FolderItem>& target) {
  const std::string& path = target->Path();  // nil raises NilObjectException
  if (path == "/") RaiseIO(EISDIR, "Cannot create \"" + path + "\"");
  const std::string name = BaseName(path);
  const std::string folder = FolderOf(path);
  // fchmod in Commit ignores the umask, so it is applied here: 022 gives 0644 for a new file.
  int32_t mode = int32_t(0666 & ~CurrentUmask());
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) RaiseIO(EISDIR, "Cannot create \"" + path + "\"");
    if (S_ISREG(st.st_mode)) {
      // A rename needs write permission on the folder only, so without this test a read-only file
      // would be replaced.
      if (::access(path.c_str(), W_OK) != 0) RaiseIO(errno, "Cannot create \"" + path + "\"");
      mode = int32_t(st.st_mode & 07777);
    }
  } else if (errno != ENOENT) {
    RaiseIO(errno, "Cannot create \"" + path + "\"");
  }
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) RaiseIO(errno, "Cannot create \"" + path + "\"");
  // An unnamed file first: nothing is left behind if the process dies. It is
  // given its name at Commit through /proc, so only where /proc is there.
  int fd = -1;
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  } else {
    // Sends a system without /proc down the same way as a file system without unnamed files.
    errno = EOPNOTSUPP;
  }
  std::string tempName;
  if (fd < 0) {
    // These errors mean that unnamed files are not supported here, and a named one is tried;
    // others would stop that too and are raised.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      const int error = errno;
      ::close(folderFd);
      RaiseIO(error, "Cannot create \"" + path + "\"");
    }
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      // A name that is set tells Commit that the file needs no link, and Abandon that there is an
      // entry to remove.
      tempName = TemporaryName();
      fd = ::openat(folderFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      const int error = errno;
      ::close(folderFd);
      RaiseIO(error, "Cannot create \"" + path + "\"");
    }
  }
  return Ref<AtomicFileWriter>::Adopt(new AtomicFileWriter(fd, folderFd, path, tempName, mode));
}

void AtomicFileWriter::Check() const {
  if (file_.fd < 0) throw IOException("The file is closed.", EBADF);
}

void AtomicFileWriter::Write(std::string_view bytes) {
  Check();
  WriteAll(file_.fd, bytes, nullptr);
  // Reached only when all the bytes were written, so a failed write does not count, even in part.
  written_ += int64_t(bytes.size());
}

// The rename is the last step that can fail it, so after an exception the target is still the old
// file. The writer is closed either way and cannot be committed again.
void AtomicFileWriter::Commit() {
  Check();
  const char* what = nullptr;
  if (const int error = file_.Commit(what)) {
    const std::string target = file_.target;
    Abandon();
    RaiseIO(error, std::string(what) + " \"" + target + "\"");
  }
}

void AtomicFileWriter::CommitCopyBeside(int source, int64_t offset, int64_t length,
                                        std::function<void(int32_t error, const String& message)> done) {
  Check();
  // What is wrong before the work starts is raised here, in the caller; later failures reach done.
  if (offset < 0 || length < 0) RaiseIO(EINVAL, "Cannot read");
  // A descriptor of its own, so that the bytes copied are the source's
  // whatever the caller does with its descriptor meanwhile.
  const int own = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (own < 0) RaiseIO(errno, "Cannot read");
  // The copy goes behind anything Write has put in the file already. The duplicate shares its
  // position with the caller's descriptor, which does no harm, as CopyRange reads at offsets of
  // its own.
  CommitBesideAfter(
      [own, offset, length](int fd, const char*& what) {
        const int error = CopyRange(own, offset, length, fd, what);
        ::close(own);
        return error;
      },
      std::move(done));
}

void AtomicFileWriter::CommitBeside(std::string bytes, std::function<void(int32_t error, const String& message)> done) {
  Check();
  CommitBesideAfter(
      // A failure is told as Write's would be (what left nil: no target named).
      [bytes = std::move(bytes)](int fd, const char*&) { return TryWriteAll(fd, bytes, nullptr); },
      std::move(done));
}

// Has fill write the rest of the contents beside the loop, then commits and reports through done,
// which may be empty.
void AtomicFileWriter::CommitBesideAfter(std::function<int(int fd, const char*& what)> fill,
                                         std::function<void(int32_t error, const String& message)> done) {
  struct Job {
    Replacement file;
    std::function<int(int, const char*&)> fill;
    int error = 0;
    const char* what = nullptr;
  };
  // The job takes the file over, so the writer counts as closed at once and may be destroyed while
  // the work goes on. Both functions below share the job: the first leaves its result there for
  // the second.
  auto job = std::make_shared<Job>(Job{std::exchange(file_, Replacement{}), std::move(fill)});
  EventLoop::Main().RunBeside(
      [job] {
        job->error = job->fill(job->file.fd, job->what);
        job->fill = nullptr;  // what it holds goes here, beside the loop
        // A file that was not filled completely is never moved over the target.
        if (job->error == 0) job->error = job->file.Commit(job->what);
        if (job->error != 0) job->file.Abandon();
      },
      [job, done = std::move(done)] {
        if (!done) return;
        if (job->error == 0) return done(0, String());
        done(job->error, String(IOText(job->error, job->what != nullptr
                                                       ? std::string(job->what) + " \"" + job->file.target + "\""
                                                       : std::string("Cannot write"))));
      });
}

void AtomicFileWriter::Abandon() { file_.Abandon(); }

KZQ_DEFINE_TYPE(AtomicFileWriter, "AtomicFileWriter", KZQ_GETTER("TargetPath", TargetPath),
                KZQ_GETTER("BytesWritten", BytesWritten), KZQ_GETTER("IsOpen", IsOpen))

}  // namespace kzq
