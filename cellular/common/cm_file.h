// The resolver file's lock, shared by every manager that writes the file.
#ifndef CELLULAR_COMMON_CM_FILE_H
#define CELLULAR_COMMON_CM_FILE_H

#include "base/fixed_path.h"

// The one lock of every writer of the resolver file. It lives outside the
// resolver's folder, which may be read-only or hold a mount of the file
// alone, and is never removed, so that all writers meet on the same inode.
#define CM_RESOLV_LOCK "/var/run/resolv.conf.lock"
// The lock path in force; tests outside the sandbox point it elsewhere.
extern const char *cm_resolv_lock;

#endif
