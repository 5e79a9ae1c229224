// Class tests, variants, dictionaries and dates through the test plug-in,
// each test in its own process (services withheld and lookups remembered are
// per process).
#include <gtest/gtest.h>

#include <string>

#include "ChildChecks.h"
#include "Host/Dates.h"
#include "Host/Dictionaries.h"
#include "Host/Objects.h"
#include "Host/Variants.h"
#include "ValuesPlugin.h"

namespace {

using kzq::test::BindGlobal;
using kzq::test::Str;
using kzq::test::Take;

// The slot is static, so the plug-in method is bound at the first call and kept for the process.
// Call this only after LoadValuesPlugin, inside the child. The temporary Str lives until the whole
// expression ends, so the conversion name outlasts the call.
std::string Convert(REALobject v, const std::string& conversion) {
  static auto slot = BindGlobal<REALstring(REALobject, REALstring)>("TestVariantKZQ(v as variant, conversion as string) as string");
  return Take(slot(v, Str(conversion).get()));
}

// One row of a table: the conversion asked for and the text Convert must answer, compared as
// characters.
struct Conversion {
  const char* conversion;
  const char* expected;
};

// Every conversion of a few variants, answered by the host's services or by
// the variants' properties alike.
void VariantConversions() {
  // Counted before the first variant is made. The inner block ends before the count is compared,
  // so its StringRef is gone by then as well.
  const int64_t live = kzq::ObjectSpace::Get().LiveObjects();
  {
    // The number fits neither Int32 nor UInt64, so the rows show wrapping: its low 32 bits read as
    // signed are -5000000000 + 4294967296 = -705032704, and UInt64 gives 2^64 - 5000000000. Single
    // loses nothing, because 5000000000 is 9765625 x 2^9 and 9765625 fits in a float's 24 bits.
    // The "Text" row tells only that a text came back, not what it says.
    REALobject n = kzq::Int64ToVariant(-5000000000LL);
    const Conversion rows[] = {{"Int64", "-5000000000"}, {"Int32", "-705032704"}, {"Double", "-5000000000"},
                               {"Single", "-5000000000"}, {"Boolean", "true"},  {"String", "-5000000000"},
                               {"UInt64", "18446744068709551616"}, {"Text", "text"}};
    for (const Conversion& c : rows) EXPECT_EQ(Convert(n, c.conversion), c.expected) << c.conversion;
    kzq::ObjectSpace::Unlock(n);

    kzq::StringRef text = Str("42.5");
    REALobject s = kzq::StringToVariant(text.get());
    // The number is parsed from the text: the integer forms expect 42, so the half does not round
    // up, while Double and String keep 42.5.
    const Conversion stringRows[] = {{"Int32", "42"}, {"UInt32", "42"}, {"Double", "42.5"}, {"String", "42.5"},
                                     {"Boolean", "true"}};
    for (const Conversion& c : stringRows) EXPECT_EQ(Convert(s, c.conversion), c.expected) << c.conversion;
    kzq::ObjectSpace::Unlock(s);

    REALobject b = kzq::BooleanToVariant(false);
    EXPECT_EQ(Convert(b, "Boolean"), "false");
    EXPECT_EQ(Convert(b, "Int32"), "0");
    kzq::ObjectSpace::Unlock(b);

    // A nil variant converts to nothing.
    const Conversion nilRows[] = {{"Int32", "0"}, {"Int64", "0"}, {"Double", "0"}, {"Boolean", "false"}, {"String", ""}, {"Text", "nil"}};
    // "Text" answers "nil" here, where a variant with a value answers "text"; a nil String cannot
    // be told from an empty one in this table.
    for (const Conversion& c : nilRows) EXPECT_EQ(Convert(nullptr, c.conversion), c.expected) << c.conversion;

    auto object = BindGlobal<REALobject(REALobject)>("TestVariantObjectKZQ(v as variant) as object");
    REALobject d = kzq::NewDictionary();
    REALobject holder = kzq::ObjectToVariant(d);
    // The object comes back with a reference of its own, so the same dictionary is unlocked once
    // as back and once as d, besides the variant that holds it. Leaving one out would show in the
    // final count.
    REALobject back = object(holder);
    EXPECT_EQ(back, d);
    kzq::ObjectSpace::Unlock(back);
    EXPECT_EQ(object(nullptr), nullptr);
    REALobject number = kzq::Int32ToVariant(3);
    // A variant that holds a number yields nil, as a nil variant does, so there is nothing to
    // unlock.
    EXPECT_EQ(object(number), nullptr);
    kzq::ObjectSpace::Unlock(number);
    kzq::ObjectSpace::Unlock(holder);
    kzq::ObjectSpace::Unlock(d);
  }
  // Covers the conversions too: an object that the plug-in made on the way and kept would raise
  // the count.
  EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), live);
}

TEST(HostObjectsDeathTest, VariantConversionsThroughTheServices) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    VariantConversions();
  });
}

TEST(HostObjectsDeathTest, VariantConversionsFallBackOnProperties) {
  KZQ_EXPECT_IN_CHILD([] {
    // Withheld before the plug-in loads, because a lookup is remembered for the process and a
    // service already found would go on answering. The same VariantConversions then runs as in the
    // test above, so both roads must give identical results.
    for (const char* service : {"VariantToText", "VariantToString", "VariantToObject", "VariantToBoolean",
                                "VariantToInt32", "VariantToUInt32", "VariantToInt64", "VariantToUInt64",
                                "VariantToDouble", "VariantToSingle"}) {
      kzq::Host::Get().Withhold(service);
    }
    kzq::test::LoadValuesPlugin(2019.03);
    VariantConversions();
  });
}

TEST(HostObjectsDeathTest, VariantTypeHashAndTheirFallbacks) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    // The same number is stored once as Int32 and once as Double, and the same key in opposite
    // letter case, so that type and hash can be told apart: the types of n and d differ while
    // their hashes must agree.
    REALobject n = kzq::Int32ToVariant(7), d = kzq::DoubleToVariant(7.0), s = kzq::StringToVariant(Str("Key").get()),
               t = kzq::StringToVariant(Str("kEY").get());
    EXPECT_EQ(Convert(n, "Type"), "2");
    EXPECT_EQ(Convert(d, "Type"), "5");
    EXPECT_EQ(Convert(s, "Type"), "8");
    EXPECT_EQ(Convert(nullptr, "Type"), "0");
    EXPECT_EQ(Convert(n, "Hash"), Convert(d, "Hash"));  // equal numbers hash alike
    EXPECT_EQ(Convert(s, "Hash"), Convert(t, "Hash"));  // keys ignore letter case
    // Needed beside the two comparisons above: a missing VariantHash answers 0 for everything, and
    // those would then hold without any hashing.
    EXPECT_NE(Convert(n, "Hash"), "0");
    for (REALobject o : {n, d, s, t}) kzq::ObjectSpace::Unlock(o);
  });
  // Without VarType the "Type" property answers; without VariantHash, 0.
  KZQ_EXPECT_IN_CHILD([] {
    kzq::Host::Get().Withhold("VariantHash");
    // VarType is a global method, not a service, so it is removed from the object space by its
    // declaration. As with the service, this comes before the load.
    kzq::ObjectSpace::Get().RemoveGlobalMethod("VarType(value As Variant) As Int32");
    kzq::test::LoadValuesPlugin(2019.03);
    REALobject s = kzq::StringToVariant(Str("x").get());
    // The property gives the same 8 for a string as VarType gave in the first child.
    EXPECT_EQ(Convert(s, "Type"), "8");
    EXPECT_EQ(Convert(s, "Hash"), "0");
    kzq::ObjectSpace::Unlock(s);
  });
}

TEST(HostObjectsDeathTest, ObjectIsAFollowsInheritance) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    // The test needs a class at one remove from Dictionary. ResolveClasses has to come after the
    // class is added and before an instance of it is made.
    kzq::ObjectSpace::Get().AddClass("SortedDictionary", "Dictionary", 0);
    kzq::ObjectSpace::Get().ResolveClasses();
    auto isA = BindGlobal<bool(REALobject, REALstring)>("TestObjectIsAKZQ(o as object, className as string) as boolean");
    REALobject sorted = kzq::ObjectSpace::Get().NewInstance("SortedDictionary");
    REALobject variant = kzq::Int32ToVariant(1);
    EXPECT_TRUE(isA(sorted, Str("Dictionary").get()));
    // A leading star is accepted in the class name and leaves the answer as it is without one; the
    // next line shows that the object's own class matches in any letter case.
    EXPECT_TRUE(isA(sorted, Str("*Dictionary").get()));
    EXPECT_TRUE(isA(sorted, Str("sorteddictionary").get()));
    EXPECT_FALSE(isA(variant, Str("*Dictionary").get()));
    EXPECT_FALSE(isA(sorted, Str("*MemoryBlock").get()));
    // An unknown class name, a nil object and a nil name all answer false instead of raising an
    // exception.
    EXPECT_FALSE(isA(sorted, Str("NoSuchClass").get()));
    EXPECT_FALSE(isA(nullptr, Str("Dictionary").get()));
    EXPECT_FALSE(isA(sorted, nullptr));
    kzq::ObjectSpace::Unlock(sorted);
    kzq::ObjectSpace::Unlock(variant);
  });
}

// A Dictionary subclass whose Value methods are its own: it answers every
// value with the number 1000 added, so that a method taken from the wrong
// dictionary shows.
REALobject ShiftedValue(REALobject d, REALobject key) {
  // The looked-up value is released once its number is read, and the new variant goes to the
  // caller, who must unlock it. A stored 2 comes back as 1002.
  REALobject plain = kzq::DictionaryLookup(d, key);
  REALobject shifted = kzq::Int32ToVariant(kzq::VariantInt32(plain) + 1000);
  kzq::ObjectSpace::Unlock(plain);
  return shifted;
}

TEST(HostObjectsDeathTest, DictionariesUsedAlternately) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    kzq::ClassInfo* shifted = kzq::ObjectSpace::Get().AddClass("ShiftedDictionary", "Dictionary", 0);
    // Only Value is replaced; SetValue, Key and Count still come from Dictionary, which is why the
    // keys and the count of b are expected unshifted. The function's signature must match the
    // declaration, since the cast hides any difference from the compiler.
    shifted->methods.push_back(
        {"Value(key As Variant) As Variant", "value", reinterpret_cast<void*>(&ShiftedValue), false});
    kzq::ObjectSpace::Get().ResolveClasses();
    const int64_t live = kzq::ObjectSpace::Get().LiveObjects();
    auto make = BindGlobal<REALobject()>("TestNewDictionaryKZQ as Dictionary");
    // One entry point serves every dictionary operation, chosen by name; arguments that an
    // operation does not use are passed as nil.
    auto op = BindGlobal<REALobject(REALobject, REALstring, REALobject, REALobject)>(
        "TestDictionaryKZQ(d as Dictionary, op as string, key as variant, value as variant) as variant");
    {
      REALobject a = make();
      REALobject b = kzq::ObjectSpace::Get().NewInstance("ShiftedDictionary");
      ASSERT_TRUE(kzq::IsDictionary(a));
      for (int32_t i = 0; i < 4; ++i) {
        // Keys are stored in lower case and looked up below in upper case, so "K2" must find the
        // entry of "k2".
        REALobject key = kzq::StringToVariant(Str("k" + std::to_string(i)).get());
        REALobject value = kzq::Int32ToVariant(i);
        op(a, Str("SetValue").get(), key, value);
        op(b, Str("SetValue").get(), key, value);
        kzq::ObjectSpace::Unlock(key);
        kzq::ObjectSpace::Unlock(value);
      }
      for (int32_t i = 0; i < 4; ++i) {
        REALobject key = kzq::StringToVariant(Str("K" + std::to_string(i)).get());
        // The two classes take turns within each round, so a Value method remembered from one and
        // used on the other would fail at once: for i = 2, a must answer 2 and b 1002.
        REALobject fromA = op(a, Str("Value").get(), key, nullptr);
        REALobject fromB = op(b, Str("Value").get(), key, nullptr);
        EXPECT_EQ(kzq::VariantInt32(fromA), i);
        EXPECT_EQ(kzq::VariantInt32(fromB), i + 1000);
        for (REALobject o : {key, fromA, fromB}) kzq::ObjectSpace::Unlock(o);
        REALobject index = kzq::Int32ToVariant(i);
        // Now b is asked before a, which turns the order of the classes round. Keys come back by
        // zero-based index, in the order they were set and in their original spelling.
        REALobject keyOfB = op(b, Str("Key").get(), index, nullptr);
        REALobject keyOfA = op(a, Str("Key").get(), index, nullptr);
        EXPECT_EQ(Take(kzq::VariantString(keyOfA)), "k" + std::to_string(i));
        EXPECT_EQ(Take(kzq::VariantString(keyOfB)), "k" + std::to_string(i));
        for (REALobject o : {index, keyOfA, keyOfB}) kzq::ObjectSpace::Unlock(o);
      }
      REALobject count = op(b, Str("Count").get(), nullptr, nullptr);
      EXPECT_EQ(kzq::VariantInt32(count), 4);
      kzq::ObjectSpace::Unlock(count);
      // A missing key raises the host's own exception.
      REALobject missing = kzq::StringToVariant(Str("none").get());
      try {
        // The exception has to cross from the host through the plug-in to this handler. No value
        // is returned, so only the key is left to unlock.
        op(a, Str("Value").get(), missing, nullptr);
        ADD_FAILURE() << "no exception";
      } catch (const kzq::RuntimeError& e) {
        EXPECT_EQ(e.className(), "KeyNotFoundException");
      }
      kzq::ObjectSpace::Unlock(missing);
      op(a, Str("Forget").get(), nullptr, nullptr);
      kzq::ObjectSpace::Unlock(a);
      kzq::ObjectSpace::Unlock(b);
    }
    EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), live);
  });
}

TEST(HostObjectsDeathTest, DictionariesWithoutMethodsOrClass) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    auto op = BindGlobal<REALobject(REALobject, REALstring, REALobject, REALobject)>(
        "TestDictionaryKZQ(d as Dictionary, op as string, key as variant, value as variant) as variant");
    // An object without the methods: nothing is set, nothing is found, the count is 0.
    REALobject notADictionary = kzq::Int32ToVariant(5);
    REALobject key = kzq::Int32ToVariant(1);
    // The variant is a live object of another class, so the plug-in finds no dictionary methods on
    // it and must neither fail nor raise. Value and Key then answer nil, but Count still returns a
    // variant holding 0, which needs unlocking.
    op(notADictionary, Str("SetValue").get(), key, key);
    EXPECT_EQ(op(notADictionary, Str("Value").get(), key, nullptr), nullptr);
    EXPECT_EQ(op(notADictionary, Str("Key").get(), key, nullptr), nullptr);
    REALobject count = op(notADictionary, Str("Count").get(), nullptr, nullptr);
    EXPECT_EQ(kzq::VariantInt32(count), 0);
    for (REALobject o : {notADictionary, key, count}) kzq::ObjectSpace::Unlock(o);
    EXPECT_EQ(op(nullptr, Str("Value").get(), nullptr, nullptr), nullptr);
  });
}

// Describes a date as one line, beginning with its total seconds and followed by its fields
// without leading zeros. Like Convert, it binds at its first call and so needs the plug-in loaded.
std::string DateText(REALobject date) {
  static auto slot = BindGlobal<REALstring(REALobject)>("TestDateKZQ(d as Date) as string");
  return Take(slot(date));
}

TEST(HostObjectsDeathTest, DatesBySecondsFieldsAndNow) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    auto make = BindGlobal<REALobject(REALstring, double)>("TestNewDateKZQ(mode as string, seconds as double) as Date");
    auto fields = BindGlobal<REALobject(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool)>(
        "TestNewDateFromFieldsKZQ(year as integer, month as integer, day as integer, hour as integer, minute as "
        "integer, second as integer, gmt as boolean) as Date");
    const int64_t live = kzq::ObjectSpace::Get().LiveObjects();
    // 2015-03-01 12:34:56 is 3508058096 seconds after 1904-01-01.
    REALobject bySeconds = make(Str("Seconds").get(), 3508058096.0);
    // Worked through: 1904-01-01 to 2015-03-01 is 40602 days, 40602 x 86400 = 3508012800, and
    // 12:34:56 adds 45296 seconds.
    EXPECT_EQ(DateText(bySeconds), "3508058096 1 2015-3-1 1 12:34:56");
    REALobject gmt = fields(2015, 3, 1, 12, 34, 56, true);
    EXPECT_EQ(kzq::DateGMTOffset(gmt), 0.0);
    EXPECT_EQ(DateText(gmt), "3508058096 1 2015-3-1 1 12:34:56");
    // The last second of a leap day: an error of one second or one day would carry the date into
    // March.
    REALobject local = fields(2016, 2, 29, 23, 59, 59, false);
    // The ten digits of the total seconds are cut off, so only the fields are compared for a date
    // that is not GMT.
    EXPECT_EQ(DateText(local).substr(10), " 1 2016-2-29 1 23:59:59");
    REALobject now = make(Str("Now").get(), 0);
    // An assertion, not an expectation, because the next check reads the date.
    ASSERT_NE(now, nullptr);
    EXPECT_GT(kzq::DateTotalSeconds(now), 3700000000.0);  // after 2021
    EXPECT_EQ(DateText(nullptr), "0 0 0-0-0 0 0:0:0");
    for (REALobject o : {bySeconds, gmt, local, now}) kzq::ObjectSpace::Unlock(o);
    EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), live);
  });
}

// Without its constructors a Date is made from its properties, and NewDate
// gives nil without leaving an object behind. The Integer properties go
// through the accessors' older names here.
TEST(HostObjectsDeathTest, DatesWithoutConstructors) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::Host::Get().Withhold("REALGetPropValueInteger");
    kzq::Host::Get().Withhold("REALSetPropValueInteger");
    kzq::test::LoadValuesPlugin(2019.03);
    // Clearing the methods after the load but before the first date is made leaves the plug-in no
    // constructor to find.
    kzq::ObjectSpace::Get().FindClass("Date")->methods.clear();
    auto make = BindGlobal<REALobject(REALstring, double)>("TestNewDateKZQ(mode as string, seconds as double) as Date");
    auto fields = BindGlobal<REALobject(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool)>(
        "TestNewDateFromFieldsKZQ(year as integer, month as integer, day as integer, hour as integer, minute as "
        "integer, second as integer, gmt as boolean) as Date");
    const int64_t live = kzq::ObjectSpace::Get().LiveObjects();
    EXPECT_EQ(make(Str("Now").get(), 0), nullptr);
    EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), live);
    REALobject gmt = fields(2015, 3, 1, 12, 34, 56, true);
    // The same text as for the date made by the constructor, so both ways of building it must
    // agree in every field.
    EXPECT_EQ(DateText(gmt), "3508058096 1 2015-3-1 1 12:34:56");
    kzq::ObjectSpace::Unlock(gmt);
    EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), live);
  });
}

// A host without the class "Date" makes no dates.
TEST(HostObjectsDeathTest, DatesWithoutTheClass) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    // Renaming is enough to hide the class, since it is looked up by name. Both ways of making a
    // date must then answer nil.
    kzq::ObjectSpace::Get().FindClass("Date")->name = "NotADate";
    auto make = BindGlobal<REALobject(REALstring, double)>("TestNewDateKZQ(mode as string, seconds as double) as Date");
    EXPECT_EQ(make(Str("Now").get(), 0), nullptr);
    EXPECT_EQ(make(Str("Seconds").get(), 10), nullptr);
  });
}

// Plain arithmetic on its argument, with no allocation or lock, so the handler itself is fit to
// run inside a signal handler.
int32_t TwiceInHandler(REALobject, int32_t n) { return 2 * n; }

// The handler of an event is found without allocating or locking, so that a
// plug-in may fire it from a signal handler.
TEST(HostObjectsDeathTest, EventsFireFromASignalHandler) {
  KZQ_EXPECT_IN_CHILD([] {
    kzq::test::LoadValuesPlugin(2019.03);
    // The subclass supplies a handler for the event "Fired"; the base class, instantiated below as
    // well, has none.
    kzq::ObjectSpace::Get().DefineSubclass("AppSignalEvent", "TestSignalEventKZQ",
                                           {{"Fired", reinterpret_cast<void*>(&TwiceInHandler)}});
    auto fire = kzq::Bind<int32_t(REALobject, int32_t)>("TestSignalEventKZQ.FireFromSignal(n as integer) as integer");
    REALobject handled = kzq::ObjectSpace::Get().NewInstance("AppSignalEvent");
    REALobject plain = kzq::ObjectSpace::Get().NewInstance("TestSignalEventKZQ");
    EXPECT_EQ(fire(handled, 21), 42);
    // Without a handler the plug-in answers -2, which cannot be mistaken for the handler's 2 x 21
    // = 42.
    EXPECT_EQ(fire(plain, 21), -2);
    kzq::ObjectSpace::Unlock(handled);
    kzq::ObjectSpace::Unlock(plain);
  });
}

}  // namespace
