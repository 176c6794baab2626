// Paths under /sys and /dev built into fixed buffers.
#ifndef CELLULAR_CM_CORE_CM_SYSFS_PATH_H
#define CELLULAR_CM_CORE_CM_SYSFS_PATH_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

constexpr size_t CM_PATH_SIZE = 512;

// snprintf for names that the kernel keeps short; a cut one just matches
// nothing.
__attribute__((format(printf, 3, 4))) inline void cm_pathf(char *out, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(out, size, format, ap);
  va_end(ap);
}

#endif
