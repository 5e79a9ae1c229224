#include "Library/RuntimeExceptions.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "Library/StackFrames.h"

namespace kzq {

namespace {

void EnsureExceptionClasses() {
  static std::once_flag once;
  std::call_once(once, [] { DefineExceptionClasses(); });
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Frames of the raising machinery, left out at the top of a stack: the
// raising helpers, the exception classes' own members, this file's helpers
// that make and throw the object, and the templates that raise for their
// callers (a nil Ref, an index outside an Array, a plug-in's slot). The names
// are the shortened qualified ones (Library/StackFrames.h).
bool IsMachinery(std::string_view name) {
  if (!StartsWith(name, "kzq::")) return false;
  name.remove_prefix(5);
  static constexpr std::string_view kHelpers[] = {
      "Raise", "CaptureStack", "ThrowPendingException", "ExceptionTable::", "(anonymous namespace)::MakeObject",
      "(anonymous namespace)::ThrowFor", "(anonymous namespace)::Wrap", "Ref<", "Array<", "ArrayBase::", "Slot<",
      "PluginSlot<", "detail::"};
  for (std::string_view helper : kHelpers) {
    if (StartsWith(name, helper)) return true;
  }
  // A member of an exception class: "RuntimeException::Raise", NilObjectException's constructor.
  const size_t scope = name.find("::");
  constexpr std::string_view kException = "Exception";
  return scope != std::string_view::npos && scope >= kException.size() &&
         name.substr(scope - kException.size(), kException.size()) == kException &&
         name.substr(0, scope).find_first_of("<(") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> CaptureStack() {
  // Naming the frames takes memory; where there is none to be had (an
  // out-of-memory being reported) the exception goes without its stack.
  try {
    void* frames[128];
    const int n = backtrace(frames, 128);
    // A return address points after the call; name the call itself.
    std::vector<void*> calls;
    for (int i = 1; i < n; ++i) calls.push_back(static_cast<char*>(frames[i]) - 1);
    std::vector<std::string> out;
    bool leading = true;
    for (const CodeName& frame : NameCodeAddresses(calls)) {
      // The top of the stack: the machinery, and the unnamed helpers within it.
      if (leading && (!frame.Named() || IsMachinery(frame.function))) continue;
      leading = false;
      if (StartsWith(frame.function, "__libc_start") || frame.function == "_start") break;
      out.push_back(frame.Text());
      if (frame.function == "main") break;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

namespace {

Ref<HostObject> MakeObject(const char* className, const String& message, int32_t errorNumber) {
  EnsureExceptionClasses();
  REALobject o = NewException(className, std::string(), errorNumber);
  Ref<HostObject> handle = HostObject::Adopt(o);
  if (handle) {
    // The message keeps its own encoding.
    if (const ::kzq::PropertyInfo* p = handle->Class()->FindProperty("Message"); p != nullptr && p->fieldGetter) {
      unsigned char* at = p->owner->Data(o) + p->param;
      REALstring old;
      std::memcpy(&old, at, sizeof old);
      REALstring s = message.Handle();
      LockString(s);
      std::memcpy(at, &s, sizeof s);
      UnlockString(old);
    }
    handle->RecordStack(CaptureStack());
  }
  return handle;
}

REALobject LockedHandle(const Ref<HostObject>& o) {
  if (!o) return nullptr;
  ObjectSpace::Lock(o->Handle());
  return o->Handle();
}

}  // namespace

// The exception classes' constructors taking an object are protected; the
// table reaches them as a friend.
struct ExceptionTable {
  template <class E>
  [[noreturn]] static void Throw(Ref<HostObject> o) {
    throw E(std::move(o));
  }
};

namespace {
[[noreturn]] void ThrowFor(Ref<HostObject> o);
}

RuntimeException::RuntimeException(const String& message, int32_t errorNumber)
    : RuntimeException(MakeObject("RuntimeException", message, errorNumber)) {}

RuntimeException::RuntimeException(const char* className, const String& message, int32_t errorNumber)
    : RuntimeException(MakeObject(className, message, errorNumber)) {}

RuntimeException::RuntimeException(Ref<HostObject> object) : RuntimeError(LockedHandle(object)), object_(std::move(object)) {}

String RuntimeException::Message() const {
  if (!object_) return String();
  ClassInfo* cls = object_->Class();
  const ::kzq::PropertyInfo* p = cls != nullptr ? cls->FindProperty("Message") : nullptr;
  if (p == nullptr || !p->fieldGetter || p->owner == nullptr) return String(message());
  REALstring s;
  std::memcpy(&s, p->owner->Data(object_->Handle()) + p->param, sizeof s);
  return String::Borrow(s);
}

int32_t RuntimeException::ErrorNumber() const { return errorNumber(); }

std::vector<String> RuntimeException::Stack() const {
  std::vector<String> out;
  if (!object_) return out;
  for (const std::string& f : object_->RecordedStack()) out.emplace_back(f);
  return out;
}

String RuntimeException::ClassName() const { return String(className()); }

bool RuntimeException::IsA(std::string_view className) const {
  return object_ && object_->IsA(std::string(className));
}

namespace {

Ref<HostObject> Wrap(const RuntimeError& e) {
  Ref<HostObject> o = HostObject::For(e.object());
  if (!o) {
    EnsureExceptionClasses();
    o = HostObject::Adopt(NewException("RuntimeException", e.what(), 0));
  }
  if (o && o->RecordedStack().empty()) o->RecordStack(CaptureStack());
  return o;
}

[[noreturn]] void ThrowFor(Ref<HostObject> o) {
  static const std::pair<const char*, void (*)(Ref<HostObject>)> kClasses[] = {
      {"NilObjectException", &ExceptionTable::Throw<NilObjectException>},
      {"OutOfBoundsException", &ExceptionTable::Throw<OutOfBoundsException>},
      {"OutOfMemoryException", &ExceptionTable::Throw<OutOfMemoryException>},
      {"IOException", &ExceptionTable::Throw<IOException>},
      {"UnsupportedOperationException", &ExceptionTable::Throw<UnsupportedOperationException>},
      {"IllegalCastException", &ExceptionTable::Throw<IllegalCastException>},
      {"TypeMismatchException", &ExceptionTable::Throw<TypeMismatchException>},
      {"UnsupportedFormatException", &ExceptionTable::Throw<UnsupportedFormatException>},
      {"KeyNotFoundException", &ExceptionTable::Throw<KeyNotFoundException>},
      {"InvalidArgumentException", &ExceptionTable::Throw<InvalidArgumentException>},
      {"StackOverflowException", &ExceptionTable::Throw<StackOverflowException>},
      {"ThreadEndException", &ExceptionTable::Throw<ThreadEndException>},
  };
  for (ClassInfo* c = o ? o->Class() : nullptr; c != nullptr; c = c->super) {
    for (const auto& [name, thrower] : kClasses) {
      if (EqualsNoCase(c->name, name)) thrower(std::move(o));
    }
  }
  ExceptionTable::Throw<RuntimeException>(std::move(o));
}

}  // namespace

RuntimeException RuntimeException::FromCurrentException() {
  try {
    throw;
  } catch (const RuntimeException& e) {
    return e;
  } catch (const RuntimeError& e) {
    return RuntimeException(Wrap(e));
  } catch (const std::bad_alloc&) {
    // Its stack is left out where naming the frames finds no memory
    // (CaptureStack); where not even the object can be made, the bad_alloc
    // goes on to the caller.
    return OutOfMemoryException("Failed to allocate memory.");
  } catch (const std::out_of_range& e) {
    return OutOfBoundsException(e.what());
  } catch (const std::exception& e) {
    return RuntimeException(e.what());
  } catch (...) {
    return RuntimeException("An exception of unknown type.");
  }
}

void RuntimeException::RethrowTranslated() {
  try {
    throw;
  } catch (const RuntimeException&) {
    throw;
  } catch (const RuntimeError& e) {
    ThrowFor(Wrap(e));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException("Failed to allocate memory.");
  }
}

void RuntimeException::Raise(const std::string& className, const String& message, int32_t errorNumber) {
  EnsureExceptionClasses();
  ThrowFor(MakeObject(className.c_str(), message, errorNumber));
}

void RuntimeException::Throw(REALobject ownedException) {
  Ref<HostObject> o = HostObject::Adopt(ownedException);
  if (!o) {
    EnsureExceptionClasses();
    o = HostObject::Adopt(NewException("RuntimeException", std::string(), 0));
  }
  if (o && o->RecordedStack().empty()) o->RecordStack(CaptureStack());
  ThrowFor(std::move(o));
}

void RaiseNilObjectException() { throw NilObjectException(); }

void RaiseIllegalCastException() { throw IllegalCastException("The object is not of the class asked for."); }

void RaiseOutOfBoundsException(int64_t index, int64_t upperBound) {
  throw OutOfBoundsException(String("Index ") + Str(index) + " is outside the bounds 0 to " + Str(upperBound) + ".");
}

}  // namespace kzq
