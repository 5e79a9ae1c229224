// OpenSSL 3 marks the EC_KEY and ECDSA functions as deprecated; ECKeyKZQ is
// built on them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "ECKeys.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cstring>
#include <iterator>

#include "OpenSSLPlugin.h"
#include "ScrambledTexts.h"
#include "Support/HostExceptions.h"
#include "Support/HostObjects.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"

namespace kzq {

namespace {

// ============================================================================
// ECKeyKZQ
// ============================================================================

struct ECKeyData {
  // Null only when the allocation failed or after the destructor has run, so each member tests it
  // before use.
  EC_KEY* key;  // owned
};
static_assert(sizeof(ECKeyData) == sizeof(void*));

ECKeyData* KeyData(REALobject self) { return InstanceData<ECKeyData>(*ECKeyClass(), self); }

// Runs for each new instance, including those WrapECKey asks for. The key starts with no curve and
// no numbers, so Size gives 0 and Sign gives nil until a real key takes its place.
void ECKeyConstruct(REALobject self) {
  ECKeyData* d = KeyData(self);
  d->key = EC_KEY_new();
  if (d->key == nullptr) RaiseWithMessage("OutOfMemoryException", "Failed to allocate key.");
}

void ECKeyDestruct(REALobject self) {
  ECKeyData* d = KeyData(self);
  if (d->key != nullptr) EC_KEY_free(d->key);
  d->key = nullptr;
}

// "Constructor" called as a method gives the instance a new empty key; the
// key it held is freed first.
void ECKeyConstructorMethod(REALobject self) {
  // The instance already holds a key from the class constructor, which would leak if it were
  // simply overwritten. ECKeyDestruct also sets the field to null, so a failed allocation
  // afterwards leaves no dangling pointer.
  ECKeyDestruct(self);
  ECKeyConstruct(self);
}

// A new ECKeyKZQ holding `key` (taken over); nil, with the key freed, when
// there is no key or no instance.
REALobject WrapECKey(EC_KEY* key) {
  if (key == nullptr) return nullptr;
  auto newInstance = KZQ_HOST(PluginNewInstance);
  REALobject object = newInstance != nullptr ? newInstance("ECKeyKZQ") : nullptr;
  if (object == nullptr) {
    EC_KEY_free(key);
    return nullptr;
  }
  ECKeyData* d = KeyData(object);
  // The constructor has just put an empty key into the new instance; it is freed to make room for
  // the given one.
  if (d->key != nullptr) EC_KEY_free(d->key);
  d->key = key;
  return object;
}

int32_t GetFlags(REALobject self, intptr_t) {
  EC_KEY* key = KeyData(self)->key;
  return key != nullptr ? EC_KEY_get_flags(key) : 0;
}

void SetFlags(REALobject self, intptr_t, int32_t flags) {
  EC_KEY* key = KeyData(self)->key;
  // OpenSSL adds the given bits to those already set. With flags 1 in the key, assigning 2 makes
  // the property read 3, and assigning 0 changes nothing.
  if (key != nullptr) EC_KEY_set_flags(key, flags);
}

// EC_KEY_print includes the private number when the key has one, so this text needs the same care
// as the result of PrivateKey.
REALstring GetDescription(REALobject self, intptr_t) {
  EC_KEY* key = KeyData(self)->key;
  if (key == nullptr) return nullptr;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return nullptr;
  REALstring result = nullptr;
  if (EC_KEY_print(bio, key, 0) == 1) {
    // The memory BIO still owns this buffer, so the result has to be built before BIO_free takes
    // the text away.
    BUF_MEM* buffer = nullptr;
    BIO_get_mem_ptr(bio, &buffer);
    if (buffer != nullptr) result = BytesString(buffer->data, buffer->length);
  }
  BIO_free(bio);
  return result;
}

// The largest length a DER signature by this key can have, not the key's size: for a 256-bit curve
// such as prime256v1 it is 72 bytes.
int32_t GetSize(REALobject self, intptr_t) {
  EC_KEY* key = KeyData(self)->key;
  return key != nullptr ? ECDSA_size(key) : 0;
}

REALstring Sign(REALobject self, REALstring data) {
  EC_KEY* key = KeyData(self)->key;
  if (key == nullptr) return nullptr;
  const int size = ECDSA_size(key);
  // The extra byte keeps the request above zero when the key has no curve and the size is 0; the
  // signing itself is then skipped by the test on size.
  auto* signature = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(size) + 1));
  if (signature == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for temp buffer.");
    return nullptr;
  }
  rbData digest;
  digest.SetString(data);
  unsigned int length = 0;
  // Stays nil when signing fails, for example for a key opened with OpenPublicKey, which has no
  // private number. A good signature is often shorter than the buffer, say 70 or 71 of 72 bytes,
  // so the reported length is the one returned.
  REALstring result = nullptr;
  // The caller passes the digest; it is signed as it is.
  if (size > 0 &&
      ECDSA_sign(0, digest.data, digest.data != nullptr ? digest.length : 0, signature, &length, key) == 1 &&
      length <= static_cast<unsigned int>(size)) {
    result = BytesString(signature, length);
  }
  FreeMemory(signature);
  return result;
}

RBBoolean Verify(REALobject self, REALstring signatureData, REALstring data) {
  EC_KEY* key = KeyData(self)->key;
  if (key == nullptr) return 0;
  rbData signature, digest;
  signature.SetString(signatureData);
  digest.SetString(data);
  // ECDSA_verify answers 1 for a match, 0 for a mismatch and -1 for an error such as a malformed
  // signature. Comparing with 1 keeps the -1 from counting as true. As in Sign, the data must
  // already be the digest.
  return ECDSA_verify(0, digest.data, digest.data != nullptr ? digest.length : 0, signature.data,
                      signature.data != nullptr ? signature.length : 0, key) == 1
             ? 1
             : 0;
}

// The key encoded by `encode` (asked first for the length with no output).
template <int (*Encode)(const EC_KEY*, unsigned char**)>
REALstring Encoded(REALobject self) {
  EC_KEY* key = KeyData(self)->key;
  if (key == nullptr) return nullptr;
  // A key that lacks the part to be encoded gives no length here and ends as nil, before anything
  // is allocated.
  const int length = Encode(key, nullptr);
  if (length <= 0) return nullptr;
  auto* buffer = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(length) + 1));
  if (buffer == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate buffer for key.");
    return nullptr;
  }
  // The encoder moves the pointer it is given past the bytes it writes, so it gets a copy and
  // `buffer` still marks the start for reading, wiping and freeing.
  unsigned char* p = buffer;
  REALstring result = Encode(key, &p) > 0 ? BytesString(buffer, static_cast<size_t>(length)) : nullptr;
  // The same code serves the private key, so the buffer is wiped before it goes back to the
  // allocator.
  OPENSSL_cleanse(buffer, static_cast<size_t>(length));
  FreeMemory(buffer);
  return result;
}

// Gives the bare curve point without naming its curve, which is why OpenPublicKey asks for the
// curve again. For prime256v1 the uncompressed point is 65 bytes: a form byte and two coordinates
// of 32 bytes.
REALstring PublicKey(REALobject self) { return Encoded<i2o_ECPublicKey>(self); }
// Gives the DER structure of the private key, which carries the curve with it, so OpenPrivateKey
// needs nothing but the data.
REALstring PrivateKey(REALobject self) { return Encoded<i2d_ECPrivateKey>(self); }

// The copy has an EC_KEY of its own, so later changes to either object do not reach the other. A
// failed duplication reaches WrapECKey as null and gives nil.
REALobject Copy(REALobject self) {
  EC_KEY* key = KeyData(self)->key;
  return key != nullptr ? WrapECKey(EC_KEY_dup(key)) : nullptr;
}

// Takes OpenSSL's numeric curve identifier, such as 415 for prime256v1, and returns a freshly
// generated key pair; two calls with one curve give different keys. An unknown identifier gives
// nil.
REALobject KeyByCurveName(int32_t curve) {
  EC_KEY* key = EC_KEY_new_by_curve_name(curve);
  if (key == nullptr) return nullptr;
  if (EC_KEY_generate_key(key) != 1) {
    EC_KEY_free(key);
    return nullptr;
  }
  return WrapECKey(key);
}

REALobject OpenPrivateKey(REALstring data) {
  rbData bytes;
  bytes.SetString(data);
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  // The decoder advances this pointer, so it works on a copy. With null as its first argument it
  // allocates the key itself, and WrapECKey takes that key over or turns a failed decoding into
  // nil.
  const unsigned char* p = bytes.data;
  return WrapECKey(d2i_ECPrivateKey(nullptr, &p, bytes.length));
}

REALobject OpenPublicKey(REALstring data, int32_t curve) {
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for new key");
    return nullptr;
  }
  // The point can only be decoded by a key that already knows its curve, so the group has to be
  // set before o2i_ECPublicKey is called.
  EC_GROUP* group = EC_GROUP_new_by_curve_name(curve);
  const bool grouped = group != nullptr && EC_KEY_set_group(key, group) == 1;
  // EC_KEY_set_group stores its own copy, so this group is freed whether or not it was accepted;
  // EC_GROUP_free takes null as well.
  EC_GROUP_free(group);
  if (grouped) {
    rbData bytes;
    bytes.SetString(data);
    const unsigned char* p = bytes.data;
    // On success WrapECKey takes the key over and the function leaves at once. Every other outcome
    // falls through to the EC_KEY_free below, so the key is freed exactly once.
    if (p != nullptr && bytes.length > 0 && o2i_ECPublicKey(&key, &p, bytes.length) != nullptr) return WrapECKey(key);
  }
  EC_KEY_free(key);
  return nullptr;
}

// Maps each curve's numeric identifier to OpenSSL's description of it. The dictionary's keys are
// the values that KeyByCurveName and OpenPublicKey take as CurveID.
REALobject BuiltInCurves() {
  // With no array the call only returns the number of curves, which sizes the array for the second
  // call.
  const size_t count = EC_get_builtin_curves(nullptr, 0);
  if (count == 0) return nullptr;
  auto* curves = static_cast<EC_builtin_curve*>(AllocateMemory(static_cast<int64_t>(count * sizeof(EC_builtin_curve))));
  if (curves == nullptr) return nullptr;
  EC_get_builtin_curves(curves, count);
  REALobject dictionary = NewDictionary();
  auto integerToVariant = KZQ_HOST(IntegerToVariant);
  auto stringToVariant = KZQ_HOST(StringToVariant);
  auto unlock = KZQ_HOST(REALUnlockObject);
  // If the host lacks one of the conversion functions, the dictionary is returned empty rather
  // than as nil.
  if (dictionary != nullptr && integerToVariant != nullptr && stringToVariant != nullptr) {
    for (size_t i = 0; i < count; ++i) {
      // The two Oakley curves of IPsec are left out.
      if (curves[i].nid == 749 || curves[i].nid == 750) continue;
      const char* comment = curves[i].comment;
      REALstring text = comment != nullptr ? REALBuildUnicodeString(comment, static_cast<int64_t>(std::strlen(comment)),
                                                                    kzq::encoding::kASCII)
                                           : nullptr;
      REALobject key = integerToVariant(curves[i].nid);
      REALobject value = stringToVariant(text);
      DictionarySetValue(dictionary, key, value);
      // The variants and the text are references made in this pass, so they are released before
      // the next curve.
      if (unlock != nullptr) {
        unlock(key);
        unlock(value);
      }
      REALUnlockString(text);
    }
  }
  FreeMemory(curves);
  return dictionary;
}

REALproperty ecKeyProperties[] = {
    {nullptr, "Flags", "Integer", 6, Proc(&GetFlags), Proc(&SetFlags), 0, 0, 0, 0, 0, 0},
    {nullptr, "Description", "String", 6, Proc(&GetDescription), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "Size", "Integer", 6, Proc(&GetSize), nullptr, 0, 0, 0, 0, 0, 0},
};

REALmethodDefinition ecKeyMethods[] = {
    {Proc(&Sign), nullptr, "Sign(Data as String) as String", kMethodFlags, 0, nullptr},
    {Proc(&Verify), nullptr, "Verify(SignatureData as String, Data as String) as Boolean", kMethodFlags, 0, nullptr},
    {Proc(&PublicKey), nullptr, "PublicKey as String", kMethodFlags, 0, nullptr},
    {Proc(&PrivateKey), nullptr, "PrivateKey as String", kMethodFlags, 0, nullptr},
    {Proc(&ECKeyConstructorMethod), nullptr, "Constructor", kMethodFlags, 0, nullptr},
    {Proc(&Copy), nullptr, "Copy as ECKeyKZQ", kMethodFlags, 0, nullptr},
};

REALmethodDefinition ecKeySharedMethods[] = {
    {Proc(&KeyByCurveName), nullptr, "KeyByCurveName(CurveID as Integer) as ECKeyKZQ", kMethodFlags, 0, nullptr},
    {Proc(&OpenPrivateKey), nullptr, "OpenPrivateKey(Data as String) as ECKeyKZQ", kMethodFlags, 0, nullptr},
    {Proc(&OpenPublicKey), nullptr, "OpenPublicKey(Data as String, CurveID as Integer) as ECKeyKZQ", kMethodFlags, 0,
     nullptr},
    {Proc(&BuiltInCurves), nullptr, "BuiltInCurves as Dictionary", kMethodFlags, 0, nullptr},
};

REALclassDefinition ecKeyClass = ClassRecord({
    .name = "ECKeyKZQ",
    .dataSize = sizeof(ECKeyData),
    .constructor = &ECKeyConstruct,
    .destructor = &ECKeyDestruct,
    .properties = ecKeyProperties,
    .methods = ecKeyMethods,
    .sharedMethods = ecKeySharedMethods,
});

// ============================================================================
// ECDHKZQ
// ============================================================================

// One key agreement; all references owned.
struct ECDHState {
  // The numeric identifier given to Constructor. ReleaseGeneration leaves it in place, so
  // GenerateKeys can be repeated on the same curve.
  int32_t curve;
  EVP_PKEY_CTX* parameterContext;
  EVP_PKEY_CTX* keyContext;
  EVP_PKEY_CTX* deriveContext;
  // Made by ECDHGenerate and needed by ECDHDerive, so it stays here between the two calls.
  EVP_PKEY* keyPair;
  EVP_PKEY* peerKey;
  EVP_PKEY* parameters;
  // PEM text without a terminating NUL; publicKeyLength is its only measure and also tells how
  // much to wipe.
  unsigned char* publicKeyText;
  size_t publicKeyLength;
  unsigned char* secret;
  // First the size of the allocated buffer, then the number of bytes the derivation wrote.
  size_t secretLength;
};

// The calls build on one another: Constructor stores the curve, GenerateKeys makes the pair and
// returns the public key for the peer, and DeriveSecret combines the pair with the peer's public
// key. Without a state, GenerateKeys and DeriveSecret return nil and set LastError.
struct ECDHData {
  ECDHState* state;  // owned; made by the constructor method, released by Close
};
static_assert(sizeof(ECDHData) == sizeof(void*));

ECDHData* AgreementData(REALobject self) { return InstanceData<ECDHData>(*ECDHClass(), self); }

// The message of the last failure of any ECDHKZQ member (ASCII), or nil.
REALstring gECDHLastError = nullptr;

// Constructor, Close, GenerateKeys and DeriveSecret begin with this, so after a call that worked
// LastError is nil. The message is shared by all instances: a call on one object drops the message
// left by another.
void ForgetLastError() {
  REALUnlockString(gECDHLastError);
  gECDHLastError = nullptr;
}

void ECDHFail(const char* message) {
  ForgetLastError();
  gECDHLastError = REALBuildUnicodeString(message, static_cast<int64_t>(std::strlen(message)), kzq::encoding::kASCII);
}

template <typename T, void (*Free)(T*)>
void Release(T** p) {
  // Setting the pointer to null afterwards lets the release functions run again over a state that
  // is partly filled or already emptied.
  if (*p != nullptr) Free(*p);
  *p = nullptr;
}

// The secret is wiped whole before it is freed.
void ReleaseSecret(ECDHState* s) {
  if (s->secret != nullptr) OPENSSL_clear_free(s->secret, s->secretLength);
  s->secret = nullptr;
  s->secretLength = 0;
}

// Drops what ECDHGenerate made and leaves the curve and the derivation fields. A secret derived
// earlier therefore stays until the next DeriveSecret, Constructor or Close, or the end of the
// object.
void ReleaseGeneration(ECDHState* s) {
  Release<EVP_PKEY_CTX, EVP_PKEY_CTX_free>(&s->parameterContext);
  Release<EVP_PKEY_CTX, EVP_PKEY_CTX_free>(&s->keyContext);
  Release<EVP_PKEY, EVP_PKEY_free>(&s->keyPair);
  Release<EVP_PKEY, EVP_PKEY_free>(&s->parameters);
  if (s->publicKeyText != nullptr) OPENSSL_clear_free(s->publicKeyText, s->publicKeyLength);
  s->publicKeyText = nullptr;
  s->publicKeyLength = 0;
}

void ReleaseDerivation(ECDHState* s) {
  Release<EVP_PKEY_CTX, EVP_PKEY_CTX_free>(&s->deriveContext);
  Release<EVP_PKEY, EVP_PKEY_free>(&s->peerKey);
  ReleaseSecret(s);
}

void ReleaseState(ECDHState* s) {
  if (s == nullptr) return;
  ReleaseGeneration(s);
  ReleaseDerivation(s);
  // The state block itself is wiped as well, after everything it points to has been released.
  OPENSSL_clear_free(s, sizeof *s);
}

// Ends the agreement early, without waiting for the object to go. The object can be used again
// only after another call to Constructor.
void Close(REALobject self) {
  ForgetLastError();
  ECDHData* d = AgreementData(self);
  ReleaseState(d->state);
  d->state = nullptr;
}

// The key pair goes with the object.
void ECDHDestruct(REALobject self) {
  // Unlike Close, this leaves the stored message alone, so LastError can still be read after the
  // failed object is gone.
  ECDHData* d = AgreementData(self);
  ReleaseState(d->state);
  d->state = nullptr;
}

void Constructor(REALobject self, int32_t curve) {
  ForgetLastError();
  ECDHData* d = AgreementData(self);
  ReleaseState(d->state);
  // The zeroed block makes every pointer null, which the release functions rely on. The curve is
  // not checked here; an unknown one is reported by GenerateKeys, as is a failed allocation.
  d->state = static_cast<ECDHState*>(OPENSSL_zalloc(sizeof(ECDHState)));
  if (d->state != nullptr) d->state->curve = curve;
}

// Fills the parameters, the key pair and the PEM text of its public key;
// false after storing the failure's message.
bool ECDHGenerate(ECDHState* s) {
  // A repeated generation starts afresh.
  ReleaseGeneration(s);
  s->parameterContext = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  if (s->parameterContext == nullptr) {
    ECDHFail("Could not create EC_DHE contexts.");
    return false;
  }
  // The curve can be set on the context only once it has been put into parameter generation, so
  // this has to come before the control call below.
  if (EVP_PKEY_paramgen_init(s->parameterContext) != 1) {
    ECDHFail("Could not intialize parameter generation.");
    return false;
  }
  // A curve OpenSSL does not know is told apart here, before generation.
  if (OSSL_EC_curve_nid2name(s->curve) == nullptr ||
      EVP_PKEY_CTX_ctrl(s->parameterContext, EVP_PKEY_EC, EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN,
                        EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, s->curve, nullptr) != 1) {
    ECDHFail("Likely unknown elliptical curve ID specified.");
    return false;
  }
  if (EVP_PKEY_paramgen(s->parameterContext, &s->parameters) <= 0 || s->parameters == nullptr) {
    ECDHFail("Could not create parameter object parameters.");
    return false;
  }
  // The second context is made from the parameters, which is how the new key pair gets its curve.
  s->keyContext = EVP_PKEY_CTX_new(s->parameters, nullptr);
  if (s->keyContext == nullptr) {
    ECDHFail("Could not create the context for the key generation");
    return false;
  }
  if (EVP_PKEY_keygen_init(s->keyContext) != 1) {
    ECDHFail("Could not init context for key generation.");
    return false;
  }
  if (EVP_PKEY_keygen(s->keyContext, &s->keyPair) != 1) {
    ECDHFail("Could not generate DHE keys in final step");
    return false;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_PUBKEY(bio, s->keyPair) != 1) {
    // BIO_free accepts null, so this one branch covers both a BIO that could not be made and a key
    // that could not be written.
    BIO_free(bio);
    ECDHFail("Could not write public key to memory");
    return false;
  }
  BUF_MEM* buffer = nullptr;
  BIO_get_mem_ptr(bio, &buffer);
  if (buffer != nullptr && buffer->length > 0) {
    // The text is copied because BIO_free releases the BIO's own buffer.
    s->publicKeyText = static_cast<unsigned char*>(OPENSSL_malloc(buffer->length));
    if (s->publicKeyText != nullptr) {
      std::memcpy(s->publicKeyText, buffer->data, buffer->length);
      s->publicKeyLength = buffer->length;
    }
  }
  BIO_free(bio);
  // Catches both an empty text and a failed allocation, since either leaves the pointer null.
  if (s->publicKeyText == nullptr) {
    ECDHFail("Could not write public key to memory");
    return false;
  }
  return true;
}

// Reads the peer's PEM public key and derives the shared secret; false after
// storing the failure's message.
bool ECDHDerive(ECDHState* s, const unsigned char* peer, int32_t length) {
  // The old peer key and secret go first, so a failed derivation cannot leave an earlier secret
  // behind.
  ReleaseDerivation(s);
  if (peer != nullptr && length > 0) {
    BIO* bio = BIO_new_mem_buf(peer, length);
    if (bio != nullptr) {
      // Text that is not a PEM public key leaves peerKey null. That is reported only further down,
      // after the checks on the object's own key.
      s->peerKey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
    }
  }
  // Without a key pair, because GenerateKeys has not run or has failed, there is no context and
  // the message below is the one stored.
  s->deriveContext = s->keyPair != nullptr ? EVP_PKEY_CTX_new(s->keyPair, nullptr) : nullptr;
  if (s->deriveContext == nullptr) {
    ECDHFail("Could not create the context for the shared secret derivation");
    return false;
  }
  if (EVP_PKEY_derive_init(s->deriveContext) != 1) {
    ECDHFail("Could not init derivation context");
    return false;
  }
  // OpenSSL also refuses a peer key from another curve here, so both sides must have chosen the
  // same CurveID.
  if (s->peerKey == nullptr || EVP_PKEY_derive_set_peer(s->deriveContext, s->peerKey) != 1) {
    ECDHFail("Could not set the peer key into derivation context");
    return false;
  }
  size_t secretLength = 0;
  // With no buffer the call only reports the space needed, for example 32 bytes on prime256v1.
  if (EVP_PKEY_derive(s->deriveContext, nullptr, &secretLength) != 1) {
    ECDHFail("Could not determine buffer length for shared secret");
    return false;
  }
  // OPENSSL_malloc returns null for a size of 0, which would look like a lack of memory, so at
  // least one byte is requested.
  s->secret = static_cast<unsigned char*>(OPENSSL_malloc(secretLength > 0 ? secretLength : 1));
  if (s->secret == nullptr) {
    ECDHFail("Could not create the sharedSecret buffer");
    return false;
  }
  s->secretLength = secretLength;
  // The length goes in as the size of the buffer and comes back as the number of bytes written.
  if (EVP_PKEY_derive(s->deriveContext, s->secret, &s->secretLength) != 1) {
    ReleaseSecret(s);
    ECDHFail("Could not dervive the shared secret");
    return false;
  }
  return true;
}

REALstring GenerateKeys(REALobject self) {
  ForgetLastError();
  ECDHState* s = AgreementData(self)->state;
  if (s == nullptr) {
    ECDHFail("Could not create EC_DHE contexts.");
    return nullptr;
  }
  // ECDHGenerate has already stored its message, so nil is enough here.
  if (!ECDHGenerate(s)) return nullptr;
  return REALBuildUnicodeString(s->publicKeyText, static_cast<int64_t>(s->publicKeyLength), kzq::encoding::kASCII);
}

REALstring DeriveSecret(REALobject self, REALstring peerPublicKey) {
  ForgetLastError();
  ECDHState* s = AgreementData(self)->state;
  if (s == nullptr) {
    ECDHFail("Could not create the context for the shared secret derivation");
    return nullptr;
  }
  rbData peer;
  peer.SetString(peerPublicKey);
  if (!ECDHDerive(s, peer.data, peer.length)) return nullptr;
  // This is the raw output of the key agreement. No key derivation function has been applied, so a
  // caller who wants a cipher key has to run one, and both sides must use the same.
  return BytesString(s->secret, s->secretLength);
}

REALstring LastError() {
  // The global keeps its own reference, so the caller's is added here. Without it, the next
  // ForgetLastError would release a string the caller still holds.
  REALLockString(gECDHLastError);
  return gECDHLastError;
}

REALmethodDefinition ecdhMethods[] = {
    {Proc(&Constructor), nullptr, KZQ_SCRAMBLED("Constructor(CurveID as integer)"), kMethodFlags, 0, nullptr},
    {Proc(&Close), nullptr, KZQ_SCRAMBLED("Close"), kMethodFlags, 0, nullptr},
    {Proc(&GenerateKeys), nullptr, KZQ_SCRAMBLED("GenerateKeys as string"), kMethodFlags, 0, nullptr},
    {Proc(&DeriveSecret), nullptr, KZQ_SCRAMBLED("DeriveSecret(PeerPublicKey as string) as string"), kMethodFlags, 0,
     nullptr},
};

REALmethodDefinition ecdhSharedMethods[] = {
    {Proc(&LastError), nullptr, KZQ_SCRAMBLED("LastError as string"), kMethodFlags, 0, nullptr},
};

// The curve identifiers, by OpenSSL's NID names and values; the start routine
// makes their declarations.
#define KZQ_CURVE(name) \
  { #name, 0, name, 0, 0 }
// The table must stay writable, because its records are rewritten in place at start. The macro
// uses each identifier twice, as text and as number, so the two cannot drift apart.
REALconstant ecdhConstants[] = {
    KZQ_CURVE(NID_X9_62_c2pnb163v1),
    KZQ_CURVE(NID_X9_62_c2pnb163v2),
    KZQ_CURVE(NID_X9_62_c2pnb163v3),
    KZQ_CURVE(NID_X9_62_c2pnb176v1),
    KZQ_CURVE(NID_X9_62_c2tnb191v1),
    KZQ_CURVE(NID_X9_62_c2tnb191v2),
    KZQ_CURVE(NID_X9_62_c2tnb191v3),
    KZQ_CURVE(NID_X9_62_c2pnb208w1),
    KZQ_CURVE(NID_X9_62_c2tnb239v1),
    KZQ_CURVE(NID_X9_62_c2tnb239v2),
    KZQ_CURVE(NID_X9_62_c2tnb239v3),
    KZQ_CURVE(NID_X9_62_c2pnb272w1),
    KZQ_CURVE(NID_X9_62_c2pnb304w1),
    KZQ_CURVE(NID_X9_62_c2tnb359v1),
    KZQ_CURVE(NID_X9_62_c2pnb368w1),
    KZQ_CURVE(NID_X9_62_c2tnb431r1),
    KZQ_CURVE(NID_X9_62_prime256v1),
    KZQ_CURVE(NID_secp112r1),
    KZQ_CURVE(NID_secp112r2),
    KZQ_CURVE(NID_secp128r1),
    KZQ_CURVE(NID_secp128r2),
    KZQ_CURVE(NID_secp160k1),
    KZQ_CURVE(NID_secp160r1),
    KZQ_CURVE(NID_secp160r2),
    KZQ_CURVE(NID_secp192k1),
    KZQ_CURVE(NID_secp224k1),
    KZQ_CURVE(NID_secp224r1),
    KZQ_CURVE(NID_secp256k1),
    KZQ_CURVE(NID_secp384r1),
    KZQ_CURVE(NID_secp521r1),
    KZQ_CURVE(NID_sect113r1),
    KZQ_CURVE(NID_sect113r2),
    KZQ_CURVE(NID_sect131r1),
    KZQ_CURVE(NID_sect131r2),
    KZQ_CURVE(NID_sect163k1),
    KZQ_CURVE(NID_sect163r1),
    KZQ_CURVE(NID_sect163r2),
    KZQ_CURVE(NID_sect193r1),
    KZQ_CURVE(NID_sect193r2),
    KZQ_CURVE(NID_sect233k1),
    KZQ_CURVE(NID_sect233r1),
    KZQ_CURVE(NID_sect239k1),
    KZQ_CURVE(NID_sect283k1),
    KZQ_CURVE(NID_sect283r1),
    KZQ_CURVE(NID_sect409k1),
    KZQ_CURVE(NID_sect409r1),
    KZQ_CURVE(NID_sect571k1),
    KZQ_CURVE(NID_sect571r1),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls1),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls3),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls4),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls5),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls7),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls8),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls9),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls10),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls11),
    KZQ_CURVE(NID_wap_wsg_idm_ecid_wtls12),
};
#undef KZQ_CURVE
// Stops the build when a curve is added or dropped without this number being changed too.
static_assert(std::size(ecdhConstants) == 58);
// OpenSSL's curve identifiers have kept their values since the curves were added.
static_assert(NID_X9_62_prime256v1 == 415 && NID_secp256k1 == 714 && NID_X9_62_c2pnb163v1 == 684 &&
              NID_wap_wsg_idm_ecid_wtls12 == 745);

// Has no class constructor, so a new instance has no state until the Constructor method is called,
// and ECDHDestruct counts on the pointer being null until then.
REALclassDefinition ecdhClass = ClassRecord({
    .name = KZQ_SCRAMBLED("ECDHKZQ"),
    .dataSize = sizeof(ECDHData),
    .destructor = &ECDHDestruct,
    .methods = ecdhMethods,
    .constants = ecdhConstants,
    .sharedMethods = ecdhSharedMethods,
});

}  // namespace

// KeyData and AgreementData find the instance data through these records, so the same two objects
// must be the ones registered with the host.
REALclassDefinition* ECKeyClass() { return &ecKeyClass; }
REALclassDefinition* ECDHClass() { return &ecdhClass; }

}  // namespace kzq
