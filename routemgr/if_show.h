// "show interface [IFNAME]": each interface record with its flags,
// hardware address, addresses and traffic counters.
#ifndef ROUTEMGR_IF_SHOW_H
#define ROUTEMGR_IF_SHOW_H

#include <stdint.h>

struct vty;
struct interface;
struct connected;
struct prefix;
struct cmd_element;

extern struct cmd_element show_interface_cmd;

int cmd_show_interface(struct cmd_element *self, struct vty *vty, int argc, const char *argv[]);
void if_print_detail(struct vty *vty, struct interface *ifp);
void if_print_address(struct vty *vty, struct connected *ifc);
void if_print_flags(struct vty *vty, uint32_t flags);
void print_prefix_addr(struct vty *vty, const struct prefix *p);

#endif
