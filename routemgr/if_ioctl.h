// Direct kernel queries about interfaces outside rtnetlink: flag requests
// through interface ioctls, address installation, and the start-up
// discovery of links and addresses.
#ifndef ROUTEMGR_IF_IOCTL_H
#define ROUTEMGR_IF_IOCTL_H

#include <net/if.h>

struct interface;
struct connected;

// The link and address dump; 0 or the first negative result.
int interface_list(void);

void ifreq_set_ifname(struct ifreq *ifreq, const struct interface *ifp);
int ifreq_ioctl(unsigned long request, struct ifreq *ifreq);
void if_get_flags(struct interface *ifp);
int if_set_flags(struct interface *ifp, unsigned long flags);
int if_set_prefix(struct interface *ifp, struct connected *ifc);

#endif
