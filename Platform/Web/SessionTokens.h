// Unguessable identifiers and tokens from the system's random source, and
// their comparison in constant time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kzq::web {

// `bytes` random bytes as lower-case hexadecimal digits.
std::string RandomHex(size_t bytes);
// `bytes` random bytes in URL-safe base64 without padding.
std::string RandomToken(size_t bytes = 32);
bool SameToken(std::string_view a, std::string_view b);

}  // namespace kzq::web
