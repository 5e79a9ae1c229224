// Run-time inspection: every class under its own module-qualified name, weak
// references and hashes of plug-in objects, and library objects handed to the
// real Main plug-in's variant-array functions.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Host/Host.h"
#include "Library/Array.h"
#include "Library/Date.h"
#include "Library/Dictionary.h"
#include "Library/FolderItem.h"
#include "Library/HostValues.h"
#include "Library/Introspection.h"
#include "Library/RuntimeExceptions.h"
#include "Host/Objects.h"
#include "TestFolder.h"
#include "BuildPaths.h"

namespace kzq::inspectiontest {
// A class that declares no type of its own, in a namespace of its own.
class Probe : public Object {};
}  // namespace kzq::inspectiontest

namespace {

using namespace kzq;

class Labelled : public Object {
  KZQ_OBJECT(Labelled, Object)
  String Title = "labelled";
};
// The name is given without a module, and the tests below expect it to be reported as
// "Library.Labelled". Title is the one property that the two subclasses should show through this
// base.
KZQ_DEFINE_TYPE(Labelled, "Labelled", KZQ_PROPERTY(Title))

// Subclasses without declarations of their own.
class Undeclared : public Labelled {};
// A second subclass of the same base shows that a record belongs to one class and is not shared by
// siblings.
class AlsoUndeclared : public Labelled {};

class InspectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LoadLibraryTestPlugin();
    // VariantArraysTest inherits this function, so GoogleTest runs it once for that suite too. The
    // static flag keeps the Main plug-in from being loaded a second time.
    static bool loaded = false;
    if (!loaded) {
      // The file suffix follows the pointer size of the test program: 8 bytes selects
      // ".linuxintel64", anything else ".linuxintel32".
      Host::Get().LoadPlugin(std::string(KZQ_PLUGIN_DIR) + "/libKZQMain" +
                             (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32"));
      Host::Get().ResolveClasses();
      loaded = true;
    }
  }
  static std::string NameOf(const Ref<Object>& o) { return Introspection::GetType(o)->FullName().ToUTF8(); }
};

TEST_F(InspectionTest, EveryClassHasItsOwnModuleQualifiedRecord) {
  struct Case {
    Ref<Object> object;
    const char* fullName;
  };
  {
  // The table sits in a block of its own because it holds references to a Labelled and an
  // Undeclared. They must be gone before the census below, or its exact counts would each be one
  // too high.
  const Case cases[] = {
      {New<Dictionary>(), "Library.Dictionary"},
      {New<Date>(), "Library.Date"},
      {New<FolderItem>("/tmp"), "Library.FolderItem"},
      {New<WeakRef>(), "Library.WeakRef"},
      {New<Array<int32_t>>(), "Library.Integer()"},
      {New<Array<Ref<Dictionary>>>(), "Library.Dictionary()"},
      {New<Array<Ref<Date>>>(), "Library.Date()"},
      {Introspection::GetType(New<Date>()), "Introspection.TypeInfo"},
      {New<Labelled>(), "Library.Labelled"},  // declared without a module, in the Library's tests
      {New<Undeclared>(), "Undeclared.Undeclared"},
      {New<inspectiontest::Probe>(), "Inspectiontest.Probe"},
      {HostObject::NewInstance("TestGadgetKZQ"), "TestGadgetKZQ"},  // a plug-in class keeps its name
  };
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.object), c.fullName);
  }

  auto a = New<Undeclared>();
  auto b = New<Undeclared>();
  auto other = New<AlsoUndeclared>();
  auto base = New<Labelled>();
  Ref<Introspection::TypeInfo> t = Introspection::GetType(a);
  EXPECT_EQ(t, Introspection::GetType(b)) << "one record per class";
  EXPECT_NE(t, Introspection::GetType(other));
  EXPECT_NE(t, Introspection::GetType(base)) << "a subclass is not listed as its base";
  // The record is Undeclared's own, yet it still leads to the declared base.
  EXPECT_TRUE(t->IsSubclassOf(*Introspection::GetType(base)));
  auto props = t->GetProperties();
  ASSERT_EQ(props.size(), 1u) << "the declared base's properties";
  EXPECT_EQ(props[0]->Name(), String("Title"));
  // The property is found through the subclass's record and read from the instance passed in,
  // which still has the initial Title.
  EXPECT_EQ(props[0]->Value(a).StringValue(), String("labelled"));

  // A census over the snapshot finds them under their own records.
  std::map<const Introspection::TypeInfo*, int> counts;
  // Record addresses can serve as map keys because a class has just one record, as checked above.
  // The four locals stay alive through the walk, so they are in the snapshot.
  Runtime::ObjectIterator it(RuntimeDebugCopyObjectList());
  while (it.MoveNext()) ++counts[Introspection::GetType(it.Current()).get()];
  EXPECT_EQ(counts[t.get()], 2);
  EXPECT_EQ(counts[Introspection::GetType(other).get()], 1);
  // Labelled's record counts only the plain Labelled. Had subclass instances been listed under
  // their base, this would be 4: a, b, other and base.
  EXPECT_EQ(counts[Introspection::GetType(base).get()], 1);
}

TEST_F(InspectionTest, LibraryClassesListTheirProperties) {
  test::TestFolder folder;
  folder.Write("f", "abc");
  auto item = New<FolderItem>(folder / "f");
  std::map<std::string, Variant> values;
  // The values are gathered by name, so this test does not depend on the order in which the
  // library lists the properties.
  for (const auto& p : Introspection::GetType(item)->GetProperties()) values[p->Name().ToUTF8()] = p->Value(item);
  EXPECT_EQ(values["Name"].StringValue(), String("f"));
  // The file holds "abc", three bytes.
  EXPECT_EQ(values["Length"].Int64Value(), 3);
  EXPECT_EQ(values["Directory"].BooleanValue(), false);
  EXPECT_EQ(values["ModificationDate"].Type(), VarType::kDate);
  auto target = New<Dictionary>();
  auto weak = New<WeakRef>(target);
  auto weakProps = Introspection::GetType(weak)->GetProperties();
  ASSERT_EQ(weakProps.size(), 1u);
  // The single property of a WeakRef gives the target itself, compared by reference.
  EXPECT_EQ(weakProps[0]->Value(weak).ObjectValue(), Ref<Object>(target));
}

TEST_F(InspectionTest, PluginObjectsKeepWeakReferencesAndHashesWhileTheyLive) {
  // These three are declared outside the block so that they outlast the first library handle.
  OwnedHostReference held;
  Ref<WeakRef> weak;
  int32_t hash = 0;
  {
    Ref<HostObject> gadget = HostObject::NewInstance("TestGadgetKZQ");
    ASSERT_TRUE(gadget);
    // Lock adds the reference that held then takes over and later releases. Without it, held and
    // the library's handle would both be releasing the same one.
    ObjectSpace::Lock(gadget->Handle());
    held = OwnedHostReference(gadget->Handle());  // a plug-in's own reference, say
    weak = New<WeakRef>(gadget);
    hash = VariantHash(Variant(gadget));
  }  // the library's handle is gone; the plug-in object lives on
  // Value gives a library handle again for the living plug-in object. The host handle and the hash
  // must match those seen through the first one.
  Ref<Object> again = weak->Value();
  ASSERT_TRUE(again) << "the weak reference follows the plug-in object, not the handle";
  EXPECT_EQ(Cast<HostObject>(again)->Handle(), held.get());
  EXPECT_EQ(VariantHash(Variant(again)), hash);
  // This handle has to go first, since it also keeps the plug-in object alive; only then is held
  // the last reference.
  again = nullptr;
  held = OwnedHostReference();  // the last reference
  EXPECT_TRUE(weak->Value().IsNil());
}

// The Main plug-in's variant-array functions over library arrays.
class VariantArraysTest : public InspectionTest {
 protected:
  static int32_t Ubound(const Variant& v) {
    // A function-local static is constructed on the first call, by which time the suite's set-up
    // has loaded the Main plug-in.
    static const PluginSlot<int32_t(REALobject)> ubound("MainGlobalsKZQ.GetVariantArrayUboundKZQ(v as variant) as integer");
    // The host variant is kept in a local so that its reference lasts through the call and is
    // released afterwards, also when the call throws.
    OwnedHostReference arg(ToHostVariant(v));
    return ubound(arg.get());
  }
  static Variant Element(const Variant& v, int32_t index) {
    static const PluginSlot<REALobject(REALobject, int32_t)> value(
        "MainGlobalsKZQ.GetVariantArrayValueKZQ(v as variant, index as integer) as variant");
    OwnedHostReference arg(ToHostVariant(v));
    // The plug-in's result comes with a reference, which the conversion takes over.
    return FromOwnedHostObject(value(arg.get(), index));
  }
};

TEST_F(VariantArraysTest, ObjectArraysShowTheirOwnObjects) {
  // Both counts are taken before anything is made, and the inner block ends before they are
  // compared again, so a leaked reference shows as a difference.
  const int64_t objects = Runtime::ObjectCount();
  const int64_t hostObjects = Runtime::HostObjectCount();
  {
    auto first = New<Labelled>();
    auto dictionary = New<Dictionary>();
    auto gadget = HostObject::NewInstance("TestGadgetKZQ");
    // Five slots cover a library object, nil, another class, a plug-in object and a repeat of the
    // first object. The upper bound is the last index, 4.
    auto array = New<Array<Ref<Object>>>(std::initializer_list<Ref<Object>>{first, nullptr, dictionary, gadget, first});
    const Variant v(array);
    ASSERT_TRUE(VariantIsArray(v));
    EXPECT_EQ(VariantGetArrayElementType(v), VarType::kObject);
    EXPECT_EQ(Ubound(v), 4);
    EXPECT_EQ(Element(v, 0).ObjectValue(), Ref<Object>(first)) << "the very object, not nil or a copy";
    EXPECT_TRUE(Element(v, 1).IsNil());
    EXPECT_EQ(Element(v, 2).ObjectValue(), Ref<Object>(dictionary));
    EXPECT_EQ(Element(v, 3).ObjectValue(), Ref<Object>(gadget));
    EXPECT_EQ(Element(v, 4).ObjectValue(), Ref<Object>(first));
    EXPECT_EQ(Introspection::GetType(Element(v, 0))->FullName(), String("Library.Labelled"));
    EXPECT_THROW(Element(v, 5), OutOfBoundsException);
    EXPECT_THROW(Element(v, -1), OutOfBoundsException);
    // An empty array gives -1, one below index 0, which keeps it distinct from the -2 for a value
    // that is no array.
    EXPECT_EQ(Ubound(Variant(New<Array<Ref<Object>>>())), -1);
    EXPECT_EQ(Ubound(Variant(int32_t(3))), -2) << "no array";

    // While the plug-in holds a library object, it is still one object.
    OwnedHostReference standIn(ToHostObject(first));
    OwnedHostReference same(ToHostObject(first));
    EXPECT_EQ(standIn.get(), same.get());
    // The four are first, dictionary, gadget and array.
    EXPECT_EQ(Runtime::ObjectCount(), objects + 4) << "the stand-in is no object of its own";
    int found = 0;
    Runtime::ObjectIterator it(RuntimeDebugCopyObjectList());
    while (it.MoveNext()) found += it.Current() == Ref<Object>(first) ? 1 : 0;
    EXPECT_EQ(found, 1);
  }
  // This is checked after the block, when standIn and same have released their references.
  EXPECT_EQ(HostStandInCount(), 0) << "stand-ins go with the plug-in's references";
  EXPECT_EQ(Runtime::ObjectCount(), objects);
  EXPECT_EQ(Runtime::HostObjectCount(), hostObjects);
}

TEST_F(VariantArraysTest, ValueArraysAndMixedVariantArrays) {
  auto ints = New<Array<int32_t>>(std::initializer_list<int32_t>{5, 7});
  EXPECT_EQ(Ubound(Variant(ints)), 1);
  EXPECT_EQ(Element(Variant(ints), 1).Type(), VarType::kInteger);
  EXPECT_EQ(Element(Variant(ints), 1).IntegerValue(), 7);
  auto strings = New<Array<String>>(std::initializer_list<String>{"a", "b\tc"});
  EXPECT_EQ(Element(Variant(strings), 1).StringValue(), String("b\tc"));
  // Elements of a Variant array keep their own types on the way through the plug-in, and an empty
  // one stays nil.
  auto mixed = New<Array<Variant>>(std::initializer_list<Variant>{Variant(int32_t(5)), Variant("x"), Variant(), Variant(New<Dictionary>())});
  EXPECT_EQ(Ubound(Variant(mixed)), 3);
  EXPECT_EQ(Element(Variant(mixed), 0).IntegerValue(), 5);
  EXPECT_EQ(Element(Variant(mixed), 1).StringValue(), String("x"));
  EXPECT_TRUE(Element(Variant(mixed), 2).IsNil());
  EXPECT_TRUE(Element(Variant(mixed), 3).As<Dictionary>());
  auto dates = New<Array<Ref<Date>>>(std::initializer_list<Ref<Date>>{New<Date>(2016, 1, 31, 23, 59, 7), nullptr});
  // A Date array reports the date type rather than the general object type, and its nil slot still
  // reads as nil.
  EXPECT_EQ(VariantGetArrayElementType(Variant(dates)), VarType::kDate);
  EXPECT_EQ(Element(Variant(dates), 0).DateValue()->SQLDateTime(), String("2016-01-31 23:59:07"));
  EXPECT_TRUE(Element(Variant(dates), 1).IsNil());
}

}  // namespace
