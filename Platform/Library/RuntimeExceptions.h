// Exceptions of the class library, one family with the host's exceptions.
//
// Every exception object is a host exception object ("RuntimeException" or
// one of its subclasses, Platform/Host/Exceptions.h) with its Message and
// ErrorNumber, and a Stack recorded where it was raised. The C++ exception
// that carries it is kzq::RuntimeException or the subclass named like the
// object's class; RuntimeException derives from the host's kzq::RuntimeError,
// so a handler for RuntimeError sees the library's exceptions too.
//
// An exception that a plug-in raises reaches application code as the same
// family: call plug-ins through PluginSlot (below), or, inside a catch block,
// use RuntimeException::FromCurrentException() / RethrowTranslated(), which
// turn a host RuntimeError into the library class of its exception object
// (the nearest known class for a plug-in's own exception class) and record
// the stack of the place where it was caught.
//
//   try { ... } catch (const kzq::IOException& e) { log(e.Message()); }
//   catch (const kzq::RuntimeException& e) { record(e.ClassName(), e.Stack()); }
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Host/Binding.h"
#include "Host/Exceptions.h"
#include "Library/RuntimeObjects.h"
#include "Library/Text.h"

namespace kzq {

struct ExceptionTable;

class RuntimeException : public RuntimeError {
 public:
  // A new exception object of class "RuntimeException"; the stack is
  // recorded here, where the exception is made (and raised).
  explicit RuntimeException(const String& message = String(), int32_t errorNumber = 0);

  String Message() const;
  int32_t ErrorNumber() const;
  // One text per call frame, innermost first: the function raising it first.
  std::vector<String> Stack() const;
  // The full name of the exception object's class ("NilObjectException",
  // "OpenSSLExceptionKZQ", ...).
  String ClassName() const;
  // The exception object; it compares by identity.
  const Ref<HostObject>& ExceptionObject() const { return object_; }
  bool IsA(std::string_view className) const;

  // Inside a catch block: the active exception as a library exception. A host
  // RuntimeError gives its exception object; std::bad_alloc an
  // OutOfMemoryException; std::out_of_range an OutOfBoundsException; any
  // other exception a RuntimeException with its text. The result is sliced to
  // RuntimeException; ClassName() still names the object's class.
  static RuntimeException FromCurrentException();
  // Inside a catch block: throws the active exception as the library class
  // of its object (a library exception is rethrown as it is).
  [[noreturn]] static void RethrowTranslated();
  // Raises a new exception of the named host class (a plug-in's class
  // included), as the nearest library class.
  [[noreturn]] static void Raise(const std::string& className, const String& message, int32_t errorNumber = 0);
  // Throws the library class for a host exception object (owned).
  [[noreturn]] static void Throw(REALobject ownedException);

 protected:
  friend struct ExceptionTable;
  RuntimeException(const char* className, const String& message, int32_t errorNumber);
  explicit RuntimeException(Ref<HostObject> object);

 private:
  Ref<HostObject> object_;
};

#define KZQ_LIBRARY_EXCEPTION(Name)                                                                          \
  class Name : public RuntimeException {                                                                    \
   public:                                                                                                  \
    explicit Name(const String& message = String(), int32_t errorNumber = 0) : RuntimeException(#Name, message, errorNumber) {} \
                                                                                                            \
   protected:                                                                                               \
    friend struct ExceptionTable;                                                                           \
    explicit Name(Ref<HostObject> object) : RuntimeException(std::move(object)) {}                          \
  };

KZQ_LIBRARY_EXCEPTION(NilObjectException)
KZQ_LIBRARY_EXCEPTION(OutOfBoundsException)
KZQ_LIBRARY_EXCEPTION(OutOfMemoryException)
KZQ_LIBRARY_EXCEPTION(IOException)
KZQ_LIBRARY_EXCEPTION(UnsupportedOperationException)
KZQ_LIBRARY_EXCEPTION(IllegalCastException)
KZQ_LIBRARY_EXCEPTION(TypeMismatchException)
KZQ_LIBRARY_EXCEPTION(UnsupportedFormatException)
KZQ_LIBRARY_EXCEPTION(KeyNotFoundException)
KZQ_LIBRARY_EXCEPTION(InvalidArgumentException)
KZQ_LIBRARY_EXCEPTION(StackOverflowException)
KZQ_LIBRARY_EXCEPTION(ThreadEndException)

#undef KZQ_LIBRARY_EXCEPTION

// The call frames of the calling thread, innermost first, from the caller of
// the function that asks on; frames of the exception machinery are left out,
// so that an exception's stack begins with the function that raised it. Each
// frame is its function's readable name (Library/StackFrames.h), or the file
// and offset where no symbol names it.
std::vector<std::string> CaptureStack();

// A plug-in member bound by its declaration (kzq::Bind), whose exceptions
// reach the caller as library exceptions.
template <typename Sig>
class PluginSlot;

template <typename R, typename... A>
class PluginSlot<R(A...)> {
 public:
  PluginSlot() = default;
  // Throws BindError for a declaration no plug-in registered.
  explicit PluginSlot(std::string_view key) : slot_(Bind<R(A...)>(key)) {}
  explicit operator bool() const { return static_cast<bool>(slot_); }

  R operator()(A... args) const {
    if (!slot_) RaiseNilObjectException();
    try {
      return slot_(args...);
    } catch (const RuntimeError&) {
      RuntimeException::RethrowTranslated();
    }
  }

 private:
  Slot<R(A...)> slot_;
};

}  // namespace kzq
