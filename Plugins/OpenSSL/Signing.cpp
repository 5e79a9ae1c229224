// OpenSSL 3 marks the RSA key functions and SHA1_Init as deprecated; the
// signing members are built on them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Signing.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>

#include "OpenSSLPlugin.h"
#include "Support/HostArrays.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"

namespace kzq {

namespace {

void RaiseOpenSSLException(const char* message) { RaiseWithMessage("OpenSSLExceptionKZQ", message); }

// OpenSSL's PEM password callback; `password` is the member's host string.
int PEMPasswordCallback(char* buffer, int size, int, void* password) {
  // OpenSSL's default callback would prompt on the terminal when there is no password; passing
  // this one even with nil avoids that.
  if (password == nullptr || buffer == nullptr || size <= 0) return 0;
  rbText text(static_cast<REALstring>(password));
  const char* utf8 = text.GetUTF8();
  const int length = text.GetUTF8Length();
  // A password that does not fit is refused, not cut, since a shortened one would be a different
  // password.
  if (length > size) return 0;
  std::memcpy(buffer, utf8, static_cast<size_t>(length));
  if (length < size) buffer[length] = 0;
  return length;
}

// The SHA-1 digest of the bytes; false after raising.
bool SHA1Digest(const rbData& data, unsigned char (&digest)[SHA_DIGEST_LENGTH]) {
  SHA_CTX context;
  std::memset(&context, 0, sizeof context);
  if (SHA1_Init(&context) != 1) {
    RaiseOpenSSLException("SHA1_Init failed");
    return false;
  }
  if (SHA1_Update(&context, data.data, static_cast<size_t>(data.length)) != 1) {
    RaiseOpenSSLException("SHA1_Update failed");
    return false;
  }
  if (SHA1_Final(digest, &context) != 1) {
    RaiseOpenSSLException("SHA1_Final failed");
    return false;
  }
  return true;
}

// The lengths are signed and get cast to unsigned types later, so zero and negative ones are
// stopped here for SignData and VerifyData.
bool Empty(const rbData& d) { return d.data == nullptr || d.length <= 0; }

// Everything a member holds of OpenSSL's, released on every way out.
struct Held {
  // All fields start null and OpenSSL's free functions accept null, so a member may return at any
  // stage having filled only some of them.
  BIO* keyBIO = nullptr;
  BIO* certificateBIO = nullptr;
  BIO* inputBIO = nullptr;
  BIO* outputBIO = nullptr;
  RSA* rsa = nullptr;
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509) * chain = nullptr;
  PKCS7* pkcs7 = nullptr;
  unsigned char* buffer = nullptr;

  ~Held() {
    FreeMemory(buffer);
    BIO_free(outputBIO);
    PKCS7_free(pkcs7);
    BIO_free(inputBIO);
    sk_X509_pop_free(chain, X509_free);
    X509_free(certificate);
    EVP_PKEY_free(key);
    RSA_free(rsa);
    BIO_free(certificateBIO);
    BIO_free(keyBIO);
  }
};

// Signs the SHA-1 digest of data with a PEM private RSA key and returns the raw signature bytes,
// or nil after raising. The empty checks and the digest come before anything that needs releasing.
REALstring SignData(REALstring data, REALstring key, REALstring password) {
  rbData keyBytes, dataBytes;
  keyBytes.SetString(key);
  dataBytes.SetString(data);
  if (Empty(keyBytes)) {
    RaiseOpenSSLException("No key provided!");
    return nullptr;
  }
  if (Empty(dataBytes)) {
    RaiseOpenSSLException("No data provided!");
    return nullptr;
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  if (!SHA1Digest(dataBytes, digest)) return nullptr;
  // Declared after keyBytes and so destroyed before it: the memory BIO reads those bytes in place
  // without copying them.
  Held held;
  held.rsa = RSA_new();
  if (held.rsa == nullptr) {
    RaiseOpenSSLException("Failed to create RSA key.");
    return nullptr;
  }
  held.keyBIO = BIO_new_mem_buf(keyBytes.data, keyBytes.length);
  if (held.keyBIO == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for key.");
    return nullptr;
  }
  // On success OpenSSL leaves the key in held.rsa and returns the same pointer, so the result is
  // only tested and Held releases the key once.
  if (PEM_read_bio_RSAPrivateKey(held.keyBIO, &held.rsa, &PEMPasswordCallback, password) == nullptr) {
    RaiseOpenSSLException("Failed to read private RSA key.");
    return nullptr;
  }
  // RSA_size is the longest signature the key can give: 256 bytes for a 2048-bit key, so 260 are
  // allocated.
  held.buffer = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(RSA_size(held.rsa)) + 4));
  if (held.buffer == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for signature.");
    return nullptr;
  }
  unsigned int length = 0;
  // NID_sha1 makes RSA_sign wrap the digest in PKCS#1 v1.5 form before applying the key;
  // VerifyWith must name the same algorithm.
  if (RSA_sign(NID_sha1, digest, SHA_DIGEST_LENGTH, held.buffer, &length, held.rsa) != 1) {
    RaiseWithMessage("OutOfMemoryException", "Failed to sign.");
    return nullptr;
  }
  return BytesString(held.buffer, length);
}

bool VerifyWith(RSA* rsa, const unsigned char (&digest)[SHA_DIGEST_LENGTH], const rbData& signature) {
  return RSA_verify(NID_sha1, digest, SHA_DIGEST_LENGTH, signature.data, static_cast<unsigned int>(signature.length),
                    rsa) == 1;
}

// Tries the key text first as a public key and then as a private one, so either kind can be passed
// in the same argument. A match on the first try returns at once.
RBBoolean VerifyData(REALstring data, REALstring signature, REALstring key, REALstring password) {
  rbData dataBytes, signatureBytes, keyBytes;
  dataBytes.SetString(data);
  signatureBytes.SetString(signature);
  keyBytes.SetString(key);
  if (Empty(signatureBytes)) {
    RaiseOpenSSLException("No signature provided.");
    return 0;
  }
  if (Empty(keyBytes)) {
    RaiseOpenSSLException("No key provided.");
    return 0;
  }
  if (Empty(dataBytes)) {
    RaiseOpenSSLException("No data provided.");
    return 0;
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  if (!SHA1Digest(dataBytes, digest)) return 0;

  // First the key as a public key.
  {
    Held held;
    held.keyBIO = BIO_new_mem_buf(keyBytes.data, keyBytes.length);
    if (held.keyBIO == nullptr) {
      RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for key.");
    } else {
      // This reader expects the SubjectPublicKeyInfo form, headed BEGIN PUBLIC KEY.
      held.rsa = PEM_read_bio_RSA_PUBKEY(held.keyBIO, nullptr, &PEMPasswordCallback, password);
      if (held.rsa != nullptr && VerifyWith(held.rsa, digest, signatureBytes)) return 1;
    }
  }
  // Then as a private key.
  Held held;
  // A fresh BIO is needed because the first attempt consumed what it read.
  held.keyBIO = BIO_new_mem_buf(keyBytes.data, keyBytes.length);
  if (held.keyBIO == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for key.");
    return 0;
  }
  // A private RSA key also carries the modulus and public exponent, which is all that verification
  // uses.
  held.rsa = PEM_read_bio_RSAPrivateKey(held.keyBIO, nullptr, &PEMPasswordCallback, password);
  if (held.rsa == nullptr) {
    RaiseOpenSSLException("Failed to read RSA key.");
    return 0;
  }
  return VerifyWith(held.rsa, digest, signatureBytes) ? 1 : 0;
}

// The BIO is a read-only view, so the bytes must outlive it; in PKCS7Sign they do, being declared
// before Held.
BIO* MemoryBIO(const rbData& bytes) { return BIO_new_mem_buf(bytes.data, bytes.length); }

// signKey is the signer's certificate in PEM, while privateKey is the key that signs. Both are
// read first, then the intermediate certificates; after that the structure is built over
// inputData, completed and written out as DER or S/MIME text.
REALstring PKCS7Sign(int32_t flags, REALstring inputData, REALstring signKey, REALstring privateKey,
                     REALstring privateKeyPassword, REALarray intermediateCertificates, RBBoolean outputBinary) {
  rbData privateKeyBytes, signKeyBytes, inputBytes;
  privateKeyBytes.SetString(privateKey);
  signKeyBytes.SetString(signKey);
  inputBytes.SetString(inputData);
  Held held;
  held.keyBIO = MemoryBIO(privateKeyBytes);
  if (held.keyBIO == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for private key.");
    return nullptr;
  }
  held.certificateBIO = MemoryBIO(signKeyBytes);
  if (held.certificateBIO == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for signing key.");
    return nullptr;
  }
  held.key = PEM_read_bio_PrivateKey(held.keyBIO, nullptr, &PEMPasswordCallback, privateKeyPassword);
  if (held.key == nullptr) {
    RaiseOpenSSLException("Failed to read private key.");
    return nullptr;
  }
  held.certificate = PEM_read_bio_X509(held.certificateBIO, nullptr, nullptr, nullptr);
  if (held.certificate == nullptr) return nullptr;

  // Intermediate certificates that do not read are left out.
  held.chain = sk_X509_new_null();
  // An upper bound, not a count, so the loop includes last; with -1 it does not run.
  const int32_t last = StringArrayUBound(intermediateCertificates);
  for (int32_t i = 0; i <= last && held.chain != nullptr; ++i) {
    REALstring item = StringArrayItem(intermediateCertificates, i);
    rbData itemBytes;
    itemBytes.SetString(item);
    if (BIO* bio = MemoryBIO(itemBytes)) {
      if (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // A successful push hands the certificate to the stack; after a failed one it is still
        // ours to free.
        if (sk_X509_push(held.chain, certificate) <= 0) X509_free(certificate);
      }
      BIO_free(bio);
    }
    itemBytes.Clear();
    REALUnlockString(item);
  }

  held.inputBIO = MemoryBIO(inputBytes);
  if (held.inputBIO == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for input data.");
    return nullptr;
  }
  // Both bits make PKCS7_sign return before it reads the data, which PKCS7_final then does. The
  // caller's bits are kept: 0x40 becomes 0x5040.
  const int signFlags = flags | PKCS7_STREAM | PKCS7_PARTIAL;
  held.pkcs7 = PKCS7_sign(held.certificate, held.key, held.chain, held.inputBIO, signFlags);
  if (held.pkcs7 == nullptr) {
    RaiseOpenSSLException("Failed to sign.");
    return nullptr;
  }
  PKCS7_final(held.pkcs7, held.inputBIO, signFlags);
  held.outputBIO = BIO_new(BIO_s_mem());
  if (held.outputBIO == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate memory for output data.");
    return nullptr;
  }
  // With no data BIO and flags 0, the S/MIME form is the whole structure in base64 behind MIME
  // headers, not a multipart message.
  const int written = outputBinary != 0 ? i2d_PKCS7_bio(held.outputBIO, held.pkcs7)
                                        : SMIME_write_PKCS7(held.outputBIO, held.pkcs7, nullptr, 0);
  if (written == 0) {
    RaiseOpenSSLException("Failed to write smime.");
    return nullptr;
  }
  BUF_MEM* buffer = nullptr;
  // The memory still belongs to outputBIO, so it must be used before Held goes out of scope.
  BIO_get_mem_ptr(held.outputBIO, &buffer);
  if (buffer == nullptr || buffer->length == 0) return nullptr;
  return BytesString(buffer->data, buffer->length);
}

REALstring ErrorString(int32_t code) {
  // The step through uint32_t stops sign extension where long has 64 bits: -1 is looked up as
  // 0xFFFFFFFF.
  const char* text = ERR_error_string(static_cast<unsigned long>(static_cast<uint32_t>(code)), nullptr);
  if (text == nullptr) return nullptr;
  return REALBuildUnicodeString(text, static_cast<int64_t>(std::strlen(text)), kzq::encoding::kUTF8);
}

static_assert(PKCS7_STREAM == 0x1000 && PKCS7_PARTIAL == 0x4000 && NID_sha1 == 64);

// The host calls by the declaration text, so each one must match its C++ function in argument
// order and type; intermediaCertsData() arrives as a REALarray.
REALmethodDefinition moduleMethods[] = {
    {Proc(&PKCS7Sign), nullptr,
     "PKCS7Sign(flags as Integer, InputData as string, SignKey as string, PrivateKey as String, PrivateKeyPassword "
     "as string, intermediaCertsData() as string, OutputBinary as boolean) as string",
     kMethodFlags, 0, nullptr},
    {Proc(&ErrorString), nullptr, "ErrorString(ErrorCode as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&VerifyData), nullptr,
     "VerifyData(data as string, Signature as string, Key as string, Password as string = \"\") as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&SignData), nullptr, "SignData(data as string, key as string, Password as string = \"\") as string",
     kMethodFlags, 0, nullptr},
};

REALmoduleDefinition openSSLModule = ModuleRecord({.name = "OpenSSLKZQ", .methods = moduleMethods});

REALclassDefinition exceptionClass =
    ClassRecord({.name = "OpenSSLExceptionKZQ", .superName = "RuntimeException"});

}  // namespace

REALmoduleDefinition* OpenSSLModule() { return &openSSLModule; }
REALclassDefinition* OpenSSLExceptionClass() { return &exceptionClass; }

}  // namespace kzq
