// The route manager's command and writer on the operator command line:
// "show route" over the routing information base, and the static-route
// writer. command_tree.h installs them.
#ifndef ROUTEMGR_ROUTE_SHOW_H
#define ROUTEMGR_ROUTE_SHOW_H

#include <time.h>

struct vty;
struct route_node;
struct rib_entry;
struct cmd_element;

extern struct cmd_element show_route_cmd;

// The clock of the route ages; tests set their own.
extern time_t (*show_route_clock)(void);

char rib_type_letter(int type);
int cmd_show_route(struct cmd_element *self, struct vty *vty, int argc, const char *argv[]);
void show_route_entry(struct vty *vty, struct route_node *rn, struct rib_entry *rib);
int config_write_static_route(struct vty *vty);

#endif
