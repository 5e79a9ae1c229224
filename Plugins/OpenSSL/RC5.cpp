/*
 * Implements RC5 on 32-bit words: a key schedule, the two block transforms and thin wrappers for
 * ECB, CBC, CFB and OFB. RC5_32_set_key must succeed first, since the others read the round count
 * and expanded words from the RC5_32_KEY it fills. Bytes become little-endian words through Load,
 * are transformed in place and leave through Store; RC5Block hands the same steps to the shared
 * mode templates.
 */
#include "RC5.h"

#include "BlockModes.h"

#include <bit>
#include <cstring>

namespace kzq {

namespace {

constexpr uint32_t kP32 = 0xB7E15163;
constexpr uint32_t kQ32 = 0x9E3779B9;

uint32_t LoadLE32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE32(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void Load(const unsigned char* p, uint32_t d[2]) {
  d[0] = LoadLE32(p);
  d[1] = LoadLE32(p + 4);
}

void Store(const uint32_t d[2], unsigned char* p) {
  StoreLE32(d[0], p);
  StoreLE32(d[1], p + 4);
}

// Only the low five bits count as a rotation, so 35 turns a word by 3.
int Rotation(uint32_t by) { return static_cast<int>(by & 31); }

}  // namespace

bool RC5_32_set_key(RC5_32_KEY* key, int len, const unsigned char* data, int rounds) {
  if (len < 0 || len > kRC5MaxKeyLength || (len > 0 && data == nullptr)) return false;
  // The cap keeps t within s and key->data: 16 rounds need 34 words, exactly their size.
  if (rounds != 8 && rounds != 12 && rounds != 16) rounds = 16;

  // The key bytes as little-endian words; an empty key counts as one zero word.
  uint32_t l[(kRC5MaxKeyLength + 3) / 4] = {};
  for (int i = 0; i < len; ++i) l[i / 4] |= uint32_t(data[i]) << (8 * (i % 4));
  const int c = len > 0 ? (len + 3) / 4 : 1;

  const int t = 2 * (rounds + 1);
  uint32_t s[2 * (kRC5MaxRounds + 1)];
  s[0] = kP32;
  for (int i = 1; i < t; ++i) s[i] = s[i - 1] + kQ32;

  uint32_t a = 0, b = 0;
  // Three passes over the longer array, the shorter one wrapping round: a 16-byte key with 12
  // rounds gives c = 4, t = 26 and 78 steps.
  for (int k = 0, i = 0, j = 0, n = 3 * (t > c ? t : c); k < n; ++k) {
    a = s[i] = std::rotl(s[i] + a + b, 3);
    b = l[j] = std::rotl(l[j] + a + b, Rotation(a + b));
    i = (i + 1) % t;
    j = (j + 1) % c;
  }

  key->rounds = rounds;
  std::memset(key->data, 0, sizeof key->data);
  std::memcpy(key->data, s, sizeof(uint32_t) * t);
  std::memset(l, 0, sizeof l);
  std::memset(s, 0, sizeof s);
  return true;
}

void RC5_32_encrypt(uint32_t* data, const RC5_32_KEY* key) {
  const uint32_t* s = key->data;
  uint32_t a = data[0] + s[0];
  uint32_t b = data[1] + s[1];
  for (int i = 1; i <= key->rounds; ++i) {
    a = std::rotl(a ^ b, Rotation(b)) + s[2 * i];
    b = std::rotl(b ^ a, Rotation(a)) + s[2 * i + 1];
  }
  data[0] = a;
  data[1] = b;
}

void RC5_32_decrypt(uint32_t* data, const RC5_32_KEY* key) {
  const uint32_t* s = key->data;
  uint32_t a = data[0];
  uint32_t b = data[1];
  // Undoes the rounds last to first, and b before a, because enciphering computed b from the
  // finished a.
  for (int i = key->rounds; i >= 1; --i) {
    b = std::rotr(b - s[2 * i + 1], Rotation(a)) ^ a;
    a = std::rotr(a - s[2 * i], Rotation(b)) ^ b;
  }
  data[0] = a - s[0];
  data[1] = b - s[1];
}

void RC5_32_ecb_encrypt(const unsigned char* in, unsigned char* out, const RC5_32_KEY* key,
                        int enc) {
  uint32_t d[2];
  // The block is read whole before anything is written, so in and out may be the same buffer.
  Load(in, d);
  if (enc) {
    RC5_32_encrypt(d, key);
  } else {
    RC5_32_decrypt(d, key);
  }
  Store(d, out);
}

namespace {

// RC5 blocks for the modes: little-endian words.
struct RC5Block {
  const RC5_32_KEY* key;
  // The kzq:: prefix is needed: a bare Load would find this member and call itself without end.
  static void Load(const unsigned char* p, uint32_t d[2]) { kzq::Load(p, d); }
  static void Store(const uint32_t d[2], unsigned char* p) { kzq::Store(d, p); }
  void Encrypt(uint32_t* d) const { RC5_32_encrypt(d, key); }
  void Decrypt(uint32_t* d) const { RC5_32_decrypt(d, key); }
};

}  // namespace

void RC5_32_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const RC5_32_KEY* key, unsigned char* iv, int enc) {
  blockmodes::Cbc(RC5Block{key}, in, out, length, iv, enc);
}

bool RC5_32_cfb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                          const RC5_32_KEY* key, unsigned char* ivec, int* num, int enc) {
  return blockmodes::Cfb64(RC5Block{key}, in, out, length, ivec, num, enc);
}

// There is no enc argument because OFB XORs a key stream, which makes both directions the same
// operation.
bool RC5_32_ofb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                          const RC5_32_KEY* key, unsigned char* ivec, int* num) {
  return blockmodes::Ofb64(RC5Block{key}, in, out, length, ivec, num);
}

}  // namespace kzq
