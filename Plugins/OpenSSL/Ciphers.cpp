/*
 * Offers OpenSSL's EVP ciphers to the host as the class CipherKZQ. A shared method picks the
 * algorithm and stores it in a new instance, an initialisation makes or resets the context and
 * loads key and IV, the Process members push data through that context, and a Finalize member
 * fetches the last block. The algorithm and the context are all that an instance keeps, so the
 * calls must come in that order. ProcessFile writes only what the updates yield, which leaves the
 * last block in the context for a Finalize call. BytesToKey stands apart and derives a key and IV
 * without any context.
 */
#include "Ciphers.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "Digests.h"
#include "LegacyCiphers.h"
#include "OpenSSLPlugin.h"
#include "Support/FolderItems.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/Worker.h"

namespace kzq {

namespace {

constexpr int64_t kFileStreamBuffer = 0xA00000;       // 10 MiB
constexpr size_t kFileReadChunk = 0x100000;           // 1 MiB
constexpr int kKeyBufferLength = EVP_MAX_KEY_LENGTH;  // 64
constexpr int kIVBufferLength = EVP_MAX_IV_LENGTH;    // 16
// Ample for EVP_CipherFinal, which writes at most one block, and a block has at most 32 bytes.
constexpr int kFinalBufferLength = 1056;
constexpr int kSaltLength = 8;
// The buffers here and the literal 32 of spare room in Update and ProcessFileWork rest on these
// limits, so OpenSSL headers with other values stop the build.
static_assert(EVP_MAX_KEY_LENGTH == 64 && EVP_MAX_IV_LENGTH == 16 && EVP_MAX_BLOCK_LENGTH == 32);

// The algorithm is known from creation on, the context only from the first initialisation on.
// Members that describe the algorithm therefore work earlier than members that read or change a
// running cipher.
struct CipherData {
  EVP_CIPHER_CTX* context;   // owned; made on the first initialisation
  const EVP_CIPHER* cipher;  // OpenSSL's, not owned
};
static_assert(sizeof(CipherData) == 2 * sizeof(void*));

// Goes through CipherClass() because the class record itself is defined at the end, after the
// tables that refer to these functions.
CipherData* Data(REALobject self) { return InstanceData<CipherData>(*CipherClass(), self); }

// Code after a raise still runs, so each caller tests for null and returns a neutral value such as
// 0 or nil.
void NotInitialized() { RaiseWithMessage("UnsupportedOperationException", "Cipher not initialized"); }

// The instance's context, or null after raising "Cipher not initialized".
EVP_CIPHER_CTX* ContextOrRaise(REALobject self) {
  // An instance with an algorithm but no initialisation yet still has a null context and raises
  // here.
  EVP_CIPHER_CTX* context = Data(self)->context;
  if (context == nullptr) NotInitialized();
  return context;
}

// Needs no key or context: an instance from aes_128_cbc reports a BlockSize of 16 before any
// initialisation.
const EVP_CIPHER* CipherOrRaise(REALobject self) {
  const EVP_CIPHER* cipher = Data(self)->cipher;
  if (cipher == nullptr) NotInitialized();
  return cipher;
}

// Nil comes back without an exception when there is no algorithm, as for an unknown name, or when
// the host makes no object.
REALobject NewCipherObject(const EVP_CIPHER* cipher) {
  if (cipher == nullptr) return nullptr;
  auto newInstance = KZQ_HOST(PluginNewInstance);
  REALobject object = newInstance != nullptr ? newInstance("CipherKZQ") : nullptr;
  if (object != nullptr) {
    // The constructor stores nothing, so the algorithm and the null context are put in here, right
    // after the object is made. The null matters because PrepareCipherContext would take any other
    // value for a live context.
    CipherData* d = Data(object);
    d->cipher = cipher;
    d->context = nullptr;
  }
  return object;
}

void Construct(REALobject) {}

void Destruct(REALobject self) {
  CipherData* d = Data(self);
  // Freeing the context wipes what OpenSSL kept of the key.
  if (d->context != nullptr) EVP_CIPHER_CTX_free(d->context);
  d->context = nullptr;
  d->cipher = nullptr;
}

// --- Properties --------------------------------------------------------------

RBBoolean GetPadding(REALobject self, intptr_t) {
  // OpenSSL keeps the opposite flag, "no padding", so the answer is inverted: after
  // SetPadding(false) the flag is set, the test gives non-zero and the property reads false.
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return 0;
  return EVP_CIPHER_CTX_test_flags(context, EVP_CIPH_NO_PADDING) == 0 ? 1 : 0;
}

// Works on the context, so it must follow an initialisation. The next initialisation resets the
// context and padding is on again, which means the setting has to be repeated for each message.
void SetPadding(REALobject self, intptr_t, RBBoolean padding) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context != nullptr) EVP_CIPHER_CTX_set_padding(context, padding != 0 ? 1 : 0);
}

// The method form of the property; the 0 fills the accessor's extra parameter, which SetPadding
// ignores.
void SetPaddingMethod(REALobject self, RBBoolean padding) { SetPadding(self, 0, padding); }

// Unlike the other properties of the algorithm, this one gives nil instead of raising when none is
// set. The text is OpenSSL's short name, such as AES-128-CBC.
REALstring GetName(REALobject self, intptr_t) {
  const EVP_CIPHER* cipher = Data(self)->cipher;
  if (cipher == nullptr) return nullptr;
  const char* name = OBJ_nid2sn(EVP_CIPHER_get_nid(cipher));
  return name != nullptr ? REALBuildUnicodeString(name, static_cast<int64_t>(std::strlen(name)), kzq::encoding::kASCII)
                         : nullptr;
}

// The default length of the algorithm, read from the algorithm and not from the context that
// SetKeyLength works on.
int32_t GetKeyLength(REALobject self, intptr_t) {
  const EVP_CIPHER* cipher = CipherOrRaise(self);
  return cipher != nullptr ? EVP_CIPHER_get_key_length(cipher) : 0;
}

// A key length beyond the key buffer that every initialisation hands to
// OpenSSL would let OpenSSL read past it, so such lengths are refused.
void SetKeyLength(REALobject self, intptr_t, int32_t length) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return;
  // The upper bound given to the exception is exclusive: 64 is accepted, 65 raises with the range
  // 1 to 65. A length within the range can still be refused by OpenSSL when the algorithm has a
  // fixed key size.
  if (length < 1 || length > kKeyBufferLength) {
    RaiseOutOfBoundsException(length, 1, kKeyBufferLength + 1, "value", "KeyLength");
    return;
  }
  EVP_CIPHER_CTX_set_key_length(context, length);
}

// Gives 1 for algorithms that work as a stream, such as RC4 and the CFB, OFB and CTR modes, and
// the true block size for ECB and CBC.
int32_t GetBlockSize(REALobject self, intptr_t) {
  const EVP_CIPHER* cipher = CipherOrRaise(self);
  return cipher != nullptr ? EVP_CIPHER_get_block_size(cipher) : 0;
}

// Gives 0 for modes without an IV, such as ECB.
int32_t GetIVLength(REALobject self, intptr_t) {
  const EVP_CIPHER* cipher = CipherOrRaise(self);
  return cipher != nullptr ? EVP_CIPHER_get_iv_length(cipher) : 0;
}

// False has two meanings: the context is deciphering, or there is none and an exception was
// raised.
RBBoolean GetEncrypting(REALobject self, intptr_t) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  return context != nullptr && EVP_CIPHER_CTX_is_encrypting(context) == 1 ? 1 : 0;
}

int32_t GetFlags(REALobject self, intptr_t) {
  const EVP_CIPHER* cipher = CipherOrRaise(self);
  return cipher != nullptr ? static_cast<int32_t>(EVP_CIPHER_get_flags(cipher)) : 0;
}

// The mode is a group of bits inside the flags, cut out by the mask EVP_CIPH_MODE. CBC gives 2 and
// XTS gives 0x10001, so the value is not limited to the lowest three bits.
int32_t GetMode(REALobject self, intptr_t) {
  const EVP_CIPHER* cipher = CipherOrRaise(self);
  return cipher != nullptr ? static_cast<int32_t>(EVP_CIPHER_get_flags(cipher) & EVP_CIPH_MODE) : 0;
}

int32_t GetRC5Rounds(REALobject self, intptr_t) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return 0;
  // Starts at 0 so that a cipher which does not answer the control reads as 0 rather than as an
  // undefined number.
  int rounds = 0;
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GET_RC5_ROUNDS, 0, &rounds);
  return rounds;
}

// The control's result is not looked at: an algorithm that does not know it raises nothing in the
// host.
void SetRC5Rounds(REALobject self, intptr_t, int32_t rounds) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context != nullptr) EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_SET_RC5_ROUNDS, rounds, nullptr);
}

// OpenSSL 3 no longer answers the control that reported the RC2 key bits;
// the context's parameter carries them.
int32_t GetRC2KeyBits(REALobject self, intptr_t) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return 0;
  size_t bits = 0;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &bits), OSSL_PARAM_END};
  // After Clear the context exists but holds no algorithm that could be asked, so that case is
  // sorted out before the parameter call and reads 0, like an algorithm without this parameter.
  if (EVP_CIPHER_CTX_get0_cipher(context) == nullptr || EVP_CIPHER_CTX_get_params(context, params) != 1) return 0;
  return static_cast<int32_t>(bits);
}

void SetRC2KeyBits(REALobject self, intptr_t, int32_t bits) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context != nullptr) EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_SET_RC2_KEY_BITS, bits, nullptr);
}

// --- Initialisation ----------------------------------------------------------

// Creates the context or starts it afresh; false after raising.
bool PrepareCipherContext(REALobject self) {
  CipherData* d = Data(self);
  if (d->cipher == nullptr) {
    NotInitialized();
    return false;
  }
  // The reset drops the key, the IV, any partial block and the padding setting of the previous
  // message but keeps the allocation, so one instance can work through many messages with a single
  // context.
  if (d->context != nullptr) {
    EVP_CIPHER_CTX_reset(d->context);
    return true;
  }
  d->context = EVP_CIPHER_CTX_new();
  if (d->context == nullptr) {
    RaiseWithMessage("OutOfMemoryException", "Failed to allocate context memory.");
    return false;
  }
  return true;
}

// The caller's buffer starts as zeros and OpenSSL reads as many bytes as the algorithm's key has.
// For aes_128_cbc a key of 5 bytes is thus followed by 11 zero bytes, and of a key of 20 bytes the
// first 16 count. Only sizes of 0 or above 64 raise.
bool CopyCipherKey(REALmemoryBlock key, unsigned char (&buffer)[kKeyBufferLength]) {
  if (key == nullptr) {
    RaiseWithMessage("NilObjectException", "key is nil");
    return false;
  }
  const void* bytes = MemoryBlockData(key);
  // A block without a data pointer counts as size 0 and so takes the same path as an empty one.
  const int64_t size = bytes != nullptr ? MemoryBlockSize(key) : 0;
  if (size <= 0) {
    RaiseWithMessage("OutOfBoundsException", "key memoryblock empty!");
    return false;
  }
  if (size > kKeyBufferLength) {
    RaiseWithMessage("OutOfBoundsException", "key memoryblock too big");
    return false;
  }
  std::memcpy(buffer, bytes, static_cast<size_t>(size));
  return true;
}

// Nil and empty differ: nil is the default of EncryptInit and DecryptInit and is accepted, while
// an empty block raises. An IV shorter than the algorithm needs is filled up with the zeros
// already in the buffer.
bool CopyCipherIV(REALmemoryBlock iv, unsigned char (&buffer)[kIVBufferLength]) {
  if (iv == nullptr) return true;  // sixteen zero bytes
  const void* bytes = MemoryBlockData(iv);
  const int64_t size = bytes != nullptr ? MemoryBlockSize(iv) : 0;
  if (size <= 0) {
    RaiseWithMessage("OutOfBoundsException", "IV memoryblock empty!");
    return false;
  }
  if (size > kIVBufferLength) {
    RaiseWithMessage("OutOfBoundsException", "IV memoryblock too big");
    return false;
  }
  std::memcpy(buffer, bytes, static_cast<size_t>(size));
  return true;
}

// Names the OpenSSL call to use; the separate encrypt flag of Initialise counts only for Given.
enum class Direction { Given, Encrypt, Decrypt };

// The context is reset before key and IV are checked. A refused key therefore leaves the instance
// with an emptied context, and the earlier message cannot be continued.
void Initialise(REALobject self, REALmemoryBlock key, REALmemoryBlock iv, Direction direction, bool encrypt) {
  if (!PrepareCipherContext(self)) return;
  unsigned char keyBuffer[kKeyBufferLength] = {};
  unsigned char ivBuffer[kIVBufferLength] = {};
  // The IV is looked at only after the key was accepted, so one call raises at most one exception.
  if (CopyCipherKey(key, keyBuffer) && CopyCipherIV(iv, ivBuffer)) {
    CipherData* d = Data(self);
    switch (direction) {
      case Direction::Given:
        EVP_CipherInit(d->context, d->cipher, keyBuffer, ivBuffer, encrypt ? 1 : 0);
        break;
      case Direction::Encrypt:
        EVP_EncryptInit(d->context, d->cipher, keyBuffer, ivBuffer);
        break;
      case Direction::Decrypt:
        EVP_DecryptInit(d->context, d->cipher, keyBuffer, ivBuffer);
        break;
    }
  }
  // Runs on the failing path too, because the key may already be copied when the IV is refused.
  // OPENSSL_cleanse is used since a compiler may drop a memset on a buffer that is not read again.
  OPENSSL_cleanse(keyBuffer, sizeof keyBuffer);
  OPENSSL_cleanse(ivBuffer, sizeof ivBuffer);
}

void CipherInit(REALobject self, REALmemoryBlock key, REALmemoryBlock iv, RBBoolean encrypt) {
  Initialise(self, key, iv, Direction::Given, encrypt != 0);
}
void EncryptInit(REALobject self, REALmemoryBlock key, REALmemoryBlock iv) {
  Initialise(self, key, iv, Direction::Encrypt, true);
}
void DecryptInit(REALobject self, REALmemoryBlock key, REALmemoryBlock iv) {
  Initialise(self, key, iv, Direction::Decrypt, false);
}

// The context is emptied but not freed, and the algorithm stays in the instance. A new
// initialisation is enough to go on, and later calls still find a context and do not raise "Cipher
// not initialized".
void Clear(REALobject self) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context != nullptr) EVP_CIPHER_CTX_reset(context);
}

// --- Processing --------------------------------------------------------------

// EVP_CipherUpdate over the input, written in place into a result of the
// input's length plus 32 and cut to what OpenSSL reports; nil for no input
// or no memory.
template <typename Builder>
auto Update(EVP_CIPHER_CTX* context, const unsigned char* in, int32_t length)
    -> decltype(std::declval<Builder&>().Finish(0)) {
  if (in == nullptr || length <= 0) return nullptr;
  // An update can yield more than it was given, because bytes held back earlier come out with it:
  // with 16-byte blocks, 15 held bytes and 17 new ones give 32. The 32 spare bytes cover the
  // largest block, and the sum is made in 64 bits so that it cannot overflow.
  const int64_t capacity = static_cast<int64_t>(length) + 32;
  // OpenSSL counts in int, so inputs above 2147483615 bytes give nil.
  if (capacity > 0x7FFFFFFF) return nullptr;
  Builder out(capacity);
  if (out.data() == nullptr) return nullptr;
  int produced = static_cast<int>(capacity);
  // A refusal by OpenSSL ends as an empty result, which differs from the nil for missing input.
  // The range test keeps Finish from being given a length beyond the buffer.
  if (EVP_CipherUpdate(context, out.data(), &produced, in, length) != 1 || produced < 0 || produced > capacity) {
    produced = 0;
  }
  return out.Finish(produced);
}

// The string form of the builder: bytes without text encoding.
class BytesBuilder : public rbStringBuilder {
 public:
  using rbStringBuilder::rbStringBuilder;
  // Hides the base's two-argument form, so that Update can call Finish(length) alike on this
  // builder and on the memory block builder.
  REALstring Finish(int64_t length) { return rbStringBuilder::Finish(length, kzq::encoding::kBytes); }
};

// The result follows whole blocks, not the input: enciphering 10 bytes with aes_128_cbc gives an
// empty string, and 10 more give 16 bytes while 4 wait in the context. Callers have to join all
// results and the Finalize result in order.
REALstring ProcessString(REALobject self, REALstring data) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return nullptr;
  rbData bytes;
  bytes.SetString(data);
  return Update<BytesBuilder>(context, bytes.data, bytes.length);
}

REALmemoryBlock ProcessMemory(REALobject self, REALmemoryBlock data) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return nullptr;
  rbData bytes;
  bytes.SetMemoryBlock(data, 0, 0);
  return Update<rbMemoryBlockBuilder>(context, bytes.data, bytes.length);
}

// The last bytes of the message; none when OpenSSL refuses them.
int Finalize(EVP_CIPHER_CTX* context, unsigned char (&out)[kFinalBufferLength]) {
  // With padding on, enciphering 20 bytes in 16-byte blocks leaves 4 for this step, which adds 12
  // bytes of padding and yields 16. Deciphering takes the padding off again, and damaged padding
  // is one reason for OpenSSL to refuse.
  int produced = kFinalBufferLength;
  if (EVP_CipherFinal(context, out, &produced) != 1 || produced < 0 || produced > kFinalBufferLength) return 0;
  return produced;
}

REALmemoryBlock FinalizeAsMemory(REALobject self) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return nullptr;
  unsigned char out[kFinalBufferLength];
  const int produced = Finalize(context, out);
  REALmemoryBlock result = REALBuildMemoryblock(out, produced);
  // The wipe has to follow the building of the result, which reads from out. Only the produced
  // bytes are wiped, as the rest was never handed out.
  OPENSSL_cleanse(out, static_cast<size_t>(produced));
  return result;
}

REALstring FinalizeAsString(REALobject self) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return nullptr;
  unsigned char out[kFinalBufferLength];
  const int produced = Finalize(context, out);
  REALstring result = BytesString(out, static_cast<size_t>(produced));
  OPENSSL_cleanse(out, static_cast<size_t>(produced));
  return result;
}

// --- Whole files ---------------------------------------------------------------

// Shared between "ProcessFile" and its worker.
struct FileCipherState {
  // The context and both files are borrowed: ProcessFile opens and closes the files, and the
  // instance keeps the context. The three flags start at 0, are set by the worker and are read
  // after it has finished.
  EVP_CIPHER_CTX* context;
  FILE* input;
  FILE* output;
  unsigned char allocationFailed;
  unsigned char readFailed;
  unsigned char writeFailed;
};

// Failures are left as flags in the state, and ProcessFile turns them into exceptions once the
// worker is done. The files stay open here in every case.
void ProcessFileWork(void* data) {
  auto* state = static_cast<FileCipherState*>(data);
  SetThreadName("Digest");
  auto* in = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(kFileReadChunk)));
  // The same 32 bytes of spare room as in Update, for bytes held back from the chunk before.
  auto* out = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(kFileReadChunk) + 32));
  if (in == nullptr || out == nullptr) {
    state->allocationFailed = 1;
    FreeMemory(in);
    FreeMemory(out);
    return;
  }
  // feof turns true only after a read has met the end. A file of exactly 1 MiB takes two rounds,
  // the second with n = 0, and an empty file takes one; the test of n keeps such rounds from
  // reaching OpenSSL.
  while (!std::feof(state->input)) {
    const size_t n = std::fread(in, 1, kFileReadChunk, state->input);
    if (n > 0) {
      int produced = static_cast<int>(kFileReadChunk) + 32;
      if (EVP_CipherUpdate(state->context, out, &produced, in, static_cast<int>(n)) != 1 || produced < 0) produced = 0;
      if (produced > 0) std::fwrite(out, 1, static_cast<size_t>(produced), state->output);
    }
    // A read error does not set the end-of-file mark, so without this break the loop would not
    // end.
    if (std::ferror(state->input)) {
      state->readFailed = 1;
      break;
    }
    // Stands in for checking the result of fwrite. Because the stream is buffered, an error may
    // also appear later, when ProcessFile closes the file.
    if (std::ferror(state->output)) {
      state->writeFailed = 1;
      break;
    }
  }
  // One of the two buffers held plain text, whichever the direction, so both are wiped over their
  // full size before they are freed.
  OPENSSL_cleanse(in, kFileReadChunk);
  OPENSSL_cleanse(out, kFileReadChunk + 32);
  FreeMemory(in);
  FreeMemory(out);
}

// True when both items name one existing file (the same device and inode,
// whatever the paths look like).
bool SameFile(REALfolderItem a, REALfolderItem b) {
  // stat follows symbolic links, so a link to the input is recognised, and so is a second hard
  // link. An output that does not exist yet makes stat fail and gives false, which is the usual
  // case and lets ProcessFile go on.
  rbPath pathA(a), pathB(b);
  const char* pa = pathA.GetUTF8();
  const char* pb = pathB.GetUTF8();
  if (pa == nullptr || pb == nullptr) return false;
  struct stat sa, sb;
  if (stat(pa, &sa) != 0 || stat(pb, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

RBBoolean ProcessFile(REALobject self, REALfolderItem inputFile, REALfolderItem outputFile) {
  EVP_CIPHER_CTX* context = ContextOrRaise(self);
  if (context == nullptr) return 0;
  // Opening the output truncates it, so the input must be another file.
  if (SameFile(inputFile, outputFile)) {
    RaiseWithMessage("IOException", "Input and output are the same file.");
    return 0;
  }
  FILE* input = OpenFolderItemForReading(inputFile, kFileStreamBuffer);
  if (input == nullptr) return 0;
  // Opened only after the input could be opened, so a missing input does not cost the user an
  // existing output file.
  FILE* output = OpenFolderItemForWriting(outputFile, kFileStreamBuffer);
  if (output == nullptr) {
    std::fclose(input);
    return 0;
  }
  FileCipherState state;
  std::memset(&state, 0, sizeof state);
  state.context = context;
  state.input = input;
  state.output = output;
  // The state lives on this stack frame and is read right below, so the worker must have ended
  // when this call returns.
  const bool ran = RunInWorkerThread(&state, &ProcessFileWork, nullptr);
  // Both files are closed before any result is judged, so no failing path leaves one open. The
  // result for the output matters because fclose writes out what is still buffered, and a full
  // disk may show only then.
  const bool inputClosed = std::fclose(input) == 0;
  const bool outputClosed = std::fclose(output) == 0;
  // No worker: nothing was processed, which is a failure.
  if (!ran) return 0;
  // Only one failure is reported, the first in this order. A write error thus hides a failed close
  // of the same file, which often follows from it.
  const char* failure = nullptr;
  const char* failureClass = "IOException";
  if (state.readFailed) {
    failure = "Failed to read file.";
  } else if (state.writeFailed) {
    failure = "Failed to write file.";
  } else if (!inputClosed) {
    failure = "Failed to close input file.";
  } else if (!outputClosed) {
    failure = "Failed to close output file.";
  } else if (state.allocationFailed) {
    failureClass = "OutOfMemoryException";
    failure = "Failed to allocate read buffer.";
  }
  if (failure != nullptr) {
    RaiseWithMessage(failureClass, failure);
    return 0;
  }
  return 1;
}

// --- Shared members --------------------------------------------------------------

void ReleaseBlock(REALmemoryBlock* block) {
  // Serves the byref parameters: the caller's variable holds a reference that would leak if it
  // were simply overwritten. A null pointer or a variable that is already nil needs nothing.
  if (block == nullptr || *block == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(reinterpret_cast<REALobject>(*block));
  *block = nullptr;
}

RBBoolean BytesToKey(REALobject cipherObject, REALobject digestObject, REALmemoryBlock salt, REALmemoryBlock inputKey,
                     int32_t iterationCount, REALmemoryBlock* outputKey, REALmemoryBlock* iv) {
  // Both results are emptied before the first check, so after any failure the caller finds nil and
  // not values from an earlier call.
  ReleaseBlock(iv);
  ReleaseBlock(outputKey);
  const EVP_CIPHER* cipher = cipherObject != nullptr ? Data(cipherObject)->cipher : nullptr;
  const EVP_MD* digest = DigestOfObject(digestObject);
  if (cipher == nullptr) {
    RaiseWithMessage("NilObjectException", "Cipher is nil");
    return 0;
  }
  if (digest == nullptr) {
    RaiseWithMessage("NilObjectException", "Digest is nil");
    return 0;
  }
  if (inputKey == nullptr) {
    RaiseWithMessage("NilObjectException", "InputKey is nil");
    return 0;
  }
  // The salt is 8 bytes; a longer Salt does not fit and is refused.
  unsigned char saltBuffer[kSaltLength] = {};
  // EVP_BytesToKey reads exactly 8 bytes of salt. A Salt of 5 bytes is used with 3 zero bytes
  // after it, and a nil or empty one counts as 8 zero bytes, not as a derivation without salt.
  if (salt != nullptr) {
    const void* saltBytes = MemoryBlockData(salt);
    const int64_t saltSize = saltBytes != nullptr ? MemoryBlockSize(salt) : 0;
    if (saltSize > kSaltLength) {
      RaiseWithMessage("OutOfMemoryException", "IV too big.");
      return 0;
    }
    if (saltSize > 0) std::memcpy(saltBuffer, saltBytes, static_cast<size_t>(saltSize));
  }
  const auto* keyBytes = static_cast<const unsigned char*>(MemoryBlockData(inputKey));
  const int64_t keySize = keyBytes != nullptr ? MemoryBlockSize(inputKey) : 0;
  // An empty block is reported just like nil, since there is nothing to derive from.
  if (keySize <= 0) {
    RaiseWithMessage("NilObjectException", "InputKey is nil");
    return 0;
  }
  // A negative count would be taken as billions of rounds.
  if (iterationCount < 0) {
    RaiseOutOfBoundsException(iterationCount, 0, 0x80000000LL, "IterationCount", "BytesToKey");
    return 0;
  }
  unsigned char key[kKeyBufferLength] = {};
  unsigned char ivBuffer[kIVBufferLength] = {};
  // Digests are chained until key and IV are filled, the key first. With aes_256_cbc and MD5 that
  // takes 48 bytes, so three digests of 16: two for the key and one for the IV. The call returns
  // the key length, or 0 on failure.
  const int derived =
      EVP_BytesToKey(cipher, digest, saltBuffer, keyBytes, static_cast<int>(keySize), iterationCount, key, ivBuffer);
  RBBoolean result = 0;
  if (derived > 0) {
    // Cut to what the algorithm uses, not to the buffer: for aes_128_cbc both blocks get 16 bytes,
    // although the key buffer has 64.
    if (iv != nullptr) *iv = REALBuildMemoryblock(ivBuffer, EVP_CIPHER_get_iv_length(cipher));
    if (outputKey != nullptr) *outputKey = REALBuildMemoryblock(key, EVP_CIPHER_get_key_length(cipher));
    result = 1;
  }
  // Reached after success and failure alike; the early returns above come before any key material
  // exists.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(ivBuffer, sizeof ivBuffer);
  return result;
}

// These three are limits over all algorithms, 64, 16 and 32 bytes, fixed when the plugin is built.
// The instance properties give the values of one algorithm.
int32_t MaxKeyLength() { return EVP_MAX_KEY_LENGTH; }
int32_t MaxIVLength() { return EVP_MAX_IV_LENGTH; }
int32_t MaxBlockLength() { return EVP_MAX_BLOCK_LENGTH; }

// A name that OpenSSL does not know gives a null algorithm, which NewCipherObject turns into nil
// without an exception.
REALobject CipherByName(REALstring name) {
  rbText text(name);
  return NewCipherObject(EVP_get_cipherbyname(text.GetUTF8()));
}

// The host calls a shared method without telling which table row it came from. Taking the OpenSSL
// function as a template argument gives each row its own function that needs no parameter.
template <const EVP_CIPHER* (*Maker)()>
REALobject Named() {
  return NewCipherObject(Maker());
}

// --- Tables ----------------------------------------------------------------------

REALproperty properties[] = {
    {nullptr, "Padding", "Boolean", 6, Proc(&GetPadding), Proc(&SetPadding), 0, 0, 0, 0, 0, 0},
    {nullptr, "Name", "String", 6, Proc(&GetName), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "KeyLength", "Integer", 6, Proc(&GetKeyLength), Proc(&SetKeyLength), 0, 0, 0, 0, 0, 0},
    {nullptr, "BlockSize", "Integer", 6, Proc(&GetBlockSize), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "IVLength", "Integer", 6, Proc(&GetIVLength), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "Encrypting", "Boolean", 6, Proc(&GetEncrypting), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "Flags", "Integer", 6, Proc(&GetFlags), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "Mode", "Integer", 6, Proc(&GetMode), nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, "RC5Rounds", "Integer", 6, Proc(&GetRC5Rounds), Proc(&SetRC5Rounds), 0, 0, 0, 0, 0, 0},
    {nullptr, "RC2KeyBits", "Integer", 6, Proc(&GetRC2KeyBits), Proc(&SetRC2KeyBits), 0, 0, 0, 0, 0, 0},
};

// Proc drops the C++ type, so nothing checks a function against its declaration text. Order and
// types of the parameters must be kept equal by hand, after the leading self that the text leaves
// out.
REALmethodDefinition methods[] = {
    {Proc(&ProcessFile), nullptr, "ProcessFile(InputFile as FolderItem, OutputFile as FolderItem) as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&ProcessMemory), nullptr, "ProcessMemory(data as memoryblock) as MemoryBlock", kMethodFlags, 0, nullptr},
    {Proc(&ProcessString), nullptr, "ProcessString(data as String) as string", kMethodFlags, 0, nullptr},
    {Proc(&FinalizeAsMemory), nullptr, "FinalizeAsMemory as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&FinalizeAsString), nullptr, "FinalizeAsString as String", kMethodFlags, 0, nullptr},
    {Proc(&CipherInit), nullptr, "CipherInit(key as memoryblock, IV as memoryblock, Encrypt as boolean)", kMethodFlags,
     0, nullptr},
    {Proc(&EncryptInit), nullptr, "EncryptInit(key as memoryblock, IV as memoryblock = nil)", kMethodFlags, 0, nullptr},
    {Proc(&DecryptInit), nullptr, "DecryptInit(key as memoryblock, IV as memoryblock = nil)", kMethodFlags, 0, nullptr},
    {Proc(&SetPaddingMethod), nullptr, "SetPadding(padding as boolean)", kMethodFlags, 0, nullptr},
    {Proc(&Construct), nullptr, "Constructor", kConstructorFlags, 0, nullptr},
    {Proc(&Clear), nullptr, "Clear", kMethodFlags, 0, nullptr},
};

// One name yields the OpenSSL function, the template instance and the declaration text, so these
// cannot drift apart.
#define KZQ_OPENSSL_CIPHER(name) \
  { Proc(&Named<&EVP_##name>), nullptr, #name " as CipherKZQ", kMethodFlags, 0, nullptr }
// The same row for IDEA and RC5, whose makers are taken from namespace kzq instead of OpenSSL's
// global functions.
#define KZQ_SUPPLIED_CIPHER(name) \
  { Proc(&Named<&kzq::EVP_##name>), nullptr, #name " as CipherKZQ", kMethodFlags, 0, nullptr }

// Shared methods get no self parameter, unlike those in the table above. A byref parameter in the
// text arrives as a pointer to the caller's variable.
REALmethodDefinition sharedMethods[] = {
    {Proc(&BytesToKey), nullptr,
     "BytesToKey(cipher as CipherKZQ, digest as DigestKZQ, Salt as MemoryBlock, InputKey as Memoryblock, "
     "IterationCount as integer, byref OutputKey as memoryblock, byref IV as memoryblock) as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&MaxKeyLength), nullptr, "MaxKeyLength as Integer", kMethodFlags, 0, nullptr},
    {Proc(&MaxIVLength), nullptr, "MaxIVLength as Integer", kMethodFlags, 0, nullptr},
    {Proc(&MaxBlockLength), nullptr, "MaxBlockLength as Integer", kMethodFlags, 0, nullptr},
    {Proc(&CipherByName), nullptr, "CipherByName(name as string) as CipherKZQ", kMethodFlags, 0, nullptr},
    KZQ_OPENSSL_CIPHER(des_ecb),
    KZQ_OPENSSL_CIPHER(des_ede),
    KZQ_OPENSSL_CIPHER(des_ede3),
    KZQ_OPENSSL_CIPHER(des_ede_ecb),
    KZQ_OPENSSL_CIPHER(des_ede3_ecb),
    KZQ_OPENSSL_CIPHER(des_cfb64),
    KZQ_OPENSSL_CIPHER(des_cfb1),
    KZQ_OPENSSL_CIPHER(des_cfb8),
    KZQ_OPENSSL_CIPHER(des_ede_cfb64),
    KZQ_OPENSSL_CIPHER(des_ede3_cfb64),
    KZQ_OPENSSL_CIPHER(des_ede3_cfb1),
    KZQ_OPENSSL_CIPHER(des_ede3_cfb8),
    KZQ_OPENSSL_CIPHER(des_ofb),
    KZQ_OPENSSL_CIPHER(des_ede_ofb),
    KZQ_OPENSSL_CIPHER(des_ede3_ofb),
    KZQ_OPENSSL_CIPHER(des_cbc),
    KZQ_OPENSSL_CIPHER(des_ede_cbc),
    KZQ_OPENSSL_CIPHER(des_ede3_cbc),
    KZQ_OPENSSL_CIPHER(desx_cbc),
    KZQ_OPENSSL_CIPHER(rc4),
    KZQ_OPENSSL_CIPHER(rc4_40),
    KZQ_OPENSSL_CIPHER(rc4_hmac_md5),
    KZQ_SUPPLIED_CIPHER(idea_ecb),
    KZQ_SUPPLIED_CIPHER(idea_cfb64),
    KZQ_SUPPLIED_CIPHER(idea_ofb),
    KZQ_SUPPLIED_CIPHER(idea_cbc),
    KZQ_OPENSSL_CIPHER(rc2_ecb),
    KZQ_OPENSSL_CIPHER(rc2_cbc),
    KZQ_OPENSSL_CIPHER(rc2_40_cbc),
    KZQ_OPENSSL_CIPHER(rc2_64_cbc),
    KZQ_OPENSSL_CIPHER(rc2_cfb64),
    KZQ_OPENSSL_CIPHER(rc2_ofb),
    KZQ_OPENSSL_CIPHER(bf_ecb),
    KZQ_OPENSSL_CIPHER(bf_cbc),
    KZQ_OPENSSL_CIPHER(bf_cfb64),
    KZQ_OPENSSL_CIPHER(bf_ofb),
    KZQ_OPENSSL_CIPHER(cast5_ecb),
    KZQ_OPENSSL_CIPHER(cast5_cbc),
    KZQ_OPENSSL_CIPHER(cast5_cfb64),
    KZQ_OPENSSL_CIPHER(cast5_ofb),
    KZQ_SUPPLIED_CIPHER(rc5_32_12_16_cbc),
    KZQ_SUPPLIED_CIPHER(rc5_32_12_16_ecb),
    KZQ_SUPPLIED_CIPHER(rc5_32_12_16_cfb64),
    KZQ_SUPPLIED_CIPHER(rc5_32_12_16_ofb),
    KZQ_OPENSSL_CIPHER(aes_128_ecb),
    KZQ_OPENSSL_CIPHER(aes_128_cbc),
    KZQ_OPENSSL_CIPHER(aes_128_cfb1),
    KZQ_OPENSSL_CIPHER(aes_128_cfb8),
    KZQ_OPENSSL_CIPHER(aes_128_cfb128),
    KZQ_OPENSSL_CIPHER(aes_128_ofb),
    KZQ_OPENSSL_CIPHER(aes_128_ctr),
    KZQ_OPENSSL_CIPHER(aes_128_ccm),
    KZQ_OPENSSL_CIPHER(aes_128_gcm),
    KZQ_OPENSSL_CIPHER(aes_128_xts),
    KZQ_OPENSSL_CIPHER(aes_192_ecb),
    KZQ_OPENSSL_CIPHER(aes_192_cbc),
    KZQ_OPENSSL_CIPHER(aes_192_cfb1),
    KZQ_OPENSSL_CIPHER(aes_192_cfb8),
    KZQ_OPENSSL_CIPHER(aes_192_cfb128),
    KZQ_OPENSSL_CIPHER(aes_192_ofb),
    KZQ_OPENSSL_CIPHER(aes_192_ctr),
    KZQ_OPENSSL_CIPHER(aes_192_ccm),
    KZQ_OPENSSL_CIPHER(aes_192_gcm),
    KZQ_OPENSSL_CIPHER(aes_256_ecb),
    KZQ_OPENSSL_CIPHER(aes_256_cbc),
    KZQ_OPENSSL_CIPHER(aes_256_cfb1),
    KZQ_OPENSSL_CIPHER(aes_256_cfb8),
    KZQ_OPENSSL_CIPHER(aes_256_cfb128),
    KZQ_OPENSSL_CIPHER(aes_256_ofb),
    KZQ_OPENSSL_CIPHER(aes_256_ctr),
    KZQ_OPENSSL_CIPHER(aes_256_ccm),
    KZQ_OPENSSL_CIPHER(aes_256_gcm),
    KZQ_OPENSSL_CIPHER(aes_256_xts),
    KZQ_OPENSSL_CIPHER(camellia_128_ecb),
    KZQ_OPENSSL_CIPHER(camellia_128_cbc),
    KZQ_OPENSSL_CIPHER(camellia_128_cfb1),
    KZQ_OPENSSL_CIPHER(camellia_128_cfb8),
    KZQ_OPENSSL_CIPHER(camellia_128_cfb128),
    KZQ_OPENSSL_CIPHER(camellia_128_ofb),
    KZQ_OPENSSL_CIPHER(camellia_192_ecb),
    KZQ_OPENSSL_CIPHER(camellia_192_cbc),
    KZQ_OPENSSL_CIPHER(camellia_192_cfb1),
    KZQ_OPENSSL_CIPHER(camellia_192_cfb8),
    KZQ_OPENSSL_CIPHER(camellia_192_cfb128),
    KZQ_OPENSSL_CIPHER(camellia_192_ofb),
    KZQ_OPENSSL_CIPHER(camellia_256_ecb),
    KZQ_OPENSSL_CIPHER(camellia_256_cbc),
    KZQ_OPENSSL_CIPHER(camellia_256_cfb1),
    KZQ_OPENSSL_CIPHER(camellia_256_cfb8),
    KZQ_OPENSSL_CIPHER(camellia_256_cfb128),
    KZQ_OPENSSL_CIPHER(camellia_256_ofb),
    KZQ_OPENSSL_CIPHER(seed_ecb),
    KZQ_OPENSSL_CIPHER(seed_cbc),
    KZQ_OPENSSL_CIPHER(seed_cfb128),
    KZQ_OPENSSL_CIPHER(seed_ofb),
};

#undef KZQ_OPENSSL_CIPHER
#undef KZQ_SUPPLIED_CIPHER

// The table is long and easy to damage in an edit; adding or dropping a row stops the build until
// the count is changed on purpose.
static_assert(std::size(sharedMethods) == 100, "BytesToKey, three limits, CipherByName and 95 named constructors");

// Comes after the tables it points to, which have static lifetime and so stay valid as long as the
// record does.
REALclassDefinition cipherClass = ClassRecord({
    .name = "CipherKZQ",
    .dataSize = sizeof(CipherData),
    .constructor = &Construct,
    .destructor = &Destruct,
    .properties = properties,
    .methods = methods,
    .sharedMethods = sharedMethods,
});

}  // namespace

// The only way in from outside, as all else sits in the unnamed namespace; Data uses it as well to
// find the instance data.
REALclassDefinition* CipherClass() { return &cipherClass; }

}  // namespace kzq
