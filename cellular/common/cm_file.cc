/*
 * Holds the resolver lock's path and words the busy-lock note.
 */
#include "cellular/common/cm_file.h"

const char *cm_resolv_lock = CM_RESOLV_LOCK;

std::string cm_resolv_busy_note(void) {
  return std::string(cm_resolv_lock) + " is held by another writer: the name servers are written at the next check";
}
