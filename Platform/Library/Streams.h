// File streams: TextOutputStream for text lines, BinaryStream for bytes.
// A nil item raises NilObjectException; a failure to open, write or read
// raises IOException with errno as ErrorNumber and the system's text as Message.
// Writes go straight to the file (no buffering in the process), one write
// call per Write or WriteLine, so an appended line is never torn; a text
// output stream's Write or WriteLine that fails (a full disk, a file-size
// limit) takes back what it wrote of its text before it raises, so that the
// file holds the text whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Library/FolderItem.h"
#include "Library/Introspection.h"
#include "Library/Text.h"

namespace kzq {

class TextOutputStream : public Object {
  KZQ_OBJECT(TextOutputStream, Object)
  // Opens the file for appending, creating it when missing.
  static Ref<TextOutputStream> Append(const Ref<FolderItem>& file);
  // Creates the file, replacing one of that name.
  static Ref<TextOutputStream> Create(const Ref<FolderItem>& file);
  ~TextOutputStream() override;

  // Text is written in the stream's encoding (UTF-8 unless set); a text
  // without encoding is written as its bytes.
  void Write(const String& text);
  void WriteLine(const String& text);  // the text and Delimiter
  String Delimiter() const { return delimiter_; }
  void SetDelimiter(const String& d) { delimiter_ = d; }
  TextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TextEncoding e) { encoding_ = e; }
  void Flush();
  void Close();
  // Whether the open file is still the one its path names: false once it
  // was removed, or moved away (as a log rotation does) or replaced.
  bool StillAtPath() const;

 private:
  explicit TextOutputStream(int fd);
  void WriteBytes(std::string_view bytes);
  int fd_ = -1;
  std::string path_;
  String delimiter_;
  TextEncoding encoding_ = TextEncoding::UTF8();
};

class BinaryStream : public Object {
  KZQ_OBJECT(BinaryStream, Object)
  // Opens an existing file, for reading or for reading and writing.
  static Ref<BinaryStream> Open(const Ref<FolderItem>& file, bool readWrite = false);
  // Creates the file for reading and writing; an existing file is replaced
  // when overwrite is set and raises IOException otherwise.
  static Ref<BinaryStream> Create(const Ref<FolderItem>& file, bool overwrite = false);
  ~BinaryStream() override;

  int64_t Length() const;
  int64_t Position() const { return position_; }
  void SetPosition(int64_t p) { position_ = p < 0 ? 0 : p; }
  // End of the file ("EOF" is taken by the C library's macro).
  bool IsEOF() const { return position_ >= Length(); }
  // Up to count bytes from Position (fewer at the end); no encoding.
  String Read(int64_t count, TextEncoding encoding = TextEncoding::Nil());
  String ReadAll();  // from Position to the end
  void Write(const String& bytes);
  uint8_t ReadByte();
  int32_t ReadInt32();  // little-endian unless LittleEndian is cleared
  void WriteInt32(int32_t v);
  bool LittleEndian = true;
  void Flush();
  void Close();

 private:
  BinaryStream(int fd, bool writable);
  void Check() const;
  int fd_ = -1;
  bool writable_ = false;
  int64_t position_ = 0;
};

// A file written so that it replaces its target only once it is whole. The
// bytes go to a new temporary file in the target's folder (unnamed where the
// file system allows it), and Commit moves it over the target in one rename:
// until then the target keeps its old content, and a writer closed, dropped
// or failed before Commit leaves the target as it was and removes its
// temporary file. A link at the target is replaced, never written through;
// a replaced file's permission bits are kept, a new file gets 0666 less the
// process's umask. A target that is a folder (EISDIR) or an existing file
// that may not be written (EACCES) is refused at Create, as creating it with
// overwriting would be. Failures raise IOException with errno as ErrorNumber
// and the system's text in the Message.
class AtomicFileWriter : public Object {
  KZQ_OBJECT(AtomicFileWriter, Object)
  static Ref<AtomicFileWriter> Create(const Ref<FolderItem>& target);
  ~AtomicFileWriter() override;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void Write(std::string_view bytes);
  void Write(const String& bytes) { Write(bytes.Bytes()); }
  int64_t BytesWritten() const { return written_; }
  // Flushes the bytes to disk and renames them over the target. The writer
  // is done afterwards: a further Write or Commit raises IOException.
  void Commit();
  // Copies length bytes of the open file source from offset after what was
  // written, then commits as Commit does, on a thread beside the event loop
  // (EventLoop::RunBeside), so that a large file holds nothing up. The writer
  // is done at once; done runs on the loop afterwards with 0 and an empty
  // text once the target is replaced, or with the error number and the
  // message an IOException would carry (the target then stays as it was).
  // The copy is the kernel's (copy_file_range) where the file systems allow
  // it, else a read and write loop. The writer copies from a descriptor of
  // its own: the caller's may be closed at once. A source that cannot be
  // taken raises IOException here.
  void CommitCopyBeside(int source, int64_t offset, int64_t length,
                        std::function<void(int32_t error, const String& message)> done);
  // Writes bytes after what was written, then commits as Commit does, on a
  // thread beside the event loop, as CommitCopyBeside does and with the same
  // done: a small file too waits for the disk's flush beside the loop, never
  // on it. A failure to write the bytes is told as Write's would be. They
  // are the writer's own from here (and freed beside the loop).
  void CommitBeside(std::string bytes, std::function<void(int32_t error, const String& message)> done);
  // Drops what was written; the target stays as it was.
  void Abandon();
  bool IsOpen() const { return file_.fd >= 0; }
  String TargetPath() const { return String(file_.target); }

 private:
  // The file being written and where it goes, as plain descriptors and
  // names: what a commit beside the loop takes over.
  struct Replacement {
    int fd = -1;
    int folderFd = -1;
    std::string target;
    std::string tempName;  // empty while the temporary file has no name
    int32_t mode = 0;
    // Commit's steps without raising: 0 once the file has replaced its
    // target (its descriptors closed), else the error number, with the step
    // that failed in what (Abandon then cleans up).
    int Commit(const char*& what);
    // Closes the descriptors and removes the temporary file.
    void Abandon();
  };
  AtomicFileWriter(int fd, int folderFd, std::string target, std::string tempName, int32_t mode);
  void Check() const;
  // What the commits beside the loop share: the file is handed over, fill
  // writes the rest of its bytes into its descriptor beside the loop (0, or
  // the error number with the step that failed in what, or what left nil
  // for a write told as Write tells it), then it is committed there, and
  // done hears of it on the loop.
  void CommitBesideAfter(std::function<int(int fd, const char*& what)> fill,
                         std::function<void(int32_t error, const String& message)> done);
  Replacement file_;
  int64_t written_ = 0;
};

}  // namespace kzq
