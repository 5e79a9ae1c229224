/*
 * Turns bytes from OpenSSL's random generator into printable text, four or six bits to a
 * character, and compares two such texts without a running time that tells where they differ. A
 * failing generator ends in an exception, so no caller goes on with a partly filled value.
 */
#include "SessionTokens.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace kzq::web {

namespace {

std::vector<unsigned char> RandomBytes(size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("the random source failed");
  return bytes;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : RandomBytes(bytes)) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string RandomToken(size_t bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<unsigned char> data = RandomBytes(bytes);
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : data) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(buffer >> bits) & 63]);
    }
  }
  // Left-over bits are padded with zeros on the right: 32 bytes are 256 bits, which make 42
  // characters and leave 4 bits for a 43rd.
  if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

bool SameToken(std::string_view a, std::string_view b) {
  // An empty token matches nothing, not even another empty one, so a token that was never set
  // cannot be met by sending none.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kzq::web
