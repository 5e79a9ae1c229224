// Classes of the inspector's tests: objects with a name, a title, neither,
// or a name that cannot be read; an array of an element type the class
// library has no array for; and two classes to count.
#pragma once

#include "Library/Array.h"
#include "Library/Introspection.h"
#include "Library/RuntimeExceptions.h"

namespace kzq::consolo::test {

class Named : public Object {
  KZQ_OBJECT(Named, Object)
  String Name;
  int32_t Size = 3;
};
KZQ_DEFINE_TYPE_INLINE(Named, "Named", KZQ_PROPERTY(Size), KZQ_PROPERTY(Name))

class Titled : public Object {
  KZQ_OBJECT(Titled, Object)
  String Title;
};
KZQ_DEFINE_TYPE_INLINE(Titled, "Titled", KZQ_PROPERTY(Title))

class Plain : public Object {
  KZQ_OBJECT(Plain, Object)
  int32_t Count = 7;
};
KZQ_DEFINE_TYPE_INLINE(Plain, "Plain", KZQ_PROPERTY(Count))

// Its name getter raises.
class Raising : public Object {
  KZQ_OBJECT(Raising, Object)
  int32_t Before = 1;
  String Name() const { throw NilObjectException("no name yet"); }
  int32_t After = 2;
};
KZQ_DEFINE_TYPE_INLINE(Raising, "Raising", KZQ_PROPERTY(Before), KZQ_GETTER("Name", Name), KZQ_PROPERTY(After))

// Elements of any type code, each nil.
class OddArray : public ArrayBase {
 public:
  OddArray(int32_t code, int64_t count) : code_(code), count_(count) {}
  int32_t ElementType() const override { return code_; }
  int64_t Ubound() const override { return count_ - 1; }
  Variant ElementAsVariant(int64_t i) const override {
    CheckIndex(i);
    return Variant();
  }

 private:
  int32_t code_;
  int64_t count_;
};

class Widget : public Object {
  KZQ_OBJECT(Widget, Object)
  String Name;
};
KZQ_DEFINE_TYPE_INLINE(Widget, "Widget", KZQ_PROPERTY(Name))

class Gadget : public Object {
  KZQ_OBJECT(Gadget, Object)
};
KZQ_DEFINE_TYPE_INLINE(Gadget, "Gadget")

}  // namespace kzq::consolo::test
