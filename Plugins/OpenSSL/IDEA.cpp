#include "IDEA.h"

#include "BlockModes.h"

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

void Load(const unsigned char* p, uint32_t d[2]) {
  d[0] = LoadBE32(p);
  d[1] = LoadBE32(p + 4);
}

void Store(const uint32_t d[2], unsigned char* p) {
  StoreBE32(d[0], p);
  StoreBE32(d[1], p + 4);
}

// Multiplication modulo 2^16 + 1, in which 0 stands for 2^16.
uint32_t Mul(uint32_t a, uint32_t b) {
  if (a == 0) return (0x10001 - b) & 0xFFFF;
  if (b == 0) return (0x10001 - a) & 0xFFFF;
  const uint32_t p = a * b;
  const uint32_t lo = p & 0xFFFF, hi = p >> 16;
  return (lo - hi + (lo < hi ? 1 : 0)) & 0xFFFF;
}

// The multiplicative inverse modulo 2^16 + 1 (0 and 1 are their own).
uint16_t MulInverse(uint16_t x) {
  if (x <= 1) return x;
  // x^(p - 2) mod p, p = 65537.
  uint64_t result = 1, base = x;
  for (uint32_t e = 0x10001 - 2; e != 0; e >>= 1) {
    if (e & 1) result = result * base % 0x10001;
    base = base * base % 0x10001;
  }
  return static_cast<uint16_t>(result);
}

uint16_t AddInverse(uint16_t x) { return static_cast<uint16_t>(0x10000 - x); }

}  // namespace

void IDEA_set_encrypt_key(const unsigned char* key, IDEA_KEY_SCHEDULE* ks) {
  // The 128-bit key in two halves; each group of eight subkeys is the key
  // rotated left by a further 25 bits.
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) {
    hi = hi << 8 | key[i];
    lo = lo << 8 | key[8 + i];
  }
  for (int k = 0; k < 52; ++k) {
    if (k > 0 && k % 8 == 0) {
      const uint64_t h = hi;
      hi = hi << 25 | lo >> 39;
      lo = lo << 25 | h >> 39;
    }
    const int w = k % 8;
    const uint64_t half = w < 4 ? hi : lo;
    ks->data[k] = static_cast<uint16_t>(half >> (48 - 16 * (w % 4)));
  }
  hi = lo = 0;
}

void IDEA_set_decrypt_key(const IDEA_KEY_SCHEDULE* ek, IDEA_KEY_SCHEDULE* dk) {
  const uint16_t* z = ek->data;
  uint16_t d[52];
  for (int r = 0; r <= 8; ++r) {
    // Round r of deciphering undoes round 8 - r of enciphering; the additive
    // subkeys change places except in the first and last steps.
    const uint16_t* e = z + 6 * (8 - r);
    const bool outer = r == 0 || r == 8;
    d[6 * r] = MulInverse(e[0]);
    d[6 * r + 1] = AddInverse(e[outer ? 1 : 2]);
    d[6 * r + 2] = AddInverse(e[outer ? 2 : 1]);
    d[6 * r + 3] = MulInverse(e[3]);
    if (r < 8) {
      d[6 * r + 4] = e[-2];
      d[6 * r + 5] = e[-1];
    }
  }
  std::memcpy(dk->data, d, sizeof d);
  std::memset(d, 0, sizeof d);
}

void IDEA_encrypt(uint32_t* d, const IDEA_KEY_SCHEDULE* ks) {
  const uint16_t* k = ks->data;
  uint32_t x1 = d[0] >> 16, x2 = d[0] & 0xFFFF, x3 = d[1] >> 16, x4 = d[1] & 0xFFFF;
  for (int r = 0; r < 8; ++r, k += 6) {
    x1 = Mul(x1, k[0]);
    x2 = (x2 + k[1]) & 0xFFFF;
    x3 = (x3 + k[2]) & 0xFFFF;
    x4 = Mul(x4, k[3]);
    uint32_t t0 = Mul(x1 ^ x3, k[4]);
    const uint32_t t1 = Mul((t0 + (x2 ^ x4)) & 0xFFFF, k[5]);
    t0 = (t0 + t1) & 0xFFFF;
    x1 ^= t1;
    x4 ^= t0;
    const uint32_t t = x2 ^ t0;
    x2 = x3 ^ t1;
    x3 = t;
  }
  // The output step undoes the exchange of the middle words of the last round.
  const uint32_t y1 = Mul(x1, k[0]);
  const uint32_t y2 = (x3 + k[1]) & 0xFFFF;
  const uint32_t y3 = (x2 + k[2]) & 0xFFFF;
  const uint32_t y4 = Mul(x4, k[3]);
  d[0] = y1 << 16 | y2;
  d[1] = y3 << 16 | y4;
}

void IDEA_ecb_encrypt(const unsigned char* in, unsigned char* out, const IDEA_KEY_SCHEDULE* ks) {
  uint32_t d[2];
  Load(in, d);
  IDEA_encrypt(d, ks);
  Store(d, out);
}

namespace {

// IDEA blocks for the modes: big-endian words; the schedule given decides the
// direction, so both directions run the same rounds.
struct IDEABlock {
  const IDEA_KEY_SCHEDULE* ks;
  static void Load(const unsigned char* p, uint32_t d[2]) { kzq::Load(p, d); }
  static void Store(const uint32_t d[2], unsigned char* p) { kzq::Store(d, p); }
  void Encrypt(uint32_t* d) const { IDEA_encrypt(d, ks); }
  void Decrypt(uint32_t* d) const { IDEA_encrypt(d, ks); }
};

}  // namespace

void IDEA_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const IDEA_KEY_SCHEDULE* ks, unsigned char* iv, int enc) {
  blockmodes::Cbc(IDEABlock{ks}, in, out, length, iv, enc);
}

bool IDEA_cfb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const IDEA_KEY_SCHEDULE* ks, unsigned char* ivec, int* num, int enc) {
  return blockmodes::Cfb64(IDEABlock{ks}, in, out, length, ivec, num, enc);
}

bool IDEA_ofb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const IDEA_KEY_SCHEDULE* ks, unsigned char* ivec, int* num) {
  return blockmodes::Ofb64(IDEABlock{ks}, in, out, length, ivec, num);
}

}  // namespace kzq
