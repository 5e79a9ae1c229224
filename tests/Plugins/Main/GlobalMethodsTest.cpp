// The Main plug-in's global methods that belong to no class, through the
// exact declarations of the module MainGlobalsKZQ.
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Host/Arrays.h"
#include "Host/FolderItems.h"
#include "Host/MemoryBlocks.h"
#include "Host/Variants.h"
#include "AdoptedLocale.h"
#include "MainPluginHarness.h"

namespace {

using namespace kzq::test;
using kzq::NewArray;

using ArrayOf = REALobject(REALobject);
using UboundOf = int32_t(REALobject);
using ValueOf = REALobject(REALobject, int32_t);
using IsAOf = uint8_t(REALobject, REALstring);

const char* const kGetArray = "GetVariantArrayKZQ(VariantContainingArray as variant) as variant()";
const char* const kUbound = "GetVariantArrayUboundKZQ(v as variant) as integer";
const char* const kValue = "GetVariantArrayValueKZQ(v as variant, index as integer) as variant";
const char* const kArrayIsA = "ArrayIsAKZQ(v as variant, ClassName as string) as boolean";
const char* const kObjectIsA = "ObjectIsAKZQ(o as object, ClassName as string) as boolean";
// The defaults are part of the declaration being looked up; the C++ slot has none, so callers here
// pass both values.
const char* const kBacktrace = "BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string()";

// An array of three Doubles, 1.5, 2.5 and 3.5.
Obj DoubleArray() {
  // The second argument of NewArray is the upper bound, not the count: 2 makes three elements and
  // -1 an empty array.
  Obj a(NewArray(kzq::kArrayDouble, 2));
  for (int32_t i = 0; i < 3; ++i) kzq::ArrayWrite<double>(a.get(), i, 1.5 + i);
  return a;
}

// The two ways a variant holds an array: the array object itself, and a
// Variant object holding the array.
enum class Holding { Itself, InVariant };

// Returns an Obj that keeps the array alive on its own, so callers may pass a temporary. An Obj
// takes over the reference it is given, hence the Lock before the array is wrapped a second time;
// without it the array would be released once too often.
Obj Hold(const Obj& array, Holding how) {
  if (how == Holding::Itself) {
    kzq::ObjectSpace::Lock(array.get());
    return Obj(array.get());
  }
  return Obj(kzq::ObjectToVariant(array.get()));
}

// The parameter is the Holding, so each TEST_P below runs once for either way and must give the
// same answers for both.
class VariantArrays : public MainPluginTest, public ::testing::WithParamInterface<Holding> {};

// -2 marks a value that holds no array, which keeps it apart from -1, the bound of an empty array.
// Nil is not answered with a number but raises.
TEST_P(VariantArrays, UpperBounds) {
  auto ubound = Global<UboundOf>(kUbound);
  Obj integer(kzq::Int32ToVariant(7));
  EXPECT_EQ(ubound(integer.get()), -2);
  Obj strings(NewArray(kzq::kArrayString, -1));
  EXPECT_EQ(ubound(Hold(strings, GetParam()).get()), -1);
  EXPECT_EQ(ubound(Hold(DoubleArray(), GetParam()).get()), 2);
  Obj shorts(NewArray(kzq::kArrayInt16, 4));
  EXPECT_EQ(ubound(Hold(shorts, GetParam()).get()), 4);
  EXPECT_EQ(RaisedBy([&] { ubound(nullptr); }), "NilObjectException: array is nil");
}

// An element comes back as a variant of the element's own type, except for an object, which is
// handed out itself.
TEST_P(VariantArrays, ValuesOfEveryElementType) {
  auto value = Global<ValueOf>(kValue);
  {
    Obj v(value(Hold(DoubleArray(), GetParam()).get(), 1));
    EXPECT_EQ(kzq::VariantTypeOf(v.get()), kzq::kTypeDouble);
    EXPECT_EQ(kzq::VariantDouble(v.get()), 2.5);
  }
  Obj ints(NewArray(kzq::kArrayInteger, 0));
  kzq::ArrayWrite<int32_t>(ints.get(), 0, -42);
  Obj longs(NewArray(kzq::kArrayInt64, 0));
  // Bit 40 is beyond 32 bits: a value cut to an Int32 on the way would come back as 0.
  kzq::ArrayWrite<int64_t>(longs.get(), 0, int64_t{1} << 40);
  Obj singles(NewArray(kzq::kArraySingle, 0));
  kzq::ArrayWrite<float>(singles.get(), 0, 0.25f);
  Obj bools(NewArray(kzq::kArrayBoolean, 0));
  kzq::ArrayWrite<RBBoolean>(bools.get(), 0, 1);
  Obj strings(NewArray(kzq::kArrayString, 0));
  kzq::StringRef s("text", kUTF8);
  kzq::ArrayWrite<REALstring>(strings.get(), 0, s.get());
  Obj objects(NewArray(kzq::kArrayObject, 0));
  Obj block(kzq::NewMemoryBlock(3));
  kzq::ArrayWrite<REALobject>(objects.get(), 0, block.get());

  Obj i(value(Hold(ints, GetParam()).get(), 0));
  EXPECT_EQ(kzq::VariantTypeOf(i.get()), kzq::kTypeInt32);
  EXPECT_EQ(kzq::VariantInt32(i.get()), -42);
  Obj l(value(Hold(longs, GetParam()).get(), 0));
  EXPECT_EQ(kzq::VariantTypeOf(l.get()), kzq::kTypeInt64);
  EXPECT_EQ(kzq::VariantInt64(l.get()), int64_t{1} << 40);
  Obj f(value(Hold(singles, GetParam()).get(), 0));
  EXPECT_EQ(kzq::VariantTypeOf(f.get()), kzq::kTypeSingle);
  EXPECT_EQ(kzq::VariantSingle(f.get()), 0.25f);
  Obj b(value(Hold(bools, GetParam()).get(), 0));
  EXPECT_EQ(kzq::VariantTypeOf(b.get()), kzq::kTypeBoolean);
  EXPECT_TRUE(kzq::VariantBoolean(b.get()));
  Obj t(value(Hold(strings, GetParam()).get(), 0));
  EXPECT_EQ(kzq::VariantTypeOf(t.get()), kzq::kTypeString);
  EXPECT_EQ(Take(kzq::VariantString(t.get())).bytes, "text");
  // Objects come back as themselves.
  Obj o(value(Hold(objects, GetParam()).get(), 0));
  EXPECT_EQ(o.get(), block.get());
}

TEST_P(VariantArrays, IndexOutsideTheArrayAndUnsupportedTypes) {
  auto value = Global<ValueOf>(kValue);
  Obj doubles = Hold(DoubleArray(), GetParam());
  struct Case {
    int32_t index;
    const char* raised;
  };
  // The valid range is 0 to the upper bound, and the message names the side that was missed.
  // INT32_MAX is the index that would overflow if one were added to it before comparing.
  const Case cases[] = {
      {3, "OutOfBoundsException: Parameter index to method GetVariantArrayValueKZQ is too big. Range is 0 to 2, but "
          "value is 3."},
      {-1, "OutOfBoundsException: Parameter index to method GetVariantArrayValueKZQ is too small. Range is 0 to 2, "
           "but value is -1."},
      {INT32_MAX, "OutOfBoundsException: Parameter index to method GetVariantArrayValueKZQ is too big. Range is 0 to "
                  "2, but value is 2147483647."},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedBy([&] { value(doubles.get(), c.index); }), c.raised) << c.index;
  // In an empty array no index is valid, and 0 already counts as too big: the range then reads "0
  // to -1".
  Obj empty = Hold(Obj(NewArray(kzq::kArrayInteger, -1)), GetParam());
  EXPECT_EQ(RaisedBy([&] { value(empty.get(), 0); }),
            "OutOfBoundsException: Parameter index to method GetVariantArrayValueKZQ is too big. Range is 0 to -1, but "
            "value is 0.");
  // An Int16 array has an upper bound, as UpperBounds shows, but its elements can't be read. Index
  // 0 is in range, so the exception comes from the type and not from the index.
  Obj shorts = Hold(Obj(NewArray(kzq::kArrayInt16, 1)), GetParam());
  EXPECT_EQ(RaisedBy([&] { value(shorts.get(), 0); }), "UnsupportedOperationException: Unsupported array type.");
  Obj integer(kzq::Int32ToVariant(1));
  EXPECT_EQ(RaisedBy([&] { value(integer.get(), 0); }), "UnsupportedOperationException: Unsupported array type.");
  EXPECT_EQ(RaisedBy([&] { value(nullptr, 0); }), "NilObjectException: array is nil");
}

TEST_P(VariantArrays, OnlyObjectArraysAreHandedOut) {
  auto get = Global<ArrayOf>(kGetArray);
  Obj objects(NewArray(kzq::kArrayObject, 1));
  Obj held = Hold(objects, GetParam());
  // The count is taken after Hold, so the reference behind held is already in it. The one added by
  // the call belongs to the returned array, and same gives it back.
  const intptr_t before = objects.get()->refCount.load();
  Obj same(get(held.get()));
  EXPECT_EQ(same.get(), objects.get());
  EXPECT_EQ(objects.get()->refCount.load(), before + 1);
  Obj ints = Hold(Obj(NewArray(kzq::kArrayInteger, 1)), GetParam());
  EXPECT_EQ(RaisedBy([&] { get(ints.get()); }), "UnsupportedOperationException: Unsupported array type.");
  Obj integer(kzq::Int32ToVariant(1));
  EXPECT_EQ(RaisedBy([&] { get(integer.get()); }), "UnsupportedOperationException: Unsupported array type.");
  EXPECT_EQ(RaisedBy([&] { get(nullptr); }), "NilObjectException: array is nil");
}

// The second element is a MemoryBlock, yet asking for "MemoryBlock" gives false: element 0 decides
// for the whole array. With no first element, with integers or with nil the answer is false too,
// and nothing is raised.
TEST_P(VariantArrays, ArrayIsATestsTheFirstElementOnly) {
  auto isA = Global<IsAOf>(kArrayIsA);
  Obj objects(NewArray(kzq::kArrayObject, 1));
  Obj item(kzq::NewFolderItem("/tmp"));
  Obj block(kzq::NewMemoryBlock(1));
  kzq::ArrayWrite<REALobject>(objects.get(), 0, item.get());
  kzq::ArrayWrite<REALobject>(objects.get(), 1, block.get());
  Obj held = Hold(objects, GetParam());
  struct Case {
    const char* className;
    bool expected;
  };
  for (const Case& c : {Case{"FolderItem", true}, Case{"folderitem", true}, Case{"MemoryBlock", false},
                        Case{"NoSuchClassKZQ", false}}) {
    EXPECT_EQ(isA(held.get(), Str(c.className).get()), c.expected) << c.className;
  }
  Obj empty = Hold(Obj(NewArray(kzq::kArrayObject, -1)), GetParam());
  EXPECT_EQ(isA(empty.get(), Str("FolderItem").get()), 0);
  Obj ints = Hold(Obj(NewArray(kzq::kArrayInteger, 0)), GetParam());
  EXPECT_EQ(isA(ints.get(), Str("FolderItem").get()), 0);
  EXPECT_EQ(isA(nullptr, Str("FolderItem").get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Main, VariantArrays, ::testing::Values(Holding::Itself, Holding::InVariant));

using MainGlobals = MainPluginTest;

// Covers a direct match, a match through a superclass (an OutOfBoundsException is a
// RuntimeException), and an unknown class name and nil, which give false instead of raising.
TEST_F(MainGlobals, ObjectIsAFollowsSuperclasses) {
  auto isA = Global<IsAOf>(kObjectIsA);
  Obj block(kzq::NewMemoryBlock(1));
  Obj error(kzq::NewException("OutOfBoundsException", "x"));
  EXPECT_EQ(isA(block.get(), Str("MemoryBlock").get()), 1);
  EXPECT_EQ(isA(block.get(), Str("FolderItem").get()), 0);
  EXPECT_EQ(isA(error.get(), Str("RuntimeException").get()), 1);
  EXPECT_EQ(isA(error.get(), Str("NoSuchClassKZQ").get()), 0);
  EXPECT_EQ(isA(nullptr, Str("MemoryBlock").get()), 0);
}

// The back trace as texts, from one call site so that the frames from here
// on down are the same in every call.
std::vector<std::string> __attribute__((noinline)) TraceFrom(int32_t maxFrames, int32_t skip) {
  static auto trace = Global<REALobject(int32_t, int32_t)>(kBacktrace);
  Obj array(trace(maxFrames, skip));
  std::vector<std::string> texts;
  EXPECT_TRUE(kzq::IsArray(array.get()));
  EXPECT_EQ(kzq::ArrayElementTypeOf(array.get()), kzq::kArrayString);
  for (int32_t i = 0; i <= kzq::ArrayUpperBound(array.get()); ++i) {
    REALstring s = nullptr;
    kzq::ArrayRead<REALstring>(array.get(), i, &s);
    texts.emplace_back(kzq::StringBytes(s));
  }
  return texts;
}

// Recurses `depth` frames, then traces.
std::vector<std::string> __attribute__((noinline)) TraceAtDepth(int depth, int32_t maxFrames, int32_t skip) {
  if (depth <= 0) return TraceFrom(maxFrames, skip);
  std::vector<std::string> t = TraceAtDepth(depth - 1, maxFrames, skip);
  asm volatile("" ::: "memory");  // keeps the recursion a real one
  return t;
}

TEST_F(MainGlobals, BacktraceSkipsFramesFromTheTop) {
  // Every trace from the same call site, so that all frames compare.
  const int32_t skips[] = {0, 2, -3, 1000000};
  std::vector<std::vector<std::string>> traces;
  for (int32_t skip : skips) traces.push_back(TraceFrom(0, skip));
  const std::vector<std::string>& all = traces[0];
  // The checks below depend on this length: the search reads indexes 0 to 2, and all.size() - 2 is
  // unsigned and would wrap for a trace of fewer than two frames.
  ASSERT_GE(all.size(), 4u);
  // The first frames are the plug-in's (after the sanitizer's, where it takes the call).
  bool fromThePlugin = false;
  for (size_t k = 0; k < 3; ++k) fromThePlugin = fromThePlugin || all[k].find("libKZQMain") != std::string::npos;
  EXPECT_TRUE(fromThePlugin) << all[0];
  for (const std::string& t : all) EXPECT_FALSE(t.empty());
  const std::vector<std::string>& skipped = traces[1];
  ASSERT_EQ(skipped.size(), all.size() - 2);
  for (size_t k = 0; k < skipped.size(); ++k) EXPECT_EQ(skipped[k], all[k + 2]) << k;
  EXPECT_EQ(traces[2], all);  // a negative skip skips nothing
  EXPECT_TRUE(traces[3].empty());
  EXPECT_TRUE(TraceFrom(0, static_cast<int32_t>(all.size()) + 8).empty());
}

// A smaller request is raised to 128, and skip is taken off the frames obtained: with 5 asked for
// and 2 skipped, 128 - 2 = 126 remain. The recursion has to be deeper than the count expected, so
// 200 serves for 128 and 400 for 300.
TEST_F(MainGlobals, BacktraceAsksForAtLeast128Frames) {
  // Deeper than 128 frames: 0 and 5 both give 128 frames, of which 2 are skipped.
  EXPECT_EQ(TraceAtDepth(200, 0, 2).size(), 126u);
  EXPECT_EQ(TraceAtDepth(200, 5, 2).size(), 126u);
  EXPECT_EQ(TraceAtDepth(200, 128, 0).size(), 128u);
  // More frames than 128, every one a pointer in the buffer.
  EXPECT_EQ(TraceAtDepth(400, 300, 0).size(), 300u);
}

TEST_F(MainGlobals, BacktraceBufferThatCannotBeAllocated) {
  auto trace = Global<REALobject(int32_t, int32_t)>(kBacktrace);
  // Multiplied as long long because neither int nor a 32-bit size_t holds the product: with 8-byte
  // pointers it is 2147483647 * 8 = 17179869176.
  const long long bytes = static_cast<long long>(INT32_MAX) * static_cast<long long>(sizeof(void*));
  EXPECT_EQ(RaisedBy([&] { trace(INT32_MAX, 2); }),
            "OutOfMemoryException: Failed to allocate " + std::to_string(bytes) + " bytes of memory for backtrace.");
}

TEST_F(MainGlobals, Hash32IgnoresLetterCaseAndBytesAfter255) {
  auto hash = Global<uint32_t(REALstring)>("GetHash32KZQ(s as string) as UInt32");
  struct Case {
    const char* text;
    uint32_t expected;
  };
  // Fixed values, so a change to the algorithm shows even if it still ignores case. The empty
  // string gives 1, not 0.
  for (const Case& c : {Case{"", 1}, Case{"a", 113}, Case{"A", 113}, Case{"ab", 938}, Case{"Ab", 938}}) {
    EXPECT_EQ(hash(Str(c.text).get()), c.expected) << c.text;
  }
  EXPECT_EQ(hash(Str("Hello World").get()), hash(Str("hELLO wORLD").get()));
  EXPECT_NE(hash(Str("Hello World").get()), hash(Str("Hello Worle").get()));
  const std::string first(255, 'x');
  EXPECT_EQ(hash(Str(first + "abc").get()), hash(Str(first + "XYZ").get()));
  EXPECT_EQ(hash(Str(first + "abc").get()), hash(Str(first).get()));
  // 254 x's and one more letter: the difference sits in byte 255, the last one that counts, so the
  // limit can't be lower than 255.
  EXPECT_NE(hash(Str(first.substr(1) + "a").get()), hash(Str(first.substr(1) + "b").get()));
}

// Letter case is folded for A-Z alone, whatever locale the host adopted: the
// Turkish I and the letters of a single-byte character set above 127 hash
// as in the C locale.
TEST_F(MainGlobals, Hash32FoldsTheSameInAnyLocale) {
  auto hash = Global<uint32_t(REALstring)>("GetHash32KZQ(s as string) as UInt32");
  const std::string texts[] = {"I", "i", "\xC4\xD6\xDC\xDD\xFE", "UInt32", "\xC3\x84\xC3\xA4", "\xC9\xE9"};
  std::vector<uint32_t> inC;
  // The hashes are taken before the loop below adopts a locale and serve as the reference for each
  // one.
  for (const std::string& text : texts) inC.push_back(hash(Str(text, kBytes).get()));
  EXPECT_EQ(inC[0], 121u);
  EXPECT_EQ(inC[1], 121u);
  EXPECT_EQ(inC[2], 974102u);
  for (const char* locale : kzq::test::kOtherLocales) {
    const kzq::test::AdoptedLocale adopted(locale);
    ASSERT_TRUE(adopted.adopted()) << locale;
    for (size_t i = 0; i < std::size(texts); ++i) {
      EXPECT_EQ(hash(Str(texts[i], kBytes).get()), inC[i]) << locale << " " << texts[i];
    }
  }
}

TEST_F(MainGlobals, EncodingValueOfAStringInPlace) {
  auto get = Global<uint32_t(REALstring)>("GetEncodingOfStringKZQ(s as string) as UInt32");
  auto set = Global<void(REALstring, uint32_t)>("SetEncodingOfStringKZQ(s as string, encoding as UInt32)");
  kzq::StringRef s("caf\xC3\xA9", kUTF8);
  EXPECT_EQ(get(s.get()), kUTF8);
  EXPECT_EQ(get(Str("\xE9", kBytes).get()), kBytes);
  set(s.get(), kLatin1);
  // set changes the string object itself, so s sees the new encoding through the pointer it
  // already has. The bytes are not converted: the UTF-8 pair C3 A9 now counts as two Latin-1
  // characters.
  EXPECT_EQ(s.encoding(), kLatin1);
  EXPECT_EQ(s.bytes(), "caf\xC3\xA9");
  EXPECT_EQ(get(s.get()), kLatin1);
}

// The first character is the highest byte of the value: 0x54455854 is 54 45 58 54, "TEXT". Going
// back, a short text is filled up with spaces (0x20), so "ab" becomes 0x61622020, and characters
// after the fourth are dropped, so "APPLE" gives the code of "APPL".
TEST_F(MainGlobals, FourCharacterCodes) {
  auto toString = Global<REALstring(int32_t)>("StringFromOSTypeKZQ(value as integer) as string");
  auto fromString = Global<int32_t(REALstring)>("OSTypeFromStringKZQ(str as string) as integer");
  Text text = Take(toString(0x54455854));
  EXPECT_EQ(text.bytes, "TEXT");
  EXPECT_EQ(text.encoding, kASCII);
  Text zeros = Take(toString(0x41000042));
  // The length is given because a string built from the literal alone would end at the first zero
  // byte.
  EXPECT_EQ(zeros.bytes, std::string("A\0\0B", 4));
  // The cast passes the same 32 bits as a negative Integer, since the value is above INT32_MAX.
  // The byte above 127 turns the encoding from ASCII to MacRoman.
  Text high = Take(toString(static_cast<int32_t>(0xA5414243)));
  // The literal is split in two because A, B and C are hexadecimal digits and would be read as
  // part of the \xA5 escape.
  EXPECT_EQ(high.bytes, "\xA5" "ABC");
  EXPECT_EQ(high.encoding, kMacRoman);
  struct Case {
    const char* text;
    uint32_t code;
  };
  for (const Case& c : {Case{"TEXT", 0x54455854}, Case{"ab", 0x61622020}, Case{"", 0x20202020},
                        Case{"APPLE", 0x4150504C}}) {
    EXPECT_EQ(static_cast<uint32_t>(fromString(Str(c.text).get())), c.code) << c.text;
  }
}

// Copies the block's bytes for comparing, with their number taken from the block so that zero
// bytes survive. A null pointer gives an empty string, so callers check for a nil block
// separately.
std::string BlockBytes(REALobject block) {
  const unsigned char* bytes = kzq::MemoryBlockBytes(block);
  return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(kzq::MemoryBlockSize(block)))
                          : std::string();
}

// The encoding of the text follows from the bytes: "ABC" becomes ASCII, while a byte above 127
// gives kBytes. Nil and empty become one on the way back: an empty block gives a nil string.
TEST_F(MainGlobals, StringsToMemoryBlocksAndBack) {
  auto toBlock = Global<REALobject(REALstring)>("StringToMemoryBlockKZQ(s as string) as memoryblock");
  auto toString = Global<REALstring(REALobject)>("MemoryBlockToStringKZQ(s as memoryblock) as string");
  auto toStringN =
      Global<REALstring(REALobject, int32_t)>("MemoryBlockToStringWithLengthKZQ(s as memoryblock,len as integer) as string");
  Obj block(toBlock(Str(std::string_view("a\0b\xE9", 4), kBytes).get()));
  ASSERT_NE(block.get(), nullptr);
  EXPECT_EQ(BlockBytes(block.get()), std::string("a\0b\xE9", 4));
  EXPECT_EQ(toBlock(nullptr), nullptr);

  Obj high(kzq::NewMemoryBlock(std::string_view("A\xE9", 2)));
  Obj ascii(kzq::NewMemoryBlock(std::string_view("ABC")));
  Text h = Take(toString(high.get()));
  EXPECT_EQ(h.bytes, "A\xE9");
  EXPECT_EQ(h.encoding, kBytes);
  Text a = Take(toString(ascii.get()));
  EXPECT_EQ(a.bytes, "ABC");
  EXPECT_EQ(a.encoding, kASCII);
  EXPECT_TRUE(Take(toString(nullptr)).nil);
  Obj empty(kzq::NewMemoryBlock(0));
  EXPECT_TRUE(Take(toString(empty.get())).nil);

  // With a length: as many bytes as asked for and the block holds.
  struct Case {
    int32_t length;
    bool nil;
    const char* bytes;
  };
  // The length is a limit: 10 gives the three bytes there are. Zero and negative lengths give nil,
  // down to INT32_MIN, which has no positive counterpart.
  for (const Case& c : {Case{2, false, "AB"}, Case{3, false, "ABC"}, Case{10, false, "ABC"}, Case{0, true, ""},
                        Case{-1, true, ""}, Case{INT32_MIN, true, ""}}) {
    Text t = Take(toStringN(ascii.get(), c.length));
    EXPECT_EQ(t.nil, c.nil) << c.length;
    EXPECT_EQ(t.bytes, c.bytes) << c.length;
  }
  EXPECT_TRUE(Take(toStringN(nullptr, 2)).nil);
}

TEST_F(MainGlobals, ClonesAreNewValuesWithTheSameBytes) {
  auto cloneString = Global<REALstring(REALstring)>("CloneStringKZQ(s as string) as string");
  auto cloneBlock = Global<REALobject(REALobject)>("CloneMemoryBlockKZQ(s as memoryblock) as memoryblock");
  auto cloneBlockN = Global<REALobject(REALobject, int32_t)>(
      "CloneMemoryBlockWithLengthKZQ(s as memoryblock,len as integer) as memoryblock");
  for (uint32_t encoding : {kUTF8, kLatin1, kBytes}) {
    kzq::StringRef s("d\xE9j\xE0", encoding);
    REALstring copy = cloneString(s.get());
    // Compared before Take, which takes over the reference in copy; the pointer should not be
    // relied on afterwards.
    EXPECT_NE(copy, s.get());
    Text t = Take(copy);
    EXPECT_EQ(t.bytes, "d\xE9j\xE0");
    EXPECT_EQ(t.encoding, encoding);
  }
  EXPECT_TRUE(Take(cloneString(nullptr)).nil);

  Obj source(kzq::NewMemoryBlock(std::string_view("\x01\x02\x03", 3)));
  Obj copy(cloneBlock(source.get()));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_NE(copy.get(), source.get());
  EXPECT_EQ(BlockBytes(copy.get()), "\x01\x02\x03");
  // Writing to the copy shows that the two blocks share no storage.
  kzq::MemoryBlockBytes(copy.get())[0] = 9;
  EXPECT_EQ(BlockBytes(source.get()), "\x01\x02\x03");
  Obj empty(kzq::NewMemoryBlock(0));
  Obj emptyCopy(cloneBlock(empty.get()));
  ASSERT_NE(emptyCopy.get(), nullptr);
  EXPECT_EQ(kzq::MemoryBlockSize(emptyCopy.get()), 0);
  EXPECT_EQ(cloneBlock(nullptr), nullptr);

  // With a length: a block of that length, zeros after the bytes the source has.
  struct Case {
    int32_t length;
    bool nil;
    std::string bytes;
  };
  // Unlike the string version, a length beyond the source is honoured: 5 gives the three bytes and
  // two zeros. Length 0 gives an empty block, not nil, and a negative length gives nil.
  const Case cases[] = {{2, false, "\x01\x02"}, {3, false, "\x01\x02\x03"}, {5, false, std::string("\x01\x02\x03\0\0", 5)},
                        {0, false, ""},         {-1, true, ""}};
  for (const Case& c : cases) {
    Obj n(cloneBlockN(source.get(), c.length));
    EXPECT_EQ(n.get() == nullptr, c.nil) << c.length;
    if (n.get() != nullptr) {
      EXPECT_EQ(BlockBytes(n.get()), c.bytes) << c.length;
    }
  }
  EXPECT_EQ(cloneBlockN(nullptr, 2), nullptr);
}

// The low byte of v is what counts: 0x1FF and -1 both act as 0xFF, and 256 acts as 0 and changes
// nothing. XOR with the same byte twice restores the input, zero bytes included.
TEST_F(MainGlobals, BitwiseXORIsItsOwnInverse) {
  auto xorBytes = Global<REALstring(REALstring, int32_t)>("BitwiseXORStringBytesKZQ(s as string, v as integer) as string");
  const std::string input("Plain \x00\xFF text", 13);
  for (int32_t v : {0x5A, 1, 0x1FF, -1}) {
    Text once = Take(xorBytes(Str(input).get(), v));
    ASSERT_EQ(once.bytes.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(once.bytes[i]), static_cast<unsigned char>(input[i]) ^ (v & 0xFF)) << v;
    }
    EXPECT_EQ(Take(xorBytes(Str(once.bytes, once.encoding).get(), v)).bytes, input) << v;
  }
  Text same = Take(xorBytes(Str("abc").get(), 256));
  EXPECT_EQ(same.bytes, "abc");
  EXPECT_EQ(same.encoding, kASCII);
  // 'a' is 0x61, and 0x61 ^ 0x80 = 0xE1 is no longer ASCII, so the result is marked kBytes.
  EXPECT_EQ(Take(xorBytes(Str("abc").get(), 0x80)).encoding, kBytes);
  EXPECT_TRUE(Take(xorBytes(nullptr, 1)).nil);
}

TEST_F(MainGlobals, CallbackAddresses) {
  const int32_t in = Global<int32_t()>("ReturnInPtrKZQ as Integer")();
  const int32_t out = Global<int32_t()>("ReturnOutPtrKZQ as Integer")();
  const int32_t err = Global<int32_t()>("ReturnErrPtrKZQ as Integer")();
  EXPECT_NE(in, 0);
  EXPECT_NE(out, 0);
  EXPECT_NE(err, 0);
  // On a 64-bit build the casts below are still compiled but not run: an Integer has lost the
  // upper half of the address, and calling through it would jump to a wrong place.
  if constexpr (sizeof(void*) == 4) {
    // An Integer holds a whole address only on the 32-bit build.
    EXPECT_EQ(reinterpret_cast<int32_t (*)()>(static_cast<intptr_t>(in))(), 0);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t, int32_t, int32_t)>(static_cast<intptr_t>(out))(1, 2, 3), 3);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t, int32_t, int32_t)>(static_cast<intptr_t>(err))(4, 5, -6), -6);
  }
}

// Seconds on the monotonic clock, which does not jump when the system time is set, so differences
// between two readings are elapsed time.
double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(MainGlobals, SleepAndDelayWaitAtLeastTheTimeAsked) {
  auto sleep = Global<void(double)>("SleepKZQ(time as double)");
  auto delay = Global<void(double)>("DelayKZQ(time as double)");
  auto delayMode = Global<void(double, int32_t)>("DelayKZQ(time as double, mode as integer)");
  // No time, negative time and not a number return without sleeping.
  for (double t : {0.0, -1.0, -1e300, std::nan("")}) {
    sleep(t);
    delay(t);
    delayMode(t, 1);
  }
  const double start = Now();
  // 1.5 has both whole seconds and a fraction, so neither part may be lost when the time is
  // converted.
  sleep(1.5);
  const double slept = Now() - start;
  // The time has a lower bound but no upper one, as a busy machine may wake the process late. The
  // millisecond of slack allows for small differences in measuring.
  EXPECT_GE(slept, 1.5 - 1e-3);
  const double again = Now();
  delay(0.25);
  // An arbitrary mode must still wait: the two calls add up to 0.5 seconds.
  delayMode(0.25, 7);
  EXPECT_GE(Now() - again, 0.5 - 1e-3);
}

// The reading is bracketed by two of Now() in milliseconds, with 1 ms of slack on either side. The
// last check asks for a second reading that is not below the first.
TEST_F(MainGlobals, MillisecondsComeFromTheMonotonicClock) {
  auto ms = Global<double()>("MillisecondsKZQ as double");
  const double before = Now() * 1000;
  const double m = ms();
  const double after = Now() * 1000;
  EXPECT_GE(m, before - 1);
  EXPECT_LE(m, after + 1);
  EXPECT_LE(m, ms());
}

TEST_F(MainGlobals, MembersOfOtherPlatforms) {
  // These have no result to check; the calls show that the members exist and return.
  Global<void()>("ShowCursorKZQ")();
  Global<void()>("HideCursorKZQ")();
  Global<void()>("ObscureCursorKZQ")();
  auto fsspec = Global<REALobject(REALobject)>("NewFolderItemFSSpecKZQ(fsspec as memoryblock) as FolderItem");
  auto fsref = Global<REALobject(REALobject)>("NewFolderItemFSRefKZQ(fsref as memoryblock) as FolderItem");
  auto fsrefName = Global<REALobject(REALobject, REALstring)>(
      "NewFolderItemFSRefNameKZQ(fsref as memoryblock,name as string) as FolderItem");
  Obj block(kzq::NewMemoryBlock(80));
  EXPECT_EQ(RaisedBy([&] { fsspec(block.get()); }), "UnsupportedOperationException: Only for Mac OS with 32 bit.");
  EXPECT_EQ(RaisedBy([&] { fsref(block.get()); }), "UnsupportedOperationException: Only for Mac OS.");
  EXPECT_EQ(RaisedBy([&] { fsrefName(block.get(), Str("x").get()); }), "UnsupportedOperationException: Only for Mac OS.");
  // The nil check comes before the platform check, so nil raises a different exception even here.
  EXPECT_EQ(RaisedBy([&] { fsspec(nullptr); }), "NilObjectException: memoryblock is nil");
  EXPECT_EQ(RaisedBy([&] { fsref(nullptr); }), "NilObjectException: memoryblock is nil");
  EXPECT_EQ(RaisedBy([&] { fsrefName(nullptr, nullptr); }), "NilObjectException: memoryblock is nil");
}

TEST_F(MainGlobals, DoubleClickIntervalWithoutADisplayIsZero) {
  // Without a display GTK, where it is installed, has no settings.
  unsetenv("DISPLAY");
  EXPECT_EQ(Global<int32_t()>("GetDoubleClickIntervalKZQ as integer")(), 0);
}

TEST_F(MainGlobals, SetCurrentWorkingDirectory) {
  auto chdirTo = Global<uint8_t(REALobject)>("SetCurrentWorkingDirectoryKZQ(path as folderitem) as boolean");
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // mkdtemp rewrites the X's in place, so this must be a writable array.
  char folder[] = "/tmp/kzq-main-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  Obj item(kzq::NewFolderItem(folder));
  EXPECT_EQ(chdirTo(item.get()), 1);
  char now[PATH_MAX];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_STREQ(now, folder);
  Obj missing(kzq::NewFolderItem(std::string(folder) + "/missing"));
  // A failed change returns 0 and leaves the working directory as it was.
  EXPECT_EQ(chdirTo(missing.get()), 0);
  EXPECT_STREQ(getcwd(now, sizeof now), folder);
  EXPECT_EQ(RaisedBy([&] { chdirTo(nullptr); }), "NilObjectException: folderitem is nil");
  // Goes back before rmdir and before later tests, since the working directory belongs to the
  // whole process.
  ASSERT_EQ(chdir(saved), 0);
  rmdir(folder);
}

}  // namespace
