// The portal's firewall chains and traffic shaping: the set-up `fw_add`, the
// removal `fw_del`, the per-client `fw_auth_action` and the shaping script
// "/etc/gatrix.qos".
#ifndef PORTAL_FIREWALL_H
#define PORTAL_FIREWALL_H

#include "portal/client.h"

#define GX_QOS_SCRIPT "/etc/gatrix.qos"

void fw_add(void);
void fw_del(void);
// add 1 opens the firewall for the client (event 1), 0 closes it (event 3).
// Called without `gtclient_list_mutex`, in a firewall turn (exec.h), the
// client marked changing (or not shared yet, or the turn a reload's); the
// lock is taken for the report only. Returns 1.
int fw_auth_action(gtclient_rec *c, int add);

#endif
