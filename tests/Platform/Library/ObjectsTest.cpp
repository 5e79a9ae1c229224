// The object model: the live-object registry over library and plug-in
// objects, type records, reflected properties, weak references, variants
// and dictionaries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "Library/Array.h"
#include "Library/Date.h"
#include "Library/Dictionary.h"
#include "Library/Introspection.h"
#include "Library/MemoryBlock.h"
#include "Library/RuntimeExceptions.h"
#include "Library/RuntimeObjects.h"
#include "TestFolder.h"

namespace {

using namespace kzq;

class Widget : public Object {
  KZQ_OBJECT(Widget, Object)
  String Name = "widget";
  // Ratio is computed from this, so the default 3 gives 3 / 2.0 = 1.5, the value the reflection
  // test expects.
  int32_t Count = 3;
  bool Flag = true;
  Ref<Date> Born;
  double Ratio() const { return Count / 2.0; }
};
// The order here is the order in which GetProperties lists them. Ratio has no field behind it and
// is read by calling the method.
KZQ_DEFINE_TYPE(Widget, "ObjectsTest.Widget", KZQ_PROPERTY(Name), KZQ_PROPERTY(Count), KZQ_PROPERTY(Flag),
                KZQ_PROPERTY(Born), KZQ_GETTER("Ratio", Ratio))

class Gizmo : public Widget {
  KZQ_OBJECT(Gizmo, Widget)
  int64_t Serial = 1234567890123;
};
// Only Serial is named; Widget's five properties come from the base and are listed ahead of it.
KZQ_DEFINE_TYPE(Gizmo, "ObjectsTest.Gizmo", KZQ_PROPERTY(Serial))

class ObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::LoadLibraryTestPlugin(); }
  static Ref<HostObject> NewGadget() { return HostObject::NewInstance("TestGadgetKZQ"); }
};

// Counts the live objects per class by walking the registry and keying on the address of the type
// record. An object counts under its own class only, not under its bases.
std::map<const Introspection::TypeInfo*, int> CountByType() {
  std::map<const Introspection::TypeInfo*, int> counts;
  Runtime::ObjectIterator it;
  while (it.MoveNext()) ++counts[Introspection::GetType(it.Current()).get()];
  return counts;
}

TEST_F(ObjectsTest, RegistryCountsLibraryAndPluginObjectsAlike) {
  // Other objects may already be alive, such as type records, so the checks use differences from
  // these two starting counts.
  const int64_t library = Runtime::LibraryObjectCount();
  const int64_t host = Runtime::HostObjectCount();
  {
    auto a = New<Widget>();
    auto b = New<Widget>();
    auto c = New<Gizmo>();
    auto g1 = NewGadget();
    auto g2 = NewGadget();
    ASSERT_TRUE(g1 && g2);
    // Two Widgets and a Gizmo make three library objects; the two gadgets count only on the host
    // side, for five in total.
    EXPECT_EQ(Runtime::LibraryObjectCount(), library + 3);
    EXPECT_EQ(Runtime::HostObjectCount(), host + 2);
    EXPECT_EQ(Runtime::ObjectCount(), library + host + 5);
    // A second handle of a host object is the same handle and no new object.
    EXPECT_EQ(HostObject::For(g1->Handle()), g1);
    EXPECT_EQ(Runtime::ObjectCount(), library + host + 5);
  }
  // The block has released its references, so both counts must be back where they began.
  EXPECT_EQ(Runtime::LibraryObjectCount(), library);
  EXPECT_EQ(Runtime::HostObjectCount(), host);
}

TEST_F(ObjectsTest, SnapshotListsObjectsByTheirTypeInfo) {
  auto a = New<Widget>();
  auto b = New<Widget>();
  auto c = New<Gizmo>();
  auto g1 = NewGadget();
  auto g2 = NewGadget();
  // Making one before the walk ensures that the walk meets at least one TypeInfo object, which the
  // last check relies on.
  Introspection::GetType(a);  // type records are made on first use
  auto counts = CountByType();
  const auto* widgetType = Introspection::GetType(a).get();
  EXPECT_EQ(widgetType, Introspection::GetType(b).get()) << "one record per class";
  // The Gizmo is also a Widget but is counted under its own record, so this is 2 and not 3.
  EXPECT_EQ(counts[widgetType], 2) << "a subclass is not its base";
  EXPECT_EQ(counts[Introspection::GetType(c).get()], 1);
  const auto* gadgetType = Introspection::GetType(Ref<Object>(g1)).get();
  EXPECT_EQ(counts[gadgetType], 2);
  EXPECT_EQ(gadgetType->FullName(), String("TestGadgetKZQ"));
  EXPECT_EQ(widgetType->FullName(), String("ObjectsTest.Widget"));
  EXPECT_EQ(widgetType->Name(), String("Widget"));
  EXPECT_TRUE(Introspection::GetType(c)->IsSubclassOf(*widgetType));
  // The type records are objects too, of the introspection classes.
  EXPECT_EQ(Introspection::GetType(Ref<Object>(Introspection::GetType(a)))->FullName(), String("Introspection.TypeInfo"));
  // Only a lower bound is certain, since the number of records depends on which classes have been
  // inspected so far.
  EXPECT_GE(counts[&Introspection::TypeInfo::StaticType()], 1);
}

TEST_F(ObjectsTest, ObjectCountMatchesTheRegistryWalk) {
  auto a = New<Widget>();
  auto g = NewGadget();
  Widget onStack;  // registered while it lives, never deleted by a reference
  // The count is taken before the snapshot and nothing is created in between, so the two must
  // agree exactly.
  const int64_t count = Runtime::ObjectCount();
  std::vector<Ref<Object>> snapshot = Runtime::Snapshot();
  EXPECT_EQ(int64_t(snapshot.size()), count);
  bool sawStack = false;
  for (const auto& o : snapshot) sawStack = sawStack || o.get() == &onStack;
  EXPECT_TRUE(sawStack);
  // The snapshot holds references, one of them to the stack object. They must be dropped before
  // onStack leaves scope, and its count then returns to 1.
  snapshot.clear();
  EXPECT_EQ(onStack.RetainCount(), 1);
}

TEST_F(ObjectsTest, WeakRefTurnsNilWhenItsObjectDies) {
  struct Case {
    const char* name;
    // The table holds functions rather than objects, because a reference kept in the table would
    // stop the object from dying.
    std::function<Ref<Object>()> make;
  };
  const Case cases[] = {
      {"library object", [] { return Ref<Object>(New<Widget>()); }},
      {"plug-in object", [] { return Ref<Object>(NewGadget()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<Object> o = c.make();
    // The count includes o. With n objects here, the WeakRef makes n + 1, and the death of o
    // brings it back to n.
    const int64_t before = Runtime::ObjectCount();
    auto weak = New<WeakRef>(o);
    EXPECT_EQ(weak->Value(), o);
    o = nullptr;
    EXPECT_TRUE(weak->Value().IsNil());
    EXPECT_EQ(Runtime::ObjectCount(), before) << "the weak reference did not keep it; only the WeakRef was added";
  }
}

TEST_F(ObjectsTest, ReflectedPropertiesGiveNamesAndValues) {
  auto g = New<Gizmo>();
  g->Born = New<Date>(2016, 1, 31, 23, 59, 7);
  auto props = Introspection::GetType(g)->GetProperties();
  std::vector<std::string> names;
  for (const auto& p : props) names.push_back(p->Name().ToUTF8());
  // The base's properties come first, in declared order, followed by the subclass's own. The
  // indexes below rely on this.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Count", "Flag", "Born", "Ratio", "Serial"}));
  EXPECT_EQ(props[0]->Value(g).StringValue(), String("widget"));
  EXPECT_EQ(props[1]->Value(g).Type(), VarType::kInteger);
  EXPECT_EQ(props[1]->Value(g).IntegerValue(), 3);
  EXPECT_EQ(props[2]->Value(g).Type(), VarType::kBoolean);
  EXPECT_EQ(props[3]->Value(g).Type(), VarType::kDate);
  // The property gives the very Date that was assigned, not a copy with the same time.
  EXPECT_EQ(props[3]->Value(g).DateValue(), g->Born);
  EXPECT_DOUBLE_EQ(props[4]->Value(g).DoubleValue(), 1.5);
  EXPECT_EQ(props[5]->Value(g).Int64Value(), 1234567890123);
  // Read from an object of another class, or from nil.
  auto other = New<Date>();
  // Serial belongs to Gizmo, so reading it from a Date is refused by a cast error instead of
  // reading foreign memory. A nil object raises its own exception.
  EXPECT_THROW(props[5]->Value(other), IllegalCastException);
  EXPECT_THROW(props[0]->Value(nullptr), NilObjectException);
}

TEST_F(ObjectsTest, PluginObjectPropertiesAreReadThroughTheHost) {
  auto g = NewGadget();
  auto props = Introspection::GetType(Ref<Object>(g))->GetProperties();
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0]->Name(), String("Count"));
  EXPECT_EQ(props[0]->Value(g).IntegerValue(), 7);
  EXPECT_DOUBLE_EQ(props[1]->Value(g).DoubleValue(), 0.5);
  // A try block is used instead of EXPECT_THROW so that the message and the error number can be
  // checked as well.
  try {
    props[2]->Value(g);
    // Reached only if the getter returns normally, which fails the test.
    FAIL() << "the getter raises";
  } catch (const IOException& e) {
    EXPECT_EQ(e.Message(), String("the gadget is broken"));
    EXPECT_EQ(e.ErrorNumber(), 5);
  }
}

TEST_F(ObjectsTest, VariantHashAndDictionaryKeysGoByIdentity) {
  auto a = New<Widget>();
  auto b = New<Widget>();  // equal fields, another object
  auto g = NewGadget();
  EXPECT_EQ(VariantHash(Variant(a)), VariantHash(Variant(a)));
  EXPECT_NE(VariantHash(Variant(a)), VariantHash(Variant(b)));
  auto d = New<Dictionary>();
  d->SetValue(Variant(a), Variant(int32_t(1)));
  d->SetValue(Variant(b), Variant(int32_t(2)));
  d->SetValue(Variant(g), Variant(int32_t(3)));
  // The host handle leads back to g, so this replaces the value 3 with 4 and adds no entry. The
  // count stays at 3.
  d->SetValue(Variant(HostObject::For(g->Handle())), Variant(int32_t(4)));  // the same plug-in object
  EXPECT_EQ(d->Count(), 3);
  EXPECT_EQ(d->Value(Variant(a)).IntegerValue(), 1);
  EXPECT_EQ(d->Value(Variant(b)).IntegerValue(), 2);
  EXPECT_EQ(d->Value(Variant(g)).IntegerValue(), 4);
}

TEST_F(ObjectsTest, VariantTypeCodes) {
  struct Case {
    Variant v;
    int32_t type;
  };
  // An array's code is kArray plus the code of its element type. A typed reference that is nil
  // gives kNil, not kObject.
  const Case cases[] = {
      {Variant(), VarType::kNil},
      {Variant(int32_t(5)), VarType::kInteger},
      {Variant(int64_t(5)), VarType::kLong},
      {Variant(1.5f), VarType::kSingle},
      {Variant(1.5), VarType::kDouble},
      {Variant(Currency{15000}), VarType::kCurrency},
      {Variant(New<Date>()), VarType::kDate},
      {Variant("text"), VarType::kString},
      {Variant(New<Widget>()), VarType::kObject},
      {Variant(true), VarType::kBoolean},
      {Variant(Color(255, 0, 128)), VarType::kColor},
      {Variant(New<Array<int32_t>>()), VarType::kArray + VarType::kInteger},
      {Variant(New<Array<String>>()), VarType::kArray + VarType::kString},
      {Variant(Ref<Widget>()), VarType::kNil},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.Type(), c.type);
    // Array codes start at kArray and the plain codes lie below it, so one comparison tells them
    // apart.
    EXPECT_EQ(VariantIsArray(c.v), c.type >= VarType::kArray);
  }
  auto ints = New<Array<int32_t>>(std::initializer_list<int32_t>{5, 7});
  EXPECT_EQ(VariantGetArrayElementType(Variant(ints)), VarType::kInteger);
  EXPECT_EQ(ints->ElementAsVariant(1).IntegerValue(), 7);
  // A variant that holds 0 is not nil; objects have no text form.
  EXPECT_FALSE(Variant(int32_t(0)).IsNil());
  EXPECT_EQ(VariantToString(Variant(int32_t(0))), String("0"));
  // An object has no text to give, so the conversion raises instead of returning an empty string.
  EXPECT_THROW(VariantToString(Variant(New<Widget>())), TypeMismatchException);
  // The digits are a leading 00, then red 255 as FF, green 0 as 00 and blue 128 as 80.
  EXPECT_EQ(VariantToString(Variant(Color(255, 0, 128))), String("&h00FF0080"));
}

TEST_F(ObjectsTest, DictionaryKeysAndLookups) {
  auto d = New<Dictionary>();
  d->SetValue("Key", "a");
  d->SetValue(int32_t(1), "one");
  d->SetValue(2.0, "two");
  EXPECT_EQ(d->Value("KEY").StringValue(), String("a")) << "text keys ignore letter case";
  EXPECT_EQ(d->Value(1.0).StringValue(), String("one")) << "numbers compare by value";
  EXPECT_EQ(d->Value(int64_t(2)).StringValue(), String("two"));
  EXPECT_EQ(d->Lookup("absent", int32_t(9)).IntegerValue(), 9);
  EXPECT_THROW(d->Value("absent"), KeyNotFoundException);
  // Three keys have the indexes 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(d->Key(3), OutOfBoundsException);
  std::vector<Variant> keys = d->Keys();
  ASSERT_EQ(keys.size(), 3u);
  // Lookup ignores case, but the key keeps the spelling it was stored with.
  EXPECT_EQ(keys[0].StringValue(), String("Key"));
  d->Remove(int32_t(1));
  EXPECT_EQ(d->Count(), 2);
  // Removing the key at index 1 closes the gap: 2.0 moves from index 2 to 1 and is still found by
  // value.
  EXPECT_EQ(d->Key(1).DoubleValue(), 2.0);
  EXPECT_EQ(d->Value(2.0).StringValue(), String("two"));
}

TEST_F(ObjectsTest, CastsAndNilReferences) {
  Ref<Object> o = New<Gizmo>();
  EXPECT_TRUE(Cast<Widget>(o));
  EXPECT_FALSE(Cast<Date>(o));
  EXPECT_THROW(CastOrRaise<Date>(o), IllegalCastException);
  // Nil is no wrong class, so it passes as nil even through the raising cast.
  EXPECT_TRUE(CastOrRaise<Date>(Ref<Object>()).IsNil());
  Ref<Widget> none;
  // The arrow operator checks for nil before the field is reached.
  EXPECT_THROW(none->Count++, NilObjectException);
}

}  // namespace

namespace {

TEST(RuntimeTest, MemoryUsedCountsTheHeap) {
  const uint64_t before = kzq::Runtime::MemoryUsed();
  auto block = kzq::New<kzq::MemoryBlock>(int64_t(64) << 20);
  // The block takes 64 MiB but the limit is half of that, which leaves room for other heap changes
  // during the test. The same limit must be undercut once the block is released.
  EXPECT_GE(kzq::Runtime::MemoryUsed(), before + (uint64_t(32) << 20));
  block = nullptr;
  EXPECT_LT(kzq::Runtime::MemoryUsed(), before + (uint64_t(32) << 20));
}

}  // namespace

namespace {

// A block mapped from a file: the range's bytes, wherever it starts; writes
// and resizing stay in the block; a range outside the file gives none.
TEST(MemoryBlockTest, AMappedBlockHoldsTheFilesRangeAndKeepsItsChangesToItself) {
  kzq::test::TestFolder folder;
  std::string bytes(3 * 4096 + 100, '\0');
  // The first term alone repeats every 256 bytes, so pages would look alike. The second shifts it:
  // byte 0 is 0 but byte 4096 is 16, and a range read from the wrong page is noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  folder.Write("data", bytes);
  const int fd = ::open((folder / "data").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The range covers bytes 4000 to 8999, so it crosses the boundaries at 4096 and 8192.
  auto block = MemoryBlock::MapFile(fd, 4000, 5000);  // across a page boundary, not on one
  auto whole = MemoryBlock::MapFile(fd, 0, int64_t(bytes.size()));
  // An empty range exactly at the end of the file is valid and gives a block of size 0, not nil.
  auto empty = MemoryBlock::MapFile(fd, int64_t(bytes.size()), 0);
  // Here 4000 + 12388 runs past the file's 12388 bytes. Such a range is refused as a whole, not
  // shortened.
  EXPECT_FALSE(MemoryBlock::MapFile(fd, 4000, int64_t(bytes.size())));
  EXPECT_FALSE(MemoryBlock::MapFile(fd, -1, 10));
  EXPECT_FALSE(MemoryBlock::MapFile(-1, 0, 0));
  ::close(fd);  // the mappings outlive the descriptor

  ASSERT_TRUE(block);
  EXPECT_EQ(block->Size(), 5000);
  EXPECT_EQ(block->ToString().ToUTF8(), bytes.substr(4000, 5000));
  EXPECT_THROW(block->Byte(5000), OutOfBoundsException);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->ToString().ToUTF8(), bytes);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Size(), 0);

  block->SetByte(0, 0xAB);
  EXPECT_EQ(block->Byte(0), 0xAB);
  EXPECT_EQ(folder.Read("data"), bytes);
  // Byte 0 of block is byte 4000 of the file, whose value is 0x6F. Neither the file nor the other
  // mapping may show the write.
  EXPECT_NE(whole->Byte(4000), 0xAB);

  // Growing keeps the changed first byte and the 4999 file bytes after it, and fills the new 1000
  // bytes with zeros.
  block->SetSize(6000);
  EXPECT_EQ(block->Byte(0), 0xAB);
  EXPECT_EQ(block->StringValue(1, 4999).ToUTF8(), bytes.substr(4001, 4999));
  EXPECT_EQ(block->StringValue(5000, 1000).ToUTF8(), std::string(1000, '\0'));
  whole->SetSize(10);
  EXPECT_EQ(whole->ToString().ToUTF8(), bytes.substr(0, 10));
  // The copy is made from a block that was mapped, changed and resized, and must hold its current
  // bytes.
  MemoryBlock copy(*block);
  EXPECT_EQ(copy.ToString().ToUTF8(), block->ToString().ToUTF8());
  EXPECT_EQ(folder.Read("data"), bytes);
}

}  // namespace
