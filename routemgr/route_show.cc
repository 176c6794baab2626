/*
 * Prints the IPv4 routing table on the operator's terminal, one line per nexthop, with marks for
 * the route's type, its selection and its presence in the kernel. The command walks the table's
 * nodes and the entries of each node and passes them to the entry printer, which uses the helpers
 * for letters, addresses and ages. Outstanding kernel answers are collected before the walk,
 * because the printer reads the FIB flags as they stand. The static-route writer prints nothing.
 */
#include "routemgr/route_show.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "routemgr/interface.h"
#include "routemgr/ormel.h"
#include "routemgr/rib.h"
#include "routemgr/table.h"
#include "shell/command.h"
#include "shell/vty.h"

static time_t system_clock(void) { return time(nullptr); }
time_t (*show_route_clock)(void) = system_clock;

// The IPv6 protocols share the letter of their IPv4 counterparts and system routes that of static
// ones; a type outside the list gives a question mark.
char rib_type_letter(int type) {
  switch (type) {
    case ROUTE_TYPE_SYSTEM:
    case ROUTE_TYPE_STATIC: return 'S';
    case ROUTE_TYPE_KERNEL: return 'K';
    case ROUTE_TYPE_CONNECT: return 'C';
    case ROUTE_TYPE_RIP:
    case ROUTE_TYPE_RIPNG: return 'R';
    case ROUTE_TYPE_OSPF:
    case ROUTE_TYPE_OSPF6: return 'O';
    case ROUTE_TYPE_BGP: return 'B';
    default: return '?';
  }
}

// The text lives in the caller's buffer, so a second call with the same buffer overwrites the
// first result. A failed conversion yields an empty string.
static const char *addr_text(struct in_addr a, char *buf, size_t size) {
  if (!inet_ntop(AF_INET, &a, buf, static_cast<socklen_t>(size))) buf[0] = '\0';
  return buf;
}

static void show_route_age(struct vty *vty, const struct rib_entry *rib) {
  time_t age = show_route_clock() - rib->uptime;
  // An uptime ahead of the clock, as after the clock was set back, counts as zero.
  if (age < 0) age = 0;
  struct tm tm;
  // Splits the age by reading it as a time since the epoch, where tm_yday counts the whole days.
  // An age of 3661 prints 01:01:01, 90061 prints 1d01h01m, and 694861 (8 days and 3661 seconds)
  // prints 01w1d01h.
  gmtime_r(&age, &tm);
  if (age < 86400)
    vty_out(vty, ", %02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  else if (age < 604800)
    vty_out(vty, ", %dd%02dh%02dm", tm.tm_yday, tm.tm_hour, tm.tm_min);
  else
    vty_out(vty, ", %02dw%dd%02dh", tm.tm_yday / 7, tm.tm_yday - (tm.tm_yday / 7) * 7, tm.tm_hour);
}

void show_route_entry(struct vty *vty, struct route_node *rn, struct rib_entry *rib) {
  char buf[INET_ADDRSTRLEN];
  int width = 0;
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
    char fib = (nh->flags & NEXTHOP_FLAG_FIB) ? '*' : ' ';
    if (nh == rib->nexthop) {
      width = vty_out(vty, "%c%c%c %s/%d", rib_type_letter(rib->type), (rib->flags & RIB_FLAG_SELECTED) ? '>' : ' ',
                      fib, addr_text(rn->p.value.prefix4, buf, sizeof buf), rn->p.length);
      if (rib->type != ROUTE_TYPE_KERNEL && rib->type != ROUTE_TYPE_CONNECT)
        width += vty_out(vty, " [%d/%d]", rib->distance, static_cast<int>(rib->metric));
    } else {
      vty_out(vty, "  %c%*c", fib, width - 3, ' ');
    }

    switch (nh->type) {
      case NEXTHOP_TYPE_IFINDEX: vty_out(vty, " is directly connected, %s", ifindex2ifname(nh->ifindex)); break;
      case NEXTHOP_TYPE_IFNAME: vty_out(vty, " is directly connected, %s", nh->ifname ? nh->ifname : ""); break;
      case NEXTHOP_TYPE_IPV4:
      case NEXTHOP_TYPE_IPV4_IFINDEX:
        vty_out(vty, " via %s", addr_text(nh->gate, buf, sizeof buf));
        // Index 0 means that no interface is recorded for this gateway.
        if (nh->ifindex) vty_out(vty, ", %s", ifindex2ifname(nh->ifindex));
        break;
      case NEXTHOP_TYPE_BLACKHOLE: vty_out(vty, " is directly connected, Null0"); break;
      default: break;
    }
    if (!(nh->flags & NEXTHOP_FLAG_ACTIVE)) vty_out(vty, " inactive");
    if (nh->flags & NEXTHOP_FLAG_RECURSIVE) {
      vty_out(vty, " (recursive");
      switch (nh->rtype) {
        case NEXTHOP_TYPE_IFINDEX:
        case NEXTHOP_TYPE_IFNAME: vty_out(vty, " is directly connected, %s)", ifindex2ifname(nh->rifindex)); break;
        case NEXTHOP_TYPE_IPV4:
        case NEXTHOP_TYPE_IPV4_IFINDEX: vty_out(vty, " via %s)", addr_text(nh->rgate, buf, sizeof buf)); break;
        default: break;
      }
    }
    if (rib->type == ROUTE_TYPE_RIP || rib->type == ROUTE_TYPE_OSPF || rib->type == ROUTE_TYPE_BGP)
      show_route_age(vty, rib);
    vty_out(vty, "%s", VTY_NEWLINE);
  }
}

int cmd_show_route(struct cmd_element *, struct vty *vty, int, const char *[]) {
  struct route_table *table = vrf_table(AFI_IP, SAFI_UNICAST, 0);
  if (!table) return CMD_RESULT_OK;
  rib_kernel_flush();
  bool header = false;
  for (struct route_node *rn = route_top(table); rn; rn = route_next(rn)) {
    for (auto *rib = static_cast<struct rib_entry *>(rn->info); rib; rib = rib->next) {
      // The legend waits for the first entry, so an empty table prints nothing.
      if (!header) {
        vty_out(vty,
                "Codes: K - kernel route, C - connected, S - static, R - RIP, O - OSPF,%s"
                "       B - BGP, > - selected route, * - FIB route%s%s",
                VTY_NEWLINE, VTY_NEWLINE, VTY_NEWLINE);
        header = true;
      }
      show_route_entry(vty, rn, rib);
    }
  }
  return CMD_RESULT_OK;
}

struct cmd_element show_route_cmd = {
    .string = "show route",
    .handler = cmd_show_route,
    .help = "Show running system information\nIP routing table\n",
};

static int static_route_write(struct vty *) {
  struct route_table *stable = vrf_static_table(AFI_IP, SAFI_UNICAST, 0);
  if (!stable) return -1;
  // The route manager keeps no static routes: the walk finds nothing.
  return 0;
}

int config_write_static_route(struct vty *vty) { return static_route_write(vty); }
