/*
 * Builds a host exception object from a class name and a message and hands it to the host, then
 * returns normally to its caller. The public functions differ in how they come by the message, and
 * all of them end in Raise. A function that builds a message string lends it to Raise and releases
 * it afterwards. RaiseForCurrentException sorts a native exception by type and feeds its text into
 * the same path.
 */
#include "Support/HostExceptions.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "Support/HostStrings.h"
#include "Support/Memory.h"

using namespace kzq::encoding;

namespace {

// Raises with a message string of the caller's; the reference stays the caller's.
void Raise(const char* className, REALstring message, int32_t errorNumber) {
  // Without the service that makes objects nothing can be raised, and the call ends silently.
  auto newInstance = KZQ_HOST(PluginNewInstance);
  if (newInstance == nullptr) return;
  REALobject exception = className != nullptr ? newInstance(className) : nullptr;
  // Reached for a null class name as well as for a class the host cannot make.
  if (exception == nullptr) exception = newInstance("RuntimeException");
  if (exception == nullptr) return;
  // A missing setter costs only its property; the exception is still raised.
  if (auto setString = KZQ_HOST(REALSetPropValueString)) setString(exception, "Message", message);
  if (auto setInteger = KZQ_HOST(REALSetPropValueInteger)) setInteger(exception, "ErrorNumber", errorNumber);
  if (auto raise = KZQ_HOST(RuntimeRaiseException)) raise(exception);
  // Gives up the reference from PluginNewInstance, which has to last until the host has been
  // handed the exception.
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(exception);
}

// A text of this library's own: ASCII, or UTF-8 when it holds more.
uint32_t OwnTextEncoding(const char* text) {
  // The cast matters where char is signed: byte 0xC3 would then read as -61 and never reach 0x80.
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return kUTF8;
  }
  return kASCII;
}

void RaiseOwnText(const char* className, const char* text) {
  RaiseException(className, text, OwnTextEncoding(text), 0);
}

}  // namespace

void RaiseException(const char* className, const char* message, uint32_t encoding, int32_t errorNumber) {
  // The message keeps the encoding its caller gives, so that its text survives.
  REALstring s = message != nullptr ? BuildStringFromCString(message, encoding, 0) : nullptr;
  Raise(className, s, errorNumber);
  REALUnlockString(s);
}

void RaiseExceptionWithMessage(const char* className, REALstring message) { Raise(className, message, 0); }

void RaiseExceptionWithMessages(const char* className, REALstring first, REALstring second, REALstring third) {
  REALstring firstTwo = RuntimeAddString(first, second);
  // RuntimeAddString joins two strings at a time, so the intermediate one is this function's to
  // release; the three arguments stay the caller's.
  REALstring all = RuntimeAddString(firstTwo, third);
  REALUnlockString(firstTwo);
  Raise(className, all, 0);
  REALUnlockString(all);
}

void RaiseExceptionWithTexts(const char* className, const char* first, const char* second, const char* third,
                             uint32_t encoding) {
  REALstring a = BuildStringFromCString(first, encoding, 0);
  REALstring b = BuildStringFromCString(second, encoding, 0);
  REALstring c = BuildStringFromCString(third, encoding, 0);
  RaiseExceptionWithMessages(className, a, b, c);
  REALUnlockString(a);
  REALUnlockString(b);
  REALUnlockString(c);
}

void RaiseOutOfBoundsException(int64_t value, int64_t low, int64_t high, const char* parameter, const char* method) {
  if (parameter == nullptr) parameter = "?";
  if (method == nullptr) method = "";
  // The 200 spare bytes cover the fixed words, "to method ", three numbers of up to 20 characters
  // and the terminator, about 126 bytes in the longer wording.
  const size_t size = std::strlen(parameter) + std::strlen(method) + 200;
  char* buffer = static_cast<char*>(AllocateMemory(static_cast<int64_t>(size)));
  if (buffer == nullptr) {
    // This fallback needs no buffer, so the exception is still raised, without the values.
    RaiseException("OutOfBoundsException", "Out of Bounds", kASCII, 0);
    return;
  }
  // Called for values outside the range only: not below low means too big.
  const char* format = value >= low ? "Parameter %s %s%s is too big. Range is %lld to %lld, but value is %lld."
                                    : "Parameter %s %s%s is too small. Range is %lld to %lld, but value is %lld.";
  // The upper limit is exclusive but printed inclusive: value 5 with low 0 and high 5 reads "Range
  // is 0 to 4, but value is 5."
  std::snprintf(buffer, size, format, parameter, *method != '\0' ? "to method " : "", method,
                static_cast<long long>(low), static_cast<long long>(high - 1), static_cast<long long>(value));
  RaiseOwnText("OutOfBoundsException", buffer);
  FreeMemory(buffer);
}

void RaiseQuickTimeNotAvailable() {
  RaiseException("UnsupportedOperationException", "QuickTime not available on Linux.", kASCII, 0);
}

void RaiseForCurrentException() noexcept {
  try {
    // Rethrows the exception being handled so that the handlers below can sort it; with none in
    // flight this would end the process. Derived types must stay ahead of their bases:
    // std::out_of_range is a std::logic_error, and the range, overflow and underflow errors are
    // std::runtime_error, so moving those two up would turn them into "RuntimeException".
    throw;
  } catch (const std::bad_alloc&) {
    RaiseException("OutOfMemoryException", "Failed to allocate memory.", kASCII, 0);
  } catch (const std::range_error& e) {
    RaiseOwnText("OutOfBoundsException", e.what());
  } catch (const std::out_of_range& e) {
    RaiseOwnText("OutOfBoundsException", e.what());
  } catch (const std::overflow_error& e) {
    RaiseOwnText("OutOfBoundsException", e.what());
  } catch (const std::underflow_error& e) {
    RaiseOwnText("OutOfBoundsException", e.what());
  } catch (const std::logic_error& e) {
    RaiseOwnText("RuntimeException", e.what());
  } catch (const std::runtime_error& e) {
    RaiseOwnText("RuntimeException", e.what());
  } catch (const std::bad_cast& e) {
    RaiseOwnText("IllegalCastException", e.what());
  } catch (const std::exception& e) {
    RaiseOwnText("RuntimeException", e.what());
  } catch (...) {
    RaiseException("RuntimeException", "Sorry, but there was an unnamed C++ Exception.", kASCII, 0);
  }
}
