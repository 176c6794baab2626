/*
 * Prints interfaces for the operator's show command. The command handler first refreshes the
 * counters from /proc, then prints one named interface or walks the whole list. Each interface
 * goes through the same detail printer, which writes its heading, flags and hardware address, then
 * its addresses, then the counters. It reads the shared interface records and leaves the rest of
 * their state to other code.
 */
#include "routemgr/if_show.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "routemgr/if_proc.h"
#include "routemgr/interface.h"
#include "shell/command.h"
#include "shell/linklist.h"
#include "shell/vty.h"

struct if_flag_name {
  uint32_t bit;
  const char *name;
};

// The order here is the order of output. Bits without an entry are left out silently.
static constexpr if_flag_name if_flag_names[] = {
    {0x1, "UP"},           {0x2, "BROADCAST"},   {0x4, "DEBUG"},        {0x8, "LOOPBACK"},
    {0x10, "POINTOPOINT"}, {0x20, "NOTRAILERS"}, {0x40, "RUNNING"},     {0x80, "NOARP"},
    {0x100, "PROMISC"},    {0x200, "ALLMULTI"},  {0x1000, "MULTICAST"},
};

// Flags 0x1043 print as "<UP,BROADCAST,RUNNING,MULTICAST>", and 0 prints as "<>".
void if_print_flags(struct vty *vty, uint32_t flags) {
  vty_out(vty, "<");
  bool first = true;
  for (const auto &f : if_flag_names) {
    if (!(flags & f.bit)) continue;
    vty_out(vty, "%s%s", first ? "" : ",", f.name);
    first = false;
  }
  vty_out(vty, ">");
}

void print_prefix_addr(struct vty *vty, const struct prefix *p) {
  char buf[INET6_ADDRSTRLEN];
  // The buffer is sized for IPv6 text and so holds IPv4 too. A family inet_ntop does not know
  // prints as nothing.
  if (!inet_ntop(p->family, &p->value, buf, sizeof buf)) buf[0] = '\0';
  vty_out(vty, "%s", buf);
}

void if_print_address(struct vty *vty, struct connected *ifc) {
  const struct prefix *p = prefix_cast(ifc->address);
  vty_out(vty, "  %s ", prefix_family_str(p));
  print_prefix_addr(vty, p);
  vty_out(vty, "/%d", p->length);
  // One field serves two purposes: the interface's flags decide whether it is shown as the
  // broadcast address, for IPv4 alone, or as the far end of a point-to-point link.
  if (ifc->destination) {
    const struct prefix *d = prefix_cast(ifc->destination);
    if (d->family == AF_INET && if_is_broadcast(ifc->ifp)) {
      vty_out(vty, " broadcast ");
      print_prefix_addr(vty, d);
    }
    if (if_is_pointopoint(ifc->ifp)) {
      vty_out(vty, " pointopoint ");
      print_prefix_addr(vty, d);
    }
  }
  if (ifc->flags & CONNECTED_SECONDARY) vty_out(vty, " secondary");
  if (ifc->label) vty_out(vty, " %s", ifc->label);
  vty_out(vty, "%s", VTY_NEWLINE);
}

void if_print_detail(struct vty *vty, struct interface *ifp) {
  const char *nl = VTY_NEWLINE;
  vty_out(vty, "Interface %s%s", ifp->name, nl);
  if (ifp->desc) vty_out(vty, "  Description: %s%s", ifp->desc, nl);
  // Index 0 is tested before the active state, so an interface without a kernel index is called
  // pseudo whatever its status. Both early returns leave out addresses and counters.
  if (ifp->ifindex == 0) {
    vty_out(vty, "  index %d pseudo interface%s", static_cast<int>(ifp->ifindex), nl);
    return;
  }
  if (!(ifp->status & INTERFACE_ACTIVE)) {
    vty_out(vty, "  index %d inactive interface%s", static_cast<int>(ifp->ifindex), nl);
    return;
  }
  // The line stays open here; the flags are added to it and the newline comes after them.
  vty_out(vty, "  index %d metric %d mtu %d ", static_cast<int>(ifp->ifindex), ifp->metric, ifp->mtu);
  if_print_flags(vty, ifp->flags);
  vty_out(vty, "%s", nl);
  if (ifp->hw_addr_len > 0) {
    // The recorded length may exceed the array, so it is cut to the array's size before the loop
    // reads it.
    int len = ifp->hw_addr_len > INTERFACE_HWADDR_MAX ? INTERFACE_HWADDR_MAX : ifp->hw_addr_len;
    vty_out(vty, "  HWaddr: ");
    for (int i = 0; i < len; i++) vty_out(vty, "%s%02x", i == 0 ? "" : ":", ifp->hw_addr[i]);
    vty_out(vty, "%s", nl);
  }
  if (ifp->bandwidth != 0) vty_out(vty, "  bandwidth %u kbps%s", ifp->bandwidth, nl);
  // A missing list counts as empty.
  for (struct listnode *n = ifp->connected ? ifp->connected->head : nullptr; n; n = n->next) {
    auto *ifc = static_cast<struct connected *>(n->item);
    // Entries without CONNECTED_REAL are passed over.
    if (ifc->conf & CONNECTED_REAL) if_print_address(vty, ifc);
  }
  const struct if_stats &st = ifp->stats;
  // %lu needs an unsigned long, and a variable argument list does not convert a 32-bit value by
  // itself.
  auto u = [](uint32_t v) { return static_cast<unsigned long>(v); };
  vty_out(vty, "    input packets %lu, bytes %lu, dropped %lu, multicast packets %lu%s", u(st.rx_packets),
          u(st.rx_bytes), u(st.rx_dropped), u(st.rx_multicast), nl);
  vty_out(vty, "    input errors %lu, length %lu, overrun %lu, CRC %lu, frame %lu, fifo %lu, missed %lu%s",
          u(st.rx_errors), u(st.rx_length_errors), u(st.rx_over_errors), u(st.rx_crc_errors), u(st.rx_frame_errors),
          u(st.rx_fifo_errors), u(st.rx_missed_errors), nl);
  vty_out(vty, "    output packets %lu, bytes %lu, dropped %lu%s", u(st.tx_packets), u(st.tx_bytes), u(st.tx_dropped),
          nl);
  vty_out(vty, "    output errors %lu, aborted %lu, carrier %lu, fifo %lu, heartbeat %lu, window %lu%s",
          u(st.tx_errors), u(st.tx_aborted_errors), u(st.tx_carrier_errors), u(st.tx_fifo_errors),
          u(st.tx_heartbeat_errors), u(st.tx_window_errors), nl);
  vty_out(vty, "    collisions %lu%s", u(st.collisions), nl);
}

int cmd_show_interface(struct cmd_element *, struct vty *vty, int argc, const char *argv[]) {
  // The result is not used: if the file cannot be opened, the counters from the last reading are
  // shown.
  ifstat_update_proc();
  if (argc > 0 && argv[0]) {
    struct interface *ifp = if_lookup_by_name(argv[0]);
    if (!ifp) {
      // The doubled percent sign prints as one.
      vty_out(vty, "%% Can't find interface %s%s", argv[0], VTY_NEWLINE);
      return CMD_RESULT_WARNING;
    }
    if_print_detail(vty, ifp);
    return CMD_RESULT_OK;
  }
  for (struct listnode *n = iflist ? iflist->head : nullptr; n; n = n->next)
    if_print_detail(vty, static_cast<struct interface *>(n->item));
  return CMD_RESULT_OK;
}

// The help text has one line for each word of the command, in the same order: three words, three
// lines. A new word needs its own line.
struct cmd_element show_interface_cmd = {
    .string = "show interface [IFNAME]",
    .handler = cmd_show_interface,
    .help =
        "Show running system information\nAddresses, flags and counters of interfaces\n"
        "One interface, by name\n",
};
