// Diagnostics and recovery around the modem's USB device and network
// interface: the capture of the kernel's usbmon text for the modem into
// the -u file, the re-attach of the data interface's kernel driver through
// usbfs, and the ethtool queries of the driver's name and the carrier.
#ifndef CELLULAR_CM_CORE_CM_USBMON_H
#define CELLULAR_CM_CORE_CM_USBMON_H

#include "cellular/cm/core/cm_profile.h"

// sys is the sysfs base ("/sys" in the product). 0 when capture runs.
int hv_capture_usbmon_log(const char *sys, CM_PROFILE *profile, const char *path);
// Wakes and joins the reader, then closes both files; idempotent.
void hv_stop_usbmon_log(CM_PROFILE *profile);

int reattach_driver(CM_PROFILE *profile);
int usbfs_detach_kernel_driver(int fd, int interface);
int usbfs_attach_kernel_driver(int fd, int interface);

int hv_get_netcard_driver_info(const char *ifname);
// 1 carrier, 0 none, -1 failure.
int hv_get_netcard_carrier_state(const char *ifname);

#endif
