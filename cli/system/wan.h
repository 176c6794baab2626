// The WAN port's page, shared by its node and the status pages.
#ifndef CLI_SYSTEM_WAN_H
#define CLI_SYSTEM_WAN_H

struct vty;

// The WAN port's settings as labelled lines for its connection type;
// separator ':' gives the status layout, ' ' the node writer's.
void wan_page_print(struct vty *vty, char separator);

#endif
