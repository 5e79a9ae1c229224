// OpenSSL 3 marks the low-level RC4, AES and Blowfish functions as
// deprecated; this source is built on them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "LowLevelCiphers.h"

#include <openssl/aes.h>
#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/rc4.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "OpenSSLPlugin.h"
#include "RC5.h"
#include "ScrambledTexts.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"

namespace kzq {

namespace {

// Implements the host classes RC4KZQ, RC5KZQ, AESKZQ and BlowfishKZQ over low-level cipher
// functions. An object keeps its key state in its instance data, so SetKey has to come before the
// object's cipher members. A member turns its arguments into byte pointers, checks them, and then
// runs the cipher; raising a host exception is an ordinary call, so each failed check must also
// return at once. Templates give the string and memory block forms, or the two directions, one
// body. The tables at the end bind these functions to their host declarations, and the class
// records tie tables, data sizes and destructors together.
constexpr int64_t kLargestLength = 0x80000000LL;  // exclusive bound of a host Integer
// Gives the key set-up functions a valid address when there is no key. RC5 gets it with length 0,
// and so does Blowfish, whose set-up reads one byte all the same.
const unsigned char kZeroByte[1] = {0};

// A memory block's bytes; no data for nil, for a null data pointer and for
// an empty block.
struct Block {
  // Points into the host block's own storage: writes through it change the caller's block, and
  // nothing here frees it.
  unsigned char* data = nullptr;
  int64_t size = 0;
};

Block BlockOf(REALmemoryBlock block) {
  Block b;
  if (block == nullptr) return b;
  b.data = static_cast<unsigned char*>(MemoryBlockData(block));
  b.size = b.data != nullptr ? MemoryBlockSize(block) : 0;
  // A size of zero or less clears the pointer too, so the two fields agree and callers need to
  // test only data to catch nil and empty blocks alike.
  if (b.size <= 0) b = Block{};
  return b;
}

// For lengths that are not negative: 13 with unit 8 gives 20 / 8 * 8 = 16, while 16 stays 16 and 0
// stays 0. The 64-bit type keeps the sum from overflowing near the top of the 32-bit range.
int64_t RoundUp(int64_t length, int64_t unit) { return (length + unit - 1) / unit * unit; }

// A length that is not negative; false after raising the range error.
bool CheckLength(int64_t length, const char* method) {
  if (length >= 0) return true;
  // The bounds passed when raising are the lowest accepted value and the first one that is too
  // large, here and in the other range errors.
  RaiseOutOfBoundsException(length, 0, kLargestLength, "length", method);
  return false;
}

// `length` bytes (or bits, with a scale of 8), rounded up to whole units of
// `unit` bytes, from `offset` in a block of `size` bytes; false after raising
// the range error of the offset or, when the member takes one, of the length.
bool CheckRegion(int64_t size, int64_t offset, int64_t length, int64_t unit, const char* offsetName,
                 const char* lengthName, const char* method, int64_t scale = 1) {
  // This test comes first so that the subtraction below cannot go negative. An offset equal to the
  // size is let through because an empty region at the very end is valid; a longer one fails the
  // next test.
  if (offset < 0 || offset > size) {
    RaiseOutOfBoundsException(offset, 0, size + 1, offsetName, method);
    return false;
  }
  const int64_t available = size - offset;
  // Bits become bytes first, then bytes become whole units. With scale 8, 13 bits need (13 + 7) /
  // 8 = 2 bytes; with unit 16, 20 bytes need 32.
  const int64_t needed = RoundUp((length + scale - 1) / scale, unit);
  if (needed <= available) return true;
  if (lengthName != nullptr) {
    // The bound is one more than the largest length that would have passed. With 40 bytes
    // available and unit 16 that is 40 / 16 * 16 + 1 = 33, so up to 32 fits; with 5 bytes and
    // scale 8 it is 41, so up to 40 bits fit.
    RaiseOutOfBoundsException(length, 0, available / unit * unit * scale + 1, lengthName, method);
  } else {
    // A member with a fixed size has no length argument to name, so the offset is reported
    // instead. In a block of 40 bytes with 16 needed the bound is 25, as 24 is the last offset
    // that fits.
    RaiseOutOfBoundsException(offset, 0, size - needed + 1, offsetName, method);
  }
  return false;
}

// A block that must hold at least `needed` bytes; false after raising.
bool CheckBlockSize(const Block& b, int64_t needed, const char* name, const char* method) {
  // An empty or nil block arrives here with size 0, so it fails for any positive `needed` without
  // a separate test for null.
  if (b.size >= needed) return true;
  RaiseOutOfBoundsException(b.size, needed, kLargestLength, name, method);
  return false;
}

// A key of at least one byte; false after raising.
bool CheckKeyNotEmpty(int32_t length, const char* method) {
  if (length > 0) return true;
  RaiseOutOfBoundsException(length, 1, kLargestLength, "key", method);
  return false;
}

// Results written in place: the first `length` bytes of the builder as a
// string without text encoding or as a memory block.
REALstring TakeResult(rbStringBuilder& out, int64_t length) { return out.Finish(length, kzq::encoding::kBytes); }
REALmemoryBlock TakeResult(rbMemoryBlockBuilder& out, int64_t length) { return out.Finish(length); }

// ============================================================================
// RC4KZQ
// ============================================================================

RC4_KEY* RC4Data(REALobject self) { return InstanceData<RC4_KEY>(*RC4Class(), self); }

// Both SetKey overloads end here. A rejected key returns before the set-up call, so the state from
// an earlier key stays in use; an accepted one starts the keystream from its beginning.
void RC4SetKey(REALobject self, const unsigned char* key, int32_t length) {
  // A missing pointer counts as an empty key, so both cases raise the same range error.
  if (key == nullptr) length = 0;
  // RC4_set_key reads its first key byte even for an empty key.
  if (!CheckKeyNotEmpty(length, "SetKey")) return;
  RC4_set_key(RC4Data(self), length, key);
}

void RC4SetKeyString(REALobject self, REALstring key) {
  rbData bytes;
  bytes.SetString(key);
  RC4SetKey(self, bytes.data, bytes.length);
}

void RC4SetKeyMemoryBlock(REALobject self, REALmemoryBlock key) {
  rbData bytes;
  bytes.SetMemoryBlock(key, 0, 0);
  RC4SetKey(self, bytes.data, bytes.length);
}

// One member serves both directions, because RC4 XORs the data with a keystream. The state in the
// object moves on with each byte: 3 bytes followed by 5 give the same result as 8 in one call, and
// to decipher them the key has to be set again first. The builder type chooses the TakeResult
// overload and with it the return type.
template <typename Builder>
auto RC4Crypt(REALobject self, const rbData& bytes) -> decltype(TakeResult(std::declval<Builder&>(), 0)) {
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  Builder out(bytes.length);
  // Tested before RC4 runs, so a failed allocation returns nil without moving the keystream
  // position.
  if (out.data() == nullptr) return nullptr;
  RC4(RC4Data(self), static_cast<size_t>(bytes.length), bytes.data, out.data());
  return TakeResult(out, bytes.length);
}

REALstring RC4CryptString(REALobject self, REALstring data) {
  rbData bytes;
  bytes.SetString(data);
  return RC4Crypt<rbStringBuilder>(self, bytes);
}

REALmemoryBlock RC4CryptMemoryBlock(REALobject self, REALmemoryBlock data) {
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  return RC4Crypt<rbMemoryBlockBuilder>(self, bytes);
}

// The key state is wiped when the object goes.
void RC4Destruct(REALobject self) { OPENSSL_cleanse(RC4Data(self), sizeof(RC4_KEY)); }

// ============================================================================
// RC5KZQ
// ============================================================================

RC5_32_KEY* RC5Data(REALobject self) { return InstanceData<RC5_32_KEY>(*RC5Class(), self); }

// Unlike RC4, an empty key is accepted: null data or a negative length becomes length 0. A key
// that is too long raises and leaves the previous schedule in place.
void RC5SetKey(REALobject self, const unsigned char* key, int32_t length, int32_t rounds) {
  if (key == nullptr || length < 0) length = 0;
  if (length > kRC5MaxKeyLength) {
    RaiseOutOfBoundsException(length, 0, kRC5MaxKeyLength + 1, "key", "SetKey");
    return;
  }
  // Rounds other than 8, 12 and 16 become 16.
  RC5_32_set_key(RC5Data(self), length, length > 0 ? key : kZeroByte, rounds);
}

void RC5SetKeyString(REALobject self, REALstring key, int32_t rounds) {
  rbData bytes;
  bytes.SetString(key);
  RC5SetKey(self, bytes.data, bytes.length, rounds);
}

void RC5SetKeyMemoryBlock(REALobject self, REALmemoryBlock key, int32_t rounds) {
  rbData bytes;
  bytes.SetMemoryBlock(key, 0, 0);
  RC5SetKey(self, bytes.data, bytes.length, rounds);
}

// One block: at most the first 8 input bytes, completed with zeros.
void RC5Block(REALobject self, const rbData& bytes, bool encrypt, unsigned char (&out)[kRC5BlockLength]) {
  unsigned char in[kRC5BlockLength] = {};
  if (bytes.data != nullptr && bytes.length > 0) {
    // An input of 5 bytes is followed by the three zeros already in the buffer; of 12 bytes the
    // last four are ignored. Copying also means the cipher does not read past the end of a short
    // input.
    std::memcpy(in, bytes.data, bytes.length < kRC5BlockLength ? static_cast<size_t>(bytes.length) : kRC5BlockLength);
  }
  RC5_32_ecb_encrypt(in, out, RC5Data(self), encrypt ? 1 : 0);
}

// The result is a full block of 8 bytes whatever the input length, even for nil, which is treated
// as a block of zeros. The number of added zeros is not recorded, so 3 enciphered bytes come back
// as those 3 followed by five zeros.
template <bool Encrypt>
REALstring RC5BlockString(REALobject self, REALstring data) {
  rbData bytes;
  bytes.SetString(data);
  unsigned char out[kRC5BlockLength];
  RC5Block(self, bytes, Encrypt, out);
  return BytesString(out, sizeof out);
}

// Follows the same rules as the string form, and returns a new block while leaving the input block
// unchanged.
template <bool Encrypt>
REALmemoryBlock RC5BlockMemoryBlock(REALobject self, REALmemoryBlock data) {
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  unsigned char out[kRC5BlockLength];
  RC5Block(self, bytes, Encrypt, out);
  return REALBuildMemoryblock(out, sizeof out);
}

// OFB needs one value, since XOR with the same keystream both enciphers and deciphers. The method
// table fixes the mode as a template argument of the thin wrappers, which pass it on as an
// ordinary value, so RC5Stream is compiled once per builder type and not once per mode.
enum class RC5Mode { CBCEncrypt, CBCDecrypt, CFBEncrypt, CFBDecrypt, OFB };

// Supplies the host member's name for a range error raised inside the shared RC5Stream, which
// cannot tell it from its own name. The strings have to match the declarations in rc5Methods.
const char* RC5MethodName(RC5Mode mode) {
  switch (mode) {
    case RC5Mode::CBCEncrypt:
      return "EncryptCBC";
    case RC5Mode::CBCDecrypt:
      return "DecryptCBC";
    case RC5Mode::CFBEncrypt:
      return "EncryptCFB64";
    case RC5Mode::CFBDecrypt:
      return "DecryptCFB64";
    case RC5Mode::OFB:
      return "OFB64";
  }
  return "";
}

// The whole input through one mode: the result (as many bytes as the input
// had), or nil for no input or after raising.
template <typename Builder>
auto RC5Stream(REALobject self, const rbData& bytes, REALmemoryBlock iv, int32_t* num, RC5Mode mode)
    -> decltype(TakeResult(std::declval<Builder&>(), 0)) {
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  // At most the first 8 bytes of the iv, completed with zeros; the caller's
  // block is left as it is.
  unsigned char ivBuffer[kRC5BlockLength] = {};
  const Block ivBlock = BlockOf(iv);
  if (ivBlock.data != nullptr) {
    // Because the cipher advances this copy, the next call starts again from whatever the caller's
    // iv block holds. A message continued over several calls needs its iv supplied by the caller
    // each time.
    std::memcpy(ivBuffer, ivBlock.data,
                ivBlock.size < kRC5BlockLength ? static_cast<size_t>(ivBlock.size) : kRC5BlockLength);
  }
  // The cipher works on a local copy, so the caller's num is unchanged when a check fails or
  // memory runs out.
  int n = num != nullptr ? *num : 0;
  const bool stream = mode != RC5Mode::CBCEncrypt && mode != RC5Mode::CBCDecrypt;
  // The stream functions use n as a position within the 8-byte iv, so a value outside 0 to 7 has
  // to be stopped before the call. CBC keeps no such position and its wrappers pass null.
  if (stream && (n < 0 || n >= kRC5BlockLength)) {
    RaiseOutOfBoundsException(n, 0, kRC5BlockLength, "num", RC5MethodName(mode));
    return nullptr;
  }
  // CBC writes whole blocks.
  Builder room(RoundUp(bytes.length, kRC5BlockLength));
  unsigned char* out = room.data();
  // Checked before the cipher writes anything, and raised here, so nil together with an exception
  // can be told from the plain nil for no input.
  if (out == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate output buffer.");
    return nullptr;
  }
  const size_t length = static_cast<size_t>(bytes.length);
  const RC5_32_KEY* key = RC5Data(self);
  switch (mode) {
    case RC5Mode::CBCEncrypt:
      RC5_32_cbc_encrypt(bytes.data, out, length, key, ivBuffer, 1);
      break;
    case RC5Mode::CBCDecrypt:
      RC5_32_cbc_encrypt(bytes.data, out, length, key, ivBuffer, 0);
      break;
    case RC5Mode::CFBEncrypt:
      RC5_32_cfb64_encrypt(bytes.data, out, length, key, ivBuffer, &n, 1);
      break;
    case RC5Mode::CFBDecrypt:
      RC5_32_cfb64_encrypt(bytes.data, out, length, key, ivBuffer, &n, 0);
      break;
    case RC5Mode::OFB:
      RC5_32_ofb64_encrypt(bytes.data, out, length, key, ivBuffer, &n);
      break;
  }
  // Returns the position to the caller for the next call; it is written after the cipher has run
  // and only in the stream modes.
  if (stream && num != nullptr) *num = n;
  // The builder may have more room than is returned: 13 input bytes get 16 bytes of room, and 13
  // of them become the result.
  return TakeResult(room, bytes.length);
}

// CBC works on whole blocks and has no position to carry over, so this wrapper and the next pass
// null for num.
template <RC5Mode Mode>
REALstring RC5CBCString(REALobject self, REALstring data, REALmemoryBlock iv) {
  rbData bytes;
  bytes.SetString(data);
  return RC5Stream<rbStringBuilder>(self, bytes, iv, nullptr, Mode);
}

template <RC5Mode Mode>
REALmemoryBlock RC5CBCMemoryBlock(REALobject self, REALmemoryBlock data, REALmemoryBlock iv) {
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  return RC5Stream<rbMemoryBlockBuilder>(self, bytes, iv, nullptr, Mode);
}

// Used for CFB and OFB, where num is by reference: it brings in the position to start from and
// takes back the one reached.
template <RC5Mode Mode>
REALstring RC5StreamString(REALobject self, REALstring data, REALmemoryBlock iv, int32_t* num) {
  rbData bytes;
  bytes.SetString(data);
  return RC5Stream<rbStringBuilder>(self, bytes, iv, num, Mode);
}

template <RC5Mode Mode>
REALmemoryBlock RC5StreamMemoryBlock(REALobject self, REALmemoryBlock data, REALmemoryBlock iv, int32_t* num) {
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  return RC5Stream<rbMemoryBlockBuilder>(self, bytes, iv, num, Mode);
}

// The schedule is wiped when the object goes.
void RC5Destruct(REALobject self) { OPENSSL_cleanse(RC5Data(self), sizeof(RC5_32_KEY)); }

// ============================================================================
// AESKZQ
// ============================================================================

constexpr int kAESBlock = AES_BLOCK_SIZE;  // 16

// AES deciphering needs a schedule of its own, while CFB and OFB run the block cipher forwards in
// both directions and so use an encryption schedule even to decipher. AESSetKey fills all three
// from the same key bytes, and they must be kept in step.
struct AESData {
  AES_KEY encrypt;   // encryption schedule
  AES_KEY decrypt;   // decryption schedule
  AES_KEY encrypt2;  // second encryption schedule, for the CFB members
};

AESData* AES(REALobject self) { return InstanceData<AESData>(*AESClass(), self); }

// At most 32 key bytes, completed with zeros, for a key of `bits` bits.
RBBoolean AESSetKey(REALobject self, const unsigned char* key, int64_t length, int bits) {
  unsigned char buffer[32] = {};
  // AES key set-up reads bits / 8 bytes whatever the caller supplied, so a short key is completed
  // here to avoid reading past its end. A 20-byte key used with 192 bits is read as 24 bytes, the
  // last four zero; with 128 bits only the first 16 count.
  if (key != nullptr && length > 0) std::memcpy(buffer, key, length < 32 ? static_cast<size_t>(length) : 32);
  AESData* d = AES(self);
  // OpenSSL returns 0 for success here, and the chain stops at the first failure. The outcome is
  // held in a variable so that the key copy is wiped on both paths before returning.
  const bool ok = AES_set_encrypt_key(buffer, bits, &d->encrypt) == 0 &&
                  AES_set_decrypt_key(buffer, bits, &d->decrypt) == 0 &&
                  AES_set_encrypt_key(buffer, bits, &d->encrypt2) == 0;
  OPENSSL_cleanse(buffer, sizeof buffer);
  return ok ? 1 : 0;
}

RBBoolean AESSetKeyMemoryBlock(REALobject self, REALmemoryBlock key, int32_t bits) {
  if (key == nullptr) {
    RaiseWithMessage("NilObjectException", "Memoryblock is nil");
    return 0;
  }
  const Block b = BlockOf(key);
  // Any number is moved to a size AES has: up to 128 gives 128, 129 to 192 gives 192, and more
  // gives 256. The choice ignores the block's length, so a 16-byte block with 256 bits is
  // completed with 16 zeros.
  const int size = bits > 192 ? 256 : bits <= 128 ? 128 : 192;
  return AESSetKey(self, b.data, b.size, size);
}

RBBoolean AESSetKeyString(REALobject self, REALstring key) {
  // A nil string is reported by the false result alone, whereas the memory block form raises for
  // nil.
  if (key == nullptr) return 0;
  rbData bytes;
  bytes.SetString(key);
  const int64_t bits = static_cast<int64_t>(bytes.length) * 8;
  // Here the key's length picks the size: 5 bytes are 40 bits and use 128, 20 bytes are 160 and
  // use 192, and 25 bytes or more use 256. The product is taken in 64 bits so that a very long
  // string cannot overflow it.
  const int size = bits > 192 ? 256 : bits > 128 ? 192 : 128;
  return AESSetKey(self, bytes.data, bytes.length, size);
}

// The blocks of an in-place member: output nil means the input itself;
// false after raising.
bool AESBlocks(REALmemoryBlock input, REALmemoryBlock output, Block* in, Block* out) {
  *in = BlockOf(input);
  // BlockOf gives null data for an empty block too, so an empty input raises the same exception as
  // nil. The same holds for an output block that is given but empty.
  if (in->data == nullptr) {
    RaiseWithMessage("NilObjectException", "Input Memoryblock is nil");
    return false;
  }
  *out = output != nullptr ? BlockOf(output) : *in;
  if (out->data == nullptr) {
    RaiseWithMessage("NilObjectException", "Output Memoryblock is nil");
    return false;
  }
  return true;
}

// The iv's bytes, which the cipher updates in place, or `zeros` for a nil or
// empty iv; null after raising when the iv is shorter than a block.
unsigned char* AESIV(REALmemoryBlock iv, unsigned char (&zeros)[kAESBlock], const char* method) {
  const Block b = BlockOf(iv);
  // The substitute array belongs to the caller because the returned pointer must outlive this
  // function. The cipher's updates to it vanish when the member returns, while updates to a real
  // iv remain in the host's block and carry the chain into the next call.
  if (b.data == nullptr) return zeros;
  if (!CheckBlockSize(b, kAESBlock, "iv", method)) return nullptr;
  return b.data;
}

// The two ECB values cipher one block with the same outcome as the plain ones, through another
// OpenSSL function. They are kept apart so that errors name the member that was called.
enum class AESBlockOp { Encrypt, Decrypt, ECBEncrypt, ECBDecrypt };

template <AESBlockOp Op>
void AESOneBlock(REALobject self, REALmemoryBlock input, REALmemoryBlock output, int32_t inputOffset,
                 int32_t outputOffset) {
  static constexpr const char* kMethod = Op == AESBlockOp::Encrypt      ? "EncryptBlock"
                                         : Op == AESBlockOp::Decrypt    ? "DecryptBlock"
                                         : Op == AESBlockOp::ECBEncrypt ? "EncryptECB"
                                                                        : "DecryptECB";
  Block in, out;
  if (!AESBlocks(input, output, &in, &out)) return;
  // These members take no length, so null is passed for its name and a region that does not fit is
  // blamed on the offset. The input is checked first, and its error is the one raised when both
  // are wrong.
  if (!CheckRegion(in.size, inputOffset, kAESBlock, 1, "inputOffset", nullptr, kMethod) ||
      !CheckRegion(out.size, outputOffset, kAESBlock, 1, "outputOffset", nullptr, kMethod)) {
    return;
  }
  AESData* d = AES(self);
  const unsigned char* from = in.data + inputOffset;
  // When the output is nil both pointers lie in the input block, and may even be equal. That works
  // because OpenSSL's single-block functions accept input and output that overlap.
  unsigned char* to = out.data + outputOffset;
  switch (Op) {
    case AESBlockOp::Encrypt:
      AES_encrypt(from, to, &d->encrypt);
      break;
    case AESBlockOp::Decrypt:
      AES_decrypt(from, to, &d->decrypt);
      break;
    case AESBlockOp::ECBEncrypt:
      AES_ecb_encrypt(from, to, &d->encrypt, AES_ENCRYPT);
      break;
    case AESBlockOp::ECBDecrypt:
      // The direction flag and the schedule have to agree: OpenSSL does not derive one from the
      // other, and the wrong schedule would give wrong bytes without any error.
      AES_ecb_encrypt(from, to, &d->decrypt, AES_DECRYPT);
      break;
  }
}

// CBC writes a partial last block whole when enciphering and reads it whole
// when deciphering.
template <bool Encrypt>
void AESCBC(REALobject self, REALmemoryBlock input, int32_t length, REALmemoryBlock iv, REALmemoryBlock output,
            int32_t inputOffset, int32_t outputOffset) {
  static constexpr const char* kMethod = Encrypt ? "EncryptCBC" : "DecryptCBC";
  Block in, out;
  if (!AESBlocks(input, output, &in, &out) || !CheckLength(length, kMethod)) return;
  // The rounding differs by side and direction. For length 20, enciphering reads 20 bytes and
  // writes 32, while deciphering reads 32 and writes 20. When the output is nil, the one block
  // must therefore have 32 bytes after the offset in either case.
  if (!CheckRegion(in.size, inputOffset, length, Encrypt ? 1 : kAESBlock, "inputOffset", "length", kMethod) ||
      !CheckRegion(out.size, outputOffset, length, Encrypt ? kAESBlock : 1, "outputOffset", "length", kMethod)) {
    return;
  }
  unsigned char zeros[kAESBlock] = {};
  unsigned char* ivBytes = AESIV(iv, zeros, kMethod);
  if (ivBytes == nullptr) return;
  AESData* d = AES(self);
  // OpenSSL leaves the last ciphertext block in the iv, so a long message can be processed in
  // several calls with the same iv block, provided that every call but the last has a length that
  // is a multiple of 16.
  AES_cbc_encrypt(in.data + inputOffset, out.data + outputOffset, static_cast<size_t>(length),
                  Encrypt ? &d->encrypt : &d->decrypt, ivBytes, Encrypt ? AES_ENCRYPT : AES_DECRYPT);
}

// OFB128 stands once, as its two directions are the same operation. The other modes need a pair
// because CFB feeds ciphertext back, which is the output when enciphering and the input when
// deciphering.
enum class AESStreamOp { CFB128Encrypt, CFB128Decrypt, CFB1Encrypt, CFB1Decrypt, CFB8Encrypt, CFB8Decrypt, OFB128 };

// It is constexpr so that the members can set their kMethod from it at compile time. A new
// operation needs a case here, in AESRunStream and in the method table.
constexpr const char* AESStreamMethod(AESStreamOp op) {
  switch (op) {
    case AESStreamOp::CFB128Encrypt:
      return "EncryptCFB128";
    case AESStreamOp::CFB128Decrypt:
      return "DecryptCFB128";
    case AESStreamOp::CFB1Encrypt:
      return "EncryptCFB1";
    case AESStreamOp::CFB1Decrypt:
      return "DecryptCFB1";
    case AESStreamOp::CFB8Encrypt:
      return "EncryptCFB8";
    case AESStreamOp::CFB8Decrypt:
      return "DecryptCFB8";
    case AESStreamOp::OFB128:
      return "OFB128";
  }
  return "";
}

// Runs one stream mode over `length` units (bits for CFB1, bytes otherwise).
void AESRunStream(AESData* d, AESStreamOp op, const unsigned char* in, unsigned char* out, size_t length,
                  unsigned char* iv, int* num) {
  // For CFB the schedule is the same in both directions and the last argument alone decides which
  // side is fed back. OFB takes no such argument.
  switch (op) {
    case AESStreamOp::CFB128Encrypt:
      AES_cfb128_encrypt(in, out, length, &d->encrypt2, iv, num, AES_ENCRYPT);
      break;
    case AESStreamOp::CFB128Decrypt:
      AES_cfb128_encrypt(in, out, length, &d->encrypt2, iv, num, AES_DECRYPT);
      break;
    case AESStreamOp::CFB1Encrypt:
      AES_cfb1_encrypt(in, out, length, &d->encrypt2, iv, num, AES_ENCRYPT);
      break;
    case AESStreamOp::CFB1Decrypt:
      AES_cfb1_encrypt(in, out, length, &d->encrypt2, iv, num, AES_DECRYPT);
      break;
    case AESStreamOp::CFB8Encrypt:
      AES_cfb8_encrypt(in, out, length, &d->encrypt2, iv, num, AES_ENCRYPT);
      break;
    case AESStreamOp::CFB8Decrypt:
      AES_cfb8_encrypt(in, out, length, &d->encrypt2, iv, num, AES_DECRYPT);
      break;
    case AESStreamOp::OFB128:
      AES_ofb128_encrypt(in, out, length, &d->encrypt, iv, num);
      break;
  }
}

template <AESStreamOp Op>
void AESStreamMemoryBlock(REALobject self, REALmemoryBlock input, int32_t length, int32_t* num, REALmemoryBlock iv,
                          REALmemoryBlock output, int32_t inputOffset, int32_t outputOffset) {
  static constexpr const char* kMethod = AESStreamMethod(Op);
  Block in, out;
  if (!AESBlocks(input, output, &in, &out) || !CheckLength(length, kMethod)) return;
  // CFB1 counts bits.
  const int64_t scale = Op == AESStreamOp::CFB1Encrypt || Op == AESStreamOp::CFB1Decrypt ? 8 : 1;
  // Input and output need the same room, as stream modes neither add nor complete bytes. With CFB1
  // a length of 13 counts bits and needs 2 bytes on each side.
  if (!CheckRegion(in.size, inputOffset, length, 1, "inputOffset", "length", kMethod, scale) ||
      !CheckRegion(out.size, outputOffset, length, 1, "outputOffset", "length", kMethod, scale)) {
    return;
  }
  // CFB128 and OFB128 index the iv with num.
  int n = num != nullptr ? *num : 0;
  const bool indexed =
      Op == AESStreamOp::CFB128Encrypt || Op == AESStreamOp::CFB128Decrypt || Op == AESStreamOp::OFB128;
  // A value outside 0 to 15 would reach beyond the 16-byte iv. CFB1 and CFB8 keep no position, so
  // any num is accepted for them.
  if (indexed && (n < 0 || n >= kAESBlock)) {
    RaiseOutOfBoundsException(n, 0, kAESBlock, "num", kMethod);
    return;
  }
  unsigned char zeros[kAESBlock] = {};
  unsigned char* ivBytes = AESIV(iv, zeros, kMethod);
  if (ivBytes == nullptr) return;
  AESRunStream(AES(self), Op, in.data + inputOffset, out.data + outputOffset, static_cast<size_t>(length), ivBytes, &n);
  // Together with the updated iv this lets the next call go on in mid-block. After 20 bytes from
  // position 0, num is 4 and the iv still holds 12 unused keystream bytes; a caller who continues
  // must therefore pass the same iv block as well as num.
  if (num != nullptr) *num = n;
}

template <AESStreamOp Op>
REALstring AESStreamString(REALobject self, REALstring data, REALmemoryBlock iv) {
  static constexpr const char* kMethod = AESStreamMethod(Op);
  rbData bytes;
  bytes.SetString(data);
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  unsigned char zeros[kAESBlock] = {};
  unsigned char* ivBytes = AESIV(iv, zeros, kMethod);
  if (ivBytes == nullptr) return nullptr;
  // The sum is taken in 64 bits so that a length near the 32-bit limit cannot wrap to a small or
  // negative size.
  rbStringBuilder out(static_cast<int64_t>(bytes.length) + 4);
  if (out.data() == nullptr) return nullptr;
  const bool bits = Op == AESStreamOp::CFB1Encrypt || Op == AESStreamOp::CFB1Decrypt;
  // CFB1 is told the length in bits, so 3 bytes become 24, but the buffer and the result are still
  // measured in bytes.
  const size_t length = static_cast<size_t>(bytes.length) * (bits ? 8 : 1);
  // The position starts at 0 in each call and is dropped afterwards, while a real iv is updated in
  // place. Two CFB128 calls thus join into one message only when the first had a multiple of 16
  // bytes; CFB8 and CFB1 can be continued after any byte.
  int num = 0;
  AESRunStream(AES(self), Op, bytes.data, out.data(), length, ivBytes, &num);
  return TakeResult(out, bytes.length);
}

// The schedules are wiped when the object goes.
void AESDestruct(REALobject self) { OPENSSL_cleanse(AES(self), sizeof(AESData)); }

// ============================================================================
// BlowfishKZQ
// ============================================================================

constexpr int kBFBlock = BF_BLOCK;      // 8
constexpr int64_t kBFStreamState = 12;  // num (4 bytes) and the iv (8 bytes)

BF_KEY* BF(REALobject self) { return InstanceData<BF_KEY>(*BlowfishClass(), self); }

// A nil or empty key fills the schedule from a single zero byte.
void BFSetKey(REALobject self, REALstring key) {
  rbData bytes;
  bytes.SetString(key);
  if (bytes.data == nullptr || bytes.length <= 0) {
    // BF_set_key takes a byte from the key before it compares its position with the end, so even
    // length 0 needs an address that can be read.
    BF_set_key(BF(self), 0, kZeroByte);
  } else {
    // OpenSSL uses at most the first 72 bytes, enough to cover the 18 subkey words of 4 bytes;
    // further bytes have no effect.
    BF_set_key(BF(self), bytes.length, bytes.data);
  }
}

// The first 8 bytes of the block as two words in the machine's byte order.
template <bool Encrypt>
void BFInPlace(REALobject self, REALmemoryBlock data) {
  static constexpr const char* kMethod = Encrypt ? "Encrypt" : "Decrypt";
  const Block b = BlockOf(data);
  if (data == nullptr || b.data == nullptr) {
    RaiseWithMessage("NilObjectException", "Data memoryblock is nil");
    return;
  }
  // Bytes after the first 8 are neither read nor changed, so a longer block is accepted.
  if (!CheckBlockSize(b, kBFBlock, "data", kMethod)) return;
  BF_LONG words[2];
  // Copied and not cast, since the block's address need not be aligned for 32-bit words.
  // BF_encrypt takes the words as they are, while the ECB function builds them from big-endian
  // bytes, so on a little-endian machine this member and EncryptECB give different results for the
  // same 8 bytes.
  std::memcpy(words, b.data, sizeof words);
  if (Encrypt) {
    BF_encrypt(words, BF(self));
  } else {
    BF_decrypt(words, BF(self));
  }
  std::memcpy(b.data, words, sizeof words);
}

// The nil checks of the in-place members, in their order; false after raising.
bool BFBlocks(REALmemoryBlock input, REALmemoryBlock output, Block* in, Block* out) {
  *in = BlockOf(input);
  // The output is required here, unlike in AESBlocks. To work in place the caller passes the same
  // block for both.
  if (in->data == nullptr) {
    RaiseWithMessage("NilObjectException", "input memoryblock is nil");
    return false;
  }
  *out = BlockOf(output);
  if (out->data == nullptr) {
    RaiseWithMessage("NilObjectException", "output memoryblock is nil");
    return false;
  }
  return true;
}

// An iv is required for Blowfish, and no block of zeros is substituted. Only nil and empty are
// caught here; the callers check the size of 8 after the offset and length, which fixes which
// error is raised first.
bool BFIV(REALmemoryBlock iv, Block* b) {
  *b = BlockOf(iv);
  if (b->data == nullptr) {
    RaiseWithMessage("NilObjectException", "iv memoryblock is nil");
    return false;
  }
  return true;
}

template <bool Encrypt>
void BFECB(REALobject self, REALmemoryBlock input, REALmemoryBlock output, int32_t offset) {
  static constexpr const char* kMethod = Encrypt ? "EncryptECB" : "DecryptECB";
  Block in, out;
  if (!BFBlocks(input, output, &in, &out)) return;
  // One offset applies to both blocks, so each of them must have 8 bytes left from that point.
  if (!CheckRegion(in.size, offset, kBFBlock, 1, "offset", nullptr, kMethod) ||
      !CheckRegion(out.size, offset, kBFBlock, 1, "offset", nullptr, kMethod)) {
    return;
  }
  BF_ecb_encrypt(in.data + offset, out.data + offset, BF(self), Encrypt ? BF_ENCRYPT : BF_DECRYPT);
}

template <bool Encrypt>
void BFCBC(REALobject self, REALmemoryBlock input, REALmemoryBlock output, int32_t offset, int32_t length,
           REALmemoryBlock iv) {
  static constexpr const char* kMethod = Encrypt ? "EncryptCBC" : "DecryptCBC";
  Block in, out, ivBlock;
  if (!BFBlocks(input, output, &in, &out) || !BFIV(iv, &ivBlock) || !CheckLength(length, kMethod)) return;
  // For length 13, enciphering reads 13 bytes and writes 16, and deciphering reads 16 and writes
  // 13, so the side that is rounded up changes with the direction. The iv must pass too before any
  // byte is written.
  if (!CheckRegion(in.size, offset, length, Encrypt ? 1 : kBFBlock, "offset", "length", kMethod) ||
      !CheckRegion(out.size, offset, length, Encrypt ? kBFBlock : 1, "offset", "length", kMethod) ||
      !CheckBlockSize(ivBlock, kBFBlock, "iv", kMethod)) {
    return;
  }
  // The iv block is updated in place and holds the last ciphertext block afterwards, so passing it
  // again continues the chain, as long as the earlier length was a multiple of 8.
  BF_cbc_encrypt(in.data + offset, out.data + offset, length, BF(self), ivBlock.data,
                 Encrypt ? BF_ENCRYPT : BF_DECRYPT);
}

// OFB has two values although they do the same work, because the host class offers both an
// encrypting and a decrypting name and errors should give the one used.
enum class BFStreamOp { CFBEncrypt, CFBDecrypt, OFBEncrypt, OFBDecrypt };

constexpr const char* BFStreamMethod(BFStreamOp op) {
  switch (op) {
    case BFStreamOp::CFBEncrypt:
      return "EncryptCFB64";
    case BFStreamOp::CFBDecrypt:
      return "DecryptCFB64";
    case BFStreamOp::OFBEncrypt:
      return "EncryptOFB64";
    case BFStreamOp::OFBDecrypt:
      return "DecryptOFB64";
  }
  return "";
}

void BFRunStream(const BF_KEY* key, BFStreamOp op, const unsigned char* in, unsigned char* out, long length,
                 unsigned char* iv, int* num) {
  switch (op) {
    case BFStreamOp::CFBEncrypt:
      BF_cfb64_encrypt(in, out, length, key, iv, num, BF_ENCRYPT);
      break;
    case BFStreamOp::CFBDecrypt:
      BF_cfb64_encrypt(in, out, length, key, iv, num, BF_DECRYPT);
      break;
    case BFStreamOp::OFBEncrypt:
    // Both OFB operations share one call without a direction flag: XOR with the same keystream
    // undoes itself.
    case BFStreamOp::OFBDecrypt:
      BF_ofb64_encrypt(in, out, length, key, iv, num);
      break;
  }
}

template <BFStreamOp Op>
void BFStreamMemoryBlock(REALobject self, REALmemoryBlock input, REALmemoryBlock output, int32_t offset, int32_t length,
                         REALmemoryBlock iv, int32_t* num) {
  static constexpr const char* kMethod = BFStreamMethod(Op);
  Block in, out, ivBlock;
  if (!BFBlocks(input, output, &in, &out) || !BFIV(iv, &ivBlock)) return;
  int n = num != nullptr ? *num : 0;
  // num is the position within the current 8-byte keystream block, and 13 bytes from position 0
  // leave it at 5. It is tested before the length and the offset, so its error comes first when
  // several arguments are wrong.
  if (n < 0 || n > 7) {
    RaiseOutOfBoundsException(n, 0, 8, "num", kMethod);
    return;
  }
  if (!CheckLength(length, kMethod) || !CheckRegion(in.size, offset, length, 1, "offset", "length", kMethod) ||
      !CheckRegion(out.size, offset, length, 1, "offset", "length", kMethod) ||
      !CheckBlockSize(ivBlock, kBFBlock, "iv", kMethod)) {
    return;
  }
  BFRunStream(BF(self), Op, in.data + offset, out.data + offset, length, ivBlock.data, &n);
  // Written only after success. The iv block has been updated as well, and the pair has to be
  // passed back unchanged for the next part of the message.
  if (num != nullptr) *num = n;
}

template <bool Encrypt>
REALstring BFECBString(REALobject self, REALstring data) {
  rbData bytes;
  bytes.SetString(data);
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  unsigned char in[kBFBlock] = {}, out[kBFBlock];
  // This form handles a single block: 3 bytes are completed with five zeros, and of 20 bytes only
  // the first 8 are used. The result is 8 bytes in both cases.
  std::memcpy(in, bytes.data, bytes.length < kBFBlock ? static_cast<size_t>(bytes.length) : kBFBlock);
  BF_ecb_encrypt(in, out, BF(self), Encrypt ? BF_ENCRYPT : BF_DECRYPT);
  return BytesString(out, sizeof out);
}

// The by-reference state block, made (zero-filled) when the parameter holds
// nil; null after raising when it is too small.
unsigned char* BFState(REALmemoryBlock* state, int64_t size, const char* method) {
  if (state == nullptr) return nullptr;
  // The new block is stored through the reference, so the caller receives it and can pass it to
  // the next call. Zeros mean a zero iv and, in the 12-byte layout, position 0. Only nil leads to
  // a new block; an empty one is not replaced and fails the size check.
  if (*state == nullptr) *state = AllocateMemoryBlock(size);
  if (*state == nullptr) return nullptr;
  const Block b = BlockOf(*state);
  if (!CheckBlockSize(b, size, "state", method)) return nullptr;
  return b.data;
}

// The output's room; false after raising when it cannot be had.
bool BFOutputRoom(const rbStringBuilder& out) {
  // Callers must test this before they cipher, since they write straight into the builder's
  // buffer.
  if (out.data() != nullptr) return true;
  char message[100];
  // The fixed text and a 64-bit number of at most 20 characters fit easily in 100 bytes, and
  // snprintf would cut the message off rather than overrun.
  std::snprintf(message, sizeof message, "Failed to allocate %lld bytes of memory.",
                static_cast<long long>(out.capacity()));
  RaiseWithMessage("OutOfMemoryException", message);
  return false;
}

template <bool Encrypt>
REALstring BFCBCString(REALobject self, REALstring data, REALmemoryBlock* state) {
  static constexpr const char* kMethod = Encrypt ? "EncryptCBC" : "DecryptCBC";
  rbData bytes;
  bytes.SetString(data);
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  // For CBC the state is the iv alone, 8 bytes with no position in front, so it does not have the
  // layout that BFStreamString uses.
  unsigned char* iv = BFState(state, kBFBlock, kMethod);
  if (iv == nullptr) return nullptr;
  // The input is read in whole blocks, the last one completed with zeros.
  const int64_t whole = RoundUp(bytes.length, kBFBlock);
  // The extra room takes the completed last block: 13 bytes of input ask for 45 and up to 16 are
  // written.
  rbStringBuilder out(static_cast<int64_t>(bytes.length) + 32);
  if (!BFOutputRoom(out)) return nullptr;
  // Whole blocks straight from the input; only a last partial block is
  // completed with zeros in a block of its own.
  const int64_t full = bytes.length / kBFBlock * kBFBlock;
  // For 13 bytes full is 8 and whole is 16: this call handles bytes 0 to 7 and the next one the
  // remaining 5. The first call leaves its last ciphertext block in iv, so the two together chain
  // like a single call.
  if (full > 0) BF_cbc_encrypt(bytes.data, out.data(), full, BF(self), iv, Encrypt ? BF_ENCRYPT : BF_DECRYPT);
  // False when the length is a multiple of 8, as both values are then equal and nothing is left
  // over.
  if (whole > full) {
    unsigned char last[kBFBlock] = {};
    std::memcpy(last, bytes.data + full, static_cast<size_t>(bytes.length - full));
    BF_cbc_encrypt(last, out.data() + full, kBFBlock, BF(self), iv, Encrypt ? BF_ENCRYPT : BF_DECRYPT);
    // When enciphering, this copy holds plaintext, so it is wiped before the stack space is used
    // again.
    OPENSSL_cleanse(last, sizeof last);
  }
  return TakeResult(out, bytes.length);
}

template <BFStreamOp Op>
REALstring BFStreamString(REALobject self, REALstring data, REALmemoryBlock* state) {
  static constexpr const char* kMethod = BFStreamMethod(Op);
  rbData bytes;
  bytes.SetString(data);
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  // The state starts with num in 4 bytes, in the machine's byte order, followed by the iv from
  // byte 4 on. It is copied in and out with memcpy because the block need not be aligned.
  unsigned char* s = BFState(state, kBFStreamState, kMethod);
  if (s == nullptr) return nullptr;
  int32_t num;
  std::memcpy(&num, s, sizeof num);
  // The cast turns a negative number into a large one, -1 into 4294967295, so a single comparison
  // rejects both ends of the range. It protects the iv, which the cipher indexes with this number.
  if (static_cast<uint32_t>(num) > 7) {
    RaiseWithMessage("OutOfBoundsException", "num must be between 0 and 7.");
    return nullptr;
  }
  rbStringBuilder out(static_cast<int64_t>(bytes.length) + 32);
  if (!BFOutputRoom(out)) return nullptr;
  int n = num;
  // The iv is updated inside the state block itself, so only the position has to be written back
  // afterwards.
  BFRunStream(BF(self), Op, bytes.data, out.data(), bytes.length, s + 4, &n);
  num = n;
  // Completes the state for the next call. Starting from a fresh one, 13 bytes store 5, and the
  // next string goes on at that keystream byte as if both had been passed together.
  std::memcpy(s, &num, sizeof num);
  return TakeResult(out, bytes.length);
}

// One-shot CFB64 with a fresh schedule, a zero iv and num 0.
template <bool Encrypt>
REALstring BFOneShot(REALstring key, REALstring data) {
  static constexpr const char* kMethod = Encrypt ? "EncryptString" : "DecryptString";
  rbData dataBytes, keyBytes;
  dataBytes.SetString(data);
  // Missing data is tested before the key, so the result is nil without an exception even when the
  // key is empty too.
  if (data == nullptr || dataBytes.data == nullptr || dataBytes.length <= 0) return nullptr;
  keyBytes.SetString(key);
  // BF_set_key reads a first key byte even for an empty key.
  if (!CheckKeyNotEmpty(keyBytes.data != nullptr ? keyBytes.length : 0, kMethod)) return nullptr;
  rbStringBuilder out(static_cast<int64_t>(dataBytes.length) + 32);
  if (!BFOutputRoom(out)) return nullptr;
  // The schedule lives on the stack because this is a shared method with no object to hold it. It
  // follows the last early return, so the wipe below is reached whenever it has been filled.
  BF_KEY schedule;
  BF_set_key(&schedule, keyBytes.length, keyBytes.data);
  unsigned char iv[kBFBlock] = {};
  int num = 0;
  BF_cfb64_encrypt(dataBytes.data, out.data(), dataBytes.length, &schedule, iv, &num,
                   Encrypt ? BF_ENCRYPT : BF_DECRYPT);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  return TakeResult(out, dataBytes.length);
}

// The schedule is wiped when the object goes.
void BFDestruct(REALobject self) { OPENSSL_cleanse(BF(self), sizeof(BF_KEY)); }

// ============================================================================
// Tables
// ============================================================================

REALmethodDefinition rc4Methods[] = {
    {Proc(&RC4SetKeyString), nullptr, KZQ_SCRAMBLED("SetKey(key as string)"), kMethodFlags, 0, nullptr},
    {Proc(&RC4SetKeyMemoryBlock), nullptr, KZQ_SCRAMBLED("SetKey(key as memoryblock)"), kMethodFlags, 0, nullptr},
    {Proc(&RC4CryptString), nullptr, KZQ_SCRAMBLED("Crypt(data as string) as string"), kMethodFlags, 0, nullptr},
    {Proc(&RC4CryptMemoryBlock), nullptr, KZQ_SCRAMBLED("Crypt(data as memoryblock) as memoryblock"), kMethodFlags, 0,
     nullptr},
};

// Each row ties a function to a host declaration, and the C++ parameters after self must follow
// the declared ones in order and type; a byref integer arrives as a pointer. Rows with the same
// name are overloads that differ in taking a string or a memory block. The compiler cannot compare
// the text with the function.
REALmethodDefinition rc5Methods[] = {
    {Proc(&RC5SetKeyString), nullptr, KZQ_SCRAMBLED("SetKey(key as string, rounds as integer)"), kMethodFlags, 0,
     nullptr},
    {Proc(&RC5SetKeyMemoryBlock), nullptr, KZQ_SCRAMBLED("SetKey(key as memoryblock, rounds as integer)"), kMethodFlags,
     0, nullptr},
    {Proc(&RC5BlockString<true>), nullptr, KZQ_SCRAMBLED("EncryptBlock(data as string) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&RC5BlockMemoryBlock<true>), nullptr, KZQ_SCRAMBLED("EncryptBlock(data as memoryblock) as memoryblock"),
     kMethodFlags, 0, nullptr},
    {Proc(&RC5BlockString<false>), nullptr, KZQ_SCRAMBLED("DecryptBlock(data as string) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&RC5BlockMemoryBlock<false>), nullptr, KZQ_SCRAMBLED("DecryptBlock(data as memoryblock) as memoryblock"),
     kMethodFlags, 0, nullptr},
    {Proc(&RC5CBCString<RC5Mode::CBCEncrypt>), nullptr,
     KZQ_SCRAMBLED("EncryptCBC(data as string, iv as memoryblock) as string"), kMethodFlags, 0, nullptr},
    {Proc(&RC5CBCMemoryBlock<RC5Mode::CBCEncrypt>), nullptr,
     KZQ_SCRAMBLED("EncryptCBC(data as memoryblock, iv as memoryblock) as memoryblock"), kMethodFlags, 0, nullptr},
    {Proc(&RC5CBCString<RC5Mode::CBCDecrypt>), nullptr,
     KZQ_SCRAMBLED("DecryptCBC(data as string, iv as memoryblock) as string"), kMethodFlags, 0, nullptr},
    {Proc(&RC5CBCMemoryBlock<RC5Mode::CBCDecrypt>), nullptr,
     KZQ_SCRAMBLED("DecryptCBC(data as memoryblock, iv as memoryblock) as memoryblock"), kMethodFlags, 0, nullptr},
    {Proc(&RC5StreamString<RC5Mode::CFBEncrypt>), nullptr,
     KZQ_SCRAMBLED("EncryptCFB64(data as string, iv as memoryblock, byref num as integer) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&RC5StreamMemoryBlock<RC5Mode::CFBEncrypt>), nullptr,
     KZQ_SCRAMBLED("EncryptCFB64(data as memoryblock, iv as memoryblock, byref num as integer) as memoryblock"),
     kMethodFlags, 0, nullptr},
    {Proc(&RC5StreamString<RC5Mode::CFBDecrypt>), nullptr,
     KZQ_SCRAMBLED("DecryptCFB64(data as string, iv as memoryblock, byref num as integer) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&RC5StreamMemoryBlock<RC5Mode::CFBDecrypt>), nullptr,
     KZQ_SCRAMBLED("DecryptCFB64(data as memoryblock, iv as memoryblock, byref num as integer) as memoryblock"),
     kMethodFlags, 0, nullptr},
    {Proc(&RC5StreamString<RC5Mode::OFB>), nullptr,
     KZQ_SCRAMBLED("OFB64(data as string, iv as memoryblock, byref num as integer) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&RC5StreamMemoryBlock<RC5Mode::OFB>), nullptr,
     KZQ_SCRAMBLED("OFB64(data as memoryblock, iv as memoryblock, byref num as integer) as memoryblock"), kMethodFlags,
     0, nullptr},
};

// The name has to be a string literal, since it is joined to the parameter list at compile time
// before KZQ_SCRAMBLED receives it. The operation and the name are given separately, so each use
// must pair them as AESStreamMethod does.
#define KZQ_AES_STREAM_MB(op, name)                                                                         \
  {                                                                                                         \
    Proc(&AESStreamMemoryBlock<AESStreamOp::op>), nullptr,                                                  \
        KZQ_SCRAMBLED(name                                                                                  \
                      "(input as memoryblock, length as integer, byref num as integer, iv as memoryblock, " \
                      "output as memoryblock, inputOffset as integer, outputOffset as integer)"),           \
        kMethodFlags, 0, nullptr                                                                            \
  }
// The string form declares no num, offsets or output, matching AESStreamString, which returns its
// result as a new string.
#define KZQ_AES_STREAM_STRING(op, name)                                                               \
  {                                                                                                   \
    Proc(&AESStreamString<AESStreamOp::op>), nullptr,                                                 \
        KZQ_SCRAMBLED(name "(data as string, iv as memoryblock) as string"), kMethodFlags, 0, nullptr \
  }

// The plain block and ECB rows share AESOneBlock and differ in its template argument. OFB128
// appears in the memory block form only.
REALmethodDefinition aesMethods[] = {
    {Proc(&AESSetKeyMemoryBlock), nullptr, KZQ_SCRAMBLED("SetKey(key as memoryblock, bits as integer) as boolean"),
     kMethodFlags, 0, nullptr},
    {Proc(&AESSetKeyString), nullptr, KZQ_SCRAMBLED("SetKey(key as string) as boolean"), kMethodFlags, 0, nullptr},
    {Proc(&AESOneBlock<AESBlockOp::Encrypt>), nullptr,
     KZQ_SCRAMBLED("EncryptBlock(input as memoryblock, output as memoryblock, inputOffset as integer, "
                   "outputOffset as integer)"),
     kMethodFlags, 0, nullptr},
    {Proc(&AESOneBlock<AESBlockOp::Decrypt>), nullptr,
     KZQ_SCRAMBLED("DecryptBlock(input as memoryblock, output as memoryblock, inputOffset as integer, "
                   "outputOffset as integer)"),
     kMethodFlags, 0, nullptr},
    {Proc(&AESCBC<true>), nullptr,
     KZQ_SCRAMBLED("EncryptCBC(input as memoryblock, length as integer, iv as memoryblock, output as memoryblock, "
                   "inputOffset as integer, outputOffset as integer)"),
     kMethodFlags, 0, nullptr},
    {Proc(&AESCBC<false>), nullptr,
     KZQ_SCRAMBLED("DecryptCBC(input as memoryblock, length as integer, iv as memoryblock, output as memoryblock, "
                   "inputOffset as integer, outputOffset as integer)"),
     kMethodFlags, 0, nullptr},
    {Proc(&AESOneBlock<AESBlockOp::ECBEncrypt>), nullptr,
     KZQ_SCRAMBLED("EncryptECB(input as memoryblock, output as memoryblock, inputOffset as integer, "
                   "outputOffset as integer)"),
     kMethodFlags, 0, nullptr},
    {Proc(&AESOneBlock<AESBlockOp::ECBDecrypt>), nullptr,
     KZQ_SCRAMBLED("DecryptECB(input as memoryblock, output as memoryblock, inputOffset as integer, "
                   "outputOffset as integer)"),
     kMethodFlags, 0, nullptr},
    KZQ_AES_STREAM_MB(CFB128Encrypt, "EncryptCFB128"),
    KZQ_AES_STREAM_MB(CFB128Decrypt, "DecryptCFB128"),
    KZQ_AES_STREAM_MB(CFB1Encrypt, "EncryptCFB1"),
    KZQ_AES_STREAM_MB(CFB1Decrypt, "DecryptCFB1"),
    KZQ_AES_STREAM_MB(CFB8Encrypt, "EncryptCFB8"),
    KZQ_AES_STREAM_MB(CFB8Decrypt, "DecryptCFB8"),
    KZQ_AES_STREAM_STRING(CFB128Encrypt, "EncryptCFB128"),
    KZQ_AES_STREAM_STRING(CFB128Decrypt, "DecryptCFB128"),
    KZQ_AES_STREAM_STRING(CFB1Encrypt, "EncryptCFB1"),
    KZQ_AES_STREAM_STRING(CFB1Decrypt, "DecryptCFB1"),
    KZQ_AES_STREAM_STRING(CFB8Encrypt, "EncryptCFB8"),
    KZQ_AES_STREAM_STRING(CFB8Decrypt, "DecryptCFB8"),
    KZQ_AES_STREAM_MB(OFB128, "OFB128"),
};

#undef KZQ_AES_STREAM_MB
#undef KZQ_AES_STREAM_STRING

// The order differs from the AES macro: output comes straight after input, a single offset serves
// both, and iv and num stand last. It must stay in line with the parameters of
// BFStreamMemoryBlock.
#define KZQ_BF_STREAM_MB(op, name)                                                                           \
  {                                                                                                          \
    Proc(&BFStreamMemoryBlock<BFStreamOp::op>), nullptr,                                                     \
        KZQ_SCRAMBLED(name                                                                                   \
                      "(input as memoryblock, output as memoryblock, offset as integer, length as integer, " \
                      "iv as memoryblock, byref num as integer)"),                                           \
        kMethodFlags, 0, nullptr                                                                             \
  }
// The state is by reference because BFState may have to put a new block into the caller's
// variable.
#define KZQ_BF_STREAM_STRING(op, name)                                                                         \
  {                                                                                                            \
    Proc(&BFStreamString<BFStreamOp::op>), nullptr,                                                            \
        KZQ_SCRAMBLED(name "(data as string, byref state as memoryblock) as string"), kMethodFlags, 0, nullptr \
  }

// The in-place members come with a memory block for the iv, while the string members of the same
// name keep their iv in the by-reference state. SetKey exists for strings only.
REALmethodDefinition bfMethods[] = {
    {Proc(&BFSetKey), nullptr, KZQ_SCRAMBLED("SetKey(key as string)"), kMethodFlags, 0, nullptr},
    {Proc(&BFInPlace<true>), nullptr, KZQ_SCRAMBLED("Encrypt(data as memoryblock)"), kMethodFlags, 0, nullptr},
    {Proc(&BFInPlace<false>), nullptr, KZQ_SCRAMBLED("Decrypt(data as memoryblock)"), kMethodFlags, 0, nullptr},
    {Proc(&BFECB<true>), nullptr,
     KZQ_SCRAMBLED("EncryptECB(input as memoryblock, output as memoryblock, offset as integer)"), kMethodFlags, 0,
     nullptr},
    {Proc(&BFECB<false>), nullptr,
     KZQ_SCRAMBLED("DecryptECB(input as memoryblock, output as memoryblock, offset as integer)"), kMethodFlags, 0,
     nullptr},
    {Proc(&BFCBC<true>), nullptr,
     KZQ_SCRAMBLED("EncryptCBC(input as memoryblock, output as memoryblock, offset as integer, length as integer, "
                   "iv as memoryblock)"),
     kMethodFlags, 0, nullptr},
    {Proc(&BFCBC<false>), nullptr,
     KZQ_SCRAMBLED("DecryptCBC(input as memoryblock, output as memoryblock, offset as integer, length as integer, "
                   "iv as memoryblock)"),
     kMethodFlags, 0, nullptr},
    KZQ_BF_STREAM_MB(CFBEncrypt, "EncryptCFB64"),
    KZQ_BF_STREAM_MB(CFBDecrypt, "DecryptCFB64"),
    KZQ_BF_STREAM_MB(OFBEncrypt, "EncryptOFB64"),
    KZQ_BF_STREAM_MB(OFBDecrypt, "DecryptOFB64"),
    {Proc(&BFECBString<true>), nullptr, KZQ_SCRAMBLED("EncryptECB(data as string) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&BFECBString<false>), nullptr, KZQ_SCRAMBLED("DecryptECB(data as string) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&BFCBCString<true>), nullptr,
     KZQ_SCRAMBLED("EncryptCBC(data as string, byref state as memoryblock) as string"), kMethodFlags, 0, nullptr},
    {Proc(&BFCBCString<false>), nullptr,
     KZQ_SCRAMBLED("DecryptCBC(data as string, byref state as memoryblock) as string"), kMethodFlags, 0, nullptr},
    KZQ_BF_STREAM_STRING(CFBEncrypt, "EncryptCFB64"),
    KZQ_BF_STREAM_STRING(CFBDecrypt, "DecryptCFB64"),
    KZQ_BF_STREAM_STRING(OFBEncrypt, "EncryptOFB64"),
    KZQ_BF_STREAM_STRING(OFBDecrypt, "DecryptOFB64"),
};

#undef KZQ_BF_STREAM_MB
#undef KZQ_BF_STREAM_STRING

// Shared methods are called on the class and not on an object, so the functions take no self and
// their first parameter is already the key.
REALmethodDefinition bfSharedMethods[] = {
    {Proc(&BFOneShot<true>), nullptr, KZQ_SCRAMBLED("EncryptString(key as string, data as string) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&BFOneShot<false>), nullptr, KZQ_SCRAMBLED("DecryptString(key as string, data as string) as string"),
     kMethodFlags, 0, nullptr},
};

// dataSize must be the size of the type that the class's data function, here RC4Data, asks
// InstanceData for; a smaller value would let the cipher write beyond the instance data. The
// destructor wipes that same number of bytes.
REALclassDefinition rc4Class = ClassRecord(
    {.name = KZQ_SCRAMBLED("RC4KZQ"), .dataSize = sizeof(RC4_KEY), .destructor = &RC4Destruct, .methods = rc4Methods});
REALclassDefinition rc5Class = ClassRecord({.name = KZQ_SCRAMBLED("RC5KZQ"),
                                            .dataSize = sizeof(RC5_32_KEY),
                                            .destructor = &RC5Destruct,
                                            .methods = rc5Methods});
// The size covers all three schedules in AESData, so a field added to that struct is allocated and
// wiped without a change here.
REALclassDefinition aesClass = ClassRecord(
    {.name = KZQ_SCRAMBLED("AESKZQ"), .dataSize = sizeof(AESData), .destructor = &AESDestruct, .methods = aesMethods});
// Blowfish alone among the four has a second table, for the one-shot methods that need no object.
REALclassDefinition bfClass = ClassRecord({.name = KZQ_SCRAMBLED("BlowfishKZQ"),
                                           .dataSize = sizeof(BF_KEY),
                                           .destructor = &BFDestruct,
                                           .methods = bfMethods,
                                           .sharedMethods = bfSharedMethods});

// These counts stop the build when a row is added or lost by accident, which would otherwise go
// unnoticed until a host program missed the method. A deliberate change to a table needs its
// number changed too.
static_assert(std::size(rc4Methods) == 4);
static_assert(std::size(rc5Methods) == 16);
static_assert(std::size(aesMethods) == 21);
static_assert(std::size(bfMethods) == 19);

}  // namespace

// Each call returns the address of the same static record. The data functions above, such as
// RC4Data, use these accessors as well, so an object's data is looked up through the very record
// that callers receive.
REALclassDefinition* RC4Class() { return &rc4Class; }
REALclassDefinition* RC5Class() { return &rc5Class; }
REALclassDefinition* AESClass() { return &aesClass; }
REALclassDefinition* BlowfishClass() { return &bfClass; }

}  // namespace kzq
