// The calls of the legacy managers that tests replace, beside the shared
// ones. Each starts as the real call; a test points it elsewhere and puts
// it back.
#ifndef CELLULAR_LEGACY_LEGACY_SEAMS_H
#define CELLULAR_LEGACY_LEGACY_SEAMS_H

#include <pthread.h>
#include <sys/types.h>

#include "cellular/common/cm_seams.h"

// Starts argv with its standard output on out_fd (-1: ours); the pid or -1.
extern pid_t (*legacy_start_program)(const char *const argv[], int out_fd);
// Creates the detached output threads of the script runner.
extern int (*legacy_create_thread)(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *arg);
// The running kernel's release as major * 1000000 + minor * 1000 + patch
// (drelko's detection depends on it).
extern int (*legacy_kernel_release)(void);

#endif
