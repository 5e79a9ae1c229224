// CipherKZQ through the loaded plug-in: every named constructor, published
// AES vectors, the context's settings, key derivation and whole files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Runtime.h"
#include "OpenSSLPluginHarness.h"
#include "WorkerThreads.h"

namespace kzq::test {
namespace {

// Exercises the cipher class of the loaded plug-in by binding its members through their
// declaration strings and calling them as plain function objects. CipherSlots holds those
// bindings, and the fixtures Ciphers, BytesToKey and CipherFiles inherit one from another so that
// their tests share it as c_. A typical test makes a cipher by name, initialises it with a key and
// an optional IV, sets options such as padding, processes data and then finalises. That order
// matters: before an init there is no context and most members raise, and without the finalising
// call the last padded block is missing. Tables of rows drive the broad checks, while single tests
// cover argument errors, key derivation and file processing on a worker thread.
struct CipherSlots {
  Slot<REALobject(REALstring)> byName =
      Bound<REALobject(REALstring)>("CipherKZQ.CipherByName(name as string) as CipherKZQ");
  Slot<REALstring(REALobject)> name = Bound<REALstring(REALobject)>("CipherKZQ.Name.Get");
  Slot<int32_t(REALobject)> keyLength = Bound<int32_t(REALobject)>("CipherKZQ.KeyLength.Get");
  Slot<void(REALobject, int32_t)> setKeyLength = Bound<void(REALobject, int32_t)>("CipherKZQ.KeyLength.Set");
  Slot<int32_t(REALobject)> ivLength = Bound<int32_t(REALobject)>("CipherKZQ.IVLength.Get");
  Slot<int32_t(REALobject)> blockSize = Bound<int32_t(REALobject)>("CipherKZQ.BlockSize.Get");
  Slot<int32_t(REALobject)> mode = Bound<int32_t(REALobject)>("CipherKZQ.Mode.Get");
  Slot<int32_t(REALobject)> flags = Bound<int32_t(REALobject)>("CipherKZQ.Flags.Get");
  Slot<bool(REALobject)> padding = Bound<bool(REALobject)>("CipherKZQ.Padding.Get");
  Slot<void(REALobject, bool)> setPadding = Bound<void(REALobject, bool)>("CipherKZQ.Padding.Set");
  // A second route to the same setting as the Padding property: after it is called with false,
  // Padding.Get answers false.
  Slot<void(REALobject, bool)> setPaddingMethod =
      Bound<void(REALobject, bool)>("CipherKZQ.SetPadding(padding as boolean)");
  Slot<bool(REALobject)> encrypting = Bound<bool(REALobject)>("CipherKZQ.Encrypting.Get");
  Slot<int32_t(REALobject)> rc5Rounds = Bound<int32_t(REALobject)>("CipherKZQ.RC5Rounds.Get");
  Slot<void(REALobject, int32_t)> setRC5Rounds = Bound<void(REALobject, int32_t)>("CipherKZQ.RC5Rounds.Set");
  Slot<int32_t(REALobject)> rc2KeyBits = Bound<int32_t(REALobject)>("CipherKZQ.RC2KeyBits.Get");
  Slot<void(REALobject, int32_t)> setRC2KeyBits = Bound<void(REALobject, int32_t)>("CipherKZQ.RC2KeyBits.Set");
  // The last argument picks the direction, so one member does the work of both EncryptInit and
  // DecryptInit; false deciphers.
  Slot<void(REALobject, REALobject, REALobject, bool)> cipherInit =
      Bound<void(REALobject, REALobject, REALobject, bool)>(
          "CipherKZQ.CipherInit(key as memoryblock, IV as memoryblock, Encrypt as boolean)");
  Slot<void(REALobject, REALobject, REALobject)> encryptInit = Bound<void(REALobject, REALobject, REALobject)>(
      "CipherKZQ.EncryptInit(key as memoryblock, IV as memoryblock = nil)");
  Slot<void(REALobject, REALobject, REALobject)> decryptInit = Bound<void(REALobject, REALobject, REALobject)>(
      "CipherKZQ.DecryptInit(key as memoryblock, IV as memoryblock = nil)");
  // Gives back only the output that is ready, so a partial block stays in the context until more
  // data or a finalising call arrives.
  Slot<REALstring(REALobject, REALstring)> processString =
      Bound<REALstring(REALobject, REALstring)>("CipherKZQ.ProcessString(data as String) as string");
  Slot<REALobject(REALobject, REALobject)> processMemory =
      Bound<REALobject(REALobject, REALobject)>("CipherKZQ.ProcessMemory(data as memoryblock) as MemoryBlock");
  Slot<REALstring(REALobject)> finalizeString = Bound<REALstring(REALobject)>("CipherKZQ.FinalizeAsString as String");
  Slot<REALobject(REALobject)> finalizeMemory =
      Bound<REALobject(REALobject)>("CipherKZQ.FinalizeAsMemory as memoryblock");
  Slot<void(REALobject)> clear = Bound<void(REALobject)>("CipherKZQ.Clear");
  Slot<bool(REALobject, REALobject, REALobject)> processFile = Bound<bool(REALobject, REALobject, REALobject)>(
      "CipherKZQ.ProcessFile(InputFile as FolderItem, OutputFile as FolderItem) as boolean");
  // The two trailing pointers are by-reference parameters: the member empties what they held
  // before it checks its other arguments, then stores new blocks or leaves them nil.
  Slot<bool(REALobject, REALobject, REALobject, REALobject, int32_t, REALobject*, REALobject*)> bytesToKey =
      Bound<bool(REALobject, REALobject, REALobject, REALobject, int32_t, REALobject*, REALobject*)>(
          "CipherKZQ.BytesToKey(cipher as CipherKZQ, digest as DigestKZQ, Salt as MemoryBlock, InputKey as "
          "Memoryblock, IterationCount as integer, byref OutputKey as memoryblock, byref IV as memoryblock) as "
          "boolean");

  // Puts the constructor name into a declaration string and binds it at the call, so "aes_128_cbc"
  // becomes "CipherKZQ.aes_128_cbc as CipherKZQ". The new instance has no context until one of the
  // init members is called.
  Object Named(const std::string& constructor) {
    return Object(Bound<REALobject()>("CipherKZQ." + constructor + " as CipherKZQ")());
  }

  // The whole message through an initialised context: ProcessString, then
  // FinalizeAsString.
  std::string Run(REALobject cipher, const std::string& data) {
    // The two calls stay in separate statements because operands of + have no fixed evaluation
    // order, and finalising before processing would spoil the result.
    std::string out = Take(processString(cipher, Str(data).get())).bytes;
    return out + Take(finalizeString(cipher)).bytes;
  }
};

// --- Every named constructor ---------------------------------------------------

struct NamedCipher {
  // Two constructors may share one cipher name: des_ede and des_ede_ecb both answer "DES-EDE".
  // That is why traces use the constructor and not the name.
  std::string constructor;
  std::string name;
  // Lengths are in bytes. An IV length of 0 means the cipher takes none, and a block size of 1
  // means output is as long as input, with no padding.
  int32_t keyLength, ivLength, blockSize, mode;
};

// These are OpenSSL's mode numbers. XTS does not fit in the low three bits: 0x10001 masked with 7
// would give 1, the value of ECB, so the mask used on the flags must also keep the bits of
// 0xF0000.
constexpr int32_t kStream = 0, kECB = 1, kCBC = 2, kCFB = 3, kOFB = 4, kCTR = 5, kGCM = 6, kCCM = 7, kXTS = 0x10001;

// The ninety-five in registration order.
const std::vector<NamedCipher> kNamed = {
    {"des_ecb", "DES-ECB", 8, 0, 8, kECB},
    {"des_ede", "DES-EDE", 16, 0, 8, kECB},
    {"des_ede3", "DES-EDE3", 24, 0, 8, kECB},
    {"des_ede_ecb", "DES-EDE", 16, 0, 8, kECB},
    {"des_ede3_ecb", "DES-EDE3", 24, 0, 8, kECB},
    {"des_cfb64", "DES-CFB", 8, 8, 1, kCFB},
    {"des_cfb1", "DES-CFB1", 8, 8, 1, kCFB},
    {"des_cfb8", "DES-CFB8", 8, 8, 1, kCFB},
    {"des_ede_cfb64", "DES-EDE-CFB", 16, 8, 1, kCFB},
    {"des_ede3_cfb64", "DES-EDE3-CFB", 24, 8, 1, kCFB},
    {"des_ede3_cfb1", "DES-EDE3-CFB1", 24, 8, 1, kCFB},
    {"des_ede3_cfb8", "DES-EDE3-CFB8", 24, 8, 1, kCFB},
    {"des_ofb", "DES-OFB", 8, 8, 1, kOFB},
    {"des_ede_ofb", "DES-EDE-OFB", 16, 8, 1, kOFB},
    {"des_ede3_ofb", "DES-EDE3-OFB", 24, 8, 1, kOFB},
    {"des_cbc", "DES-CBC", 8, 8, 8, kCBC},
    {"des_ede_cbc", "DES-EDE-CBC", 16, 8, 8, kCBC},
    {"des_ede3_cbc", "DES-EDE3-CBC", 24, 8, 8, kCBC},
    {"desx_cbc", "DESX-CBC", 24, 8, 8, kCBC},
    {"rc4", "RC4", 16, 0, 1, kStream},
    {"rc4_40", "RC4-40", 5, 0, 1, kStream},
    {"rc4_hmac_md5", "RC4-HMAC-MD5", 16, 0, 1, kStream},
    {"idea_ecb", "IDEA-ECB", 16, 0, 8, kECB},
    {"idea_cfb64", "IDEA-CFB", 16, 8, 1, kCFB},
    {"idea_ofb", "IDEA-OFB", 16, 8, 1, kOFB},
    {"idea_cbc", "IDEA-CBC", 16, 8, 8, kCBC},
    {"rc2_ecb", "RC2-ECB", 16, 0, 8, kECB},
    {"rc2_cbc", "RC2-CBC", 16, 8, 8, kCBC},
    {"rc2_40_cbc", "RC2-40-CBC", 5, 8, 8, kCBC},
    {"rc2_64_cbc", "RC2-64-CBC", 8, 8, 8, kCBC},
    {"rc2_cfb64", "RC2-CFB", 16, 8, 1, kCFB},
    {"rc2_ofb", "RC2-OFB", 16, 8, 1, kOFB},
    {"bf_ecb", "BF-ECB", 16, 0, 8, kECB},
    {"bf_cbc", "BF-CBC", 16, 8, 8, kCBC},
    {"bf_cfb64", "BF-CFB", 16, 8, 1, kCFB},
    {"bf_ofb", "BF-OFB", 16, 8, 1, kOFB},
    {"cast5_ecb", "CAST5-ECB", 16, 0, 8, kECB},
    {"cast5_cbc", "CAST5-CBC", 16, 8, 8, kCBC},
    {"cast5_cfb64", "CAST5-CFB", 16, 8, 1, kCFB},
    {"cast5_ofb", "CAST5-OFB", 16, 8, 1, kOFB},
    {"rc5_32_12_16_cbc", "RC5-CBC", 16, 8, 8, kCBC},
    {"rc5_32_12_16_ecb", "RC5-ECB", 16, 0, 8, kECB},
    {"rc5_32_12_16_cfb64", "RC5-CFB", 16, 8, 1, kCFB},
    {"rc5_32_12_16_ofb", "RC5-OFB", 16, 8, 1, kOFB},
    {"aes_128_ecb", "AES-128-ECB", 16, 0, 16, kECB},
    {"aes_128_cbc", "AES-128-CBC", 16, 16, 16, kCBC},
    {"aes_128_cfb1", "AES-128-CFB1", 16, 16, 1, kCFB},
    {"aes_128_cfb8", "AES-128-CFB8", 16, 16, 1, kCFB},
    {"aes_128_cfb128", "AES-128-CFB", 16, 16, 1, kCFB},
    {"aes_128_ofb", "AES-128-OFB", 16, 16, 1, kOFB},
    {"aes_128_ctr", "AES-128-CTR", 16, 16, 1, kCTR},
    {"aes_128_ccm", "id-aes128-CCM", 16, 12, 1, kCCM},
    {"aes_128_gcm", "id-aes128-GCM", 16, 12, 1, kGCM},
    {"aes_128_xts", "AES-128-XTS", 32, 16, 1, kXTS},
    {"aes_192_ecb", "AES-192-ECB", 24, 0, 16, kECB},
    {"aes_192_cbc", "AES-192-CBC", 24, 16, 16, kCBC},
    {"aes_192_cfb1", "AES-192-CFB1", 24, 16, 1, kCFB},
    {"aes_192_cfb8", "AES-192-CFB8", 24, 16, 1, kCFB},
    {"aes_192_cfb128", "AES-192-CFB", 24, 16, 1, kCFB},
    {"aes_192_ofb", "AES-192-OFB", 24, 16, 1, kOFB},
    {"aes_192_ctr", "AES-192-CTR", 24, 16, 1, kCTR},
    {"aes_192_ccm", "id-aes192-CCM", 24, 12, 1, kCCM},
    {"aes_192_gcm", "id-aes192-GCM", 24, 12, 1, kGCM},
    {"aes_256_ecb", "AES-256-ECB", 32, 0, 16, kECB},
    {"aes_256_cbc", "AES-256-CBC", 32, 16, 16, kCBC},
    {"aes_256_cfb1", "AES-256-CFB1", 32, 16, 1, kCFB},
    {"aes_256_cfb8", "AES-256-CFB8", 32, 16, 1, kCFB},
    {"aes_256_cfb128", "AES-256-CFB", 32, 16, 1, kCFB},
    {"aes_256_ofb", "AES-256-OFB", 32, 16, 1, kOFB},
    {"aes_256_ctr", "AES-256-CTR", 32, 16, 1, kCTR},
    {"aes_256_ccm", "id-aes256-CCM", 32, 12, 1, kCCM},
    {"aes_256_gcm", "id-aes256-GCM", 32, 12, 1, kGCM},
    {"aes_256_xts", "AES-256-XTS", 64, 16, 1, kXTS},
    {"camellia_128_ecb", "CAMELLIA-128-ECB", 16, 0, 16, kECB},
    {"camellia_128_cbc", "CAMELLIA-128-CBC", 16, 16, 16, kCBC},
    {"camellia_128_cfb1", "CAMELLIA-128-CFB1", 16, 16, 1, kCFB},
    {"camellia_128_cfb8", "CAMELLIA-128-CFB8", 16, 16, 1, kCFB},
    {"camellia_128_cfb128", "CAMELLIA-128-CFB", 16, 16, 1, kCFB},
    {"camellia_128_ofb", "CAMELLIA-128-OFB", 16, 16, 1, kOFB},
    {"camellia_192_ecb", "CAMELLIA-192-ECB", 24, 0, 16, kECB},
    {"camellia_192_cbc", "CAMELLIA-192-CBC", 24, 16, 16, kCBC},
    {"camellia_192_cfb1", "CAMELLIA-192-CFB1", 24, 16, 1, kCFB},
    {"camellia_192_cfb8", "CAMELLIA-192-CFB8", 24, 16, 1, kCFB},
    {"camellia_192_cfb128", "CAMELLIA-192-CFB", 24, 16, 1, kCFB},
    {"camellia_192_ofb", "CAMELLIA-192-OFB", 24, 16, 1, kOFB},
    {"camellia_256_ecb", "CAMELLIA-256-ECB", 32, 0, 16, kECB},
    {"camellia_256_cbc", "CAMELLIA-256-CBC", 32, 16, 16, kCBC},
    {"camellia_256_cfb1", "CAMELLIA-256-CFB1", 32, 16, 1, kCFB},
    {"camellia_256_cfb8", "CAMELLIA-256-CFB8", 32, 16, 1, kCFB},
    {"camellia_256_cfb128", "CAMELLIA-256-CFB", 32, 16, 1, kCFB},
    {"camellia_256_ofb", "CAMELLIA-256-OFB", 32, 16, 1, kOFB},
    {"seed_ecb", "SEED-ECB", 16, 0, 16, kECB},
    {"seed_cbc", "SEED-CBC", 16, 16, 16, kCBC},
    {"seed_cfb128", "SEED-CFB", 16, 16, 1, kCFB},
    {"seed_ofb", "SEED-OFB", 16, 16, 1, kOFB},
};

// Both ends are included: Counting(1, 64) gives 64 bytes with the values 1 to 64, and a start
// above the end gives an empty string.
std::string Counting(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s.push_back(static_cast<char>(i));
  return s;
}

class Ciphers : public PluginTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so the members are bound afresh each
  // time and no test sees another's slots.
  CipherSlots c_;
};

// Every one answers with its properties and deciphers what it enciphered.
// CCM deciphering needs the tag, which the class cannot set; its key stream
// is reversed by enciphering again.
TEST_F(Ciphers, EveryNamedConstructorRoundTrips) {
  // Catches a row lost or added by accident; a new constructor needs both its row and this number
  // changed.
  ASSERT_EQ(kNamed.size(), 95u);
  // 64 bytes serve the longest key in the table, that of aes_256_xts. Ciphers with shorter keys
  // read just the start, so one block suits all rows.
  Object key = Block(Counting(1, 64));  // halves differ, as XTS needs
  // 101 to 116 is 16 bytes, the longest IV in the table; ciphers with IVs of 8 or 12 bytes use the
  // first part.
  Object iv = Block(Counting(101, 116));
  const std::string message = "Forty-eight bytes of plain text, three blocks.!!";
  // 48 is a multiple of both 8 and 16, which the size check further down relies on: padding then
  // adds exactly one whole block.
  ASSERT_EQ(message.size(), 48u);
  for (const NamedCipher& n : kNamed) {
    SCOPED_TRACE(n.constructor);
    Object cipher = c_.Named(n.constructor);
    // A fatal check, since the calls that follow would otherwise be made on a nil object. It ends
    // the whole test and not just this row.
    ASSERT_TRUE(cipher);
    EXPECT_EQ(Take(c_.name(cipher.get())).bytes, n.name);
    EXPECT_EQ(c_.keyLength(cipher.get()), n.keyLength);
    EXPECT_EQ(c_.ivLength(cipher.get()), n.ivLength);
    EXPECT_EQ(c_.blockSize(cipher.get()), n.blockSize);
    EXPECT_EQ(c_.mode(cipher.get()), n.mode);
    // The mode is part of the flags word. For XTS the mask keeps 0x10001 whole, while for CBC it
    // leaves 2 and drops the unrelated flag bits.
    EXPECT_EQ(c_.mode(cipher.get()), c_.flags(cipher.get()) & 0xF0007);

    c_.encryptInit(cipher.get(), key.get(), iv.get());
    EXPECT_TRUE(c_.encrypting(cipher.get()));
    const std::string sealed = c_.Run(cipher.get(), message);
    // A cipher that passed its input straight through would satisfy the round trip, so the first
    // 16 bytes must differ from the plain text.
    EXPECT_NE(sealed.substr(0, 16), message.substr(0, 16));
    // Block modes grow by a full block of padding even though the message is already aligned: 48
    // bytes become 56 with 8-byte blocks and 64 with 16-byte blocks. The others keep 48.
    EXPECT_EQ(sealed.size(), n.blockSize > 1 ? message.size() + static_cast<size_t>(n.blockSize) : message.size());
    if (n.mode == kCCM) {
      // The same key and IV start the key stream again from its beginning. The second pass then
      // XORs the same bytes as the first, and the plain text comes back.
      c_.encryptInit(cipher.get(), key.get(), iv.get());
      EXPECT_EQ(Take(c_.processString(cipher.get(), Str(sealed).get())).bytes, message);
    } else {
      c_.decryptInit(cipher.get(), key.get(), iv.get());
      EXPECT_FALSE(c_.encrypting(cipher.get()));
      // GCM takes this branch too: OpenSSL releases its plain text before the tag is looked at, so
      // the bytes match although no tag was given.
      EXPECT_EQ(c_.Run(cipher.get(), sealed), message);
    }
  }
}

TEST_F(Ciphers, ByNameAndLimits) {
  // The lookup takes the lower-case spelling, yet the object reports the upper-case name, the same
  // one the matching named constructor gives.
  Object byName(c_.byName(Str("des-ede3-cbc", kUTF8).get()));
  ASSERT_TRUE(byName);
  EXPECT_EQ(Take(c_.name(byName.get())).bytes, "DES-EDE3-CBC");
  EXPECT_EQ(Take(c_.name(c_.Named("des_ede3_cbc").get())).bytes, "DES-EDE3-CBC");
  // An unknown name yields nil and raises nothing, so callers have to test the result before using
  // it.
  EXPECT_FALSE(Object(c_.byName(Str("no-such-cipher", kUTF8).get())));
  // 64 and 16 are reached by rows of the table, the key of aes_256_xts and the IVs of the AES
  // modes. The limit of 32 for blocks is above any block size listed there, the largest being 16.
  EXPECT_EQ(Bound<int32_t()>("CipherKZQ.MaxKeyLength as Integer")(), 64);
  EXPECT_EQ(Bound<int32_t()>("CipherKZQ.MaxIVLength as Integer")(), 16);
  EXPECT_EQ(Bound<int32_t()>("CipherKZQ.MaxBlockLength as Integer")(), 32);
}

// --- Published vectors -----------------------------------------------------------

const std::string kKey128 = FromHex("2B7E151628AED2A6ABF7158809CF4F3C");
const std::string kIV = FromHex("000102030405060708090A0B0C0D0E0F");
// Four blocks of 16 bytes. Tests cut pieces from the front: 16 bytes make one exact block, and 20
// make one block and a remainder of 4.
const std::string kPlain = FromHex(
    "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E5130C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD"
    "2B417BE66C3710");

// One known answer: enciphering plain with key and iv must give cipher, and deciphering must lead
// back to plain.
struct Vector {
  std::string constructor;
  std::string key;
  // Left empty for ECB, which takes no IV.
  std::string iv;
  std::string plain;
  // Upper-case hex text, unlike the other fields, which hold raw bytes. It is compared with the
  // output of ToHex and decoded again for the way back.
  std::string cipher;
};

// FIPS-197 appendix C and SP 800-38A appendix F, enciphered without padding
// and deciphered back.
TEST_F(Ciphers, AESPublishedVectors) {
  const std::vector<Vector> vectors = {
      {"aes_128_ecb", FromHex("000102030405060708090A0B0C0D0E0F"), "", FromHex("00112233445566778899AABBCCDDEEFF"),
       "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {"aes_192_ecb", FromHex("000102030405060708090A0B0C0D0E0F1011121314151617"), "",
       FromHex("00112233445566778899AABBCCDDEEFF"), "DDA97CA4864CDFE06EAF70A0EC0D7191"},
      {"aes_256_ecb", FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"), "",
       FromHex("00112233445566778899AABBCCDDEEFF"), "8EA2B7CA516745BFEAFC49904B496089"},
      {"aes_128_ecb", kKey128, "", kPlain,
       "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF43B1CD7F598ECE23881B00E3ED0306887B0C785E27E8AD"
       "3F8223207104725DD4"},
      {"aes_128_cbc", kKey128, kIV, kPlain,
       "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B273BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC"
       "09120ECA307586E1A7"},
      {"aes_128_cfb128", kKey128, kIV, kPlain,
       "3B3FD92EB72DAD20333449F8E83CFB4AC8A64537A0B3A93FCDE3CDAD9F1CE58B26751F67A3CBB140B1808CF187A4F4DFC04B05357C5D1C"
       "0EEAC4C66F9FF7F2E6"},
      {"aes_128_ofb", kKey128, kIV, kPlain,
       "3B3FD92EB72DAD20333449F8E83CFB4A7789508D16918F03F53C52DAC54ED8259740051E9C5FECF64344F7A82260EDCC304C6528F659C7"
       "7866A510D9C1D6AE5E"},
      {"aes_128_cfb8", kKey128, kIV, kPlain.substr(0, 18), "3B79424C9C0DD436BACE9E0ED4586A4F32B9"},
      {"aes_128_cfb1", kKey128, kIV, FromHex("6BC1"), "68B3"},
  };
  for (const Vector& v : vectors) {
    // The constructor alone would not tell the rows apart, as aes_128_ecb occurs twice; the first
    // eight hex digits of the expected result do.
    SCOPED_TRACE(v.constructor + " " + v.cipher.substr(0, 8));
    Object cipher = c_.Named(v.constructor);
    Object key = Block(v.key);
    // An absent IV has to be passed as nil, because an empty block is refused with "IV memoryblock
    // empty!".
    Object iv = v.iv.empty() ? Object() : Block(v.iv);
    c_.encryptInit(cipher.get(), key.get(), iv.get());
    // Padding belongs to the context, so it is set after the init, and again after the second init
    // so that nothing depends on the setting lasting. With padding on, a 16-byte plain text would
    // give 32 bytes and miss the published value.
    c_.setPadding(cipher.get(), false);
    EXPECT_EQ(ToHex(c_.Run(cipher.get(), v.plain)), v.cipher);
    c_.decryptInit(cipher.get(), key.get(), iv.get());
    c_.setPadding(cipher.get(), false);
    Object sealed = Block(FromHex(v.cipher));
    // The way back uses the MemoryBlock members so that both forms are checked against the
    // vectors. Processing is kept in its own statement because it has to run before the finalising
    // call.
    Text opened = TakeBlock(c_.processMemory(cipher.get(), sealed.get()));
    EXPECT_EQ(opened.bytes + TakeBlock(c_.finalizeMemory(cipher.get())).bytes, v.plain);
  }
}

// AES-128-CBC with a zero IV: 20 bytes give one block at once and one more,
// padded, at the end.
TEST_F(Ciphers, CBCWithoutIVPadsTheLastBlock) {
  Object cipher = c_.Named("aes_128_cbc");
  Object key = Block(kKey128);
  const std::string message = kPlain.substr(0, 20);
  c_.encryptInit(cipher.get(), key.get(), nullptr);
  // Of the 20 bytes, 16 fill a block and come out now; the other 4 wait in the context.
  Text first = Take(c_.processString(cipher.get(), Str(message).get()));
  // Cipher output is binary, so the returned string must carry no text encoding.
  EXPECT_EQ(first.encoding, kBytes);
  EXPECT_EQ(first.hex(), "3AD77BB40D7A3660A89ECAF32466EF97");  // the ECB block: IV of zeros
  Text last = Take(c_.finalizeString(cipher.get()));
  // The 4 waiting bytes and 12 bytes of padding make up one block of 16.
  EXPECT_EQ(last.bytes.size(), 16u);
  // CipherInit with false must undo what EncryptInit did, again with a nil IV; another IV would
  // change the first block of the plain text.
  c_.cipherInit(cipher.get(), key.get(), nullptr, false);
  EXPECT_EQ(c_.Run(cipher.get(), first.bytes + last.bytes), message);
  // A nil IV is sixteen zero bytes.
  Object zeros = Block(std::string(16, '\0'));
  c_.encryptInit(cipher.get(), key.get(), zeros.get());
  EXPECT_EQ(c_.Run(cipher.get(), message), first.bytes + last.bytes);
}

TEST_F(Ciphers, WithoutPaddingAPartialBlockGivesNothing) {
  Object cipher = c_.Named("aes_128_cbc");
  // The padding setting cannot be read before an init, since it is kept in the context.
  ExpectRaised(Catch([&] { c_.padding(cipher.get()); }), "UnsupportedOperationException", "Cipher not initialized");
  Object key = Block(kKey128);
  c_.encryptInit(cipher.get(), key.get(), nullptr);
  // Padding is on by default after an init; callers who want raw blocks must turn it off
  // themselves.
  EXPECT_TRUE(c_.padding(cipher.get()));
  c_.setPaddingMethod(cipher.get(), false);
  EXPECT_FALSE(c_.padding(cipher.get()));
  EXPECT_EQ(Take(c_.processString(cipher.get(), Str(kPlain.substr(0, 20)).get())).bytes.size(), 16u);
  // Four bytes are still waiting and cannot form a block without padding. The result is nil, with
  // no exception, and those bytes never reach the output, so callers have to check for nil.
  EXPECT_TRUE(Take(c_.finalizeString(cipher.get())).nil);
}

TEST_F(Ciphers, KeyAndIVChecks) {
  Object cipher = c_.Named("aes_128_cbc");
  // Separate flags tell nil from empty: key "" with nilKey false stands for a block of zero bytes,
  // which raises a different exception from a missing block.
  struct Case {
    std::string key;
    bool nilKey;
    std::string iv;
    bool nilIV;
    const char* className;
    const char* message;
  };
  // The sizes of 65 and 17 are each one above the limits of 64 for keys and 16 for IVs. The IV
  // rows use a good key so that the key checks pass and the IV check is reached.
  const Case cases[] = {
      {"", true, "", true, "NilObjectException", "key is nil"},
      {"", false, "", true, "OutOfBoundsException", "key memoryblock empty!"},
      {std::string(65, 'k'), false, "", true, "OutOfBoundsException", "key memoryblock too big"},
      {std::string(16, 'k'), false, "", false, "OutOfBoundsException", "IV memoryblock empty!"},
      {std::string(16, 'k'), false, std::string(17, 'i'), false, "OutOfBoundsException", "IV memoryblock too big"},
  };
  for (const Case& c : cases) {
    Object key = c.nilKey ? Object() : Block(c.key);
    Object iv = c.nilIV ? Object() : Block(c.iv);
    ExpectRaised(Catch([&] { c_.encryptInit(cipher.get(), key.get(), iv.get()); }), c.className, c.message);
  }
  // Keys up to 64 bytes are taken, the cipher reading its own length.
  Object longKey = Block(kKey128 + std::string(48, 'x'));
  // 16 real key bytes and 48 of filler make exactly 64, the longest block accepted.
  c_.encryptInit(cipher.get(), longKey.get(), nullptr);
  c_.setPadding(cipher.get(), false);
  // One CBC block under a zero IV equals the ECB block for the same key. Getting the published
  // value therefore shows that the filler after byte 16 had no influence.
  EXPECT_EQ(ToHex(c_.Run(cipher.get(), kPlain.substr(0, 16))), "3AD77BB40D7A3660A89ECAF32466EF97");
}

// Members that need a context or a cipher say so.
TEST_F(Ciphers, NotInitialized) {
  Object fresh = c_.Named("bf_cbc");
  const auto notInitialized = [](const Raised& r) {
    ExpectRaised(r, "UnsupportedOperationException", "Cipher not initialized");
  };
  notInitialized(Catch([&] { c_.encrypting(fresh.get()); }));
  notInitialized(Catch([&] { c_.processString(fresh.get(), Str("x").get()); }));
  notInitialized(Catch([&] { c_.finalizeMemory(fresh.get()); }));
  notInitialized(Catch([&] { c_.clear(fresh.get()); }));
  // Setting the length needs a context, although reading it further down works without one.
  notInitialized(Catch([&] { c_.setKeyLength(fresh.get(), 16); }));
  notInitialized(Catch([&] { c_.rc5Rounds(fresh.get()); }));
  EXPECT_EQ(c_.keyLength(fresh.get()), 16);  // the cipher's own
  // Created by class name and not through a constructor, so it has no cipher at all, which is a
  // step less than fresh, which has a cipher but no context.
  Object bare(ObjectSpace::Get().NewInstance("CipherKZQ"));
  notInitialized(Catch([&] { c_.keyLength(bare.get()); }));
  notInitialized(Catch([&] { c_.mode(bare.get()); }));
  // The key is nil as well, yet the error is about the cipher: that check comes before the one
  // that reports "key is nil".
  notInitialized(Catch([&] { c_.encryptInit(bare.get(), nullptr, nullptr); }));
  // Name is the exception among these members: without a cipher it answers nil and raises nothing.
  EXPECT_TRUE(Take(c_.name(bare.get())).nil);
  // After Clear the context is empty: processing gives nothing.
  Object key = Block(std::string(16, 'k'));
  c_.encryptInit(fresh.get(), key.get(), nullptr);
  c_.clear(fresh.get());
  // Eight bytes are a full block for this cipher and would normally give output at once, so nil
  // here is the effect of Clear.
  EXPECT_TRUE(Take(c_.processString(fresh.get(), Str("12345678").get())).nil);
  EXPECT_TRUE(Take(c_.finalizeString(fresh.get())).nil);
  EXPECT_TRUE(Take(c_.processString(fresh.get(), nullptr)).nil);
}

TEST_F(Ciphers, ContextSettings) {
  Object key = Block(std::string(16, 'k'));
  // RC2's key bits are read through the context's parameters.
  Object rc2 = c_.Named("rc2_cbc");
  c_.encryptInit(rc2.get(), key.get(), nullptr);
  // The default is the 16-byte key counted in bits: 16 * 8 = 128.
  EXPECT_EQ(c_.rc2KeyBits(rc2.get()), 128);
  c_.setRC2KeyBits(rc2.get(), 64);
  EXPECT_EQ(c_.rc2KeyBits(rc2.get()), 64);
  Object aes = c_.Named("aes_128_cbc");
  c_.encryptInit(aes.get(), key.get(), nullptr);
  // Ciphers other than RC2 accept the call without raising, and reading the value then gives 0.
  c_.setRC2KeyBits(aes.get(), 64);
  EXPECT_EQ(c_.rc2KeyBits(aes.get()), 0);
  // RC5's rounds through its control: 12 by default, 8, 12 or 16 taken.
  Object rc5 = c_.Named("rc5_32_12_16_cbc");
  c_.encryptInit(rc5.get(), key.get(), nullptr);
  EXPECT_EQ(c_.rc5Rounds(rc5.get()), 12);
  c_.setRC5Rounds(rc5.get(), 16);
  EXPECT_EQ(c_.rc5Rounds(rc5.get()), 16);
  c_.setRC5Rounds(rc5.get(), 10);
  // 10 is not an allowed number of rounds. It is ignored without an exception and the earlier 16
  // stays, so callers must read the value back to learn whether it was taken.
  EXPECT_EQ(c_.rc5Rounds(rc5.get()), 16);
  // For a cipher without this control the getter answers 0.
  EXPECT_EQ(c_.rc5Rounds(aes.get()), 0);
  // Variable key lengths within the 64-byte key buffer; longer ones would
  // let OpenSSL read past it.
  Object rc4 = c_.Named("rc4");
  c_.encryptInit(rc4.get(), key.get(), nullptr);
  // 64 is the top of the range and must be accepted; the next two calls try the values just
  // outside, 65 and 0.
  c_.setKeyLength(rc4.get(), 64);
  ExpectRaised(Catch([&] { c_.setKeyLength(rc4.get(), 65); }), "OutOfBoundsException",
               "Parameter value to method KeyLength is too big. Range is 1 to 64, but value is 65.");
  ExpectRaised(Catch([&] { c_.setKeyLength(rc4.get(), 0); }), "OutOfBoundsException",
               "Parameter value to method KeyLength is too small. Range is 1 to 64, but value is 0.");
  // The getter reports the cipher's own length and not the one set on the context, so it does not
  // confirm a successful change to 64.
  EXPECT_EQ(c_.keyLength(rc4.get()), 16);  // the cipher's default, as before
}

// --- Key derivation -----------------------------------------------------------------

class BytesToKey : public Ciphers {
 protected:
  struct Derived {
    bool ok = false;
    std::string key, iv;
  };
  // Starts both results with old content, so a member that failed to replace them would show
  // "stale" in the returned strings.
  Derived Derive(REALobject cipher, REALobject digest, REALobject salt, REALobject input, int32_t count) {
    Object key = Block("stale"), iv = Block("stale");  // released by the member
    Derived d;
    d.ok = c_.bytesToKey(cipher, digest, salt, input, count, key.address(), iv.address());
    // The marker keeps a nil result apart from an empty block, which would read as "".
    d.key = key ? BlockBytes(key.get()) : "<nil>";
    d.iv = iv ? BlockBytes(iv.get()) : "<nil>";
    return d;
  }
  // Like CipherSlots::Named, but for the digest class: "MD5" becomes the declaration
  // "DigestKZQ.MD5 as DigestKZQ".
  Object Digest(const std::string& name) {
    return Object(Bound<REALobject()>("DigestKZQ." + name + " as DigestKZQ")());
  }
};

// "password" with MD5, one round, no salt against an 8-byte zero salt (the
// salt is always passed): the key and IV OpenSSL's own tools derive.
TEST_F(BytesToKey, Password) {
  Object cipher = c_.Named("aes_128_cbc"), md5 = Digest("MD5"), password = Block("password");
  Object zeroSalt = Block(std::string(8, '\0'));
  Derived withSalt = Derive(cipher.get(), md5.get(), zeroSalt.get(), password.get(), 1);
  // Fatal, because the comparisons below mean nothing if the derivation itself failed.
  ASSERT_TRUE(withSalt.ok);
  EXPECT_EQ(withSalt.key.size(), 16u);
  EXPECT_EQ(withSalt.iv.size(), 16u);
  Derived nilSalt = Derive(cipher.get(), md5.get(), nullptr, password.get(), 1);
  EXPECT_EQ(nilSalt.key, withSalt.key);
  EXPECT_EQ(nilSalt.iv, withSalt.iv);
  // MD5(password || salt), then MD5(that || password || salt).
  auto md5Hash = Bound<REALstring(REALstring)>("MD5KZQ.Hash(data as string) as string");
  // The zero bytes come from the count constructor; written as a literal they would end the C
  // string early and drop the salt from the hash.
  const std::string d1 = Take(md5Hash(Str(std::string("password") + std::string(8, '\0')).get())).bytes;
  const std::string d2 = Take(md5Hash(Str(d1 + "password" + std::string(8, '\0')).get())).bytes;
  // The cipher needs 16 bytes of key and 16 of IV. MD5 gives 16 bytes a round, so the first hash
  // is exactly the key and the second exactly the IV.
  EXPECT_EQ(withSalt.key, d1);
  EXPECT_EQ(withSalt.iv, d2);
  // As "openssl enc -aes-128-cbc -md md5 -pass pass:password -S 0000000000000000 -P" gives them.
  EXPECT_EQ(ToHex(withSalt.key), "997E59F2FB2E4AA92CD02FAA13646986");
  EXPECT_EQ(ToHex(withSalt.iv), "767AE0A298D88132AE55806C2DFAD95C");
  // With a salt of its own, SHA-1 and a longer key.
  Object aes256 = c_.Named("aes_256_cbc"), sha1 = Digest("SHA1"), salt = Block(FromHex("0102030405060708"));
  Derived salted = Derive(aes256.get(), sha1.get(), salt.get(), password.get(), 1);
  // 32 bytes of key and 16 of IV need three SHA-1 results of 20 bytes. The key takes all of the
  // first and 12 bytes of the second; the IV takes the remaining 8 and the first 8 of the third.
  EXPECT_EQ(ToHex(salted.key), "37EBD7B0DDA7CBC993A9DE9962E1DC2551EF134D19E96E7CE1FA3EADB854DCB5");
  EXPECT_EQ(ToHex(salted.iv), "04BC65DE80FED6862403FF9FBB0C2F43");
  // Three rounds must give another key than one, which shows that the iteration count reaches the
  // derivation.
  EXPECT_NE(Derive(aes256.get(), sha1.get(), salt.get(), password.get(), 3).key, salted.key);
  // A cipher without an IV gets a nil one.
  Object ecb = c_.Named("aes_256_ecb");
  Derived noIV = Derive(ecb.get(), md5.get(), nullptr, password.get(), 1);
  EXPECT_TRUE(noIV.ok);
  EXPECT_EQ(noIV.key.size(), 32u);
  // The IV length is 0 here, so the by-reference parameter stays nil and is not set to an empty
  // block.
  EXPECT_EQ(noIV.iv, "<nil>");
}

TEST_F(BytesToKey, RefusedArguments) {
  Object cipher = c_.Named("aes_128_cbc"), sha1 = Digest("SHA1"), password = Block("password");
  // An input key of zero bytes is reported in the same way as nil, as "InputKey is nil".
  Object empty = Block("");
  struct Case {
    // Plain references that own nothing: the Objects declared in this test must stay alive for as
    // long as the rows are used.
    REALobject cipher, digest, salt, input;
    int32_t count;
    const char* className;
    const char* message;
  };
  // 9 is the first length above the limit of 8; 16 and 17 check that larger salts meet the same
  // refusal.
  Object salt9 = Block(std::string(9, 's')), salt16 = Block(std::string(16, 's')), salt17 = Block(std::string(17, 's'));
  const Case cases[] = {
      {nullptr, sha1.get(), nullptr, password.get(), 1, "NilObjectException", "Cipher is nil"},
      {cipher.get(), nullptr, nullptr, password.get(), 1, "NilObjectException", "Digest is nil"},
      {cipher.get(), sha1.get(), nullptr, nullptr, 1, "NilObjectException", "InputKey is nil"},
      {cipher.get(), sha1.get(), nullptr, empty.get(), 1, "NilObjectException", "InputKey is nil"},
      // The salt is 8 bytes: longer ones do not fit.
      {cipher.get(), sha1.get(), salt9.get(), password.get(), 1, "OutOfMemoryException", "IV too big."},
      {cipher.get(), sha1.get(), salt16.get(), password.get(), 1, "OutOfMemoryException", "IV too big."},
      {cipher.get(), sha1.get(), salt17.get(), password.get(), 1, "OutOfMemoryException", "IV too big."},
      // A negative count would mean billions of rounds.
      {cipher.get(), sha1.get(), nullptr, password.get(), -1, "OutOfBoundsException",
       "Parameter IterationCount to method BytesToKey is too small. Range is 0 to 2147483647, but value is -1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Object key = Block("stale"), iv = Block("stale");
    Raised r = Catch([&] { c_.bytesToKey(c.cipher, c.digest, c.salt, c.input, c.count, key.address(), iv.address()); });
    ExpectRaised(r, c.className, c.message);
    // The by-reference parameters were emptied first.
    EXPECT_FALSE(key);
    // A caller that catches the exception therefore holds nil and cannot go on with a key or IV
    // from an earlier call.
    EXPECT_FALSE(iv);
  }
  // Zero is the lowest count in the accepted range and must succeed, in contrast to -1 above.
  EXPECT_TRUE(Derive(cipher.get(), sha1.get(), nullptr, password.get(), 0).ok);
}

// --- Whole files ---------------------------------------------------------------

class CipherFiles : public Ciphers {
 protected:
  // Discards threads recorded earlier, so that a test counting them sees only its own.
  void SetUp() override { TakeStartedThreads(); }
  // Undoes the refusal set by the Failures test even when an assertion ends that test early;
  // otherwise later tests could not start a worker.
  void TearDown() override { RefuseThreadStarts(false); }
  TempFolder folder_{"kzq-openssl"};
};

TEST_F(CipherFiles, EnciphersAFileIntoAnother) {
  std::string plain;
  // Builds a little over 2 MiB from changing numbers: the loop stops at the first number that
  // reaches 2,097,157 bytes. Since the text does not simply repeat, pieces lost, doubled or
  // swapped would show in the comparison.
  for (int i = 0; plain.size() < 0x100000 * 2 + 5; ++i) plain += std::to_string(i) + " ";
  WriteFile(folder_ / "plain", plain);
  Object in = Folder(folder_ / "plain"), out = Folder(folder_ / "sealed"), back = Folder(folder_ / "back");
  Object key = Block(kKey128), iv = Block(kIV);
  Object cipher = c_.Named("aes_128_cbc");
  c_.encryptInit(cipher.get(), key.get(), iv.get());
  // The counter keeps running across calls, so only the difference belongs to this one.
  const int64_t yields = YieldCount();
  ASSERT_TRUE(c_.processFile(cipher.get(), in.get(), out.get()));
  // At least two yields show that ProcessFile lets other threads run while a large file is being
  // worked on.
  EXPECT_GE(YieldCount() - yields, 2);
  // The last block is the application's to append.
  std::string sealed = ReadFile(folder_ / "sealed") + Take(c_.finalizeString(cipher.get())).bytes;
  c_.encryptInit(cipher.get(), key.get(), iv.get());
  // Enciphering the same text in memory must give identical bytes, so splitting the file into
  // pieces must not disturb the chain from block to block.
  EXPECT_EQ(c_.Run(cipher.get(), plain), sealed);
  // Writes the file again with the last block added; without it the way back would lack the padded
  // end of the text.
  WriteFile(folder_ / "sealed", sealed);

  c_.decryptInit(cipher.get(), key.get(), iv.get());
  ASSERT_TRUE(c_.processFile(cipher.get(), out.get(), back.get()));
  // When deciphering with padding, OpenSSL holds back the last block until the finalising call, so
  // the end of the text comes from there and not from the output file.
  EXPECT_EQ(ReadFile(folder_ / "back") + Take(c_.finalizeString(cipher.get())).bytes, plain);
  std::vector<StartedThread> threads = TakeStartedThreads();
  // One worker for each of the two ProcessFile calls.
  ASSERT_EQ(threads.size(), 2u);
  // The name and the stack size of 0x200000, which is 2 * 1024 * 1024, are fixed values that the
  // plug-in passes when it starts the worker.
  EXPECT_EQ(threads[0].name, "Digest");
  EXPECT_EQ(threads[0].stackSize, 0x200000u);
}

// The output is truncated when it is opened, so the input must be another file.
TEST_F(CipherFiles, SameFileIsRefused) {
  WriteFile(folder_ / "data", "keep me");
  ASSERT_EQ(symlink((folder_ / "data").c_str(), (folder_ / "link").c_str()), 0);
  // Two separate items for one path, and a link with a different path. Comparing path text would
  // find the first pair but miss the link.
  Object data = Folder(folder_ / "data"), same = Folder(folder_ / "data"), link = Folder(folder_ / "link");
  Object key = Block(kKey128);
  Object cipher = c_.Named("aes_128_cbc");
  c_.encryptInit(cipher.get(), key.get(), nullptr);
  for (REALobject output : {same.get(), link.get()}) {
    ExpectRaised(Catch([&] { c_.processFile(cipher.get(), data.get(), output); }), "IOException",
                 "Input and output are the same file.");
  }
  // The unchanged content shows that the refusal comes before the output is opened, as opening it
  // would already have emptied the file.
  EXPECT_EQ(ReadFile(folder_ / "data"), "keep me");
}

TEST_F(CipherFiles, Failures) {
  Object key = Block(kKey128);
  Object cipher = c_.Named("aes_128_cbc");
  WriteFile(folder_ / "data", "data");
  Object data = Folder(folder_ / "data"), out = Folder(folder_ / "out");
  // Both paths are usable here, so the missing init is the sole reason for the exception.
  ExpectRaised(Catch([&] { c_.processFile(cipher.get(), data.get(), out.get()); }), "UnsupportedOperationException",
               "Cipher not initialized");
  c_.encryptInit(cipher.get(), key.get(), nullptr);
  // The folder "none" does not exist, so the output file cannot be created there.
  Object missing = Folder(folder_ / "missing"), noFolder = Folder(folder_ / "none/out");
  // Files that cannot be opened, and a nil input, are reported by false and not by an exception.
  EXPECT_FALSE(c_.processFile(cipher.get(), missing.get(), out.get()));
  EXPECT_FALSE(c_.processFile(cipher.get(), data.get(), noFolder.get()));
  EXPECT_FALSE(c_.processFile(cipher.get(), nullptr, out.get()));
  Object directory = Folder(folder_.Path());
  // A directory can be opened for reading, but reading from it fails. This later failure raises an
  // exception, so callers have to handle both kinds of report.
  ExpectRaised(Catch([&] { c_.processFile(cipher.get(), directory.get(), out.get()); }), "IOException",
               "Failed to read file.");
  // Without a worker nothing is processed: false.
  RefuseThreadStarts(true);
  // The cipher is initialised and both paths are good, so false can only come from the refused
  // thread.
  EXPECT_FALSE(c_.processFile(cipher.get(), data.get(), out.get()));
}

}  // namespace
}  // namespace kzq::test
