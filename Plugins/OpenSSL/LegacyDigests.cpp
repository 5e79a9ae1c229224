// OpenSSL 3 marks its digest-method construction and SHA-1 low-level calls as
// deprecated; they are used here and nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "LegacyDigests.h"

#include <initializer_list>

#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include "MDC2.h"
#include "SHA0.h"

namespace kzq {

namespace {

// Builds four OpenSSL digest methods at run time and adds them to the library's table of names. A
// digest is a set of three callbacks over a context struct that OpenSSL keeps beside the EVP
// context, and State returns that struct typed; the type a callback asks for must therefore be the
// one whose size was given to MakeDigest. The EVP_ functions build their method once, in a local
// static, and RegisterLegacyDigests fetches the same objects, so a digest is identical whether
// reached directly or by name.
template <typename Context>
Context* State(EVP_MD_CTX* ctx) {
  return static_cast<Context*>(EVP_MD_CTX_get0_md_data(ctx));
}

// No status is taken from the SHA-0 and MDC-2 calls, so their callbacks return 1, which EVP reads
// as success. The SHA-1 callbacks pass on OpenSSL's own status.
int Sha0Init(EVP_MD_CTX* ctx) {
  SHA0_Init(State<SHA0_CTX>(ctx));
  return 1;
}

int Sha0Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  SHA0_Update(State<SHA0_CTX>(ctx), data, count);
  return 1;
}

int Sha0Final(EVP_MD_CTX* ctx, unsigned char* md) {
  SHA0_Final(md, State<SHA0_CTX>(ctx));
  return 1;
}

int Sha1Init(EVP_MD_CTX* ctx) { return SHA1_Init(State<SHA_CTX>(ctx)); }

int Sha1Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return SHA1_Update(State<SHA_CTX>(ctx), data, count);
}

int Sha1Final(EVP_MD_CTX* ctx, unsigned char* md) { return SHA1_Final(md, State<SHA_CTX>(ctx)); }

int Mdc2Init(EVP_MD_CTX* ctx) {
  MDC2_Init(State<MDC2_CTX>(ctx));
  return 1;
}

int Mdc2Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  MDC2_Update(State<MDC2_CTX>(ctx), data, count);
  return 1;
}

int Mdc2Final(EVP_MD_CTX* ctx, unsigned char* md) {
  MDC2_Final(md, State<MDC2_CTX>(ctx));
  return 1;
}

// Filled by position in the EVP_ functions below, so the order of the fields must stay as it is.
struct DigestShape {
  int type;      // the digest's object, which names it
  int pkeyType;  // the signature object it pairs with
  int size;
  int blockSize;
  int stateSize;  // its context, copied by value with the EVP context
  int (*init)(EVP_MD_CTX*);
  int (*update)(EVP_MD_CTX*, const void*, size_t);
  int (*final)(EVP_MD_CTX*, unsigned char*);
};

const EVP_MD* MakeDigest(const DigestShape& s) {
  EVP_MD* md = EVP_MD_meth_new(s.type, s.pkeyType);
  if (md == nullptr) return nullptr;
  // A setter returns 0 on failure and the chain stops there; the half-built method is then freed,
  // so callers see a complete method or null.
  if (EVP_MD_meth_set_result_size(md, s.size) && EVP_MD_meth_set_input_blocksize(md, s.blockSize) &&
      EVP_MD_meth_set_app_datasize(md, s.stateSize) && EVP_MD_meth_set_flags(md, 0) &&
      EVP_MD_meth_set_init(md, s.init) && EVP_MD_meth_set_update(md, s.update) &&
      EVP_MD_meth_set_final(md, s.final)) {
    return md;
  }
  EVP_MD_meth_free(md);
  return nullptr;
}

}  // namespace

const EVP_MD* EVP_sha() {
  // The static is initialised once even with concurrent first calls. A null from a failed build is
  // kept as well and is not tried again.
  static const EVP_MD* const md =
      MakeDigest({NID_sha, NID_shaWithRSAEncryption, int(kSHA0DigestLength), int(kSHA0BlockLength),
                  int(sizeof(SHA0_CTX)), Sha0Init, Sha0Update, Sha0Final});
  return md;
}

// Shares its callbacks with EVP_dss1, so both give the same 20 bytes for the same input; they
// differ in the object numbers they are registered under.
const EVP_MD* EVP_dss() {
  static const EVP_MD* const md =
      MakeDigest({NID_dsaWithSHA, NID_dsaWithSHA, SHA_DIGEST_LENGTH, SHA_CBLOCK,
                  int(sizeof(SHA_CTX)), Sha1Init, Sha1Update, Sha1Final});
  return md;
}

const EVP_MD* EVP_dss1() {
  static const EVP_MD* const md =
      MakeDigest({NID_dsa, NID_dsaWithSHA1, SHA_DIGEST_LENGTH, SHA_CBLOCK, int(sizeof(SHA_CTX)),
                  Sha1Init, Sha1Update, Sha1Final});
  return md;
}

const EVP_MD* EVP_mdc2() {
  static const EVP_MD* const md =
      MakeDigest({NID_mdc2, NID_mdc2WithRSA, int(kMDC2DigestLength), int(kMDC2BlockLength),
                  int(sizeof(MDC2_CTX)), Mdc2Init, Mdc2Update, Mdc2Final});
  return md;
}

void RegisterLegacyDigests() {
  static const bool registered = [] {
    // OpenSSL's own names first; the ones below come after them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    // Each digest under its object's short and long name, and its signature
    // object's names as aliases.
    for (const EVP_MD* md : {EVP_sha(), EVP_dss(), EVP_dss1(), EVP_mdc2()}) {
      if (md != nullptr) EVP_add_digest(md);
    }
    if (EVP_dss() != nullptr) EVP_add_digest_alias(SN_dsaWithSHA, "DSS");
    // Both aliases point to the DSA-with-SHA1 name, which EVP_add_digest has made an alias of the
    // DSA name, so a lookup goes through two steps.
    if (EVP_dss1() != nullptr) {
      EVP_add_digest_alias(SN_dsaWithSHA1, SN_dsaWithSHA1_2);
      EVP_add_digest_alias(SN_dsaWithSHA1, "DSS1");
    }
    return true;
  }();
  (void)registered;
}

}  // namespace kzq
