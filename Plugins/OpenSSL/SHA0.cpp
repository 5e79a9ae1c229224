/*
 * Computes SHA-0 over data fed in pieces. SHA0_Init sets the state, SHA0_Update passes each full
 * 64-byte block to Compress and keeps the remainder in the context, and SHA0_Final pads and writes
 * the digest. Between calls used stays below 64, which SHA0_Final relies on when it appends its
 * marker byte.
 */
#include "SHA0.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kzq {

namespace {

uint32_t LoadBE32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StoreBE32(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

void Compress(uint32_t h[5], const unsigned char* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE32(block + 4 * t);
  // SHA-1 rotates this word left by one; SHA-0 does not.
  for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];

  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // Computed before the shifts below because it needs the old a to e.
    const uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = temp;
  }
  // Adding the block's result to the old state chains the blocks; the next compression starts from
  // the sum.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void SHA0_Init(SHA0_CTX* c) {
  c->h[0] = 0x67452301;
  c->h[1] = 0xEFCDAB89;
  c->h[2] = 0x98BADCFE;
  c->h[3] = 0x10325476;
  c->h[4] = 0xC3D2E1F0;
  c->length = 0;
  c->used = 0;
  std::memset(c->block, 0, sizeof c->block);
}

void SHA0_Update(SHA0_CTX* c, const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  c->length += length;
  if (c->used > 0) {
    // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 end up as the new
    // remainder.
    const size_t take = std::min(length, kSHA0BlockLength - c->used);
    std::memcpy(c->block + c->used, p, take);
    c->used += take;
    p += take;
    length -= take;
    if (c->used < kSHA0BlockLength) return;
    Compress(c->h, c->block);
    c->used = 0;
  }
  for (; length >= kSHA0BlockLength; p += kSHA0BlockLength, length -= kSHA0BlockLength) {
    Compress(c->h, p);
  }
  if (length > 0) {
    std::memcpy(c->block, p, length);
    c->used = length;
  }
}

void SHA0_Final(unsigned char* md, SHA0_CTX* c) {
  const uint64_t bits = c->length * 8;
  c->block[c->used++] = 0x80;
  // The last 8 bytes hold the bit count. With 55 bytes pending the marker makes 56 and it still
  // fits; with 56 it makes 57, so an extra block is compressed first.
  if (c->used > kSHA0BlockLength - 8) {
    std::memset(c->block + c->used, 0, kSHA0BlockLength - c->used);
    Compress(c->h, c->block);
    c->used = 0;
  }
  std::memset(c->block + c->used, 0, kSHA0BlockLength - 8 - c->used);
  StoreBE32(static_cast<uint32_t>(bits >> 32), c->block + 56);
  StoreBE32(static_cast<uint32_t>(bits), c->block + 60);
  Compress(c->h, c->block);
  for (int i = 0; i < 5; ++i) StoreBE32(c->h[i], md + 4 * i);
  std::memset(c, 0, sizeof *c);
}

}  // namespace kzq
