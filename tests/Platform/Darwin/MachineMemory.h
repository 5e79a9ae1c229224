// The machine's memory as the kernel reports it, for the tests to compare
// with. (sysconf's figure is wrong in 32-bit programs under qemu-user on
// machines with more than 4 GiB.)
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kzq::test {

inline std::uint64_t MachineMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemTotal:") return kib * 1024;
    meminfo.ignore(256, '\n');
  }
  return 0;
}

}  // namespace kzq::test
