// A plug-in used only by the tests of the support library's typed arrays,
// objects, variants, dictionaries, dates, folder items, worker thread and
// GUI loaders. Each global method runs one operation of the support library
// named by its arguments and reports what it saw.
#include <pthread.h>
#include <stdio_ext.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Support/CLocale.h"
#include "Support/Definitions.h"
#include "Support/FolderItems.h"
#include "Support/GuiLoaders.h"
#include "Support/HostArrays.h"
#include "Support/HostObjects.h"
#include "Support/PluginEntry.h"
#include "Support/Worker.h"

namespace {

// A null string, a missing host function and a null result all become an empty string. The text is
// copied up to its first zero byte, so later code does not depend on the host's buffer.
std::string In(REALstring s) {
  auto text = KZQ_HOST(StringGetCString);
  const char* p = s != nullptr && text != nullptr ? text(s) : nullptr;
  return p != nullptr ? std::string(p) : std::string();
}

// Empty text gives a null string, as does a missing host function. The length is passed along, so
// zero bytes inside the text do not shorten it here.
REALstring Out(const std::string& s) {
  auto build = KZQ_HOST(REALBuildStringWithEncoding);
  return build != nullptr && !s.empty() ? build(s.data(), static_cast<int32_t>(s.size()), 0x08000100) : nullptr;
}

std::string Number(long long n) { return std::to_string(n); }
std::string Unsigned(unsigned long long n) { return std::to_string(n); }
// Seventeen significant digits are enough to get the same double back, so 0.1 prints as
// 0.10000000000000001.
std::string Real(double d) {
  char text[64];
  // Must be in force before snprintf runs, since the decimal separator follows the locale and the
  // tests compare text.
  const kzq::support::InCLocale c;
  std::snprintf(text, sizeof text, "%.17g", d);
  return text;
}

// Scalar families: op "UBound", "Get", "Set", "Insert", "Item", "Append", with
// the value given and returned as text. A Get that leaves its output
// untouched answers "untouched".
template <typename T>
std::string Scalar(const std::string& op, int32_t (*ubound)(REALarray), void (*get)(REALarray, int32_t, T*),
                   void (*set)(REALarray, int32_t, T), void (*insert)(REALarray, int32_t, T), REALarray a,
                   int32_t index, const std::string& value) {
  // The value is parsed before the op is looked at; empty text gives 0, so ops without a value can
  // pass an empty string.
  T v{};
  // The type picks the parser. Base 0 accepts "0x10" as 16 and "010" as 8. The cast then narrows
  // to the element type, so "70000" for uint16_t becomes 70000 - 65536 = 4464.
  if constexpr (std::is_floating_point_v<T>) {
    v = static_cast<T>(strtod_l(value.c_str(), nullptr, kzq::support::CLocale()));
  } else if constexpr (std::is_signed_v<T>) {
    v = static_cast<T>(std::strtoll(value.c_str(), nullptr, 0));
  } else {
    // The unsigned parser is needed for the upper half of uint64_t: 18446744073709551615 would be
    // cut to the signed maximum by strtoll.
    v = static_cast<T>(std::strtoull(value.c_str(), nullptr, 0));
  }
  if (op == "UBound") return Number(ubound(a));
  // A null accessor marks an operation that the family does not offer. Such a request, like an
  // unknown op, falls through to "done" without touching the array.
  if (op == "Get" && get != nullptr) {
    // A sentinel that no test stores.
    T out;
    // Every byte is filled, so the pattern depends on the size of T: 90 for a one-byte type,
    // 1515870810 for int32_t. A test that stores exactly that value would read back "untouched".
    std::memset(&out, 0x5A, sizeof out);
    T sentinel = out;
    get(a, index, &out);
    // Comparing bytes instead of values works for the floating types too, whatever number the
    // pattern happens to form.
    if (std::memcmp(&out, &sentinel, sizeof out) == 0) return "untouched";
    if constexpr (std::is_floating_point_v<T>) return Real(out);
    else if constexpr (std::is_signed_v<T>) return Number(out);
    else return Unsigned(out);
  }
  // The setters report nothing back, so "done" does not prove that an element changed; a test has
  // to follow up with "Get" or "UBound".
  if (op == "Set" && set != nullptr) set(a, index, v);
  if (op == "Insert" && insert != nullptr) insert(a, index, v);
  return "done";
}

// The declaration in globalMethods says integer array, but the family text decides how the
// elements are treated, so the caller must name the family that fits the array. An unknown family
// answers "unknown".
REALstring TestArray(REALarray a, REALstring familyText, REALstring opText, int32_t index, REALstring valueText) {
  const std::string family = In(familyText), op = In(opText), value = In(valueText);
  std::string r = "unknown";
  // The two direct ops work on the array alone, so they are answered before the family is
  // considered, even if that is empty or unknown.
  if (op == "DirectUBound") return Out(Number(ArrayDirectUBound(a)));
  if (op == "Direct") return Out(ArrayDirectData(a) != nullptr ? "yes" : "no");
  if (family == "Integer") {
    // "Item" and "Append" exist here only for this family and have other signatures than the
    // accessors Scalar takes, so they are handled before it.
    if (op == "Item") r = Number(IntegerArrayItem(a, index));
    else if (op == "Append") {
      IntegerArrayAppend(a, static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0)));
      r = "done";
    } else r = Scalar<int32_t>(op, &IntegerArrayUBound, &IntegerArrayGet, &IntegerArraySet, &IntegerArrayInsert, a, index, value);
  }
  else if (family == "Int32") r = Scalar<int32_t>(op, &Int32ArrayUBound, &Int32ArrayGet, &Int32ArraySet, nullptr, a, index, value);
  else if (family == "Int64") r = Scalar<int64_t>(op, &Int64ArrayUBound, &Int64ArrayGet, &Int64ArraySet, &Int64ArrayInsert, a, index, value);
  else if (family == "UInt64") r = Scalar<uint64_t>(op, &UInt64ArrayUBound, &UInt64ArrayGet, &UInt64ArraySet, &UInt64ArrayInsert, a, index, value);
  else if (family == "Double") r = Scalar<double>(op, &DoubleArrayUBound, &DoubleArrayGet, &DoubleArraySet, &DoubleArrayInsert, a, index, value);
  else if (family == "Single") r = Scalar<float>(op, &SingleArrayUBound, &SingleArrayGet, &SingleArraySet, &SingleArrayInsert, a, index, value);
  else if (family == "UInt32") r = Scalar<uint32_t>(op, &UInt32ArrayUBound, &UInt32ArrayGet, &UInt32ArraySet, &UInt32ArrayInsert, a, index, value);
  else if (family == "UInt16") r = Scalar<uint16_t>(op, &UInt16ArrayUBound, &UInt16ArrayGet, &UInt16ArraySet, &UInt16ArrayInsert, a, index, value);
  else if (family == "Int16") r = Scalar<int16_t>(op, &Int16ArrayUBound, &Int16ArrayGet, &Int16ArraySet, nullptr, a, index, value);
  else if (family == "Boolean") r = Scalar<RBBoolean>(op, &BooleanArrayUBound, &BooleanArrayGet, &BooleanArraySet, nullptr, a, index, value);
  else if (family == "Int8") r = Scalar<int8_t>(op, &Int8ArrayUBound, nullptr, &Int8ArraySet, nullptr, a, index, value);
  else if (family == "UInt8") r = Scalar<uint8_t>(op, &UInt8ArrayUBound, nullptr, &UInt8ArraySet, nullptr, a, index, value);
  else if (family == "Color") r = Scalar<RBColor>(op, &ColorArrayUBound, &ColorArrayGet, nullptr, nullptr, a, index, value);
  else if (family == "String" && op == "UBound") r = Number(StringArrayUBound(a));
  else if (family == "Object" && op == "UBound") r = Number(ObjectArrayUBound(a));
  else if (family == "Text" && op == "UBound") r = Number(TextArrayUBound(a));
  return Out(r);
}

// The family names match those in TestArray, so the same text can create an array and then work on
// it. An unknown name gives nil.
REALarray TestNewArray(REALstring familyText, int32_t upperBound) {
  const std::string f = In(familyText);
  if (f == "Integer") return NewIntegerArray(upperBound);
  if (f == "String") return NewStringArray(upperBound);
  if (f == "Object") return NewObjectArray(upperBound);
  if (f == "Text") return NewTextArray(upperBound);
  if (f == "Int64") return NewInt64Array(upperBound);
  if (f == "UInt64") return NewUInt64Array(upperBound);
  if (f == "Double") return NewDoubleArray(upperBound);
  if (f == "Single") return NewSingleArray(upperBound);
  if (f == "UInt32") return NewUInt32Array(upperBound);
  if (f == "UInt16") return NewUInt16Array(upperBound);
  if (f == "Int32") return NewInt32Array(upperBound);
  if (f == "Int16") return NewInt16Array(upperBound);
  if (f == "Boolean") return NewBooleanArray(upperBound);
  if (f == "Int8") return NewInt8Array(upperBound);
  if (f == "UInt8") return NewUInt8Array(upperBound);
  if (f == "Color") return NewColorArray(upperBound);
  return nullptr;
}

// Reference families: "Get" and "Item" return the element (owned), the others nil.
REALstring TestStringArray(REALarray a, REALstring opText, int32_t index, REALstring value) {
  const std::string op = In(opText);
  if (op == "Get") {
    // Starts as null so that a "Get" which writes nothing is seen as nil instead of as a stray
    // pointer.
    REALstring out = nullptr;
    StringArrayGet(a, index, &out);
    return out;
  }
  // Fetches through the return value where "Get" uses an output argument, so a test can compare
  // both ways of reading one element.
  if (op == "Item") return StringArrayItem(a, index);
  if (op == "Set") StringArraySet(a, index, value);
  if (op == "Append") StringArrayAppend(a, value);
  if (op == "Insert") StringArrayInsert(a, index, value);
  return nullptr;
}

REALobject TestObjectArray(REALarray a, REALstring opText, int32_t index, REALobject value) {
  const std::string op = In(opText);
  if (op == "Get") {
    // As with strings, the null start value makes an element that was not delivered come back as
    // nil.
    REALobject out = nullptr;
    ObjectArrayGet(a, index, &out);
    return out;
  }
  if (op == "Item") return ObjectArrayItem(a, index);
  if (op == "Set") ObjectArraySet(a, index, value);
  if (op == "Append") ObjectArrayAppend(a, value);
  if (op == "Insert") ObjectArrayInsert(a, index, value);
  return nullptr;
}

// Works like the string and object versions, but "Item" is not among its ops and gives nil.
REALtext TestTextArray(REALarray a, REALstring opText, int32_t index, REALtext value) {
  const std::string op = In(opText);
  if (op == "Get") {
    REALtext out = nullptr;
    TextArrayGet(a, index, &out);
    return out;
  }
  if (op == "Set") TextArraySet(a, index, value);
  if (op == "Append") TextArrayAppend(a, value);
  if (op == "Insert") TextArrayInsert(a, index, value);
  return nullptr;
}

// Variants: the conversion named, as text.
REALstring TestVariant(REALobject v, REALstring conversionText) {
  const std::string c = In(conversionText);
  // Returned directly, because passing it through In and Out would cut it at a zero byte and
  // replace the encoding chosen by VariantToString.
  if (c == "String") return VariantToString(v);
  std::string r = "unknown";
  if (c == "Int32") r = Number(VariantToInt32(v));
  if (c == "UInt32") r = Unsigned(VariantToUInt32(v));
  if (c == "Int64") r = Number(VariantToInt64(v));
  if (c == "UInt64") r = Unsigned(VariantToUInt64(v));
  if (c == "Double") r = Real(VariantToDouble(v));
  // The float is widened to double before printing, so its rounding shows: a Single of 0.1 reads
  // 0.10000000149011612.
  if (c == "Single") r = Real(VariantToSingle(v));
  if (c == "Boolean") r = VariantToBoolean(v) ? "true" : "false";
  if (c == "Hash") r = Number(VariantHash(v));
  if (c == "Type") r = Number(VariantType(v));
  if (c == "Text") {
    // This text reference belongs to the function, which reports only whether there was one and
    // then has to unlock it, or it would leak.
    REALtext t = VariantToText(v);
    r = t != nullptr ? "text" : "nil";
    if (t != nullptr) {
      if (auto unlock = KZQ_HOST(PluginUnlockText)) unlock(t);
    }
  }
  return Out(r);
}

REALobject TestVariantObject(REALobject v) { return VariantToObject(v); }

// Names starting with an asterisk select the dedicated checks and are not looked up as class
// names. Empty text is turned into a null class name, which gives a test a way to pass one.
RBBoolean TestObjectIsA(REALobject o, REALstring classText) {
  const std::string c = In(classText);
  if (c == "*MemoryBlock") return IsMemoryBlock(o);
  if (c == "*Dictionary") return IsDictionary(o);
  return ObjectIsA(o, c.empty() ? nullptr : c.c_str());
}

REALobject TestNewDictionary() { return NewDictionary(); }

// The key argument has two roles: a key for "Value" and "SetValue", but a position for "Key",
// where it is converted to an integer first. "Forget" uses neither the dictionary nor the other
// arguments.
REALobject TestDictionary(REALobject d, REALstring opText, REALobject key, REALobject value) {
  const std::string op = In(opText);
  if (op == "Value") return DictionaryValue(d, key);
  if (op == "SetValue") DictionarySetValue(d, key, value);
  if (op == "Key") return DictionaryKey(d, VariantToInt32(key));
  if (op == "Count") {
    // The count must be wrapped in a variant because the method is declared to return one. Nil
    // here means that the host lacks the conversion function, not that the dictionary is empty.
    auto make = KZQ_HOST(IntegerToVariant);
    return make != nullptr ? make(DictionaryCount(d)) : nullptr;
  }
  if (op == "Forget") ForgetDictionaryMethods();
  return nullptr;
}

// The seconds count only in mode "Seconds"; "Now" ignores them, and any other mode gives nil.
REALobject TestNewDate(REALstring modeText, double seconds) {
  const std::string mode = In(modeText);
  if (mode == "Now") return NewDate();
  if (mode == "Seconds") return NewDateWithTotalSeconds(seconds);
  return nullptr;
}

REALobject TestNewDateFromFields(int32_t y, int32_t m, int32_t d, int32_t h, int32_t mi, int32_t s, RBBoolean gmt) {
  return NewDateFromFields(y, m, d, h, mi, s, gmt != 0);
}

// "<total seconds> <date ok> <y>-<m>-<d> <time ok> <h>:<mi>:<s>"
REALstring TestDate(REALobject date) {
  int32_t y, m, d, h, mi, s;
  const bool dateOk = GetDateFields(date, &y, &m, &d);
  const bool timeOk = GetTimeFields(date, &h, &mi, &s);
  char text[160];
  const kzq::support::InCLocale c;
  // Seconds are rounded to a whole number and the fields are not padded, so 5 March 2024 at 9:07
  // gives "1 2024-3-5 1 9:7:0" after the total.
  std::snprintf(text, sizeof text, "%.0f %d %d-%d-%d %d %d:%d:%d", DateTotalSeconds(date), dateOk ? 1 : 0, y, m, d,
                timeOk ? 1 : 0, h, mi, s);
  return Out(text);
}

REALstring TestFolderItem(REALfolderItem item, REALstring formText) {
  const std::string form = In(formText);
  // The pointers returned by its getters are used only while this object is in scope; each branch
  // copies what it needs into a string before returning.
  rbPath path(item);
  if (form == "UTF8") {
    const char* p = path.GetUTF8();
    // The brackets keep an empty path, "[]", apart from a null pointer, and stop Out from turning
    // an empty path into a null string.
    return Out(p != nullptr ? "[" + std::string(p) + "]" : "null");
  }
  if (form == "UTF16") {
    const uint16_t* p = path.GetUTF16();
    if (p == nullptr) return Out("null");
    std::string units;
    // Lists code units, not characters, each followed by a space: "/a" gives "47 97 ", and U+1F600
    // takes two units, 55357 and 56832.
    for (; *p != 0; ++p) units += Number(*p) + " ";
    return Out(units);
  }
  if (form == "UTF32") {
    const uint32_t* p = path.GetUTF32();
    if (p == nullptr) return Out("null");
    // The reported length is printed beside the units, which are counted off up to the zero
    // terminator, so a length that disagrees with the content shows up. U+1F600 is the single unit
    // 128512 here.
    std::string units = Number(path.GetUTF32Length()) + ":";
    for (; *p != 0; ++p) units += " " + Number(*p);
    return Out(units);
  }
  if (form == "Copy") {
    char* copy = CopyFolderItemPath(item);
    std::string r = copy != nullptr ? "[" + std::string(copy) + "]" : "null";
    // The copy is the caller's to release. It is freed only after its text has been copied into
    // the result; free accepts the null case.
    std::free(copy);
    return Out(r);
  }
  if (form == "System") {
    REALstring s = NativePathInSystemEncoding(item);
    if (s == nullptr) return Out("null");
    // The host string is handed on as it is, since a trip through In and Out would replace the
    // encoding under test.
    return s;
  }
  if (form == "HasTrueItem") return Out(HasTrueItem(reinterpret_cast<REALobject>(item)) ? "true" : "false");
  return Out("unknown");
}

// Opens the item's file; reading answers "buffer=<size> data=<content>",
// writing stores `content` and answers "buffer=<size>".
REALstring TestOpenFolderItem(REALfolderItem item, int64_t bufferSize, REALstring modeText, REALstring content) {
  const std::string mode = In(modeText);
  // "read" and "write" go through their own helpers; any other text is passed on as the mode
  // string of the general opener, such as "rb" or "w".
  FILE* f = mode == "read" ? OpenFolderItemForReading(item, bufferSize)
            : mode == "write" ? OpenFolderItemForWriting(item, bufferSize)
                              : OpenFolderItemFile(item, bufferSize, mode.c_str());
  if (f == nullptr) return Out("null");
  // Asked before the first transfer, because the C library allocates its own buffer only when
  // reading or writing starts. At this point the size shows what the opener set up.
  std::string r = "buffer=" + Number(static_cast<long long>(__fbufsize(f)));
  // An empty mode is harmless here: index 0 of an empty std::string is the zero character, so the
  // write branch is taken.
  if (mode == "read" || mode[0] == 'r') {
    std::string data;
    char chunk[4096];
    // Appends by byte count, so zero bytes in the file survive. The loop ends when fread returns
    // 0, at the end of the file or on an error.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.append(chunk, n);
    r += " data=" + data;
    // Checks that the stream can still seek after reaching its end. Offset 1 is the second byte:
    // "abc" gives "second=b", while a one-byte file gives "-".
    if (std::fseek(f, 1, SEEK_SET) == 0) {
      const int c = std::fgetc(f);
      r += " second=" + std::string(1, c == EOF ? '-' : static_cast<char>(c));
    }
  } else {
    const std::string text = In(content);
    std::fwrite(text.data(), 1, text.size(), f);
    // Asked a second time because the first write may have made the library allocate a buffer that
    // was not there before.
    r += " buffer-after-write=" + Number(static_cast<long long>(__fbufsize(f)));
  }
  // Closing flushes what is still buffered, so the file holds the full content only after this
  // line.
  std::fclose(f);
  return Out(r);
}

// The worker thread.
struct WorkerProbe {
  std::atomic<int> idleCalls{0};
  std::atomic<int> workRan{0};
  bool waitForIdle = false;
  size_t stackSize = 0;
  char name[32] = {0};
};

// Runs on the worker and records what that thread looks like from inside. If its attributes cannot
// be read, stackSize stays 0.
void ProbeWork(void* data) {
  auto* p = static_cast<WorkerProbe*>(data);
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &p->stackSize);
    pthread_attr_destroy(&attr);
  }
  // At 22 characters this is longer than the 15 that Linux keeps for a thread name, so the name
  // read back shows how SetThreadName deals with the excess.
  SetThreadName("KZQ Worker Thread Name");
  pthread_getname_np(pthread_self(), p->name, sizeof p->name);
  // Waits until the caller's thread has run its idle callback three times.
  while (p->waitForIdle && p->idleCalls.load() < 3) SleepMilliseconds(1);
  // Counted last, so a count of 1 means that the measurements and any waiting are complete.
  p->workRan.fetch_add(1);
}

void ProbeIdle(void* data) { static_cast<WorkerProbe*>(data)->idleCalls.fetch_add(1); }

// Has the signature of pthread_create and reports failure without creating a thread, which lets a
// test reach the path where no worker can be started.
int RefuseThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return 11; }  // EAGAIN

REALstring TestWorker(REALstring modeText) {
  const std::string mode = In(modeText);
  // Lives on this stack frame, so RunInWorkerThread must not return while the worker still uses
  // it.
  WorkerProbe probe;
  // Only "wait" sets this, and that mode passes ProbeIdle. Combined with a null idle callback, the
  // loop in ProbeWork would never end.
  probe.waitForIdle = mode == "wait";
  bool result;
  if (mode == "refuse") {
    SetThreadStarter(&RefuseThread);
    result = RunInWorkerThread(&probe, &ProbeWork, &ProbeIdle);
    // The starter outlives the call, so it is reset at once; otherwise later runs would be refused
    // too.
    SetThreadStarter(nullptr);
  } else if (mode == "nowork") {
    result = RunInWorkerThread(&probe, nullptr, &ProbeIdle);
  } else if (mode == "noidle") {
    result = RunInWorkerThread(&probe, &ProbeWork, nullptr);
  } else {
    result = RunInWorkerThread(&probe, &ProbeWork, &ProbeIdle);
  }
  // In mode "wait" the idle count is at least 3 once the work has run; in the other modes it
  // depends on timing or stays 0.
  std::string r = "result=" + Number(result) + " ran=" + Number(probe.workRan.load()) +
                  " idle=" + Number(probe.idleCalls.load()) + " stack=" + Number(static_cast<long long>(probe.stackSize)) +
                  " name=" + probe.name;
  return Out(r);
}

// Names the calling thread and answers the name the system keeps.
REALstring TestSetThreadName(REALstring nameText) {
  // The temporary string lives until the end of this statement, long enough for the call. The new
  // name stays on the calling thread afterwards.
  SetThreadName(In(nameText).c_str());
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return Out(name);
}

// YieldToHostThrottled with the last stamp `ago` units before now.
REALstring TestYieldThrottled(int32_t limit, int32_t ago) {
  YieldThrottle r;
  r.limit = limit;
  // The stamp must come from the clock that fits the limit: ticks for a positive limit,
  // milliseconds otherwise. The milliseconds are reduced to their low 32 bits to fit the field.
  const int32_t now = limit > 0 ? MonotonicTicks() : static_cast<int32_t>(static_cast<int64_t>(MonotonicMilliseconds()));
  r.last = now - ago;
  // Kept so that "moved" can tell whether the call renewed the stamp. With an ago of 0 a renewed
  // stamp can equal the old one and read as not moved.
  const int32_t before = r.last;
  const int32_t result = YieldToHostThrottled(&r);
  return Out("result=" + Number(result) + " moved=" + Number(r.last != before));
}

// Only its address is passed on, as the primitive that DrawPicturePrimitive receives.
int gPrimitive = 7;
void TestDrawPicture(REALobject graphics, REALobject picture) { DrawPicturePrimitive(graphics, picture, &gPrimitive); }

// Each declaration must agree with its C++ function in the order and kind of arguments, because
// Proc is given only the function and the text is all that describes its parameters.
// TestDrawPicture returns nothing, so its text has no result type.
REALmethodDefinition globalMethods[] = {
    {Proc(&TestNewArray), nullptr, "TestNewArrayKZQ(family as string, upperBound as integer) as integer()",
     kMethodFlags, 0, nullptr},
    {Proc(&TestArray), nullptr,
     "TestArrayKZQ(a() as integer, family as string, op as string, index as integer, value as string) as string",
     kMethodFlags, 0, nullptr},
    {Proc(&TestStringArray), nullptr,
     "TestStringArrayKZQ(a() as string, op as string, index as integer, value as string) as string", kMethodFlags, 0,
     nullptr},
    {Proc(&TestObjectArray), nullptr,
     "TestObjectArrayKZQ(a() as object, op as string, index as integer, value as object) as object", kMethodFlags, 0,
     nullptr},
    {Proc(&TestTextArray), nullptr,
     "TestTextArrayKZQ(a() as text, op as string, index as integer, value as text) as text", kMethodFlags, 0, nullptr},
    {Proc(&TestVariant), nullptr, "TestVariantKZQ(v as variant, conversion as string) as string",
     kMethodFlags, 0, nullptr},
    {Proc(&TestVariantObject), nullptr, "TestVariantObjectKZQ(v as variant) as object",
     kMethodFlags, 0, nullptr},
    {Proc(&TestObjectIsA), nullptr, "TestObjectIsAKZQ(o as object, className as string) as boolean",
     kMethodFlags, 0, nullptr},
    {Proc(&TestNewDictionary), nullptr, "TestNewDictionaryKZQ as Dictionary", kMethodFlags, 0,
     nullptr},
    {Proc(&TestDictionary), nullptr,
     "TestDictionaryKZQ(d as Dictionary, op as string, key as variant, value as variant) as variant", kMethodFlags, 0,
     nullptr},
    {Proc(&TestNewDate), nullptr, "TestNewDateKZQ(mode as string, seconds as double) as Date",
     kMethodFlags, 0, nullptr},
    {Proc(&TestNewDateFromFields), nullptr,
     "TestNewDateFromFieldsKZQ(year as integer, month as integer, day as integer, hour as integer, minute as integer, "
     "second as integer, gmt as boolean) as Date",
     kMethodFlags, 0, nullptr},
    {Proc(&TestDate), nullptr, "TestDateKZQ(d as Date) as string", kMethodFlags, 0, nullptr},
    {Proc(&TestFolderItem), nullptr, "TestFolderItemKZQ(f as FolderItem, form as string) as string",
     kMethodFlags, 0, nullptr},
    {Proc(&TestOpenFolderItem), nullptr,
     "TestOpenFolderItemKZQ(f as FolderItem, bufferSize as int64, mode as string, content as string) as string",
     kMethodFlags, 0, nullptr},
    {Proc(&TestWorker), nullptr, "TestWorkerKZQ(mode as string) as string", kMethodFlags, 0,
     nullptr},
    {Proc(&TestSetThreadName), nullptr, "TestSetThreadNameKZQ(name as string) as string",
     kMethodFlags, 0, nullptr},
    {Proc(&TestYieldThrottled), nullptr,
     "TestYieldThrottledKZQ(limit as integer, ago as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&TestDrawPicture), nullptr, "TestDrawPictureKZQ(g as object, p as object)",
     kMethodFlags, 0, nullptr},
};

// A class whose event fires from a signal handler.
REALevent signalEvents[] = {{"Fired(n as integer) as integer", 0, 0, 0}};

// A signal handler receives only the signal number, so the object, the argument and the answer
// travel through these globals. They hold one call at a time.
REALobject gSignalTarget = nullptr;
volatile sig_atomic_t gSignalArgument = 0;
// Tells the outcomes apart: -1 means that OnSignal did not run, -2 that it ran but found no event
// handler.
volatile sig_atomic_t gSignalAnswer = -1;

void OnSignal(int) {
  // The cast must match the declaration of "Fired", with the object as added first argument, just
  // as the event's address must be that of the table entry.
  auto handler =
      reinterpret_cast<int32_t (*)(REALobject, int32_t)>(REALGetEventInstance(gSignalTarget, &signalEvents[0]));
  gSignalAnswer = handler != nullptr ? handler(gSignalTarget, gSignalArgument) : -2;
}

// Raises SIGUSR1, whose handler fires "Fired"; answers what the handler returned.
int32_t FireFromSignal(REALobject self, int32_t n) {
  // The globals are filled before the signal is raised because OnSignal reads them. Resetting the
  // answer keeps a result of an earlier call from being taken for this one.
  gSignalTarget = self;
  gSignalArgument = n;
  gSignalAnswer = -1;
  struct sigaction action, old;
  // Clears the flags and other members that are not set below, so no option is switched on by
  // leftover stack bytes.
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &old);
  // The signal goes to the calling thread, and raise returns only after the handler has finished,
  // so the answer is ready without any waiting.
  raise(SIGUSR1);
  // Puts the previous action back, so that a later SIGUSR1 is handled as it was before this call.
  sigaction(SIGUSR1, &old, nullptr);
  return gSignalAnswer;
}

REALmethodDefinition signalMethods[] = {
    {Proc(&FireFromSignal), nullptr, "FireFromSignal(n as integer) as integer", kMethodFlags, 0,
     nullptr},
};

// No data size is given, as the class keeps nothing per instance; the state of a call sits in the
// globals above.
REALclassDefinition signalClass =
    ClassRecord({.name = "TestSignalEventKZQ", .methods = signalMethods, .events = signalEvents});

}  // namespace

// The name comes first and PluginPartsRegistered last, with the parts between them. The signal
// class is registered as a class of its own, while the other tests are reached through the global
// methods.
void RegisterPluginParts() {
  SetPluginPartName("TestValues");
  RegisterClassDefinition(&signalClass);
  RegisterGlobalMethods(globalMethods);
  PluginPartsRegistered();
}
