// Undoing the backslash escapes of MySQL string literals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kzq::strings {

// A backslash and the byte after it become one byte (\" \% \' \0 \Z \\ \_
// \b \n \r \t); any other escape keeps both bytes, and a last lone backslash
// stays. Returns the length written, at most n.
size_t DecodeMySQLInto(const unsigned char* bytes, size_t n, unsigned char* out);
std::string DecodeMySQL(std::string_view bytes);

}  // namespace kzq::strings
