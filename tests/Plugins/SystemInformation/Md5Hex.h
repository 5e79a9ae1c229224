// The MD5 digest of a text in upper-case hexadecimal, made with OpenSSL
// beside the plug-in's own, for the tests to compare with.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace kzq::test {

inline std::string Md5Hex(const std::string& data) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

}  // namespace kzq::test
