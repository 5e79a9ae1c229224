/*
 * Implements global methods as plain functions over host arrays, strings, memory blocks and folder
 * items. The array functions check a variant's type code first, take a counted reference through
 * HeldArray, read through it and give it back with UnlockObject; GetVariantArray passes that
 * reference on to its caller instead. A nil array, folder item or Mac OS record raises a host
 * exception and yields a default result, while the string and memory-block copies answer nil
 * without raising. Each raise is followed by a return, so nothing runs on with the bad argument.
 * The remaining functions sleep, ask GTK for a setting, walk the stack or do nothing on Linux.
 */
#include "GlobalMethods.h"

#include <execinfo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "Support/FolderItems.h"
#include "Support/CLocale.h"
#include "Support/GuiLoaders.h"
#include "Support/HostArrays.h"
#include "Support/HostExceptions.h"
#include "Support/HostObjects.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/PascalString.h"
#include "Support/Worker.h"

namespace kzq::main {

namespace {

// Type codes of variants: an array has kArrayBit set and its element type in
// the low bits.
constexpr int32_t kArrayBit = 0x1000;
// Combined with kArrayBit these give an array's code: an array of strings is 0x1000 | 8 = 0x1008,
// and masking kArrayBit off gives 8 again.
constexpr int32_t kTypeInteger = 2, kTypeInt64 = 3, kTypeSingle = 4, kTypeDouble = 5, kTypeDate = 7,
                  kTypeString = 8, kTypeObject = 9, kTypeBoolean = 11;

// Arrays, memory blocks and folder items are host objects.
template <typename Handle>
REALobject AsObject(Handle h) {
  return reinterpret_cast<REALobject>(h);
}

template <typename Handle>
void LockObject(Handle h) {
  // Nil passes quietly, so callers need no test of their own. Every lock taken here needs one
  // UnlockObject later.
  if (h == nullptr) return;
  if (auto lock = KZQ_HOST(REALLockObject)) lock(AsObject(h));
}

template <typename Handle>
void UnlockObject(Handle h) {
  if (h == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(AsObject(h));
}

// The array a variant holds, with a reference of the caller's: the object the
// variant holds, or the variant itself where the host hands an array over as
// its own object.
REALarray HeldArray(REALobject v) {
  // Only the fallback below locks, because the object from VariantToObject already comes with a
  // reference. Either way exactly one UnlockObject balances the call.
  if (REALobject held = VariantToObject(v)) return reinterpret_cast<REALarray>(held);
  LockObject(v);
  return reinterpret_cast<REALarray>(v);
}

// Answers -1 for an empty array, for nil and for a host without the function, so a count computed
// as bound + 1 becomes 0 and no index passes a range test.
int32_t UpperBound(REALarray a) {
  auto ubound = KZQ_HOST(RuntimeUBound);
  return a != nullptr && ubound != nullptr ? ubound(a) : -1;
}

void RaiseNil(const char* what) { RaiseException("NilObjectException", what, kzq::encoding::kASCII, 0); }

void RaiseUnsupported(const char* message) {
  RaiseException("UnsupportedOperationException", message, kzq::encoding::kASCII, 0);
}

bool IsA(REALobject o, REALstring className) {
  if (o == nullptr) return false;
  // The converted name has to stay alive while ObjectIsA reads the pointer that GetUTF8 returns.
  rbText name(className);
  return ObjectIsA(o, name.GetUTF8());
}

// The element of an array as a variant, owned.
REALobject ElementAsVariant(REALarray a, int32_t elementType, int32_t index) {
  // Expects the element type without kArrayBit and an index already checked by the caller. Number
  // elements are read into a zeroed local of exactly the array's element width and then wrapped; a
  // missing host function gives nil.
  switch (elementType) {
    case kTypeInteger: {
      int32_t value = 0;
      IntegerArrayGet(a, index, &value);
      auto make = KZQ_HOST(IntegerToVariant);
      return make != nullptr ? make(value) : nullptr;
    }
    case kTypeInt64: {
      int64_t value = 0;
      Int64ArrayGet(a, index, &value);
      auto make = KZQ_HOST(Int64ToVariant);
      return make != nullptr ? make(value) : nullptr;
    }
    case kTypeSingle: {
      float value = 0;
      SingleArrayGet(a, index, &value);
      auto make = KZQ_HOST(SingleToVariant);
      return make != nullptr ? make(value) : nullptr;
    }
    case kTypeDouble: {
      double value = 0;
      DoubleArrayGet(a, index, &value);
      auto make = KZQ_HOST(DoubleToVariant);
      return make != nullptr ? make(value) : nullptr;
    }
    case kTypeString: {
      REALstring value = nullptr;
      StringArrayGet(a, index, &value);
      auto make = KZQ_HOST(StringToVariant);
      REALobject variant = make != nullptr ? make(value) : nullptr;
      // The reference that came from the array is released once the variant has been made, also
      // when no variant could be made.
      REALUnlockString(value);
      return variant;
    }
    case kTypeBoolean: {
      RBBoolean value = 0;
      BooleanArrayGet(a, index, &value);
      auto make = KZQ_HOST(BooleanToVariant);
      return make != nullptr ? make(value) : nullptr;
    }
    // Objects and dates need no wrapping: the element itself is the result, and its reference
    // passes to the caller.
    case kTypeDate:
    case kTypeObject: {
      REALobject value = nullptr;
      ObjectArrayGet(a, index, &value);
      return value;
    }
    default:
      RaiseUnsupported("Unsupported array type.");
      return nullptr;
  }
}

// Marks the result as plain bytes rather than text in some encoding. The length is passed on
// unchecked.
REALstring BuildBytes(const void* bytes, int64_t length) {
  return REALBuildUnicodeString(bytes, length, kzq::encoding::kBytes);
}

// The three native functions whose addresses application code passes to
// native code as callbacks.
int32_t InFunction() { return 0; }
// The result is the third argument, unchanged, with no other effect. Callers hold only the
// address, so the parameter list must stay as it is.
int32_t OutFunction(int32_t, int32_t, int32_t third) { return third; }
int32_t ErrFunction(int32_t, int32_t, int32_t third) { return third; }

template <typename F>
int32_t AddressAsInteger(F* f) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(f));
}

}  // namespace

REALarray GetVariantArray(REALobject v) {
  if (v == nullptr) {
    RaiseNil("array is nil");
    return nullptr;
  }
  const int32_t type = VariantType(v);
  // Only arrays whose elements are object references go through. An integer array, code 0x1002,
  // holds 4-byte numbers that would be misread as references.
  if (type != (kArrayBit | kTypeDate) && type != (kArrayBit | kTypeObject)) {
    RaiseUnsupported("Unsupported array type.");
    return nullptr;
  }
  return HeldArray(v);
}

int32_t GetVariantArrayUbound(REALobject v) {
  if (v == nullptr) {
    RaiseNil("array is nil");
    return 0;
  }
  // -2 tells "not an array" apart from -1, the bound of an empty array.
  if ((VariantType(v) & kArrayBit) == 0) return -2;
  REALarray a = HeldArray(v);
  // The bound is read before the unlock, as the reference taken above may be the last one.
  const int32_t ubound = UpperBound(a);
  UnlockObject(a);
  return ubound;
}

REALobject GetVariantArrayValue(REALobject v, int32_t index) {
  if (v == nullptr) {
    RaiseNil("array is nil");
    return nullptr;
  }
  const int32_t type = VariantType(v);
  // A variant without an array has no upper bound to ask the host for.
  if ((type & kArrayBit) == 0) {
    RaiseUnsupported("Unsupported array type.");
    return nullptr;
  }
  REALarray a = HeldArray(v);
  // Widened to 64 bits so that adding 1 cannot overflow. A bound of 2 gives count 3 and valid
  // indexes 0 to 2; an empty array gives 0, so even index 0 raises.
  const int64_t count = static_cast<int64_t>(UpperBound(a)) + 1;
  REALobject result = nullptr;
  if (index < 0 || index >= count) {
    RaiseOutOfBoundsException(index, 0, count, "index", "GetVariantArrayValueKZQ");
  } else {
    result = ElementAsVariant(a, type & ~kArrayBit, index);
  }
  UnlockObject(a);
  return result;
}

RBBoolean ArrayIsA(REALobject v, REALstring className) {
  // Nil, a variant without an array and an array of another element type are answered with false,
  // not an exception.
  if (v == nullptr || VariantType(v) != (kArrayBit | kTypeObject)) return 0;
  REALarray a = HeldArray(v);
  bool result = false;
  // Only the first element decides. An empty array or one that starts with nil gives false,
  // whatever follows.
  if (ObjectArrayUBound(a) >= 0) {
    REALobject first = nullptr;
    ObjectArrayGet(a, 0, &first);
    result = IsA(first, className);
    UnlockObject(first);
  }
  UnlockObject(a);
  return result ? 1 : 0;
}

RBBoolean ObjectIsAClass(REALobject o, REALstring className) { return IsA(o, className) ? 1 : 0; }

RBBoolean SetCurrentWorkingDirectory(REALfolderItem path) {
  if (path == nullptr) {
    RaiseNil("folderitem is nil");
    return 0;
  }
  rbPath p(path);
  const char* native = p.GetUTF8();
  // The working directory belongs to the whole process, so relative paths in every thread resolve
  // differently after a success.
  return native != nullptr && chdir(native) == 0 ? 1 : 0;
}

// The hash starts at the length plus 1, then for each byte rotates left by 3 bits and XORs in the
// lower-cased byte, so ASCII case makes no difference. For "A" it starts at 2, rotates to 16, and
// 16 ^ 97 gives 113, the same as for "a".
uint32_t GetHash32(REALstring s) {
  PascalString bytes(s);
  uint32_t h = static_cast<uint32_t>(bytes.length) + 1;
  // The characters start at index 1, hence the loop from 1 up to and including the length.
  for (int32_t i = 1; i <= bytes.length; ++i) {
    const auto lower = static_cast<uint32_t>(support::AsciiLower(bytes.data[i]));
    h = ((h << 3) | (h >> 29)) ^ lower;
  }
  return h;
}

uint32_t GetEncodingOfString(REALstring s) { return REALGetStringEncoding(s); }

void SetEncodingOfString(REALstring s, uint32_t encoding) { REALSetStringEncoding(s, encoding); }

REALstring StringFromOSType(int32_t value) { return FourCharCodeToString(static_cast<uint32_t>(value)); }

int32_t OSTypeFromString(REALstring s) { return static_cast<int32_t>(FourCharCodeFromString(s)); }

REALmemoryBlock StringToMemoryBlock(REALstring s) {
  if (s == nullptr) return nullptr;
  rbData bytes;
  bytes.SetString(s);
  return REALBuildMemoryblock(bytes.data, bytes.length);
}

REALstring MemoryBlockToString(REALmemoryBlock block) {
  if (block == nullptr) return nullptr;
  return BuildBytes(MemoryBlockData(block), MemoryBlockSize(block));
}

// At most the bytes the block holds; a length of 0 or less gives nil.
REALstring MemoryBlockToStringWithLength(REALmemoryBlock block, int32_t length) {
  if (block == nullptr || length <= 0) return nullptr;
  const int32_t size = MemoryBlockSize(block);
  // The smaller of the two lengths counts: asking for 10 bytes of a 4-byte block gives 4.
  return BuildBytes(MemoryBlockData(block), length < size ? length : size);
}

REALstring CloneString(REALstring s) {
  if (s == nullptr) return nullptr;
  rbData bytes;
  bytes.SetString(s);
  // Unlike BuildBytes, this keeps the encoding of the source string.
  return REALBuildUnicodeString(bytes.data, bytes.length, REALGetStringEncoding(s));
}

REALmemoryBlock CloneMemoryBlock(REALmemoryBlock block) {
  if (block == nullptr) return nullptr;
  return CloneMemoryBlockWithLength(block, MemoryBlockSize(block));
}

// A block of the length asked for, holding as many of the source's bytes as
// it has and zeros after them; a negative length gives nil.
REALmemoryBlock CloneMemoryBlockWithLength(REALmemoryBlock block, int32_t length) {
  if (block == nullptr || length < 0) return nullptr;
  REALmemoryBlock copy = AllocateMemoryBlock(length);
  if (copy == nullptr) return nullptr;
  auto* to = static_cast<unsigned char*>(MemoryBlockData(copy));
  const auto* from = static_cast<const unsigned char*>(MemoryBlockData(block));
  int32_t size = MemoryBlockSize(block);
  // A source without data counts as empty, so the whole copy becomes zeros.
  if (from == nullptr || size < 0) size = 0;
  const int32_t copied = length < size ? length : size;
  if (to != nullptr && length > 0) {
    if (copied > 0) std::memcpy(to, from, static_cast<size_t>(copied));
    // With a 4-byte source and length 10, 4 bytes are copied and 6 cleared. With length 3 and a
    // larger source, 3 are copied and none cleared.
    std::memset(to + copied, 0, static_cast<size_t>(length - copied));
  }
  return copy;
}

// XORs every byte with the same mask, so a second call with the same value restores the bytes,
// though the result is marked as plain bytes. An empty string gives nil.
REALstring BitwiseXORStringBytes(REALstring s, int32_t v) {
  rbData bytes;
  bytes.SetString(s);
  if (bytes.data == nullptr || bytes.length <= 0) return nullptr;
  auto* work = static_cast<unsigned char*>(AllocateMemory(static_cast<int64_t>(bytes.length) + 8));
  if (work == nullptr) return nullptr;
  // Only the low byte of the value counts: 0x120 acts like 0x20 and turns 0x41 into 0x61.
  const auto mask = static_cast<unsigned char>(v & 0xFF);
  for (int32_t i = 0; i < bytes.length; ++i) work[i] = static_cast<unsigned char>(bytes.data[i] ^ mask);
  REALstring result = BuildBytes(work, bytes.length);
  FreeMemory(work);
  return result;
}

int32_t ReturnErrPtr() { return AddressAsInteger(&ErrFunction); }
int32_t ReturnOutPtr() { return AddressAsInteger(&OutFunction); }
int32_t ReturnInPtr() { return AddressAsInteger(&InFunction); }

void Sleep(double seconds) {
  // Not a number, 0 and less: no sleep.
  if (!(seconds > 0)) return;
  // Splits the time into whole seconds and nanoseconds: 2.25 becomes 2 s and 250,000,000 ns.
  const double whole = std::floor(seconds);
  timespec t{};
  constexpr double kLongest = static_cast<double>(std::numeric_limits<int32_t>::max());
  // Tested before the cast, since converting a double too large for the integer type is undefined.
  // Infinity ends up here too.
  if (whole >= kLongest) {
    t.tv_sec = std::numeric_limits<int32_t>::max();
  } else {
    t.tv_sec = static_cast<time_t>(whole);
    t.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    // nanosleep rejects a nanosecond part above 999,999,999, so the limit holds whatever the
    // rounding did.
    if (t.tv_nsec > 999999999) t.tv_nsec = 999999999;
  }
  nanosleep(&t, nullptr);
}

void Delay(double seconds) { Sleep(seconds); }

// The mode chooses how other platforms wait; Linux has one way.
void DelayWithMode(double seconds, int32_t) { Sleep(seconds); }

// The cursor functions have no effect on Linux; they exist because the plug-in's method table
// takes their addresses.
void ShowCursor() {}
void HideCursor() {}
void ObscureCursor() {}

int32_t GetDoubleClickInterval() {
  // Has to come first, because the pointers in gGtk are read right after it.
  LoadGtkLibraries();
  using SettingsGetDefault = void* (*)();
  using ObjectGet = void (*)(void* object, const char* firstProperty, ...);
  auto getDefault = reinterpret_cast<SettingsGetDefault>(gGtk.gtk_settings_get_default);
  auto get = reinterpret_cast<ObjectGet>(gGtk.g_object_get);
  if (getDefault == nullptr || get == nullptr) return 0;
  // Without a display GTK has no settings object.
  void* settings = getDefault();
  if (settings == nullptr) return 0;
  // Must be an int, because g_object_get writes through an untyped pointer. The argument list ends
  // with a null cast to pointer width, which variadic calls need.
  int milliseconds = 0;
  get(settings, "gtk-double-click-time", &milliseconds, static_cast<void*>(nullptr));
  // Converts milliseconds to sixtieths of a second, rounding down: 400 ms gives 24. The 64-bit
  // product cannot overflow.
  return static_cast<int32_t>(static_cast<int64_t>(milliseconds) * 60 / 1000);
}

REALfolderItem NewFolderItemFSSpec(REALmemoryBlock fsspec) {
  if (fsspec == nullptr) {
    RaiseNil("memoryblock is nil");
  } else {
    RaiseUnsupported("Only for Mac OS with 32 bit.");
  }
  return nullptr;
}

// Both branches raise and the result is nil either way; the argument only selects which exception
// is raised.
REALfolderItem NewFolderItemFSRef(REALmemoryBlock fsref) {
  if (fsref == nullptr) {
    RaiseNil("memoryblock is nil");
  } else {
    RaiseUnsupported("Only for Mac OS.");
  }
  return nullptr;
}

REALfolderItem NewFolderItemFSRefName(REALmemoryBlock fsref, REALstring) { return NewFolderItemFSRef(fsref); }

REALarray Backtrace(int32_t maxFrames, int32_t skip) {
  // Fewer than 128 frames are never requested, so the default of 0 means 128.
  const int32_t frames = maxFrames < 128 ? 128 : maxFrames;
  // Starts empty, so every path, including a failed allocation, returns an array and not nil.
  REALarray result = NewStringArray(-1);
  // One return address per frame, each the size of a pointer.
  const int64_t bytes = static_cast<int64_t>(frames) * static_cast<int64_t>(sizeof(void*));
  void** buffer = static_cast<void**>(AllocateMemory(bytes));
  if (buffer == nullptr) {
    char message[200];
    std::snprintf(message, sizeof message, "Failed to allocate %lld bytes of memory for backtrace.",
                  static_cast<long long>(bytes));
    RaiseException("OutOfMemoryException", message, kzq::encoding::kASCII, 0);
    return result;
  }
  const int n = backtrace(buffer, frames);
  char** texts = n > 0 ? backtrace_symbols(buffer, n) : nullptr;
  if (texts != nullptr) {
    // Drops the innermost frames: with 10 frames and skip 2, frames 2 to 9 land at indexes 0 to 7.
    // A skip of at least n leaves the array empty.
    const int start = skip < 0 ? 0 : skip;
    for (int k = start; k < n; ++k) {
      REALstring text = texts[k] != nullptr ? BuildStringFromCString(texts[k], kzq::encoding::kUTF8) : nullptr;
      StringArrayInsert(result, k - start, text);
      REALUnlockString(text);
    }
    // backtrace_symbols returns one allocated block that also contains the strings, so they must
    // not be freed one by one.
    std::free(texts);
  }
  FreeMemory(buffer);
  return result;
}

double Milliseconds() { return static_cast<double>(MonotonicMilliseconds()); }

}  // namespace kzq::main
