// A plug-in used only by the tests of host strings, host exceptions, memory
// and the byte containers: its global methods hand their arguments to the
// support library's functions and describe what comes back.
//
// Descriptions of bytes read "<length>:<HEX>", the length in the form's
// units; a text that is not followed by a zero unit gets "!unterminated", a
// null-yielding accessor that disagrees with the length "!null", and a second
// request of a form that gives another answer "!changed".
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "Support/CLocale.h"
#include "Support/Definitions.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/PascalString.h"
#include "Support/PluginEntry.h"

using namespace kzq::encoding;

namespace {

// The bytes are read as unsigned because a negative char would give a negative digit index. Byte
// 0xE9 becomes "E9"; a length of zero gives an empty text.
std::string Hex(const void* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// The length counts units, not bytes: one UTF-16 "A" has length 1 and unit 2 and reads "1:4100" on
// a little-endian machine. One more unit is read after the data to check for the zero, so the
// buffer must extend that far.
std::string Describe(const void* data, int32_t length, size_t unit) {
  if (data == nullptr) return "nil";
  const size_t bytes = static_cast<size_t>(length) * unit;
  std::string out = std::to_string(length) + ":" + Hex(data, bytes);
  const auto* after = static_cast<const unsigned char*>(data) + bytes;
  for (size_t i = 0; i < unit; ++i) {
    if (after[i] != 0) {
      out += "!unterminated";
      break;
    }
  }
  return out;
}

// Descriptions are plain ASCII because foreign bytes go through Hex first. The caller owns the
// returned string.
REALstring Result(const std::string& text) {
  return REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size()), kASCII);
}

// The pointer can be null, which is why TextForms and Split test it before they build a
// std::string from it.
const char* Bytes(const rbData& d) { return reinterpret_cast<const char*>(d.data); }

// --- Building --------------------------------------------------------------

REALstring Build(REALstring bytes, int32_t encoding) {
  rbData d;
  d.SetString(bytes);
  return REALBuildUnicodeString(d.data, d.length, static_cast<uint32_t>(encoding));
}

// The caller's length takes the place of d.length, so a shorter, zero or negative length reaches
// the builder just as the test gave it.
REALstring BuildLength(REALstring bytes, int64_t length, int32_t encoding) {
  rbData d;
  d.SetString(bytes);
  return REALBuildUnicodeString(d.data, length, static_cast<uint32_t>(encoding));
}

// The length is in bytes although the pointer is to 16-bit units: two units need 4.
REALstring BuildUTF16(REALstring units, int64_t lengthInBytes) {
  rbData d;
  d.SetString(units);
  return REALBuildUnicodeStringUTF16(reinterpret_cast<const uint16_t*>(d.data), lengthInBytes);
}

REALstring BuildUTF32(REALstring points) {
  rbData d;
  d.SetString(points);
  // The length passed is that of the raw string, in bytes, so one code point counts as 4.
  return REALBuildUnicodeStringUTF32(reinterpret_cast<const uint32_t*>(d.data), d.length);
}

// No byte count goes along with the text; the encoding and the maximum are all the builder learns
// besides the pointer.
REALstring BuildCString(REALstring text, int32_t encoding, int32_t maximum) {
  rbData d;
  d.SetString(text);
  return BuildStringFromCString(Bytes(d), static_cast<uint32_t>(encoding), maximum);
}

// Unlike BuildUTF16, this passes no length, so the end must be found in the units themselves.
REALstring BuildUTF16Text(REALstring units) {
  rbData d;
  d.SetString(units);
  return BuildStringFromUTF16Text(reinterpret_cast<const uint16_t*>(d.data));
}

REALstring BuildUTF32Text(REALstring points) {
  rbData d;
  d.SetString(points);
  return BuildStringFromUTF32Text(reinterpret_cast<const uint32_t*>(d.data));
}

uint32_t FourCharCode(REALstring s) { return FourCharCodeFromString(s); }
REALstring FourCharString(uint32_t code) { return FourCharCodeToString(code); }

REALtext BuildText(REALstring bytes, int64_t length, int32_t encoding) {
  rbData d;
  d.SetString(bytes);
  return BuildTextFromBytes(d.data, length, static_cast<uint32_t>(encoding));
}

void Log(REALstring s) { DebugLog(s); }

// --- Reading ---------------------------------------------------------------

template <typename T>
std::string DescribeForm(rbText& t, const T* (rbText::*get)(), int32_t (rbText::*length)(),
                         const T* (rbText::*orNull)()) {
  // The pointer and length of the first request are kept, to be compared with a second request
  // below.
  const T* p = (t.*get)();
  const int32_t n = (t.*length)();
  std::string out = Describe(p, n, sizeof(T));
  // The two sides are compared as truth values: the accessor must return null exactly when the
  // length is zero. A null for three units is marked, and so is a pointer for none.
  if (((t.*orNull)() == nullptr) != (n == 0)) out += "!null";
  // The same address is required, not just equal contents, so a form that is converted again into
  // a new buffer is reported as changed.
  if ((t.*get)() != p || (t.*length)() != n) out += "!changed";
  return out;
}

// Picks the three accessors that belong to one form and hands them to the template above. The
// rbText is passed by reference, so forms asked for earlier remain part of its state. An unknown
// name gives "?".
std::string DescribeForm(rbText& t, const std::string& form) {
  if (form == "UTF8") return DescribeForm(t, &rbText::GetUTF8, &rbText::GetUTF8Length, &rbText::GetUTF8OrNull);
  if (form == "ASCII") return DescribeForm(t, &rbText::GetASCII, &rbText::GetASCIILength, &rbText::GetASCIIOrNull);
  if (form == "Windows1252") {
    return DescribeForm(t, &rbText::GetWindows1252, &rbText::GetWindows1252Length, &rbText::GetWindows1252OrNull);
  }
  if (form == "MacRoman") {
    return DescribeForm(t, &rbText::GetMacRoman, &rbText::GetMacRomanLength, &rbText::GetMacRomanOrNull);
  }
  if (form == "ISOLatin1") {
    return DescribeForm(t, &rbText::GetISOLatin1, &rbText::GetISOLatin1Length, &rbText::GetISOLatin1OrNull);
  }
  if (form == "UTF16") return DescribeForm(t, &rbText::GetUTF16, &rbText::GetUTF16Length, &rbText::GetUTF16OrNull);
  if (form == "UTF32") return DescribeForm(t, &rbText::GetUTF32, &rbText::GetUTF32Length, &rbText::GetUTF32OrNull);
  return "?";
}

// The forms named in `forms` (comma-separated), in that order, from one
// rbText, and its flags after them. With `alone`, the rbText holds the only
// reference to its string: a copy made here.
REALstring TextForms(REALstring s, REALstring forms, RBBoolean alone) {
  REALstring own = s;
  if (alone != 0 && s != nullptr) {
    rbData d;
    d.SetString(s);
    own = REALBuildString(d.data, d.length);
    // The copy was built from bytes alone, so the encoding has to be carried over; otherwise the
    // conversions would start from a different one.
    REALSetStringEncoding(own, REALGetStringEncoding(s));
  }
  rbText t(own);
  // Drops the reference held by this function once the rbText has the string. It happens only for
  // a copy, since the argument itself belongs to the caller.
  if (own != s) REALUnlockString(own);
  rbData list;
  list.SetString(forms);
  // A std::string must not be built from a null pointer, so a nil list becomes an empty text.
  std::string names(Bytes(list) != nullptr ? Bytes(list) : "", static_cast<size_t>(list.length));
  std::string out;
  size_t start = 0;
  // The comparison includes the size so that an empty last name is still handled. "UTF8,UTF16" has
  // size 10: the names start at 0 and 5, then start becomes 11 and the loop ends. "UTF8," has size
  // 5, so a second, empty name is read at 5 and answers "?".
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    if (!out.empty()) out += " ";
    out += DescribeForm(t, names.substr(start, comma - start));
    start = comma + 1;
  }
  // The flags are read after all the forms, so they include the effect of every conversion
  // requested.
  return Result(out + " raw=" + std::to_string(t.rawBytes) + " failed=" + std::to_string(t.failed));
}

REALstring DataOfString(REALstring s) {
  rbData d;
  d.SetString(s);
  return Result(Describe(d.data, d.length, 1));
}

REALstring DataOfBlock(REALmemoryBlock block, int64_t offset, int64_t length) {
  rbData d;
  d.SetMemoryBlock(block, offset, length);
  // Describe is not used here because it reads a unit past the data, and a range within a memory
  // block need not be followed by a zero.
  return Result(d.data != nullptr ? std::to_string(d.length) + ":" + Hex(d.data, static_cast<size_t>(d.length))
                                  : "nil");
}

// --- Memory ----------------------------------------------------------------

REALstring Allocate(int64_t size) {
  auto* p = static_cast<unsigned char*>(AllocateMemory(size));
  if (p == nullptr) return Result("null");
  bool zero = true;
  // Every byte is checked, and one nonzero byte settles the answer. For a size of zero the loop
  // does not run, so a non-null result counts as zeroed.
  for (int64_t i = 0; i < size; ++i) zero = zero && p[i] == 0;
  FreeMemory(p);
  return Result(zero ? "zeroed" : "dirty");
}

// A handle made with NewHandle(newSize), its data filled with 1, 2, 3 ...,
// then resized with SetHandleSize(setSize).
REALstring HandleScenario(int64_t newSize, int64_t setSize) {
  Handle h = NewHandle(newSize);
  if (h == nullptr) return Result("new=nil");
  auto* bytes = static_cast<unsigned char*>(HLock(h));
  // The values wrap after 255, so byte 255 holds 0. The check after resizing uses the same cast
  // and therefore agrees.
  for (int64_t i = 0; i < newSize; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  HUnlock(h);
  std::string out = "new=" + std::to_string(GetHandleSize(h));
  // From here on only the returned handle is used, and it is locked again, because resizing may
  // move the data and make the earlier pointer stale.
  Handle resized = SetHandleSize(h, setSize);
  if (resized == nullptr) return Result(out + " set=nil");
  bytes = static_cast<unsigned char*>(HLock(resized));
  bool kept = true;
  // Only the part common to both sizes is compared: going from 4 to 2 checks the bytes 1 and 2,
  // and going from 2 to 4 checks the same two and ignores the new ones.
  for (int64_t i = 0; i < newSize && i < setSize; ++i) kept = kept && bytes[i] == static_cast<unsigned char>(i + 1);
  out += " set=" + std::to_string(GetHandleSize(resized)) + " kept=" + (kept ? "1" : "0");
  DisposeHandle(resized);
  return Result(out);
}

// Passes a null handle to both functions; the expected answers are visible in the text, "nil" for
// the lock and a number for the size.
REALstring NilHandle() {
  return Result("size=" + std::to_string(GetHandleSize(nullptr)) + " lock=" + (HLock(nullptr) == nullptr ? "nil" : "?"));
}

REALmemoryBlock AllocateBlock(int64_t size) { return AllocateMemoryBlock(size); }

// As in BuildLength, the length comes from the caller and not from the string.
REALmemoryBlock BuildBlock(REALstring bytes, int64_t length) {
  rbData d;
  d.SetString(bytes);
  return REALBuildMemoryblock(d.data, length);
}

REALmemoryBlock BlockWithConstructor(int64_t size) {
  // Starts as null, so if the call stores nothing the caller receives nil instead of an undefined
  // pointer.
  REALmemoryBlock out = nullptr;
  NewMemoryBlockWithConstructor(size, &out);
  return out;
}

REALstring BlockInfo(REALmemoryBlock block) {
  return Result("size=" + std::to_string(MemoryBlockSize(block)) +
                " data=" + (MemoryBlockData(block) != nullptr ? "yes" : "nil"));
}

void SetLimit(int64_t bytes) { SetAllocationLimit(bytes); }

// The bytes written through a builder of the given capacity (as many as fit).
REALstring BuildInPlace(REALstring bytes, int64_t capacity, int32_t encoding) {
  rbData d;
  d.SetString(bytes);
  rbStringBuilder out(capacity);
  // Takes the smaller of the two: five bytes with a capacity of 3 copy three, and two bytes with a
  // capacity of 8 copy two.
  const int64_t n = d.length < capacity ? d.length : capacity;
  // A builder may have no buffer, and a nil string has no bytes; in both cases the copy is left
  // out, and Finish still decides the result.
  if (out.data() != nullptr && n > 0) std::memcpy(out.data(), d.data, static_cast<size_t>(n));
  // Finish receives the number of bytes wanted, not the capacity, so the unused end does not
  // become part of the string.
  return out.Finish(n, static_cast<uint32_t>(encoding));
}

// The builder is a temporary that is destroyed without a call to Finish, so this also exercises
// giving up an unfinished string.
RBBoolean BuildsInPlace(int64_t capacity) { return rbStringBuilder(capacity).InPlace() ? 1 : 0; }

REALmemoryBlock BuildBlockInPlace(REALstring bytes, int64_t capacity) {
  rbData d;
  d.SetString(bytes);
  rbMemoryBlockBuilder out(capacity);
  // The same limit as in BuildInPlace, but the finished block carries no encoding.
  const int64_t n = d.length < capacity ? d.length : capacity;
  if (out.data() != nullptr && n > 0) std::memcpy(out.data(), d.data, static_cast<size_t>(n));
  return out.Finish(n);
}

// --- Exceptions ------------------------------------------------------------

void Raise(REALstring className, REALstring message, int32_t encoding, int32_t errorNumber) {
  // The class name is converted to UTF-8, while the message bytes are passed unconverted under the
  // encoding the test names. An empty class name arrives as null, because the OrNull accessor
  // returns null for length zero.
  rbText name(className);
  rbData text;
  text.SetString(message);
  RaiseException(name.GetUTF8OrNull(), Bytes(text), static_cast<uint32_t>(encoding), errorNumber);
}

void RaiseMessage(REALstring className, REALstring message) {
  rbText name(className);
  // Here the message stays a host string, so no separate encoding is passed.
  RaiseExceptionWithMessage(name.GetUTF8OrNull(), message);
}

void RaiseMessages(REALstring className, REALstring a, REALstring b, REALstring c) {
  rbText name(className);
  RaiseExceptionWithMessages(name.GetUTF8OrNull(), a, b, c);
}

// Three raw texts share a single encoding. RaiseMessages covers the same case with host strings.
void RaiseTexts(REALstring className, REALstring a, REALstring b, REALstring c, int32_t encoding) {
  rbText name(className);
  rbData x, y, z;
  x.SetString(a);
  y.SetString(b);
  z.SetString(c);
  RaiseExceptionWithTexts(name.GetUTF8OrNull(), Bytes(x), Bytes(y), Bytes(z), static_cast<uint32_t>(encoding));
}

void RaiseOutOfBounds(int64_t value, int64_t low, int64_t high, REALstring parameter, REALstring method) {
  rbText p(parameter), m(method);
  // Both names go through the OrNull accessors, so an empty parameter or method name is passed as
  // null.
  RaiseOutOfBoundsException(value, low, high, p.GetUTF8OrNull(), m.GetUTF8OrNull());
}

void QuickTime() { RaiseQuickTimeNotAvailable(); }

// Derives directly from std::exception, so it matches none of the standard library's more specific
// types and only a handler for the base class can take it.
struct OwnException : std::exception {
  const char* what() const noexcept override { return "own exception"; }
};

// Throws a native exception of the named kind inside the boundary; "none"
// returns "done".
REALstring Throw(REALstring kind) {
  rbText k(kind);
  // Copied into a std::string, so the lambda compares names by content and not by address.
  const std::string name = k.GetUTF8();
  // The lambda runs inside the boundary, which must let no native exception reach the host. If one
  // is thrown, the second argument, a null string, is returned in place of a result.
  return CallGuarded(
      [&]() -> REALstring {
        if (name == "bad_alloc") throw std::bad_alloc();
        if (name == "range_error") throw std::range_error("range");
        if (name == "out_of_range") throw std::out_of_range("out of range");
        if (name == "overflow_error") throw std::overflow_error("overflow");
        if (name == "underflow_error") throw std::underflow_error("underflow");
        if (name == "length_error") throw std::length_error("too long");
        if (name == "logic_error") throw std::logic_error("logic");
        if (name == "runtime_error") throw std::runtime_error("runtime");
        // A message outside ASCII: the last two bytes are one UTF-8 character, which shows how the
        // text's encoding is treated.
        if (name == "utf8_error") throw std::runtime_error("caf\xC3\xA9");
        if (name == "bad_cast") throw std::bad_cast();
        if (name == "exception") throw OwnException();
        // Not derived from std::exception, so it has no message and only a catch-all handler can
        // stop it.
        if (name == "int") throw 42;
        // Reached for every name not listed above, not only "none".
        return Result("done");
      },
      static_cast<REALstring>(nullptr));
}

void ThrowVoid() {
  // The form without a result needs no fallback value.
  CallGuarded([]() { throw std::out_of_range("no result"); });
}

// --- Byte containers -------------------------------------------------------

REALstring DescribePascal(const PascalString& p) {
  // Without data the length has to be zero as well; otherwise the answer is marked.
  if (p.data == nullptr) return Result(p.length == 0 ? "empty" : "empty!length");
  // Byte 0 is the stored count and the text starts at byte 1. Count and length are both printed so
  // that a difference shows: "ABC" reads "3:3:414243". Describe also checks for a zero byte after
  // the text.
  return Result(std::to_string(p.data[0]) + ":" + Describe(p.data + 1, p.length, 1));
}

// source: "bytes" (the first `length` bytes of s), "string" (s itself) or
// "cstring" (s's bytes up to a zero byte; nil as a null pointer).
REALstring Pascal(REALstring s, REALstring source, int64_t length) {
  rbText how(source);
  const std::string from = how.GetUTF8();
  rbData d;
  d.SetString(s);
  if (from == "string") return DescribePascal(PascalString(s));
  if (from == "cstring") return DescribePascal(PascalString(Bytes(d)));
  // Any source name other than the two above ends here, and only this case uses the length
  // argument.
  return DescribePascal(PascalString(d.data, length));
}

REALstring Accumulate(REALstring a, REALstring b, int32_t capacity) {
  ByteAccumulator* accumulator = nullptr;
  // With a capacity of zero or less nothing is created in advance, and the first append receives
  // the address of a null pointer. Both ways of starting can be tested like this.
  if (capacity > 0) ByteAccumulatorCreate(&accumulator, capacity);
  rbData x, y;
  x.SetString(a);
  y.SetString(b);
  ByteAccumulatorAppend(&accumulator, x.data, x.length);
  ByteAccumulatorAppend(&accumulator, y.data, y.length);
  // Finishing takes the address of the pointer because it must also reset it to null, which the
  // next lines check.
  REALstring s = ByteAccumulatorFinish(&accumulator);
  if (accumulator != nullptr) {
    // The string is released first, since the function returns null on this path and nobody else
    // would do it.
    REALUnlockString(s);
    RaiseException("RuntimeException", "the accumulator was left behind");
    // Raising a host exception does not leave the function by itself, so an explicit return is
    // needed.
    return nullptr;
  }
  return s;
}

// --- The console's arguments -----------------------------------------------

REALstring Arguments(REALstring s, int32_t n, double d, RBBoolean b, REALstring t) {
  rbData x, y;
  x.SetString(s);
  y.SetString(t);
  char number[64];
  {
    // The C locale is held only for this block, so the decimal sign is a point whatever locale the
    // host uses: 2.5 must not read "2,5". Seventeen significant digits are enough to restore any
    // double exactly.
    const kzq::support::InCLocale c;
    std::snprintf(number, sizeof number, "%.17g", d);
  }
  // Both strings are written in hexadecimal, so their quotes or foreign characters cannot disturb
  // the description or its encoding.
  return Result("s=" + Hex(x.data, static_cast<size_t>(x.length)) + " n=" + std::to_string(n) + " d=" + number +
                " b=" + (b != 0 ? "true" : "false") + " t=" + Hex(y.data, static_cast<size_t>(y.length)));
}

// Mixes argument widths and signs so that one wrongly passed argument changes the sum. With 1,
// 4294967295, -2, 3 and 1.5 the result is 4294967298: the sum exceeds 32 bits, and the fraction is
// cut off.
int64_t Wide(int64_t a, uint32_t b, int16_t c, uint8_t d, float e) {
  return a + static_cast<int64_t>(b) + c + d + static_cast<int64_t>(e);
}

// The comma-separated parts of s as a string array.
REALarray Split(REALstring s) {
  auto create = KZQ_HOST(RuntimeArrayCreateSingleDimBoundedArray);
  auto setProc = reinterpret_cast<kzq::service::ArrayProcLookup>(HostServiceLookup("PluginStringArraySetProc"));
  rbData d;
  d.SetString(s);
  std::string text(Bytes(d) != nullptr ? Bytes(d) : "", static_cast<size_t>(d.length));
  // One part more than there are commas, so "a,b,c" has three and an empty string still has one,
  // which is empty.
  int32_t parts = 1;
  for (char c : text) parts += c == ',' ? 1 : 0;
  if (create == nullptr || setProc == nullptr) return nullptr;
  // The second argument is the last index, not the count: three parts give 2.
  REALarray array = create(3, parts - 1);
  // The setter is looked up for this particular array. If there is none, the loop below does not
  // run and the array is returned without its parts.
  auto set = reinterpret_cast<void (*)(REALarray, int32_t, REALstring)>(setProc(array));
  size_t start = 0;
  for (int32_t i = 0; i < parts && set != nullptr; ++i) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    // Parts are marked as UTF-8 whatever encoding s had. Two commas in a row give a length of
    // zero.
    REALstring part = REALBuildUnicodeString(text.data() + start, static_cast<int64_t>(comma - start), kUTF8);
    set(array, i, part);
    // Gives up the reference from building the part, after the array has been handed it.
    REALUnlockString(part);
    start = comma + 1;
  }
  return array;
}

// The cast to a plain procedure pointer drops the C++ signature, so the compiler cannot check it
// against the declaration. Whoever changes one must change the other: Int64 goes with int64_t,
// integer with int32_t and boolean with RBBoolean.
#define KZQ_METHOD(function, declaration) \
  { Proc(&function), nullptr, declaration, kMethodFlags, 0, nullptr }

// Default values exist only in these texts; the functions themselves take every argument. Quotes
// inside a default are doubled in the declaration, so the last default of ArgumentsKZQ stands for
// x "y".
REALmethodDefinition globalMethods[] = {
    KZQ_METHOD(Build, "BuildKZQ(bytes as string, encoding as integer) as string"),
    KZQ_METHOD(BuildLength, "BuildLengthKZQ(bytes as string, length as Int64, encoding as integer) as string"),
    KZQ_METHOD(BuildUTF16, "BuildUTF16KZQ(units as string, lengthInBytes as Int64) as string"),
    KZQ_METHOD(BuildUTF32, "BuildUTF32KZQ(points as string) as string"),
    KZQ_METHOD(BuildCString, "BuildCStringKZQ(text as string, encoding as integer, maximum as integer) as string"),
    KZQ_METHOD(BuildUTF16Text, "BuildUTF16TextKZQ(units as string) as string"),
    KZQ_METHOD(BuildUTF32Text, "BuildUTF32TextKZQ(points as string) as string"),
    KZQ_METHOD(FourCharCode, "FourCharCodeKZQ(s as string) as UInt32"),
    KZQ_METHOD(FourCharString, "FourCharStringKZQ(code as UInt32) as string"),
    KZQ_METHOD(BuildText, "BuildTextKZQ(bytes as string, length as Int64, encoding as integer) as text"),
    KZQ_METHOD(Log, "DebugLogKZQ(s as string)"),
    KZQ_METHOD(TextForms, "TextFormsKZQ(s as string, forms as string, alone as boolean = false) as string"),
    KZQ_METHOD(DataOfString, "DataKZQ(s as string) as string"),
    KZQ_METHOD(DataOfBlock, "BlockDataKZQ(block as memoryblock, offset as Int64 = 0, length as Int64 = 0) as string"),
    KZQ_METHOD(Allocate, "AllocateKZQ(size as Int64) as string"),
    KZQ_METHOD(HandleScenario, "HandleKZQ(newSize as Int64, setSize as Int64) as string"),
    KZQ_METHOD(NilHandle, "NilHandleKZQ() as string"),
    KZQ_METHOD(AllocateBlock, "AllocateBlockKZQ(size as Int64) as memoryblock"),
    KZQ_METHOD(BuildBlock, "BuildBlockKZQ(bytes as string, length as Int64) as memoryblock"),
    KZQ_METHOD(BlockWithConstructor, "BlockWithConstructorKZQ(size as Int64) as memoryblock"),
    KZQ_METHOD(BlockInfo, "BlockInfoKZQ(block as memoryblock) as string"),
    KZQ_METHOD(SetLimit, "SetAllocationLimitKZQ(bytes as Int64)"),
    KZQ_METHOD(BuildInPlace, "BuildInPlaceKZQ(bytes as string, capacity as Int64, encoding as integer) as string"),
    KZQ_METHOD(BuildsInPlace, "BuildsInPlaceKZQ(capacity as Int64) as boolean"),
    KZQ_METHOD(BuildBlockInPlace, "BuildBlockInPlaceKZQ(bytes as string, capacity as Int64) as memoryblock"),
    KZQ_METHOD(Raise, "RaiseKZQ(className as string, message as string, encoding as integer = &h600, "
                      "errorNumber as integer = 0)"),
    KZQ_METHOD(RaiseMessage, "RaiseMessageKZQ(className as string, message as string)"),
    KZQ_METHOD(RaiseMessages, "RaiseMessagesKZQ(className as string, a as string, b as string, c as string)"),
    KZQ_METHOD(RaiseTexts,
               "RaiseTextsKZQ(className as string, a as string, b as string, c as string, encoding as integer)"),
    KZQ_METHOD(RaiseOutOfBounds, "RaiseOutOfBoundsKZQ(value as Int64, low as Int64, high as Int64, "
                                 "parameter as string, method as string)"),
    KZQ_METHOD(QuickTime, "QuickTimeKZQ()"),
    KZQ_METHOD(Throw, "ThrowKZQ(kind as string) as string"),
    KZQ_METHOD(ThrowVoid, "ThrowVoidKZQ()"),
    KZQ_METHOD(Pascal, "PascalKZQ(s as string, source as string, length as Int64 = 0) as string"),
    KZQ_METHOD(Accumulate, "AccumulateKZQ(a as string, b as string, capacity as integer = 0) as string"),
    KZQ_METHOD(Arguments, "ArgumentsKZQ(s as string, n as integer = 7, d as double = 2.5, b as boolean = true, "
                          "t as string = \"x \"\"y\"\"\") as string"),
    KZQ_METHOD(Wide, "WideKZQ(a as Int64, b as UInt32, c as Int16, d as UInt8, e as single) as Int64"),
    KZQ_METHOD(Split, "SplitKZQ(s as string) as string()"),
};

}  // namespace

// The part is named before its methods are registered, and the closing call comes last, after
// everything has been registered.
void RegisterPluginParts() {
  SetPluginPartName("TestStrings");
  RegisterGlobalMethods(globalMethods);
  PluginPartsRegistered();
}
