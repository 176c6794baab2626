/*
 * Builds and removes the portal's rules by running iptables and tc, one command at a time. Packets
 * from the LAN are marked in the mangle table, with bit 0x100 for exempt devices and 512 plus the
 * last address octet for logged-in clients; the nat and filter chains then redirect, accept or
 * reject by that mark. fw_add builds the chains and the shaping tree, fw_auth_action adds or
 * deletes one client's rules within them, and fw_del takes the whole set down. An added rule and
 * its deletion must keep the same text.
 */
#include "portal/firewall.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fixed_path.h"
#include "base/io.h"
#include "platform/nvram/nvram.h"
#include "portal/conf.h"
#include "portal/exec.h"
#include "portal/m2m.h"
#include "portal/trace.h"
#include "portal/valid.h"

namespace {

const char *lan_if() { return g_gatrix.lan_if; }

// Exempts the devices listed in `gatrix_trustmac` by source MAC alone, so at whatever address they
// use. An unset key counts as an empty list.
void trusted_macs(void) {
  const char *v = nvram_get("gatrix_trustmac");
  std::string list = v ? v : "";
  size_t pos = 0;
  // "A, B" splits into A, an empty item and B; empty items are dropped. After the last item pos is
  // size + 1, which ends the loop.
  while (pos <= list.size()) {
    size_t end = list.find_first_of(", \t", pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    if (!gx_valid_mac_text(item.c_str())) {
      trace("gatrix_trustmac: bad MAC address \"%s\", skipped\n", item.c_str());
      continue;
    }
    exec_run({"iptables", "-t", "mangle", "-A", "GatrixOut", "-m", "mac", "--mac-source", item, "-j", "MARK",
              "--or-mark", "0x100"});
  }
}

void append(std::string &s, const char *format, unsigned long v) {
  char buf[512];
  snprintf(buf, sizeof buf, format, v);
  s += buf;
}

// Writes and runs the script that makes the htb tree: 1:1 carries the total rate, 1:2 takes
// traffic no filter matches (default 2), and 1:3 is the parent of the classes client_shaping adds.
// Old root qdiscs go first, as adding a second root would fail.
void shaping_script(void) {
  std::string s;
  char head[512];
  snprintf(head, sizeof head,
           "#!/bin/sh\nDOWN_IFACE=%s\nUP_IFACE=%s\nSFQ=\"sfq perturb 10\"\ntc qdisc del dev $DOWN_IFACE root "
           "2>/dev/null\ntc qdisc del dev $UP_IFACE root 2>/dev/null\n",
           g_gatrix.lan_if, g_gatrix.wan_if);
  s += head;
  if (g_gatrix.qos_down_on) {
    unsigned long t = g_gatrix.qos_down_total;
    append(s,
           "\nTDCA=\"tc class add dev $DOWN_IFACE\"\nTDFA=\"tc filter add dev $DOWN_IFACE\"\nTDQA=\"tc qdisc add dev "
           "$DOWN_IFACE\"\n\ntc qdisc add dev $DOWN_IFACE root handle 1: htb default 2\ntc class add dev $DOWN_IFACE "
           "parent 1: classid 1:1 htb rate %lukbit\n",
           t);
    append(s, "$TDCA parent 1:1 classid 1:2 htb rate %lukbit prio 1\n$TDQA parent 1:2 handle 10: $SFQ\n", t);
    append(s, "$TDCA parent 1:1 classid 1:3 htb rate %lukbit prio 2\n", t);
  }
  if (g_gatrix.qos_up_on) {
    unsigned long t = g_gatrix.qos_up_total;
    append(s,
           "\nTUCA=\"tc class add dev $UP_IFACE\"\nTUFA=\"tc filter add dev $UP_IFACE\"\nTUQA=\"tc qdisc add dev "
           "$UP_IFACE\"\n\ntc qdisc add dev $UP_IFACE root handle 1: htb default 2\ntc class add dev $UP_IFACE "
           "parent 1: classid 1:1 htb rate %lukbit\n",
           t);
    append(s, "$TUCA parent 1:1 classid 1:2 htb rate %lukbit prio 1\n$TUQA parent 1:2 handle 10: $SFQ\n", t);
    append(s, "$TUCA parent 1:1 classid 1:3 htb rate %lukbit prio 2\n", t);
  }
  // Root runs the script by its name: it is written only where no one else
  // may rename or change it before it runs, as a new file of root's alone.
  const fixed_target target = fixed_resolve(GX_QOS_SCRIPT);
  if (!fixed_closed_folder(target.path)) {
    trace("%s lies in a folder others may change: no shaping script run\n", target.path.c_str());
    return;
  }
  if (fixed_rename_over(target.path, s, 0700) != 0) return;
  exec_argv({target.path}, GX_QOS_SCRIPT);
}

// One client's class, leaf qdisc and filter on one interface. The filter
// gets its own priority (the class number) so that closing the client can
// delete exactly it.
void client_shaping(const char *dev, const char *ip, int octet, bool download, uint32_t rate, uint32_t ceil) {
  // Adding 20 keeps client classes clear of 1:1 to 1:3. tc reads class numbers as hex but
  // priorities as decimal: octet 10 gives class 0x30 and priority 30. Distinct octets still give
  // distinct classes.
  int idx = octet + 20;
  trace("dev:%s ip:%s idx:%d\n", dev, ip, idx);
  exec_run({"tc", "class", "add", "dev", dev, "parent", "1:3", "classid", std::string("1:") + std::to_string(idx),
            "htb", "rate", std::to_string(static_cast<unsigned long>(rate)) + "kbit", "ceil",
            std::to_string(static_cast<unsigned long>(ceil)) + "kbit", "prio", "2"});
  exec_run({"tc", "qdisc", "add", "dev", dev, "parent", std::string("1:") + std::to_string(idx), "handle",
            std::to_string(octet + 300) + ":", "sfq", "perturb", "10"});
  // Download matches the client's address. Upload matches the firewall mark 512 + octet set by
  // fw_auth_action, so that mark and this handle must stay equal.
  if (download) {
    exec_run({"tc", "filter", "add", "dev", dev, "parent", "1:0", "protocol", "ip", "prio", std::to_string(idx), "u32",
              "match", "ip", "dst", ip, "flowid", std::string("1:") + std::to_string(idx)});
  } else {
    exec_run({"tc", "filter", "add", "dev", dev, "parent", "1:0", "protocol", "ip", "prio", std::to_string(idx),
              "handle", std::to_string(octet + 512), "fw", "flowid", std::string("1:") + std::to_string(idx)});
  }
}

// The filter goes first, since htb refuses to delete a class that a filter still points to; the
// leaf qdisc goes with its class.
void client_shaping_del(const char *dev, int octet) {
  int idx = octet + 20;
  exec_run({"tc", "filter", "del", "dev", dev, "parent", "1:0", "protocol", "ip", "prio", std::to_string(idx)});
  exec_run({"tc", "class", "del", "dev", dev, "classid", std::string("1:") + std::to_string(idx)});
}

}  // namespace

// Within a chain the first matching verdict decides, so exceptions are appended before the closing
// redirect or REJECT. Old rules are not looked for: a second call needs fw_del first, or the jumps
// double.
void fw_add(void) {
  const char *lan = lan_if();
  char lan_ip[16];
  gx_ip_text(g_web_server.lan_ip, lan_ip);
  int port = g_web_server.port;

  exec_run({"iptables", "-t", "mangle", "-N", "GatrixIn"});
  exec_run({"iptables", "-t", "mangle", "-N", "GatrixOut"});
  exec_run({"iptables", "-t", "mangle", "-I", "PREROUTING", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixOut"});
  exec_run({"iptables", "-t", "mangle", "-I", "POSTROUTING", "-o", lan, "-d", "0.0.0.0/0", "-j", "GatrixIn"});
  if (g_gatrix.ignore_lan == 1) {
    for (int i = 0; i < g_gatrix.exclude_count; i++) {
      exec_run({"iptables", "-t", "mangle", "-A", "GatrixOut", "-m", "physdev", "--physdev-in", g_gatrix.exclude_if[i],
                "-j", "MARK", "--or-mark", "0x100"});
    }
  }
  trusted_macs();
  exec_run({"iptables", "-t", "nat", "-N", "GatrixOut"});
  exec_run({"iptables", "-t", "nat", "-I", "PREROUTING", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixOut"});
  // These two stand before the mark tests, so they apply to logged-in clients as well: web_ip
  // leads to port + 1, portal_ip to port.
  if (g_gatrix.web_ip[0]) {
    exec_run({"iptables", "-t", "nat", "-A", "GatrixOut", "-d", g_gatrix.web_ip, "-p", "tcp", "--dport", "80", "-j",
              "DNAT", "--to-destination", std::string(lan_ip) + ":" + std::to_string(port + 1)});
  }
  if (g_gatrix.portal_ip[0]) {
    exec_run({"iptables", "-t", "nat", "-A", "GatrixOut", "-d", g_gatrix.portal_ip, "-p", "tcp", "--dport", "80", "-j",
              "DNAT", "--to-destination", std::string(lan_ip) + ":" + std::to_string(port)});
  }
  // The mangle chain runs before nat, so marks are already set. Each mask tests one bit: 522
  // (0x20a) passes the 0x200 rule. Port 80 traffic that passes neither goes to the portal.
  exec_run({"iptables", "-t", "nat", "-A", "GatrixOut", "-m", "mark", "--mark", "0x100/0x100", "-j", "ACCEPT"});
  exec_run({"iptables", "-t", "nat", "-A", "GatrixOut", "-m", "mark", "--mark", "0x200/0x200", "-j", "ACCEPT"});
  exec_run({"iptables", "-t", "nat", "-A", "GatrixOut", "-p", "tcp", "--dport", "80", "-j", "DNAT", "--to-destination",
            std::string(lan_ip) + ":" + std::to_string(port)});
  exec_run({"iptables", "-t", "filter", "-N", "GatrixForward"});
  exec_run({"iptables", "-t", "filter", "-N", "GatrixRt"});
  exec_run({"iptables", "-t", "filter", "-I", "INPUT", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixRt"});
  exec_run(
      {"iptables", "-t", "filter", "-A", "GatrixRt", "-p", "tcp", "--dport", std::to_string(port), "-j", "ACCEPT"});
  exec_run(
      {"iptables", "-t", "filter", "-A", "GatrixRt", "-p", "tcp", "--dport", std::to_string(port + 1), "-j", "ACCEPT"});
  // The mask 0x700 compares three bits, so only 0x100 alone passes; a logged-in client's 0x20a
  // gives 0x200 and is held to the ports opened in this chain.
  exec_run({"iptables", "-t", "filter", "-A", "GatrixRt", "-m", "mark", "--mark", "0x100/0x700", "-j", "ACCEPT"});
  // DNS and DHCP stay open before login: a device needs an address and names before its browser
  // can reach the portal.
  exec_run({"iptables", "-t", "filter", "-A", "GatrixRt", "-p", "tcp", "--dport", "53", "-j", "ACCEPT"});
  exec_run({"iptables", "-t", "filter", "-A", "GatrixRt", "-p", "udp", "--dport", "53", "-j", "ACCEPT"});
  exec_run({"iptables", "-t", "filter", "-A", "GatrixRt", "-p", "udp", "--dport", "67", "-j", "ACCEPT"});
  exec_run({"iptables", "-t", "filter", "-A", "GatrixRt", "-j", "REJECT", "--reject-with", "icmp-port-unreachable"});
  // Insertion at 3 fails while FORWARD holds fewer than two rules; without
  // the jump the LAN would be forwarded unchecked.
  if (exec_run({"iptables", "-t", "filter", "-I", "FORWARD", "3", "-i", lan, "-s", "0.0.0.0/0", "-j",
                "GatrixForward"}) != 0) {
    trace("FORWARD holds fewer than two rules: appending the GatrixForward jump\n");
    exec_run({"iptables", "-t", "filter", "-A", "FORWARD", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixForward"});
  }
  // The third rule is for a device both exempt and logged in: 0x100 | 0x20a = 0x30a, which the
  // mask turns into 0x300.
  exec_run({"iptables", "-t", "filter", "-A", "GatrixForward", "-m", "mark", "--mark", "0x100/0x700", "-j", "ACCEPT"});
  exec_run({"iptables", "-t", "filter", "-A", "GatrixForward", "-m", "mark", "--mark", "0x200/0x700", "-j", "ACCEPT"});
  exec_run({"iptables", "-t", "filter", "-A", "GatrixForward", "-m", "mark", "--mark", "0x300/0x700", "-j", "ACCEPT"});
  exec_run(
      {"iptables", "-t", "filter", "-A", "GatrixForward", "-j", "REJECT", "--reject-with", "icmp-port-unreachable"});
  if (g_gatrix.qos_down_on == 1 || g_gatrix.qos_up_on == 1) shaping_script();

  // Comes last, so that the chains and the parent class 1:3 are set up before client rules that
  // depend on them.
  lease_restore(&g_gtclient_list);
}

// In each table the jumps go before the chains, because iptables deletes a chain only when it is
// empty and nothing refers to it. Exit statuses are ignored, so a half-built set is cleared too.
void fw_del(void) {
  const char *lan = lan_if();
  exec_run({"iptables", "-t", "mangle", "-D", "PREROUTING", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixOut"});
  exec_run({"iptables", "-t", "mangle", "-D", "POSTROUTING", "-o", lan, "-d", "0.0.0.0/0", "-j", "GatrixIn"});
  exec_run({"iptables", "-t", "mangle", "-F", "GatrixIn"});
  exec_run({"iptables", "-t", "mangle", "-X", "GatrixIn"});
  exec_run({"iptables", "-t", "mangle", "-F", "GatrixOut"});
  exec_run({"iptables", "-t", "mangle", "-X", "GatrixOut"});
  exec_run({"iptables", "-t", "nat", "-D", "PREROUTING", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixOut"});
  exec_run({"iptables", "-t", "nat", "-F", "GatrixOut"});
  exec_run({"iptables", "-t", "nat", "-X", "GatrixOut"});
  exec_run({"iptables", "-t", "filter", "-D", "INPUT", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixRt"});
  exec_run({"iptables", "-t", "filter", "-D", "FORWARD", "-i", lan, "-s", "0.0.0.0/0", "-j", "GatrixForward"});
  exec_run({"iptables", "-t", "filter", "-F", "GatrixForward"});
  exec_run({"iptables", "-t", "filter", "-X", "GatrixForward"});
  exec_run({"iptables", "-t", "filter", "-F", "GatrixRt"});
  exec_run({"iptables", "-t", "filter", "-X", "GatrixRt"});
  // Removing the root qdisc takes its classes and filters along. Quiet, as there may be none to
  // remove.
  exec_run({"tc", "qdisc", "del", "dev", lan, "root"}, true);
  if (g_gatrix.wan_if[0]) exec_run({"tc", "qdisc", "del", "dev", g_gatrix.wan_if, "root"}, true);
}

// Opens (add non-zero) or closes one client, and returns 1 whatever the commands gave. It takes
// turns and the list lock itself, so the caller must not hold that lock, and `c` must stay valid
// to the end.
int fw_auth_action(gtclient_rec *c, int add) {
  char ip[16], mac[18];
  gx_ip_text(c->ip, ip);
  gx_mac_text(c->mac, mac);
  const char *dot = strrchr(ip, '.');
  // An address ending in .10 gives octet 10 and mark 522 (0x20a): 512 sets bit 0x200 and the low 8
  // bits hold the octet. These numbers are unique only among clients of one /24.
  int octet = dot ? atoi(dot + 1) : 0;
  int mark = 512 + octet;
  if (add) {
    // The new rules count from 0: what they count adds to these.
    {
      // Locked only for the copy: exec_run may wait for a turn, which must not happen with the
      // list locked.
      gtclient_guard lock;
      c->fw_base_in = c->bytes_in;
      c->fw_base_out = c->bytes_out;
    }
    // Address and MAC must both match for the mark. This MARK rule counts the client's upload
    // bytes, the ACCEPT rule after it the download bytes.
    exec_run({"iptables", "-t", "mangle", "-A", "GatrixOut", "-s", ip, "-m", "mac", "--mac-source", mac, "-j", "MARK",
              "--or-mark", std::to_string(mark)});
    exec_run({"iptables", "-t", "mangle", "-A", "GatrixIn", "-d", ip, "-j", "ACCEPT"});
    if (g_gatrix.qos_down_on)
      client_shaping(g_gatrix.lan_if, ip, octet, true, g_gatrix.qos_down_rate, g_gatrix.qos_down_ceil);
    if (g_gatrix.qos_up_on && g_gatrix.wan_if[0])
      client_shaping(g_gatrix.wan_if, ip, octet, false, g_gatrix.qos_up_rate, g_gatrix.qos_up_ceil);
    gtclient_guard lock;
    gx_status_send(c, GX_EVENT_AUTH);
  } else {
    // -D finds a rule by its full text, so these arguments must repeat the ones used when adding.
    exec_run({"iptables", "-t", "mangle", "-D", "GatrixOut", "-s", ip, "-m", "mac", "--mac-source", mac, "-j", "MARK",
              "--or-mark", std::to_string(mark)});
    exec_run({"iptables", "-t", "mangle", "-D", "GatrixIn", "-d", ip, "-j", "ACCEPT"});
    if (g_gatrix.qos_down_on) client_shaping_del(g_gatrix.lan_if, octet);
    if (g_gatrix.qos_up_on && g_gatrix.wan_if[0]) client_shaping_del(g_gatrix.wan_if, octet);
    gtclient_guard lock;
    gx_status_send(c, GX_EVENT_LOGOUT);
  }
  return 1;
}
