// SHA-0, the first Secure Hash Algorithm: SHA-1 without the one-bit rotation
// in its message schedule. Kept for the "SHA" digest of the OpenSSL plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzq {

inline constexpr size_t kSHA0DigestLength = 20;
inline constexpr size_t kSHA0BlockLength = 64;

struct SHA0_CTX {
  uint32_t h[5];
  uint64_t length;                        // bytes fed so far
  unsigned char block[kSHA0BlockLength];  // the pending partial block
  size_t used;                            // bytes held in block
};

void SHA0_Init(SHA0_CTX* c);
void SHA0_Update(SHA0_CTX* c, const void* data, size_t length);
// Writes the 20 digest bytes; the context must be initialised again before
// further use.
void SHA0_Final(unsigned char* md, SHA0_CTX* c);

}  // namespace kzq
