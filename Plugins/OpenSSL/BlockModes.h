// CBC, 64-bit CFB and 64-bit OFB over a cipher of 8-byte blocks worked as two
// 32-bit words, in the forms of OpenSSL's low-level mode functions. Block
// supplies Load(bytes, words), Store(words, bytes) (its byte order),
// Encrypt(words) and Decrypt(words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kzq::blockmodes {

inline constexpr int kBlockLength = 8;

// CBC over length bytes; iv is updated to chain the next call. A last partial
// block is read as if completed with zero bytes; enciphering writes it whole,
// deciphering writes only its length.
template <class Block>
void Cbc(const Block& cipher, const unsigned char* in, unsigned char* out, size_t length, unsigned char* iv, int enc) {
  uint32_t chain[2], d[2];
  Block::Load(iv, chain);
  unsigned char block[kBlockLength];
  for (size_t done = 0; done < length; done += kBlockLength) {
    const size_t n = length - done < kBlockLength ? length - done : kBlockLength;
    std::memset(block, 0, sizeof block);
    std::memcpy(block, in + done, n);
    Block::Load(block, d);
    if (enc) {
      d[0] ^= chain[0];
      d[1] ^= chain[1];
      cipher.Encrypt(d);
      chain[0] = d[0];
      chain[1] = d[1];
      Block::Store(d, out + done);
    } else {
      const uint32_t c0 = d[0], c1 = d[1];
      cipher.Decrypt(d);
      d[0] ^= chain[0];
      d[1] ^= chain[1];
      chain[0] = c0;
      chain[1] = c1;
      Block::Store(d, block);
      std::memcpy(out + done, block, n);
    }
  }
  Block::Store(chain, iv);
  std::memset(block, 0, sizeof block);
}

// The key stream's next block, enciphered in place in ivec.
template <class Block>
void NextKeyBlock(const Block& cipher, unsigned char* ivec) {
  uint32_t d[2];
  Block::Load(ivec, d);
  cipher.Encrypt(d);
  Block::Store(d, ivec);
}

// ivec and *num (the position within the current block, 0 to 7) carry the
// state from call to call; false, doing nothing, when *num is outside 0 to 7.
template <class Block>
bool Cfb64(const Block& cipher, const unsigned char* in, unsigned char* out, size_t length, unsigned char* ivec, int* num,
           int enc) {
  int n = *num;
  if (n < 0 || n >= kBlockLength) return false;
  for (size_t i = 0; i < length; ++i) {
    if (n == 0) NextKeyBlock(cipher, ivec);
    const unsigned char c = in[i];
    if (enc) {
      ivec[n] = out[i] = static_cast<unsigned char>(c ^ ivec[n]);
    } else {
      out[i] = static_cast<unsigned char>(c ^ ivec[n]);
      ivec[n] = c;
    }
    n = (n + 1) % kBlockLength;
  }
  *num = n;
  return true;
}

template <class Block>
bool Ofb64(const Block& cipher, const unsigned char* in, unsigned char* out, size_t length, unsigned char* ivec, int* num) {
  int n = *num;
  if (n < 0 || n >= kBlockLength) return false;
  for (size_t i = 0; i < length; ++i) {
    if (n == 0) NextKeyBlock(cipher, ivec);
    out[i] = static_cast<unsigned char>(in[i] ^ ivec[n]);
    n = (n + 1) % kBlockLength;
  }
  *num = n;
  return true;
}

}  // namespace kzq::blockmodes
