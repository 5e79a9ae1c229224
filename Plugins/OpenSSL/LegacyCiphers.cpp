// OpenSSL 3 marks its cipher-method construction and the context's iv access
// as deprecated; they are used here and nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "LegacyCiphers.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include "IDEA.h"
#include "RC5.h"

namespace kzq {

namespace {

using InitKey = int (*)(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int);
using DoCipher = int (*)(EVP_CIPHER_CTX*, unsigned char*, const unsigned char*, size_t);
using Control = int (*)(EVP_CIPHER_CTX*, int, int, void*);

// The cipher's own part of the context: its key schedule.
template <typename Key>
Key* Data(EVP_CIPHER_CTX* ctx) {
  // EVP allocates this block with the size given as dataSize in MakeCipher. Key must be the type
  // that size was taken from: RC5CipherData for RC5, IDEA_KEY_SCHEDULE for IDEA.
  return static_cast<Key*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
}

// The stream modes keep their chaining state in the context: the iv and the
// position within the current block.
template <typename Key, bool (*Cfb)(const unsigned char*, unsigned char*, size_t, const Key*,
                                    unsigned char*, int*, int)>
int CfbStream(EVP_CIPHER_CTX* ctx, const Key* key, unsigned char* out, const unsigned char* in,
              size_t length) {
  // The position is copied out, advanced by the mode function and stored again. Starting at 0, a
  // call with 13 bytes ends at 13 mod 8 = 5, and the next call goes on from there.
  int num = EVP_CIPHER_CTX_get_num(ctx);
  // EVP passes out before in, while the mode functions take in first. CFB also needs the
  // direction, because it feeds back ciphertext: the output when enciphering, the input when
  // deciphering.
  if (!Cfb(in, out, length, key, EVP_CIPHER_CTX_iv_noconst(ctx), &num,
           EVP_CIPHER_CTX_is_encrypting(ctx))) {
    return 0;
  }
  return EVP_CIPHER_CTX_set_num(ctx, num);
}

template <typename Key, bool (*Ofb)(const unsigned char*, unsigned char*, size_t, const Key*,
                                    unsigned char*, int*)>
int OfbStream(EVP_CIPHER_CTX* ctx, const Key* key, unsigned char* out, const unsigned char* in,
              size_t length) {
  int num = EVP_CIPHER_CTX_get_num(ctx);
  // No direction is passed, since OFB combines the data with the same key stream both ways. On
  // failure the position in the context stays unchanged.
  if (!Ofb(in, out, length, key, EVP_CIPHER_CTX_iv_noconst(ctx), &num)) return 0;
  return EVP_CIPHER_CTX_set_num(ctx, num);
}

// --- RC5 -------------------------------------------------------------------

// The rounds chosen through the control, and the schedule made from them.
struct RC5CipherData {
  // Read when the key is set. A later change of rounds does not alter the existing schedule, so
  // the control call has to come before the key.
  int rounds;
  RC5_32_KEY ks;
};

int RC5InitKey(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  RC5CipherData* d = Data<RC5CipherData>(ctx);
  // The length comes from the context because RC5 keys may vary in size. The iv and direction
  // arguments are unused: EVP keeps the iv itself, and one schedule serves both directions.
  return RC5_32_set_key(&d->ks, EVP_CIPHER_CTX_get_key_length(ctx), key, d->rounds) ? 1 : 0;
}

int RC5Control(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  RC5CipherData* d = Data<RC5CipherData>(ctx);
  switch (type) {
    case EVP_CTRL_INIT:
      // EVP sends this control when the cipher is selected, ahead of the key, so a caller that
      // never chooses rounds gets 12.
      d->rounds = 12;
      return 1;
    case EVP_CTRL_GET_RC5_ROUNDS:
      if (ptr == nullptr) return 0;
      *static_cast<int*>(ptr) = d->rounds;
      return 1;
    case EVP_CTRL_SET_RC5_ROUNDS:
      // Other counts are refused with 0, and the rounds chosen earlier remain in force.
      if (arg != 8 && arg != 12 && arg != 16) return 0;
      d->rounds = arg;
      return 1;
    default:
      // EVP reads -1 as a control the cipher does not support, as distinct from 0 for one that
      // failed.
      return -1;
  }
}

int RC5EcbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  const RC5_32_KEY* ks = &Data<RC5CipherData>(ctx)->ks;
  const int enc = EVP_CIPHER_CTX_is_encrypting(ctx);
  // Adding to i avoids the wrap-around that length - 8 would have for short input. With 20 bytes,
  // the blocks at 0 and 8 are processed and the last 4 bytes are left alone.
  for (size_t i = 0; i + kRC5BlockLength <= length; i += kRC5BlockLength) {
    RC5_32_ecb_encrypt(in + i, out + i, ks, enc);
  }
  return 1;
}

int RC5CbcCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  // The context's own iv is passed in writable form, so that the chain can continue from one
  // update call to the next.
  RC5_32_cbc_encrypt(in, out, length, &Data<RC5CipherData>(ctx)->ks, EVP_CIPHER_CTX_iv_noconst(ctx),
                     EVP_CIPHER_CTX_is_encrypting(ctx));
  return 1;
}

int RC5CfbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  return CfbStream<RC5_32_KEY, RC5_32_cfb64_encrypt>(ctx, &Data<RC5CipherData>(ctx)->ks, out, in,
                                                     length);
}

int RC5OfbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  return OfbStream<RC5_32_KEY, RC5_32_ofb64_encrypt>(ctx, &Data<RC5CipherData>(ctx)->ks, out, in,
                                                     length);
}

// --- IDEA ------------------------------------------------------------------

int IDEAInitKey(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int enc) {
  // For ECB and CBC the direction is fixed into the schedule here. EVP calls this function when a
  // key is given, so switching direction on a context means supplying the key again.
  IDEA_KEY_SCHEDULE* ks = Data<IDEA_KEY_SCHEDULE>(ctx);
  const int mode = EVP_CIPHER_CTX_get_mode(ctx);
  // CFB and OFB encipher in both directions.
  if (enc || mode == EVP_CIPH_CFB_MODE || mode == EVP_CIPH_OFB_MODE) {
    IDEA_set_encrypt_key(key, ks);
  } else {
    IDEA_KEY_SCHEDULE ek;
    IDEA_set_encrypt_key(key, &ek);
    IDEA_set_decrypt_key(&ek, ks);
    // The temporary enciphering subkeys are as sensitive as the key they come from, so they are
    // wiped before the stack frame is released.
    OPENSSL_cleanse(&ek, sizeof ek);
  }
  return 1;
}

// The schedule set up for the direction does the work both ways.
int IDEAEcbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  const IDEA_KEY_SCHEDULE* ks = Data<IDEA_KEY_SCHEDULE>(ctx);
  for (size_t i = 0; i + kIDEABlockLength <= length; i += kIDEABlockLength) {
    IDEA_ecb_encrypt(in + i, out + i, ks);
  }
  return 1;
}

int IDEACbcCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  // The direction is needed besides the schedule: the schedule decides what happens to a block,
  // enc decides how the iv is combined with it.
  IDEA_cbc_encrypt(in, out, length, Data<IDEA_KEY_SCHEDULE>(ctx), EVP_CIPHER_CTX_iv_noconst(ctx),
                   EVP_CIPHER_CTX_is_encrypting(ctx));
  return 1;
}

int IDEACfbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  // IDEAInitKey has made an enciphering schedule for this mode in both directions, which is what
  // the CFB routine expects.
  return CfbStream<IDEA_KEY_SCHEDULE, IDEA_cfb64_encrypt>(ctx, Data<IDEA_KEY_SCHEDULE>(ctx), out,
                                                          in, length);
}

int IDEAOfbCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length) {
  return OfbStream<IDEA_KEY_SCHEDULE, IDEA_ofb64_encrypt>(ctx, Data<IDEA_KEY_SCHEDULE>(ctx), out,
                                                          in, length);
}

// --- Construction ----------------------------------------------------------

struct CipherShape {
  int nid;
  // With 8, EVP collects whole blocks and applies padding; with 1, it passes any length straight
  // through.
  int blockSize;  // 8 for ECB and CBC, 1 for the stream modes
  int keyLength;
  int ivLength;  // 0 for ECB
  unsigned long flags;
  InitKey init;
  DoCipher cipher;
  Control control;
  // EVP reserves this many bytes per context for the data that Data() returns.
  int dataSize;
};

const EVP_CIPHER* MakeCipher(const CipherShape& s) {
  EVP_CIPHER* c = EVP_CIPHER_meth_new(s.nid, s.blockSize, s.keyLength);
  if (c == nullptr) return nullptr;
  // The chain stops at the first setter that fails, and the partly built method is then freed
  // below. A null control is skipped, which is the case for IDEA.
  if (EVP_CIPHER_meth_set_iv_length(c, s.ivLength) && EVP_CIPHER_meth_set_flags(c, s.flags) &&
      EVP_CIPHER_meth_set_init(c, s.init) && EVP_CIPHER_meth_set_do_cipher(c, s.cipher) &&
      (s.control == nullptr || EVP_CIPHER_meth_set_ctrl(c, s.control)) &&
      EVP_CIPHER_meth_set_impl_ctx_size(c, s.dataSize)) {
    return c;
  }
  EVP_CIPHER_meth_free(c);
  return nullptr;
}

// The first flag lets callers set a key length other than the default. The second makes EVP send
// EVP_CTRL_INIT, without which rounds would not receive its starting value.
constexpr unsigned long kRC5Flags = EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT;

const EVP_CIPHER* MakeRC5(int nid, int blockSize, int ivLength, unsigned long mode,
                          DoCipher cipher) {
  // The mode is combined with the flags because EVP keeps it among the flag bits, where
  // EVP_CIPHER_CTX_get_mode finds it.
  return MakeCipher({nid, blockSize, kRC5DefaultKeyLength, ivLength, kRC5Flags | mode, RC5InitKey,
                     cipher, RC5Control, int(sizeof(RC5CipherData))});
}

const EVP_CIPHER* MakeIDEA(int nid, int blockSize, int ivLength, unsigned long mode,
                           DoCipher cipher) {
  // Without the variable-length flag the key stays at 16 bytes, the amount IDEA_set_encrypt_key
  // reads.
  return MakeCipher({nid, blockSize, kIDEAKeyLength, ivLength, mode, IDEAInitKey, cipher, nullptr,
                     int(sizeof(IDEA_KEY_SCHEDULE))});
}

}  // namespace

// Built on the first call and kept for the life of the process, as the name table filled by
// RegisterLegacyCiphers refers to it. Initialisation of the static is thread-safe. A failed
// construction is remembered too, so callers must expect null.
const EVP_CIPHER* EVP_rc5_32_12_16_cbc() {
  static const EVP_CIPHER* const c = MakeRC5(NID_rc5_cbc, 8, 8, EVP_CIPH_CBC_MODE, RC5CbcCipher);
  return c;
}

// ECB does not chain blocks, hence the iv length of 0.
const EVP_CIPHER* EVP_rc5_32_12_16_ecb() {
  static const EVP_CIPHER* const c = MakeRC5(NID_rc5_ecb, 8, 0, EVP_CIPH_ECB_MODE, RC5EcbCipher);
  return c;
}

// A stream mode by its block size of 1, though the iv is still 8 bytes, one full cipher block.
const EVP_CIPHER* EVP_rc5_32_12_16_cfb64() {
  static const EVP_CIPHER* const c = MakeRC5(NID_rc5_cfb64, 1, 8, EVP_CIPH_CFB_MODE, RC5CfbCipher);
  return c;
}

const EVP_CIPHER* EVP_rc5_32_12_16_ofb() {
  static const EVP_CIPHER* const c = MakeRC5(NID_rc5_ofb64, 1, 8, EVP_CIPH_OFB_MODE, RC5OfbCipher);
  return c;
}

const EVP_CIPHER* EVP_idea_ecb() {
  static const EVP_CIPHER* const c = MakeIDEA(NID_idea_ecb, 8, 0, EVP_CIPH_ECB_MODE, IDEAEcbCipher);
  return c;
}

const EVP_CIPHER* EVP_idea_cfb64() {
  static const EVP_CIPHER* const c =
      MakeIDEA(NID_idea_cfb64, 1, 8, EVP_CIPH_CFB_MODE, IDEACfbCipher);
  return c;
}

const EVP_CIPHER* EVP_idea_ofb() {
  static const EVP_CIPHER* const c =
      MakeIDEA(NID_idea_ofb64, 1, 8, EVP_CIPH_OFB_MODE, IDEAOfbCipher);
  return c;
}

const EVP_CIPHER* EVP_idea_cbc() {
  static const EVP_CIPHER* const c = MakeIDEA(NID_idea_cbc, 8, 8, EVP_CIPH_CBC_MODE, IDEACbcCipher);
  return c;
}

// The static initialiser runs the registration once, however many callers or threads arrive.
void RegisterLegacyCiphers() {
  static const bool registered = [] {
    // OpenSSL's own names first; the ones below come after them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
    struct Entry {
      const EVP_CIPHER* cipher;
      const char* makerName;
    };
    const Entry entries[] = {
        {EVP_rc5_32_12_16_ecb(), "rc5_32_12_16_ecb"},
        {EVP_rc5_32_12_16_cfb64(), "rc5_32_12_16_cfb64"},
        {EVP_rc5_32_12_16_ofb(), "rc5_32_12_16_ofb"},
        {EVP_rc5_32_12_16_cbc(), "rc5_32_12_16_cbc"},
        {EVP_idea_ecb(), "idea_ecb"},
        {EVP_idea_cfb64(), "idea_cfb64"},
        {EVP_idea_ofb(), "idea_ofb"},
        {EVP_idea_cbc(), "idea_cbc"},
    };
    // Each cipher under its object's short and long name and its maker's name.
    for (const Entry& e : entries) {
      // A cipher that could not be built is left out, and the others are still registered.
      if (e.cipher == nullptr) continue;
      const char* name = OBJ_nid2sn(EVP_CIPHER_get_nid(e.cipher));
      EVP_add_cipher(e.cipher);
      // The alias points to the short name, not to the cipher, so it resolves through the entry
      // that EVP_add_cipher has just made.
      EVP_add_cipher_alias(name, e.makerName);
    }
    // The CBC mode stands for the cipher itself.
    if (EVP_rc5_32_12_16_cbc() != nullptr) EVP_add_cipher_alias(SN_rc5_cbc, "RC5");
    if (EVP_idea_cbc() != nullptr) EVP_add_cipher_alias(SN_idea_cbc, "IDEA");
    // The value just completes the static; it does not tell whether all the ciphers were added.
    return true;
  }();
  (void)registered;
}

}  // namespace kzq
