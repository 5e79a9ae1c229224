// Ending the process from application code: normally with an exit status, or
// abnormally through SIGABRT or a segmentation fault in the calling thread.
// None of these returns.
#pragma once

#include <cstdint>

namespace kzq {

// The C library's exit: exit handlers run, output streams are flushed.
[[noreturn]] void ExitProcess(int32_t code);

// The C library's abort: the process ends through SIGABRT.
[[noreturn]] void AbortProcess();

// A segmentation fault (SIGSEGV) in the calling thread, at once, with the
// caller's stack intact. A handler that returns is followed by abort.
[[noreturn]] void CrashNice();

// The same fault, 1000 calls below this function. A handler that returns is
// followed by abort.
[[noreturn]] void CrashUgly();

}  // namespace kzq
