# Cross build for the router's processor: MIPS32r2 little-endian, 32-bit
# long and pointers. Debian's cross compiler with its own C library (under
# /usr/mipsel-linux-gnu); the target's other libraries (libcrypt, nettle,
# lzo2, googletest) from a sysroot that scripts/cross.sh unpacks from their
# mipsel packages: ROUTER_SYSROOT, by default build/mipsel-linux-gnu-sysroot.
# Test binaries run under qemu-user.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(ROUTER_CROSS_TRIPLE mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${ROUTER_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ROUTER_CROSS_TRIPLE}-g++)
# 64-bit file offsets and inode numbers: without them readdir() and stat()
# fail with EOVERFLOW on large file systems (and on a 64-bit host's, under
# qemu-user).
set(CMAKE_C_FLAGS_INIT "-march=mips32r2 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-march=mips32r2 -D_FILE_OFFSET_BITS=64")

# Flash is small: sections, --gc-sections and link-time optimisation
# (ROUTER_SMALL_CODE, cmake/router.cmake), and no exception tables in the
# product code (ROUTER_NO_EXCEPTIONS, CMakeLists.txt). Plain variables, so
# a tree configured before takes them too; a tree that is given
# ROUTER_SMALL_CODE (the unit tests', where each test's link would redo the
# product's code generation) keeps its own. LTO archives need the
# plugin-aware gcc-ar and gcc-ranlib for their symbol tables.
if(NOT DEFINED CACHE{ROUTER_SMALL_CODE})
  set(ROUTER_SMALL_CODE ON)
endif()
set(ROUTER_NO_EXCEPTIONS ON)
find_program(ROUTER_CROSS_AR ${ROUTER_CROSS_TRIPLE}-gcc-ar REQUIRED)
find_program(ROUTER_CROSS_RANLIB ${ROUTER_CROSS_TRIPLE}-gcc-ranlib REQUIRED)
set(CMAKE_AR ${ROUTER_CROSS_AR} CACHE FILEPATH "Archiver (LTO-aware)" FORCE)
set(CMAKE_RANLIB ${ROUTER_CROSS_RANLIB} CACHE FILEPATH "Archive indexer (LTO-aware)" FORCE)
set(CMAKE_LIBRARY_ARCHITECTURE ${ROUTER_CROSS_TRIPLE})

if(NOT ROUTER_SYSROOT)
  get_filename_component(ROUTER_SYSROOT
    ${CMAKE_CURRENT_LIST_DIR}/../build/${ROUTER_CROSS_TRIPLE}-sysroot ABSOLUTE)
endif()
set(ROUTER_SYSROOT ${ROUTER_SYSROOT} CACHE PATH "Target libraries, unpacked from their packages")
if(NOT EXISTS ${ROUTER_SYSROOT}/usr/include)
  message(FATAL_ERROR "no sysroot at ${ROUTER_SYSROOT}: scripts/cross.sh makes it")
endif()
# The test programs CMake compiles while it configures need it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROUTER_SYSROOT)

# Not --sysroot: the C library stays the cross compiler's own, the sysroot
# adds its header and library folders; -rpath-link lets the linker follow
# one shared library to the next (hogweed to gmp).
set(_router_libdirs ${ROUTER_SYSROOT}/lib/${ROUTER_CROSS_TRIPLE} ${ROUTER_SYSROOT}/usr/lib/${ROUTER_CROSS_TRIPLE})
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
      ${ROUTER_SYSROOT}/usr/include/${ROUTER_CROSS_TRIPLE} ${ROUTER_SYSROOT}/usr/include)
endforeach()
set(_router_link "")
foreach(d ${_router_libdirs})
  string(APPEND _router_link " -L${d} -Wl,-rpath-link,${d}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_router_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_router_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_router_link}")

# Libraries, headers and package configurations only from the sysroot and
# the cross tree, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH ${ROUTER_SYSROOT} /usr/${ROUTER_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The loader and libc come from the cross tree (qemu looks up the target's
# absolute paths there first), the other libraries from the sysroot.
find_program(ROUTER_QEMU qemu-mipsel REQUIRED)
string(JOIN ":" _router_ld_path /usr/${ROUTER_CROSS_TRIPLE}/lib ${_router_libdirs})
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${ROUTER_QEMU} -L /usr/${ROUTER_CROSS_TRIPLE} -E LD_LIBRARY_PATH=${_router_ld_path})
