// Library values as host values for plug-in calls, and back.
#include <gtest/gtest.h>

#include "Host/Arrays.h"
#include "Host/Dates.h"
#include "Host/Objects.h"
#include "Host/Variants.h"
#include "Library/HostValues.h"

namespace {

using namespace kzq;

// The leap day and the offset of two hours would expose a conversion that goes wrong over the
// calendar or drops the zone.
TEST(HostValuesTest, DatesKeepTheirMomentAndZone) {
  auto d = New<Date>(2016, 2, 29, 13, 45, 10, 2.0);
  // Taken after d is made, so the difference at the end comes from the conversions alone.
  const int64_t before = Runtime::HostObjectCount();
  REALobject host = ToHostDate(d);
  ASSERT_NE(host, nullptr);
  EXPECT_DOUBLE_EQ(DateTotalSeconds(host), d->TotalSeconds());
  EXPECT_DOUBLE_EQ(DateGMTOffset(host), 2.0);
  EXPECT_EQ(DateFieldsOf(host).day, 29);
  Ref<Date> back = FromHostDate(host);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->SQLDateTime(), d->SQLDateTime());
  EXPECT_DOUBLE_EQ(back->GMTOffset(), 2.0);
  // The caller owns the reference from ToHostDate; this one Unlock has to bring the count back,
  // with the converted Date still in use.
  ObjectSpace::Unlock(host);
  EXPECT_EQ(Runtime::HostObjectCount(), before);
  EXPECT_EQ(ToHostDate(nullptr), nullptr);
}

TEST(HostValuesTest, VariantsRoundTrip) {
  // 1 << 40 does not fit in 32 bits, so a value cut on the way would not compare equal; the text
  // has a character of two bytes.
  const Variant cases[] = {Variant(int32_t(-5)), Variant(int64_t(1) << 40), Variant(2.5), Variant(true),
                           Variant(Color(1, 2, 3)), Variant("t\xC3\xA9xt")};
  const int64_t before = Runtime::HostObjectCount();
  for (const Variant& v : cases) {
    REALobject host = ToHostVariant(v);
    ASSERT_NE(host, nullptr);
    Variant back = FromHostVariant(host);
    EXPECT_EQ(back.Type(), v.Type());
    EXPECT_TRUE(back.Equals(v)) << v.StringValue().ToUTF8();
    ObjectSpace::Unlock(host);
  }
  REALobject date = ToHostVariant(Variant(New<Date>(2016, 1, 31, 0, 0, 0, 0.0)));
  EXPECT_EQ(FromHostVariant(date).DateValue()->SQLDate(), String("2016-01-31"));
  ObjectSpace::Unlock(date);
  EXPECT_EQ(Runtime::HostObjectCount(), before) << "nothing left alive";
  // An empty Variant has no host object: it becomes a null pointer, so there is nothing to unlock.
  EXPECT_EQ(ToHostVariant(Variant()), nullptr);
}

TEST(HostValuesTest, BooleanArraysHoldEachElementAndReachTheHost) {
  auto flags = New<Array<bool>>(std::initializer_list<bool>{true, false, true});
  flags->Set(1, true);
  // At gives something that can be assigned to, although a packed bool has no address of its own.
  // After Set, this and Append, the elements are true, true, false, true.
  flags->At(2) = false;
  flags->Append(true);
  EXPECT_EQ(flags->Ubound(), 3);
  EXPECT_EQ(flags->ElementType(), VarType::kBoolean);
  EXPECT_EQ(flags->ElementAsVariant(1).Type(), VarType::kBoolean);
  std::vector<bool> seen(flags->begin(), flags->end());
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(New<Array<bool>>(std::vector<bool>{false, true})->At(1), true);
  REALobject a = ToHostArray(flags);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ArrayUpperBound(a), 3);
  // Starts at 1 so that the 0 expected below must have come from ArrayRead.
  RBBoolean third = 1;
  ASSERT_TRUE(ArrayRead<RBBoolean>(a, 2, &third));
  EXPECT_EQ(third, 0);
  ObjectSpace::Unlock(a);
}

TEST(HostValuesTest, ArraysBecomeHostArraysInVariants) {
  auto ints = New<Array<int32_t>>(std::initializer_list<int32_t>{5, 7});
  auto strings = New<Array<String>>(std::initializer_list<String>{"a", "bc"});
  // The second element is Nil on purpose: it has to arrive as a null pointer and keep its place in
  // the array.
  auto dates = New<Array<Ref<Date>>>(std::initializer_list<Ref<Date>>{New<Date>(), nullptr});
  const int64_t before = Runtime::HostObjectCount();
  {
    REALobject a = ToHostArray(ints);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ArrayUpperBound(a), 1);
    int32_t second = 0;
    ASSERT_TRUE(ArrayRead<int32_t>(a, 1, &second));
    EXPECT_EQ(second, 7);
    ObjectSpace::Unlock(a);
  }
  {
    REALobject a = ToHostArray(strings);
    REALstring s = nullptr;
    ASSERT_TRUE(ArrayRead<REALstring>(a, 1, &s));
    EXPECT_EQ(StringBytes(s), "bc");
    ObjectSpace::Unlock(a);
  }
  {
    // The Variant holds an array, so the host variant wraps a host array, which VariantObject
    // takes out again.
    REALobject v = ToHostVariant(Variant(dates));
    REALobject a = VariantObject(v);
    ASSERT_TRUE(IsArray(a));
    REALobject first = nullptr, second = nullptr;
    ASSERT_TRUE(ArrayRead<REALobject>(a, 0, &first));
    ASSERT_TRUE(ArrayRead<REALobject>(a, 1, &second));
    EXPECT_TRUE(IsDate(first));
    EXPECT_EQ(second, nullptr);
    // The array and the variant are unlocked, the elements read from the array are not; with that
    // the count below has to be back where it began.
    ObjectSpace::Unlock(a);
    ObjectSpace::Unlock(v);
  }
  EXPECT_EQ(Runtime::HostObjectCount(), before);
}

}  // namespace
