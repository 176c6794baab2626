// Runs a program as on a kernel without renameat2 (before Linux 3.15, as
// the router's): the call fails with ENOSYS in it and its children.
#include <errno.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/deny_syscalls.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: old_kernel PROGRAM [ARG...]\n");
    return 2;
  }
  if (!testsupport::deny_syscalls({{SYS_renameat2, ENOSYS}})) {
    perror("seccomp");
    return 2;
  }
  execv(argv[1], argv + 1);
  perror(argv[1]);
  return 127;
}
