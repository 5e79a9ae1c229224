// Host exceptions: objects of "RuntimeException" and its subclasses with a
// Message and an ErrorNumber. A plug-in raises one with RuntimeRaiseException;
// it stays pending on the calling thread until the binding slot that called
// the plug-in function throws it as a kzq::RuntimeError.
#pragma once

#include <exception>
#include <string>

#include "Host/HostTypes.h"

namespace kzq {

// The exception classes the host knows from the start.
void DefineExceptionClasses();

// A new exception object of the class (RuntimeException when unknown), its
// Message made from UTF-8 text.
REALobject NewException(const std::string& className, const std::string& message, int32_t errorNumber = 0);

// The pending exception of the calling thread, handed over to the caller (owned), or null.
REALobject TakePendingException();
bool HasPendingException();
void SetPendingException(REALobject exception);  // keeps its own reference

class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(REALobject owned);  // takes over the reference
  RuntimeError(const RuntimeError& other);
  RuntimeError& operator=(const RuntimeError& other);
  ~RuntimeError() override;

  REALobject object() const { return object_; }
  std::string className() const;
  // The Message as UTF-8, converted from the encoding the raiser built it in.
  std::string message() const;
  // The Message string itself (borrowed; null for an empty message).
  REALstring messageString() const;
  int32_t errorNumber() const;
  const char* what() const noexcept override { return text_.c_str(); }  // "ClassName: message"

 private:
  REALobject object_ = nullptr;
  std::string text_;
};

// Throws the pending exception of the calling thread, when there is one.
void ThrowPendingException();

}  // namespace kzq
