// Decoding of yEnc data: each byte stored as byte + 42, a critical one
// escaped as "=" and byte + 64 + 42.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kzq::strings {

// Every byte counts, line breaks included; an "=" that ends the data has no
// byte to escape and yields nothing. Returns the length written, at most n.
size_t DecodeYEncInto(const unsigned char* bytes, size_t n, unsigned char* out);
std::string DecodeYEnc(std::string_view bytes);

}  // namespace kzq::strings
