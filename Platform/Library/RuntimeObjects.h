// The object model of the class library.
//
// Every object of the applications, the web framework and the library derives
// from kzq::Object: an intrusive reference count and a place in the one
// live-object registry of the process. Instances of plug-in classes are host
// objects (REALobject); they take part in the same registry walk through
// HostObject, the library's handle of a host object.
//
// Rules:
// - Make objects with New<T>(...), which hands out the first reference. An
//   object that is a member or lives on the stack keeps a count of 1 that no
//   reference ever drops; it is registered while it lives all the same.
// - Ref<T> is a counted reference. Using a nil Ref through -> or * raises
//   NilObjectException; get() and comparisons never raise.
// - Each class names its type with KZQ_OBJECT(Class, Base) in its body and
//   KZQ_DEFINE_TYPE(Class, "Module.Class", properties...) beside it (see
//   Introspection.h). A class without them reports its base's type.
// - Objects whose count has dropped to zero (being destroyed) are never handed
//   out by a snapshot or a weak reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Host/HostTypes.h"

namespace kzq {

namespace Introspection {
class TypeInfo;
}
class Object;

// Raise NilObjectException and IllegalCastException (defined with the exceptions).
[[noreturn]] void RaiseNilObjectException();
[[noreturn]] void RaiseIllegalCastException();
// Raises OutOfBoundsException for an index outside 0 to upperBound.
[[noreturn]] void RaiseOutOfBoundsException(int64_t index, int64_t upperBound);

namespace detail {
struct WeakControl;
struct RegistryLinks {
  Object* prev = nullptr;
  Object* next = nullptr;
};
}  // namespace detail

class Object {
 public:
  virtual ~Object();

  void Retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const noexcept;
  intptr_t RetainCount() const noexcept { return refs_.load(std::memory_order_relaxed); }
  // Adds a reference unless the count has already reached zero (the object
  // is being destroyed); false then.
  bool TryRetain() const noexcept;

  // The object's class record (one per class). Overridden by KZQ_OBJECT.
  virtual const Introspection::TypeInfo& Type() const;
  static const Introspection::TypeInfo& StaticType();

 protected:
  Object() noexcept;
  // A copy is a new object with its own identity and count.
  Object(const Object&) noexcept;
  Object& operator=(const Object&) noexcept { return *this; }

  // For HostObject: a handle that is not itself a registered object.
  struct Unregistered {};
  explicit Object(Unregistered) noexcept;

 private:
  friend struct ObjectRegistry;
  friend class WeakRef;

  mutable std::atomic<intptr_t> refs_{1};
  mutable detail::WeakControl* weak_ = nullptr;
  detail::RegistryLinks links_;
  bool registered_ = false;
};

// A counted reference to an Object (or nil).
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  // Takes a new reference (objects are counted intrusively, so Ref(this) is fine).
  Ref(T* p) noexcept : p_(p) {
    if (p_ != nullptr) p_->Retain();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.release())) {}
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Wraps an object whose first reference the caller hands over.
  static Ref Adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  T* release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const {
    if (p_ == nullptr) RaiseNilObjectException();
    return p_;
  }
  T& operator*() const {
    if (p_ == nullptr) RaiseNilObjectException();
    return *p_;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool IsNil() const noexcept { return p_ == nullptr; }

  template <class U>
  bool operator==(const Ref<U>& o) const noexcept {
    return static_cast<const Object*>(p_) == static_cast<const Object*>(o.get());
  }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }
  bool operator==(const T* o) const noexcept { return p_ == o; }

 private:
  T* p_ = nullptr;
};

// A new object of class T with its first reference.
template <class T, class... A>
Ref<T> New(A&&... args) {
  return Ref<T>::Adopt(new T(std::forward<A>(args)...));
}

// The object as a T, or nil when it is nil or of another class.
template <class T, class U>
Ref<T> Cast(const Ref<U>& o) noexcept {
  return Ref<T>(dynamic_cast<T*>(o.get()));
}
// The object as a T; raises IllegalCastException when it is of another class
// (nil stays nil).
template <class T, class U>
Ref<T> CastOrRaise(const Ref<U>& o) {
  if (o.get() == nullptr) return nullptr;
  T* p = dynamic_cast<T*>(o.get());
  if (p == nullptr) RaiseIllegalCastException();
  return Ref<T>(p);
}

// A reference that does not keep its object alive. Value() is nil once the
// object has gone; for a plug-in object (a HostObject handle), once the
// plug-in object itself has gone, whatever became of the handle.
class WeakRef : public Object {
 public:
  WeakRef() = default;
  explicit WeakRef(const Ref<Object>& target);
  template <class T>
  explicit WeakRef(const Ref<T>& target) : WeakRef(Ref<Object>(target)) {}
  ~WeakRef() override;
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;

  Ref<Object> Value() const;
  template <class T>
  Ref<T> ValueAs() const {
    return Cast<T>(Value());
  }
  const Introspection::TypeInfo& Type() const override;
  static const Introspection::TypeInfo& StaticType();

 private:
  detail::WeakControl* control_ = nullptr;
};

// The library's handle of a host object (a plug-in class's instance, a host
// exception, ...). There is at most one handle per live host object while
// any reference to it exists, so handles compare by the host object's
// identity. A handle holds one host reference to its object. Handles are not
// counted as objects of their own: the host object is.
class HostObject : public Object {
 public:
  // The handle of a host object (nil for null). Takes a new host reference.
  static Ref<HostObject> For(REALobject o);
  // The same for an owned host reference, which the handle takes over.
  static Ref<HostObject> Adopt(REALobject owned);
  // A new instance of a host class by name (nil when the class is unknown).
  static Ref<HostObject> NewInstance(const std::string& className);

  ~HostObject() override;
  REALobject Handle() const noexcept { return object_; }
  ClassInfo* Class() const noexcept;
  std::string ClassName() const;
  bool IsA(const std::string& className) const;

  // TypeInfo of the host object's class.
  const Introspection::TypeInfo& Type() const override;
  static const Introspection::TypeInfo& StaticType();

  // The stack recorded for a host exception object (empty for other objects).
  const std::vector<std::string>& RecordedStack() const noexcept { return stack_; }
  void RecordStack(std::vector<std::string> frames) { stack_ = std::move(frames); }

 private:
  explicit HostObject(REALobject owned) noexcept;
  REALobject object_ = nullptr;
  std::vector<std::string> stack_;
};

// Process-wide figures and the registry walk.
namespace Runtime {

// Live objects: library objects plus host objects.
int64_t ObjectCount();
// Library objects only / host objects only.
int64_t LibraryObjectCount();
int64_t HostObjectCount();
// Bytes of heap memory in use by the process.
uint64_t MemoryUsed();

// All live objects, each held by the snapshot: library objects first, in the
// order they were made, then host objects (through their handles). The host
// objects that stand in for library objects handed to plug-ins are not
// objects of their own: the library object is listed, and counted, once.
std::vector<Ref<Object>> Snapshot();
using ObjectList = std::vector<Ref<Object>>;

// Walks a snapshot taken when the iterator is made: MoveNext() until it
// returns false; Current() is the object.
class ObjectIterator {
 public:
  ObjectIterator();
  explicit ObjectIterator(std::vector<Ref<Object>> snapshot);
  bool MoveNext();
  Ref<Object> Current() const;  // nil before the first MoveNext and after the end
  size_t Count() const { return objects_.size(); }

 private:
  std::vector<Ref<Object>> objects_;
  size_t next_ = 0;
};

}  // namespace Runtime

// The snapshot that a census walks with Runtime::ObjectIterator:
//   Runtime::ObjectIterator it(RuntimeDebugCopyObjectList());
//   while (it.MoveNext()) count(Introspection::GetType(it.Current()));
inline Runtime::ObjectList RuntimeDebugCopyObjectList() { return Runtime::Snapshot(); }

// Declares a class's type record; put it first in the class body. It leaves
// the access at public.
#define KZQ_OBJECT(Class, Base)                                            \
 public:                                                                   \
  using KzqBase = Base;                                                    \
  static const ::kzq::Introspection::TypeInfo& StaticType();               \
  const ::kzq::Introspection::TypeInfo& Type() const override { return StaticType(); }

}  // namespace kzq
