// RC5 with 32-bit words and 8-byte blocks (RC5-32/r/b, RFC 2040), in the
// forms of OpenSSL's low-level RC5 interface: a key schedule, single blocks,
// and the CBC, 64-bit CFB and 64-bit OFB modes with their iv and num state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzq {

inline constexpr int kRC5BlockLength = 8;
inline constexpr int kRC5DefaultKeyLength = 16;
inline constexpr int kRC5MaxKeyLength = 255;
inline constexpr int kRC5MaxRounds = 16;

// Rounds and the 2 * (rounds + 1) expanded key words (room for 16 rounds).
struct RC5_32_KEY {
  int rounds;
  uint32_t data[2 * (kRC5MaxRounds + 1)];
};

// Sets up the schedule from len key bytes, 0 to 255. Rounds 8, 12 and 16 are
// used as given; any other count becomes 16. Returns false, leaving the
// schedule unchanged, for a length outside 0 to 255 or missing key bytes.
bool RC5_32_set_key(RC5_32_KEY* key, int len, const unsigned char* data, int rounds);

// One block as two words, A in data[0] and B in data[1], in place.
void RC5_32_encrypt(uint32_t* data, const RC5_32_KEY* key);
void RC5_32_decrypt(uint32_t* data, const RC5_32_KEY* key);

// One 8-byte block (read and written as two little-endian words); enc is
// nonzero to encipher.
void RC5_32_ecb_encrypt(const unsigned char* in, unsigned char* out, const RC5_32_KEY* key,
                        int enc);

// CBC over length bytes; iv (8 bytes) is updated to chain the next call. A
// last partial block is read as if completed with zero bytes; enciphering
// writes it as a whole block (so out needs length rounded up to 8 bytes),
// deciphering writes only its length.
void RC5_32_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const RC5_32_KEY* key, unsigned char* iv, int enc);

// 64-bit CFB and OFB over length bytes. ivec (8 bytes) and *num (the position
// within the current block, 0 to 7) carry the state from call to call. Both
// return false and do nothing when *num is outside 0 to 7.
bool RC5_32_cfb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                          const RC5_32_KEY* key, unsigned char* ivec, int* num, int enc);
bool RC5_32_ofb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                          const RC5_32_KEY* key, unsigned char* ivec, int* num);

}  // namespace kzq
