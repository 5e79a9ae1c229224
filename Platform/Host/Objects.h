// Host classes and their instances: the classes that plug-ins register and the
// host's own, with instance data at resolved offsets, reference counting,
// constructors and destructors, properties, methods and events.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Host/HostTypes.h"

namespace kzq {

struct ClassInfo;

// A property of a class: served by functions, or (getter/setter of -1) by the
// host's standard field accessor at an offset within the class's data.
struct PropertyInfo {
  std::string name;
  std::string type;  // as declared: "Integer", "String", "Double", ...
  void* getter = nullptr;
  void* setter = nullptr;
  intptr_t param = 0;  // offset within the class's data, passed to accessor functions
  bool fieldGetter = false;
  bool fieldSetter = false;
  bool shared = false;
  ClassInfo* owner = nullptr;
};

struct EventInfo {
  std::string declaration;
  std::string name;  // the event's name, without parameters
  intptr_t slot = 0;
};

struct MethodInfo {
  std::string declaration;
  std::string name;  // lower-case name, without parameters
  void* function = nullptr;
  bool shared = false;
};

using ObjectProc = void (*)(REALobject);

struct ClassInfo {
  std::string name;
  std::string superName;
  ClassInfo* super = nullptr;
  intptr_t* record = nullptr;  // the plug-in's definition record, or null for host classes
  intptr_t declaredDataSize = 0;
  intptr_t dataSize = 0;       // raised to a multiple of 16
  intptr_t dataOffset = -1;    // from the start of an instance; -1 until resolved
  size_t instanceSize = 0;
  ObjectProc constructor = nullptr;
  ObjectProc destructor = nullptr;
  // Host classes may hook their own construction (arrays, strings of dates ...).
  std::function<void(REALobject)> hostConstructor;
  std::function<void(REALobject)> hostDestructor;
  std::deque<PropertyInfo> properties;
  std::vector<MethodInfo> methods;
  std::vector<EventInfo> events;
  std::vector<std::string> constants;
  // Handlers that an application subclass supplies, by event slot. Fixed
  // before the first instance exists; read without locks (also in signal handlers).
  std::vector<std::pair<intptr_t, void*>> handlers;
  bool pluginClass = false;
  bool resolved = false;
  std::atomic<int64_t> liveCount{0};

  bool IsA(const ClassInfo* other) const;
  const PropertyInfo* FindProperty(std::string_view name) const;  // own and inherited, case-insensitive
  void* FindMethod(std::string_view declaration) const;            // own and inherited
  const EventInfo* FindEvent(std::string_view nameOrDeclaration) const;
  // Data block of this class inside an instance.
  unsigned char* Data(REALobject o) const { return reinterpret_cast<unsigned char*>(o) + dataOffset; }
};

// Size of an instance's header; the first class's data starts here.
inline constexpr size_t kObjectHeaderSize = 16;

class ObjectSpace {
 public:
  static ObjectSpace& Get();

  ClassInfo* FindClass(std::string_view name) const;  // case-insensitive
  // Adds a class; a class of the same name that exists already is returned as is.
  ClassInfo* AddClass(std::string name, std::string superName, intptr_t dataSize);
  // Fixes superclasses by name and the data offset of every class; writes
  // each plug-in class's offset into word 4 of its record.
  void ResolveClasses();
  const std::vector<ClassInfo*>& Classes() const { return order_; }

  // Application subclasses: a class derived from `superName` whose events are
  // handled by the given functions (event name or declaration to handler).
  ClassInfo* DefineSubclass(std::string name, std::string superName,
                            const std::vector<std::pair<std::string, void*>>& handlers);

  REALobject NewInstance(ClassInfo* cls);
  REALobject NewInstance(std::string_view className);
  static void Lock(REALobject o);
  static void Unlock(REALobject o);
  // Adds a reference unless the last one has gone (the object is being
  // destroyed); false then.
  static bool TryLock(REALobject o);
  // A function told of every object about to be destroyed, before its
  // destructors run (the class library's weak references). One at a time.
  using DestroyObserver = void (*)(REALobject);
  static void SetDestroyObserver(DestroyObserver observer);
  static ClassInfo* ClassOf(REALobject o) { return o != nullptr ? o->cls : nullptr; }

  int64_t LiveObjects() const { return live_.load(); }
  // A snapshot of every live object, each locked; the caller unlocks them.
  std::vector<REALobject> Snapshot();

  intptr_t NextEventSlot() { return ++lastSlot_; }
  // The application's handler of an event slot for an object, or null.
  static void* EventHandler(REALobject o, intptr_t slot);

  // Functions of the framework itself, found by declaration (without regard
  // to letter case and blanks) through REALLoadGlobalMethod.
  void AddGlobalMethod(std::string declaration, void* function);
  void* FindGlobalMethod(std::string_view declaration) const;
  void RemoveGlobalMethod(std::string_view declaration);  // as a host that lacks it

 private:
  ObjectSpace() = default;
  void Destroy(REALobject o);
  void Resolve(ClassInfo* cls, int depth);

  std::vector<ClassInfo*> order_;
  std::atomic<int64_t> live_{0};
  std::atomic<intptr_t> lastSlot_{0};
  std::mutex liveMutex_;
  std::unordered_set<REALobject> liveSet_;
  std::vector<MethodInfo> globalMethods_;
};

// Case-insensitive comparison of host names and declarations.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string LowerCase(std::string_view s);

}  // namespace kzq
