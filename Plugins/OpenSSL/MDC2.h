// MDC-2, the Modification Detection Code built from two DES encryptions per
// 8-byte block (ISO/IEC 10118-2), with a 16-byte result.
#pragma once

#include <cstddef>

namespace kzq {

inline constexpr size_t kMDC2DigestLength = 16;
inline constexpr size_t kMDC2BlockLength = 8;

struct MDC2_CTX {
  size_t num;                            // bytes held in data
  unsigned char data[kMDC2BlockLength];  // the pending partial block
  unsigned char h[kMDC2BlockLength];
  unsigned char hh[kMDC2BlockLength];
  // 1: a partial last block is completed with zero bytes, a message of whole
  // blocks is not padded (the usual form); 2: a 0x80 byte and zero bytes are
  // always appended.
  int pad_type;
};

void MDC2_Init(MDC2_CTX* c);
void MDC2_Update(MDC2_CTX* c, const void* data, size_t length);
// Writes the 16 digest bytes; the context must be initialised again before
// further use.
void MDC2_Final(unsigned char* md, MDC2_CTX* c);

}  // namespace kzq
