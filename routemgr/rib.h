// Routing information base: for every IPv4 prefix the routes known from the
// kernel, from the interfaces' addresses and from route clients, one of
// them selected (lowest distance, newest first among equals, a connected
// route always). A selected route of a route client is installed in the
// kernel through `rib_kernel`; kernel and connected routes are already
// there. Start-up sweeps the daemon's leftovers and weeds foreign tables;
// shutdown removes what the daemon installed.
#ifndef ROUTEMGR_RIB_H
#define ROUTEMGR_RIB_H

#include <netinet/in.h>
#include <stdint.h>
#include <time.h>

#include "routemgr/table.h"
#include "shell/prefix.h"
#include "shell/vector.h"

#define AFI_IP 1
#define AFI_IP6 2
#define AFI_MAX 3
#define SAFI_UNICAST 1
#define SAFI_MAX 5

#define ROUTE_TYPE_SYSTEM 0
#define ROUTE_TYPE_KERNEL 1
#define ROUTE_TYPE_CONNECT 2
#define ROUTE_TYPE_STATIC 3
#define ROUTE_TYPE_RIP 4
#define ROUTE_TYPE_RIPNG 5
#define ROUTE_TYPE_OSPF 6
#define ROUTE_TYPE_OSPF6 7
#define ROUTE_TYPE_BGP 8
#define ROUTE_TYPE_MAX 9

#define DISTANCE_INFINITY 255

#define RIB_FLAG_INTERNAL 0x01
#define RIB_FLAG_SELFROUTE 0x02
#define RIB_FLAG_BLACKHOLE 0x04
#define RIB_FLAG_IBGP 0x08
#define RIB_FLAG_SELECTED 0x10
#define RIB_FLAG_CHANGED 0x20

#define NEXTHOP_TYPE_IFINDEX 1
#define NEXTHOP_TYPE_IFNAME 2
#define NEXTHOP_TYPE_IPV4 3
#define NEXTHOP_TYPE_IPV4_IFINDEX 4
#define NEXTHOP_TYPE_IPV4_IFNAME 5
#define NEXTHOP_TYPE_IPV6 6
#define NEXTHOP_TYPE_IPV6_IFINDEX 7
#define NEXTHOP_TYPE_IPV6_IFNAME 8
#define NEXTHOP_TYPE_BLACKHOLE 9

#define NEXTHOP_FLAG_ACTIVE 0x01
#define NEXTHOP_FLAG_FIB 0x02
#define NEXTHOP_FLAG_RECURSIVE 0x04
// Sent to the kernel in a request whose answer is still to come: gets
// NEXTHOP_FLAG_FIB when the kernel accepts it.
#define NEXTHOP_FLAG_QUEUED 0x08

// The kernel's main table, besides rtm_table_default.
#define RT_TABLE_MAIN_ID 254

// Results of rib_delete_ipv4.
#define RIB_ERR_RTNOEXIST (-4)

struct vrf {
  char *name;
  struct route_table *table[AFI_MAX][SAFI_MAX];
  struct route_table *stable[AFI_MAX][SAFI_MAX];
};

struct nexthop {
  struct nexthop *next;
  struct nexthop *prev;
  uint8_t type;
  uint8_t flags;
  uint32_t ifindex;
  char *ifname;  // system allocator
  struct in_addr gate;
  // The nexthop that resolved this one (NEXTHOP_FLAG_RECURSIVE).
  uint8_t rtype;
  uint32_t rifindex;
  struct in_addr rgate;
};

struct rib_entry {
  struct rib_entry *next;
  struct rib_entry *prev;
  int type;
  uint32_t table;  // kernel table id; 0 for connected and client routes
  uint8_t distance;
  uint8_t flags;
  uint32_t metric;
  time_t uptime;
  uint32_t refcnt;  // extra references of a connected route
  uint8_t nexthop_num;
  uint8_t nexthop_active_num;
  uint8_t kernel_queued;  // requests naming it whose answer is still to come
  int8_t kernel_result;   // of the last answered one: 0 or -1
  struct nexthop *nexthop;
};

// How the base reaches the kernel; tests put their own functions here. A
// request returns its outcome (0, or negative when refused), or
// RIB_KERNEL_QUEUED: then the outcome comes through rib_kernel_outcome,
// at the latest when `flush` returns. `forget` drops the references of
// queued requests to an entry being released. Both may be null.
#define RIB_KERNEL_QUEUED 1
struct rib_kernel_ops {
  int (*add_ipv4)(struct route_node *rn, struct rib_entry *rib);
  int (*delete_ipv4)(struct route_node *rn, struct rib_entry *rib);
  void (*flush)(void);
  void (*forget)(struct rib_entry *rib);
};
extern struct rib_kernel_ops rib_kernel;
void rib_kernel_outcome(struct rib_entry *rib, bool add, int result);
// Sends what is queued and applies the answers.
void rib_kernel_flush(void);
// Makes the entry's FIB flags final (answers the kernel still owes for it
// are read first); whoever reads them outside the base calls it first.
void rib_fib_settle(struct rib_entry *rib);

extern vector vrf_vector;
extern uint32_t rtm_table_default;
// Default distances by route type.
extern const uint8_t route_distance[ROUTE_TYPE_MAX];

void rib_init(void);
struct vrf *vrf_new(const char *name);
struct vrf *vrf_lookup(uint32_t id);
struct route_table *vrf_table(int afi, int safi, uint32_t id);
struct route_table *vrf_static_table(int afi, int safi, uint32_t id);

struct nexthop *nexthop_ifindex_add(struct rib_entry *rib, unsigned int ifindex);
struct nexthop *nexthop_ipv4_add(struct rib_entry *rib, const struct in_addr *gate);
struct nexthop *nexthop_ipv4_index_add(struct rib_entry *rib, const struct in_addr *gate, unsigned int ifindex);
struct nexthop *nexthop_blackhole_add(struct rib_entry *rib);
void nexthop_release(struct nexthop *nexthop);
void rib_release(struct rib_entry *rib);
void rib_link(struct route_node *rn, struct rib_entry *rib);
void rib_unlink(struct route_node *rn, struct rib_entry *rib);

int rib_add_ipv4(int type, int flags, const struct prefix_ipv4 *p, const struct in_addr *gate, unsigned int ifindex,
                 uint32_t table_id, uint32_t metric, uint8_t distance);
int rib_add_ipv4_multipath(const struct prefix_ipv4 *p, struct rib_entry *rib);
int rib_delete_ipv4(int type, int flags, const struct prefix_ipv4 *p, const struct in_addr *gate, unsigned int ifindex,
                    uint32_t table_id);
struct rib_entry *rib_match_ipv4(struct in_addr addr);
struct rib_entry *rib_lookup_ipv4(const struct prefix_ipv4 *p);

void rib_update(void);
void rib_sweep_route(void);
void rib_weed_tables(void);
void rib_close(void);

// The kernel flushed the routes through this interface (it went down or
// away) without telling anyone: its kernel entries go too.
void rib_drop_kernel_ifindex(unsigned int ifindex);
// The kernel no longer holds the installed entry of this node: it is
// selected and installed again, as after a route deleted from outside.
void rib_reinstall(struct route_node *rn);

int rib_kernel_install(struct route_node *rn, struct rib_entry *rib);
int rib_kernel_uninstall(struct route_node *rn, struct rib_entry *rib);

#endif
