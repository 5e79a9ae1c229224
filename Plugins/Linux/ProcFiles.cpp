/*
 * Turns the text files, links and folders below one process root into plain values. Paths are
 * built from the root and a process number; the result is then read as bytes, followed as a link
 * or listed as a folder, while the parsers work on bytes already in memory and touch no file. A
 * failed open or read comes back as an empty optional, so callers can tell it from an empty
 * result. The root is the only state kept between calls.
 */
#include "ProcFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kzq::linuxinfo {

const std::string& ProcRoot() {
  // Worked out once, at the first call: a later change of the variable has no effect. A variable
  // set to nothing counts as unset.
  static const std::string root = [] {
    const char* r = std::getenv("KZQ_PROC_ROOT");
    return std::string(r != nullptr && *r != '\0' ? r : "/proc");
  }();
  return root;
}

std::string ProcPath(int pid, std::string_view name) {
  std::string p = ProcRoot() + "/" + std::to_string(pid);
  if (!name.empty()) {
    p += "/";
    p += name;
  }
  return p;
}

namespace {

// Reads the next blank-separated field as text.
std::string_view NextField(std::string_view& s) {
  // Takes the field off the front of s, so repeated calls walk along the line: " 12 S" gives "12"
  // and leaves " S". At the end both the result and s are empty, and stay so on further calls.
  size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string_view::npos) {
    s = {};
    return {};
  }
  s.remove_prefix(b);
  size_t e = s.find_first_of(" \t\n");
  std::string_view f = s.substr(0, e);
  s.remove_prefix(e == std::string_view::npos ? s.size() : e);
  return f;
}

bool ToInt64(std::string_view f, int64_t& out) {
  // strtoll needs a terminated string, which a view does not promise, so the field is copied; the
  // limit of 30 leaves room in buf for the zero.
  if (f.empty() || f.size() > 30) return false;
  char buf[32];
  std::memcpy(buf, f.data(), f.size());
  buf[f.size()] = 0;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(buf, &end, 10);
  if (end == buf) return false;
  out = v;
  return true;
}

bool ToUInt64(std::string_view f, uint64_t& out) {
  if (f.empty() || f.size() > 30) return false;
  char buf[32];
  std::memcpy(buf, f.data(), f.size());
  buf[f.size()] = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(buf, &end, 10);
  if (end == buf) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<StatLine> ParseStatLine(std::string_view line) {
  size_t open = line.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  size_t firstClose = line.find(')', open + 1);
  if (firstClose == std::string_view::npos) return std::nullopt;
  StatLine s;
  s.name = std::string(line.substr(open + 1, firstClose - open - 1));
  size_t lastClose = line.rfind(')');
  // The fields begin after the ")" and one blank. In "7 (a)" the last ")" is at 4 and the size is
  // 5, so 6 > 5 returns the name alone; substr would throw for a start beyond the end.
  if (lastClose + 2 > line.size()) return s;
  std::string_view rest = line.substr(lastClose + 2);
  // Fields from the state on: state, parent, ..., threads (18th), ..., start time (20th).
  std::string_view fields[20];
  // A short line leaves the remaining views empty, and the checks below turn those down, so the
  // fields need no counting.
  for (auto& f : fields) f = NextField(rest);
  if (fields[0].size() != 1) return s;
  int64_t parent = 0, threads = 0;
  uint64_t start = 0;
  // The numbers go to locals first: either all of them reach the result or it keeps its defaults
  // with hasFields false.
  if (!ToInt64(fields[1], parent) || !ToInt64(fields[17], threads) || !ToUInt64(fields[19], start)) return s;
  s.state = fields[0][0];
  s.parent = static_cast<int32_t>(parent);
  s.threads = threads;
  s.startTicks = start;
  s.hasFields = true;
  return s;
}

const char* StateText(char state) {
  switch (state) {
    case 'D': return "Disk Sleep";
    case 'R': return "Running";
    case 'S': return "Sleeping";
    case 'T': return "Trace";
    case 'W': return "Writing pages";
    case 'Z': return "Zombie";
    default: return "?";
  }
}

std::optional<std::string> ReadFileBytes(const std::string& path, size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  data.resize(limit);
  size_t have = 0;
  // One read may bring fewer bytes than asked for, so it is repeated until the end of the file or
  // the limit. A longer file is cut at the limit without a sign of it.
  while (have < limit) {
    ssize_t n = read(fd, data.data() + have, limit - have);
    if (n < 0) {
      // A read broken off by a signal is tried again; another error gives up the bytes read so
      // far.
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  data.resize(have);
  return data;
}

std::optional<std::string> ReadLinkTarget(const std::string& path) {
  char buffer[300] = {};
  ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return std::nullopt;
  // readlink writes no closing zero, so the length comes from its result.
  return std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::pair<std::string, std::optional<std::string>>> ParseEnvironment(std::string_view data) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  while (!data.empty()) {
    size_t end = data.find('\0');
    std::string_view entry = data.substr(0, end);
    if (entry.empty()) break;
    // Only the first "=" splits, so a value may hold more of them: "A=b=c" gives "A" and "b=c".
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(std::string(entry), std::nullopt);
    } else {
      out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    // A last entry without its zero byte is kept. Going on would compute npos + 1, which is 0,
    // remove nothing and loop forever.
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::vector<std::pair<int32_t, std::string>>> OpenFiles(int pid) {
  const std::string folder = ProcPath(pid, "fd");
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return std::nullopt;
  // The listing's own handle, when the process lists itself: its target is
  // the folder being listed, compared whole.
  int ownHandle = -1;
  std::string ownTarget;
  if (pid == getpid()) {
    // opendir holds a descriptor of its own, which shows up in this very folder when the process
    // lists itself.
    ownHandle = dirfd(d);
    if (auto t = ReadLinkTarget(folder + "/" + std::to_string(ownHandle))) ownTarget = *t;
  }
  std::vector<std::pair<int32_t, std::string>> files;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    // Drops names that are not whole numbers, such as "." and "..".
    if (end == e->d_name || *end != '\0') continue;
    auto target = ReadLinkTarget(folder + "/" + e->d_name);
    // A descriptor may be closed between the listing and this read; it is skipped and the rest
    // still reported.
    if (!target) continue;
    if (n == ownHandle && *target == ownTarget) continue;
    files.emplace_back(static_cast<int32_t>(n), *target);
  }
  closedir(d);
  return files;
}

std::optional<std::vector<int32_t>> ProcessIDs() {
  DIR* d = opendir((ProcRoot() + "/").c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<int32_t> ids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    // "self" has no digits, "12a" has a rest and "0" is not above 0, so all three are dropped.
    if (end == e->d_name || *end != '\0' || n <= 0) continue;
    if (!IsDirectory(ProcRoot() + "/" + e->d_name)) continue;
    ids.push_back(static_cast<int32_t>(n));
  }
  closedir(d);
  return ids;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as one; a path that cannot be examined does
  // not.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kzq::linuxinfo
