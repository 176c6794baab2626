# Cross build for the router's processor: MIPS32r2 little-endian, 32-bit
# long and pointers. Debian's cross compiler, the target's libraries through
# multiarch (/usr/lib/mipsel-linux-gnu), the C library in the cross tree
# (/usr/mipsel-linux-gnu). Test binaries run under qemu-user.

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
set(CMAKE_LIBRARY_ARCHITECTURE ${ROUTER_CROSS_TRIPLE})

# "/" stays a root so that the multiarch files under /usr (libraries in
# /usr/lib/mipsel-linux-gnu, package configs in /usr/lib/mipsel-linux-gnu/cmake,
# headers in /usr/include) are found; the host's own libraries sit in
# /usr/lib/x86_64-linux-gnu, which is never searched with this architecture.
set(CMAKE_FIND_ROOT_PATH /usr/${ROUTER_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The loader and libc come from the cross tree, everything else from the
# multiarch directory.
find_program(ROUTER_QEMU qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${ROUTER_QEMU} -L /usr/${ROUTER_CROSS_TRIPLE}
    -E LD_LIBRARY_PATH=/usr/${ROUTER_CROSS_TRIPLE}/lib:/usr/lib/${ROUTER_CROSS_TRIPLE})
