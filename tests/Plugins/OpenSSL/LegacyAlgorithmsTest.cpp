// Known answers and OpenSSL integration of the digests and ciphers that the
// OpenSSL plug-in supplies itself: SHA-0, DSS, DSS1, MDC-2, RC5-32 and IDEA.
#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IDEA.h"
#include "LegacyCiphers.h"
#include "LegacyDigests.h"
#include "MDC2.h"
#include "RC5.h"
#include "SHA0.h"

namespace kzq {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits at a time, so "0102030405" gives five bytes and an empty string gives none. The
// test i + 1 < size avoids a subtraction that would wrap on an empty string, and it leaves out a
// single digit at the end.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Writes the high four bits and then the low four, so 0xA5 becomes "a5". The digits are lower
// case, so the expected strings in this file must be too.
std::string ToHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// Copies the characters without a terminating NUL, so the size is the message length.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The start sequence of the plug-in in a built application: no configuration
// file, OpenSSL's names, both providers, then the supplied algorithms.
class OpenSSLEnvironment : public ::testing::Environment {
 public:
  // GoogleTest runs this once before the first test. The tests look algorithms up by name and rely
  // on the registrations made here.
  void SetUp() override {
    // Explicit initialisation comes before other OpenSSL calls, because an implicit one could load
    // the configuration file.
    ASSERT_EQ(1, OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                         OPENSSL_INIT_ADD_ALL_DIGESTS,
                                     nullptr));
    // OpenSSL stops loading the default provider by itself once another provider has been loaded
    // explicitly, so both are requested here.
    defaultProvider_ = OSSL_PROVIDER_load(nullptr, "default");
    legacyProvider_ = OSSL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(nullptr, defaultProvider_);
    ASSERT_NE(nullptr, legacyProvider_);
    RegisterLegacyDigests();
    RegisterLegacyCiphers();
  }

  // Runs after the last test. The pointers are checked because SetUp may have stopped before
  // either provider was loaded.
  void TearDown() override {
    if (legacyProvider_ != nullptr) OSSL_PROVIDER_unload(legacyProvider_);
    if (defaultProvider_ != nullptr) OSSL_PROVIDER_unload(defaultProvider_);
  }

 private:
  OSSL_PROVIDER* defaultProvider_ = nullptr;
  OSSL_PROVIDER* legacyProvider_ = nullptr;
};

// Registering in a static initialiser puts the environment in place before the tests are run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new OpenSSLEnvironment);

// Lets a unique_ptr own the context, so it is freed even when a failed ASSERT leaves the test
// early.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// --- Digests ---------------------------------------------------------------

std::string Final(EVP_MD_CTX* ctx) {
  // Sized for the largest digest OpenSSL supports; n then tells how many bytes were really
  // written, such as 20 for SHA-0 or 16 for MDC-2.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EXPECT is used because ASSERT returns without a value, which a function returning a string
  // cannot do.
  EXPECT_EQ(1, EVP_DigestFinal_ex(ctx, md, &n));
  return ToHex(md, n);
}

struct DigestCase {
  const char* name;
  std::string piece;  // the message is this piece, repeated
  // Keeps long messages short to write: 1000 letters repeated 1000 times make the one-million-"a"
  // message.
  int repeat;
  const char* digest;
};

class DigestKnownAnswer : public ::testing::TestWithParam<DigestCase> {};

// Each message is fed once in uneven parts, copying the context halfway, and
// once whole; all three results are the published digest.
TEST_P(DigestKnownAnswer, ByNameFedInPartsCopiedAndWhole) {
  // Going through the name tests the registration together with the algorithm.
  const DigestCase& c = GetParam();
  std::string message;
  for (int i = 0; i < c.repeat; ++i) message += c.piece;

  const EVP_MD* md = EVP_get_digestbyname(c.name);
  ASSERT_NE(nullptr, md) << c.name;

  MdCtx ctx(EVP_MD_CTX_new()), copy(EVP_MD_CTX_new());
  ASSERT_EQ(1, EVP_DigestInit_ex(ctx.get(), md, nullptr));
  const size_t half = message.size() / 2;
  // The step sizes run 1, 4, 13, 40, 121, 364, 93 and so on, so updates end at many different
  // places within a block. min cuts the last one so that exactly half the message is fed. For an
  // empty message half is 0 and the loop does not run.
  for (size_t at = 0, step = 1; at < half; at += step, step = step * 3 % 1000 + 1) {
    ASSERT_EQ(1, EVP_DigestUpdate(ctx.get(), message.data() + at, std::min(step, half - at)));
  }
  // The copy is taken while a block may be partly filled: for "abc" one byte has been fed. Both
  // contexts then get the same second half, so a copy that lost buffered bytes or shared state
  // with its source would give a wrong digest.
  ASSERT_EQ(1, EVP_MD_CTX_copy_ex(copy.get(), ctx.get()));
  ASSERT_EQ(1, EVP_DigestUpdate(ctx.get(), message.data() + half, message.size() - half));
  ASSERT_EQ(1, EVP_DigestUpdate(copy.get(), message.data() + half, message.size() - half));
  EXPECT_EQ(c.digest, Final(ctx.get()));
  EXPECT_EQ(c.digest, Final(copy.get()));

  unsigned char whole[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The one-shot call creates and frees its own context, so it tests the digest independently of
  // the two contexts above.
  ASSERT_EQ(1, EVP_Digest(message.data(), message.size(), whole, &n, md, nullptr));
  EXPECT_EQ(c.digest, ToHex(whole, n));
}

// These 43 bytes are five 8-byte MDC-2 blocks and three bytes more, so the digest depends on the
// padding of the last block.
const std::string kFox = "The quick brown fox jumps over the lazy dog";

// "SHA" must give the SHA-0 answer for "abc" (0164b8a9...), while DSS and DSS1 give the SHA-1
// answer (a9993e36...). Names are tried in upper and lower case.
INSTANTIATE_TEST_SUITE_P(
    Published, DigestKnownAnswer,
    ::testing::Values(
        DigestCase{"SHA", "", 1, "f96cea198ad1dd5617ac084a3d92c6107708c0ef"},
        DigestCase{"SHA", "abc", 1, "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
        DigestCase{"sha", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
                   "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
        DigestCase{"SHA", std::string(1000, 'a'), 1000, "3232affa48628a26653b5aaa44541fd90d690603"},
        DigestCase{"DSS", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"DSS1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"dss1", std::string(1000, 'a'), 1000,
                   "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        DigestCase{"MDC2", "", 1, "52525252525252522525252525252525"},
        DigestCase{"MDC2", "Now is the time for all ", 1, "42e50cd224baceba760bdd2bd409281a"},
        DigestCase{"mdc2", kFox, 1, "000ed54e093d61679aefbeae05bfe33a"},
        DigestCase{"MDC2", kFox.substr(0, kFox.size() - 3) + "cog", 1,
                   "775f59f8e51aec29c57ac6ab850d58e8"}));

TEST(LegacyDigests, LowLevelFormsGiveTheSameAnswers) {
  unsigned char md[kSHA0DigestLength];
  SHA0_CTX sha;
  SHA0_Init(&sha);
  SHA0_Update(&sha, "a", 1);
  SHA0_Update(&sha, "bc", 2);
  SHA0_Final(md, &sha);
  EXPECT_EQ("0164b8a914cd2a5e74c4f7ff082c4d97f1edf880", ToHex(md, sizeof md));

  // Padding form 2 always appends 0x80 and zeros, even after whole blocks.
  const std::string text = "Now is the time for all ";
  unsigned char mdc[kMDC2DigestLength];
  // The text is 24 bytes, exactly three blocks of 8. Form 1 therefore adds nothing and form 2 adds
  // a whole block of padding, which is why the two digests differ.
  for (const auto& [padType, expected] : {std::pair{1, "42e50cd224baceba760bdd2bd409281a"},
                                          std::pair{2, "2e4679b5add9ca7535d87afeab33bee2"}}) {
    MDC2_CTX c;
    MDC2_Init(&c);
    // The form is set after Init and before Final, the step where the padding is applied.
    c.pad_type = padType;
    // Five bytes leave the first block unfinished, so the second update has to complete it before
    // going on.
    MDC2_Update(&c, text.data(), 5);
    MDC2_Update(&c, text.data() + 5, text.size() - 5);
    MDC2_Final(mdc, &c);
    EXPECT_EQ(expected, ToHex(mdc, sizeof mdc)) << "pad type " << padType;
  }
}

struct DigestName {
  const char* name;
  // Function that returns the digest directly. The lookup by name must return the very same
  // pointer.
  const EVP_MD* (*maker)();
  const char* shortName;  // of the digest's type, as the plug-in reports it
  int size;
  int blockSize;
};

TEST(LegacyDigests, NamesResolveToTheSuppliedDigestsAndStayAfterASecondRegistration) {
  // The environment has registered the digests once already, so the checks below run after a
  // repeated registration.
  RegisterLegacyDigests();
  const DigestName names[] = {
      {"SHA", EVP_sha, "SHA", 20, 64},       {"sha", EVP_sha, "SHA", 20, 64},
      {"RSA-SHA", EVP_sha, "SHA", 20, 64},   {"DSS", EVP_dss, "DSA-SHA", 20, 64},
      {"dss", EVP_dss, "DSA-SHA", 20, 64},   {"DSA-SHA", EVP_dss, "DSA-SHA", 20, 64},
      {"DSS1", EVP_dss1, "DSA", 20, 64},     {"dss1", EVP_dss1, "DSA", 20, 64},
      {"DSA-SHA1", EVP_dss1, "DSA", 20, 64}, {"DSA", EVP_dss1, "DSA", 20, 64},
      {"MDC2", EVP_mdc2, "MDC2", 16, 8},     {"mdc2", EVP_mdc2, "MDC2", 16, 8},
      {"RSA-MDC2", EVP_mdc2, "MDC2", 16, 8},
  };
  for (const DigestName& n : names) {
    const EVP_MD* md = EVP_get_digestbyname(n.name);
    ASSERT_NE(nullptr, md) << n.name;
    // Comparing pointers shows that the name leads to the supplied digest and not to another one
    // with the same properties.
    EXPECT_EQ(n.maker(), md) << n.name;
    // Several names share one type, so the short name can differ from the name looked up: "DSS1"
    // and "DSA-SHA1" both report "DSA".
    EXPECT_STREQ(n.shortName, OBJ_nid2sn(EVP_MD_get_type(md))) << n.name;
    EXPECT_EQ(n.size, EVP_MD_get_size(md)) << n.name;
    EXPECT_EQ(n.blockSize, EVP_MD_get_block_size(md)) << n.name;
  }
  // OpenSSL's own SHA-1 keeps its name.
  const EVP_MD* sha1 = EVP_get_digestbyname("SHA1");
  ASSERT_NE(nullptr, sha1);
  EXPECT_EQ(NID_sha1, EVP_MD_get_type(sha1));
  EXPECT_EQ(nullptr, EVP_get_digestbyname("no-such-digest"));
}

// --- RC5 -------------------------------------------------------------------

struct RC5Case {
  int rounds;
  // The number of hex digits also sets the key length: "00" is a key of one byte, and 32 digits
  // make 16 bytes.
  const char* key;
  const char* iv;  // empty: ECB
  const char* plain;
  const char* cipher;
};

class RC5KnownAnswer : public ::testing::TestWithParam<RC5Case> {};

TEST_P(RC5KnownAnswer, EnciphersAndDeciphers) {
  const RC5Case& c = GetParam();
  const Bytes key = FromHex(c.key), plain = FromHex(c.plain);
  RC5_32_KEY ks;
  ASSERT_TRUE(RC5_32_set_key(&ks, int(key.size()), key.data(), c.rounds));
  // The tabled counts are 8, 12 and 16, and these are kept as given. Other counts are replaced, as
  // a later test shows.
  EXPECT_EQ(c.rounds, ks.rounds);

  Bytes out(8), back(8);
  // An empty iv string selects ECB, where the last argument gives the direction: 1 enciphers and 0
  // deciphers.
  if (*c.iv == 0) {
    RC5_32_ecb_encrypt(plain.data(), out.data(), &ks, 1);
    RC5_32_ecb_encrypt(out.data(), back.data(), &ks, 0);
  } else {
    Bytes iv = FromHex(c.iv);
    RC5_32_cbc_encrypt(plain.data(), out.data(), 8, &ks, iv.data(), 1);
    EXPECT_EQ(out, iv);  // the iv chains on with the cipher block
    // Enciphering has overwritten iv with the cipher block, so the starting value must be restored
    // before deciphering.
    iv = FromHex(c.iv);
    RC5_32_cbc_encrypt(out.data(), back.data(), 8, &ks, iv.data(), 0);
  }
  EXPECT_EQ(c.cipher, ToHex(out));
  EXPECT_EQ(plain, back);
}

// The RC5 paper's RC5-32/12/16 blocks, then the RFC 2040 CBC vectors.
INSTANTIATE_TEST_SUITE_P(
    Published, RC5KnownAnswer,
    ::testing::Values(
        RC5Case{12, "00000000000000000000000000000000", "", "0000000000000000", "21a5dbee154b8f6d"},
        RC5Case{12, "915f4619be41b2516355a50110a9ce91", "", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
        RC5Case{12, "783348e75aeb0f2fd7b169bb8dc16787", "", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
        RC5Case{12, "dc49db1375a5584f6485b413b5f12baf", "", "2f42b3b70369fc92", "65c178b284d197cc"},
        RC5Case{12, "5269f149d41ba0152497574d7f153125", "", "65c178b284d197cc", "eb44e415da319824"},
        RC5Case{8, "00", "0000000000000000", "0000000000000000", "dcfe098577eca5ff"},
        RC5Case{8, "00", "0102030405060708", "1020304050607080", "9646fb77638f9ca8"},
        RC5Case{12, "00", "0102030405060708", "1020304050607080", "b2b3209db6594da4"},
        RC5Case{16, "00", "0102030405060708", "1020304050607080", "545f7f32a5fc3836"},
        RC5Case{8, "01020304", "0000000000000000", "ffffffffffffffff", "8285e7c1b5bc7402"},
        RC5Case{12, "01020304", "0000000000000000", "ffffffffffffffff", "fc586f92f7080934"},
        RC5Case{16, "01020304", "0000000000000000", "ffffffffffffffff", "cf270ef9717ff7c4"},
        RC5Case{12, "0102030405060708", "0000000000000000", "ffffffffffffffff", "e493f1c1bb4d6e8c"},
        RC5Case{8, "0102030405060708", "0102030405060708", "1020304050607080", "5c4c041e0f217ac3"},
        RC5Case{12, "0102030405060708", "0102030405060708", "1020304050607080", "921f12485373b4f7"},
        RC5Case{16, "0102030405060708", "0102030405060708", "1020304050607080", "5ba0ca6bbe7f5fad"},
        RC5Case{8, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
                "c533771cd0110e63"},
        RC5Case{12, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
                "294ddb46b3278d60"},
        RC5Case{16, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
                "dad6bda9dfe8f7e8"},
        RC5Case{12, "0102030405", "0000000000000000", "ffffffffffffffff", "97e0787837ed317f"},
        RC5Case{8, "0102030405", "0000000000000000", "ffffffffffffffff", "7875dbf6738c6478"},
        RC5Case{8, "0102030405", "7875dbf6738c6478", "0808080808080808", "8f34c3c681c99695"},
        RC5Case{8, "0102030405", "0000000000000000", "0000000000000000", "7cb3f1df34f94811"},
        RC5Case{8, "0102030405", "7cb3f1df34f94811", "1122334455667701", "7fd1a023a5bba217"}));

// Compares the complete data array and the round count. Schedules built in uninitialised variables
// can match reliably only if key setup fills that whole array.
bool SameSchedule(const RC5_32_KEY& a, const RC5_32_KEY& b) {
  return a.rounds == b.rounds && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

TEST(RC5, RoundCountsOtherThan8And12And16BecomeSixteen) {
  const Bytes key = FromHex("0102030405060708");
  RC5_32_KEY sixteen, other;
  ASSERT_TRUE(RC5_32_set_key(&sixteen, 8, key.data(), 16));
  // The replacement is a fixed 16 and not the nearest allowed count: 10 does not become 8 or 12,
  // and zero and negative counts are treated the same way.
  for (int rounds : {10, 0, -1, 7, 20}) {
    ASSERT_TRUE(RC5_32_set_key(&other, 8, key.data(), rounds));
    EXPECT_TRUE(SameSchedule(sixteen, other)) << rounds;
  }
}

TEST(RC5, KeyLengthsAreZeroTo255Bytes) {
  // The buffer has 256 bytes, so the call with the refused length 256 still points at enough real
  // data.
  const Bytes key(256, 0x5A);
  RC5_32_KEY ks, before;
  ASSERT_TRUE(RC5_32_set_key(&ks, 255, key.data(), 12));
  // Snapshot of the last good schedule, compared after the refused calls to show that they wrote
  // nothing.
  before = ks;
  EXPECT_FALSE(RC5_32_set_key(&ks, 256, key.data(), 12));
  EXPECT_FALSE(RC5_32_set_key(&ks, -1, key.data(), 12));
  // A null key is refused when a length is given. With length 0 it is accepted, as the call for
  // the empty key below shows.
  EXPECT_FALSE(RC5_32_set_key(&ks, 4, nullptr, 12));
  EXPECT_TRUE(SameSchedule(before, ks));  // refused keys leave the schedule alone

  // An empty key is one zero word, as RFC 2040 sets it up: the key 00.
  const unsigned char zero = 0;
  RC5_32_KEY empty, oneZero;
  ASSERT_TRUE(RC5_32_set_key(&empty, 0, nullptr, 12));
  ASSERT_TRUE(RC5_32_set_key(&oneZero, 1, &zero, 12));
  EXPECT_TRUE(SameSchedule(empty, oneZero));
}

TEST(RC5, CbcPartialLastBlockIsZeroCompleted) {
  const Bytes key = FromHex("0102030405");
  RC5_32_KEY ks;
  ASSERT_TRUE(RC5_32_set_key(&ks, 5, key.data(), 12));
  // 13 bytes make one whole block and five bytes of a second.
  const Bytes plain = Text("thirteen char");
  Bytes padded = plain;
  padded.resize(16, 0);

  // out needs 16 bytes although 13 are enciphered, because the last block is written in full. The
  // two iv copies start equal so that they can be compared afterwards.
  Bytes iv(8, 7), ivWhole(8, 7), out(16, 0xEE), whole(16);
  RC5_32_cbc_encrypt(plain.data(), out.data(), plain.size(), &ks, iv.data(), 1);
  RC5_32_cbc_encrypt(padded.data(), whole.data(), 16, &ks, ivWhole.data(), 1);
  EXPECT_EQ(whole, out);  // written as a whole block
  EXPECT_EQ(ivWhole, iv);

  // Deciphering a partial block writes only its length.
  Bytes back(16, 0xEE);
  // Enciphering moved iv on, so it is set back to its starting value before deciphering.
  iv.assign(8, 7);
  // This call leaves the first cipher block in iv, which the call for the remaining five bytes
  // needs for its chaining.
  RC5_32_cbc_encrypt(out.data(), back.data(), 8, &ks, iv.data(), 0);
  RC5_32_cbc_encrypt(out.data() + 8, back.data() + 8, 5, &ks, iv.data(), 0);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 8), Bytes(back.begin(), back.begin() + 8));
  // Bytes 13 to 15 must still hold the 0xEE fill, which proves that nothing was written past the
  // requested length.
  EXPECT_EQ(Bytes(3, 0xEE), Bytes(back.begin() + 13, back.end()));
}

// --- Stream modes, for both ciphers ------------------------------------------

// One cipher's 64-bit CFB and OFB, with the block function they are built on.
struct StreamForms {
  const char* name;
  // Enciphers one block. No deciphering form is needed, since CFB and OFB run the cipher forwards
  // in both directions.
  void (*block)(const unsigned char* in, unsigned char* out);
  // The int pointer holds the position within the current 8-byte block and is carried between
  // calls together with the iv. The last argument is 1 to encipher and 0 to decipher. The result
  // is false if the position is refused.
  bool (*cfb)(const unsigned char*, unsigned char*, size_t, unsigned char*, int*, int);
  // Takes no direction, because adding the same key stream a second time restores the text.
  bool (*ofb)(const unsigned char*, unsigned char*, size_t, unsigned char*, int*);
};

const Bytes kStreamKey = FromHex("000102030405060708090a0b0c0d0e0f");

// Builds the schedule on first use and keeps it for the whole run. The table's lambdas capture
// nothing, so that they convert to plain function pointers, and they reach the key through this
// function.
const RC5_32_KEY& RC5StreamKey() {
  static const RC5_32_KEY ks = [] {
    RC5_32_KEY k;
    RC5_32_set_key(&k, 16, kStreamKey.data(), 12);
    return k;
  }();
  return ks;
}

// Holds the enciphering schedule, which also serves for deciphering in the stream modes.
const IDEA_KEY_SCHEDULE& IDEAStreamKey() {
  static const IDEA_KEY_SCHEDULE ks = [] {
    IDEA_KEY_SCHEDULE k;
    IDEA_set_encrypt_key(kStreamKey.data(), &k);
    return k;
  }();
  return ks;
}

const StreamForms kStreamForms[] = {
    {"RC5",
     [](const unsigned char* in, unsigned char* out) {
       RC5_32_ecb_encrypt(in, out, &RC5StreamKey(), 1);
     },
     [](const unsigned char* in, unsigned char* out, size_t n, unsigned char* iv, int* num,
        int enc) { return RC5_32_cfb64_encrypt(in, out, n, &RC5StreamKey(), iv, num, enc); },
     [](const unsigned char* in, unsigned char* out, size_t n, unsigned char* iv, int* num) {
       return RC5_32_ofb64_encrypt(in, out, n, &RC5StreamKey(), iv, num);
     }},
    {"IDEA",
     [](const unsigned char* in, unsigned char* out) {
       // IDEA's block function has no direction argument; the schedule passed in decides it.
       IDEA_ecb_encrypt(in, out, &IDEAStreamKey());
     },
     [](const unsigned char* in, unsigned char* out, size_t n, unsigned char* iv, int* num,
        int enc) { return IDEA_cfb64_encrypt(in, out, n, &IDEAStreamKey(), iv, num, enc); },
     [](const unsigned char* in, unsigned char* out, size_t n, unsigned char* iv, int* num) {
       return IDEA_ofb64_encrypt(in, out, n, &IDEAStreamKey(), iv, num);
     }},
};

// CFB and OFB written out block by block from the cipher's block function.
Bytes ReferenceStream(const StreamForms& f, const Bytes& plain, Bytes iv, bool feedback) {
  Bytes out(plain.size());
  unsigned char stream[8];
  for (size_t at = 0; at < plain.size(); at += 8) {
    f.block(iv.data(), stream);
    // The last block may be short: of 29 bytes, the fourth round handles 5.
    const size_t n = std::min<size_t>(8, plain.size() - at);
    for (size_t i = 0; i < n; ++i) out[at + i] = plain[at + i] ^ stream[i];
    if (feedback) {
      // In CFB the cipher block just made is the next input. After a short last block iv has fewer
      // than 8 bytes, but the loop has then ended and it is not enciphered again.
      iv.assign(out.begin() + at, out.begin() + at + n);
    } else {
      // In OFB the key stream itself is the next input, so the stream does not depend on the
      // message.
      iv.assign(stream, stream + 8);
    }
  }
  return out;
}

class StreamModes : public ::testing::TestWithParam<StreamForms> {};

TEST_P(StreamModes, SplitCallsContinueTheStreamAndDecipherBack) {
  const StreamForms& f = GetParam();
  const Bytes plain = Text("A message of 29 bytes, split.");
  const Bytes iv0 = FromHex("f0e1d2c3b4a59687");
  for (bool cfb : {true, false}) {
    SCOPED_TRACE(cfb ? "CFB" : "OFB");
    const Bytes expected = ReferenceStream(f, plain, iv0, cfb);
    Bytes out(plain.size()), iv = iv0;
    int num = 0;
    // The first cut stops inside a block, the second call crosses the boundary at 8, the third is
    // empty and must change nothing, and the last runs to the end. iv and num carry the state from
    // one call to the next.
    for (auto [from, to] :
         {std::pair<size_t, size_t>{0, 3}, {3, 11}, {11, 11}, {11, plain.size()}}) {
      ASSERT_TRUE(cfb ? f.cfb(plain.data() + from, out.data() + from, to - from, iv.data(), &num, 1)
                      : f.ofb(plain.data() + from, out.data() + from, to - from, iv.data(), &num));
    }
    EXPECT_EQ(ToHex(expected), ToHex(out));
    // After 29 bytes the position is 29 % 8 = 5.
    EXPECT_EQ(int(plain.size() % 8), num);

    Bytes back(plain.size());
    // Deciphering starts again from the original iv and position 0; values left over from
    // enciphering would give a different stream.
    iv = iv0;
    num = 0;
    // The split at 13 differs from the cuts used for enciphering, since the result must not depend
    // on how the data is divided.
    ASSERT_TRUE(cfb ? f.cfb(out.data(), back.data(), 13, iv.data(), &num, 0)
                    : f.ofb(out.data(), back.data(), 13, iv.data(), &num));
    ASSERT_TRUE(cfb ? f.cfb(out.data() + 13, back.data() + 13, out.size() - 13, iv.data(), &num, 0)
                    : f.ofb(out.data() + 13, back.data() + 13, out.size() - 13, iv.data(), &num));
    EXPECT_EQ(plain, back);
  }
}

TEST_P(StreamModes, PositionOutsideTheBlockIsRefused) {
  const StreamForms& f = GetParam();
  const unsigned char in[4] = {1, 2, 3, 4};
  // Valid positions are 0 to 7, so 8 is the first value too large and -1 the first too small.
  for (int bad : {8, -1, 1000}) {
    unsigned char out[4] = {}, iv[8] = {};
    int num = bad;
    EXPECT_FALSE(f.cfb(in, out, sizeof in, iv, &num, 1)) << bad;
    EXPECT_FALSE(f.ofb(in, out, sizeof in, iv, &num)) << bad;
    // A refused call must leave both the position and the output as they were.
    EXPECT_EQ(bad, num);
    EXPECT_EQ(Bytes(4, 0), Bytes(out, out + 4));
  }
}

// The cipher's name becomes part of the test name, so names in the table must be unique and free
// of punctuation.
INSTANTIATE_TEST_SUITE_P(BothCiphers, StreamModes, ::testing::ValuesIn(kStreamForms),
                         [](const auto& info) { return std::string(info.param.name); });

// --- IDEA --------------------------------------------------------------------

struct IDEACase {
  const char* key;
  const char* plain;
  const char* cipher;
};

class IDEAKnownAnswer : public ::testing::TestWithParam<IDEACase> {};

TEST_P(IDEAKnownAnswer, EnciphersAndDecipherScheduleUndoesIt) {
  const IDEACase& c = GetParam();
  const Bytes key = FromHex(c.key), plain = FromHex(c.plain);
  IDEA_KEY_SCHEDULE ek, dk;
  IDEA_set_encrypt_key(key.data(), &ek);
  // The deciphering schedule is derived from the enciphering one, so ek has to be set up first.
  IDEA_set_decrypt_key(&ek, &dk);
  Bytes out(8), back(8);
  IDEA_ecb_encrypt(plain.data(), out.data(), &ek);
  // The same block function runs in both directions; passing dk instead of ek is what makes it
  // decipher.
  IDEA_ecb_encrypt(out.data(), back.data(), &dk);
  EXPECT_EQ(c.cipher, ToHex(out));
  EXPECT_EQ(plain, back);
}

// Lai's example and NESSIE's set 1 to 4 vectors.
INSTANTIATE_TEST_SUITE_P(
    Published, IDEAKnownAnswer,
    ::testing::Values(
        IDEACase{"00010002000300040005000600070008", "0000000100020003", "11fbed2b01986de5"},
        IDEACase{"80000000000000000000000000000000", "0000000000000000", "b1f5f7f87901370f"},
        IDEACase{"40000000000000000000000000000000", "0000000000000000", "b3927dffb6358626"},
        IDEACase{"00000000000000000000000000000000", "0000000000000000", "0001000100000000"},
        IDEACase{"2bd6459f82c5b300952c49104881ff48", "f129a6601ef62a47", "ea024714ad5c4d84"}));

const char kIDEACbcKey[] = "1f8e4973953f3fb0bd6b16662e9a3c17";
const char kIDEACbcIV[] = "2fe2b333ceda8f98";
// Two blocks long, so the second cipher block also tests the chaining.
const char kIDEACbcPlain[] = "45cf12964fc824ab76616ae2f4bf0822";
const char kIDEACbcCipher[] = "2cb10d22ac22a375c0021ab6732936c1";

const char kIDEACfbKey[] = "e1f0c3d2a5b4879669784b5a2d3c0f1e";
const char kIDEACfbIV[] = "34127856ab90efcd";
const char kIDEACfbCipher[] = "59d8e26500586c3f2c1725d01a38b72a396137dc79fb9f45";
const std::string kNowIsTheTime = "Now is the time for all ";

TEST(IDEA, CbcAndCfbVectors) {
  IDEA_KEY_SCHEDULE ek, dk;
  Bytes key = FromHex(kIDEACbcKey), iv = FromHex(kIDEACbcIV), plain = FromHex(kIDEACbcPlain);
  IDEA_set_encrypt_key(key.data(), &ek);
  IDEA_set_decrypt_key(&ek, &dk);
  Bytes out(16), back(16);
  IDEA_cbc_encrypt(plain.data(), out.data(), 16, &ek, iv.data(), 1);
  EXPECT_EQ(kIDEACbcCipher, ToHex(out));
  iv = FromHex(kIDEACbcIV);
  // The direction argument and the schedule must agree: ek goes with 1 and dk with 0. iv was
  // reloaded above because enciphering had changed it.
  IDEA_cbc_encrypt(out.data(), back.data(), 16, &dk, iv.data(), 0);
  EXPECT_EQ(plain, back);

  key = FromHex(kIDEACfbKey);
  iv = FromHex(kIDEACfbIV);
  IDEA_set_encrypt_key(key.data(), &ek);
  const Bytes text = Text(kNowIsTheTime);
  Bytes cfb(text.size());
  int num = 0;
  // 12 bytes stop four bytes into the second block. The next call must resume there from num and
  // iv to give the published result.
  ASSERT_TRUE(IDEA_cfb64_encrypt(text.data(), cfb.data(), 12, &ek, iv.data(), &num, 1));
  ASSERT_TRUE(IDEA_cfb64_encrypt(text.data() + 12, cfb.data() + 12, 12, &ek, iv.data(), &num, 1));
  EXPECT_EQ(kIDEACfbCipher, ToHex(cfb));
}

// --- As OpenSSL ciphers ------------------------------------------------------

struct CipherName {
  const char* name;
  const EVP_CIPHER* (*maker)();
  const char* shortName;
  // 8 for ECB and CBC. CFB and OFB report 1, because they accept messages of any length without
  // padding.
  int blockSize;
  int keyLength;
  // 0 for ECB, which uses no iv.
  int ivLength;
  int mode;
};

// Lists the aliases of each supplied cipher as well as its main name. An alias must resolve to the
// same object, so "RC5" and "rc5_32_12_16_cbc" both report the short name "RC5-CBC".
const CipherName kCipherNames[] = {
    {"RC5-CBC", EVP_rc5_32_12_16_cbc, "RC5-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"rc5-cbc", EVP_rc5_32_12_16_cbc, "RC5-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"RC5", EVP_rc5_32_12_16_cbc, "RC5-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"rc5_32_12_16_cbc", EVP_rc5_32_12_16_cbc, "RC5-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"RC5-ECB", EVP_rc5_32_12_16_ecb, "RC5-ECB", 8, 16, 0, EVP_CIPH_ECB_MODE},
    {"rc5_32_12_16_ecb", EVP_rc5_32_12_16_ecb, "RC5-ECB", 8, 16, 0, EVP_CIPH_ECB_MODE},
    {"RC5-CFB", EVP_rc5_32_12_16_cfb64, "RC5-CFB", 1, 16, 8, EVP_CIPH_CFB_MODE},
    {"rc5_32_12_16_cfb64", EVP_rc5_32_12_16_cfb64, "RC5-CFB", 1, 16, 8, EVP_CIPH_CFB_MODE},
    {"RC5-OFB", EVP_rc5_32_12_16_ofb, "RC5-OFB", 1, 16, 8, EVP_CIPH_OFB_MODE},
    {"rc5_32_12_16_ofb", EVP_rc5_32_12_16_ofb, "RC5-OFB", 1, 16, 8, EVP_CIPH_OFB_MODE},
    {"IDEA-CBC", EVP_idea_cbc, "IDEA-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"IDEA", EVP_idea_cbc, "IDEA-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"idea", EVP_idea_cbc, "IDEA-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"idea_cbc", EVP_idea_cbc, "IDEA-CBC", 8, 16, 8, EVP_CIPH_CBC_MODE},
    {"IDEA-ECB", EVP_idea_ecb, "IDEA-ECB", 8, 16, 0, EVP_CIPH_ECB_MODE},
    {"idea_ecb", EVP_idea_ecb, "IDEA-ECB", 8, 16, 0, EVP_CIPH_ECB_MODE},
    {"IDEA-CFB", EVP_idea_cfb64, "IDEA-CFB", 1, 16, 8, EVP_CIPH_CFB_MODE},
    {"idea_cfb64", EVP_idea_cfb64, "IDEA-CFB", 1, 16, 8, EVP_CIPH_CFB_MODE},
    {"IDEA-OFB", EVP_idea_ofb, "IDEA-OFB", 1, 16, 8, EVP_CIPH_OFB_MODE},
    {"idea_ofb", EVP_idea_ofb, "IDEA-OFB", 1, 16, 8, EVP_CIPH_OFB_MODE},
};

// Runs a whole message through a context initialised for the direction, in
// three updates and the final call.
Bytes CryptAll(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in,
               int enc, bool padding = true) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), enc));
  // Padding is set after the init call and before any data. Without it the input must be a
  // multiple of the block size, or the final call fails.
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  // Leaves room for the extra block that padding can add, with some to spare.
  Bytes out(in.size() + 2 * EVP_MAX_BLOCK_LENGTH);
  int total = 0, n = 0;
  // The cuts at 5 and 20 are limited to the message size. A message of 45 bytes goes in as 5, 15
  // and 25; one of 8 bytes goes in as 5, 3 and 0.
  const size_t cuts[] = {0, std::min<size_t>(5, in.size()), std::min<size_t>(20, in.size()),
                         in.size()};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1, EVP_CipherUpdate(ctx.get(), out.data() + total, &n, in.data() + cuts[i],
                                  int(cuts[i + 1] - cuts[i])));
    // An update may return fewer bytes than it was given: a block cipher holds back the first 5
    // until a block is full. Output is therefore placed by the running total and not by the input
    // position.
    total += n;
  }
  // Writes what was still held back. With padding on, it adds the padding when enciphering and
  // checks and removes it when deciphering.
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx.get(), out.data() + total, &n));
  out.resize(size_t(total + n));
  return out;
}

class CipherByName : public ::testing::TestWithParam<CipherName> {};

TEST_P(CipherByName, ResolvesDescribesAndRoundTrips) {
  const CipherName& c = GetParam();
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(c.name);
  ASSERT_NE(nullptr, cipher);
  // The pointers must be equal, which shows that the name resolves to the supplied cipher itself.
  EXPECT_EQ(c.maker(), cipher);
  EXPECT_STREQ(c.shortName, OBJ_nid2sn(EVP_CIPHER_get_nid(cipher)));
  EXPECT_EQ(c.blockSize, EVP_CIPHER_get_block_size(cipher));
  EXPECT_EQ(c.keyLength, EVP_CIPHER_get_key_length(cipher));
  EXPECT_EQ(c.ivLength, EVP_CIPHER_get_iv_length(cipher));
  EXPECT_EQ(c.mode, EVP_CIPHER_get_mode(cipher));

  const Bytes key = FromHex("8899aabbccddeeff0011223344556677");
  const Bytes iv = FromHex("0706050403020100");
  const Bytes plain = Text("Forty-five bytes, which end in a partial blk.");
  const Bytes sealed = CryptAll(cipher, key, iv, plain, 1);
  // The text is 45 bytes. With 8-byte blocks, padding fills it up to 48; the stream modes keep it
  // at 45.
  EXPECT_EQ(c.blockSize == 1 ? plain.size() : 48u, sealed.size());
  EXPECT_NE(ToHex(plain), ToHex(Bytes(sealed.begin(), sealed.begin() + 16)));
  EXPECT_EQ(plain, CryptAll(cipher, key, iv, sealed, 0));
}

INSTANTIATE_TEST_SUITE_P(Registered, CipherByName, ::testing::ValuesIn(kCipherNames),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in test names,
                           // so "RC5-CBC" becomes "RC5_CBC". Two table names that differ only in
                           // punctuation would end up the same and clash.
                           std::string s = info.param.name;
                           for (char& ch : s) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return s;
                         });

TEST(LegacyCiphers, SecondRegistrationKeepsTheNamesAndUnknownNamesStayUnknown) {
  RegisterLegacyCiphers();
  EXPECT_EQ(EVP_rc5_32_12_16_cbc(), EVP_get_cipherbyname("RC5-CBC"));
  EXPECT_EQ(EVP_idea_ofb(), EVP_get_cipherbyname("IDEA-OFB"));
  // A mode that is not supplied must stay unknown and not fall back to a similar name.
  EXPECT_EQ(nullptr, EVP_get_cipherbyname("RC5-CTR"));
  // OpenSSL's own ciphers keep their names.
  const EVP_CIPHER* bf = EVP_get_cipherbyname("BF-CBC");
  ASSERT_NE(nullptr, bf);
  EXPECT_EQ(NID_bf_cbc, EVP_CIPHER_get_nid(bf));
}

TEST(LegacyCiphers, EvpFormsGiveThePublishedAnswers) {
  // RC5-32/12/16 ECB from the RC5 paper, without padding.
  EXPECT_EQ("f7c013ac5b2b8952",
            ToHex(CryptAll(EVP_rc5_32_12_16_ecb(), FromHex("915f4619be41b2516355a50110a9ce91"), {},
                           FromHex("21a5dbee154b8f6d"), 1, false)));
  EXPECT_EQ("11fbed2b01986de5",
            ToHex(CryptAll(EVP_idea_ecb(), FromHex("00010002000300040005000600070008"), {},
                           FromHex("0000000100020003"), 1, false)));
  // The caller passes the ordinary key and direction 0; the cipher has to prepare the deciphering
  // schedule itself.
  EXPECT_EQ("0000000100020003",
            ToHex(CryptAll(EVP_idea_ecb(), FromHex("00010002000300040005000600070008"), {},
                           FromHex("11fbed2b01986de5"), 0, false)));
  EXPECT_EQ(kIDEACbcCipher, ToHex(CryptAll(EVP_idea_cbc(), FromHex(kIDEACbcKey),
                                           FromHex(kIDEACbcIV), FromHex(kIDEACbcPlain), 1, false)));
  EXPECT_EQ(kIDEACbcPlain, ToHex(CryptAll(EVP_idea_cbc(), FromHex(kIDEACbcKey), FromHex(kIDEACbcIV),
                                          FromHex(kIDEACbcCipher), 0, false)));
  EXPECT_EQ(kIDEACfbCipher, ToHex(CryptAll(EVP_idea_cfb64(), FromHex(kIDEACfbKey),
                                           FromHex(kIDEACfbIV), Text(kNowIsTheTime), 1)));
  // The lambda turns the deciphered bytes back into a string, so that the comparison is made on
  // text.
  EXPECT_EQ(kNowIsTheTime, [] {
    const Bytes b = CryptAll(EVP_idea_cfb64(), FromHex(kIDEACfbKey), FromHex(kIDEACfbIV),
                             FromHex(kIDEACfbCipher), 0);
    return std::string(b.begin(), b.end());
  }());

  // The RC5 streams through EVP match the low-level forms.
  const Bytes plain = Text("A message of 29 bytes, split.");
  for (bool cfb : {true, false}) {
    // The low-level call moves this iv on, so the EVP call below gets a fresh copy of the same
    // starting bytes.
    Bytes iv(8, 0x42), low(plain.size());
    int num = 0;
    if (cfb) {
      RC5_32_cfb64_encrypt(plain.data(), low.data(), plain.size(), &RC5StreamKey(), iv.data(), &num,
                           1);
    } else {
      RC5_32_ofb64_encrypt(plain.data(), low.data(), plain.size(), &RC5StreamKey(), iv.data(),
                           &num);
    }
    // CryptAll feeds the 29 bytes as 5, 15 and 9, so the context must keep the stream position
    // between updates to match the single low-level call. The cipher's standard 12 rounds match
    // those of RC5StreamKey.
    EXPECT_EQ(ToHex(low), ToHex(CryptAll(cfb ? EVP_rc5_32_12_16_cfb64() : EVP_rc5_32_12_16_ofb(),
                                         kStreamKey, Bytes(8, 0x42), plain, 1)));
  }
}

TEST(LegacyCiphers, RC5RoundsAndKeyLengthAreSetBeforeTheKey) {
  const EVP_CIPHER* cbc = EVP_get_cipherbyname("RC5-CBC");
  ASSERT_NE(nullptr, cbc);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Selects the cipher without a key, so that rounds and key length can still be changed before a
  // schedule is built.
  ASSERT_EQ(1, EVP_CipherInit_ex(ctx.get(), cbc, nullptr, nullptr, nullptr, 1));
  int rounds = 0;
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GET_RC5_ROUNDS, 0, &rounds));
  EXPECT_EQ(12, rounds);
  for (int refused : {10, 0, 20}) {
    // A refused control call may return 0 or a negative value, and the check accepts both.
    EXPECT_GE(0, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC5_ROUNDS, refused, nullptr))
        << refused;
  }
  // The refused values must not have replaced the standard count of 12.
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GET_RC5_ROUNDS, 0, &rounds));
  EXPECT_EQ(12, rounds);

  // RFC 2040: RC5-32/8/5 CBC.
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC5_ROUNDS, 8, nullptr));
  // The init call receives a bare pointer to the key, so the length must be set beforehand;
  // otherwise 16 bytes would be read from a key of 5.
  ASSERT_EQ(1, EVP_CIPHER_CTX_set_key_length(ctx.get(), 5));
  EXPECT_EQ(5, EVP_CIPHER_CTX_get_key_length(ctx.get()));
  const Bytes key = FromHex("0102030405"), iv = FromHex("7cb3f1df34f94811");
  // The null cipher keeps the one already selected, along with the rounds and key length set on
  // it. The schedule is built at this point.
  ASSERT_EQ(1, EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), 1));
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GET_RC5_ROUNDS, 0, &rounds));
  EXPECT_EQ(8, rounds);
  // With padding off, the single full block comes out of the update call, and no final call is
  // needed to get it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  const Bytes plain = FromHex("1122334455667701");
  unsigned char out[16];
  int n = 0;
  ASSERT_EQ(1, EVP_CipherUpdate(ctx.get(), out, &n, plain.data(), 8));
  ASSERT_EQ(8, n);
  // The same key, iv, text and 8 rounds appear as the last case of the low-level RC5 table, so
  // both routes must give this block.
  EXPECT_EQ("7fd1a023a5bba217", ToHex(out, 8));
}

}  // namespace
}  // namespace kzq
