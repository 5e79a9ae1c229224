// IDEA, the International Data Encryption Algorithm (64-bit blocks, 128-bit
// keys), in the forms of OpenSSL's low-level IDEA interface: encryption and
// decryption schedules, single blocks, and the CBC, 64-bit CFB and 64-bit OFB
// modes with their iv and num state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzq {

inline constexpr int kIDEABlockLength = 8;
inline constexpr int kIDEAKeyLength = 16;

// The 52 sixteen-bit subkeys of the eight rounds and the output step.
struct IDEA_KEY_SCHEDULE {
  uint16_t data[52];
};

// The encryption schedule from 16 key bytes.
void IDEA_set_encrypt_key(const unsigned char* key, IDEA_KEY_SCHEDULE* ks);
// The decryption schedule from an encryption schedule.
void IDEA_set_decrypt_key(const IDEA_KEY_SCHEDULE* ek, IDEA_KEY_SCHEDULE* dk);

// One block as two big-endian 32-bit words, in place, through the schedule
// given (an encryption schedule enciphers, a decryption schedule deciphers).
void IDEA_encrypt(uint32_t* d, const IDEA_KEY_SCHEDULE* ks);
// One 8-byte block through the schedule given.
void IDEA_ecb_encrypt(const unsigned char* in, unsigned char* out, const IDEA_KEY_SCHEDULE* ks);

// CBC over length bytes with the encryption schedule when enc is nonzero and
// the decryption schedule otherwise; iv (8 bytes) is updated to chain the next
// call. A last partial block is read as if completed with zero bytes;
// enciphering writes it as a whole block (so out needs length rounded up to 8
// bytes), deciphering writes only its length.
void IDEA_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const IDEA_KEY_SCHEDULE* ks, unsigned char* iv, int enc);

// 64-bit CFB and OFB over length bytes, both directions with the encryption
// schedule. ivec (8 bytes) and *num (the position within the current block,
// 0 to 7) carry the state from call to call. Both return false and do nothing
// when *num is outside 0 to 7.
bool IDEA_cfb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const IDEA_KEY_SCHEDULE* ks, unsigned char* ivec, int* num, int enc);
bool IDEA_ofb64_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const IDEA_KEY_SCHEDULE* ks, unsigned char* ivec, int* num);

}  // namespace kzq
