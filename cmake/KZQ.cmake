# Helpers shared by every folder of the build.

if(KZQ_ARCH STREQUAL "i386")
  set(KZQ_PROGRAM_INTERPRETER "/lib/ld-linux.so.2")
else()
  set(KZQ_PROGRAM_INTERPRETER "/lib64/ld-linux-x86-64.so.2")
endif()

# The command that runs a program of this build (empty for native programs,
# qemu-i386 for the i386 build on a kernel that cannot run it).
set(KZQ_RUNNER "${CMAKE_CROSSCOMPILING_EMULATOR}")

# Everything the tests build and run: each test program with what it declares
# it depends on, and every plug-in. The target kzq_tests (made at the end of
# the top-level CMakeLists.txt) builds exactly these.
function(kzq_test_uses)
  set_property(GLOBAL APPEND PROPERTY KZQ_TEST_TARGETS ${ARGN})
endfunction()

# kzq_add_plugin(<Name> SOURCES ... [LIBS ...] [OUTPUT_DIR dir])
# Builds lib<Name>.linuxintel32/64: one shared library exporting only
# REALPluginMain, with the support library compiled in and an entry point so
# that it can be started as a program.
function(kzq_add_plugin name)
  cmake_parse_arguments(P "" "OUTPUT_DIR;FILE_NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR ${KZQ_PLUGIN_DIR})
  endif()
  if(NOT P_FILE_NAME)
    set(P_FILE_NAME "KZQ${name}")
  endif()
  set(target plugin_${name})
  kzq_test_uses(${target})
  if(WIN32)
    # The Windows build: lib<Name>.Win32, a DLL exporting REALPluginMain alone,
    # with the compiler's run-time libraries linked in.
    add_library(${target} MODULE ${P_SOURCES})
    target_compile_options(${target} PRIVATE ${KZQ_WARNINGS})
    target_include_directories(${target} PRIVATE ${P_INCLUDES})
    target_link_libraries(${target} PRIVATE kzqsupport ${P_LIBS})
    target_link_options(${target} PRIVATE -static -s -Wl,--no-undefined ${KZQ_SOURCE_ROOT}/Plugins/Support/plugin.def)
    set_target_properties(${target} PROPERTIES
      PREFIX "lib" OUTPUT_NAME ${P_FILE_NAME} SUFFIX ${KZQ_PLUGIN_SUFFIX}
      LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
      LINK_DEPENDS ${KZQ_SOURCE_ROOT}/Plugins/Support/plugin.def)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP} -DEXPORTS=REALPluginMain
              -P ${KZQ_SOURCE_ROOT}/cmake/CheckDllExports.cmake
      VERBATIM)
    return()
  endif()
  add_library(${target} MODULE ${P_SOURCES})
  target_compile_options(${target} PRIVATE ${KZQ_WARNINGS} -fvisibility=hidden -fvisibility-inlines-hidden)
  target_compile_definitions(${target} PRIVATE KZQ_PROGRAM_INTERPRETER="${KZQ_PROGRAM_INTERPRETER}")
  target_include_directories(${target} PRIVATE ${P_INCLUDES})
  target_link_libraries(${target} PRIVATE kzqsupport ${P_LIBS})
  target_link_options(${target} PRIVATE
    -Wl,-z,defs -Wl,-e,KZQPluginProgramEntry -Wl,-u,REALPluginMain
    -Wl,--version-script=${KZQ_SOURCE_ROOT}/Plugins/Support/plugin.map)
  set_target_properties(${target} PROPERTIES
    PREFIX "lib" OUTPUT_NAME ${P_FILE_NAME} SUFFIX ${KZQ_PLUGIN_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
    LINK_DEPENDS ${KZQ_SOURCE_ROOT}/Plugins/Support/plugin.map)
endfunction()

# kzq_add_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest binary run by ctest, through the emulator on the i386 build.
function(kzq_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${KZQ_WARNINGS})
  # Test code is compiled for speed of building: what it tests is built as shipped.
  if(NOT KZQ_SANITIZE AND NOT KZQ_TSAN)
    target_compile_options(${name} PRIVATE -O0 -g0)
  endif()
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KZQ_PLUGIN_DIR="${KZQ_PLUGIN_DIR}"
    KZQ_TEST_PLUGIN_DIR="${KZQ_TEST_PLUGIN_DIR}"
    KZQ_RUNNER="${KZQ_RUNNER}"
    KZQ_HOST_BINARY="$<TARGET_FILE:kzqhost>")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  kzq_test_uses(${name} ${T_DEPENDS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
