// Redistribution to route clients is not built yet: no client hears of
// anything. The route-client server replaces this file.
#include "routemgr/redistribute.h"

void redistribute_add(struct route_node *, struct rib_entry *) {}
void redistribute_delete(struct route_node *, struct rib_entry *) {}
void ormel_interface_add_update(struct interface *) {}
void ormel_interface_delete_update(struct interface *) {}
void ormel_interface_up_update(struct interface *) {}
void ormel_interface_down_update(struct interface *) {}
void ormel_interface_address_add_update(struct interface *, struct connected *) {}
void ormel_interface_address_delete_update(struct interface *, struct connected *) {}
