// Opening a modem's control channel, shared by the QMI, MBIM and AT
// transports.
#ifndef CELLULAR_CM_CORE_CM_DEVICE_H
#define CELLULAR_CM_CORE_CM_DEVICE_H

// A device node opened non-blocking and close-on-exec; a tty is made raw
// at 115200 baud. -1 (logged) on failure.
int cm_open_dev(const char *path);
// A connection to the proxy's abstract socket name. -1 (logged) on failure.
int cm_open_proxy(const char *name);

#endif
