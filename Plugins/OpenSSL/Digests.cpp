/*
 * Runs OpenSSL message digests for the host language. A shared constructor resolves an EVP_MD, and
 * NewDigestObject ties it to a started context inside a new instance; the Process methods then
 * feed that context, and Final or FinalText ends the run. Clear starts the same digest over. Files
 * are read in a worker that feeds the instance's own context, so strings, memory blocks and files
 * can be mixed in one digest, in the order of the calls. An instance without a context ignores
 * data and returns nil, 0 or false.
 */
#include "Digests.h"

#include <openssl/objects.h>

#include <cstdio>
#include <cstring>

#include "LegacyDigests.h"
#include "OpenSSLPlugin.h"
#include "Support/FolderItems.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/Worker.h"

namespace kzq {

namespace {

constexpr int64_t kFileStreamBuffer = 0xA00000;  // 10 MiB
constexpr size_t kFileReadChunk = 0x100000;      // 1 MiB

struct DigestData {
  // Null in an instance that NewDigestObject did not fill, so each method that feeds, finishes or
  // restarts the digest tests it first.
  EVP_MD_CTX* context;   // owned
  // Stored together with `context`. Size, BlockSize and Name read only this, so they leave the
  // running digest alone.
  const EVP_MD* digest;  // OpenSSL's, not owned
};
static_assert(sizeof(DigestData) == 2 * sizeof(void*));

DigestData* Data(REALobject self) { return InstanceData<DigestData>(*DigestClass(), self); }

// The digest is started before the instance is made, so one that OpenSSL cannot start gives nil
// and no half-made object. Once stored, the context belongs to the instance and Destruct frees it;
// if the start or the instance fails, it is freed here.
REALobject NewDigestObject(const EVP_MD* digest) {
  if (digest == nullptr) return nullptr;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, FetchedDigest(digest), nullptr) == 1) {
    auto newInstance = KZQ_HOST(PluginNewInstance);
    REALobject object = newInstance != nullptr ? newInstance("DigestKZQ") : nullptr;
    if (object != nullptr) {
      DigestData* d = Data(object);
      d->context = context;
      d->digest = digest;
      return object;
    }
  }
  EVP_MD_CTX_free(context);
  return nullptr;
}

// Has nothing to set: NewDigestObject fills the data after the host has made the instance, and
// Destruct counts on an unfilled context being null.
void Construct(REALobject) {}

void Destruct(REALobject self) {
  DigestData* d = Data(self);
  if (d->context != nullptr) EVP_MD_CTX_free(d->context);
  d->context = nullptr;
  d->digest = nullptr;
}

int32_t Size(REALobject self, intptr_t) {
  const EVP_MD* md = Data(self)->digest;
  return md != nullptr ? EVP_MD_get_size(md) : 0;
}

int32_t BlockSize(REALobject self, intptr_t) {
  const EVP_MD* md = Data(self)->digest;
  return md != nullptr ? EVP_MD_get_block_size(md) : 0;
}

REALstring Name(REALobject self, intptr_t) {
  const EVP_MD* md = Data(self)->digest;
  if (md == nullptr) return nullptr;
  // The type is OpenSSL's numeric identifier of the digest, and its short name is returned, such
  // as SHA256.
  const char* name = OBJ_nid2sn(EVP_MD_get_type(md));
  return name != nullptr ? REALBuildUnicodeString(name, static_cast<int64_t>(std::strlen(name)), kzq::encoding::kASCII)
                         : nullptr;
}

void ProcessString(REALobject self, REALstring data) {
  DigestData* d = Data(self);
  if (d->context == nullptr) return;
  rbData bytes;
  bytes.SetString(data);
  if (bytes.data != nullptr && bytes.length > 0) {
    // Updates add up: feeding "ab" and then "c" gives the same digest as feeding "abc" once.
    EVP_DigestUpdate(d->context, bytes.data, static_cast<size_t>(bytes.length));
  }
}

void ProcessMemoryBlock(REALobject self, REALmemoryBlock data) {
  DigestData* d = Data(self);
  if (d->context == nullptr) return;
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  if (bytes.data != nullptr && bytes.length > 0) {
    EVP_DigestUpdate(d->context, bytes.data, static_cast<size_t>(bytes.length));
  }
}

// Finishes the digest into md (64 bytes, OpenSSL's largest); the length
// OpenSSL reports, 0 when it fails.
unsigned int Finish(DigestData* d, unsigned char* md) {
  unsigned int length = 0;
  // This ends the run but keeps the context allocated. More data can be fed only after Clear has
  // started the digest again.
  if (EVP_DigestFinal_ex(d->context, md, &length) != 1) return 0;
  return length <= EVP_MAX_MD_SIZE ? length : 0;
}

REALmemoryBlock Final(REALobject self) {
  DigestData* d = Data(self);
  if (d->context == nullptr) return nullptr;
  unsigned char md[EVP_MAX_MD_SIZE];
  const unsigned int length = Finish(d, md);
  return REALBuildMemoryblock(md, length);
}

REALstring FinalText(REALobject self) {
  DigestData* d = Data(self);
  if (d->context == nullptr) return nullptr;
  unsigned char md[EVP_MAX_MD_SIZE];
  const unsigned int length = Finish(d, md);
  return HexString(md, length);
}

// Starting the digest again over its own context drops what it was fed, as
// a clean-up followed by a new start does, and keeps OpenSSL's working state.
void Clear(REALobject self) {
  DigestData* d = Data(self);
  if (d->context == nullptr) return;
  EVP_DigestInit_ex(d->context, FetchedDigest(d->digest), nullptr);
}

// Shared between "Process(file as FolderItem)" and its worker.
struct FileDigestState {
  EVP_MD_CTX* context;
  FILE* stream;
  unsigned char allocationFailed;
  unsigned char readFailed;
};

void ProcessFileWork(void* data) {
  auto* state = static_cast<FileDigestState*>(data);
  SetThreadName("Digest");
  auto* buffer = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(kFileReadChunk)));
  if (buffer == nullptr) {
    // The worker only sets flags; ProcessFile turns them into exceptions on the calling thread,
    // once the stream is closed.
    state->allocationFailed = 1;
    return;
  }
  // The end of the file shows only after a read has hit it. A file of exactly 2 MiB takes three
  // reads, the last returning 0 bytes, hence the test on n. An empty file feeds nothing and still
  // counts as a success.
  while (!std::feof(state->stream)) {
    const size_t n = std::fread(buffer, 1, kFileReadChunk, state->stream);
    if (n > 0) EVP_DigestUpdate(state->context, buffer, n);
    if (std::ferror(state->stream)) {
      state->readFailed = 1;
      break;
    }
  }
  FreeMemory(buffer);
}

RBBoolean ProcessFile(REALobject self, REALfolderItem file) {
  DigestData* d = Data(self);
  FILE* stream = OpenFolderItemForReading(file, kFileStreamBuffer);
  if (stream == nullptr) return 0;
  if (d->context == nullptr) {
    std::fclose(stream);
    return 0;
  }
  // The state lives on this stack frame and the stream is closed right after the call, so
  // RunInWorkerThread must not return while the worker is still running.
  FileDigestState state;
  std::memset(&state, 0, sizeof state);
  state.context = d->context;
  state.stream = stream;
  const bool ran = RunInWorkerThread(&state, &ProcessFileWork, nullptr);
  std::fclose(stream);
  // No worker: nothing was read, which is a failure.
  if (!ran) return 0;
  // Chunks read before the error have already gone into the digest, so the instance needs Clear
  // before it is used for other data.
  if (state.readFailed) {
    RaiseWithMessage("IOException", "Failed to read file.");
    return 0;
  }
  if (state.allocationFailed) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate read buffer.");
    return 0;
  }
  return 1;
}

// A name OpenSSL does not know resolves to null, which NewDigestObject turns into nil.
REALobject DigestByName(REALstring name) {
  rbText text(name);
  return NewDigestObject(EVP_get_digestbyname(text.GetUTF8()));
}

// The EVP function is a template argument, so each digest gets a function of its own whose address
// can stand in the shared method table.
template <const EVP_MD* (*Maker)()>
REALobject Named() {
  return NewDigestObject(Maker());
}

REALproperty properties[] = {
    {nullptr, "Size", "Integer", 6, Proc(&Size), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "BlockSize", "Integer", 6, Proc(&BlockSize), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "Name", "String", 6, Proc(&Name), nullptr, 0, 0, 0, 0, 0, 0},
};

REALmethodDefinition methods[] = {
    {Proc(&ProcessFile), nullptr, "Process(file as FolderItem) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&Final), nullptr, "Final as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&FinalText), nullptr, "FinalText as String", kMethodFlags, 0, nullptr},
    {Proc(&ProcessString), nullptr, "Process(data as string)", kMethodFlags, 0, nullptr},
    {Proc(&ProcessMemoryBlock), nullptr, "Process(data as memoryblock)", kMethodFlags, 0, nullptr},
    {Proc(&Clear), nullptr, "Clear", kMethodFlags, 0, nullptr},
    {Proc(&Construct), nullptr, "Constructor", kConstructorFlags, 0, nullptr},
};

REALmethodDefinition sharedMethods[] = {
    {Proc(&DigestByName), nullptr, "DigestByName(name as string) as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<EVP_md5>), nullptr, "MD5 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<kzq::EVP_sha>), nullptr, "SHA as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<EVP_sha1>), nullptr, "SHA1 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<kzq::EVP_dss>), nullptr, "DSS as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<kzq::EVP_dss1>), nullptr, "DSS1 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<kzq::EVP_mdc2>), nullptr, "MDC2 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<EVP_ripemd160>), nullptr, "RipeMD160 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<EVP_sha224>), nullptr, "SHA224 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<EVP_sha256>), nullptr, "SHA256 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<EVP_sha384>), nullptr, "SHA384 as DigestKZQ", kMethodFlags, 0, nullptr},
    {Proc(&Named<EVP_sha512>), nullptr, "SHA512 as DigestKZQ", kMethodFlags, 0, nullptr},
};

REALclassDefinition digestClass = ClassRecord({
    .name = "DigestKZQ",
    .dataSize = sizeof(DigestData),
    .constructor = &Construct,
    .destructor = &Destruct,
    .properties = properties,
    .methods = methods,
    .sharedMethods = sharedMethods,
});

}  // namespace

REALclassDefinition* DigestClass() { return &digestClass; }

// Lets other code reuse the choice of digest without access to the instance data; the result is
// OpenSSL's and must not be freed.
const EVP_MD* DigestOfObject(REALobject digest) { return digest != nullptr ? Data(digest)->digest : nullptr; }

}  // namespace kzq
