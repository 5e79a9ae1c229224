/*
 * Reads small text files either whole into a caller's buffer or line by line in search of named
 * numbers, with one digit parser for both uses.
 */
#include "Darwin/ProcFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kzq::darwin::procfiles {

long ReadText(const char* path, char* buffer, std::size_t size) noexcept {
  if (size == 0) {
    errno = EINVAL;
    return -1;
  }
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t used = 0;
  while (used + 1 < size) {
    // A read may return less than was asked for, so the loop goes on until end of file or until
    // only the byte for the terminator is left.
    ssize_t n = ::read(fd, buffer + used, size - 1 - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the read's error is kept across it.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buffer[used] = '\0';
  return static_cast<long>(used);
}

bool ParseUnsigned(const char*& p, std::uint64_t& value) noexcept {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  std::uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    // There is no overflow check: a value above 2^64 - 1 wraps around.
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  value = v;
  return true;
}

bool ReadNamedNumbers(const char* path, NamedNumber* numbers, std::size_t count) noexcept {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char line[512];
  bool lineStart = true;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    bool atStart = lineStart;
    // A line longer than the buffer arrives in pieces; only the first piece
    // of a line can carry its key.
    lineStart = std::strchr(line, '\n') != nullptr;
    if (!atStart) continue;
    for (std::size_t i = 0; i < count; ++i) {
      NamedNumber& number = numbers[i];
      std::size_t keyLength = std::strlen(number.key);
      // An entry already found is passed over, so the first line with a number for its key wins.
      if (number.found || std::strncmp(line, number.key, keyLength) != 0) continue;
      const char* p = line + keyLength;
      // The character after the key must end it: "Active" matches "Active:" but not
      // "Active(anon):".
      if (*p == ':') {
        ++p;
      } else if (*p != ' ' && *p != '\t') {
        continue;
      }
      number.found = ParseUnsigned(p, number.value);
      break;
    }
  }
  std::fclose(file);
  return true;
}

}  // namespace kzq::darwin::procfiles
