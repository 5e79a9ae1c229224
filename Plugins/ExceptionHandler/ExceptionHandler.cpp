#include "ExceptionHandler.h"

#include <exception>

#include "Support/Definitions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/PluginEntry.h"

REALobject globalInstance = nullptr;
GotExceptionEvent globalEvent = nullptr;
void* rescuebuffers = nullptr;
RunTimeHandler olduhandler = nullptr;
RunTimeHandler oldthandler = nullptr;
REALstring rescueMessage = nullptr;

namespace {

// The handlers are installed once for the life of the process. The flag is
// kept apart from the reserve, so that a reserve that could not be allocated
// never lets a later call install the handlers again (and remember the
// plug-in's own handlers as the previous ones).
bool handlersInstalled = false;

template <typename T>
T Load(const T& at) {
  return __atomic_load_n(&at, __ATOMIC_ACQUIRE);
}
template <typename T>
void Store(T& at, T value) {
  __atomic_store_n(&at, value, __ATOMIC_RELEASE);
}

// The unexpected handler belongs to dynamic exception specifications, which
// the language has since dropped; the run time still calls it for code built
// with them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
RunTimeHandler SetUnexpected(RunTimeHandler handler) { return std::set_unexpected(handler); }
#pragma GCC diagnostic pop

REALevent exceptionEvents[] = {
    {"GotException", 0, 0, 0},
};

void Install(REALstring message) {
  if (!handlersInstalled) {
    handlersInstalled = true;
    Store(rescuebuffers, AllocateMemory(kRescueReserveSize));
    Store(olduhandler, SetUnexpected(&UnhandledSystemExceptionHandlerKZQ));
    Store(oldthandler, std::set_terminate(&UnhandledSystemTerminateHandlerKZQ));
  }
  REALstring held = message;
  if (held != nullptr) {
    if (auto lock = KZQ_HOST(REALLockString)) lock(held);
  } else {
    held = REALBuildUnicodeString(kDefaultRescueMessage, sizeof kDefaultRescueMessage - 1, 0x600);
  }
  // The new message is held before the old one is let go, so that giving the
  // held message again cannot release it first.
  REALstring old = __atomic_exchange_n(&rescueMessage, held, __ATOMIC_ACQ_REL);
  if (old != nullptr) {
    if (auto unlock = KZQ_HOST(REALUnlockString)) unlock(old);
  }
}

// What both handlers do once they have put the previous handler back: give
// the reserve back (once, whichever handler runs first), then raise the
// registered object's event on this thread, or write and show the message.
void Rescue() {
  if (void* reserve = __atomic_exchange_n(&rescuebuffers, nullptr, __ATOMIC_ACQ_REL)) FreeMemory(reserve);
  GotExceptionEvent event = Load(globalEvent);
  REALobject instance = Load(globalInstance);
  if (event != nullptr && instance != nullptr) {
    event(instance);
    return;
  }
  REALstring message = Load(rescueMessage);
  if (message == nullptr) return;
  DebugLog(message);
  if (auto box = KZQ_HOST(RuntimeMsgBox)) box(message, 0, nullptr);  // an OK button, no title
}

}  // namespace

void InstallSystemExceptionHandlerKZQ(REALstring message) { Install(message); }

void CPPExceptionHandlerConstructor(REALobject instance) {
  auto event = reinterpret_cast<GotExceptionEvent>(REALGetEventInstance(instance, &exceptionEvents[0]));
  if (event == nullptr) return;
  // The instance first, so that a handler never pairs the new event with an
  // older object.
  Store(globalInstance, instance);
  Store(globalEvent, event);
  Install(nullptr);
}

void CPPExceptionHandlerDestructor(REALobject instance) {
  if (instance == nullptr || Load(globalInstance) != instance) return;
  Store(globalEvent, static_cast<GotExceptionEvent>(nullptr));
  Store(globalInstance, static_cast<REALobject>(nullptr));
}

void UnhandledSystemTerminateHandlerKZQ() {
  if (RunTimeHandler previous = Load(oldthandler)) std::set_terminate(previous);
  Rescue();
}

void UnhandledSystemExceptionHandlerKZQ() {
  if (RunTimeHandler previous = Load(olduhandler)) SetUnexpected(previous);
  Rescue();
}

namespace {

REALmethodDefinition globalMethods[] = {
    {Proc(&InstallSystemExceptionHandlerKZQ), nullptr,
     "InstallSystemExceptionHandlerKZQ(Message as string = \"\")", kMethodFlags, 0, nullptr},
};

REALclassDefinition exceptionHandlerClass = ClassRecord({
    .name = "GlobalExceptionHandlerKZQ",
    .constructor = &CPPExceptionHandlerConstructor,
    .destructor = &CPPExceptionHandlerDestructor,
    .events = exceptionEvents,
});

}  // namespace

void RegisterPluginParts() {
  SetPluginPartName("ExceptionHandler");
  RegisterGlobalMethods(globalMethods);
  RegisterClassDefinition(&exceptionHandlerClass);
  PluginPartsRegistered();
}
