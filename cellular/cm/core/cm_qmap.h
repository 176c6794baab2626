// Data-path modes of the network driver: which QMAP mode it runs, the mux
// interface and mux id of this profile index, its aggregation size and
// protocol (private ioctls or sysfs attributes, all optional), the MBIM
// mux, and bridge mode, in which the driver hands the call's address to a
// LAN host. The sysfs base directory ("/sys" in the product) is a parameter.
#ifndef CELLULAR_CM_CORE_CM_QMAP_H
#define CELLULAR_CM_CORE_CM_QMAP_H

#include <stddef.h>

#include "cellular/cm/core/cm_profile.h"

constexpr unsigned long QMI_WWAN_IOCTL_SET_QMAP_SETTINGS = 0x89F2;
constexpr unsigned long QMI_WWAN_IOCTL_GET_RMNET_INFO = 0x89F3;

int hv_qmap_mode_detect(const char *sys, CM_PROFILE *profile);
void hv_get_driver_rmnet_info(CM_PROFILE *profile, driver_rmnet_info *out);
void hv_set_driver_qmap_setting(CM_PROFILE *profile, qmap_settings *settings);
int hv_bridge_mode_detect(const char *sys, CM_PROFILE *profile);
void hv_set_bridge_mode(const char *sys, CM_PROFILE *profile);

// buffer holds size bytes and is always terminated (size - 1 bytes read at most).
size_t read_small_file(const char *path, char *buffer, size_t size);
size_t write_small_file(const char *path, const char *data, size_t length);

#endif
