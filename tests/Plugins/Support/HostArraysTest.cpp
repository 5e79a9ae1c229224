// The typed array helpers through the test plug-in, at host versions 2007
// (older array record), 2015 (direct access) and 2016 (element procedures),
// each in its own process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildChecks.h"
#include "Host/Arrays.h"
#include "Host/Objects.h"
#include "Host/Variants.h"
#include "ValuesPlugin.h"

namespace {

using kzq::test::BindGlobal;
using kzq::test::References;
using kzq::test::Str;
using kzq::test::Take;

// Runs the plug-in's array functions over number, string, text and object elements, checking
// values, range messages and reference counts. A Slots object binds those functions while its
// members are initialised, so the plug-in must be loaded before one is made; each check function
// therefore creates its own after the test has loaded the plug-in. The check functions hold the
// assertions, and the tests at the end run them in child processes, once per host version and once
// more with the per-type element procedures withheld.
struct Slots {
  // The declared result is an integer array for each family; the family string decides which
  // element type is really created.
  kzq::Slot<REALobject(REALstring, int32_t)> create =
      BindGlobal<REALobject(REALstring, int32_t)>("TestNewArrayKZQ(family as string, upperBound as integer) as integer()");
  kzq::Slot<REALstring(REALobject, REALstring, REALstring, int32_t, REALstring)> scalar =
      BindGlobal<REALstring(REALobject, REALstring, REALstring, int32_t, REALstring)>(
          "TestArrayKZQ(a() as integer, family as string, op as string, index as integer, value as string) as string");
  kzq::Slot<REALstring(REALobject, REALstring, int32_t, REALstring)> strings =
      BindGlobal<REALstring(REALobject, REALstring, int32_t, REALstring)>(
          "TestStringArrayKZQ(a() as string, op as string, index as integer, value as string) as string");
  kzq::Slot<REALobject(REALobject, REALstring, int32_t, REALobject)> objects =
      BindGlobal<REALobject(REALobject, REALstring, int32_t, REALobject)>(
          "TestObjectArrayKZQ(a() as object, op as string, index as integer, value as object) as object");

  // Values travel as text in both directions, so one plug-in signature serves integers of every
  // width as well as floating point numbers.
  std::string Scalar(REALobject a, const std::string& family, const std::string& op, int32_t index = 0,
                     const std::string& value = "") {
    return Take(scalar(a, Str(family).get(), Str(op).get(), index, Str(value).get()));
  }
  // The text of the OutOfBoundsException an operation raises, or "none".
  template <typename F>
  static std::string Raised(F&& f) {
    // Only the host's RuntimeError is turned into text; another kind of exception passes through
    // and fails the test.
    try {
      f();
    } catch (const kzq::RuntimeError& e) {
      return e.className() + ": " + e.message();
    }
    return "none";
  }
};

// Element families the plug-in creates and reads: value written, value read
// back, and whether the family has Get and Insert.
struct Family {
  const char* name;
  // The element type code the host must report. Integer and Int32 share one code although they are
  // separate families in the plug-in.
  int32_t code;
  const char* value;
  // Left empty for families without Get, where the stored element is compared with the written
  // value instead.
  const char* read;
  bool get;
  bool insert;
};
// Most integers lie at the edge of their type, so a wrong width or sign changes the text. 2.5 and
// -0.25 have exact binary forms and come back unchanged even as Single.
const Family kFamilies[] = {
    {"Integer", kzq::kArrayInteger, "-7", "-7", true, true},
    {"Int32", kzq::kArrayInteger, "-2147483648", "-2147483648", true, false},
    {"Int64", kzq::kArrayInt64, "-9000000000000000000", "-9000000000000000000", true, true},
    {"UInt64", kzq::kArrayUInt64, "18446744073709551615", "18446744073709551615", true, true},
    {"Double", kzq::kArrayDouble, "2.5", "2.5", true, true},
    {"Single", kzq::kArraySingle, "-0.25", "-0.25", true, true},
    {"UInt32", kzq::kArrayUInt32, "4294967295", "4294967295", true, true},
    {"UInt16", kzq::kArrayUInt16, "65535", "65535", true, true},
    {"Int16", kzq::kArrayInt16, "-32768", "-32768", true, false},
    {"Boolean", kzq::kArrayBoolean, "1", "1", true, false},
    {"Int8", kzq::kArrayInt8, "-128", "", false, false},
    {"UInt8", kzq::kArrayUInt8, "255", "", false, false},
};

// Takes one array per family through creation, writing, reading, insertion and both range errors.
// The version only decides whether direct access to the elements is expected.
void ScalarFamilies(double version) {
  Slots s;
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.name);
    // An upper bound of 2 means three elements, at indexes 0 to 2.
    REALobject a = s.create(Str(f.name).get(), 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kzq::ArrayElementTypeOf(a), f.code);
    EXPECT_EQ(s.Scalar(a, f.name, "UBound"), "2");
    // Direct access ends with host version 2016, but the upper bound asked for in the next check
    // must be right either way.
    EXPECT_EQ(s.Scalar(a, f.name, "Direct"), version < 2016 ? "yes" : "no");
    EXPECT_EQ(s.Scalar(a, f.name, "DirectUBound"), "2");
    s.Scalar(a, f.name, "Set", 1, f.value);
    if (f.get) {
      EXPECT_EQ(s.Scalar(a, f.name, "Get", 1), f.read);
      // The untouched neighbour must still hold its initial zero, so a write that is too wide or
      // lands on the wrong index shows up.
      EXPECT_EQ(s.Scalar(a, f.name, "Get", 0), "0");
    } else {
      // Without a plug-in Get the element is read through the host, into a variable of its own
      // type, and then widened for the comparison.
      int64_t stored = 0;
      if (f.code == kzq::kArrayInt8) {
        int8_t v = 0;
        EXPECT_TRUE(kzq::ArrayRead(a, 1, &v));
        stored = v;
      } else {
        uint8_t v = 0;
        EXPECT_TRUE(kzq::ArrayRead(a, 1, &v));
        stored = v;
      }
      EXPECT_EQ(std::to_string(stored), f.value);
    }
    if (f.insert) {
      // Inserting at 0 shifts the rest up: the value written at index 1 is now at 2, and the upper
      // bound grows from 2 to 3.
      s.Scalar(a, f.name, "Insert", 0, "3");
      EXPECT_EQ(s.Scalar(a, f.name, "UBound"), "3");
      EXPECT_EQ(s.Scalar(a, f.name, "Get", 0), "3");
      EXPECT_EQ(s.Scalar(a, f.name, "Get", 2), f.read);
      EXPECT_EQ(s.Scalar(a, f.name, "DirectUBound"), "3");
    }
    // The bound depends on whether an insert took place. For Integer it is 3, so index 4 gives
    // "Range is 0 to 3, but value is 4."
    const int32_t ubound = kzq::ArrayUpperBound(a);
    const std::string range = "Range is 0 to " + std::to_string(ubound) + ", but value is ";
    // Families without Get have their range check tested through Set, which is why a value is
    // passed along in both calls.
    const std::string op = f.get ? "Get" : "Set";
    // The two spaces after "index" belong to the message: the method name that could stand between
    // them is empty.
    EXPECT_EQ(Slots::Raised([&] { s.Scalar(a, f.name, op, ubound + 1, "1"); }),
              "OutOfBoundsException: Parameter index  is too big. " + range + std::to_string(ubound + 1) + ".");
    EXPECT_EQ(Slots::Raised([&] { s.Scalar(a, f.name, op, -1, "1"); }),
              "OutOfBoundsException: Parameter index  is too small. " + range + "-1.");
    kzq::ObjectSpace::Unlock(a);
  }
  // Colors are written by the host and read by the plug-in.
  REALobject colors = s.create(Str("Color").get(), 0);
  ASSERT_NE(colors, nullptr);
  // The element type is spelled out because the host writes a color as an unsigned 32-bit number.
  EXPECT_TRUE(kzq::ArrayWrite<uint32_t>(colors, 0, 0x00FF8000u));
  EXPECT_EQ(s.Scalar(colors, "Color", "Get", 0), std::to_string(0x00FF8000u));
  kzq::ObjectSpace::Unlock(colors);
}

void IntegerItemsAndNil() {
  Slots s;
  // An upper bound of -1 creates an empty array, so the two appends bring it to 1.
  REALobject a = s.create(Str("Integer").get(), -1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(s.Scalar(a, "Integer", "UBound"), "-1");
  // Append takes no notice of the index: both calls pass 0, yet 20 ends up at index 1, behind 10.
  s.Scalar(a, "Integer", "Append", 0, "10");
  s.Scalar(a, "Integer", "Append", 0, "20");
  EXPECT_EQ(s.Scalar(a, "Integer", "UBound"), "1");
  EXPECT_EQ(s.Scalar(a, "Integer", "Item", 1), "20");
  EXPECT_EQ(Slots::Raised([&] { s.Scalar(a, "Integer", "Item", 2); }),
            "OutOfBoundsException: Parameter index  is too big. Range is 0 to 1, but value is 2.");
  kzq::ObjectSpace::Unlock(a);
  // A nil array is empty: upper bound -1, appending does nothing, a read raises.
  for (const char* family : {"Integer", "String", "Object", "Text", "Double"}) {
    EXPECT_EQ(s.Scalar(nullptr, family, "UBound"), "-1") << family;
  }
  EXPECT_EQ(Slots::Raised([&] { s.Scalar(nullptr, "Integer", "Append", 0, "1"); }), "none");
  EXPECT_EQ(Slots::Raised([&] { s.strings(nullptr, Str("Append").get(), 0, Str("x").get()); }), "none");
  EXPECT_EQ(Slots::Raised([&] { s.Scalar(nullptr, "Integer", "Get", 0); }), "none");
}

// Follows the reference counts of two strings through replacement, reading, failed writes and the
// end of the array. The test holds one reference to each itself, so a count of 2 means that the
// array holds one too.
void StringElements() {
  Slots s;
  const int64_t before = kzq::LiveStrings();
  {
    REALobject a = s.create(Str("String").get(), 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kzq::ArrayElementTypeOf(a), kzq::kArrayString);
    kzq::StringRef first = Str("first"), second = Str("second");
    s.strings(a, Str("Set").get(), 0, first.get());
    EXPECT_EQ(References(first.get()), 2);
    s.strings(a, Str("Set").get(), 0, second.get());
    EXPECT_EQ(References(first.get()), 1);  // the replaced string released exactly once
    EXPECT_EQ(References(second.get()), 2);
    // Storing the string that is already there must leave the count alone: a lock without a
    // release would give 3, a release without a lock 1.
    s.strings(a, Str("Set").get(), 0, second.get());  // the same string again
    EXPECT_EQ(References(second.get()), 2);
    {
      // StringRef takes over the returned reference and gives it up at the closing brace. Get and
      // Item each add one, so the count goes from 2 to 3 to 4 and back to 2.
      kzq::StringRef got(s.strings(a, Str("Get").get(), 0, nullptr));  // owned by the caller
      EXPECT_EQ(got.get(), second.get());
      EXPECT_EQ(References(second.get()), 3);
      kzq::StringRef item(s.strings(a, Str("Item").get(), 0, nullptr));
      EXPECT_EQ(item.get(), second.get());
      EXPECT_EQ(References(second.get()), 4);
    }
    EXPECT_EQ(References(second.get()), 2);
    EXPECT_EQ(Take(s.strings(a, Str("Get").get(), 1, nullptr)), "");  // nil element
    s.strings(a, Str("Set").get(), 0, nullptr);
    EXPECT_EQ(References(second.get()), 1);
    // Three elements plus one appended and one inserted make five, hence the upper bound of 4 with
    // "zero" at the front and "last" at the end.
    s.strings(a, Str("Append").get(), 0, Str("last").get());
    s.strings(a, Str("Insert").get(), 0, Str("zero").get());
    EXPECT_EQ(s.Scalar(a, "String", "UBound"), "4");
    EXPECT_EQ(Take(s.strings(a, Str("Item").get(), 0, nullptr)), "zero");
    EXPECT_EQ(Take(s.strings(a, Str("Get").get(), 4, nullptr)), "last");
    EXPECT_EQ(Slots::Raised([&] { s.strings(a, Str("Get").get(), 5, nullptr); }),
              "OutOfBoundsException: Parameter index  is too big. Range is 0 to 4, but value is 5.");
    // A write that is refused must not keep a reference to its value, which the count of 1 below
    // confirms.
    EXPECT_EQ(Slots::Raised([&] { s.strings(a, Str("Set").get(), -1, first.get()); }),
              "OutOfBoundsException: Parameter index  is too small. Range is 0 to 4, but value is -1.");
    EXPECT_EQ(References(first.get()), 1);
    kzq::ObjectSpace::Unlock(a);
  }
  // Checked outside the block, once the array is unlocked and the local references are gone, so a
  // leaked string shows as a higher count.
  EXPECT_EQ(kzq::LiveStrings(), before);
}

// Does for texts what StringElements does for strings, but judges ownership by the number of live
// texts instead of by single reference counts.
void TextElements() {
  auto texts = BindGlobal<void*(REALobject, REALstring, int32_t, void*)>(
      "TestTextArrayKZQ(a() as text, op as string, index as integer, value as text) as text");
  Slots s;
  const int64_t before = kzq::LiveTexts();
  {
    REALobject a = s.create(Str("Text").get(), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kzq::ArrayElementTypeOf(a), kzq::kArrayText);
    REALtext first = kzq::NewText("first"), second = kzq::NewText("second");
    texts(a, Str("Set").get(), 0, first);
    texts(a, Str("Set").get(), 0, second);
    kzq::UnlockText(first);  // the array released it: it is gone now
    // Only the second text may be left. If the array had kept the replaced one, two would still be
    // alive.
    EXPECT_EQ(kzq::LiveTexts(), before + 1);
    auto got = static_cast<REALtext>(texts(a, Str("Get").get(), 0, nullptr));
    EXPECT_EQ(got, second);
    EXPECT_EQ(kzq::TextBytes(got), "second");
    // Get hands out a reference of its own, which the caller must release or the final count is
    // one too high.
    kzq::UnlockText(got);
    texts(a, Str("Append").get(), 0, second);
    // With one text appended and nil inserted in front, the array holds nil, second, second.
    texts(a, Str("Insert").get(), 0, nullptr);
    EXPECT_EQ(s.Scalar(a, "Text", "UBound"), "2");
    EXPECT_EQ(texts(a, Str("Get").get(), 0, nullptr), nullptr);
    EXPECT_EQ(Slots::Raised([&] { texts(a, Str("Get").get(), 3, nullptr); }),
              "OutOfBoundsException: Parameter index  is too big. Range is 0 to 2, but value is 3.");
    kzq::UnlockText(second);
    kzq::ObjectSpace::Unlock(a);
  }
  EXPECT_EQ(kzq::LiveTexts(), before);
}

// Checks that object elements are locked when stored and released when replaced or when the array
// ends. Variants serve as the objects because they are easy to make.
void ObjectElements() {
  Slots s;
  const int64_t before = kzq::ObjectSpace::Get().LiveObjects();
  {
    REALobject a = s.create(Str("Object").get(), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kzq::ArrayElementTypeOf(a), kzq::kArrayObject);
    REALobject one = kzq::Int32ToVariant(1), two = kzq::Int32ToVariant(2);
    s.objects(a, Str("Set").get(), 0, one);
    EXPECT_EQ(References(one), 2);
    s.objects(a, Str("Set").get(), 0, two);
    EXPECT_EQ(References(one), 1);
    REALobject got = s.objects(a, Str("Get").get(), 0, nullptr);
    EXPECT_EQ(got, two);
    // One reference each for the test, the array and the result of Get.
    EXPECT_EQ(References(two), 3);
    kzq::ObjectSpace::Unlock(got);
    s.objects(a, Str("Append").get(), 0, one);
    EXPECT_EQ(s.Scalar(a, "Object", "UBound"), "1");
    REALobject item = s.objects(a, Str("Item").get(), 1, nullptr);
    EXPECT_EQ(item, one);
    kzq::ObjectSpace::Unlock(item);
    // The order is now nil, two, one, so index 3 is the first one out of range.
    s.objects(a, Str("Insert").get(), 0, nullptr);
    EXPECT_EQ(s.objects(a, Str("Item").get(), 0, nullptr), nullptr);
    EXPECT_EQ(Slots::Raised([&] { s.objects(a, Str("Item").get(), 3, nullptr); }),
              "OutOfBoundsException: Parameter index  is too big. Range is 0 to 2, but value is 3.");
    kzq::ObjectSpace::Unlock(a);
    // The end of the array releases its elements, leaving just the test's own references, which
    // are given up next.
    EXPECT_EQ(References(one), 1);
    EXPECT_EQ(References(two), 1);
    kzq::ObjectSpace::Unlock(one);
    kzq::ObjectSpace::Unlock(two);
  }
  EXPECT_EQ(kzq::ObjectSpace::Get().LiveObjects(), before);
}

// The parameter is the host version that the plug-in is loaded with.
class HostArrays : public ::testing::TestWithParam<double> {};

TEST_P(HostArrays, ScalarFamilies) {
  const double v = GetParam();
  KZQ_EXPECT_IN_CHILD([v] {
    // Loading must come first, because ScalarFamilies binds its slots straight away.
    kzq::test::LoadValuesPlugin(v);
    ScalarFamilies(v);
  });
}

TEST_P(HostArrays, IntegerItemsAndNilArrays) {
  const double v = GetParam();
  KZQ_EXPECT_IN_CHILD([v] {
    kzq::test::LoadValuesPlugin(v);
    IntegerItemsAndNil();
  });
}

TEST_P(HostArrays, StringElementsAreLockedAndReleased) {
  const double v = GetParam();
  KZQ_EXPECT_IN_CHILD([v] {
    kzq::test::LoadValuesPlugin(v);
    StringElements();
  });
}

TEST_P(HostArrays, TextElementsAreLockedAndReleased) {
  const double v = GetParam();
  KZQ_EXPECT_IN_CHILD([v] {
    kzq::test::LoadValuesPlugin(v);
    TextElements();
  });
}

TEST_P(HostArrays, ObjectElementsAreLockedAndReleased) {
  const double v = GetParam();
  KZQ_EXPECT_IN_CHILD([v] {
    kzq::test::LoadValuesPlugin(v);
    ObjectElements();
  });
}

// Without the per-type procedures the generic ones serve.
TEST(HostArraysDeathTest, FallBackOnTheGenericElementProcedures) {
  KZQ_EXPECT_IN_CHILD([] {
    for (const char* type : {"Integer", "Int64", "String", "Text", "Object", "Double", "Boolean"}) {
      for (const char* op : {"Get", "Set", "Insert"}) {
        // Builds names such as PluginInt64ArrayGetProc. They are withheld before the plug-in is
        // loaded, so it meets a host that lacks them from the start.
        kzq::Host::Get().Withhold(std::string("Plugin") + type + "Array" + op + "Proc");
      }
    }
    kzq::test::LoadValuesPlugin(2016);
    ScalarFamilies(2016);
    StringElements();
    TextElements();
    ObjectElements();
  });
}

INSTANTIATE_TEST_SUITE_P(Versions, HostArrays, ::testing::Values(2007.0, 2015.0, 2016.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // The cast drops the fraction, giving names such as Host2007;
                           // std::to_string on the double would add a dot, which GoogleTest does
                           // not accept in a test name.
                           return "Host" + std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
