// The installer: the nineteen nodes, how they are entered and left, the
// records each node holds so far, the network-type choice and the order of
// the node writers.
#include <gtest/gtest.h>

#include "cli/core/install_hooks.h"
#include "cli/core/installer.h"
#include "cli/core/rows.h"
#include "shell/command_default.h"
#include "shell/ormel_seams.h"
#include "tests/cli/cli_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// Builds the installer's command tree and compares it with fixed tables. The tests start from the
// fixture's build(), which fills the global cmdvec; records_in reads counts from that table and
// gives 0 for a node that has no command vector. Shared nodes are measured as growth over a count
// taken before the modules install, other nodes against the number of default records. Sessions
// then run typed lines through the tree, and file-level hooks note the node that a callback sees.
// The last test overwrites the nodes' writers, so its checks on the real ones come first.
unsigned records_in(int node) {
  vector v = cmd_node_vector(cmdvec, node);
  return v ? vector_active(v) : 0;
}

// How many records install_default puts into a node.
unsigned default_count() {
  // Static because cmdvec holds pointers to node structures, so this one has to outlive the call
  // that installs it.
  static struct cmd_node scratch = {LOOPBACK_NODE, "%s(scratch)# ", 1, nullptr, nullptr};
  install_node(&scratch, nullptr);
  install_default(LOOPBACK_NODE);
  unsigned n = records_in(LOOPBACK_NODE);
  // Empties the slot again. The count test expects LOOPBACK_NODE to have no vector, and the writer
  // scan would otherwise meet a node that belongs to no module.
  vector_unset(cmdvec, LOOPBACK_NODE);
  return n;
}

// One row per node that has its own entering command. The counts leave out the default records, so
// the wlan row's 14 is compared with defaults_ + 14.
struct maker {
  int node;
  const char *enter;
  const char *prompt;
  unsigned full;  // the node's own records once every module is built
  unsigned now;   // what the modules built so far install
};
// Each module that lands raises its nodes' `now` to `full`.
const maker makers[] = {
    {WLAN_NODE, "interface wlan", "%s(config-wlan)# ", 14, 14},
    {WLAN1_NODE, "interface wlan1", "%s(config-wlan1)# ", 14, 14},
    {BR0_NODE, "interface br0", "%s(config-br0)# ", 4, 4},
    {BR1_NODE, "interface br1", "%s(config-br1)# ", 4, 4},
    {BR2_NODE, "interface br2", "%s(config-br2)# ", 4, 4},
    {BR3_NODE, "interface br3", "%s(config-br3)# ", 4, 4},
    {ETH0_NODE, "interface eth0", "%s(config-eth0)# ", 11, 11},
    {VPN_NODE, "interface vpn", "%s(config-vpn)# ", 39, 39},
    {MODEM_NODE, "interface modem", "%s(config-modem)# ", 33, 33},
    {SNMP_NODE, "service snmp", "%s(config-snmp)# ", 7, 7},
    {GPS_NODE, "service gps", "%s(config-gps)# ", 15, 15},
    {M2M_NODE, "service m2m", "%s(config-m2m)# ", 8, 8},
    {DDNS_NODE, "service ddns", "%s(config-ddns)# ", 9, 9},
    {DTU_NODE, "service dtu", "%s(config-dtu)# ", 17, 17},
    {NTP_NODE, "service ntp", "%s(config-ntp)# ", 8, 8},
    {SCHEDULE_NODE, "service schedule", "%s(config-schedule)# ", 6, 6},
    {IPSEC_GROUP_NODE, "crypto group ipsec1", "%s(config-ipsec-group)# ", 7, 7},
    {IPSEC_BASIC_NODE, "crypto basic ipsec2", "%s(config-ipsec-basic)# ", 6, 6},
    {IPSEC_ADVANCED_NODE, "crypto advanced ipsec1", "%s(config-ipsec-advanced)# ", 9, 9},
};

// The shared nodes' records: the totals of the full tree, and those built so far
// (every record of the view, enable and configuration nodes is built; the
// entering records and the IPsec policy command come on top).
struct shared_count {
  int node;
  unsigned full;
  unsigned now;
};
// These figures are growth during ormel_vty_tolvek_init, not totals, because cmd_init may already
// have put records into the same nodes.
const shared_count shared_counts[] = {{VIEW_NODE, 4, 4}, {ENABLE_NODE, 26, 26}, {CONFIG_NODE, 198, 198}};
// The makers table has 19 rows; taking wlan away leaves 18.
const unsigned entering_records = 18;  // the nodes other than wlan
const unsigned policy_record_full = 1, policy_record_now = 1;

class Tree : public ::testing::Test {
 protected:
  // The order matters. cmd_init creates the tables that default_count writes to, the baseline must
  // be read before ormel_vty_tolvek_init adds the modules' records, and sorting comes last so that
  // it covers whatever was installed.
  void build() {
    cmd_init(1);
    defaults_ = default_count();
    for (const auto &c : shared_counts) before_[c.node] = records_in(c.node);
    ormel_vty_tolvek_init();
    sort_node();
  }
  clitest::Store store;
  unsigned defaults_ = 0;
  // Indexed directly by node number, so a node added to shared_counts must not be numbered above
  // CONFIG_NODE.
  unsigned before_[CONFIG_NODE + 1] = {};
};

}  // namespace

TEST_F(Tree, RecordCountsOfEveryNode) {
  build();
  for (const auto &m : makers) {
    EXPECT_LE(m.now, m.full);
    EXPECT_EQ(records_in(m.node), defaults_ + m.now) << m.enter;
  }
  for (const auto &c : shared_counts) {
    EXPECT_LE(c.now, c.full);
    // The configuration node alone gets the extra records: 198 + 18 + 1 = 217 are expected there,
    // while the enable node stays at 26 + 0.
    unsigned extra = c.node == CONFIG_NODE ? entering_records + policy_record_now : 0;
    EXPECT_EQ(records_in(c.node) - before_[c.node], c.now + extra) << c.node;
  }
  EXPECT_LE(policy_record_now, policy_record_full);
  // Numbered but never installed.
  for (int n : {WLAN0_2_NODE, WLAN0_3_NODE, LOOPBACK_NODE}) EXPECT_EQ(cmd_node_vector(cmdvec, n), nullptr) << n;
}

TEST_F(Tree, EveryNodeIsEnteredFromConfigurationAndLeftByExitAndEnd) {
  build();
  clitest::Session s(CONFIG_NODE);
  for (const auto &m : makers) {
    EXPECT_STREQ(cmd_prompt(m.node), m.prompt);
    // A fatal check, because after a failed entry "exit" would run in the configuration node and
    // the remaining checks would mean nothing.
    ASSERT_EQ(s.run(m.enter), CMD_RESULT_OK) << m.enter;
    EXPECT_EQ(s.vty()->node, m.node) << m.enter;
    EXPECT_EQ(s.run("exit"), CMD_RESULT_OK);
    EXPECT_EQ(s.vty()->node, CONFIG_NODE) << m.enter;
    // Entered a second time because "exit" has already left the node, and "end" has to be tried
    // from inside it.
    ASSERT_EQ(s.run(m.enter), CMD_RESULT_OK);
    EXPECT_EQ(s.run("end"), CMD_RESULT_OK);
    EXPECT_EQ(s.vty()->node, ENABLE_NODE) << m.enter;
    // "end" leaves the session in the enable node, so it is put back by hand for the next row's
    // entering command.
    s.vty()->node = CONFIG_NODE;
  }
  EXPECT_EQ(s.out(), "");
}

namespace {
struct vty *watched;
std::vector<int> node_at_restart;
// The hook is a plain function pointer and cannot capture the session, so it reads the terminal
// through `watched`. It passes the call on to record_run, which keeps the journal filled for the
// test's other checks.
int watch_node(const char *const argv[]) {
  node_at_restart.push_back(watched->node);
  return clitest::record_run(argv);
}
}  // namespace

TEST_F(Tree, CryptoEnteringCommandsNameTheGroup) {
  build();
  clitest::Session s(CONFIG_NODE);
  watched = s.vty();
  // The vector is global, so entries from an earlier run in the same process would spoil the exact
  // comparison below.
  node_at_restart.clear();
  ormel_run_blocking = watch_node;
  ASSERT_EQ(s.run("crypto basic ipsec2"), CMD_RESULT_OK);
  EXPECT_EQ(s.vty()->node, IPSEC_BASIC_NODE);
  EXPECT_EQ(journal(), S{"set ipsec_name=ipsec2"});
  // The node is set before the key is written.
  EXPECT_EQ(node_at_restart, std::vector<int>{IPSEC_BASIC_NODE});
  s.vty()->node = CONFIG_NODE;
  // "a" is enough to select advanced, since the other crypto words here, basic and group, begin
  // with different letters.
  ASSERT_EQ(s.run("crypto a ipsec1"), CMD_RESULT_OK);
  EXPECT_EQ(s.vty()->node, IPSEC_ADVANCED_NODE);
  EXPECT_STREQ(cli_nvram_get("ipsec_name"), "ipsec1");

  // Without the group stored, the IPsec nodes would edit the other group.
  s.vty()->node = CONFIG_NODE;
  // Points the store at a file in a directory the test has not made, so that saving the key fails.
  // The session must then still be in the configuration node, although a successful entry changes
  // node before it writes.
  setenv("NVRAM_FILE", store.dir().file("missing/nvram").c_str(), 1);
  EXPECT_EQ(s.run("crypto group ipsec2"), CMD_RESULT_WARNING);
  EXPECT_EQ(s.vty()->node, CONFIG_NODE);
  EXPECT_EQ(s.out(), "% Can't save ipsec_name in the configuration store\r\n");
}

// The rows pin down the choice. lte_use_ppp at 1, or is_ecm_dial at 0 or unset, gives the 3g form.
// With is_ecm_dial at 1 and lte_use_ppp at 0 or unset, modem_type decides: exactly "ME3760" gives
// the tdd form, while "ME3760x" or no value gives the 5g form.
TEST_F(Tree, OneNetworkTypeRecordChosenFromTheStore) {
  const char *const form_3g = "(sim1|sim2) network-type (auto|3g|2g)";
  const char *const form_tdd = "(sim1|sim2) network-type (auto|pre-lte|pre-td|only-lte|only-td)";
  const char *const form_5g = "(sim1|sim2) network-type (auto|5g|lte|3g-wcdma|3g-cdma)";
  struct {
    const char *lte_use_ppp, *is_ecm_dial, *modem_type;  // null: unset
    const char *form;
    const char *line;
    // Key and code together: sim2 adds a "2" to the key, so "sim2 network-type 3g" is stored as
    // cell_mode2=1 and the sim1 line for 2g as cell_mode=2.
    const char *stored;
  } cases[] = {
      {"1", "1", "ME3760", form_3g, "sim2 network-type 3g", "set cell_mode2=1"},
      {nullptr, nullptr, nullptr, form_3g, "sim1 network-type 2g", "set cell_mode=2"},
      {"0", "0", "ME3760", form_3g, "sim1 network-type auto", "set cell_mode=0"},
      {"0", "1", "ME3760", form_tdd, "sim1 network-type pre-td", "set tdd_mode=pre-td"},
      {"0", "1", "ME3760x", form_5g, "sim1 network-type 5g", "set cellType=5"},
      {nullptr, "1", nullptr, form_5g, "sim2 network-type 3g-c", "set cellType2=3"},
  };
  for (const auto &c : cases) {
    // A new store for each row, so that keys set by the row before cannot influence the choice.
    clitest::Store fresh;
    if (c.lte_use_ppp) clitest::Store::preset("lte_use_ppp", c.lte_use_ppp);
    if (c.is_ecm_dial) clitest::Store::preset("is_ecm_dial", c.is_ecm_dial);
    if (c.modem_type) clitest::Store::preset("modem_type", c.modem_type);
    // Has to follow the presets, because the form is picked from the store while the tree is being
    // installed.
    build();
    S forms;
    vector v = cmd_node_vector(cmdvec, MODEM_NODE);
    for (unsigned i = 0; i < vector_active(v); i++) {
      auto *cmd = static_cast<cmd_element *>(vector_slot(v, i));
      // Collects whatever mentions network-type, so the comparison fails both when the form is
      // missing and when a second one is installed beside it.
      if (strstr(cmd->string, "network-type")) forms.push_back(cmd->string);
    }
    EXPECT_EQ(forms, S{c.form}) << c.form;
    clitest::Session s(MODEM_NODE);
    EXPECT_EQ(s.run(c.line), CMD_RESULT_OK) << c.line;
    EXPECT_EQ(journal(), S{c.stored}) << c.line;
  }
}

namespace {
std::vector<int> written;
// The entry is pushed first, so the size is the number of this call, counted from 1. Odd calls
// return 1 and ask for a "!"; even calls return 0 and get none.
int recording_writer(struct vty *vty) {
  written.push_back(vty->node);
  vty_out(vty, "w%d%s", static_cast<int>(written.size()), VTY_NEWLINE);
  return static_cast<int>(written.size()) % 2;
}
}  // namespace

TEST_F(Tree, RunningConfigurationCallsTheWritersInNodeOrder) {
  build();
  struct {
    int node;
    cmd_writer writer;
  } expected[] = {
      {CONFIG_NODE, config_write_host}, {WLAN_NODE, config_write_wlan}, {WLAN1_NODE, config_write_wlan1},
      {BR0_NODE, config_write_br0},     {BR1_NODE, config_write_br1},   {BR2_NODE, config_write_br2},
      {BR3_NODE, config_write_br3},     {ETH0_NODE, config_write_eth0}, {MODEM_NODE, config_write_modem},
      {SNMP_NODE, config_write_snmp},   {GPS_NODE, config_write_gps},   {M2M_NODE, config_write_m2m},
      {DTU_NODE, config_write_dtu},
  };
  std::vector<struct cmd_node *> with_writer;
  // Slots are in node-number order, which is the order the table above must follow. Unused numbers
  // leave null slots, hence the test before the writer is read.
  for (unsigned i = 0; i < vector_active(cmdvec); i++) {
    auto *n = static_cast<struct cmd_node *>(vector_slot(cmdvec, i));
    if (n && n->writer) with_writer.push_back(n);
  }
  // Fatal because the loop below indexes `expected` by the position in with_writer and would run
  // past its end if there were more writers.
  ASSERT_EQ(with_writer.size(), CLI_COUNT(expected));
  for (size_t i = 0; i < with_writer.size(); i++) {
    EXPECT_EQ(with_writer[i]->node, expected[i].node);
    EXPECT_EQ(with_writer[i]->writer, expected[i].writer) << expected[i].node;
  }

  // The Wi-Fi, bridge, WAN, modem and service pages, each followed by "!", in
  // node order; the writers of modules not built yet print nothing and ask
  // for no "!".
  clitest::Session s(BR2_NODE);
  // The expected head has no line for a host name, so the name is cleared before the command runs.
  host.name = nullptr;
  ASSERT_EQ(s.run("show running-config"), CMD_RESULT_OK);
  const std::string shown = s.out();
  const std::string head = "\r\nCurrent configuration:\r\n!\r\n!\r\n";
  EXPECT_EQ(shown.substr(0, head.size()), head);
  size_t at = head.size();
  for (const char *heading : {"interface wl0\r\n", "interface wl1\r\n", "interface br0 \r\n", "interface br1 \r\n",
                              "interface br2 \r\n", "interface br3 \r\n", "interface eth0 \r\n", "interface modem\r\n",
                              "service snmp \r\n", "service gps\r\n", "service m2m \r\n", "service modbus\r\n"}) {
    size_t found = shown.find(heading, at);
    EXPECT_NE(found, std::string::npos) << heading;
    // Without this stop, npos - 3 would be passed to substr as a position and throw.
    if (found == std::string::npos) break;
    EXPECT_EQ(shown.substr(found - 3, 3), "!\r\n") << heading;
    // The next search starts beyond this heading, so a page printed out of order is not found. The
    // subtraction above cannot wrap, because the search began after the head.
    at = found + 1;
  }
  EXPECT_NE(shown.find("  Auth_type                 Auto\r\n!\r\nservice snmp \r\n!\r\n"), std::string::npos);
  const std::string tail = " serial stopbit \r\n!\r\nend\r\n";
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);

  // Each writer in turn, each followed by "!" when it asks for one.
  written.clear();
  // Swaps the writers in the installed nodes themselves, so the real ones are gone for the rest of
  // this test.
  for (auto *n : with_writer) n->writer = recording_writer;
  ASSERT_EQ(s.run("write terminal"), CMD_RESULT_OK);
  std::string want = "\r\nCurrent configuration:\r\n!\r\n";
  // With 13 writers this gives w1 and "!", then w2 alone, then w3 and "!", up to w13 and "!" just
  // before "end".
  for (size_t i = 1; i <= with_writer.size(); i++) want += "w" + std::to_string(i) + "\r\n" + (i % 2 ? "!\r\n" : "");
  EXPECT_EQ(s.out(), want + "end\r\n");
  ASSERT_EQ(written.size(), with_writer.size());
  // The writers run with the caller's terminal as it stands: its node stays BR2_NODE instead of
  // following the node being written.
  for (size_t i = 0; i < written.size(); i++) EXPECT_EQ(written[i], BR2_NODE);
}
