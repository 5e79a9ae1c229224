# 32-bit x86 build on an x86-64 Debian machine with gcc-multilib.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/lib/i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu)
set(CMAKE_SYSTEM_LIBRARY_PATH /usr/lib/i386-linux-gnu /lib/i386-linux-gnu)
set(PKG_CONFIG_EXECUTABLE i686-linux-gnu-pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Run i386 programs through qemu-user when the kernel cannot run them itself.
execute_process(COMMAND sh -c "printf 'int main(void){return 0;}' | gcc -m32 -x c - -o /tmp/kzq-i386-probe.$$ 2>/dev/null && /tmp/kzq-i386-probe.$$; s=$?; rm -f /tmp/kzq-i386-probe.$$; exit $s"
                RESULT_VARIABLE _kzq_i386_native OUTPUT_QUIET ERROR_QUIET)
if(NOT _kzq_i386_native EQUAL 0)
  find_program(KZQ_QEMU_I386 qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KZQ_QEMU_I386})
endif()
