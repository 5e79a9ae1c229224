// Host strings for plug-in functions: building them from bytes in a given
// encoding, reading their text in a chosen encoding (rbText) or the bytes they
// hold (rbData, which also reads memory blocks), four-character codes, the
// host's Text builder and DebugLog.
//
// The host version decides at several points whether the host is asked to
// convert or the host's string record is read directly: below 2016 rbData
// reads the record, below 2012 rbText converts with REALConvertString and
// reads the converted strings' records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/HostInterface.h"

// The host's encoding codes.
namespace kzq::encoding {
inline constexpr uint32_t kMacRoman = 0;
inline constexpr uint32_t kUTF16 = 0x100;  // machine byte order
inline constexpr uint32_t kISOLatin1 = 0x201;
inline constexpr uint32_t kWindows1252 = 0x500;
inline constexpr uint32_t kASCII = 0x600;
inline constexpr uint32_t kUTF8 = 0x08000100;
inline constexpr uint32_t kUTF32 = 0x0C000100;  // machine byte order
inline constexpr uint32_t kBytes = 0xFFFF;      // no declared encoding
}  // namespace kzq::encoding

// The string data record filled by PluginGetStringData.
typedef REALstringData StringDataRecord;

// The host's string services; each does nothing and yields 0 or nil while
// the host lacks it. Strings returned are owned by the caller.
REALstring REALBuildString(const void* bytes, int32_t length);
REALstring REALBuildStringWithEncoding(const void* bytes, int32_t length, uint32_t encoding);
void REALSetStringEncoding(REALstring s, uint32_t encoding);
uint32_t REALGetStringEncoding(REALstring s);
REALstring REALConvertString(REALstring s, uint32_t encoding);
void REALLockString(REALstring s);
void REALUnlockString(REALstring s);
REALstring RuntimeAddString(REALstring a, REALstring b);
void PluginLockText(REALtext t);
void PluginUnlockText(REALtext t);

// Building. Every result is owned by the caller, nil for no bytes and on failure.
// Encodings 0, 0x500 and 0xFFFF become ASCII (0x600) when no byte is 0x80 or above.
REALstring REALBuildUnicodeString(const void* bytes, int64_t length, uint32_t encoding);
// UTF-16 units; only the low 32 bits of the length in bytes are used.
REALstring REALBuildUnicodeStringUTF16(const uint16_t* units, int64_t lengthInBytes);
REALstring REALBuildUnicodeStringUTF32(const uint32_t* codePoints, int64_t lengthInBytes);
// A zero-terminated string, at most `maximumLength` bytes of it when that is above 0.
REALstring BuildStringFromCString(const char* text, uint32_t encoding, int64_t maximumLength = 0);
REALstring BuildStringFromUTF16Text(const uint16_t* text);
REALstring BuildStringFromUTF32Text(const uint32_t* text);

// Four-character codes: the first character is the most significant byte;
// missing characters are spaces.
uint32_t FourCharCodeFromString(REALstring s);
REALstring FourCharCodeToString(uint32_t code);

// A host Text of the bytes (owned); null for null bytes, a length outside 1
// to 0x7FFFFFFF, or an encoding without a name (UTF-32 and unknown codes).
REALtext BuildTextFromBytes(const void* bytes, int64_t length, uint32_t encoding);

// The UTF-8 form of s and a line end on standard error.
void DebugLog(REALstring s);

// Whether no byte is 0x80 or above.
bool BytesAreSevenBit(const void* bytes, size_t length);

// A host string written in place: room for up to `capacity` bytes is reserved,
// the caller writes through data(), then Finish makes the string of the bytes
// written. Where the host builds a string without bytes (REALBuildString with
// no data) and hands out its storage (PluginGetStringData), the bytes go
// straight into that string, and a shorter result is trimmed in the string's
// record when the record is the one that older hosts let plug-ins read
// (checked on the string itself). Otherwise, and for results small enough
// that one copy costs less than the extra host calls, the bytes go into
// memory of the builder's own and are copied into the string once. The room
// is not zero-filled.
class rbStringBuilder {
 public:
  explicit rbStringBuilder(int64_t capacity);
  ~rbStringBuilder();
  rbStringBuilder(const rbStringBuilder&) = delete;
  rbStringBuilder& operator=(const rbStringBuilder&) = delete;

  // Null when the capacity is 0 or less, above 0x7FFFFFFF, or cannot be had.
  unsigned char* data() const { return data_; }
  char* chars() const { return reinterpret_cast<char*>(data_); }
  int64_t capacity() const { return capacity_; }
  // Whether the bytes are written into the host string itself.
  bool InPlace() const { return string_ != nullptr; }

  // The first `length` bytes (at most the capacity) as a string owned by the
  // caller, with the encoding applied as REALBuildUnicodeString applies it
  // (0, 0x500 and 0xFFFF become ASCII for seven-bit bytes; UTF-16 and UTF-32
  // are converted); nil for a length of 0 or less and on failure. Once only.
  REALstring Finish(int64_t length, uint32_t encoding);

 private:
  static constexpr int64_t kInline = 512;
  void Release();

  REALstring string_ = nullptr;
  StringDataRecord record_{};
  bool recordValid_ = false;
  bool trimmable_ = false;
  unsigned char* data_ = nullptr;
  void* heap_ = nullptr;
  int64_t capacity_ = 0;
  alignas(16) unsigned char inline_[kInline];
};

// The empty texts that empty forms point at.
extern const char EmptyBuffer[4];
extern const uint16_t EmptyBufferUInt16[2];
extern const uint32_t EmptyBufferUInt32[1];

// The bytes of a host string or of a memory block, as they are, for the time
// of one call. A cleared rbData has a null data pointer and length 0.
class rbData {
 public:
  rbData();
  ~rbData();
  rbData(const rbData&) = delete;
  rbData& operator=(const rbData&) = delete;

  void SetString(REALstring s);
  // The bytes from `offset` on, `length` of them (0: up to the end); both are
  // kept inside the block.
  void SetMemoryBlock(REALmemoryBlock block, int64_t offset = 0, int64_t length = 0);
  // Releases what is held and clears.
  void Clear();

  REALstring string;
  REALmemoryBlock memoryBlock;
  StringDataRecord record;
  RBBoolean recordValid;
  const unsigned char* data;
  int32_t length;
  rbData* next;
};

// One host string and its text in up to seven forms, each made on first
// request and kept. Every form is zero-terminated (by a zero unit for UTF-16
// and UTF-32), and an empty form points at an empty text, never at null,
// except through the ...OrNull accessors. Lengths are bytes for the 8-bit
// forms, 16-bit units for UTF-16 and code points for UTF-32. A byte-order
// mark at the start of the UTF-16 and UTF-32 forms is dropped.
class rbText {
 public:
  // The forms, in the order of the arrays below.
  enum Form { kWindows1252Form, kMacRomanForm, kASCIIForm, kUTF8Form, kISOLatin1Form, kUTF16Form, kUTF32Form, kForms };

  explicit rbText(REALstring s = nullptr);
  ~rbText();
  rbText(const rbText&) = delete;
  rbText& operator=(const rbText&) = delete;

  const char* GetUTF8();
  int32_t GetUTF8Length();
  const char* GetUTF8OrNull();
  const char* GetASCII();
  int32_t GetASCIILength();
  const char* GetASCIIOrNull();
  const char* GetWindows1252();
  int32_t GetWindows1252Length();
  const char* GetWindows1252OrNull();
  const char* GetMacRoman();
  int32_t GetMacRomanLength();
  const char* GetMacRomanOrNull();
  const char* GetISOLatin1();
  int32_t GetISOLatin1Length();
  const char* GetISOLatin1OrNull();
  const uint16_t* GetUTF16();
  int32_t GetUTF16Length();
  const uint16_t* GetUTF16OrNull();
  const uint32_t* GetUTF32();
  int32_t GetUTF32Length();
  const uint32_t* GetUTF32OrNull();

  void ConvertUTF8();
  void ConvertASCII();
  void ConvertWindows1252();
  void ConvertMacRoman();
  void ConvertISOLatin1();
  void ConvertUTF16();
  void ConvertUTF32();

  // Whether the form (made first when not made yet) could not be had: the
  // host gave no such form, or the memory for it was refused. Such a form is
  // empty though the text may not be; the UTF-32 form counts as failed only
  // when its decoding from the UTF-16 form failed too.
  bool FormFailed(Form form);

  REALstring string;                      // held (locked) while the object lives
  REALstring converted[kForms];           // hosts older than 2012
  int32_t lengths[kForms];                // -1: not made yet
  const void* data[kForms];
  void* heap[kForms];                     // copies made here, freed with the object
  StringDataRecord records[kForms];
  RBBoolean valid[kForms];                // per record
  RBBoolean rawBytes;                     // no declared encoding, only bytes below 0x80
  RBBoolean failed;                       // a conversion failed
  rbText* next;

 private:
  void Convert8Bit(Form form, uint32_t encoding);
  void MakeForm(Form form);
  void UseHeapCopy(Form form, void* copy);
  void ZeroTerminate(Form form, size_t unitSize);
  void ReplaceRawString();
  // A held string replaced while forms still point into it, kept until the end.
  REALstring retired_;
  RBBoolean formFailed_[kForms];
};
