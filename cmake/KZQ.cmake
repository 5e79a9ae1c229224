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

# What every test program is compiled with, and the precompiled headers made
# with the same flags (kzq_add_test_headers) so that test programs can share them.
function(kzq_test_settings target)
  # Under ASan and UBSan, the code under test (the libraries, plug-ins and
  # programs the tests load or start) is instrumented; the test programs'
  # own code is not, and compiles exactly as in the native build (same
  # options, definitions and precompiled headers; no path of the build folder
  # on its compile lines, BuildPaths.h), so that the compiler cache gives
  # this configuration those compiles. The sanitizers' runtimes are linked
  # all the same; what the tests expect of a sanitizer's build (its heap, its
  # frames) they find out at run time (HeapInUse.h).
  if(KZQ_SANITIZE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options ${KZQ_SANITIZE_OPTIONS})
      set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
    endif()
  endif()
  target_compile_options(${target} PRIVATE ${KZQ_WARNINGS})
  # Test code is compiled for speed of building: what it tests is built as
  # shipped. Under ThreadSanitizer it is instrumented too, since it shares
  # memory with the threads under test.
  if(NOT KZQ_TSAN)
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
  if(KZQ_TEST_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${KZQ_TEST_LAUNCHER}")
  endif()
  # Where the build put what the tests load or start is read at run time
  # (BuildPaths.h), not given here: the compile lines of test code name no
  # build folder.
  target_compile_definitions(${target} PRIVATE KZQ_RUNNER="${KZQ_RUNNER}")
endfunction()

# Whether one of the libraries given, or one of the libraries they bring in
# turn, is <library>.
function(kzq_links_to out library)
  set(pending ${ARGN})
  set(seen)
  set(found OFF)
  while(pending)
    list(POP_FRONT pending lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib STREQUAL library)
      set(found ON)
      break()
    endif()
    if(TARGET ${lib} AND NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      get_target_property(next ${lib} INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND pending ${next})
      endif()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kzq_unity_build(<target>...)
# Compiles the targets' sources in unity batches (KZQ_UNITY_BUILD): the headers
# and templates a target's sources share are compiled once a batch, not once
# a source (a batch of the applications' or the tests' sources compiles in
# about a third of the time its sources take one by one). Names at file scope, in anonymous namespaces
# too, must be unique within such a target (configure with
# -DKZQ_UNITY_BATCH_SIZE=0 to compile each target as one batch and see); a
# source that cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION.
function(kzq_unity_build)
  if(KZQ_UNITY_BUILD)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KZQ_UNITY_BATCH_SIZE})
  endif()
endfunction()

# kzq_build_as(<owner> <folder>...)
# Every static or object library defined in the folders given (and the
# folders below them) that links <owner> is built as <owner> is: with its
# precompiled headers (it is compiled with the same flags) and in unity
# batches where <owner> is.
function(kzq_build_as owner)
  get_target_property(unity ${owner} UNITY_BUILD)
  set(folders ${ARGN})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$" OR NOT libs)
        continue()
      endif()
      kzq_links_to(links ${owner} ${libs})
      if(NOT links)
        continue()
      endif()
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
      if(NOT own AND NOT reused)
        target_precompile_headers(${target} REUSE_FROM ${owner})
      endif()
      if(unity)
        kzq_unity_build(${target})
      endif()
    endforeach()
  endwhile()
endfunction()

# kzq_test_allocations()
# Allocations.cpp replaces the program's malloc family, or under
# AddressSanitizer hooks the sanitizer's: the one test source that must know
# at compile time, compiled on its own in the folder that calls this.
function(kzq_test_allocations)
  set(source ${KZQ_SOURCE_ROOT}/tests/TestSupport/Allocations.cpp)
  set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(KZQ_SANITIZE)
    set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS KZQ_ADDRESS_SANITIZED=1)
  endif()
endfunction()

# kzq_add_test_headers(<name> HEADERS ... [LIBS ...])
# Precompiled headers for test programs: made once by the object library
# <name>, compiled as the test programs are (position-independent executable
# code, kzq_test_settings) with what LIBS bring, and reused by each test
# program that kzq_add_test gives them to. Parsing the headers of gtest, JSON,
# Asio and the framework took about 40% of a test file's compile time.
function(kzq_add_test_headers name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers ${name} shares with the test programs.\n")
  add_library(${name} OBJECT ${source})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  kzq_test_settings(${name})
  target_link_libraries(${name} PRIVATE ${H_LIBS} GTest::gtest)
  target_precompile_headers(${name} PRIVATE ${H_HEADERS})
endfunction()

# kzq_add_test(<name> SOURCES ... [LIBS ...] [COST <seconds>])
# A GoogleTest binary run by ctest, through the emulator on the i386 build.
# It reuses the precompiled headers of the web framework's test programs
# (kzq_pch_webtests) when it links the framework, else those of every test
# program (kzq_pch_tests); a test program compiled with other flags than
# kzq_test_settings sets DISABLE_PRECOMPILE_HEADERS. COST, about how long it
# runs in seconds, lets ctest start the long ones first, so that a parallel
# run does not end on one of them alone.
function(kzq_add_test name)
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS;INCLUDES;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kzq_test_settings(${name})
  kzq_unity_build(${name})
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kzqtestpaths kzqtestmain GTest::gtest)
  kzq_links_to(web kzqweb ${T_LIBS})
  if(web AND TARGET kzq_pch_webtests)
    target_precompile_headers(${name} REUSE_FROM kzq_pch_webtests)
  elseif(TARGET kzq_pch_tests)
    target_precompile_headers(${name} REUSE_FROM kzq_pch_tests)
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  kzq_test_uses(${name} ${T_DEPENDS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()
