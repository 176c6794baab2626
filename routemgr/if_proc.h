// Kernel queries through /proc: the interfaces' traffic counters from
// /proc/net/dev and the IP forwarding state from /proc/net/snmp, switched
// on through /proc/sys/net/ipv4/ip_forward.
#ifndef ROUTEMGR_IF_PROC_H
#define ROUTEMGR_IF_PROC_H

#include <stdint.h>
#include <stdio.h>

struct interface;

// 0, or -1 when /proc/net/dev cannot be opened.
int ifstat_update_proc(void);
// The same over an open file in the /proc/net/dev format.
void ifstat_update_file(FILE *fp);
// 1 forwarding on, 0 off or unreadable, -1 when /proc/net/snmp cannot be opened.
int ipforward(void);
// The same over an open file in the /proc/net/snmp format.
int ipforward_file(FILE *fp);
// Switches forwarding on; the result of ipforward, or -1.
int ipforward_on(void);

// Column layouts of /proc/net/dev, chosen by its second header line.
#define PROC_DEV_LAYOUT_1 1
#define PROC_DEV_LAYOUT_2 2
#define PROC_DEV_LAYOUT_3 3

int proc_dev_layout(const char *header);
// Splits "  name: counters": the name (cut to size - 1) into name, the
// counters' start as result; null when the line has no ':'.
char *proc_dev_split_name(char *line, char *name, size_t size);
void proc_dev_parse_counters(struct interface *ifp, const char *counters, int layout);

#endif
