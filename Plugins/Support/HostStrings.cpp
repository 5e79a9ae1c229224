/*
 * Turns bytes in a stated encoding into host strings and reads host strings back as bytes or as
 * text in a chosen encoding. Host functions are looked up through KZQ_HOST and tested for null
 * before the call, and rbversion_rbversion selects between host conversion and reading the string
 * record's words directly. Builders funnel into REALBuildUnicodeString, which labels or converts
 * the result. rbText works the other way: an accessor calls MakeForm, which converts on first use,
 * ends the text with a zero unit and keeps the result, so returned pointers last only as long as
 * the rbText. Locks, string data records and heap copies are held in members and given back by
 * Release, Clear or the destructors.
 */
#include "Support/HostStrings.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Support/HostExceptions.h"
#include "Support/Memory.h"
#include "Support/PluginEntry.h"

using namespace kzq::encoding;

// ZeroTerminate reads one unit at the end of a form, which for an empty form is its first unit.
// These arrays therefore must hold at least one zero unit of their type.
const char EmptyBuffer[4] = {0, 0, 0, 0};
const uint16_t EmptyBufferUInt16[2] = {0, 0};
const uint32_t EmptyBufferUInt32[1] = {0};

// ---------------------------------------------------------------------------
// The host's string services

REALstring REALBuildString(const void* bytes, int32_t length) {
  auto build = KZQ_HOST(REALBuildString);
  return build != nullptr ? build(bytes, length) : nullptr;
}

REALstring REALBuildStringWithEncoding(const void* bytes, int32_t length, uint32_t encoding) {
  auto build = KZQ_HOST(REALBuildStringWithEncoding);
  return build != nullptr ? build(bytes, length, encoding) : nullptr;
}

// Without the host service the string keeps the encoding it already had, and the caller is not
// told.
void REALSetStringEncoding(REALstring s, uint32_t encoding) {
  if (auto set = KZQ_HOST(REALSetStringEncoding)) set(s, encoding);
}

// The 0 given when the host lacks the service is also the code kMacRoman, so a caller cannot tell
// the two apart.
uint32_t REALGetStringEncoding(REALstring s) {
  auto get = KZQ_HOST(REALGetStringEncoding);
  return get != nullptr ? get(s) : 0;
}

// The source string is not released here: a caller that owns it still has to unlock it after the
// conversion, as the Unicode builders below do.
REALstring REALConvertString(REALstring s, uint32_t encoding) {
  auto convert = KZQ_HOST(REALConvertString);
  return convert != nullptr ? convert(s, encoding) : nullptr;
}

// Nil is accepted here and in REALUnlockString so that destructors and Clear can pass their
// members without testing them.
void REALLockString(REALstring s) {
  if (s == nullptr) return;
  if (auto lock = KZQ_HOST(REALLockString)) lock(s);
}

void REALUnlockString(REALstring s) {
  if (s == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockString)) unlock(s);
}

REALstring RuntimeAddString(REALstring a, REALstring b) {
  auto add = KZQ_HOST(RuntimeAddString);
  return add != nullptr ? add(a, b) : nullptr;
}

void PluginLockText(REALtext t) {
  if (t == nullptr) return;
  if (auto lock = KZQ_HOST(PluginLockText)) lock(t);
}

void PluginUnlockText(REALtext t) {
  if (t == nullptr) return;
  if (auto unlock = KZQ_HOST(PluginUnlockText)) unlock(t);
}

namespace {

// Host versions at which the library stops reading string records itself.
constexpr double kHostConvertsStrings = 2012;       // rbText, UTF-16 building
constexpr double kHostConvertsUTF32 = 2013;         // UTF-32 building and reading
constexpr double kHostReadsPlainUTF8 = 2015.03;     // the UTF-8 form of ASCII and UTF-8 strings
constexpr double kHostGivesStringBytes = 2016;      // rbData

// The host's string record, as older hosts let plug-ins read it: word 1
// points at the byte before the text, word 3 is the length in bytes, word 4
// the encoding.
intptr_t RecordWord(REALstring s, size_t index) {
  // The index counts machine words, so word 3 lies at byte 24 on a 64-bit host and at byte 12 on a
  // 32-bit one. memcpy reads it without assuming alignment or a type for the record.
  intptr_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(s) + index * sizeof(intptr_t), sizeof word);
  return word;
}
const unsigned char* RecordText(REALstring s) { return reinterpret_cast<const unsigned char*>(RecordWord(s, 1)) + 1; }
int32_t RecordLength(REALstring s) { return static_cast<int32_t>(RecordWord(s, 3)); }
uint32_t RecordEncoding(REALstring s) { return static_cast<uint32_t>(RecordWord(s, 4)); }

// "LenB( s as string ) as integer", from the host's own functions.
int32_t HostLenB(REALstring s) {
  // The function pointer is kept after the first successful lookup. A failed lookup leaves it
  // null, so the next call tries again, and meanwhile every length reads as 0.
  static kzq::service::LenB lenB = nullptr;
  if (lenB == nullptr) {
    if (auto load = KZQ_HOST(REALLoadGlobalMethod)) {
      lenB = reinterpret_cast<kzq::service::LenB>(load(nullptr, "LenB( s as string ) as integer"));
    }
  }
  return lenB != nullptr ? lenB(s) : 0;
}

const char* HostCString(REALstring s) {
  auto get = KZQ_HOST(StringGetCString);
  return get != nullptr ? get(s) : nullptr;
}

// Nil counts as having no declared encoding. Hosts before 2012 are not asked; the code comes from
// the string record instead.
uint32_t EncodingOf(REALstring s) {
  if (s == nullptr) return kBytes;
  return rbversion_rbversion < kHostConvertsStrings ? RecordEncoding(s) : REALGetStringEncoding(s);
}

bool AllBelow0x80(const unsigned char* p, size_t n) { return BytesAreSevenBit(p, n); }

}  // namespace

// No bytes at all count as seven-bit. For 70 bytes the first loop tests 64 at once and the second
// tests the remaining 6 one by one.
bool BytesAreSevenBit(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t i = 0;
  // Eight words at a time, their high bits gathered.
  for (; i + 64 <= n; i += 64) {
    uint64_t w[8];
    std::memcpy(w, p + i, sizeof w);
    // The mask keeps the top bit of each of the eight bytes in a word, so the result is nonzero
    // exactly when one of the 64 bytes is 0x80 or above.
    if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Building

REALstring REALBuildUnicodeString(const void* bytes, int64_t length, uint32_t encoding) {
  // The upper limit is there because the host's builder takes a signed 32-bit length.
  if (bytes == nullptr || length <= 0 || length > 0x7FFFFFFF) return nullptr;
  return CallGuarded(
      [&]() -> REALstring {
        // The two wide encodings have their own builders, which may hand back UTF-8 instead of the
        // encoding passed in. All other encodings keep their bytes and are only labelled.
        if (encoding == kUTF32) return REALBuildUnicodeStringUTF32(static_cast<const uint32_t*>(bytes), length);
        if (encoding == kUTF16) return REALBuildUnicodeStringUTF16(static_cast<const uint16_t*>(bytes), length);
        uint32_t e = encoding;
        // ISO Latin 1 is not in this list, so such a string keeps its label even when all its
        // bytes are seven-bit.
        if ((e == kMacRoman || e == kWindows1252 || e == kBytes) &&
            AllBelow0x80(static_cast<const unsigned char*>(bytes), static_cast<size_t>(length))) {
          e = kASCII;
        }
        REALstring s = REALBuildString(bytes, static_cast<int32_t>(length));
        if (s != nullptr) REALSetStringEncoding(s, e);
        return s;
      },
      static_cast<REALstring>(nullptr));
}

REALstring REALBuildUnicodeStringUTF16(const uint16_t* units, int64_t lengthInBytes) {
  // The narrowing is done in unsigned steps to take the low 32 bits: 0x100000004 becomes 4, while
  // 0x80000000 becomes negative and gives nil on the next line.
  const auto length = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(lengthInBytes)));
  if (units == nullptr || length <= 0) return nullptr;
  // From 2012 on the result is UTF-8; on older hosts it stays UTF-16 and is only labelled so.
  if (rbversion_rbversion >= kHostConvertsStrings) {
    REALstring utf16 = REALBuildStringWithEncoding(units, length, kUTF16);
    if (utf16 == nullptr) return nullptr;
    REALstring utf8 = REALConvertString(utf16, kUTF8);
    // The UTF-16 string is only an intermediate owned here, so it is released whether or not the
    // conversion gave a result.
    REALUnlockString(utf16);
    return utf8;
  }
  REALstring s = REALBuildString(units, length);
  if (s != nullptr) REALSetStringEncoding(s, kUTF16);
  return s;
}

REALstring REALBuildUnicodeStringUTF32(const uint32_t* codePoints, int64_t lengthInBytes) {
  if (codePoints == nullptr || lengthInBytes <= 0 || lengthInBytes > 0x7FFFFFFF) return nullptr;
  // Bytes that do not fill a whole code point are ignored: 10 bytes give 2 code points, and 8
  // bytes are passed on.
  const int64_t n = lengthInBytes / 4;
  if (n == 0) return nullptr;
  if (rbversion_rbversion >= kHostConvertsUTF32) {
    REALstring utf32 = REALBuildStringWithEncoding(codePoints, static_cast<int32_t>(4 * n), kUTF32);
    if (utf32 == nullptr) return nullptr;
    REALstring utf8 = REALConvertString(utf32, kUTF8);
    REALUnlockString(utf32);
    return utf8;
  }
  // Older hosts: through UTF-16, two units per code point at most and a
  // terminating zero unit; short texts on the stack.
  constexpr int64_t kOnStack = 200;
  uint16_t stack[2 * kOnStack + 1];
  uint16_t* units = stack;
  // Up to 199 code points use the stack array of 401 units. From 200 on the block is allocated,
  // 802 bytes for exactly 200.
  if (n >= kOnStack) {
    units = static_cast<uint16_t*>(AllocateMemory(2 * (2 * n + 1)));
    if (units == nullptr) return nullptr;
  }
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) {
    const uint32_t c = codePoints[i];
    if (c < 0x10000) {
      // Code points in the surrogate range are dropped, not replaced, because written as single
      // units they could pair up with a neighbour. A text of nothing else ends with count 0 and
      // gives nil.
      if (c < 0xD800 || c > 0xDFFF) units[count++] = static_cast<uint16_t>(c);
    } else if (c <= 0x10FFFF) {
      // U+1F600 minus 0x10000 is 0xF600; its upper bits, 0x3D, give 0xD83D and its lower ten bits,
      // 0x200, give 0xDE00.
      units[count++] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
      units[count++] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units[count++] = 0xFFFD;
    }
  }
  units[count] = 0;
  // The length leaves out the terminating unit. With the input limited to 0x7FFFFFFF bytes, two
  // units per code point still fit the 32-bit length that the UTF-16 builder keeps.
  REALstring s = REALBuildUnicodeStringUTF16(units, 2 * count);
  if (units != stack) FreeMemory(units);
  return s;
}

REALstring BuildStringFromCString(const char* text, uint32_t encoding, int64_t maximumLength) {
  if (text == nullptr) return nullptr;
  // With a maximum above 0 the text need not be zero-terminated, since strnlen stops at the limit.
  // Without one, strlen needs the terminator.
  const size_t n = maximumLength > 0 ? strnlen(text, static_cast<size_t>(maximumLength)) : std::strlen(text);
  return REALBuildUnicodeString(text, static_cast<int64_t>(n), encoding);
}

REALstring BuildStringFromUTF16Text(const uint16_t* text) {
  if (text == nullptr) return nullptr;
  // Counts units, not characters, up to the zero unit that the caller must supply; the byte length
  // is twice that count.
  int64_t n = 0;
  while (text[n] != 0) ++n;
  return REALBuildUnicodeString(text, 2 * n, kUTF16);
}

REALstring BuildStringFromUTF32Text(const uint32_t* text) {
  if (text == nullptr) return nullptr;
  int64_t n = 0;
  while (text[n] != 0) ++n;
  return REALBuildUnicodeString(text, 4 * n, kUTF32);
}

uint32_t FourCharCodeFromString(REALstring s) {
  // The spaces stay wherever the string has no character: "AB" gives 0x41422020, and a nil or
  // empty string gives 0x20202020. Characters after the fourth are ignored.
  unsigned char bytes[4] = {' ', ' ', ' ', ' '};
  rbText text(s);
  const char* p = text.GetMacRoman();
  const int32_t n = text.GetMacRomanLength();
  std::memcpy(bytes, p, static_cast<size_t>(n < 4 ? n : 4));
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

// The string has four bytes whatever the code holds, so padding spaces are kept: 0x41422020 gives
// "AB" followed by two spaces.
REALstring FourCharCodeToString(uint32_t code) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
                                  static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
  // Mac Roman, which REALBuildUnicodeString turns into ASCII for seven-bit bytes.
  return REALBuildUnicodeString(bytes, 4, kMacRoman);
}

REALtext BuildTextFromBytes(const void* bytes, int64_t length, uint32_t encoding) {
  if (bytes == nullptr || length < 1 || length > 0x7FFFFFFF) return nullptr;
  // The host's Text builder takes the encoding by name, so the numeric code has to be translated
  // first.
  const char* name = nullptr;
  switch (encoding) {
    case kMacRoman: name = "macintosh"; break;
    case kUTF16: name = "UTF-16"; break;
    case kISOLatin1: name = "ISO-8859-1"; break;
    case kWindows1252: name = "windows-1252"; break;
    case kASCII: name = "US-ASCII"; break;
    case kUTF8: name = "UTF-8"; break;
    // Bytes without an encoding are read as ISO-8859-1 here, where each byte value is the code
    // point itself. rbText reads such bytes as Windows-1252 instead, so the two differ from 0x80
    // to 0x9F.
    case kBytes: name = "ISO-8859-1"; break;
    default: return nullptr;
  }
  auto build = KZQ_HOST(PluginBuildText);
  return build != nullptr ? build(bytes, static_cast<size_t>(length), name) : nullptr;
}

void DebugLog(REALstring s) {
  rbText text(s);
  // GetUTF8 gives an empty text for nil, so a bare line end is printed. The output stops at the
  // first zero byte inside the text.
  std::fprintf(stderr, "%s\n", text.GetUTF8());
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// rbStringBuilder

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// In address sanitizer builds a later access to the region is reported; otherwise the macro only
// evaluates its arguments.
#define KZQ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#else
#define KZQ_POISON(p, n) ((void)(p), (void)(n))
#endif

// Picks where the bytes go: the inline array up to 512 bytes, then the host string's own storage,
// and the heap when that storage cannot be had.
rbStringBuilder::rbStringBuilder(int64_t capacity) {
  // data_ stays null and capacity_ 0, which is how the caller learns that there is no room.
  if (capacity <= 0 || capacity > 0x7FFFFFFF) return;
  capacity_ = capacity;
  if (capacity <= kInline) {
    data_ = inline_;
    return;
  }
  auto get = KZQ_HOST(PluginGetStringData);
  // Built with no source bytes, just for its storage. It is not even tried when the host cannot
  // hand that storage out.
  REALstring s = get != nullptr ? REALBuildString(nullptr, static_cast<int32_t>(capacity)) : nullptr;
  if (s != nullptr) {
    // Writable only when the record hands out the string's own storage.
    if (get(s, kBytes, &record_) != 0) {
      recordValid_ = true;
      // The record must belong to this very string and cover the full capacity. Otherwise the
      // bytes might be written to a converted copy and never reach the string.
      if (record_.owner == s && record_.data != nullptr && record_.length == capacity) {
        string_ = s;
        data_ = static_cast<unsigned char*>(const_cast<void*>(record_.data));
        // Trimming rewrites the record's length word directly, so it is allowed only when the
        // words at the known positions agree with the text pointer and length the host has just
        // reported.
        trimmable_ = RecordText(s) == data_ && RecordLength(s) == capacity;
        return;
      }
      // The unusable record is given back before its string is released, and the flag is cleared
      // so that Release does not dispose it again.
      if (auto dispose = KZQ_HOST(PluginDisposeStringData)) dispose(&record_);
      recordValid_ = false;
    }
    REALUnlockString(s);
  }
  // Working memory that is written before it is read: not zero-filled.
  heap_ = ReallocateMemory(nullptr, capacity);
  data_ = static_cast<unsigned char*>(heap_);
}

rbStringBuilder::~rbStringBuilder() { Release(); }

// Resets what it gives back, so the destructor can run it again after Finish. With data_ null a
// second Finish returns nil.
void rbStringBuilder::Release() {
  if (recordValid_) {
    if (auto dispose = KZQ_HOST(PluginDisposeStringData)) dispose(&record_);
    recordValid_ = false;
  }
  REALUnlockString(string_);
  string_ = nullptr;
  FreeMemory(heap_);
  heap_ = nullptr;
  data_ = nullptr;
}

REALstring rbStringBuilder::Finish(int64_t length, uint32_t encoding) {
  if (data_ == nullptr || length <= 0) {
    Release();
    return nullptr;
  }
  if (length > capacity_) length = capacity_;
  const auto n = static_cast<size_t>(length);
  REALstring result = nullptr;
  // Wide text has to go through the converting builders, so it is copied even when it was written
  // in place.
  if (encoding == kUTF16 || encoding == kUTF32) {
    result = REALBuildUnicodeString(data_, length, encoding);
  } else {
    uint32_t e = encoding;
    if ((e == kMacRoman || e == kWindows1252 || e == kBytes) && BytesAreSevenBit(data_, n)) e = kASCII;
    // The string itself is the result when it is exactly full or can be trimmed. A shorter text in
    // an untrimmable string is copied out below, and Release then drops the oversized string.
    if (string_ != nullptr && (length == capacity_ || trimmable_)) {
      if (length < capacity_) {
        // The record's length word, and zero bytes after the text as every
        // host text has them; the rest of the storage stays unread.
        auto* words = reinterpret_cast<unsigned char*>(string_);
        const auto word = static_cast<intptr_t>(length);
        std::memcpy(words + 3 * sizeof(intptr_t), &word, sizeof word);
        // With a capacity of 1000, a length of 600 gets 4 zero bytes and 396 bytes are poisoned,
        // whereas a length of 998 gets only the 2 bytes that remain.
        const int64_t zeros = capacity_ - length < 4 ? capacity_ - length : 4;
        std::memset(data_ + n, 0, static_cast<size_t>(zeros));
        KZQ_POISON(data_ + n + 4, static_cast<size_t>(capacity_ - length - zeros));
      }
      // Ownership passes to the caller; with string_ cleared, Release leaves this string locked.
      result = string_;
      string_ = nullptr;
    } else {
      result = REALBuildString(data_, static_cast<int32_t>(length));
    }
    if (result != nullptr) REALSetStringEncoding(result, e);
  }
  Release();
  return result;
}

#undef KZQ_POISON

// ---------------------------------------------------------------------------
// rbData

rbData::rbData()
    : string(nullptr), memoryBlock(nullptr), record{}, recordValid(0), data(nullptr), length(0), next(nullptr) {}

rbData::~rbData() { Clear(); }

// Every member that describes the held bytes goes back to its empty value, so repeated calls
// release nothing twice.
void rbData::Clear() {
  REALUnlockString(string);
  string = nullptr;
  if (memoryBlock != nullptr) {
    if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(reinterpret_cast<REALobject>(memoryBlock));
    memoryBlock = nullptr;
  }
  if (recordValid != 0) {
    if (auto dispose = KZQ_HOST(PluginDisposeStringData)) dispose(&record);
  }
  record = StringDataRecord{};
  recordValid = 0;
  data = nullptr;
  length = 0;
}

void rbData::SetString(REALstring s) {
  // The old string is released before the new one is locked, so the caller must hold its own
  // reference to s, even when s is the string already held.
  Clear();
  if (s == nullptr) return;
  REALLockString(s);
  string = s;
  if (rbversion_rbversion >= kHostGivesStringBytes) {
    data = reinterpret_cast<const unsigned char*>(HostCString(s));
    length = HostLenB(s);
    // Keeps pointer and length consistent: without bytes the length is 0, whatever LenB said.
    if (data == nullptr) length = 0;
  } else {
    data = RecordText(s);
    length = RecordLength(s);
  }
}

void rbData::SetMemoryBlock(REALmemoryBlock block, int64_t offset, int64_t wanted) {
  Clear();
  if (block == nullptr) return;
  if (auto lock = KZQ_HOST(REALLockObject)) lock(reinterpret_cast<REALobject>(block));
  memoryBlock = block;
  auto getSize = KZQ_HOST(memoryBlockGetSize);
  auto getPtr = KZQ_HOST(memoryBlockGetPtr);
  int64_t size = getSize != nullptr ? getSize(block) : 0;
  if (size < 0) size = 0;
  auto* bytes = static_cast<const unsigned char*>(getPtr != nullptr ? getPtr(block) : nullptr);
  // The block stays locked until Clear although there are no bytes to read; data is null and
  // length 0.
  if (bytes == nullptr) return;
  // Never beyond the block: the offset within it, the length up to its end.
  if (offset < 0) offset = 0;
  if (offset > size) offset = size;
  // In a block of 100 bytes with offset 90, a request for 20 is cut to 10, and a request for 0
  // also gives 10. A negative request ends as 0 on the next line.
  if (wanted == 0 || wanted > size - offset) wanted = size - offset;
  if (wanted < 0) wanted = 0;
  data = bytes + offset;
  length = static_cast<int32_t>(wanted);
}

// ---------------------------------------------------------------------------
// rbText

rbText::rbText(REALstring s) : string(nullptr), rawBytes(0), failed(0), next(nullptr), retired_(nullptr) {
  for (int f = 0; f < kForms; ++f) {
    converted[f] = nullptr;
    lengths[f] = 0;
    heap[f] = nullptr;
    records[f] = StringDataRecord{};
    valid[f] = 0;
    formFailed_[f] = 0;
  }
  for (int f = 0; f < kForms; ++f) data[f] = EmptyBuffer;
  data[kUTF16Form] = EmptyBufferUInt16;
  data[kUTF32Form] = EmptyBufferUInt32;
  if (s != nullptr) {
    // Only strings without a declared encoding are inspected byte by byte. Seven-bit ones are held
    // as they are with rawBytes set; others are replaced by a labelled copy.
    if (EncodingOf(s) == kBytes) {
      rbData bytes;
      bytes.SetString(s);
      if (bytes.data != nullptr && !AllBelow0x80(bytes.data, static_cast<size_t>(bytes.length))) {
        // Bytes without an encoding read as Windows-1252.
        void* probe = AllocateMemory(static_cast<int64_t>(bytes.length) + 4);
        // A block as large as the text is requested and freed at once; when it is refused, the
        // host is not asked to build the copy and the conversion counts as failed.
        if (probe == nullptr) {
          failed = 1;
        } else {
          FreeMemory(probe);
          string = REALBuildUnicodeString(bytes.data, bytes.length, kWindows1252);
          if (string == nullptr) failed = 1;
        }
      } else {
        REALLockString(s);
        string = s;
        rawBytes = 1;
      }
    } else {
      REALLockString(s);
      string = s;
    }
  }
  // Marks all forms as not made. A conversion sets its length to 0 or more first, and MakeForm
  // relies on that.
  for (int f = 0; f < kForms; ++f) lengths[f] = -1;
  // Nothing held for a string that was given: no form can be had.
  if (s != nullptr && string == nullptr) {
    // The forms are still made on request, as empty texts, and these flags survive that, so
    // FormFailed can tell a lost text from an empty one.
    for (int f = 0; f < kForms; ++f) formFailed_[f] = 1;
  }
}

rbText::~rbText() {
  REALUnlockString(string);
  REALUnlockString(retired_);
  auto dispose = KZQ_HOST(PluginDisposeStringData);
  for (int f = 0; f < kForms; ++f) {
    REALUnlockString(converted[f]);
    if (valid[f] != 0 && dispose != nullptr) dispose(&records[f]);
    FreeMemory(heap[f]);
  }
}

// Takes ownership of the copy. A null copy makes the form empty and failed; otherwise the length
// is left as it is, and the caller sets it if it changed.
void rbText::UseHeapCopy(Form form, void* copy) {
  // The current text may lie in this block, so callers must have finished reading it before they
  // pass the new copy.
  FreeMemory(heap[form]);
  heap[form] = copy;
  if (copy == nullptr) {
    formFailed_[form] = 1;
    data[form] = form == kUTF16Form ? static_cast<const void*>(EmptyBufferUInt16)
                 : form == kUTF32Form ? static_cast<const void*>(EmptyBufferUInt32)
                                      : static_cast<const void*>(EmptyBuffer);
    lengths[form] = 0;
  } else {
    data[form] = copy;
  }
}

// Makes the form zero-terminated: when the unit after the text is not zero,
// the text is copied into a zeroed block of length + 4 bytes (units for the
// wide forms) and the copy is used. The byte after a host text always lies
// within the host's data, which ends in zero bytes.
void rbText::ZeroTerminate(Form form, size_t unitSize) {
  const auto* p = static_cast<const unsigned char*>(data[form]);
  // The form's bytes lie in memory, so their count fits the word size; the
  // copy's four more may not, and are counted in 64 bits.
  const size_t bytes = static_cast<size_t>(lengths[form]) * unitSize;
  bool terminated = true;
  for (size_t i = 0; i < unitSize; ++i) terminated = terminated && p[bytes + i] == 0;
  if (terminated) return;
  void* copy = AllocateMemory(static_cast<int64_t>(bytes) + 4);
  if (copy != nullptr) std::memcpy(copy, p, bytes);
  UseHeapCopy(form, copy);
}

void rbText::Convert8Bit(Form form, uint32_t encoding) {
  // A length of 0 already marks the form as made, so a failed conversion is not tried again on the
  // next access.
  lengths[form] = 0;
  data[form] = EmptyBuffer;
  if (string == nullptr) return;
  const bool oldHost = rbversion_rbversion < kHostConvertsStrings;
  if (rawBytes != 0) {
    // Seven-bit bytes read the same in every 8-bit form.
    if (oldHost) {
      data[form] = RecordText(string);
      lengths[form] = RecordLength(string);
    } else if (const char* bytes = HostCString(string)) {
      data[form] = bytes;
      lengths[form] = HostLenB(string);
    }
    return;
  }
  const uint32_t own = EncodingOf(string);
  // Before 2015.03, ASCII and UTF-8 strings are read straight from their record, since their bytes
  // are already valid UTF-8.
  if (form == kUTF8Form && rbversion_rbversion < kHostReadsPlainUTF8 && (own == kASCII || own == kUTF8)) {
    data[form] = RecordText(string);
    lengths[form] = RecordLength(string);
  } else if (!oldHost) {
    auto get = KZQ_HOST(PluginGetStringData);
    if (get != nullptr && get(string, encoding, &records[form]) != 0) {
      // The form points into this record, which is why it is disposed only in the destructor.
      valid[form] = 1;
      if (records[form].data != nullptr && records[form].length > 0) {
        data[form] = records[form].data;
        lengths[form] = static_cast<int32_t>(records[form].length);
      }
    } else {
      failed = 1;
      formFailed_[form] = 1;
    }
  } else {
    converted[form] = REALConvertString(string, encoding);
    if (converted[form] == nullptr) {
      failed = 1;
      formFailed_[form] = 1;
    } else {
      data[form] = RecordText(converted[form]);
      lengths[form] = RecordLength(converted[form]);
    }
  }
  ZeroTerminate(form, 1);
}

// A held string of raw bytes becomes a Windows-1252 string before a wide form
// is made of it. The 8-bit forms already made may point into the old string,
// which is therefore kept until the end.
void rbText::ReplaceRawString() {
  rbData bytes;
  bytes.SetString(string);
  REALstring replacement = REALBuildString(bytes.data, bytes.length);
  if (replacement != nullptr) REALSetStringEncoding(replacement, kWindows1252);
  bytes.Clear();
  REALUnlockString(retired_);
  // The lock moves to retired_ along with the pointer, so nothing is unlocked here.
  retired_ = string;
  string = replacement;
  rawBytes = 0;
}

void rbText::ConvertUTF16() {
  lengths[kUTF16Form] = 0;
  data[kUTF16Form] = EmptyBufferUInt16;
  if (string == nullptr) return;
  if (rawBytes != 0) ReplaceRawString();
  if (string == nullptr) {
    formFailed_[kUTF16Form] = 1;
    return;
  }
  if (rbversion_rbversion >= kHostConvertsStrings) {
    auto get = KZQ_HOST(PluginGetStringData);
    if (get != nullptr && get(string, kUTF16, &records[kUTF16Form]) != 0) {
      valid[kUTF16Form] = 1;
      if (records[kUTF16Form].data != nullptr && records[kUTF16Form].length >= 2) {
        data[kUTF16Form] = records[kUTF16Form].data;
        lengths[kUTF16Form] = static_cast<int32_t>(records[kUTF16Form].length / 2);
      }
    } else {
      failed = 1;
      formFailed_[kUTF16Form] = 1;
    }
  } else {
    converted[kUTF16Form] = REALConvertString(string, kUTF16);
    if (converted[kUTF16Form] == nullptr) {
      failed = 1;
      formFailed_[kUTF16Form] = 1;
    } else if (RecordLength(converted[kUTF16Form]) >= 2) {
      data[kUTF16Form] = RecordText(converted[kUTF16Form]);
      lengths[kUTF16Form] = RecordLength(converted[kUTF16Form]) / 2;
    }
  }
  ZeroTerminate(kUTF16Form, 2);
  // A reference on purpose: when UseHeapCopy is handed null it sets this length to 0, and the
  // checks below then see an empty form.
  int32_t& n = lengths[kUTF16Form];
  auto* units = static_cast<const uint16_t*>(data[kUTF16Form]);
  // A byte-order mark stored in the other byte order reads as 0xFFFE. Swapping turns it into
  // 0xFEFF, which the next step removes, and 0x4100 into 0x0041.
  if (n > 0 && units[0] == 0xFFFE) {
    // The other byte order: every unit swapped.
    auto* swapped = static_cast<uint16_t*>(AllocateMemory(2 * static_cast<int64_t>(n) + 4));
    if (swapped != nullptr) {
      for (int32_t i = 0; i < n; ++i) swapped[i] = static_cast<uint16_t>((units[i] >> 8) | (units[i] << 8));
    }
    // Comes after the loop because units may point into the block this call frees; the pointer is
    // fetched again afterwards.
    UseHeapCopy(kUTF16Form, swapped);
    units = static_cast<const uint16_t*>(data[kUTF16Form]);
  }
  if (n > 0 && units[0] == 0xFEFF) {
    --n;
    // Only the read pointer moves past the mark. heap keeps the start of the block, which is the
    // address that must be freed.
    data[kUTF16Form] = ++units;
    if (n > 0 && units[0] == 0xFFFE) {
      --n;
      data[kUTF16Form] = ++units;
    }
  }
}

void rbText::ConvertUTF32() {
  lengths[kUTF32Form] = 0;
  data[kUTF32Form] = EmptyBufferUInt32;
  if (string == nullptr) return;
  if (rawBytes != 0) ReplaceRawString();
  if (string == nullptr) {
    formFailed_[kUTF32Form] = 1;
    return;
  }
  if (rbversion_rbversion >= kHostConvertsUTF32) {
    auto get = KZQ_HOST(PluginGetStringData);
    if (get != nullptr && get(string, kUTF32, &records[kUTF32Form]) != 0) {
      valid[kUTF32Form] = 1;
      if (records[kUTF32Form].data != nullptr && records[kUTF32Form].length >= 4) {
        data[kUTF32Form] = records[kUTF32Form].data;
        lengths[kUTF32Form] = static_cast<int32_t>(records[kUTF32Form].length / 4);
      }
    } else {
      // Unlike the UTF-16 form, this one is not marked as failed yet, because decoding from UTF-16
      // below may still produce it.
      failed = 1;
    }
  } else {
    converted[kUTF32Form] = REALConvertString(string, kUTF32);
    if (converted[kUTF32Form] == nullptr) {
      failed = 1;
    } else if (RecordLength(converted[kUTF32Form]) >= 4) {
      data[kUTF32Form] = RecordText(converted[kUTF32Form]);
      lengths[kUTF32Form] = RecordLength(converted[kUTF32Form]) / 4;
    }
  }
  int32_t& n = lengths[kUTF32Form];
  if (failed != 0) {
    // Decoded from the UTF-16 form instead; a surrogate that is not part of
    // a pair gives U+FFFD. Without a UTF-16 form, or without memory for the
    // code points (a text past 2^31 - 1 bytes at four a character has none),
    // the UTF-32 form fails as well and the failure flag stays set.
    const uint16_t* units = GetUTF16();
    const int32_t count = GetUTF16Length();
    auto* points = FormFailed(kUTF16Form)
                       ? nullptr
                       : static_cast<uint32_t*>(AllocateMemory(4 * static_cast<int64_t>(count) + 16));
    int32_t made = 0;
    if (points != nullptr) {
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
          // The units 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600. The index
          // then steps over the second unit.
          points[made++] = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
          ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          points[made++] = 0xFFFD;
        } else {
          points[made++] = u;
        }
      }
    }
    // Null points, from a failed UTF-16 form or a refused allocation, make this form empty and
    // failed.
    UseHeapCopy(kUTF32Form, points);
    if (points != nullptr) {
      // Pairs make the count smaller than the number of units, so the length must be set before
      // ZeroTerminate uses it.
      n = made;
      failed = 0;
    }
  }
  ZeroTerminate(kUTF32Form, 4);
  auto* points = static_cast<const uint32_t*>(data[kUTF32Form]);
  // This is U+FEFF with its four bytes reversed. The swap restores it for the check below, and
  // turns 0x41000000 into 0x41.
  if (n > 0 && points[0] == 0xFFFE0000u) {
    auto* swapped = static_cast<uint32_t*>(AllocateMemory(4 * static_cast<int64_t>(n) + 4));
    if (swapped != nullptr) {
      for (int32_t i = 0; i < n; ++i) swapped[i] = __builtin_bswap32(points[i]);
    }
    UseHeapCopy(kUTF32Form, swapped);
    points = static_cast<const uint32_t*>(data[kUTF32Form]);
  }
  if (n > 0 && points[0] == 0xFEFF) {
    --n;
    data[kUTF32Form] = ++points;
    if (n > 0 && points[0] == 0xFFFE) {
      --n;
      data[kUTF32Form] = ++points;
    }
  }
}

void rbText::ConvertUTF8() { Convert8Bit(kUTF8Form, kUTF8); }
void rbText::ConvertASCII() { Convert8Bit(kASCIIForm, kASCII); }
void rbText::ConvertWindows1252() { Convert8Bit(kWindows1252Form, kWindows1252); }
void rbText::ConvertMacRoman() { Convert8Bit(kMacRomanForm, kMacRoman); }
// Zero-terminated like every other form, so that no reader runs past it.
void rbText::ConvertISOLatin1() { Convert8Bit(kISOLatin1Form, kISOLatin1); }

bool rbText::FormFailed(Form form) {
  // Rejects kForms and anything outside the arrays before MakeForm uses the value as an index.
  if (form < 0 || form >= kForms) return false;
  MakeForm(form);
  return formFailed_[form] != 0;
}

void rbText::MakeForm(Form form) {
  // A form is converted at most once; later calls find a length of 0 or more and return the kept
  // text.
  if (lengths[form] >= 0) return;
  switch (form) {
    case kWindows1252Form: ConvertWindows1252(); break;
    case kMacRomanForm: ConvertMacRoman(); break;
    case kASCIIForm: ConvertASCII(); break;
    case kUTF8Form: ConvertUTF8(); break;
    case kISOLatin1Form: ConvertISOLatin1(); break;
    case kUTF16Form: ConvertUTF16(); break;
    case kUTF32Form: ConvertUTF32(); break;
    case kForms: break;
  }
}

// The accessors call MakeForm before touching the arrays, so pointer and length may be asked for
// in either order. The pointers belong to the rbText.
#define KZQ_RBTEXT_FORM(Name, Type, form)                                                             \
  const Type* rbText::Get##Name() {                                                                   \
    MakeForm(form);                                                                                   \
    return static_cast<const Type*>(data[form]);                                                      \
  }                                                                                                   \
  int32_t rbText::Get##Name##Length() {                                                               \
    MakeForm(form);                                                                                   \
    return lengths[form];                                                                             \
  }                                                                                                   \
  const Type* rbText::Get##Name##OrNull() {                                                           \
    MakeForm(form);                                                                                   \
    return lengths[form] > 0 ? static_cast<const Type*>(data[form]) : nullptr;                        \
  }
// The element type must match the form's unit size: data holds untyped pointers, so the compiler
// would not notice a wrong pairing.
KZQ_RBTEXT_FORM(UTF8, char, kUTF8Form)
KZQ_RBTEXT_FORM(ASCII, char, kASCIIForm)
KZQ_RBTEXT_FORM(Windows1252, char, kWindows1252Form)
KZQ_RBTEXT_FORM(MacRoman, char, kMacRomanForm)
KZQ_RBTEXT_FORM(ISOLatin1, char, kISOLatin1Form)
KZQ_RBTEXT_FORM(UTF16, uint16_t, kUTF16Form)
KZQ_RBTEXT_FORM(UTF32, uint32_t, kUTF32Form)
#undef KZQ_RBTEXT_FORM
