/*
 * Creates exception objects, keeps at most one pending per thread, and turns it into a C++
 * exception on request. RaiseException and SetPendingException fill the slot, and
 * ThrowPendingException empties it into a RuntimeError. One reference travels that way: the slot
 * locks the object, TakePendingException passes that lock on, and RuntimeError releases it at the
 * end. DefineExceptionClasses must run before exceptions are made, since NewException relies on
 * gRuntimeException.
 */
#include "Host/Exceptions.h"

#include <cstring>

#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"

namespace kzq {

namespace {

// The property table refers to these fields by their byte offset, so both are described again in
// DefineExceptionClasses.
struct ExceptionData {
  REALstring message;
  int32_t errorNumber;
};

thread_local REALobject tPending = nullptr;

// Each becomes a direct subclass of RuntimeException with no data of its own, so ExceptionData
// serves them all.
const char* const kSubclasses[] = {
    "OutOfBoundsException",  "NilObjectException",          "OutOfMemoryException",
    "IOException",           "UnsupportedOperationException", "IllegalCastException",
    "TypeMismatchException", "UnsupportedFormatException",  "KeyNotFoundException",
    "InvalidArgumentException", "StackOverflowException",   "ThreadEndException",
};

ClassInfo* gRuntimeException = nullptr;

void RaiseException(REALobject exception) { SetPendingException(exception); }

}  // namespace

void DefineExceptionClasses() {
  ObjectSpace& space = ObjectSpace::Get();
  // Makes repeated calls harmless to the class list: the classes are added once.
  if (gRuntimeException != nullptr) return;
  ClassInfo* root = space.AddClass("RuntimeException", "", sizeof(ExceptionData));
  PropertyInfo message;
  message.name = "Message";
  message.type = "String";
  message.param = offsetof(ExceptionData, message);
  // With these flags param is the offset of a field and not an argument for an accessor function.
  // The copy below carries the flags and the owner over to ErrorNumber.
  message.fieldGetter = message.fieldSetter = true;
  message.owner = root;
  PropertyInfo number = message;
  number.name = "ErrorNumber";
  number.type = "Integer";
  number.param = offsetof(ExceptionData, errorNumber);
  root->properties.push_back(message);
  root->properties.push_back(number);
  root->hostDestructor = [root](REALobject o) {
    auto* data = reinterpret_cast<ExceptionData*>(root->Data(o));
    UnlockString(data->message);
    data->message = nullptr;
  };
  gRuntimeException = root;
  for (const char* name : kSubclasses) space.AddClass(name, "RuntimeException", 0);
  space.ResolveClasses();
}

REALobject NewException(const std::string& className, const std::string& message, int32_t errorNumber) {
  ObjectSpace& space = ObjectSpace::Get();
  ClassInfo* cls = space.FindClass(className);
  // An unknown name, or a class outside this family such as "Dictionary", falls back to the root.
  // The cast to ExceptionData below depends on it.
  if (cls == nullptr || !cls->IsA(gRuntimeException)) cls = gRuntimeException;
  REALobject o = space.NewInstance(cls);
  if (o == nullptr) return nullptr;
  auto* data = reinterpret_cast<ExceptionData*>(gRuntimeException->Data(o));
  data->message = NewString(message, 0x08000100);
  data->errorNumber = errorNumber;
  return o;
}

// A later exception replaces one still pending, while null leaves the slot as it is. Locking
// before unlocking keeps the object alive when it is already the pending one.
void SetPendingException(REALobject exception) {
  if (exception == nullptr) return;
  ObjectSpace::Lock(exception);
  REALobject old = tPending;
  tPending = exception;
  ObjectSpace::Unlock(old);
}

// The lock moves to the caller without being counted again, and a second call returns null.
REALobject TakePendingException() {
  REALobject e = tPending;
  tPending = nullptr;
  return e;
}

bool HasPendingException() { return tPending != nullptr; }

void ThrowPendingException() {
  if (REALobject e = TakePendingException()) throw RuntimeError(e);
}

// The text is built once and kept, because what() returns a pointer into it. A missing key gives
// "KeyNotFoundException: Key not found".
RuntimeError::RuntimeError(REALobject owned) : object_(owned) { text_ = className() + ": " + message(); }

// Copies share the exception object, and each holds its own lock, which its destructor releases.
RuntimeError::RuntimeError(const RuntimeError& other) : std::exception(other), object_(other.object_), text_(other.text_) {
  ObjectSpace::Lock(object_);
}

RuntimeError& RuntimeError::operator=(const RuntimeError& other) {
  if (this != &other) {
    // The other object is locked first, since both errors may refer to the same one.
    ObjectSpace::Lock(other.object_);
    ObjectSpace::Unlock(object_);
    object_ = other.object_;
    text_ = other.text_;
  }
  return *this;
}

RuntimeError::~RuntimeError() { ObjectSpace::Unlock(object_); }

std::string RuntimeError::className() const {
  return object_ != nullptr && object_->cls != nullptr ? object_->cls->name : std::string("RuntimeException");
}

std::string RuntimeError::message() const { return StringUTF8(messageString()); }

REALstring RuntimeError::messageString() const {
  // The class test guards the cast, as the constructor accepts an object of any class.
  if (object_ == nullptr || gRuntimeException == nullptr || !object_->cls->IsA(gRuntimeException)) return nullptr;
  return reinterpret_cast<ExceptionData*>(gRuntimeException->Data(object_))->message;
}

int32_t RuntimeError::errorNumber() const {
  if (object_ == nullptr || gRuntimeException == nullptr || !object_->cls->IsA(gRuntimeException)) return 0;
  return reinterpret_cast<ExceptionData*>(gRuntimeException->Data(object_))->errorNumber;
}

void InstallExceptionServices(Host& host) {
  DefineExceptionClasses();
  host.Provide("RuntimeRaiseException", reinterpret_cast<void*>(&RaiseException));
}

}  // namespace kzq
