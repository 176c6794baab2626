// The calls of harvon-CM that tests replace, beside the shared ones. Each
// starts as the real call; a test points it elsewhere and puts it back.
#ifndef CELLULAR_CM_CORE_HARVON_SEAMS_H
#define CELLULAR_CM_CORE_HARVON_SEAMS_H

#include <pthread.h>
#include <sys/types.h>

#include <string>

#include "cellular/cm/core/cm_run.h"
#include "cellular/common/cm_seams.h"

// How a vector is run (output null: inherit stdout/stderr; else stdout and
// stderr merged into it); its wait status.
extern int (*cm_exec)(const cm_argv &argv, std::string *output);
// Whether a tool is installed at path (access X_OK); the command forms
// depend on it.
extern bool (*cm_tool_executable)(const char *path);

// The interface request ioctls (SIOCGIFADDR/FLAGS/MTU, SIOCSIFMTU). -1 with
// errno on failure.
extern int (*cm_if_ioctl)(unsigned long request, const char *ifname, void *ifr);
// The driver's private ioctls: an interface request naming ifname whose data
// pointer is data, on the datagram socket fd. -1 with errno on failure.
extern int (*cm_ifreq_ioctl)(int fd, const char *ifname, unsigned long request, void *data);
// The ethtool request on the datagram socket fd: -1 with errno on failure.
extern int (*cm_ethtool_ioctl)(int fd, const char *ifname, void *cmd);
// The creation of a missing control node.
extern int (*cm_mknod)(const char *path, mode_t mode, dev_t dev);

// The MBIM exchange's timed wait: 0 when woken, ETIMEDOUT when msecs passed
// on the monotonic clock.
extern int (*cm_cond_timedwait)(pthread_cond_t *cond, pthread_mutex_t *mutex, unsigned msecs);

#endif
