// The storage behind a file: the block device of the volume that holds it,
// and the registry of storage media, which Linux does not have.
#pragma once

#include <cstddef>

namespace kzq::darwin {

// Room enough for any block device's name (the kernel's limit is 32 bytes).
inline constexpr std::size_t kDeviceNameSize = 64;

// The kernel's name of the block device holding the file at path, such as
// "sda2", "nvme0n1p1" or "dm-0", from the device number of the file's file
// system (/sys/dev/block); for file systems that number their volumes
// themselves, from the device that /proc/self/mountinfo names as their
// source. 0, or -1 with errno set: ENODEV when no block device lies behind
// the file (tmpfs, proc, network file systems), ERANGE when the name does not
// fit in size bytes with its zero byte, or the error of reaching the file.
int VolumeDeviceName(const char* path, char* name, std::size_t size) noexcept;

// A storage medium: the whole disc behind a device.
struct WholeMedia {
  char className[64] = {};  // the registry's class of the medium
};

// Looks up the whole disc behind a block device in the registry of storage
// media. Linux keeps no such registry, so there is never a medium: false,
// with errno ENOENT.
bool FindWholeMedia(const char* deviceName, WholeMedia& media) noexcept;

}  // namespace kzq::darwin
