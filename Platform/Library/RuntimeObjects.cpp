/*
 * Keeps reference counts, a list of live library objects, weak references and the handles that
 * stand for host objects. An object links itself into the registry as its base is constructed, and
 * Release destroys it when the count reaches zero, after cutting off its weak references. Weak
 * references and snapshots both go through TryRetain, so neither can revive an object whose count
 * has run out. Host objects stay out of the registry: a table maps each to its handle, and the
 * Runtime functions combine the registry with the host's own object space. The registry, the weak
 * controls and the handle table each have their own mutex.
 */
#include "Library/RuntimeObjects.h"

#include <malloc.h>

#include <mutex>
#include <unordered_map>

#include "Host/Objects.h"
#include "Library/HostValues.h"
#include "Library/Introspection.h"

// Declared weak, so its address is null when no sanitizer runtime is linked in; MemoryUsed tests
// that address before calling.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace kzq {

namespace detail {
// Guarded by WeakMutex(): the object a weak reference points at (null once
// it has gone) and the number of weak references.
struct WeakControl {
  // At most one of target and host is set. Once the object has gone both are null, and the control
  // lives on until its last weak reference deletes it.
  Object* target = nullptr;
  REALobject host = nullptr;  // for a host object: it, until it is destroyed
  int64_t weakRefs = 0;
};
}  // namespace detail

namespace {
// Allocated once and not destroyed, so objects that die during process exit can still lock it.
std::mutex& WeakMutex() {
  static auto* m = new std::mutex();
  return *m;
}
}  // namespace

// Every registered library object, in the order made: an intrusive list.
struct ObjectRegistry {
  // Guards the list and count, and also the links_ and registered_ fields of the objects in it.
  std::mutex mutex;
  Object* head = nullptr;
  Object* tail = nullptr;
  int64_t count = 0;

  static ObjectRegistry& Get() {
    static auto* r = new ObjectRegistry();  // lives for the process
    return *r;
  }
  void Add(Object* o) {
    std::lock_guard<std::mutex> lock(mutex);
    o->links_.prev = tail;
    o->links_.next = nullptr;
    if (tail != nullptr) tail->links_.next = o;
    else head = o;
    tail = o;
    ++count;
    o->registered_ = true;
  }
  // An object at either end has no neighbour there, so head or tail moves instead. Removing the
  // sole object leaves both null.
  void Remove(Object* o) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!o->registered_) return;
    if (o->links_.prev != nullptr) o->links_.prev->links_.next = o->links_.next;
    else head = o->links_.next;
    if (o->links_.next != nullptr) o->links_.next->links_.prev = o->links_.prev;
    else tail = o->links_.prev;
    --count;
    o->registered_ = false;
  }
  // Holding the mutex keeps the walked objects in memory, because ~Object needs the same mutex to
  // unlink itself. An object already at count zero may still be linked; TryRetain fails for it and
  // it is left out.
  std::vector<Ref<Object>> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Ref<Object>> out;
    out.reserve(size_t(count));
    for (Object* o = head; o != nullptr; o = o->links_.next) {
      if (o->TryRetain()) out.push_back(Ref<Object>::Adopt(o));
    }
    return out;
  }
};

namespace {
// The pointer is tested again under the mutex, since the last WeakRef may have deleted the control
// and cleared it in the meantime. With weak references left, the control stays for them to delete.
void DetachWeak(detail::WeakControl*& weak) {
  std::lock_guard<std::mutex> lock(WeakMutex());
  if (weak == nullptr) return;
  weak->target = nullptr;
  if (weak->weakRefs == 0) delete weak;
  weak = nullptr;
}
}  // namespace

Object::Object() noexcept { ObjectRegistry::Get().Add(this); }
// Delegates so that the copy gets its own list links, a count of 1 and no weak control; copied
// links would corrupt the registry list.
Object::Object(const Object&) noexcept : Object() {}
Object::Object(Unregistered) noexcept {}

// Objects on the stack or held as members end here without passing through Release, so weak
// references are detached here as well. Handles of host objects have registered_ false and skip
// the removal.
Object::~Object() {
  if (weak_ != nullptr) DetachWeak(weak_);
  if (registered_) ObjectRegistry::Get().Remove(this);
}

void Object::Release() const noexcept {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (weak_ != nullptr) DetachWeak(weak_);
    delete this;
  }
}

// A plain increment could raise a count from 0 to 1 during destruction. Here, if n was read as 1
// and another thread drops it to 0, the exchange fails, reloads n as 0 and the loop ends with
// false.
bool Object::TryRetain() const noexcept {
  intptr_t n = refs_.load(std::memory_order_relaxed);
  while (n > 0) {
    if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

const Introspection::TypeInfo& Object::Type() const { return StaticType(); }

const Introspection::TypeInfo& Object::StaticType() {
  static const auto* info = new Introspection::TypeInfo("Object", nullptr, {}, &typeid(Object), __FILE__);
  return *info;
}

// Weak references. A weak reference to a plug-in object follows the host
// object itself, not the library's handle of it: the host tells of every
// object it destroys.

namespace {
// Guarded by WeakMutex(): the controls of host objects that weak references point at.
std::unordered_map<REALobject, detail::WeakControl*>& HostWeakControls() {
  static auto* m = new std::unordered_map<REALobject, detail::WeakControl*>();
  return *m;
}
// Follows the size of the map above and changes under WeakMutex. It is atomic so that
// HostObjectDestroyed can return without locking when no host object is weakly referenced.
std::atomic<int64_t> gHostWeakControls{0};

void HostObjectDestroyed(REALobject o) {
  if (gHostWeakControls.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(WeakMutex());
  auto& controls = HostWeakControls();
  auto it = controls.find(o);
  if (it == controls.end()) return;
  it->second->host = nullptr;
  controls.erase(it);
  --gHostWeakControls;
}
}  // namespace

WeakRef::WeakRef(const Ref<Object>& target) {
  if (target.get() == nullptr) return;
  if (auto* h = dynamic_cast<HostObject*>(target.get())) {
    // The observer is installed before the first host control exists, so that the destruction of
    // an object with a control is reported.
    static std::once_flag observe;
    std::call_once(observe, [] { ObjectSpace::SetDestroyObserver(&HostObjectDestroyed); });
    std::lock_guard<std::mutex> lock(WeakMutex());
    // Keyed by the host object rather than its handle, so weak references made through successive
    // handles share one control.
    detail::WeakControl*& c = HostWeakControls()[h->Handle()];
    if (c == nullptr) {
      c = new detail::WeakControl();
      c->host = h->Handle();
      ++gHostWeakControls;
    }
    control_ = c;
    ++control_->weakRefs;
    return;
  }
  std::lock_guard<std::mutex> lock(WeakMutex());
  Object* o = target.get();
  if (o->weak_ == nullptr) {
    o->weak_ = new detail::WeakControl();
    o->weak_->target = o;
  }
  control_ = o->weak_;
  ++control_->weakRefs;
}

// The last weak reference also removes the way back to the control, the map entry or the object's
// weak_, which would otherwise dangle after the delete.
WeakRef::~WeakRef() {
  if (control_ == nullptr) return;
  std::lock_guard<std::mutex> lock(WeakMutex());
  if (--control_->weakRefs != 0) return;
  if (control_->host != nullptr) {
    HostWeakControls().erase(control_->host);
    --gHostWeakControls;
  } else if (control_->target != nullptr) {
    control_->target->weak_ = nullptr;
  }
  delete control_;
}

Ref<Object> WeakRef::Value() const {
  if (control_ == nullptr) return nullptr;
  REALobject host = nullptr;
  {
    std::lock_guard<std::mutex> lock(WeakMutex());
    if (control_->host == nullptr) {
      // The target cannot be freed here, because DetachWeak needs this mutex before the object's
      // memory goes.
      Object* o = control_->target;
      if (o == nullptr || !o->TryRetain()) return nullptr;
      return Ref<Object>::Adopt(o);
    }
    if (!ObjectSpace::TryLock(control_->host)) return nullptr;
    host = control_->host;
  }
  // Done after WeakMutex is released, as Adopt takes the handle table's mutex and may unlock a
  // host reference.
  return HostObject::Adopt(host);
}

const Introspection::TypeInfo& WeakRef::Type() const { return StaticType(); }
const Introspection::TypeInfo& WeakRef::StaticType() {
  static const auto* info = new Introspection::TypeInfo(
      "WeakRef", &Object::StaticType(),
      {New<Introspection::PropertyInfo>(String("Value"), String("Object"),
                                        [](const Object& o) { return Variant(static_cast<const WeakRef&>(o).Value()); })},
      &typeid(WeakRef), __FILE__);
  return *info;
}

// Handles of host objects: one per live host object, found through a table.

namespace {
struct HostHandles {
  std::mutex mutex;
  std::unordered_map<REALobject, HostObject*> byObject;
  static HostHandles& Get() {
    static auto* h = new HostHandles();
    return *h;
  }
};
}  // namespace

HostObject::HostObject(REALobject owned) noexcept : Object(Unregistered{}), object_(owned) {}

HostObject::~HostObject() {
  {
    HostHandles& h = HostHandles::Get();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.byObject.find(object_);
    // Adopt may already have put a new handle in this entry after finding this one at count zero;
    // that entry must stay.
    if (it != h.byObject.end() && it->second == this) h.byObject.erase(it);
  }
  // Runs outside the table's mutex because this may be the last host reference, and destroying the
  // object calls back into HostObjectDestroyed.
  ObjectSpace::Unlock(object_);
}

// Consumes the reference in either case: a live handle gives the surplus one back, a new handle
// keeps it. A handle found at count zero is replaced in the table, and its destructor leaves the
// new entry alone.
Ref<HostObject> HostObject::Adopt(REALobject owned) {
  if (owned == nullptr) return nullptr;
  HostHandles& h = HostHandles::Get();
  std::unique_lock<std::mutex> lock(h.mutex);
  auto it = h.byObject.find(owned);
  if (it != h.byObject.end() && it->second->TryRetain()) {
    Ref<HostObject> existing = Ref<HostObject>::Adopt(it->second);
    lock.unlock();
    ObjectSpace::Unlock(owned);  // the handle holds its own reference
    return existing;
  }
  auto* handle = new HostObject(owned);
  h.byObject[owned] = handle;
  return Ref<HostObject>::Adopt(handle);
}

Ref<HostObject> HostObject::For(REALobject o) {
  if (o == nullptr) return nullptr;
  ObjectSpace::Lock(o);
  return Adopt(o);
}

Ref<HostObject> HostObject::NewInstance(const std::string& className) {
  return Adopt(ObjectSpace::Get().NewInstance(className));
}

ClassInfo* HostObject::Class() const noexcept { return ObjectSpace::ClassOf(object_); }

std::string HostObject::ClassName() const {
  ClassInfo* c = Class();
  return c != nullptr ? c->name : std::string();
}

bool HostObject::IsA(const std::string& className) const {
  ClassInfo* c = Class();
  ClassInfo* other = ObjectSpace::Get().FindClass(className);
  return c != nullptr && other != nullptr && c->IsA(other);
}

const Introspection::TypeInfo& HostObject::Type() const {
  Ref<Introspection::TypeInfo> t = Introspection::TypeOfHostClass(Class());
  return t ? *t : Object::StaticType();
}

const Introspection::TypeInfo& HostObject::StaticType() { return Object::StaticType(); }

// The registry walk.

namespace Runtime {

int64_t LibraryObjectCount() {
  ObjectRegistry& r = ObjectRegistry::Get();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.count;
}

int64_t HostObjectCount() { return ObjectSpace::Get().LiveObjects() - HostStandInCount(); }

// The two counts are read one after the other, so with other threads running the sum may match no
// single moment.
int64_t ObjectCount() { return LibraryObjectCount() + HostObjectCount(); }

uint64_t MemoryUsed() {
  // Under a sanitizer the heap is the sanitizer's allocator.
  if (&__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  // uordblks leaves out blocks that malloc maps directly, so hblkhd is added for them.
  struct mallinfo2 m = mallinfo2();
  return uint64_t(m.uordblks) + uint64_t(m.hblkhd);
}

std::vector<Ref<Object>> Snapshot() {
  std::vector<Ref<Object>> out = ObjectRegistry::Get().Snapshot();
  std::vector<REALobject> host = ObjectSpace::Get().Snapshot();  // each locked
  out.reserve(out.size() + host.size());
  for (REALobject o : host) {
    if (IsHostStandIn(o)) ObjectSpace::Unlock(o);
    else out.push_back(HostObject::Adopt(o));
  }
  return out;
}

ObjectIterator::ObjectIterator() : objects_(Snapshot()) {}
ObjectIterator::ObjectIterator(std::vector<Ref<Object>> snapshot) : objects_(std::move(snapshot)) {}

// next_ is one past the current index, with 0 before the start. For two objects it goes 1, 2, 3
// and returns true, true, false; further calls leave it at 3, where Current gives nil.
bool ObjectIterator::MoveNext() {
  if (next_ > objects_.size()) return false;
  ++next_;
  return next_ <= objects_.size();
}

Ref<Object> ObjectIterator::Current() const {
  if (next_ == 0 || next_ > objects_.size()) return nullptr;
  return objects_[next_ - 1];
}

}  // namespace Runtime

}  // namespace kzq
