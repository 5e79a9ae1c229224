/*
 * Keeps strings and texts as single malloc blocks, a counted header followed by the bytes and
 * closing zeros, and offers them to plug-ins as named services. Strings are made in
 * NewStringToFill and freed in UnlockString when the last reference goes; conversions and joins
 * build a std::string first and copy it into a new block. GetStringData lends bytes out together
 * with a reference that DisposeStringData gives back, so the two calls must be paired. Empty input
 * or a failed allocation yields null, and the services accept a null string.
 */
#include "Host/HostStrings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "Host/Host.h"
#include "Host/TextEncodings.h"

extern "C" {
struct REALtextStruct {
  std::atomic<intptr_t> refCount;
  size_t length;  // bytes of UTF-8, followed by a zero byte
  char* Bytes() { return reinterpret_cast<char*>(this + 1); }
};
}

namespace kzq {

// Plug-ins on older hosts read these words of the string record themselves.
static_assert(offsetof(REALstringStruct, beforeText) == 1 * sizeof(intptr_t));
static_assert(offsetof(REALstringStruct, length) == 3 * sizeof(intptr_t));
static_assert(offsetof(REALstringStruct, encoding) == 4 * sizeof(intptr_t));
// The count has to be one word wide, or the words after it would not sit at the offsets plug-ins
// read.
static_assert(sizeof(std::atomic<intptr_t>) == sizeof(intptr_t));

namespace {
std::atomic<int64_t> gLiveStrings{0};
std::atomic<int64_t> gLiveTexts{0};
// Four zeros end the text for units of one, two or four bytes; they are not counted in length.
constexpr size_t kTrailingZeros = 4;
// The text starts 8-aligned, so that UTF-16 and UTF-32 texts can be read in
// place; the byte before it is part of the record.
constexpr size_t kTextOffset = (sizeof(REALstringStruct) + 1 + 7) & ~size_t{7};
// What string data of no bytes points at: zeros enough for any unit size.
alignas(8) const unsigned char kNoBytes[kTrailingZeros] = {0, 0, 0, 0};

// Whether bytes already in `encoding` convert to themselves.
bool KeptAsTheyAre(const unsigned char* bytes, size_t length, uint32_t encoding) {
  switch (encoding) {
    case text::kMacRoman:
    case text::kLatin1:
    case text::kWindows1252:
      return true;
    case text::kASCII:
      for (size_t i = 0; i < length; ++i) {
        // A byte of 0x80 or more is not ASCII, so such text goes through the converter instead of
        // being lent as it is.
        if (bytes[i] >= 0x80) return false;
      }
      return true;
    case text::kUTF8:
      return text::IsValidUTF8(bytes, length);
    default:
      return false;
  }
}

bool IsASCIICompatible(uint32_t encoding) {
  return encoding == text::kMacRoman || encoding == text::kLatin1 || encoding == text::kWindows1252 ||
         encoding == text::kUTF8 || encoding == text::kBytes;
}
}  // namespace

REALstring NewString(const void* bytes, size_t length, uint32_t encoding) {
  // Stops here because NewStringToFill takes null bytes as a request for unfilled text.
  if (bytes == nullptr) return nullptr;
  return NewStringToFill(length, encoding, bytes);
}

REALstring NewStringToFill(size_t length, uint32_t encoding, const void* bytes) {
  // The upper bound keeps each length within the int32_t that LenB returns.
  if (length == 0 || length > 0x7FFFFFFF) return nullptr;
  // With a 40-byte record, say, kTextOffset is (40 + 8) & ~7 = 48, so 5 bytes of text need 48 + 5
  // + 4 = 57 bytes, and beforeText points at byte 47.
  const size_t total = kTextOffset + length + kTrailingZeros;
  void* memory = std::malloc(total);
  if (memory == nullptr) return nullptr;
  auto* s = static_cast<REALstringStruct*>(memory);
  new (&s->refCount) std::atomic<intptr_t>(1);
  s->beforeText = static_cast<unsigned char*>(memory) + kTextOffset - 1;
  std::memset(static_cast<unsigned char*>(memory) + sizeof(REALstringStruct), 0,
              kTextOffset - sizeof(REALstringStruct));
  s->capacity = static_cast<intptr_t>(length);
  s->length = static_cast<intptr_t>(length);
  s->encoding = static_cast<intptr_t>(encoding);
  if (bytes != nullptr) std::memcpy(s->Text(), bytes, length);
  // Written even when the caller fills the text later, so the terminator is there in either case.
  std::memset(s->Text() + length, 0, kTrailingZeros);
  ++gLiveStrings;
  return s;
}

REALstring NewString(std::string_view bytes, uint32_t encoding) { return NewString(bytes.data(), bytes.size(), encoding); }

void LockString(REALstring s) {
  // Relaxed order is enough, since the caller already holds a reference that keeps the block
  // alive.
  if (s != nullptr) s->refCount.fetch_add(1, std::memory_order_relaxed);
}

void UnlockString(REALstring s) {
  if (s == nullptr) return;
  // fetch_sub returns the old count, so 1 means this was the last reference. The acquire-release
  // order makes other threads' earlier use of the block complete before it is freed.
  if (s->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    --gLiveStrings;
    std::free(s);
  }
}

std::string_view StringBytes(REALstring s) {
  if (s == nullptr) return {};
  return {reinterpret_cast<const char*>(s->Text()), static_cast<size_t>(s->length)};
}

uint32_t StringEncoding(REALstring s) { return s != nullptr ? static_cast<uint32_t>(s->encoding) : kNoEncoding; }

void SetStringEncoding(REALstring s, uint32_t encoding) {
  if (s != nullptr) s->encoding = static_cast<intptr_t>(encoding);
}

int64_t LiveStrings() { return gLiveStrings.load(); }

namespace {
constexpr size_t kLongestString = 0x7FFFFFFF;
std::atomic<size_t> gLargestConversion{kLongestString};

// A conversion's result, refused past the longest text a conversion gives,
// and refused, never thrown into the caller, when its memory cannot be had.
bool ConvertWithin(REALstring s, uint32_t encoding, std::string& out) {
  try {
    // The limit is tested on the finished result: with a limit of 10, three ASCII characters in
    // UTF-32 make 12 bytes and are refused.
    return text::Convert(s->Text(), static_cast<size_t>(s->length), StringEncoding(s), encoding, out) &&
           out.size() <= gLargestConversion.load(std::memory_order_relaxed);
  } catch (const std::exception&) {
    out.clear();
    out.shrink_to_fit();
    return false;
  }
}
}  // namespace

void SetLargestConversion(size_t bytes) {
  gLargestConversion.store(bytes == 0 || bytes > kLongestString ? kLongestString : bytes);
}

REALstring ConvertString(REALstring s, uint32_t encoding) {
  if (s == nullptr) return nullptr;
  std::string out;
  if (!ConvertWithin(s, encoding, out)) return nullptr;
  return NewString(out, encoding);
}

REALstring AddStrings(REALstring a, REALstring b) {
  if (a == nullptr || b == nullptr) {
    REALstring only = a != nullptr ? a : b;
    // The result is a reference of its own even when one side is null, so the caller releases it
    // the same way in each case; two nulls give null.
    LockString(only);
    return only;
  }
  const uint32_t ea = StringEncoding(a), eb = StringEncoding(b);
  uint32_t encoding = ea;
  std::string joined;
  if (ea == eb || (ea == text::kASCII && IsASCIICompatible(eb)) || (eb == text::kASCII && IsASCIICompatible(ea))) {
    // ASCII gives way to its partner: ASCII joined with UTF-8 is labelled UTF-8 in either order,
    // and no byte changes.
    if (ea == text::kASCII) encoding = eb;
    joined.reserve(static_cast<size_t>(a->length + b->length));
    joined.append(StringBytes(a));
    joined.append(StringBytes(b));
  } else {
    encoding = text::kUTF8;
    // An "é" is one byte in Latin-1 and two in UTF-8; one of each, joined here, makes four bytes
    // of UTF-8.
    joined = StringUTF8(a) + StringUTF8(b);
  }
  return NewString(joined, encoding);
}

std::string StringUTF8(REALstring s) {
  std::string out;
  if (s == nullptr) return out;
  if (!text::Convert(s->Text(), static_cast<size_t>(s->length), StringEncoding(s), text::kUTF8, out)) {
    out.assign(StringBytes(s));
  }
  return out;
}

REALtext NewText(std::string_view utf8) {
  if (utf8.empty()) return nullptr;
  // The extra byte holds the closing zero and is left out of length.
  void* memory = std::malloc(sizeof(REALtextStruct) + utf8.size() + 1);
  if (memory == nullptr) return nullptr;
  auto* t = static_cast<REALtextStruct*>(memory);
  new (&t->refCount) std::atomic<intptr_t>(1);
  t->length = utf8.size();
  std::memcpy(t->Bytes(), utf8.data(), utf8.size());
  t->Bytes()[utf8.size()] = 0;
  ++gLiveTexts;
  return t;
}

REALtext BuildText(const void* bytes, size_t length, const char* encodingName) {
  if (bytes == nullptr || encodingName == nullptr) return nullptr;
  std::optional<uint32_t> encoding = text::EncodingFromName(encodingName);
  if (!encoding) return nullptr;
  std::string utf8;
  if (!text::Convert(bytes, length, *encoding, text::kUTF8, utf8)) return nullptr;
  return NewText(utf8);
}

void LockText(REALtext t) {
  if (t != nullptr) t->refCount.fetch_add(1, std::memory_order_relaxed);
}

void UnlockText(REALtext t) {
  if (t == nullptr) return;
  if (t->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    --gLiveTexts;
    std::free(t);
  }
}

std::string_view TextBytes(REALtext t) { return t != nullptr ? std::string_view(t->Bytes(), t->length) : std::string_view(); }

int64_t LiveTexts() { return gLiveTexts.load(); }

namespace {

// Fills `out` with the string's text in `encoding`; the data is followed by
// zero bytes and stays valid until the record is given back.
RBBoolean GetStringData(REALstring s, uint32_t encoding, REALstringData* out) {
  if (out == nullptr) return 0;
  *out = REALstringData{kNoBytes, 0, static_cast<intptr_t>(encoding), nullptr, 0};
  // The record was reset above, so a failed return leaves valid at 0 and no owner, and
  // DisposeStringData has nothing to release.
  if (!text::IsKnownEncoding(encoding)) return 0;
  if (s == nullptr) {
    // A null string is a success of length 0; data already points at kNoBytes, so the caller can
    // still read a terminator.
    out->valid = 1;
    return 1;
  }
  // Bytes that need no conversion are handed out in place: declaring or
  // dropping an encoding keeps them, and so does a text already in the
  // encoding asked for.
  const uint32_t own = StringEncoding(s);
  const auto* text = s->Text();
  const auto length = static_cast<size_t>(s->length);
  if (own == text::kBytes || encoding == text::kBytes ||
      (own == encoding && KeptAsTheyAre(text, length, own))) {
    // The extra reference keeps the lent bytes alive even if the caller drops s first.
    LockString(s);
    out->data = text;
    out->length = s->length;
    out->owner = s;
    out->valid = 1;
    return 1;
  }
  std::string converted;
  if (!ConvertWithin(s, encoding, converted)) return 0;
  REALstring owner = nullptr;
  // Equal bytes need no second block: ASCII "abc" asked for as UTF-8 is lent from s itself.
  if (converted == StringBytes(s)) {
    owner = s;
    LockString(s);
  } else if (!converted.empty()) {
    // The new string's one reference passes to out. An empty result has no owner and keeps
    // pointing at kNoBytes, yet still counts as valid.
    owner = NewString(converted, encoding);
    if (owner == nullptr) return 0;
  }
  if (owner != nullptr) {
    out->data = owner->Text();
    out->length = owner->length;
  }
  out->owner = owner;
  out->valid = 1;
  return 1;
}

void DisposeStringData(REALstringData* data) {
  if (data == nullptr) return;
  // The owner is released only while valid is set, and the reset below clears it, so a second call
  // on the same data does nothing.
  if (data->valid != 0) UnlockString(data->owner);
  *data = REALstringData{nullptr, 0, 0, nullptr, 0};
}

// "LenB( s as string ) as integer": the length in bytes.
int32_t LenB(REALstring s) { return s != nullptr ? static_cast<int32_t>(s->length) : 0; }

// No bytes: a string of `length` bytes for the caller to fill, reached
// through PluginGetStringData.
REALstring BuildString(const void* bytes, int32_t length) {
  // The sign is checked before the cast, which would turn -1 into a huge size_t.
  return length > 0 ? NewStringToFill(static_cast<size_t>(length), kNoEncoding, bytes) : nullptr;
}
REALstring BuildStringWithEncoding(const void* bytes, int32_t length, uint32_t encoding) {
  return length > 0 ? NewStringToFill(static_cast<size_t>(length), encoding, bytes) : nullptr;
}
void SetEncoding(REALstring s, uint32_t encoding) { SetStringEncoding(s, encoding); }
uint32_t GetEncoding(REALstring s) { return StringEncoding(s); }
void Lock(REALstring s) { LockString(s); }
void Unlock(REALstring s) { UnlockString(s); }
// Points into the string's own block, so it lasts only as long as a reference does; a null string
// gives "" rather than a null pointer.
const char* CString(REALstring s) { return s != nullptr ? reinterpret_cast<const char*>(s->Text()) : ""; }
REALstring Convert(REALstring s, uint32_t encoding) { return ConvertString(s, encoding); }
REALstring AddString(REALstring a, REALstring b) { return AddStrings(a, b); }
REALtext BuildTextService(const void* bytes, size_t length, const char* encodingName) {
  return BuildText(bytes, length, encodingName);
}
void LockTextService(REALtext t) { LockText(t); }
void UnlockTextService(REALtext t) { UnlockText(t); }

}  // namespace

void InstallStringServices(Host& host) {
  host.Provide("REALBuildString", reinterpret_cast<void*>(&BuildString));
  host.Provide("REALBuildStringWithEncoding", reinterpret_cast<void*>(&BuildStringWithEncoding));
  host.Provide("REALSetStringEncoding", reinterpret_cast<void*>(&SetEncoding));
  host.Provide("REALGetStringEncoding", reinterpret_cast<void*>(&GetEncoding));
  host.Provide("REALLockString", reinterpret_cast<void*>(&Lock));
  host.Provide("REALUnlockString", reinterpret_cast<void*>(&Unlock));
  host.Provide("StringGetCString", reinterpret_cast<void*>(&CString));
  host.Provide("REALConvertString", reinterpret_cast<void*>(&Convert));
  host.Provide("PluginGetStringData", reinterpret_cast<void*>(&GetStringData));
  host.Provide("PluginDisposeStringData", reinterpret_cast<void*>(&DisposeStringData));
  host.Provide("RuntimeAddString", reinterpret_cast<void*>(&AddString));
  host.Provide("PluginBuildText", reinterpret_cast<void*>(&BuildTextService));
  host.Provide("PluginLockText", reinterpret_cast<void*>(&LockTextService));
  host.Provide("PluginUnlockText", reinterpret_cast<void*>(&UnlockTextService));
  // LenB is added by its declaration through ObjectSpace, not by a service name through Provide.
  ObjectSpace::Get().AddGlobalMethod("LenB( s as string ) as integer", reinterpret_cast<void*>(&LenB));
}

}  // namespace kzq
