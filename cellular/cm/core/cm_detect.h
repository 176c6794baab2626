// Modem detection from sysfs and /dev: where the control channel of the
// modem is and which network interface carries its data, for a module on
// USB, on an MHI bus, or attached through SIPA. The sysfs base directory
// ("/sys" in the product) is a parameter; /dev is fixed.
#ifndef CELLULAR_CM_CORE_CM_DETECT_H
#define CELLULAR_CM_CORE_CM_DETECT_H

#include <stddef.h>
#include <sys/types.h>

#include "cellular/cm/core/cm_profile.h"

// 1 when channel and netif (size bytes each) hold a result. A non-empty
// netif on entry accepts only a modem with exactly that interface.
int qmidevice_detect(const char *sys, char *channel, char *netif, size_t size, CM_PROFILE *profile);
// Buffers of 32 bytes; 1 found, 0 not.
int mhidevice_detect(const char *sys, char *channel, char *netif, CM_PROFILE *profile);
int atdevice_detect(const char *sys, char *channel, char *netif, CM_PROFILE *profile);

// CM_SOFTWARE_QMI, _MBIM or _AT; CM_SOFTWARE_NONE when the class is unknown.
unsigned get_driver_type(const CM_PROFILE *profile);

int dir_first_entry(const char *dir, char *out, size_t size, const char *prefix);
long read_sysfs_int(const char *path, int base);
void read_usb_interface_info(const char *dir, CM_PROFILE *profile);
int uevent_read_int(const char *path, const char *key);

// Names of control nodes that detection may create under /dev.
bool cm_node_name_ok(const char *name);

#endif
