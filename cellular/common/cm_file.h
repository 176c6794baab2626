// The resolver file's lock, shared by every manager that writes the file.
#ifndef CELLULAR_COMMON_CM_FILE_H
#define CELLULAR_COMMON_CM_FILE_H

#include <string>

#include "base/fixed_path.h"

// The one lock of every writer of the resolver file. It lives outside the
// resolver's folder, which may be read-only or hold a mount of the file
// alone, and is never removed, so that all writers meet on the same inode.
#define CM_RESOLV_LOCK "/var/run/resolv.conf.lock"
// The lock path in force; tests outside the sandbox point it elsewhere.
extern const char *cm_resolv_lock;
// How long a manager waits for the lock from its main loop before the
// write is left for its next check: a writer that holds it longer must
// not freeze the call.
constexpr int CM_RESOLV_LOCK_WAIT_MS = 3000;
// The line a write left for later is logged with (no line end).
std::string cm_resolv_busy_note(void);

#endif
