/*
 * Keeps the registry of classes and the lifetime of their instances. Classes are added by name and
 * then resolved, which links superclasses and places each class's data behind that of its
 * superclass; instances are allocated from this layout. Construction runs from the root class
 * down, and the Unlock that drops the last reference starts destruction in the opposite direction.
 * Lookups of properties, methods, events and handlers climb from a class to its superclasses, so
 * the nearest one wins. NewInstance, Destroy and Snapshot share the live set under one mutex.
 */
#include "Host/Objects.h"

#include "Host/CLocale.h"

#include <cstdlib>
#include <cstring>

namespace kzq {

bool EqualsNoCase(std::string_view a, std::string_view b) { return EqualsAsciiNoCase(a, b); }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

namespace {
// Declarations compare without regard to letter case and to blanks.
std::string Normalized(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  for (char c : d) {
    if (c != ' ' && c != '\t') out.push_back(AsciiLower(c));
  }
  return out;
}
}  // namespace

// A class counts as derived from itself; a null argument gives false.
bool ClassInfo::IsA(const ClassInfo* other) const {
  for (const ClassInfo* c = this; c != nullptr; c = c->super) {
    if (c == other) return true;
  }
  return false;
}

const PropertyInfo* ClassInfo::FindProperty(std::string_view n) const {
  for (const ClassInfo* c = this; c != nullptr; c = c->super) {
    for (const PropertyInfo& p : c->properties) {
      if (EqualsNoCase(p.name, n)) return &p;
    }
  }
  return nullptr;
}

// Whole declarations are compared, parameters included, so overloads stay apart: "constructor(
// Bytes as integer )" finds "Constructor(bytes as Integer)", but "Constructor()" does not.
void* ClassInfo::FindMethod(std::string_view declaration) const {
  const std::string wanted = Normalized(declaration);
  for (const ClassInfo* c = this; c != nullptr; c = c->super) {
    for (const MethodInfo& m : c->methods) {
      if (Normalized(m.declaration) == wanted) return m.function;
    }
  }
  return nullptr;
}

// Accepts the bare name or the full declaration. Blanks are not removed first as they are for
// methods, so a declaration must match in its spacing.
const EventInfo* ClassInfo::FindEvent(std::string_view nameOrDeclaration) const {
  for (const ClassInfo* c = this; c != nullptr; c = c->super) {
    for (const EventInfo& e : c->events) {
      if (EqualsNoCase(e.declaration, nameOrDeclaration) || EqualsNoCase(e.name, nameOrDeclaration)) return &e;
    }
  }
  return nullptr;
}

ObjectSpace& ObjectSpace::Get() {
  static ObjectSpace* space = new ObjectSpace();  // lives for the process
  return *space;
}

ClassInfo* ObjectSpace::FindClass(std::string_view name) const {
  for (ClassInfo* c : order_) {
    if (EqualsNoCase(c->name, name)) return c;
  }
  return nullptr;
}

ClassInfo* ObjectSpace::AddClass(std::string name, std::string superName, intptr_t dataSize) {
  if (ClassInfo* existing = FindClass(name)) return existing;
  auto* cls = new ClassInfo();
  cls->name = std::move(name);
  cls->superName = std::move(superName);
  cls->declaredDataSize = dataSize;
  // Rounds up to a multiple of 16: 20 becomes 32 and 16 stays 16. With a 16-byte header this keeps
  // every class's data at a multiple of 16.
  cls->dataSize = (dataSize + 15) & ~static_cast<intptr_t>(15);
  order_.push_back(cls);
  return cls;
}

// Resolves the superclass first, because its end is where this class's data begins. A resolved
// class is not laid out again, so its offset stays fixed for existing instances. A class whose
// superclass name is not registered becomes a root with data at 16, so superclasses have to be
// added before resolving.
void ObjectSpace::Resolve(ClassInfo* cls, int depth) {
  if (cls->resolved) return;
  if (depth > 64) return;  // a cycle of superclass names: leave it unresolved
  cls->super = nullptr;
  intptr_t offset = static_cast<intptr_t>(kObjectHeaderSize);
  if (!cls->superName.empty()) {
    ClassInfo* super = FindClass(cls->superName);
    if (super != nullptr && super != cls) {
      Resolve(super, depth + 1);
      if (super->resolved) {
        cls->super = super;
        // A superclass with 32 bytes at offset 16 puts this class's data at 48.
        offset = super->dataOffset + super->dataSize;
      }
    }
  }
  cls->dataOffset = offset;
  cls->instanceSize = static_cast<size_t>(offset + cls->dataSize);
  // Tells the plug-in where its own data starts within an instance.
  if (cls->record != nullptr) cls->record[4] = offset;
  cls->resolved = true;
}

void ObjectSpace::ResolveClasses() {
  for (ClassInfo* c : order_) Resolve(c, 0);
}

ClassInfo* ObjectSpace::DefineSubclass(std::string name, std::string superName,
                                       const std::vector<std::pair<std::string, void*>>& handlers) {
  // The subclass has no data of its own, so its instances are as large as those of its superclass.
  ClassInfo* cls = AddClass(std::move(name), std::move(superName), 0);
  Resolve(cls, 0);
  for (const auto& [event, fn] : handlers) {
    if (cls->super == nullptr) break;
    // The name is translated into a slot number once, here; names that no superclass declares are
    // skipped without notice.
    if (const EventInfo* e = cls->super->FindEvent(event)) cls->handlers.emplace_back(e->slot, fn);
  }
  return cls;
}

REALobject ObjectSpace::NewInstance(ClassInfo* cls) {
  if (cls == nullptr) return nullptr;
  if (!cls->resolved) Resolve(cls, 0);
  if (!cls->resolved) return nullptr;
  // Zeroed memory lets constructors and field accessors start from null pointers and zeros.
  void* memory = std::calloc(1, cls->instanceSize < kObjectHeaderSize ? kObjectHeaderSize : cls->instanceSize);
  if (memory == nullptr) return nullptr;
  auto* o = static_cast<REALobject>(memory);
  // The memory is raw, so the atomic has to be constructed in place; the count of 1 is the
  // caller's reference.
  new (&o->refCount) std::atomic<intptr_t>(1);
  o->cls = cls;
  {
    std::lock_guard<std::mutex> lock(liveMutex_);
    liveSet_.insert(o);
  }
  ++live_;
  for (ClassInfo* c = cls; c != nullptr; c = c->super) ++c->liveCount;
  // Constructors run from the root class to the class itself.
  std::vector<ClassInfo*> chain;
  for (ClassInfo* c = cls; c != nullptr; c = c->super) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Within one class the host's hook runs before the plug-in's constructor.
    if ((*it)->hostConstructor) (*it)->hostConstructor(o);
    if ((*it)->constructor != nullptr) (*it)->constructor(o);
  }
  return o;
}

REALobject ObjectSpace::NewInstance(std::string_view className) { return NewInstance(FindClass(className)); }

void ObjectSpace::Lock(REALobject o) {
  if (o != nullptr) o->refCount.fetch_add(1, std::memory_order_relaxed);
}

void ObjectSpace::Unlock(REALobject o) {
  if (o == nullptr) return;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes writes by other threads that released earlier visible to the
  // destructors.
  if (o->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Get().Destroy(o);
}

namespace {
std::atomic<ObjectSpace::DestroyObserver> gDestroyObserver{nullptr};
}  // namespace

bool ObjectSpace::TryLock(REALobject o) {
  if (o == nullptr) return false;
  intptr_t n = o->refCount.load();
  // A failed exchange reloads n with the current count, so the test against 0 is repeated on each
  // round and a count of 0 is not raised.
  while (n > 0 && !o->refCount.compare_exchange_weak(n, n + 1)) {
  }
  return n > 0;
}

void ObjectSpace::SetDestroyObserver(DestroyObserver observer) { gDestroyObserver.store(observer); }

void ObjectSpace::Destroy(REALobject o) {
  // The count is still 0 here, so a TryLock made by the observer fails.
  if (DestroyObserver observer = gDestroyObserver.load()) observer(o);
  // Keep the object alive while its destructors run, so that they may lock
  // and unlock it without running this again.
  o->refCount.store(1 << 30);
  // Runs from the object's class to the root, so each destructor still finds its superclasses'
  // data intact; the plug-in's destructor comes before the host's hook.
  for (ClassInfo* c = o->cls; c != nullptr; c = c->super) {
    if (c->destructor != nullptr) c->destructor(o);
    if (c->hostDestructor) c->hostDestructor(o);
  }
  for (ClassInfo* c = o->cls; c != nullptr; c = c->super) --c->liveCount;
  {
    std::lock_guard<std::mutex> lock(liveMutex_);
    // Leaving the set before the memory is freed keeps Snapshot, which reads counts under the same
    // mutex, from touching a freed object.
    liveSet_.erase(o);
  }
  --live_;
  std::free(o);
}

std::vector<REALobject> ObjectSpace::Snapshot() {
  std::lock_guard<std::mutex> lock(liveMutex_);
  std::vector<REALobject> out;
  out.reserve(liveSet_.size());
  for (REALobject o : liveSet_) {
    // An object whose last reference is going is left out.
    intptr_t n = o->refCount.load();
    while (n > 0 && !o->refCount.compare_exchange_weak(n, n + 1)) {
    }
    if (n > 0) out.push_back(o);
  }
  return out;
}

void* ObjectSpace::EventHandler(REALobject o, intptr_t slot) {
  // Slot 0 stands for no event; NextEventSlot hands out numbers from 1.
  if (o == nullptr || slot == 0) return nullptr;
  for (const ClassInfo* c = o->cls; c != nullptr; c = c->super) {
    for (const auto& [s, fn] : c->handlers) {
      if (s == slot) return fn;
    }
  }
  return nullptr;
}

void ObjectSpace::AddGlobalMethod(std::string declaration, void* function) {
  globalMethods_.push_back({std::move(declaration), "", function, true});
}

void* ObjectSpace::FindGlobalMethod(std::string_view declaration) const {
  const std::string wanted = Normalized(declaration);
  for (const MethodInfo& m : globalMethods_) {
    if (Normalized(m.declaration) == wanted) return m.function;
  }
  return nullptr;
}

// Removes every entry with an equal declaration, while FindGlobalMethod returns the first.
void ObjectSpace::RemoveGlobalMethod(std::string_view declaration) {
  const std::string wanted = Normalized(declaration);
  std::erase_if(globalMethods_, [&](const MethodInfo& m) { return Normalized(m.declaration) == wanted; });
}

}  // namespace kzq
