// The OpenSSL plug-in's start routine: the part name, the curve constants,
// OpenSSL's initialisation, then the module, the thirteen classes and the
// four global methods, in that order.
#include "OpenSSLPlugin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "Ciphers.h"
#include "ClassConstants.h"
#include "Digests.h"
#include "ECKeys.h"
#include "HashObjects.h"
#include "LegacyCiphers.h"
#include "LegacyDigests.h"
#include "LowLevelCiphers.h"
#include "ScrambledTexts.h"
#include "Signing.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/PluginEntry.h"

namespace kzq {

REALstring BytesString(const void* bytes, size_t length) {
  return REALBuildUnicodeString(bytes, static_cast<int64_t>(length), kzq::encoding::kBytes);
}

REALstring HexString(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (bytes == nullptr || length == 0 || length > EVP_MAX_MD_SIZE) return nullptr;
  char text[2 * EVP_MAX_MD_SIZE];
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return REALBuildUnicodeString(text, static_cast<int64_t>(2 * length), kzq::encoding::kASCII);
}

namespace {

// Fetched digests by NID, filled on first use; a race only fetches twice.
constexpr int kDigestSlots = 2048;
const EVP_MD* gFetched[kDigestSlots];

struct ThreadDigestContext {
  EVP_MD_CTX* context = nullptr;
  ~ThreadDigestContext() { EVP_MD_CTX_free(context); }
};

}  // namespace

const EVP_MD* FetchedDigest(const EVP_MD* digest) {
  if (digest == nullptr || EVP_MD_get0_provider(digest) != nullptr) return digest;
  const int nid = EVP_MD_get_type(digest);
  if (nid <= 0 || nid >= kDigestSlots) return digest;
  const EVP_MD* fetched = __atomic_load_n(&gFetched[nid], __ATOMIC_ACQUIRE);
  if (fetched == nullptr) {
    const char* name = OBJ_nid2sn(nid);
    EVP_MD* made = name != nullptr ? EVP_MD_fetch(nullptr, name, nullptr) : nullptr;
    if (made == nullptr) return digest;
    const EVP_MD* expected = nullptr;
    if (__atomic_compare_exchange_n(&gFetched[nid], &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      fetched = made;  // kept for the life of the process
    } else {
      EVP_MD_free(made);
      fetched = expected;
    }
  }
  return fetched;
}

void DigestOnce(OneShotDigest which, const void* data, size_t length, unsigned char* md) {
  const EVP_MD* legacy = which == OneShotDigest::kSHA1     ? EVP_sha1()
                         : which == OneShotDigest::kSHA256 ? EVP_sha256()
                                                           : EVP_sha512();
  const EVP_MD* digest = FetchedDigest(legacy);
  static thread_local ThreadDigestContext kept;
  if (kept.context == nullptr) kept.context = EVP_MD_CTX_new();
  EVP_MD_CTX* context = kept.context;
  if (data == nullptr) length = 0;
  if (context != nullptr && EVP_DigestInit_ex2(context, digest, nullptr) == 1 &&
      EVP_DigestUpdate(context, data, length) == 1 && EVP_DigestFinal_ex(context, md, nullptr) == 1) {
    return;
  }
  EVP_Digest(data, length, md, nullptr, digest, nullptr);
}

void RaiseWithMessage(const char* className, const char* message) {
  RaiseException(className, message, kzq::encoding::kASCII, 0);
}

namespace {

OSSL_PROVIDER* gDefaultProvider = nullptr;
OSSL_PROVIDER* gLegacyProvider = nullptr;

// Runs before OpenSSL's own clean-up at exit (it was registered after it).
void UnloadProviders() {
  if (gLegacyProvider != nullptr) OSSL_PROVIDER_unload(gLegacyProvider);
  if (gDefaultProvider != nullptr) OSSL_PROVIDER_unload(gDefaultProvider);
  gLegacyProvider = nullptr;
  gDefaultProvider = nullptr;
}

}  // namespace

void StartOpenSSL(bool builtApplication) {
  // OpenSSL 3 initialises itself on first use; deciding each step first
  // fixes what it loads.
  uint64_t crypto = OPENSSL_INIT_NO_LOAD_CONFIG;
  uint64_t ssl = OPENSSL_INIT_NO_LOAD_CONFIG;
  if (builtApplication) {
    crypto |= OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS;
    ssl |= OPENSSL_INIT_LOAD_SSL_STRINGS;
  } else {
    crypto |= OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS;
    ssl |= OPENSSL_INIT_NO_LOAD_SSL_STRINGS;
  }
  OPENSSL_init_crypto(crypto, nullptr);
  OPENSSL_init_ssl(ssl, nullptr);
  // RC4, Blowfish, DES, MD4 and the other older algorithms live in the
  // legacy provider; loading it by hand means loading the default one too.
  gDefaultProvider = OSSL_PROVIDER_load(nullptr, "default");
  gLegacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
  std::atexit(&UnloadProviders);
  if (builtApplication) {
    RegisterLegacyDigests();
    RegisterLegacyCiphers();
  }
}

}  // namespace kzq

void RegisterPluginParts() {
  using namespace kzq;
  SetPluginPartName("OpenSSL");
  BuildClassConstants(ECDHClass(), 0, false, true);
  StartOpenSSL(HostIsRuntime());

  RegisterModuleDefinition(OpenSSLModule());

  REALclassDefinition* classes[] = {
      ECKeyClass(), CipherClass(), DigestClass(), ECDHClass(), SHA512Class(), BlowfishClass(),         RC4Class(),
      RC5Class(),   SHA1Class(),   SHA256Class(), MD5Class(),  AESClass(),    OpenSSLExceptionClass(),
  };
  for (REALclassDefinition* definition : classes) {
    RestoreClassTexts(definition);
    RegisterClassDefinition(definition);
  }

  REALmethodDefinition* globals = HashGlobalMethods();
  RestoreMethodTexts(globals, kHashGlobalMethodCount);
  RegisterGlobalMethods(globals, kHashGlobalMethodCount);
  PluginPartsRegistered();
}
