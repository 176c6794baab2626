// Redistribution: which route clients hear of which selection changes and
// of which interface and address events.
#ifndef ROUTEMGR_REDISTRIBUTE_H
#define ROUTEMGR_REDISTRIBUTE_H

struct route_node;
struct rib_entry;
struct interface;
struct connected;

// An entry became the selection of its node, or changed while selected.
void redistribute_add(struct route_node *rn, struct rib_entry *rib);
// The selected entry is about to be withdrawn or installed again.
void redistribute_delete(struct route_node *rn, struct rib_entry *rib);

void ormel_interface_add_update(struct interface *ifp);
void ormel_interface_delete_update(struct interface *ifp);
void ormel_interface_up_update(struct interface *ifp);
void ormel_interface_down_update(struct interface *ifp);
void ormel_interface_address_add_update(struct interface *ifp, struct connected *ifc);
void ormel_interface_address_delete_update(struct interface *ifp, struct connected *ifc);

#endif
