# Shared build conventions: warnings on our own code, sanitizers, test registration.

set(ROUTER_WARNINGS -Wall -Wextra -Werror -Wno-error=deprecated-declarations)

if(ROUTER_SANITIZE)
  # GCC's flow analysis under ASan reports uninitialised uses inside the
  # standard library that are not there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ROUTER_WARNINGS -Wno-maybe-uninitialized)
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The cross build's tests: undefined behaviour that only 32 bits bring out (a
# signed overflow of a 32-bit long or time_t, a misaligned load) traps, with no
# sanitizer runtime needed on the target.
option(ROUTER_TRAP_UB "Trap on undefined behaviour (no sanitizer runtime needed)" OFF)
if(ROUTER_TRAP_UB)
  add_compile_options(-fsanitize=undefined -fsanitize-undefined-trap-on-error)
  # Link-time optimisation compiles again at the link: it must trap there too.
  add_link_options(-fsanitize-undefined-trap-on-error)
endif()

# Smallest code, for the router's flash (the cross build turns it on): each
# function and object in a section of its own so the linker drops what
# nothing reaches, and link-time optimisation across the libraries. PIE
# stays as the compiler makes it.
option(ROUTER_SMALL_CODE "Sections, --gc-sections and link-time optimisation" OFF)
if(ROUTER_SMALL_CODE)
  add_compile_options(-ffunction-sections -fdata-sections -flto)
  add_link_options(-flto=auto -Wl,--gc-sections)
endif()

# Test code, doubles and test tools are built for a short build: what they
# exercise is the product code, which keeps the flavour's flags. The level
# comes after the flavour's own, so it wins. -Og rather than -O1: GCC's
# bounds warnings see false overflows in inlined string code at -O1 under
# the race detector. Clang generates code at -O0 in half its time at -O1,
# while GCC at -O0 emits so much more that -Og is quicker. A tree built for
# link-time optimisation keeps its flags throughout.
set(_test_opt -Og)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_test_opt -O0)
endif()
if(ROUTER_SMALL_CODE)
  set(_test_opt "")
endif()
set(ROUTER_TEST_OPT "${_test_opt}" CACHE STRING "Optimisation flags of test code, doubles and test tools")

# router_test_code(target...) : the test code's flags, on a target defined
# under tests/ or tools/ (a product target is left as it is).
function(router_test_code)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/" _in_tests)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tools/" _in_tools)
  if(NOT ROUTER_TEST_OPT OR (NOT _in_tests EQUAL 0 AND NOT _in_tools EQUAL 0))
    return()
  endif()
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE ${ROUTER_TEST_OPT})
  endforeach()
endfunction()

# router_warnings(target...) turns on the warning set for our own targets.
function(router_warnings)
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE ${ROUTER_WARNINGS})
  endforeach()
endfunction()

# router_library(NAME SOURCES... [LIBS ...]) : a static library per folder,
# public headers included as "<folder>/<header>.h" from the project root.
function(router_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  router_warnings(${name})
  router_test_code(${name})
endfunction()

# router_tsan_copy(NAME ORIGINAL [LIBS ...]) : a ThreadSanitizer build of the
# library ORIGINAL from its own source list; LIBS are the copy's (usually the
# sanitized copies of the original's).
function(router_tsan_copy name original)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  get_target_property(_sources ${original} SOURCES)
  get_target_property(_dir ${original} SOURCE_DIR)
  set(_absolute "")
  foreach(_s ${_sources})
    if(IS_ABSOLUTE "${_s}")
      list(APPEND _absolute "${_s}")
    else()
      list(APPEND _absolute "${_dir}/${_s}")
    endif()
  endforeach()
  router_library(${name} SOURCES ${_absolute} LIBS ${A_LIBS})
  target_compile_options(${name} PUBLIC -fsanitize=thread)
  target_link_options(${name} PUBLIC -fsanitize=thread)
endfunction()

# router_program(NAME SOURCES... [LIBS ...]) : a deliverable or tool executable.
function(router_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  router_warnings(${name})
  router_test_code(${name})
  set_property(GLOBAL APPEND PROPERTY ROUTER_PROGRAMS ${name})
endfunction()

# router_unsanitized(target...) : no sanitizer in any flavour, on compile
# and link. For test doubles and the helper programs tests start many times:
# their start-up and LeakSanitizer's pass at every exit would cost more than
# their work, and the faults sought are in the programs under test.
function(router_unsanitized)
  foreach(t ${ARGN})
    target_compile_options(${t} PRIVATE -fno-sanitize=all)
    target_link_options(${t} PRIVATE -fno-sanitize=all)
  endforeach()
endfunction()

# router_double(NAME SOURCES... [LIBS ...]) : a test double or tool program,
# without sanitizers; the libraries it links must be unsanitized too.
function(router_double name)
  router_program(${name} ${ARGN})
  router_unsanitized(${name})
endfunction()

# router_test_pch_host(NAME [OPTIONS...]) : the target whose precompiled
# header of the test framework and the common headers the tests reuse; it
# is compiled with the tests' flags and OPTIONS (a sanitizer the tests that
# reuse it add), as a header is only reused with the flags it was made with.
function(router_test_pch_host name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch.cc)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${ARGN})
  router_warnings(${name})
  router_test_code(${name})
  target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/pch.h)
endfunction()

# router_test_pch(TARGET LIBS) : TARGET reuses the precompiled header made
# with its flags: the race detector's where it links a ThreadSanitizer copy.
function(router_test_pch target libs)
  set(host test_pch)
  foreach(l ${libs})
    if(l MATCHES "_tsan$")
      set(host test_pch_tsan)
    endif()
  endforeach()
  if(TARGET ${host})
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${host})
  endif()
endfunction()

# router_test(NAME SOURCES ... [LIBS ...] [SANDBOX] [HOST_ONLY] [FILTER f] [PREFIX p] [DEPENDS targets...])
#   SANDBOX: every case runs inside fresh namespaces (tests/sandbox); implies HOST_ONLY.
#   HOST_ONLY: not run in the cross build (it starts our programs, re-execs, or needs the kernel).
#   FILTER: only the cases this gtest filter takes are registered (others may be, apart).
#   PREFIX: put before each case's name (a second copy of a test, "Tsan.").
function(router_test name)
  cmake_parse_arguments(A "SANDBOX;HOST_ONLY" "FILTER;PREFIX" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(CMAKE_CROSSCOMPILING AND (A_SANDBOX OR A_HOST_ONLY))
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} test_support GTest::gtest GTest::gtest_main)
  router_warnings(${name})
  router_test_code(${name})
  router_test_pch(${name} "${A_LIBS}")
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(A_SANDBOX)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ROUTER_SANDBOX})
    add_dependencies(${name} recorder)
  endif()
  router_test_cases(${name} FILTER "${A_FILTER}" PREFIX "${A_PREFIX}")
endfunction()

# The cores the tests have (those this process may run on, as under
# taskset), for the cases that load the machine.
execute_process(COMMAND nproc OUTPUT_VARIABLE ROUTER_TEST_CORES OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ROUTER_TEST_CORES MATCHES "^[1-9][0-9]*$")
  set(ROUTER_TEST_CORES 2)
endif()
math(EXPR ROUTER_LOAD_SLOTS "${ROUTER_TEST_CORES} + 1")

# router_test_cases(TARGET [FILTER f] [PREFIX p] [TIMEOUT s] [LOCK name] [LOAD])
#   Registers, apart, the cases of a test built by router_test that FILTER
#   takes, with their own limit (default 120 s) and, with LOCK, a lock no
#   two holders of which run side by side. LOAD: cases that load the machine
#   (floods, crowds, CPU measures), with the lock "load" unless LOCK names
#   one. Most tests wait on timers and peers, and
#   scripts/test.sh runs twice as many as there are cores; each LOAD case
#   counts as one slot more than the cores, so that no two run side by side
#   and fewer than a core's worth of waiting tests run beside one. A target
#   this build leaves out (a sandboxed test in the cross build) registers
#   nothing. LOAD cases carry the label "load": they measure the product
#   build's shares, times and CPU, and the sanitized flavour leaves them
#   out. FIRST: cases that start before all others, as they make the
#   longest chain of the suite (the crowds, one at a time under their lock),
#   which the other tests then run beside.
function(router_test_cases target)
  cmake_parse_arguments(A "LOAD;FIRST" "FILTER;PREFIX;TIMEOUT;LOCK" "" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT A_FILTER)
    set(A_FILTER "*")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(labels unit)
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  if(emulator STREQUAL ROUTER_SANDBOX)
    set(labels sandbox)
  endif()
  # One label a case: a list would not pass through test discovery.
  if(A_LOAD)
    set(labels load)
  endif()
  set(props LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "ROUTER_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(A_FIRST)
    list(APPEND props COST 100000)
  endif()
  if(A_LOAD)
    set_property(GLOBAL APPEND PROPERTY ROUTER_LOAD_TESTS ${target})
    list(APPEND props PROCESSORS ${ROUTER_LOAD_SLOTS})
    if(NOT A_LOCK)
      set(A_LOCK load)
    endif()
  endif()
  if(A_LOCK)
    list(APPEND props RESOURCE_LOCK ${A_LOCK})
  endif()
  set(prefix)
  if(A_PREFIX)
    set(prefix TEST_PREFIX "${A_PREFIX}")
  endif()
  gtest_discover_tests(${target}
    ${prefix}
    TEST_FILTER ${A_FILTER}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# router_add_areas(): adds every subfolder that has a CMakeLists.txt, so each
# area (tests/<area>, fuzz/<area>, bench/<area>, tools/<area>) stands alone.
macro(router_add_areas)
  file(GLOB _areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _areas)
  foreach(_a ${_areas})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_a} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_a}/CMakeLists.txt)
      add_subdirectory(${_a})
    endif()
  endforeach()
endmacro()

# router_fuzz(NAME SOURCES ... [LIBS ...]) : a libFuzzer target (clang, with
# ASan+UBSan). scripts/fuzz.sh runs each one over fuzz/<area>/corpus/<NAME>.
function(router_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  router_warnings(${name})
endfunction()

# router_bench(NAME SOURCES ... [LIBS ...]) : a Google Benchmark program.
function(router_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  router_warnings(${name})
endfunction()

# router_load_target(): the target "load_tests", what the cases that load
# the machine need (their test programs and every program a test starts),
# so that scripts/test.sh can start them while the rest is built.
function(router_load_target)
  get_property(_programs GLOBAL PROPERTY ROUTER_PROGRAMS)
  get_property(_load GLOBAL PROPERTY ROUTER_LOAD_TESTS)
  add_custom_target(load_tests)
  if(_programs OR _load)
    list(REMOVE_DUPLICATES _load)
    add_dependencies(load_tests ${_programs} ${_load})
  endif()
endfunction()
