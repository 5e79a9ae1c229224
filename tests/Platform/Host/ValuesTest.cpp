// The host's arrays, variants, dictionaries, dates, folder items and run-time
// services, through its own interface and its services by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Host/Arrays.h"
#include "Host/Dates.h"
#include "Host/Dictionaries.h"
#include "Host/FolderItems.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "Host/Runtime.h"
#include "Host/Variants.h"

namespace {

// Checks the host from two sides: through the kzq functions directly, and through entries looked
// up by name with Service, which casts the address to the type the caller states. Nothing checks
// that cast, so the type must match the entry behind the name. Arrays, variants, dictionaries,
// dates and folder items are counted references, so the tests unlock what they make or are handed.
// Where ownership itself is under test, the number of live strings or objects is taken first and
// compared at the end.
template <typename F>
F Service(const char* name) {
  return reinterpret_cast<F>(kzq::Host::Get().Resolve(name));
}

// Views an object as pointer-sized words, so that a test can check the record by position, without
// its field names.
const intptr_t* Words(REALobject o) { return reinterpret_cast<const intptr_t*>(o); }

// The record holds the data pointer twice, in words 2 and 7, and the last index twice, in words 6
// and 11. Both pairs are compared after every insertion, because growing the array must update
// both.
TEST(HostValues, ArrayRecordKeepsBothLayoutsInStep) {
  auto create = Service<REALobject (*)(int32_t, int32_t)>("RuntimeArrayCreateSingleDimBoundedArray");
  auto ubound = Service<int32_t (*)(REALobject)>("RuntimeUBound");
  ASSERT_NE(create, nullptr);
  // The bound is the last index, so -1 asks for an empty array and -2 is the first value refused.
  EXPECT_EQ(create(kzq::kArrayInteger, -2), nullptr);
  EXPECT_EQ(create(99, 3), nullptr);
  EXPECT_EQ(ubound(nullptr), -1);
  REALobject a = create(kzq::kArrayInteger, -1);
  ASSERT_NE(a, nullptr);
  for (int32_t i = 0; i < 100; ++i) {
    // Inserting at the index just past the end appends: at i = 0 the array is empty, at i = 99 it
    // holds 99 elements.
    ASSERT_TRUE(kzq::ArrayInsert<int32_t>(a, i, i * 3));
    EXPECT_EQ(Words(a)[2], Words(a)[7]);
    EXPECT_EQ(Words(a)[6], i);
    EXPECT_EQ(Words(a)[11], i);
  }
  EXPECT_EQ(ubound(a), 99);
  // The pointer is read after the last insertion. Element 42 was written as 42 * 3 = 126.
  const auto* data = reinterpret_cast<const int32_t*>(Words(a)[7]);
  EXPECT_EQ(data[42], 126);
  EXPECT_FALSE(kzq::ArrayInsert<int32_t>(a, 101, 1));  // beyond the end
  EXPECT_FALSE(kzq::ArrayWrite<int64_t>(a, 0, 1));     // wrong element size
  EXPECT_FALSE(kzq::ArrayWrite<REALstring>(a, 0, nullptr));
  kzq::ObjectSpace::Unlock(a);
}

TEST(HostValues, ArrayProceduresByTypeAndGenerically) {
  REALobject strings = kzq::NewArray(kzq::kArrayString, 1);
  auto typed = Service<void* (*)(REALobject)>("PluginStringArrayGetProc");
  auto wrongType = Service<void* (*)(REALobject)>("PluginIntegerArrayGetProc");
  auto generic = Service<void* (*)(REALobject)>("RuntimeArrayDirectGetGetProc");
  // These services don't access elements themselves: they return the procedure that does, or null
  // when the array's element type is not theirs. The generic one chooses by the array's own type.
  EXPECT_NE(typed(strings), nullptr);
  EXPECT_EQ(wrongType(strings), nullptr);
  EXPECT_EQ(generic(strings), typed(strings));
  EXPECT_EQ(generic(nullptr), nullptr);
  // Counted before the string is made, so that the last check covers every reference taken to it
  // below.
  const int64_t live = kzq::LiveStrings();
  kzq::StringRef s("text", 0x600);
  auto set = reinterpret_cast<void (*)(REALobject, int32_t, REALstring)>(
      Service<void* (*)(REALobject)>("PluginStringArraySetProc")(strings));
  set(strings, 1, s.get());
  set(strings, 7, s.get());  // outside: nothing happens
  auto read = Service<REALstring (*)(REALobject, int32_t)>("RuntimeDirectReadStringArray");
  kzq::StringRef back(read(strings, 1));
  EXPECT_EQ(back.get(), s.get());
  EXPECT_EQ(read(strings, 2), nullptr);
  kzq::ObjectSpace::Unlock(strings);  // releases its elements
  // The array's reference went with the array, which leaves one in s and one in back.
  EXPECT_EQ(s.get()->refCount.load(), 2);
  back = kzq::StringRef();
  s = kzq::StringRef();
  EXPECT_EQ(kzq::LiveStrings(), live);
}

TEST(HostValues, VariantsCompareAsDictionaryKeys) {
  kzq::StringRef upper("KEY", 0x600), lower("key", 0x08000100);
  REALobject a = kzq::StringToVariant(upper.get()), b = kzq::StringToVariant(lower.get());
  REALobject one = kzq::Int32ToVariant(1), oneD = kzq::DoubleToVariant(1.0), oneL = kzq::Int64ToVariant(1);
  REALobject half = kzq::DoubleToVariant(0.5), nil = kzq::ObjectToVariant(nullptr);
  EXPECT_TRUE(kzq::VariantsEqual(a, b));
  // Keys that compare equal must hash alike too, or a hashed lookup would miss them. These two
  // differ in letter case and in encoding.
  EXPECT_EQ(kzq::VariantHashOf(a), kzq::VariantHashOf(b));
  EXPECT_TRUE(kzq::VariantsEqual(one, oneD));
  EXPECT_TRUE(kzq::VariantsEqual(one, oneL));
  EXPECT_EQ(kzq::VariantHashOf(one), kzq::VariantHashOf(oneD));
  EXPECT_FALSE(kzq::VariantsEqual(one, half));
  EXPECT_FALSE(kzq::VariantsEqual(one, a));
  EXPECT_TRUE(kzq::VariantsEqual(nil, nullptr));
  EXPECT_EQ(kzq::VariantTypeOf(nil), kzq::kTypeNil);
  auto load = Service<void* (*)(const char*, const char*)>("REALLoadGlobalMethod");
  // The declaration is matched without regard to letter case. With a module name in front, the
  // same declaration is not found.
  auto varType = reinterpret_cast<int32_t (*)(REALobject)>(load(nullptr, "vartype(VALUE as variant) as int32"));
  ASSERT_NE(varType, nullptr);
  EXPECT_EQ(varType(half), kzq::kTypeDouble);
  EXPECT_EQ(load("SomeModule", "VarType(value As Variant) As Int32"), nullptr);
  for (REALobject o : {a, b, one, oneD, oneL, half, nil}) kzq::ObjectSpace::Unlock(o);
}

TEST(HostValues, DictionaryKeepsKeysInOrderAndReleasesReplacedValues) {
  const int64_t live = kzq::ObjectSpace::Get().LiveObjects();
  {
    REALobject d = kzq::NewDictionary();
    REALobject k1 = kzq::Int32ToVariant(1), k2 = kzq::StringToVariant(kzq::StringRef("b", 0x600).get());
    REALobject v1 = kzq::Int32ToVariant(10), v2 = kzq::Int32ToVariant(20);
    // The text key goes in first and the number second, so that the order checked below can only
    // be that of insertion.
    kzq::DictionaryStore(d, k2, v1);
    kzq::DictionaryStore(d, k1, v1);
    kzq::DictionaryStore(d, k2, v2);  // replaces, keeps the place
    // One reference is the test's and one the entry under k1. The count was 3 until the second
    // store under k2 released its own.
    EXPECT_EQ(v1->refCount.load(), 2);
    EXPECT_EQ(kzq::DictionaryCount(d), 2);
    auto key = reinterpret_cast<REALobject (*)(REALobject, int32_t)>(d->cls->FindMethod("Key(index As Integer) As Variant"));
    // Key hands out a reference of its own, which the caller has to unlock, as DictionaryLookup
    // does below.
    REALobject first = key(d, 0);
    EXPECT_EQ(first, k2);
    kzq::ObjectSpace::Unlock(first);
    REALobject upper = kzq::StringToVariant(kzq::StringRef("B", 0x600).get());  // keys ignore letter case
    REALobject found = kzq::DictionaryLookup(d, upper);
    EXPECT_EQ(found, v2);
    kzq::ObjectSpace::Unlock(found);
    kzq::ObjectSpace::Unlock(upper);
    // The keys and values live on in the dictionary until d, the last in the list, is unlocked and
    // releases them.
    for (REALobject o : {k1, k2, v1, v2, d}) kzq::ObjectSpace::Unlock(o);
  }
  EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), live);
}

TEST(HostValues, DateFieldsFollowTheirZoneAndCarryOver) {
  REALobject d = kzq::NewDateWithSeconds(0, 0);
  const kzq::DateFields epoch = kzq::DateFieldsOf(d);
  EXPECT_EQ(epoch.year, 1904);
  EXPECT_EQ(epoch.month, 1);
  EXPECT_EQ(epoch.day, 1);
  auto setInt = Service<RBBoolean (*)(REALobject, const char*, int32_t)>("REALSetPropValueInteger");
  auto setDouble = Service<RBBoolean (*)(REALobject, const char*, double)>("REALSetPropValueDouble");
  auto getInt = Service<RBBoolean (*)(REALobject, const char*, int32_t*)>("REALGetPropValueInteger");
  // Fields are set one at a time, and the date is put in order after each: month 14 of 2015 is 14
  // - 12 = 2 with one year carried, so February 2016.
  EXPECT_TRUE(setInt(d, "Year", 2015));
  EXPECT_TRUE(setInt(d, "Month", 14));  // February of the next year
  EXPECT_TRUE(setInt(d, "Day", 29));     // 2016 is a leap year
  kzq::DateFields f = kzq::DateFieldsOf(d);
  EXPECT_EQ(f.year, 2016);
  EXPECT_EQ(f.month, 2);
  EXPECT_EQ(f.day, 29);
  int32_t weekday = 0;
  EXPECT_TRUE(getInt(d, "DayOfWeek", &weekday));
  // Days count from Sunday as 1.
  EXPECT_EQ(weekday, 2);  // a Monday
  const double total = kzq::DateTotalSeconds(d);
  EXPECT_TRUE(setDouble(d, "GMTOffset", 2.0));  // the same moment, two hours later on the clock
  // The total counts seconds on the zone's clock, so it moves with the offset: 2 * 3600 = 7200.
  EXPECT_EQ(kzq::DateTotalSeconds(d), total + 7200);
  EXPECT_EQ(kzq::DateFieldsOf(d).hour, 2);
  kzq::ObjectSpace::Unlock(d);
}

TEST(HostValues, FolderItemsGiveTheirPath) {
  auto path = Service<REALstring (*)(REALobject)>("REALpathFromFolderItem");
  REALobject item = kzq::NewFolderItem("/tmp/some file");
  kzq::StringRef p(path(item));
  EXPECT_EQ(p.bytes(), "/tmp/some file");
  EXPECT_EQ(p.encoding(), 0x08000100u);
  EXPECT_EQ(path(nullptr), nullptr);
  REALobject notAnItem = kzq::Int32ToVariant(1);
  // An object of another class is answered with null, as a null item is.
  EXPECT_EQ(path(notAnItem), nullptr);
  auto getString = Service<RBBoolean (*)(REALobject, const char*, REALstring*)>("REALGetPropValueString");
  REALstring name = nullptr;
  EXPECT_TRUE(getString(item, "Name", &name));
  EXPECT_EQ(kzq::StringRef(name).bytes(), "some file");
  kzq::ObjectSpace::Unlock(item);
  kzq::ObjectSpace::Unlock(notAnItem);
}

TEST(HostValues, YieldsMessageBoxesAndFonts) {
  int hooked = 0;
  // The hook holds a reference to a local variable, so it must be taken away before the test
  // returns.
  kzq::SetYieldHook([&hooked] { ++hooked; });
  const int64_t before = kzq::YieldCount();
  Service<void (*)()>("REALYieldToRB")();
  Service<void (*)()>("REALYieldToRB")();
  kzq::SetYieldHook(nullptr);
  // The count runs on for the whole process, so the difference is what counts.
  EXPECT_EQ(kzq::YieldCount() - before, 2);
  EXPECT_EQ(hooked, 2);
  auto box = Service<int32_t (*)(REALstring, int32_t, REALstring)>("RuntimeMsgBox");
  EXPECT_EQ(box(kzq::StringRef("Hello", 0x600).get(), 0, nullptr), 1);
  EXPECT_EQ(kzq::LastMessageBox().message, "Hello");
  EXPECT_EQ(Service<uint32_t (*)(const char*)>("REALGetFontEncoding")("System"), 0x08000100u);
}

}  // namespace
