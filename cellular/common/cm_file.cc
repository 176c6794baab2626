#include "cellular/common/cm_file.h"

const char *cm_resolv_lock = CM_RESOLV_LOCK;
