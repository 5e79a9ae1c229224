// The record FileRecorder.cpp writes of a program's database files: the
// entries, and a reader of them.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kzq::consolo::test {

enum class RecordKind : uint32_t {
  Name = 0,        // file's name: the bytes
  Open = 1,        // offset: the open's flags
  Write = 2,       // offset, length and the bytes
  Truncate = 3,    // length: the new size
  FlushBegin = 4,  // a flush called
  FlushEnd = 5,    // it returned: length, its outcome (0 done)
  Rename = 6,      // file renamed to the bytes
  Remove = 7,      // file removed
};

struct RecordHead {
  uint32_t kind;
  uint32_t file;
  int64_t offset;
  int64_t length;
  int64_t nanoseconds;  // the monotonic clock's
};

struct RecordEntry {
  RecordKind kind;
  int file;
  int64_t offset, length, nanoseconds;
  std::string bytes;
};

struct FileRecord {
  std::vector<std::string> names;  // by file number
  std::vector<RecordEntry> entries;
};

inline FileRecord ReadFileRecord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no record at " + path);
  FileRecord record;
  RecordHead head{};
  while (in.read(reinterpret_cast<char*>(&head), sizeof head)) {
    RecordEntry entry{static_cast<RecordKind>(head.kind), static_cast<int>(head.file), head.offset, head.length,
                      head.nanoseconds, {}};
    const bool carries = entry.kind == RecordKind::Name || entry.kind == RecordKind::Write ||
                         entry.kind == RecordKind::Rename;
    if (carries) {
      entry.bytes.resize(static_cast<size_t>(head.length));
      if (!in.read(entry.bytes.data(), head.length)) throw std::runtime_error("a record cut short at " + path);
    }
    if (entry.kind == RecordKind::Name) {
      if (record.names.size() <= head.file) record.names.resize(head.file + 1);
      record.names[head.file] = entry.bytes;
      continue;
    }
    record.entries.push_back(std::move(entry));
  }
  return record;
}

}  // namespace kzq::consolo::test
