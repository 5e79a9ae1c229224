// Application code calls a plug-in member through a typed slot, bound once by
// the member's declaration text: Bind<REALstring(REALstring, int32_t)>("...").
// Binding checks the declaration's argument and result types against the
// slot's; calling the slot throws a pending host exception as kzq::RuntimeError.
#pragma once

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Host/Declarations.h"
#include "Host/Exceptions.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"

namespace kzq {

class BindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SlotMode { Direct, Getter, Setter, FieldGet, FieldSet };

template <typename T>
constexpr ValueKind CppKind() {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_void_v<U>) return ValueKind::Void;
  else if constexpr (std::is_same_v<U, bool>) return ValueKind::Boolean;
  else if constexpr (std::is_same_v<U, int32_t>) return ValueKind::Int32;
  else if constexpr (std::is_same_v<U, uint32_t>) return ValueKind::UInt32;
  else if constexpr (std::is_same_v<U, int64_t>) return ValueKind::Int64;
  else if constexpr (std::is_same_v<U, uint64_t>) return ValueKind::UInt64;
  else if constexpr (std::is_same_v<U, int16_t>) return ValueKind::Int16;
  else if constexpr (std::is_same_v<U, uint16_t>) return ValueKind::UInt16;
  else if constexpr (std::is_same_v<U, int8_t>) return ValueKind::Int8;
  else if constexpr (std::is_same_v<U, uint8_t>) return ValueKind::UInt8;  // also Boolean
  else if constexpr (std::is_same_v<U, double>) return ValueKind::Double;
  else if constexpr (std::is_same_v<U, float>) return ValueKind::Single;
  else if constexpr (std::is_same_v<U, REALstring>) return ValueKind::String;
  else if constexpr (std::is_same_v<U, REALobject>) return ValueKind::Object;
  else if constexpr (std::is_pointer_v<U>) return ValueKind::Pointer;
  else static_assert(!sizeof(U*), "this type cannot cross the plug-in boundary");
}

struct BoundMember {
  const Member* member;
  SlotMode mode;
};

// Finds the member and checks the slot's types; throws BindError.
BoundMember BindMember(std::string_view key, const std::vector<ValueKind>& arguments, ValueKind result);

template <typename Sig>
class Slot;

template <typename R, typename... A>
class Slot<R(A...)> {
 public:
  Slot() = default;
  Slot(void* fn, const Member* m, SlotMode mode) : fn_(fn), member_(m), mode_(mode) {}

  explicit operator bool() const { return member_ != nullptr; }
  const Member* member() const { return member_; }

  R operator()(A... args) const {
    if constexpr (std::is_void_v<R>) {
      Invoke(args...);
      ThrowPendingException();
    } else {
      R result = Invoke(args...);
      if (HasPendingException()) {
        if constexpr (std::is_same_v<R, REALstring>) UnlockString(result);
        if constexpr (std::is_same_v<R, REALobject>) ObjectSpace::Unlock(result);
        ThrowPendingException();
      }
      return result;
    }
  }

 private:
  R Invoke(A... args) const {
    if (mode_ == SlotMode::Direct) return reinterpret_cast<R (*)(A...)>(fn_)(args...);
    if constexpr (sizeof...(A) == 1 && kFirstIsObject) {
      if (mode_ == SlotMode::Getter) return reinterpret_cast<R (*)(A..., intptr_t)>(fn_)(args..., member_->param);
      if constexpr (!std::is_void_v<R>) {
        if (mode_ == SlotMode::FieldGet) return ReadField(args...);
      }
    }
    if constexpr (sizeof...(A) == 2 && std::is_void_v<R> && kFirstIsObject) {
      if (mode_ == SlotMode::Setter) return CallSetter(args...);
      if (mode_ == SlotMode::FieldSet) return WriteField(args...);
    }
    if constexpr (!std::is_void_v<R>) return R{};
  }

  template <typename O>
  R ReadField(O object) const {
    R value{};
    const PropertyInfo& p = member_->property;
    if (object == nullptr || p.owner == nullptr) return value;
    std::memcpy(&value, p.owner->Data(object) + p.param, sizeof value);
    if constexpr (std::is_same_v<R, REALstring>) LockString(value);
    if constexpr (std::is_same_v<R, REALobject>) ObjectSpace::Lock(value);
    return value;
  }

  template <typename O, typename V>
  void WriteField(O object, V value) const {
    const PropertyInfo& p = member_->property;
    if (object == nullptr || p.owner == nullptr) return;
    unsigned char* at = p.owner->Data(object) + p.param;
    V old;
    std::memcpy(&old, at, sizeof old);
    if constexpr (std::is_same_v<V, REALstring>) LockString(value);
    if constexpr (std::is_same_v<V, REALobject>) ObjectSpace::Lock(value);
    std::memcpy(at, &value, sizeof value);
    if constexpr (std::is_same_v<V, REALstring>) UnlockString(old);
    if constexpr (std::is_same_v<V, REALobject>) ObjectSpace::Unlock(old);
  }

  template <typename O, typename V>
  void CallSetter(O object, V value) const {
    reinterpret_cast<void (*)(O, intptr_t, V)>(fn_)(object, member_->param, value);
  }

  static constexpr bool FirstIsObject() {
    if constexpr (sizeof...(A) == 0) {
      return false;
    } else {
      return std::is_same_v<std::tuple_element_t<0, std::tuple<A...>>, REALobject>;
    }
  }
  static constexpr bool kFirstIsObject = FirstIsObject();

  void* fn_ = nullptr;
  const Member* member_ = nullptr;
  SlotMode mode_ = SlotMode::Direct;
};

template <typename Sig>
struct SlotTraits;
template <typename R, typename... A>
struct SlotTraits<R(A...)> {
  static std::vector<ValueKind> Arguments() { return {CppKind<A>()...}; }
  static ValueKind Result() { return CppKind<R>(); }
};

// Binds a registered member by its key ("Class.Declaration", "Module.Declaration",
// a bare global declaration, "Class.Property.Get" ...), without regard to letter case.
template <typename Sig>
Slot<Sig> Bind(std::string_view key) {
  BoundMember b = BindMember(key, SlotTraits<Sig>::Arguments(), SlotTraits<Sig>::Result());
  return Slot<Sig>(b.member->function, b.member, b.mode);
}

// Runs an application's bindings at start. A declaration that no plug-in
// registered (or that a plug-in registered with other types) ends the start:
// the binding's message ("can't find plugin method " and the declaration)
// and a line end on standard error, exit status 1.
void BindOrExit(const std::function<void()>& bindAll);

}  // namespace kzq
