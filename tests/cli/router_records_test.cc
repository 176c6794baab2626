// The records the route, routing, I/O, administration and IPv6 modules
// install into the configuration node: each string once, each module's
// hook installing its own share, the distinct syntaxes of the six settings
// that would otherwise share two strings among them.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

#include "cli/core/install_hooks.h"
#include "cli/core/rows.h"
#include "shell/command.h"
#include "shell/vector.h"
#include "tests/cli/system_fixture.h"

namespace {

// One row ties a command's full syntax to the module that must install it.
struct Expected {
  // This text must equal a key of the hooks map below. A row with an unknown name would be in no
  // hook's wanted set, and the hook that installs its string would then fail for having one too
  // many.
  const char *hook;
  // The syntax is compared character by character, with its spelling, its ranges and the order of
  // its choices. Changing the text of a command means changing it here as well.
  const char *string;
};
// The order of the rows does not matter, since they are looked up or collected into a multiset.
// The shares are 37 for routing, 29 for admin, 24 for dio, 16 for ipv6 and 6 for routes, 112
// together. Long syntaxes are written as adjacent literals that join without a space, and a break
// may fall inside a word, as in "10:4" followed by "5.am". A space at a break therefore has to be
// written out.
const Expected expected[] = {
    {"routing", "vrrp (enable|disable)"},
    {"routing", "vrrp mode (master|backup)"},
    {"routing", "vrrp virtual ip A.B.C.D"},
    {"routing", "vrrp router id <0-255>"},
    {"routing", "vrrp priority <0-255>"},
    {"routing", "vrrp auth (enable|disable)"},
    {"routing", "vrrp password WORD"},
    {"routing", "vrrp script type (default|icmp)"},
    {"routing", "vrrp scritp domain WORD"},
    {"routing", "vrrp check interval <0-86400>"},
    {"routing", "vrrp weight WORD"},
    {"dio", "(di1|di2) (enable|disable)"},
    {"dio", "(di1|di2) filter <1-100>"},
    {"dio", "(di1|di2) alarm (enable|disable)"},
    {"dio", "(di1|di2) sms content WORD"},
    {"dio", "(di1|di2) sms number WORD WORD"},
    {"dio", "(di1|di2) sms number WORD"},
    {"dio", "(di1|di2) triger <0-100>"},
    {"dio", "(di1|di2) period <0-30000>"},
    {"dio", "(di1|di2) recover <0-30000>"},
    {"dio", "(di1|di2) active (high_to_low|low_to_high)"},
    {"dio", "(do1|do2) (enable|disable)"},
    {"dio", "(do1|do2) alarm di (enable|disable)"},
    {"dio", "(do1|do2) alarm sms (enable|disable)"},
    {"dio", "(do1|do2) alarm action (on|off|pulse)"},
    {"dio", "(do1|do2) status (off|on)"},
    {"dio", "(do1|do2) delay <0-300>"},
    {"dio", "(do1|do2) low <1-300>"},
    {"dio", "(do1|do2) high <1-300>"},
    {"dio", "(do1|do2) keep <0-2550>"},
    {"dio", "(do1|do2) output <1-1000>"},
    {"dio", "(do1|do2) trigger content WORD"},
    {"dio", "(do1|do2) reply content WORD"},
    {"dio", "(do1|do2) sms number WORD WORD"},
    {"dio", "(do1|do2) sms number WORD"},
    {"admin", "access local (disable|http|https|http&https)"},
    {"admin", "access (http|https) local port <1-65535>"},
    {"admin", "access common WORD"},
    {"admin", "access save (disable|enable)"},
    {"admin", "access remote (disable|http|https)"},
    {"admin", "access remote port <1-65535>"},
    {"admin", "access remote address WORD"},
    {"admin", "access wireless (disable|enable)"},
    {"admin", "access block ping (disable|enable)"},
    {"admin", "access ssh (disable|enable)"},
    {"admin", "access telnet (disable|enable)"},
    {"admin", "access user password WORD"},
    {"admin", "access admin password WORD"},
    {"admin",
     "sched (enable|disable) time (12:00.am|12:15.am|12:30.am|12:45.am|1:00.am|1:15.am|1:30.am|1:45.am"
     "|2:00.am|2:15.am|2:30.am|2:45.am|3:00.am|3:15.am|3:30.am|3:45.am|4:00.am|4:15.am|4:30.am|4:45.am"
     "|5:00.am|5:15.am|5:30.am|5:45.am|6:00.am|6:15.am|6:30.am|6:45.am|7:00.am|7:15.am|7:30.am|7:45.am"
     "|8:00.am|8:15.am|8:30.am|8:45.am|9:00.am|9:15.am|9:30.am|9:45.am|10:00.am|10:15.am|10:30.am|10:4"
     "5.am|11:00.am|11:15.am|11:30.am|11:45.am|12:00.pm|12:15.pm|12:30.pm|12:45.pm|1:00.pm|1:15.pm|1:3"
     "0.pm|1:45.pm|2:00.pm|2:15.pm|2:30.pm|2:45.pm|3:00.pm|3:15.pm|3:30.pm|3:45.pm|4:00.pm|4:15.pm|4:3"
     "0.pm|4:45.pm|5:00.pm|5:15.pm|5:30.pm|5:45.pm|6:00.pm|6:15.pm|6:30.pm|6:45.pm|7:00.pm|7:15.pm|7:3"
     "0.pm|7:45.pm|8:00.pm|8:15.pm|8:30.pm|8:45.pm|9:00.pm|9:15.pm|9:30.pm|9:45.pm|10:00.pm|10:15.pm|1"
     "0:30.pm|10:45.pm|11:00.pm|11:15.pm|11:30.pm|11:45.pm) sunday (enable|disable) monday (enable|dis"
     "able) tuesday (enable|disable) wednesday (enable|disable) thursday (enable|disable) friday (enab"
     "le|disable) saturday (enable|disable)"},
    {"admin",
     "sched (enable|disable) every <60-86400> sunday (enable|disable) monday (enable|disable) tuesday "
     "(enable|disable) wednesday (enable|disable) thursday (enable|disable) friday (enable|disable) sa"
     "turday (enable|disable)"},
    {"admin", "tr069 (enable|disable)"},
    {"admin", "tr069 periodic (enable|disable)"},
    {"admin", "tr069 interval <1-65535>"},
    {"admin", "tr069 username WORD"},
    {"admin", "tr069 password WORD"},
    {"admin", "tr069 url WORD"},
    {"admin", "ippass (enable|disable)"},
    {"admin", "ippass mac WORD"},
    {"admin", "ippass gateway A.B.C.D"},
    {"routing", "ospf (enable|disable)"},
    {"routing", "ospf route id WORD"},
    {"routing", "ospf rfc1583 (enable|disable)"},
    {"routing", "ospf interface (wan|lan) area WORD"},
    {"routing", "no ospf interface (wan|lan) area WORD"},
    {"routing", "show ospf ip route table"},
    {"routing", "bgp (enable|disable)"},
    {"routing", "bgp custom (enable|disable)"},
    {"routing", "bgp custom WORD"},
    {"routing", "bgp (instance|network) as WORD id WORD description WORD"},
    {"routing", "no bgp (instance|network) as WORD id WORD description WORD"},
    {"routing", "show bgp (instance|network) table"},
    {"routing", "bgp redistribute as WORD redistribute (connected|kernel|ospf|rip|static) description WORD"},
    {"routing", "no bgp redistribute as WORD redistribute (connected|kernel|ospf|rip|static) description WORD"},
    {"routing", "show bgp redistribute table"},
    {"routing", "bgp peer as WORD peer WORD remote-as WORD description WORD"},
    {"routing", "no bgp peer as WORD peer WORD remote-as WORD description WORD"},
    {"routing", "show bgp peers table"},
    {"routing", "bgp custom as WORD config WORD description WORD"},
    {"routing", "no bgp custom as WORD config WORD description WORD"},
    {"routing", "show bgp custom table"},
    {"routes",
     "ip policy lan (vlan1|vlan2|vlan3|vlan4|vlan5|vlan6|vlan7|vlan8|vlan9|vlan10|vlan11|vlan12|vlan13"
     "|vlan14|vlan15|vlan16|ap|ap2) modem (auto|only|primary|secondary) wan (auto|only|primary|seconda"
     "ry) sta (auto|only|primary|secondary) modem2 (auto|only|primary|secondary) sta2 (auto|only|prima"
     "ry|secondary)"},
    {"routes",
     "no ip policy lan (vlan1|vlan2|vlan3|vlan4|vlan5|vlan6|vlan7|vlan8|vlan9|vlan10|vlan11|vlan12|vla"
     "n13|vlan14|vlan15|vlan16|ap|ap2) modem (auto|only|primary|secondary) wan (auto|only|primary|seco"
     "ndary) sta (auto|only|primary|secondary) modem2 (auto|only|primary|secondary) sta2 (auto|only|pr"
     "imary|secondary)"},
    {"routes", "show policy ip route table"},
    {"routes",
     "ip static route destination A.B.C.D gateway A.B.C.D mask A.B.C.D metric <0-10> interface (lan|wa"
     "n|vpn) description WORD"},
    {"routes",
     "no ip static route destination A.B.C.D gateway A.B.C.D mask A.B.C.D metric <0-10> interface (lan"
     "|wan|vpn) description WORD"},
    {"routes", "show static ip route table"},
    {"routing", "ip route mode (gateway|router)"},
    {"routing", "ip route rip (disable|lan|wan|both)"},
    {"routing", "ip route forward (enable|disable)"},
    {"routing", "ip route dhcp (enable|disable)"},
    {"routing", "ip route spanning-tree (enable|disable)"},
    {"ipv6", "ipv6 service (disable|native|native-pd|6to4|sit|6rd|6rd-pd|other)"},
    {"ipv6", "ipv6 router prefix WORD"},
    {"ipv6", "ipv6 router prefix length <3-64>"},
    {"ipv6", "ipv6 6rd router prefix WORD"},
    {"ipv6", "ipv6 6rd router prefix length <3-64>"},
    {"ipv6", "ipv6 address WORD"},
    {"ipv6", "ipv6 static dns WORD WORD WORD"},
    {"ipv6", "ipv6 relay anycast address <1-254>"},
    {"ipv6", "ipv6 mtu <1280-1480>"},
    {"ipv6", "ipv6 ttl <0-255>"},
    {"ipv6", "ipv6 endpoint A.B.C.D"},
    {"ipv6", "ipv6 6rd mask length <0-255>"},
    {"ipv6", "ipv6 tunnel address WORD length <0-255>"},
    {"ipv6", "ipv6 isp config (disable|enable)"},
    {"ipv6", "ipv6 wan interface WORD"},
    {"ipv6", "ipv6 accept (wan|lan) (enable|disable)"},
    {"admin", "log internally (enable|disable)"},
    {"admin", "log remote system (enable|disable)"},
    {"admin", "log server WORD port <1-65535>"},
    {"admin", "log marker (0|30|60|120|360|720|1440|10080)"},
    {"admin", "log limit <0-2400>"},
};

// A hook takes the number of the node to install into. That lets the second test send its commands
// to a node other than the configuration node.
typedef void (*hook_fn)(int);
// The keys are the names used in the expected rows. A new module needs an entry here, or its rows
// are checked in the whole tree but not against its own hook.
const std::map<std::string, hook_fn> hooks = {
    {"routes", routes_install}, {"routing", routing_install}, {"dio", dio_install},
    {"admin", admin_install},   {"ipv6", ipv6_install},
};

// The strings of a node are returned as a multiset, because a set would hide a command that was
// installed twice. The texts are copied into std::string, so the result stays valid after the node
// is taken out of the command vector.
std::multiset<std::string> strings_in(int node) {
  std::multiset<std::string> out;
  // A node that is not installed may give a null vector. The loop tests v before it asks for the
  // size, so such a node yields an empty result.
  vector v = cmd_node_vector(cmdvec, node);
  // Slots below the active size can be empty and are passed over.
  for (unsigned i = 0; v && i < vector_active(v); i++)
    if (auto *cmd = static_cast<cmd_element *>(vector_slot(v, i))) out.insert(cmd->string);
  return out;
}

}  // namespace

// The whole tree is built here, so other modules may add strings that the table does not list. A
// count of 0 means that a command is missing, a count of 2 that it was installed twice.
TEST(RouterRecords, EachStringIsInstalledOnceInTheConfigurationNode) {
  clitest::Store store;
  clitest::install_tree();
  // The strings are collected once and then searched, so the node is not walked again for each of
  // the 112 rows.
  const auto installed = strings_in(CONFIG_NODE);
  // The number guards the table itself: a row lost in an edit would otherwise just mean one check
  // less. It has to be raised together with each new row.
  EXPECT_EQ(CLI_COUNT(expected), 112u);
  for (const auto &e : expected) EXPECT_EQ(installed.count(e.string), 1u) << e.string;
}

// The first test cannot tell which module brought a command. Here one hook at a time fills a node
// of its own, so a command that moved to another module shows up as missing in one share and extra
// in the other.
TEST(RouterRecords, EachHookInstallsItsOwnShare) {
  clitest::Store store;
  for (const auto &h : hooks) {
    // The command tree is set up anew for each hook, before the scratch node is installed into it.
    cmd_init(1);
    // install_node gets the address of this object, so it is static and does not end with the
    // round. Its initialiser runs once, and the later rounds install the same object again.
    // LOOPBACK_NODE is borrowed as a number that keeps the hook's commands apart from the
    // configuration node.
    static struct cmd_node scratch = {LOOPBACK_NODE, "%s(scratch)# ", 1, nullptr, nullptr};
    install_node(&scratch, nullptr);
    // The node must be installed before this call, because the hook adds its commands to it.
    h.second(LOOPBACK_NODE);
    // The wanted share is picked from the table by name. h.first is a std::string, so the
    // comparison is by text and not by pointer.
    std::multiset<std::string> want;
    for (const auto &e : expected)
      if (h.first == e.hook) want.insert(e.string);
    // Equality works in both directions: a missing string, an extra one and a doubled one each
    // fail. For "routes" both sides must hold exactly 6 strings.
    EXPECT_EQ(strings_in(LOOPBACK_NODE), want) << h.first;
    // The slot is cleared after the comparison, so the next hook does not meet the node of this
    // round.
    vector_unset(cmdvec, LOOPBACK_NODE);
  }
}
