// The kernel's network interfaces and their IPv4 addresses as the route
// manager mirrors them: one `interface` record per name in `iflist` (never
// removed; a deleted interface stays, inactive), one `connected` record per
// address. While an interface is up, each of its real addresses has its
// connected route in the routing information base.
#ifndef ROUTEMGR_INTERFACE_H
#define ROUTEMGR_INTERFACE_H

#include <stdint.h>

#include "shell/linklist.h"
#include "shell/prefix.h"

#define INTERFACE_NAMSIZ 20
#define INTERFACE_HWADDR_MAX 20
// Names are kept as the kernel gives them: at most 15 characters.
#define INTERFACE_NAME_STORED 16

#define INTERFACE_ACTIVE 0x01

#define CONNECTED_REAL 0x01
#define CONNECTED_CONFIGURED 0x02
#define CONNECTED_SECONDARY 0x01

// Counters from /proc/net/dev, in this order.
struct if_stats {
  uint32_t rx_packets;
  uint32_t tx_packets;
  uint32_t rx_bytes;
  uint32_t tx_bytes;
  uint32_t rx_errors;
  uint32_t tx_errors;
  uint32_t rx_dropped;
  uint32_t tx_dropped;
  uint32_t rx_multicast;
  uint32_t rx_compressed;
  uint32_t tx_compressed;
  uint32_t collisions;
  uint32_t rx_length_errors;
  uint32_t rx_over_errors;
  uint32_t rx_crc_errors;
  uint32_t rx_frame_errors;
  uint32_t rx_fifo_errors;
  uint32_t rx_missed_errors;
  uint32_t tx_aborted_errors;
  uint32_t tx_carrier_errors;
  uint32_t tx_fifo_errors;
  uint32_t tx_heartbeat_errors;
  uint32_t tx_window_errors;
};

struct interface {
  char name[INTERFACE_NAMSIZ + 1];
  uint32_t ifindex;  // 0 until the kernel reports the interface
  uint8_t status;    // INTERFACE_ACTIVE
  uint32_t flags;    // the kernel's IFF_* flags
  int32_t metric;
  int32_t mtu;
  uint16_t hw_type;
  uint8_t hw_addr[INTERFACE_HWADDR_MAX];
  int32_t hw_addr_len;  // 0 when there is none or it is all zeros
  uint32_t bandwidth;   // kbit/s, 0 when not configured
  char *desc;
  struct list *connected;  // of struct connected, in the order learnt
  void *info;              // the daemon's own record (create hook)
  struct if_stats stats;
};

struct connected {
  struct interface *ifp;
  uint8_t conf;   // CONNECTED_REAL, CONNECTED_CONFIGURED
  uint8_t flags;  // CONNECTED_SECONDARY
  struct prefix_ipv4 *address;
  struct prefix_ipv4 *destination;  // peer (point-to-point) or broadcast; length 0
  char *label;                      // only when it differs from the interface name
};

#define IF_NEW_HOOK 0
#define IF_DELETE_HOOK 1

struct if_master {
  int (*if_new_hook)(struct interface *);
  int (*if_delete_hook)(struct interface *);
};

extern struct list *iflist;
extern struct if_master if_master;

void if_init(void);
struct interface *if_new(void);
struct interface *if_create(void);
void if_add_hook(int type, int (*func)(struct interface *));
struct interface *if_lookup_by_index(unsigned int index);
const char *ifindex2ifname(unsigned int index);
struct interface *if_lookup_by_name(const char *name);
struct interface *if_get_by_name(const char *name);
int if_is_up(const struct interface *ifp);
int if_is_broadcast(const struct interface *ifp);
int if_is_pointopoint(const struct interface *ifp);

struct connected *connected_new(void);
void connected_free(struct connected *ifc);
struct connected *connected_check_ipv4(struct interface *ifp, const struct prefix_ipv4 *p);
void connected_add_ipv4(struct interface *ifp, int flags, const struct in_addr *addr, uint8_t prefixlen,
                        const struct in_addr *destination, const char *label);
void connected_delete_ipv4(struct interface *ifp, int flags, const struct in_addr *addr, uint8_t prefixlen);
void connected_up_ipv4(struct interface *ifp, struct connected *ifc);
void connected_down_ipv4(struct interface *ifp, struct connected *ifc);

void if_add_update(struct interface *ifp);
void if_delete_update(struct interface *ifp);
void if_up(struct interface *ifp);
void if_down(struct interface *ifp);
void if_flags_refresh(struct interface *ifp);
void ormel_if_init(void);

#endif
