// Folder items: the native path of a host folder item in the text forms of
// rbText, and the item's file opened as a buffered standard I/O stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Support/HostInterface.h"

class rbText;

// Holds a folder item (locked) and makes its native path on first request.
class rbPath {
 public:
  explicit rbPath(REALfolderItem item);
  ~rbPath();
  rbPath(const rbPath&) = delete;
  rbPath& operator=(const rbPath&) = delete;

  // The path as zero-terminated UTF-8, UTF-16 or UTF-32, or null when no item
  // is held or the host gives no path.
  const char* GetUTF8();
  const uint16_t* GetUTF16();
  const uint32_t* GetUTF32();
  int32_t GetUTF32Length();  // code points; 0 without a path

  REALfolderItem item;
  void* buffers[3];  // heap buffers freed with the object
  rbText* text;      // the path, made on first request
  rbPath* next;      // read only by code that releases a whole list

 private:
  rbText* Text();
};

// The item's file as a stdio stream opened with `mode`, or null. A buffer
// size of 0 gives full buffering with 1 MiB, above 0 full buffering with that
// many bytes (the stream owns the buffer and frees it when closed), below 0
// the stream's default buffering. The caller closes it with fclose. A stream
// with a buffer of its own has no file descriptor (fileno gives -1).
FILE* OpenFolderItemFile(REALfolderItem item, int64_t bufferSize, const char* mode);
FILE* OpenFolderItemForReading(REALfolderItem item, int64_t bufferSize);
FILE* OpenFolderItemForWriting(REALfolderItem item, int64_t bufferSize);

// A copy of the native path as zero-terminated UTF-8 (free with FreeMemory), or null.
char* CopyFolderItemPath(REALfolderItem item);
// True when the object offers "TrueItem(Index as integer) as Folderitem".
bool HasTrueItem(REALobject object);
// The native path in the encoding of the "System" font; owned, nil without a path.
REALstring NativePathInSystemEncoding(REALfolderItem item);
