#include "Library/RuntimeExceptions.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "Host/HostStrings.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

void EnsureExceptionClasses() {
  static std::once_flag once;
  std::call_once(once, [] { DefineExceptionClasses(); });
}

// The function's name, or the module and offset (named false) when the
// program does not export it.
std::string FrameName(void* address, bool& named) {
  named = true;
  // A return address points after the call; look up the call itself.
  void* at = static_cast<char*>(address) - 1;
  Dl_info info{};
  if (dladdr(at, &info) != 0 && info.dli_sname != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
    return name;
  }
  named = false;
  const char* module = info.dli_fname != nullptr ? info.dli_fname : "?";
  if (const char* slash = std::strrchr(module, '/')) module = slash + 1;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "+0x%zx",
                size_t(static_cast<char*>(at) - static_cast<char*>(info.dli_fbase != nullptr ? info.dli_fbase : nullptr)));
  return std::string(module) + buffer;
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Frames of the raising machinery, left out at the top of a stack.
bool IsMachinery(const std::string& name) {
  if (!StartsWith(name, "kzq::")) return false;
  return name.find("Exception") != std::string::npos || StartsWith(name, "kzq::Raise") ||
         StartsWith(name, "kzq::CaptureStack") || StartsWith(name, "kzq::Ref<") || StartsWith(name, "kzq::Array<") ||
         StartsWith(name, "kzq::ArrayBase::") || StartsWith(name, "kzq::Slot<") ||
         StartsWith(name, "kzq::PluginSlot<") || StartsWith(name, "kzq::detail::") ||
         StartsWith(name, "kzq::ThrowPendingException");
}

}  // namespace

std::vector<std::string> CaptureStack() {
  void* frames[128];
  const int n = backtrace(frames, 128);
  std::vector<std::string> out;
  bool leading = true;
  for (int i = 1; i < n; ++i) {
    bool named = true;
    std::string name = FrameName(frames[i], named);
    // The top of the stack: the machinery, and the unnamed helpers within it.
    if (leading && (IsMachinery(name) || !named)) continue;
    leading = false;
    if (StartsWith(name, "__libc_start") || name == "_start") break;
    out.push_back(std::move(name));
    if (out.back() == "main") break;
  }
  return out;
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
