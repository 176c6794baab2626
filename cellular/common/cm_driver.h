// The two records exchanged with the QMAP-capable network driver through
// its private interface ioctls. Their layouts are the driver's ABI.
#ifndef CELLULAR_COMMON_CM_DRIVER_H
#define CELLULAR_COMMON_CM_DRIVER_H

#include <stddef.h>
#include <stdint.h>

struct driver_rmnet_info {
  uint32_t size;  // 0: the driver gave nothing
  uint32_t rx_urb_size;
  uint32_t ep_type;
  uint32_t iface_id;
  uint32_t qmap_mode;
  uint32_t qmap_version;
  uint32_t dl_minimum_padding;
  char ifname[8][16];
  uint8_t mux_id[8];
};
static_assert(sizeof(driver_rmnet_info) == 164, "driver ABI");
static_assert(offsetof(driver_rmnet_info, ifname) == 28, "driver ABI");
static_assert(offsetof(driver_rmnet_info, mux_id) == 156, "driver ABI");

struct qmap_settings {
  uint32_t size;  // always 32
  uint32_t rx_urb_size;
  uint32_t ep_type;
  uint32_t iface_id;
  uint32_t mux_id;
  uint32_t ul_data_aggregation_max_datagrams;
  uint32_t ul_data_aggregation_max_size;
  uint32_t dl_minimum_padding;
};
static_assert(sizeof(qmap_settings) == 32, "driver ABI");
static_assert(offsetof(qmap_settings, dl_minimum_padding) == 28, "driver ABI");

#endif
