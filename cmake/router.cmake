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
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  if(A_SANDBOX)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ROUTER_SANDBOX})
    add_dependencies(${name} recorder)
  endif()
  router_test_cases(${name} FILTER "${A_FILTER}" PREFIX "${A_PREFIX}")
endfunction()

# router_test_cases(TARGET [FILTER f] [PREFIX p] [TIMEOUT s] [LOCK name])
#   Registers, apart, the cases of a test built by router_test that FILTER
#   takes, with their own limit (default 120 s) and, with LOCK, a lock no
#   two holders of which run side by side. A target this build leaves out
#   (a sandboxed test in the cross build) registers nothing.
function(router_test_cases target)
  cmake_parse_arguments(A "" "FILTER;PREFIX;TIMEOUT;LOCK" "" ${ARGN})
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
  set(props LABELS "${labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "ROUTER_BUILD_DIR=${PROJECT_BINARY_DIR}")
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
