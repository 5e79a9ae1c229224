/*
 * Checks that VolumeDeviceName turns a path into the name of its block device, and that
 * FindWholeMedia finds nothing. The name is verified through sysfs: the number SysfsNumber reads
 * for it must be the one stat gives for the same file.
 */
#include "Darwin/Volumes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace kzq::darwin;

// Gives the device's numbers as text such as 8:1, or an empty string if the entry cannot be opened
// or read.
std::string SysfsNumber(const std::string& device) {
  char text[64] = {};
  std::FILE* file = std::fopen(("/sys/class/block/" + device + "/dev").c_str(), "r");
  if (file == nullptr) return "";
  if (std::fgets(text, sizeof text, file) == nullptr) text[0] = '\0';
  std::fclose(file);
  text[std::strcspn(text, "\n")] = '\0';
  return text;
}

TEST(Volumes, AFileOnABlockDeviceNamesThatDevice) {
  // The test program itself lies on the volume of the build.
  char path[4096] = {};
  // readlink adds no zero byte; the byte held back in the zeroed array ends the path.
  ASSERT_GT(::readlink("/proc/self/exe", path, sizeof path - 1), 0);
  struct ::stat st{};
  ASSERT_EQ(::stat(path, &st), 0);
  char name[kDeviceNameSize];
  errno = 0;
  int result = VolumeDeviceName(path, name, sizeof name);
  if (result != 0 && errno == ENODEV) GTEST_SKIP() << path << " is not on a block device here";
  ASSERT_EQ(result, 0);
  EXPECT_NE(std::strlen(name), 0u);
  EXPECT_EQ(std::strchr(name, '/'), nullptr);
  const std::string number = SysfsNumber(name);
  EXPECT_FALSE(number.empty()) << name << " is a block device the kernel knows";
  // Major 0 means a number not tied to a device, as some file systems report, so it could not
  // match sysfs.
  if (::major(st.st_dev) != 0) {
    EXPECT_EQ(number, std::to_string(::major(st.st_dev)) + ":" + std::to_string(::minor(st.st_dev)));
  }

  // Room for the ending zero byte alone, so no device name fits.
  char tiny[1];
  errno = 0;
  EXPECT_EQ(VolumeDeviceName(path, tiny, sizeof tiny), -1);
  EXPECT_EQ(errno, ERANGE);
}

TEST(Volumes, FilesWithoutABlockDeviceOrPathGiveErrors) {
  struct Case {
    const char* path;
    int error;
  };
  const Case cases[] = {
      {"/proc/self/status", ENODEV},
      {"/no/such/file/kzq", ENOENT},
      {nullptr, EFAULT},
  };
  for (const Case& c : cases) {
    char name[kDeviceNameSize] = "unchanged";
    errno = 0;
    EXPECT_EQ(VolumeDeviceName(c.path, name, sizeof name), -1);
    EXPECT_EQ(errno, c.error) << (c.path ? c.path : "null");
    EXPECT_STREQ(name, "unchanged");
  }
}

TEST(Volumes, ThereIsNoMedia) {
  char device[kDeviceNameSize] = "sda";
  // The result is not needed: if the call fails, device still holds "sda".
  VolumeDeviceName("/etc/passwd", device, sizeof device);
  for (const char* name : {static_cast<const char*>(device), "sda", "", "no-such-device"}) {
    WholeMedia media;
    errno = 0;
    EXPECT_FALSE(FindWholeMedia(name, media)) << name;
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(media.className, "");
  }
}

}  // namespace
