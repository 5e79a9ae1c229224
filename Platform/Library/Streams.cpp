#include "Library/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {

[[noreturn]] void RaiseIO(int error, const std::string& what) {
  throw IOException(String(what + ": " + std::strerror(error)), error);
}

int OpenFile(const Ref<FolderItem>& file, int flags, mode_t mode = 0666) {
  const std::string& path = file->Path();  // nil raises NilObjectException
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseIO(errno, "Cannot open \"" + path + "\"");
  return fd;
}

void WriteAll(int fd, std::string_view bytes, int64_t* offset) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = offset != nullptr ? ::pwrite(fd, p, left, *offset) : ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIO(errno, "Cannot write");
    }
    p += n;
    left -= size_t(n);
    if (offset != nullptr) *offset += n;
  }
}

}  // namespace

// Text output.

TextOutputStream::TextOutputStream(int fd) : fd_(fd), delimiter_(EndOfLine()) {}

TextOutputStream::~TextOutputStream() {
  if (fd_ >= 0) ::close(fd_);
}

Ref<TextOutputStream> TextOutputStream::Append(const Ref<FolderItem>& file) {
  return Ref<TextOutputStream>::Adopt(new TextOutputStream(OpenFile(file, O_WRONLY | O_APPEND | O_CREAT)));
}

Ref<TextOutputStream> TextOutputStream::Create(const Ref<FolderItem>& file) {
  return Ref<TextOutputStream>::Adopt(new TextOutputStream(OpenFile(file, O_WRONLY | O_CREAT | O_TRUNC)));
}

void TextOutputStream::WriteBytes(std::string_view bytes) {
  if (fd_ < 0) throw IOException("The stream is closed.", EBADF);
  WriteAll(fd_, bytes, nullptr);
}

namespace {
std::string Encoded(const String& text, TextEncoding encoding) {
  if (text.Encoding().IsNil() || encoding.IsNil()) return std::string(text.Bytes());
  return std::string(ConvertEncoding(text, encoding).Bytes());
}
}  // namespace

void TextOutputStream::Write(const String& text) { WriteBytes(Encoded(text, encoding_)); }

void TextOutputStream::WriteLine(const String& text) {
  WriteBytes(Encoded(text, encoding_) + Encoded(delimiter_, encoding_));
}

void TextOutputStream::Flush() {
  if (fd_ >= 0) ::fdatasync(fd_);
}

void TextOutputStream::Close() {
  if (fd_ >= 0) {
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && errno != EINTR) RaiseIO(errno, "Cannot close");
  }
}

KZQ_DEFINE_TYPE(TextOutputStream, "TextOutputStream")

// Binary streams.

BinaryStream::BinaryStream(int fd, bool writable) : fd_(fd), writable_(writable) {}

BinaryStream::~BinaryStream() {
  if (fd_ >= 0) ::close(fd_);
}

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
  int flags = O_RDWR | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
  if (!file->FollowsLinks()) {
    // The item is the link itself: a link of that name is replaced, never
    // written through.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (!overwrite) RaiseIO(EEXIST, "Cannot create \"" + path + "\"");
      if (::unlink(path.c_str()) != 0) RaiseIO(errno, "Cannot replace \"" + path + "\"");
    }
    flags |= O_NOFOLLOW;
  }
  return Ref<BinaryStream>::Adopt(new BinaryStream(OpenFile(file, flags), true));
}

void BinaryStream::Check() const {
  if (fd_ < 0) throw IOException("The stream is closed.", EBADF);
}

int64_t BinaryStream::Length() const {
  Check();
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseIO(errno, "Cannot read the length");
  return int64_t(st.st_size);
}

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
    if (n == 0) break;
    got += size_t(n);
  }
  buffer.resize(got);
  position_ += int64_t(got);
  return String::FromBytes(buffer, encoding);
}

String BinaryStream::ReadAll() { return Read(Length() - position_); }

void BinaryStream::Write(const String& bytes) {
  Check();
  if (!writable_) throw IOException("The stream is open for reading only.", EBADF);
  WriteAll(fd_, bytes.Bytes(), &position_);
}

uint8_t BinaryStream::ReadByte() {
  String b = Read(1);
  return b.IsEmpty() ? 0 : static_cast<uint8_t>(b.Bytes()[0]);
}

int32_t BinaryStream::ReadInt32() {
  String b = Read(4);
  if (b.ByteLength() < 4) return 0;
  uint8_t x[4];
  std::memcpy(x, b.Bytes().data(), 4);
  uint32_t v = LittleEndian ? uint32_t(x[0]) | uint32_t(x[1]) << 8 | uint32_t(x[2]) << 16 | uint32_t(x[3]) << 24
                            : uint32_t(x[3]) | uint32_t(x[2]) << 8 | uint32_t(x[1]) << 16 | uint32_t(x[0]) << 24;
  return int32_t(v);
}

void BinaryStream::WriteInt32(int32_t value) {
  const uint32_t v = uint32_t(value);
  char x[4];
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

KZQ_DEFINE_TYPE(BinaryStream, "BinaryStream", KZQ_GETTER("Position", Position))

}  // namespace kzq
