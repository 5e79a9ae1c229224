// The DES block operations come from OpenSSL's low-level DES interface, which
// OpenSSL 3 marks as deprecated; this file is the only one that uses it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "MDC2.h"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/des.h>

namespace kzq {

namespace {

// One step: both halves encipher the block under their own key (with the
// fixed bits of MDC-2 forced), the results are fed forward with the block and
// their right halves are exchanged.
void Body(MDC2_CTX* c, const unsigned char* in, size_t length) {
  DES_key_schedule ks;
  DES_cblock key, left, right;
  for (size_t i = 0; i + kMDC2BlockLength <= length; i += kMDC2BlockLength) {
    DES_cblock block;
    std::memcpy(block, in + i, sizeof block);

    c->h[0] = static_cast<unsigned char>((c->h[0] & 0x9f) | 0x40);
    c->hh[0] = static_cast<unsigned char>((c->hh[0] & 0x9f) | 0x20);

    std::memcpy(key, c->h, sizeof key);
    DES_set_odd_parity(&key);
    DES_set_key_unchecked(&key, &ks);
    DES_ecb_encrypt(&block, &left, &ks, DES_ENCRYPT);

    std::memcpy(key, c->hh, sizeof key);
    DES_set_odd_parity(&key);
    DES_set_key_unchecked(&key, &ks);
    DES_ecb_encrypt(&block, &right, &ks, DES_ENCRYPT);

    for (size_t j = 0; j < kMDC2BlockLength; ++j) {
      left[j] ^= block[j];
      right[j] ^= block[j];
    }
    std::memcpy(c->h, left, 4);
    std::memcpy(c->h + 4, right + 4, 4);
    std::memcpy(c->hh, right, 4);
    std::memcpy(c->hh + 4, left + 4, 4);
  }
  OPENSSL_cleanse(&ks, sizeof ks);
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(left, sizeof left);
  OPENSSL_cleanse(right, sizeof right);
}

}  // namespace

void MDC2_Init(MDC2_CTX* c) {
  c->num = 0;
  c->pad_type = 1;
  std::memset(c->data, 0, sizeof c->data);
  std::memset(c->h, 0x52, sizeof c->h);
  std::memset(c->hh, 0x25, sizeof c->hh);
}

void MDC2_Update(MDC2_CTX* c, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (c->num > 0) {
    const size_t take = std::min(length, kMDC2BlockLength - c->num);
    std::memcpy(c->data + c->num, p, take);
    c->num += take;
    p += take;
    length -= take;
    if (c->num < kMDC2BlockLength) return;
    Body(c, c->data, kMDC2BlockLength);
    c->num = 0;
  }
  const size_t whole = length - length % kMDC2BlockLength;
  Body(c, p, whole);
  std::memcpy(c->data, p + whole, length - whole);
  c->num = length - whole;
}

void MDC2_Final(unsigned char* md, MDC2_CTX* c) {
  size_t i = c->num;
  if (i > 0 || c->pad_type == 2) {
    if (c->pad_type == 2) c->data[i++] = 0x80;
    std::memset(c->data + i, 0, kMDC2BlockLength - i);
    Body(c, c->data, kMDC2BlockLength);
  }
  std::memcpy(md, c->h, kMDC2BlockLength);
  std::memcpy(md + kMDC2BlockLength, c->hh, kMDC2BlockLength);
  OPENSSL_cleanse(c, sizeof *c);
}

}  // namespace kzq
