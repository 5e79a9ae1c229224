// OpenSSL 3 marks the fixed-algorithm digest functions (MD5_Init, SHA512 ...)
// as deprecated; this source is built on them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "HashObjects.h"

#include <openssl/crypto.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>

#include "OpenSSLPlugin.h"
#include "ScrambledTexts.h"
#include "Support/FolderItems.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/Worker.h"

namespace kzq {

namespace {

// The 64 bytes are the block size of MD5, SHA-1 and SHA-256, the three classes whose tables below
// list HMAC. SHA-512 works on 128-byte blocks, so an HMAC for it would need a block length taken
// from the algorithm instead of this constant.
constexpr size_t kHMACBlockLength = 64;
constexpr int64_t kFileStreamBuffer = 0xA00000;  // 10 MiB
// This is the size of a single fread in the worker and of the memory it allocates; the larger
// figure above goes to the function that opens the stream. The two can be changed independently.
constexpr size_t kFileReadChunk = 0x100000;      // 1 MiB

// One fixed algorithm over OpenSSL's low-level functions.
struct MD5Algorithm {
  using Context = MD5_CTX;
  // The digest buffers in the templates are sized by this value (16 bytes here, 20, 32 and 64 for
  // the SHA classes). Final writes a full digest, so a smaller number would overrun those stack
  // arrays.
  static constexpr size_t kLength = MD5_DIGEST_LENGTH;
  static constexpr const char* kThreadName = "MD5Hash";
  // A function rather than a stored pointer, because the class record is defined near the end of
  // the source and is itself built from this struct.
  static REALclassDefinition* Class() { return MD5Class(); }
  static void Init(Context* c) { MD5_Init(c); }
  static void Update(Context* c, const void* p, size_t n) { MD5_Update(c, p, n); }
  static void Final(unsigned char* md, Context* c) { MD5_Final(md, c); }
  // Works on a local context, so a one-shot hash leaves the running digest of an instance alone. A
  // null p is acceptable when n is 0, since MD5_Update returns at once for a zero length.
  static void OneShot(const unsigned char* p, size_t n, unsigned char* md) {
    Context c;
    MD5_Init(&c);
    MD5_Update(&c, p, n);
    MD5_Final(md, &c);
  }
};

// Offers the same members as MD5Algorithm, because the templates below reach an algorithm through
// these names alone. A further algorithm needs the full set.
struct SHA1Algorithm {
  using Context = SHA_CTX;
  static constexpr size_t kLength = SHA_DIGEST_LENGTH;
  static constexpr const char* kThreadName = "SHA1Hash";
  static REALclassDefinition* Class() { return SHA1Class(); }
  static void Init(Context* c) { SHA1_Init(c); }
  static void Update(Context* c, const void* p, size_t n) { SHA1_Update(c, p, n); }
  static void Final(unsigned char* md, Context* c) { SHA1_Final(md, c); }
  // The enumerator has to match the struct: md has room for kLength bytes, and a longer digest
  // would run past it.
  static void OneShot(const unsigned char* p, size_t n, unsigned char* md) { DigestOnce(OneShotDigest::kSHA1, p, n, md); }
};

struct SHA256Algorithm {
  using Context = SHA256_CTX;
  static constexpr size_t kLength = SHA256_DIGEST_LENGTH;
  static constexpr const char* kThreadName = "SHA256Hash";
  static REALclassDefinition* Class() { return SHA256Class(); }
  static void Init(Context* c) { SHA256_Init(c); }
  static void Update(Context* c, const void* p, size_t n) { SHA256_Update(c, p, n); }
  static void Final(unsigned char* md, Context* c) { SHA256_Final(md, c); }
  static void OneShot(const unsigned char* p, size_t n, unsigned char* md) { DigestOnce(OneShotDigest::kSHA256, p, n, md); }
};

struct SHA512Algorithm {
  using Context = SHA512_CTX;
  static constexpr size_t kLength = SHA512_DIGEST_LENGTH;
  static constexpr const char* kThreadName = "SHA512Hash";
  static REALclassDefinition* Class() { return SHA512Class(); }
  static void Init(Context* c) { SHA512_Init(c); }
  static void Update(Context* c, const void* p, size_t n) { SHA512_Update(c, p, n); }
  static void Final(unsigned char* md, Context* c) { SHA512_Final(md, c); }
  static void OneShot(const unsigned char* p, size_t n, unsigned char* md) { DigestOnce(OneShotDigest::kSHA512, p, n, md); }
};

template <typename A>
typename A::Context* Context(REALobject self) {
  // The instance data is reserved with sizeof(Context) in HashClass, so the type used here and the
  // size given there must come from the same algorithm.
  return InstanceData<typename A::Context>(*A::Class(), self);
}

template <typename A>
REALstring Result(const unsigned char* md, bool hex) {
  // The caller's buffer must hold kLength bytes. The raw form keeps them as they are, so the
  // resulting string can contain zero bytes; the hex form spells each byte as two digits.
  return hex ? HexString(md, A::kLength) : BytesString(md, A::kLength);
}

// --- Instance members --------------------------------------------------------

template <typename A>
void Construct(REALobject self) {
  // Runs when an object is created, so Update can be called on a new instance without a Reset
  // first.
  A::Init(Context<A>(self));
}

template <typename A>
void Reset(REALobject self) {
  // Overwrites the context with the algorithm's starting state. Data added since the last start is
  // dropped, and the object can take a new message.
  A::Init(Context<A>(self));
}

template <typename A>
void UpdateString(REALobject self, REALstring data) {
  rbData bytes;
  bytes.SetString(data);
  // The length is checked as a signed number before the cast, because a negative value would turn
  // into a huge size_t. Null or empty data leaves the digest as it was. Splitting the input makes
  // no difference: "ab" then "c" gives the digest of "abc".
  if (bytes.data != nullptr && bytes.length > 0)
    A::Update(Context<A>(self), bytes.data, static_cast<size_t>(bytes.length));
}

template <typename A>
void UpdateMemoryBlock(REALobject self, REALmemoryBlock data) {
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  // The same guard as in UpdateString, so strings and memory blocks can be mixed freely in one
  // running digest.
  if (bytes.data != nullptr && bytes.length > 0)
    A::Update(Context<A>(self), bytes.data, static_cast<size_t>(bytes.length));
}

// Hex is a template argument because the host calls the function with the object alone; the raw
// and hex rows of a table therefore need two separate functions.
template <typename A, bool Hex>
REALstring Final(REALobject self) {
  unsigned char md[A::kLength];
  // Finishing works the padding and the message length into the context itself. It no longer
  // stands for the data added so far, so Reset has to come before the next message.
  A::Final(md, Context<A>(self));
  return Result<A>(md, Hex);
}

// The MD5 Value property: finishes the context.
REALstring MD5Value(REALobject self, intptr_t) { return Final<MD5Algorithm, false>(self); }

// --- One-shot members ----------------------------------------------------------

template <typename A, bool Hex>
REALstring HashString(REALstring data) {
  rbData bytes;
  bytes.SetString(data);
  unsigned char md[A::kLength];
  // A null pointer is paired with length 0, so missing data is hashed as an empty message and
  // still yields a full-length digest rather than a null string.
  A::OneShot(bytes.data, bytes.data != nullptr ? static_cast<size_t>(bytes.length) : 0, md);
  return Result<A>(md, Hex);
}

// Like HashString but for memory blocks, and it needs no instance: the context is local to
// OneShot.
template <typename A, bool Hex>
REALstring HashMemoryBlock(REALmemoryBlock data) {
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  unsigned char md[A::kLength];
  A::OneShot(bytes.data, bytes.data != nullptr ? static_cast<size_t>(bytes.length) : 0, md);
  return Result<A>(md, Hex);
}

// HMAC (RFC 2104) over the class's hash with a 64-byte block: a key longer
// than the block is replaced by its hash; inner = H(key ^ 0x36.. || data),
// result = H(key ^ 0x5C.. || inner). The pads and the hashed key are wiped.
template <typename A>
REALstring HMAC(REALstring key, REALstring data) {
  rbData keyBytes, dataBytes;
  keyBytes.SetString(key);
  dataBytes.SetString(data);

  unsigned char hashedKey[A::kLength];
  const unsigned char* k = keyBytes.data;
  // A null or empty key becomes length 0. The loop below then never reads k and pads the whole
  // block with zeros.
  size_t keyLength = k != nullptr && keyBytes.length > 0 ? static_cast<size_t>(keyBytes.length) : 0;
  // The test is strict: a key of exactly 64 bytes is used as it is. With SHA-1, a 70-byte key is
  // hashed to 20 bytes, and positions 20 to 63 of the block count as zero.
  if (keyLength > kHMACBlockLength) {
    A::OneShot(k, keyLength, hashedKey);
    k = hashedKey;
    keyLength = A::kLength;
  }
  unsigned char inner[kHMACBlockLength], outer[kHMACBlockLength];
  for (size_t i = 0; i < kHMACBlockLength; ++i) {
    // Short keys are filled up with zero bytes. A key byte 0x41 gives 0x77 in the inner pad and
    // 0x1D in the outer one, and a position past the key gives the plain 0x36 and 0x5C.
    const unsigned char b = i < keyLength ? k[i] : 0;
    inner[i] = static_cast<unsigned char>(b ^ 0x36);
    outer[i] = static_cast<unsigned char>(b ^ 0x5C);
  }

  typename A::Context c;
  unsigned char innerDigest[A::kLength], md[A::kLength];
  A::Init(&c);
  // The pad has to go in before the data. It fills exactly one block, so the message starts on a
  // block boundary.
  A::Update(&c, inner, sizeof inner);
  if (dataBytes.data != nullptr && dataBytes.length > 0) {
    A::Update(&c, dataBytes.data, static_cast<size_t>(dataBytes.length));
  }
  A::Final(innerDigest, &c);
  // The context is used again for the outer hash and must be initialised afresh, as Final has left
  // it in its finished state.
  A::Init(&c);
  A::Update(&c, outer, sizeof outer);
  A::Update(&c, innerDigest, sizeof innerDigest);
  A::Final(md, &c);

  OPENSSL_cleanse(hashedKey, sizeof hashedKey);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(outer, sizeof outer);
  // The context is wiped too, since its state was computed from the key pads. OPENSSL_cleanse is
  // used because a compiler may drop a memset on locals that are not read again.
  OPENSSL_cleanse(&c, sizeof c);
  return BytesString(md, A::kLength);
}

// --- Whole files ----------------------------------------------------------------

// Shared between a file-hashing member and its worker.
template <typename A>
struct FileHashState {
  // The member that opened the stream also closes it; the worker just reads from it.
  FILE* stream;
  // The two flags carry failures back from the worker, which raises no host exception itself.
  // HashFile turns them into exceptions after the run.
  unsigned char allocationFailed;
  unsigned char readFailed;
  unsigned char digest[A::kLength];
};

// Runs on the worker thread: reads the stream in 1 MiB chunks and digests
// them; touches nothing of the host.
template <typename A>
void HashFileWork(void* data) {
  auto* state = static_cast<FileHashState<A>*>(data);
  SetThreadName(A::kThreadName);
  auto* buffer = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(kFileReadChunk)));
  // Returns before a context exists, so digest still holds the zeros from HashFile's memset. The
  // flag is what tells the caller not to use it.
  if (buffer == nullptr) {
    state->allocationFailed = 1;
    return;
  }
  typename A::Context c;
  A::Init(&c);
  // The end-of-file mark appears once a read has run into the end. A file of 2.5 MiB takes three
  // reads; one of exactly 2 MiB also takes three, the last returning 0 bytes, which the test on n
  // skips.
  while (!std::feof(state->stream)) {
    const size_t n = std::fread(buffer, 1, kFileReadChunk, state->stream);
    if (n > 0) A::Update(&c, buffer, n);
    // A read error does not set the end-of-file mark, so without this break the loop could go on
    // forever.
    if (std::ferror(state->stream)) {
      state->readFailed = 1;
      break;
    }
  }
  // Also runs after a read error, which finishes the context over partial data; HashFile discards
  // that digest when readFailed is set.
  A::Final(state->digest, &c);
  FreeMemory(buffer);
}

template <typename A>
REALstring HashFile(REALfolderItem file, RBBoolean hex) {
  FILE* stream = OpenFolderItemForReading(file, kFileStreamBuffer);
  // Returns a null string without raising an exception here when the file could not be opened.
  if (stream == nullptr) return nullptr;
  // The state lives on this stack frame and the stream is closed right after the run, so
  // RunInWorkerThread must not return while the worker is still using them.
  FileHashState<A> state;
  // Clears both flags before the run, because the worker sets them on failure but does not reset
  // them.
  std::memset(&state, 0, sizeof state);
  state.stream = stream;
  const bool ran = RunInWorkerThread(&state, &HashFileWork<A>, nullptr);
  std::fclose(stream);
  // No worker, no digest: the file was not read.
  if (!ran) return nullptr;
  // The flags are examined after the stream is closed, so the error paths need no clean-up of
  // their own.
  if (state.readFailed) {
    RaiseWithMessage("IOException", "Failed to read file.");
    return nullptr;
  }
  if (state.allocationFailed) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate read buffer.");
    return nullptr;
  }
  return Result<A>(state.digest, hex != 0);
}

// --- Tables ----------------------------------------------------------------------

REALmethodDefinition sha512Methods[] = {
    {Proc(&Reset<SHA512Algorithm>), nullptr, KZQ_SCRAMBLED("Reset"), kMethodFlags, 0, nullptr},
    {Proc(&UpdateString<SHA512Algorithm>), nullptr, KZQ_SCRAMBLED("Update(data as string)"), kMethodFlags, 0, nullptr},
    {Proc(&Final<SHA512Algorithm, false>), nullptr, KZQ_SCRAMBLED("Final as string"), kMethodFlags, 0, nullptr},
    {Proc(&Final<SHA512Algorithm, true>), nullptr, KZQ_SCRAMBLED("FinalHex as string"), kMethodFlags, 0, nullptr},
};
// The table stores a bare function pointer beside the declaration text, so the compiler cannot
// check one against the other. A changed parameter list has to be changed in both places.
REALmethodDefinition sha512SharedMethods[] = {
    {Proc(&HashFile<SHA512Algorithm>), nullptr, KZQ_SCRAMBLED("HashFile(file as folderitem, hex as boolean) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HashString<SHA512Algorithm, false>), nullptr, KZQ_SCRAMBLED("Hash(data as string) as string"), kMethodFlags,
     0, nullptr},
    {Proc(&HashString<SHA512Algorithm, true>), nullptr, KZQ_SCRAMBLED("HashHex(data as string) as string"),
     kMethodFlags, 0, nullptr},
};

REALmethodDefinition sha1Methods[] = {
    {Proc(&Reset<SHA1Algorithm>), nullptr, KZQ_SCRAMBLED("Reset"), kMethodFlags, 0, nullptr},
    {Proc(&UpdateString<SHA1Algorithm>), nullptr, KZQ_SCRAMBLED("Update(data as string)"), kMethodFlags, 0, nullptr},
    {Proc(&Final<SHA1Algorithm, false>), nullptr, KZQ_SCRAMBLED("Final as string"), kMethodFlags, 0, nullptr},
    {Proc(&Final<SHA1Algorithm, true>), nullptr, KZQ_SCRAMBLED("FinalHex as string"), kMethodFlags, 0, nullptr},
};
// HashFile has one row because its hex choice is a run-time argument, while Hash and HashHex are
// two instantiations of HashString.
REALmethodDefinition sha1SharedMethods[] = {
    {Proc(&HashFile<SHA1Algorithm>), nullptr, KZQ_SCRAMBLED("HashFile(file as folderitem, hex as boolean) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HashString<SHA1Algorithm, false>), nullptr, KZQ_SCRAMBLED("Hash(data as string) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&HashString<SHA1Algorithm, true>), nullptr, KZQ_SCRAMBLED("HashHex(data as string) as string"), kMethodFlags,
     0, nullptr},
    {Proc(&HMAC<SHA1Algorithm>), nullptr, KZQ_SCRAMBLED("HMAC(key as string, data as string) as string"), kMethodFlags,
     0, nullptr},
};

REALmethodDefinition sha256Methods[] = {
    {Proc(&Reset<SHA256Algorithm>), nullptr, KZQ_SCRAMBLED("Reset"), kMethodFlags, 0, nullptr},
    {Proc(&UpdateString<SHA256Algorithm>), nullptr, KZQ_SCRAMBLED("Update(data as string)"), kMethodFlags, 0, nullptr},
    {Proc(&Final<SHA256Algorithm, false>), nullptr, KZQ_SCRAMBLED("Final as string"), kMethodFlags, 0, nullptr},
    {Proc(&Final<SHA256Algorithm, true>), nullptr, KZQ_SCRAMBLED("FinalHex as string"), kMethodFlags, 0, nullptr},
};
REALmethodDefinition sha256SharedMethods[] = {
    {Proc(&HashFile<SHA256Algorithm>), nullptr, KZQ_SCRAMBLED("HashFile(file as folderitem, hex as boolean) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HMAC<SHA256Algorithm>), nullptr, KZQ_SCRAMBLED("HMAC(key as string, data as string) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HashString<SHA256Algorithm, false>), nullptr, KZQ_SCRAMBLED("Hash(data as string) as string"), kMethodFlags,
     0, nullptr},
    {Proc(&HashString<SHA256Algorithm, true>), nullptr, KZQ_SCRAMBLED("HashHex(data as string) as string"),
     kMethodFlags, 0, nullptr},
};

// Value has a getter and no setter. MD5KZQ delivers its running digest through this property,
// where the SHA classes have Final and FinalHex.
REALproperty md5Properties[] = {
    {nullptr, "Value", "String", 6, Proc(&MD5Value), nullptr, 0, 0, 0, 0, 0, 0},
};
// Update appears twice under one name, told apart by parameter type; the string and memory block
// rows must keep their matching functions.
REALmethodDefinition md5Methods[] = {
    {Proc(&UpdateString<MD5Algorithm>), nullptr, KZQ_SCRAMBLED("Update(data as string)"), kMethodFlags, 0, nullptr},
    {Proc(&UpdateMemoryBlock<MD5Algorithm>), nullptr, KZQ_SCRAMBLED("Update(data as memoryblock)"), kMethodFlags, 0,
     nullptr},
    {Proc(&Reset<MD5Algorithm>), nullptr, KZQ_SCRAMBLED("Reset"), kMethodFlags, 0, nullptr},
};
REALmethodDefinition md5SharedMethods[] = {
    {Proc(&HashFile<MD5Algorithm>), nullptr, KZQ_SCRAMBLED("HashFile(file as folderitem, hex as boolean) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HMAC<MD5Algorithm>), nullptr, KZQ_SCRAMBLED("HMAC(key as string, data as string) as string"), kMethodFlags,
     0, nullptr},
    {Proc(&HashString<MD5Algorithm, false>), nullptr, KZQ_SCRAMBLED("Hash(data as string) as string"), kMethodFlags, 0,
     nullptr},
    {Proc(&HashString<MD5Algorithm, true>), nullptr, KZQ_SCRAMBLED("HashHex(data as string) as string"), kMethodFlags,
     0, nullptr},
    {Proc(&HashMemoryBlock<MD5Algorithm, false>), nullptr, KZQ_SCRAMBLED("Hash(data as memoryblock) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HashMemoryBlock<MD5Algorithm, true>), nullptr, KZQ_SCRAMBLED("HashHex(data as memoryblock) as string"),
     kMethodFlags, 0, nullptr},
};

// These are the functions behind the shared Hash and HashHex members of MD5KZQ, so a change to
// HashString or HashMemoryBlock shows in both. The array size is the constant from the header: too
// many rows fail to compile, too few leave zero-filled entries at the end.
REALmethodDefinition globalMethods[kHashGlobalMethodCount] = {
    {Proc(&HashString<MD5Algorithm, false>), nullptr, KZQ_SCRAMBLED("MD5HashKZQ(data as string) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HashString<MD5Algorithm, true>), nullptr, KZQ_SCRAMBLED("MD5HashHexKZQ(data as string) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HashMemoryBlock<MD5Algorithm, false>), nullptr, KZQ_SCRAMBLED("MD5HashKZQ(data as memoryblock) as string"),
     kMethodFlags, 0, nullptr},
    {Proc(&HashMemoryBlock<MD5Algorithm, true>), nullptr, KZQ_SCRAMBLED("MD5HashHexKZQ(data as memoryblock) as string"),
     kMethodFlags, 0, nullptr},
};

// The record of a hash class: its context as instance data, constructed by
// the algorithm's initialisation.
template <typename A>
REALclassDefinition HashClass(const char* name, std::span<REALproperty> properties,
                              std::span<REALmethodDefinition> methods, std::span<REALmethodDefinition> shared) {
  // The context size and the constructor come from the same A, which keeps the reserved instance
  // data large enough for what Construct writes into it.
  return ClassRecord({.name = name,
                      .dataSize = sizeof(typename A::Context),
                      .constructor = &Construct<A>,
                      .properties = properties,
                      .methods = methods,
                      .sharedMethods = shared});
}

// The algorithm argument must agree with the method tables passed beside it; a table of another
// algorithm would treat the instance data as the wrong context type.
REALclassDefinition sha512Class =
    HashClass<SHA512Algorithm>(KZQ_SCRAMBLED("SHA512KZQ"), {}, sha512Methods, sha512SharedMethods);
REALclassDefinition sha1Class = HashClass<SHA1Algorithm>(KZQ_SCRAMBLED("SHA1KZQ"), {}, sha1Methods, sha1SharedMethods);
REALclassDefinition sha256Class =
    HashClass<SHA256Algorithm>(KZQ_SCRAMBLED("SHA256KZQ"), {}, sha256Methods, sha256SharedMethods);
REALclassDefinition md5Class =
    HashClass<MD5Algorithm>(KZQ_SCRAMBLED("MD5KZQ"), md5Properties, md5Methods, md5SharedMethods);

}  // namespace

// The records have static storage, so the pointers handed out here stay valid while the plug-in is
// loaded, and each call returns the same record.
REALclassDefinition* MD5Class() { return &md5Class; }
REALclassDefinition* SHA1Class() { return &sha1Class; }
REALclassDefinition* SHA256Class() { return &sha256Class; }
REALclassDefinition* SHA512Class() { return &sha512Class; }
REALmethodDefinition* HashGlobalMethods() { return globalMethods; }

}  // namespace kzq
