// The VLAN port map: the port list and id of the VLAN, the ports taken out
// of the VLANs that held them, the ids cleared and the interface bound.
#include <gtest/gtest.h>

#include <string>

#include "cli/core/install_hooks.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/system_fixture.h"

using S = std::vector<std::string>;

namespace {

// "<if> vlanid <n>" and the five ports, each "-" (not a member), "u"
// (untagged) or "t" (tagged).
std::string map_line(const char *bridge, int id, const char *ports) {
  std::string line = std::string(bridge) + " vlanid " + std::to_string(id);
  for (int p = 0; p < 5; p++)
    line += " lan" + std::to_string(p + 1) + (ports[p] == '-' ? " disable" : " enable") + " tag " +
            (ports[p] == 't' ? "enable" : "disable");
  return line;
}

class Vlan : public ::testing::Test {
 protected:
  Vlan() { clitest::install_tree(); }
  clitest::Store store;
};

}  // namespace

// Expected writes: "~" marks a raw store write (expect_marked_writes).
TEST_F(Vlan, MapWritesPortsIdAndBindingInOrder) {
  struct {
    std::vector<std::pair<const char *, const char *>> stored;
    std::string line;
    S writes;
  } cases[] = {
      {{},
       map_line("br1", 3, "ut---"),
       {"set vlan3ports=0 1t 5", "~unset vlan3vid", "set vlan3vid=3", "set lan1_ifname=br1", "set lan1_ifnames=vlan3"}},
      // No ports: only the CPU port, no release.
      {{{"vlan0ports", "5"}, {"vlan1ports", "0 5"}},
       map_line("br2", 4, "-----"),
       {"set vlan4ports=5", "~unset vlan0vid", "~unset vlan1vid", "~unset vlan4vid", "set vlan4vid=4",
        "set lan2_ifname=br2", "set lan2_ifnames=vlan4"}},
      {{},
       map_line("br3", 9, "ttttt"),
       {"set vlan9ports=0t 1t 2t 3t 4t 5", "~unset vlan9vid", "set vlan9vid=9", "set lan3_ifname=br3",
        "set lan3_ifnames=vlan9"}},
      // br0: the VLAN's interface replaces the first member.
      {{{"lan_ifnames", "vlan1 eth2 wl0"}},
       map_line("br0", 3, "----u"),
       {"set vlan3ports=4 5", "~unset vlan3vid", "set vlan3vid=3", "set lan_ifname=br0",
        "set lan_ifnames=vlan3 eth2 wl0"}},
      {{{"lan_ifnames", "vlan1"}},
       map_line("br0", 3, "-----"),
       {"set vlan3ports=5", "~unset vlan3vid", "set vlan3vid=3", "set lan_ifname=br0", "set lan_ifnames=vlan3"}},
      {{},
       map_line("br0", 5, "-----"),
       {"set vlan5ports=5", "~unset vlan5vid", "set vlan5vid=5", "set lan_ifname=br0", "set lan_ifnames=vlan5"}},
      // A long member list is kept whole.
      {{{"lan_ifnames", "vlan1 eth2 wl0 wl0.1 wl0.2 wl0.3 wl1 wl1.1 wl1.2 wl1.3 eth3 eth4 eth5 eth6 eth7"}},
       map_line("br0", 12, "-----"),
       {"set vlan12ports=5", "~unset vlan12vid", "set vlan12vid=12", "set lan_ifname=br0",
        "set lan_ifnames=vlan12 eth2 wl0 wl0.1 wl0.2 wl0.3 wl1 wl1.1 wl1.2 wl1.3 eth3 eth4 eth5 eth6 eth7"}},
      {{},
       map_line("wan", 2, "t----"),
       {"set vlan2ports=0t 5", "~unset vlan2vid", "set vlan2vid=2", "set wan_ifnameX=vlan2"}},
      // Releases: a three-character list goes; a longer one loses the port
      // and its tag mark, keeping the blank.
      {{{"vlan1ports", "1 5"}, {"vlan1vid", "1"}},
       map_line("wan", 2, "-u---"),
       {"~unset vlan1ports", "set vlan2ports=1 5", "~unset vlan2vid", "set vlan2vid=2", "set wan_ifnameX=vlan2"}},
      {{{"vlan1ports", "0 1t 5"}, {"vlan1vid", "1"}},
       map_line("wan", 2, "-u---"),
       {"~set vlan1ports=0  5", "set vlan2ports=1 5", "~unset vlan1vid", "~unset vlan2vid", "set vlan2vid=2",
        "set wan_ifnameX=vlan2"}},
      // Port 0: the first VLAN holding the CPU port alone goes, and the VLAN
      // that does hold port 0 keeps it.
      {{{"vlan0ports", "5"}, {"vlan1ports", "0 2 5"}},
       map_line("wan", 2, "u----"),
       {"~unset vlan0ports", "set vlan2ports=0 5", "~unset vlan1vid", "~unset vlan2vid", "set vlan2vid=2",
        "set wan_ifnameX=vlan2"}},
      // Only the first VLAN holding a port loses it.
      {{{"vlan4ports", "2t 3 5"}, {"vlan7ports", "2 5"}},
       map_line("wan", 2, "--u--"),
       {"~set vlan4ports= 3 5", "set vlan2ports=2 5", "~unset vlan2vid", "~unset vlan4vid", "~unset vlan7vid",
        "set vlan2vid=2", "set wan_ifnameX=vlan2"}},
      // Id 16 lies beyond what the helpers look at.
      {{{"vlan16ports", "3 5"}, {"vlan16vid", "16"}},
       map_line("wan", 16, "---u-"),
       {"set vlan16ports=3 5", "set vlan16vid=16", "set wan_ifnameX=vlan16"}},
      // The VLAN being configured is released from too, then written anew;
      // every other VLAN with ports loses its id.
      {{{"vlan3ports", "0 1 5"}, {"vlan3vid", "3"}, {"vlan5ports", "2 5"}, {"vlan5vid", "5"}},
       map_line("br1", 3, "u----"),
       {"~set vlan3ports= 1 5", "set vlan3ports=0 5", "~unset vlan3vid", "~unset vlan5vid", "set vlan3vid=3",
        "set lan1_ifname=br1", "set lan1_ifnames=vlan3"}},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(CONFIG_NODE);
    EXPECT_EQ(s.run(c.line), CMD_RESULT_OK) << c.line;
    EXPECT_EQ(s.out(), "") << c.line;
    clitest::expect_marked_writes(c.writes, c.line);
  }
}

TEST_F(Vlan, IdsOutOfRangeMatchNothingAndWriteNothing) {
  for (int id : {0, 17}) {
    clitest::Store fresh;
    clitest::Store::preset("vlan1ports", "0 5");
    clitest::Session s(CONFIG_NODE);
    EXPECT_EQ(s.run(map_line("wan", id, "u----")), CMD_RESULT_NO_MATCH) << id;
    EXPECT_TRUE(clitest::journal().empty()) << id;
    EXPECT_TRUE(clitest::run_calls.empty()) << id;
  }
}

TEST_F(Vlan, EveryWordHasItsHelpLine) {
  clitest::expect_help_for_every_word(CONFIG_NODE, {"(wan|br0|br1|br2|br3) vlanid"});
}
