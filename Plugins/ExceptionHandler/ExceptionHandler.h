// The ExceptionHandler plug-in: takes over what happens when a native exception
// goes unhandled. It installs the language run time's terminate and unexpected
// handlers; when one of them runs, it gives back a memory reserve and then
// raises the event "GotException" on the one registered
// GlobalExceptionHandlerKZQ object, or, with none registered, writes and shows
// a rescue message.
#pragma once

#include <cstddef>

#include "Support/HostInterface.h"

// The reserve given back when a handler runs, so that the application's
// handler has memory to work with when memory ran out.
inline constexpr size_t kRescueReserveSize = 0x100000;

// The text written and shown when no object is registered and the application
// gave none of its own.
inline constexpr char kDefaultRescueMessage[] =
    "An unhandled C++ exception occurred. The application will now quit. "
    "A common reason for this is simply running out of memory.";

using GotExceptionEvent = void (*)(REALobject instance);
using RunTimeHandler = void (*)();

// Process-wide state, written by application code and read by the handlers,
// each through atomic loads and stores.
extern REALobject globalInstance;       // the registered object (no reference held), or nil
extern GotExceptionEvent globalEvent;   // its handler of GotException, or nil
extern void* rescuebuffers;             // the reserve, or nil
extern RunTimeHandler olduhandler;      // the unexpected handler in force before the plug-in's
extern RunTimeHandler oldthandler;      // the terminate handler in force before the plug-in's
extern REALstring rescueMessage;        // held (one reference), or nil

void InstallSystemExceptionHandlerKZQ(REALstring message);
void CPPExceptionHandlerConstructor(REALobject instance);
void CPPExceptionHandlerDestructor(REALobject instance);
void UnhandledSystemTerminateHandlerKZQ();
void UnhandledSystemExceptionHandlerKZQ();
