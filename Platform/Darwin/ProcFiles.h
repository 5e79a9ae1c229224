// Readers for the kernel's small text files under /proc and /sys, shared by
// the sources of this library. They allocate nothing and never throw, so the
// figures can be taken from inside a plug-in call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzq::darwin::procfiles {

// Reads at most size - 1 bytes of the file into buffer and terminates them
// with a zero byte. Returns the number of bytes read, or -1 with errno set.
long ReadText(const char* path, char* buffer, std::size_t size) noexcept;

// Skips blanks at p, then reads an unsigned decimal number and moves p past
// it. False when no digit follows the blanks.
bool ParseUnsigned(const char*& p, std::uint64_t& value) noexcept;

// One number wanted from a file of "key value" or "Key:   value unit" lines.
struct NamedNumber {
  const char* key;
  std::uint64_t value = 0;
  bool found = false;
};

// Walks the lines of the file once and fills every entry whose key begins a
// line, followed by a colon or a blank. False with errno set when the file
// cannot be opened; keys that do not occur keep found == false.
bool ReadNamedNumbers(const char* path, NamedNumber* numbers, std::size_t count) noexcept;

}  // namespace kzq::darwin::procfiles
