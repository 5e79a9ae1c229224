// File streams: TextOutputStream for text lines, BinaryStream for bytes.
// A nil item raises NilObjectException; a failure to open, write or read
// raises IOException with errno as ErrorNumber and the system's text as Message.
// Writes go straight to the file (no buffering in the process), one write
// call per Write or WriteLine, so an appended line is never torn.
#pragma once

#include <cstdint>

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

 private:
  explicit TextOutputStream(int fd);
  void WriteBytes(std::string_view bytes);
  int fd_ = -1;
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

}  // namespace kzq
