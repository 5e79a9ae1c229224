#include "Darwin/Volumes.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kzq::darwin {
namespace {

int Fail(int error) {
  errno = error;
  return -1;
}

int Store(const char* found, char* name, std::size_t size) {
  std::size_t length = std::strlen(found);
  if (length == 0) return Fail(ENODEV);
  if (length + 1 > size) return Fail(ERANGE);
  std::memcpy(name, found, length + 1);
  return 0;
}

const char* LastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The block device with this number, from the link sysfs keeps for it.
// 1 when found, 0 when there is none, -1 on error.
int FromSysfs(unsigned major, unsigned minor, char* name, std::size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major, minor);
  char target[PATH_MAX];
  ssize_t length = ::readlink(path, target, sizeof target - 1);
  if (length < 0) return errno == ENOENT ? 0 : -1;
  target[length] = '\0';
  return Store(LastComponent(target), name, size) == 0 ? 1 : -1;
}

// Undoes the octal escapes (\040 for a blank) of a mountinfo field, in place.
void Unescape(char* text) {
  char* out = text;
  for (const char* in = text; *in != '\0';) {
    if (in[0] == '\\' && in[1] >= '0' && in[1] <= '7' && in[2] >= '0' && in[2] <= '7' &&
        in[3] >= '0' && in[3] <= '7') {
      *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
      in += 4;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

// The device a mount with this number names as its source, when that is a
// device file. Lines: id parent major:minor root mount-point options
// [optional fields] - type source super-options.
int FromMountInfo(unsigned major, unsigned minor, char* name, std::size_t size) {
  std::FILE* file = std::fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) return errno == ENOENT ? 0 : -1;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "%u:%u", major, minor);
  char line[4096];
  int result = 0;
  while (result == 0 && std::fgets(line, sizeof line, file) != nullptr) {
    char* save = nullptr;
    ::strtok_r(line, " \n", &save);                   // id
    ::strtok_r(nullptr, " \n", &save);                // parent
    const char* number = ::strtok_r(nullptr, " \n", &save);
    if (number == nullptr || std::strcmp(number, wanted) != 0) continue;
    const char* field = nullptr;
    while ((field = ::strtok_r(nullptr, " \n", &save)) != nullptr && std::strcmp(field, "-") != 0) {
    }
    if (field == nullptr || ::strtok_r(nullptr, " \n", &save) == nullptr) continue;  // type
    char* source = ::strtok_r(nullptr, " \n", &save);
    if (source == nullptr) continue;
    Unescape(source);
    if (std::strncmp(source, "/dev/", 5) != 0) continue;
    // /dev/mapper/root and /dev/disk/by-uuid/... lead to the kernel's name.
    char resolved[PATH_MAX];
    const char* device = ::realpath(source, resolved) != nullptr ? resolved : source;
    result = Store(LastComponent(device), name, size) == 0 ? 1 : -1;
  }
  int saved = errno;
  std::fclose(file);
  errno = saved;
  return result;
}

}  // namespace

int VolumeDeviceName(const char* path, char* name, std::size_t size) noexcept {
  if (path == nullptr || (name == nullptr && size != 0)) return Fail(EFAULT);
  struct ::stat st{};
  if (::stat(path, &st) != 0) return -1;
  const unsigned major = ::major(st.st_dev);
  const unsigned minor = ::minor(st.st_dev);
  int found = FromSysfs(major, minor, name, size);
  if (found == 0) found = FromMountInfo(major, minor, name, size);
  if (found < 0) return -1;
  if (found == 0) return Fail(ENODEV);
  return 0;
}

bool FindWholeMedia(const char*, WholeMedia&) noexcept {
  errno = ENOENT;
  return false;
}

}  // namespace kzq::darwin
