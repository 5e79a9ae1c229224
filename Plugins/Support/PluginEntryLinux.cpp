// Started as a program, a Linux plug-in library prints its version banner and
// ends at once. The library carries a program interpreter and an entry point
// for that; loaded by a host, neither is used.
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {

__attribute__((used, section(".interp"))) const char kzqProgramInterpreter[] = KZQ_PROGRAM_INTERPRETER;

// The process entry: no C runtime start-up has run for this image, so only
// raw system calls are made, and no exit handlers run.
__attribute__((used, noreturn, force_align_arg_pointer)) void KZQPluginProgramEntry() {
  static const char banner[] = "KZQ Plugin, version 16.0, built Jan  1 2016\n";
  static_assert(sizeof(banner) - 1 == 44, "the banner is 44 bytes");
  syscall(SYS_write, 1, banner, sizeof(banner) - 1);
  syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

}  // extern "C"
