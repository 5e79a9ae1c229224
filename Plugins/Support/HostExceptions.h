// Host exceptions raised by plug-in functions: an object of a host exception
// class, named by its class name, with a Message and an ErrorNumber. Raising
// does not unwind: the host takes the exception and delivers it when the
// plug-in function returns, so the caller returns a neutral value (nil, 0,
// false) right after raising.
//
// No native exception may leave a plug-in function. Work that can raise one
// runs inside CallGuarded, which turns it into a host exception.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "Support/HostInterface.h"

// Raises an exception of the class (or "RuntimeException" when the host has
// no such class) with the message built in the given encoding. Nothing is
// raised when the host can make neither.
void RaiseException(const char* className, const char* message, uint32_t encoding = 0x600, int32_t errorNumber = 0);
// The same with a ready message (nil gives an empty message) and error number 0.
void RaiseExceptionWithMessage(const char* className, REALstring message);
// The three texts joined, in order, as the message; error number 0.
void RaiseExceptionWithMessages(const char* className, REALstring first, REALstring second, REALstring third);
void RaiseExceptionWithTexts(const char* className, const char* first, const char* second, const char* third,
                             uint32_t encoding);

// "OutOfBoundsException" for a value outside low to high - 1:
// "Parameter %s %s%s is too big. Range is %lld to %lld, but value is %lld."
// (or "is too small"), with "to method " and the method's name when one is
// given. A null parameter name reads "?".
void RaiseOutOfBoundsException(int64_t value, int64_t low, int64_t high, const char* parameter, const char* method);

// "UnsupportedOperationException" with "QuickTime not available on Linux.".
void RaiseQuickTimeNotAvailable();

// Inside a catch block: raises the host exception for the native exception
// being handled ("OutOfMemoryException" for std::bad_alloc, "OutOfBoundsException"
// for range errors, "IllegalCastException" for std::bad_cast, "RuntimeException"
// for the rest, with the exception's own text; "Sorry, but there was an unnamed
// C++ Exception." for anything that is no std::exception).
void RaiseForCurrentException() noexcept;

// Runs `work` and returns its result; a native exception raised by it
// becomes a host exception and `neutral` is returned.
template <typename Work, typename Result>
Result CallGuarded(Work&& work, Result neutral) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    RaiseForCurrentException();
    return neutral;
  }
}

// The same for work without a result.
template <typename Work>
void CallGuarded(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (...) {
    RaiseForCurrentException();
  }
}
