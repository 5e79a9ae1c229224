// Reading processes from the process file system. Every path goes through
// one root, "/proc" unless KZQ_PROC_ROOT names another (tests point it at
// fixtures).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzq::linuxinfo {

const std::string& ProcRoot();

// "<root>/<pid>/<name>" ("<root>/<pid>" for an empty name).
std::string ProcPath(int pid, std::string_view name = {});

// What a process's stat line gives.
struct StatLine {
  std::string name;       // between the first "(" and the first ")" after it
  bool hasFields = false; // the fields after the name could be read
  char state = 0;
  int32_t parent = 0;
  int64_t threads = 0;
  uint64_t startTicks = 0;  // clock ticks after boot
};

// Nothing when the line has no "(" and ")" pair. The fields are read after
// the last ")", so a name holding ")" cannot forge them.
std::optional<StatLine> ParseStatLine(std::string_view line);

// "Running", "Sleeping" ... or "?".
const char* StateText(char state);

// Up to `limit` bytes of a file; nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path, size_t limit);

// The target of a link, at most 299 bytes; nothing when it cannot be read.
std::optional<std::string> ReadLinkTarget(const std::string& path);

// Entries "KEY=VALUE" ended by zero bytes, up to the first empty entry or the
// end of the data. An entry without "=" has no value.
std::vector<std::pair<std::string, std::optional<std::string>>> ParseEnvironment(std::string_view data);

// The open descriptors of a process with their targets. For the calling
// process the handle of the listing itself is left out. Nothing when the
// folder cannot be opened.
std::optional<std::vector<std::pair<int32_t, std::string>>> OpenFiles(int pid);

// The decimal process IDs above 0 among the folders of the root.
std::optional<std::vector<int32_t>> ProcessIDs();

bool IsDirectory(const std::string& path);

}  // namespace kzq::linuxinfo
