/*
 * Reads, writes, inserts into and creates host arrays, with one set of templates for all element
 * types. A family struct supplies the value type, the kind of reference and the host procedure
 * names; macros at the end turn the templates into named functions. Get, Set and Item check the
 * index first, then work directly on the element memory where ArrayDirectData gives it, and
 * otherwise go through host procedures. Direct access has to keep the reference counts of strings,
 * texts and objects itself, which is what Lock and Unlock are for.
 */
#include "Support/HostArrays.h"

#include <cstring>

#include "Support/HostExceptions.h"
#include "Support/PluginEntry.h"

namespace {

// Chooses at compile time which host lock and unlock services a family uses; with None, Lock and
// Unlock compile to nothing.
enum class Ref { None, String, Text, Object };

// One family per element type: its value type, reference kind, creation code
// and the names of its element procedures.
#define KZQ_FAMILY(Name, Type, RefKind, Code)                                  \
  struct Name##Family {                                                        \
    using T = Type;                                                            \
    static constexpr Ref kRef = RefKind;                                       \
    static constexpr int32_t kCode = Code;                                     \
    static constexpr const char kGetProc[] = "Plugin" #Name "ArrayGetProc";    \
    static constexpr const char kSetProc[] = "Plugin" #Name "ArraySetProc";    \
    static constexpr const char kInsertProc[] = "Plugin" #Name "ArrayInsertProc"; \
  };
// Integer and Int32 share the value type and creation code and differ only in the procedures they
// look up, such as PluginIntegerArrayGetProc and PluginInt32ArrayGetProc.
KZQ_FAMILY(Integer, int32_t, Ref::None, kArrayTypeInteger)
KZQ_FAMILY(String, REALstring, Ref::String, kArrayTypeString)
KZQ_FAMILY(Object, REALobject, Ref::Object, kArrayTypeObject)
KZQ_FAMILY(Text, REALtext, Ref::Text, kArrayTypeText)
KZQ_FAMILY(Int64, int64_t, Ref::None, kArrayTypeInt64)
KZQ_FAMILY(UInt64, uint64_t, Ref::None, kArrayTypeUInt64)
KZQ_FAMILY(Double, double, Ref::None, kArrayTypeDouble)
KZQ_FAMILY(Single, float, Ref::None, kArrayTypeSingle)
KZQ_FAMILY(UInt32, uint32_t, Ref::None, kArrayTypeUInt32)
KZQ_FAMILY(UInt16, uint16_t, Ref::None, kArrayTypeUInt16)
KZQ_FAMILY(Int32, int32_t, Ref::None, kArrayTypeInteger)
KZQ_FAMILY(Int16, int16_t, Ref::None, kArrayTypeInt16)
KZQ_FAMILY(Boolean, RBBoolean, Ref::None, kArrayTypeBoolean)
KZQ_FAMILY(Int8, int8_t, Ref::None, kArrayTypeInt8)
KZQ_FAMILY(UInt8, uint8_t, Ref::None, kArrayTypeUInt8)
KZQ_FAMILY(Color, RBColor, Ref::None, kArrayTypeColor)
#undef KZQ_FAMILY

template <class F>
void Lock(typename F::T v) {
  if constexpr (F::kRef == Ref::String) {
    if (auto lock = KZQ_HOST(REALLockString)) lock(v);
  } else if constexpr (F::kRef == Ref::Text) {
    if (auto lock = KZQ_HOST(PluginLockText)) lock(v);
  } else if constexpr (F::kRef == Ref::Object) {
    if (auto lock = KZQ_HOST(REALLockObject)) lock(v);
  }
}

template <class F>
void Unlock(typename F::T v) {
  if constexpr (F::kRef == Ref::String) {
    if (auto unlock = KZQ_HOST(REALUnlockString)) unlock(v);
  } else if constexpr (F::kRef == Ref::Text) {
    if (auto unlock = KZQ_HOST(PluginUnlockText)) unlock(v);
  } else if constexpr (F::kRef == Ref::Object) {
    if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(v);
  }
}

enum class Proc { Get, Set, Insert };

// The host's element procedure of the family for this array, or null; the
// lookup service itself is remembered once found.
template <class F, Proc P>
void* ElementProc(REALarray a) {
  static constexpr const char* kName = P == Proc::Get ? F::kGetProc : P == Proc::Set ? F::kSetProc : F::kInsertProc;
  // Each pair of family and operation has its own static lookup; Double with Get asks for
  // PluginDoubleArrayGetProc. The procedure it returns is requested again on each call, because it
  // is looked up per array.
  static constinit HostService<kzq::service::ArrayProcLookup> lookup(kName);
  auto f = lookup.get();
  return f != nullptr ? f(a) : nullptr;
}

// The result is the last valid index, not a count. A null array or a missing service gives -1, the
// same as an empty array, so IndexValid then refuses every index.
template <class F>
int32_t UBound(REALarray a) {
  if (a == nullptr) return -1;
  auto ubound = KZQ_HOST(RuntimeUBound);
  return ubound != nullptr ? ubound(a) : -1;
}

// Raises for an index outside 0 to upper bound.
template <class F>
bool IndexValid(REALarray a, int32_t index) {
  // Widened to 64 bits before adding 1, so the largest int32_t bound does not overflow. An upper
  // bound of 4 gives n = 5 and admits 0 to 4.
  const int64_t n = static_cast<int64_t>(UBound<F>(a)) + 1;
  if (index < 0 || index >= n) {
    RaiseOutOfBoundsException(index, 0, n, "index", "");
    return false;
  }
  return true;
}

// Does no bounds check, so callers run IndexValid first. The index counts elements: 3 in an
// int32_t array is byte 12.
template <class F>
typename F::T* Slot(REALarray a, int32_t index) {
  void* data = ArrayDirectData(a);
  if (data == nullptr) return nullptr;
  return static_cast<typename F::T*>(data) + index;
}

// Hands the caller a reference of its own. On a null array, a refused index or a missing
// procedure, *out is left untouched, so the caller should initialise it.
template <class F>
void Get(REALarray a, int32_t index, typename F::T* out) {
  using T = typename F::T;
  if (a == nullptr || !IndexValid<F>(a, index)) return;
  if (T* at = Slot<F>(a, index)) {
    T value;
    std::memcpy(&value, at, sizeof value);
    if (out == nullptr) return;
    // The value read from memory is still the array's reference, so the caller's needs a lock of
    // its own.
    Lock<F>(value);
    *out = value;
    return;
  }
  void* proc = ElementProc<F, Proc::Get>(a);
  if (proc == nullptr) return;
  T value = reinterpret_cast<T (*)(REALarray, int32_t)>(proc)(a, index);
  if (out != nullptr) {
    *out = value;
  } else {
    // A value from the procedure is treated as already owned; with nowhere to store it, it is
    // released here. The direct path above returns before locking instead.
    Unlock<F>(value);
  }
}

template <class F>
void Set(REALarray a, int32_t index, typename F::T value) {
  using T = typename F::T;
  if (a == nullptr || !IndexValid<F>(a, index)) return;
  if (T* at = Slot<F>(a, index)) {
    if constexpr (F::kRef != Ref::None) {
      T old;
      std::memcpy(&old, at, sizeof old);
      // Locks the new value before releasing the old one. If both are the same object and the
      // array holds its last reference, the opposite order would destroy it before it is stored
      // again.
      Lock<F>(value);
      Unlock<F>(old);
    }
    std::memcpy(at, &value, sizeof value);
    return;
  }
  // No locking is done here on this path; the value goes to the host's procedure as it is.
  if (void* proc = ElementProc<F, Proc::Set>(a)) reinterpret_cast<void (*)(REALarray, int32_t, T)>(proc)(a, index, value);
}

// Like Get, but returns the value. Null array, refused index and missing service all give zero or
// null, which a caller cannot tell from a stored zero.
template <class F>
typename F::T Item(REALarray a, int32_t index) {
  using T = typename F::T;
  T value{};
  if (a == nullptr || !IndexValid<F>(a, index)) return value;
  if (T* at = Slot<F>(a, index)) {
    std::memcpy(&value, at, sizeof value);
    Lock<F>(value);
    return value;
  }
  // Without direct memory, objects and strings are read by dedicated runtime services; the other
  // families use their Get procedure.
  if constexpr (F::kRef == Ref::Object) {
    if (auto read = KZQ_HOST(RuntimeDirectReadObjectArray)) value = read(a, index);
  } else if constexpr (F::kRef == Ref::String) {
    if (auto read = KZQ_HOST(RuntimeDirectReadStringArray)) value = read(a, index);
  } else {
    if (void* proc = ElementProc<F, Proc::Get>(a)) value = reinterpret_cast<T (*)(REALarray, int32_t)>(proc)(a, index);
  }
  return value;
}

// Goes only through the host, since writing into element memory cannot make the array longer. The
// index is not checked here, and a missing procedure leaves the array unchanged.
template <class F>
void Insert(REALarray a, int32_t index, typename F::T value) {
  if (a == nullptr) return;
  if (void* proc = ElementProc<F, Proc::Insert>(a)) {
    reinterpret_cast<void (*)(REALarray, int32_t, typename F::T)>(proc)(a, index, value);
  }
}

template <class F>
void Append(REALarray a, typename F::T value) {
  if (a == nullptr) return;
  // With three elements the upper bound is 2, so the value goes in at 3; in an empty array, -1 + 1
  // gives 0.
  Insert<F>(a, UBound<F>(a) + 1, value);
}

// Takes an upper bound and not a count: 4 asks for elements 0 to 4.
template <class F>
REALarray New(int32_t upperBound) {
  auto create = KZQ_HOST(RuntimeArrayCreateSingleDimBoundedArray);
  return create != nullptr ? create(F::kCode, upperBound) : nullptr;
}

}  // namespace

// Null tells Slot, and through it Get, Set and Item, to use the host's procedures; that is the
// case for every array from version 2016 on. The word index depends on the host's array layout,
// and with 8-byte pointers word 2 is byte 16 and word 7 is byte 56.
void* ArrayDirectData(REALarray a) {
  if (a == nullptr || rbversion_rbversion >= 2016) return nullptr;
  void* const* words = reinterpret_cast<void* const*>(a);
  return words[rbversion_rbversion < 2008 ? 2 : 7];
}

int32_t ArrayDirectUBound(REALarray a) {
  if (a == nullptr) return -1;
  if (rbversion_rbversion < 2016) {
    const intptr_t* words = reinterpret_cast<const intptr_t*>(a);
    return static_cast<int32_t>(words[rbversion_rbversion < 2008 ? 6 : 11]);
  }
  // The choice of family makes no difference, as UBound uses nothing from it.
  return UBound<IntegerFamily>(a);
}

// Each macro defines one function that forwards to its template: KZQ_GET(Double) produces
// DoubleArrayGet, which calls Get<DoubleFamily>.
#define KZQ_UBOUND(Name) \
  int32_t Name##ArrayUBound(REALarray a) { return UBound<Name##Family>(a); }
#define KZQ_GET(Name) \
  void Name##ArrayGet(REALarray a, int32_t index, Name##Family::T* out) { Get<Name##Family>(a, index, out); }
#define KZQ_SET(Name) \
  void Name##ArraySet(REALarray a, int32_t index, Name##Family::T value) { Set<Name##Family>(a, index, value); }
#define KZQ_ITEM(Name) \
  Name##Family::T Name##ArrayItem(REALarray a, int32_t index) { return Item<Name##Family>(a, index); }
#define KZQ_APPEND(Name) \
  void Name##ArrayAppend(REALarray a, Name##Family::T value) { Append<Name##Family>(a, value); }
#define KZQ_INSERT(Name) \
  void Name##ArrayInsert(REALarray a, int32_t index, Name##Family::T value) { Insert<Name##Family>(a, index, value); }
#define KZQ_NEW(Name) \
  REALarray New##Name##Array(int32_t upperBound) { return New<Name##Family>(upperBound); }

#define KZQ_ALL_SIX(Name) KZQ_UBOUND(Name) KZQ_GET(Name) KZQ_SET(Name) KZQ_ITEM(Name) KZQ_APPEND(Name) KZQ_INSERT(Name) KZQ_NEW(Name)
// The groups below decide which operations exist for a type. Adding one takes a line here and, for
// callers, a matching declaration.
KZQ_ALL_SIX(Integer)
KZQ_ALL_SIX(String)
KZQ_ALL_SIX(Object)

KZQ_UBOUND(Text) KZQ_GET(Text) KZQ_SET(Text) KZQ_APPEND(Text) KZQ_INSERT(Text) KZQ_NEW(Text)

#define KZQ_GET_SET_INSERT(Name) KZQ_UBOUND(Name) KZQ_GET(Name) KZQ_SET(Name) KZQ_INSERT(Name) KZQ_NEW(Name)
KZQ_GET_SET_INSERT(Int64)
KZQ_GET_SET_INSERT(UInt64)
KZQ_GET_SET_INSERT(Double)
KZQ_GET_SET_INSERT(Single)
KZQ_GET_SET_INSERT(UInt32)
KZQ_GET_SET_INSERT(UInt16)

#define KZQ_GET_SET(Name) KZQ_UBOUND(Name) KZQ_GET(Name) KZQ_SET(Name) KZQ_NEW(Name)
KZQ_GET_SET(Int32)
KZQ_GET_SET(Int16)
KZQ_GET_SET(Boolean)

KZQ_UBOUND(Int8) KZQ_SET(Int8) KZQ_NEW(Int8)
KZQ_UBOUND(UInt8) KZQ_SET(UInt8) KZQ_NEW(UInt8)
KZQ_UBOUND(Color) KZQ_GET(Color) KZQ_NEW(Color)
