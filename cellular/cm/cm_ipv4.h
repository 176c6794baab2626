// IPv4 address configuration of the data interface when a call comes up
// or goes down: the driver's link state, MTU, DHCP with the static values
// of the call as fallback, routes, and the hand-over to the IPv6 and
// resolver operations.
#ifndef CELLULAR_CM_CM_IPV4_H
#define CELLULAR_CM_CM_IPV4_H

#include <stdint.h>

#include "cellular/cm/core/cm_profile.h"

// sysfs base of the driver attributes ("/sys" in the product).
extern const char *cm_sys_root;
// Request tables of the MBIM and AT paths; null while a path is not built.
extern const request_ops *cm_mbim_request_ops;
extern const request_ops *cm_atc_request_ops;

int udhcpc_start(CM_PROFILE *profile);
void udhcpc_stop(CM_PROFILE *profile);
void set_link_state(CM_PROFILE *profile, int up);
void set_static_address(const char *ifname, const CM_IPV4_INFO *ipv4, const CM_IPV6_INFO *ipv6);
void set_ipv4_address(const char *ifname, const char *address, const char *gateway, unsigned prefix);
// Thread body: runs the DHCP command (a heap cm_argv it deletes) and logs
// its output line by line.
void *cm_run_script_thread(void *command);
int netif_has_ipv4(const char *ifname, uint32_t address_be);
const char *ipv4_to_text(uint32_t address);
// 1 when /proc/net/route (path) holds a default route on ifname.
int cm_has_default_route(const char *route_file, const char *ifname);

#endif
