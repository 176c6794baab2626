// The modem node: every setting row with both instances and its refusals,
// the node's page and "show modem-information" byte for byte, no secret on
// either page whatever the store holds, the help lines, and the AT console
// on a simulated modem with the enable keys given back afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "cli/core/install_hooks.h"
#include "cli/system/system.h"
#include "shell/at_console.h"
#include "shell/log.h"
#include "shell/ormel_seams.h"
#include "tests/cli/system_fixture.h"
#include "tests/support/pty_modem.h"

using clitest::journal;
using clitest::run_calls;
using S = std::vector<std::string>;

namespace {

using ModemNode = systemtest::Tree;

const int W = CMD_RESULT_WARNING;

}  // namespace

// Each row gives the stored keys, the typed line, the result, the output and the exact writes. The
// second instance mostly uses the first one's key with "2" added, so "modem2 icmp check ip2"
// writes UtmsPingAddr12, while UtmsPingAddr1 is modem1's second address. The weights and the SIM
// timeouts have key pairs of their own, such as main_timeout and backup_timeout. The word "null"
// stores an empty value rather than removing the key, separately for the user name and the
// password.
TEST_F(ModemNode, EverySettingWritesItsKeysInOrder) {
  systemtest::expect_rows(
      MODEM_NODE,
      {
          {{}, "modem1 weight 3", 0, "", {"set modem1_weight=3"}},
          {{}, "modem2 weight 10", 0, "", {"set modem2_weight=10"}},
          {{}, "load balance enable", 0, "", {"set load_balance_enable=1"}},
          {{}, "load balance disable", 0, "", {"set load_balance_enable=0"}},
          {{}, "sim1 sa 1:3:78", 0, "", {"set band_lock_num_sa=1:3:78"}},
          {{}, "sim1 nsa 41", 0, "", {"set band_lock_num_nsa=41"}},
          {{}, "sim1 lte 3", 0, "", {"set band_lock_num_lte=3"}},
          {{}, "sim2 sa 78", 0, "", {"set band_lock_num_sa2=78"}},
          {{}, "sim2 nsa 41", 0, "", {"set band_lock_num_nsa2=41"}},
          {{}, "sim2 lte 1", 0, "", {"set band_lock_num_lte2=1"}},
          {{}, "sim1 bandlock enable", 0, "", {"set band_lock_enable=1"}},
          {{}, "sim2 bandlock disable", 0, "", {"set band_lock_enable2=0"}},
          {{}, "sim1 5g-mode 0", 0, "", {"set NR_type=0"}},
          {{}, "sim2 5g-mode 2", 0, "", {"set NR_type2=2"}},
          {{}, "sim1 network verizon", 0, "", {"set cops_network=3"}},
          {{}, "sim2 network others", 0, "", {"set cops_network2=1"}},
          {{}, "modem1 mtu 0", 0, "", {"set modem_mtu=0"}},
          {{}, "modem2 mtu 1400", 0, "", {"set modem_mtu2=1400"}},
          {{}, "modem1 disable", 0, "", {"set enable_modem=0"}},
          {{}, "modem2 enable", 0, "", {"set enable_modem2=1"}},
          {{}, "modem1 ppp mode enable", 0, "", {"set lte_use_ppp=1"}},
          {{}, "modem2 ppp mode disable", 0, "", {"set lte_use_ppp2=0"}},
          {{}, "modem1 icmp check on", 0, "", {"set PingEnable=1"}},
          {{}, "modem2 icmp check off", 0, "", {"set PingEnable2=0"}},
          {{}, "modem1 icmp check ip1 8.8.8.8", 0, "", {"set UtmsPingAddr=8.8.8.8"}},
          {{}, "modem1 icmp check ip2 10.0.0.1", 0, "", {"set UtmsPingAddr1=10.0.0.1"}},
          {{}, "modem2 icmp check ip1 8.8.4.4", 0, "", {"set UtmsPingAddr2=8.8.4.4"}},
          {{}, "modem2 icmp check ip2 10.0.0.1", 0, "", {"set UtmsPingAddr12=10.0.0.1"}},
          // The parser refuses an address part beyond 255.
          {{}, "modem1 icmp check ip1 8.8.8.256", CMD_RESULT_NO_MATCH, "", {}},
          {{}, "modem1 icmp interval 60", 0, "", {"set PingInterval=60"}},
          {{}, "modem2 icmp interval 1440", 0, "", {"set PingInterval2=1440"}},
          {{}, "modem1 icmp retry 5", 0, "", {"set PingMax=5"}},
          {{}, "modem2 icmp retry 1", 0, "", {"set PingMax2=1"}},
          {{}, "modem1 icmp fail action reconnect", 0, "", {"set icmp_action=0"}},
          {{}, "modem1 icmp fail action reboot", 0, "", {"set icmp_action=1"}},
          {{}, "modem2 icmp fail action switch_sim", 0, "", {"set icmp_action2=2"}},
          {{}, "modem1 traffic check on", 0, "", {"set rx_tx_enable=1"}},
          {{}, "modem2 traffic check off", 0, "", {"set rx_tx_enable2=0"}},
          {{}, "modem1 traffic check mode rx", 0, "", {"set rx_tx_mode=0"}},
          {{}, "modem1 traffic check mode tx", 0, "", {"set rx_tx_mode=1"}},
          {{}, "modem2 traffic check mode rx&tx", 0, "", {"set rx_tx_mode2=2"}},
          {{}, "modem1 traffic interval 30", 0, "", {"set rx_tx_check_int=30"}},
          {{}, "modem2 traffic interval 1440", 0, "", {"set rx_tx_check_int2=1440"}},
          {{}, "modem1 traffic fail action reconnect", 0, "", {"set rx_tx_action=0"}},
          {{}, "modem2 traffic fail action reboot", 0, "", {"set rx_tx_action2=1"}},
          {{},
           "modem1 cimi server cimi.example.net port 9000",
           0,
           "",
           {"set tcp_server=cimi.example.net", "set tcp_port=9000"}},
          {{}, "modem2 cimi server 10.1.1.1 port 65535", 0, "", {"set tcp_server2=10.1.1.1", "set tcp_port2=65535"}},
          {{}, "modem1 sms code s3cret", 0, "", {"set smspasswd=s3cret"}},
          {{}, "modem2 sms code 0000", 0, "", {"set smspasswd2=0000"}},
          {{}, "modem1 operator lock 46001", 0, "", {"set cops_oper=46001"}},
          {{}, "modem2 operator lock 46000", 0, "", {"set cops_oper2=46000"}},
          {{}, "dualsim mode failover", 0, "", {"set dualsim=0"}},
          {{}, "dualsim mode onlysim1", 0, "", {"set dualsim=1"}},
          {{}, "dualsim mode onlysim2", 0, "", {"set dualsim=2"}},
          {{}, "dualsim mode backup", 0, "", {"set dualsim=3"}},
          {{}, "sim1 timeout 10", 0, "", {"set main_timeout=10"}},
          {{}, "sim2 timeout 30", 0, "", {"set backup_timeout=30"}},
          {{}, "sim1 network-type 3g", 0, "", {"set cell_mode=1"}},
          {{}, "sim1 pin-code 1234", 0, "", {"set CelldialPincode=1234"}},
          {{}, "sim2 pin-code 4321", 0, "", {"set CelldialPincode2=4321"}},
          {{}, "sim1 access-point-name internet", 0, "", {"set CelldialApn=internet"}},
          {{}, "sim2 access-point-name cmnet", 0, "", {"set CelldialApn2=cmnet"}},
          {{}, "sim1 username u1 password p1", 0, "", {"set CelldialUser=u1", "set CelldialPwd=p1"}},
          {{}, "sim2 username u2 password p2", 0, "", {"set CelldialUser2=u2", "set CelldialPwd2=p2"}},
          {{}, "sim1 username null password null", 0, "", {"set CelldialUser=", "set CelldialPwd="}},
          {{}, "sim1 username null password pw", 0, "", {"set CelldialUser=", "set CelldialPwd=pw"}},
          {{}, "sim1 svc-code *99#", 0, "", {"set CelldialNum=*99#"}},
          {{}, "sim2 svc-code #777", 0, "", {"set CelldialNum2=#777"}},
          {{}, "sim1 ppp advance authernication auto", 0, "", {"set auth_type=0"}},
          {{}, "sim1 ppp advance authernication pap", 0, "", {"set auth_type=1"}},
          {{}, "sim1 ppp advance authernication chap", 0, "", {"set auth_type=2"}},
          {{}, "sim1 ppp advance authernication ms-chap", 0, "", {"set auth_type=3"}},
          {{}, "sim2 ppp advance authernication ms-chap2", 0, "", {"set auth_type2=4"}},
          {{}, "sim1 local ip 10.64.1.2", 0, "", {"set local_ip=10.64.1.2"}},
          {{}, "sim2 local ip 10.64.1.3", 0, "", {"set local_ip2=10.64.1.3"}},
          {{}, "sim2 local ip 10.64.1.300", CMD_RESULT_NO_MATCH, "", {}},
      });
}

// The handlers check their bounds again; a record called past the parser
// (as a start-up file line would not be) must still refuse.
TEST_F(ModemNode, HandlerBoundsRefuseWithoutWriting) {
  // Calling the handler through its command element skips the parser, which would otherwise turn
  // these values away first. The ranges are tried just outside their ends, for example 9 and 1441
  // for <10-1440>.
  struct {
    // The full definition text is the lookup key, so rewording a command in the tree means
    // rewording it here too.
    const char *string;
    std::vector<const char *> argv;
    const char *out;
  } cases[] = {
      {"(modem1|modem2) icmp check (ip1|ip2) A.B.C.D", {"modem1", "ip1", "8.8.8.256"}, "% Malformed address \r\n"},
      {"(modem1|modem2) icmp check (ip1|ip2) A.B.C.D", {"modem2", "ip2", "x.1"}, "% Malformed address \r\n"},
      {"(sim1|sim2) local ip A.B.C.D", {"sim2", "10.64.1.300"}, "% Malformed address \r\n"},
      {"(modem1|modem2) icmp retry <1-1440>", {"modem1", "0"}, "Input number error!\r\n"},
      {"(modem1|modem2) icmp retry <1-1440>", {"modem2", "1441"}, "Input number error!\r\n"},
      {"(modem1|modem2) traffic interval <1-1440>", {"modem1", "0"}, "Illegal number! \r\n"},
      {"(modem1|modem2) traffic interval <1-1440>", {"modem1", "12x"}, "Illegal number! \r\n"},
      {"(modem1|modem2) cimi server WORD port <1-65535>", {"modem1", "srv", "65536"}, "Illegal number! \r\n"},
      {"(modem1|modem2) cimi server WORD port <1-65535>", {"modem2", "srv", "0"}, "Illegal number! \r\n"},
      {"(sim1|sim2) timeout <10-1440>", {"sim1", "9"}, "Illegal number! \r\n"},
      {"(sim1|sim2) timeout <10-1440>", {"sim2", "1441"}, "Illegal number! \r\n"},
  };
  vector v = cmd_node_vector(cmdvec, MODEM_NODE);
  for (const auto &c : cases) {
    cmd_element *found = nullptr;
    for (unsigned i = 0; i < vector_active(v); i++) {
      // A slot may be empty, hence the null check before the definition text is compared.
      auto *cmd = static_cast<cmd_element *>(vector_slot(v, i));
      if (cmd && !strcmp(cmd->string, c.string)) found = cmd;
    }
    // This must be an ASSERT, because the pointer is dereferenced below.
    ASSERT_TRUE(found) << c.string;
    clitest::Store fresh;
    clitest::Session s(MODEM_NODE);
    // The case is const, so its own data() would point to const elements; the copy gives the
    // handler an array of plain pointers.
    std::vector<const char *> argv = c.argv;
    EXPECT_EQ(found->handler(found, s.vty(), static_cast<int>(argv.size()), argv.data()), W) << c.string;
    EXPECT_EQ(s.out(), c.out) << c.string;
    // For "cimi server", which writes two keys, an empty journal also proves that the port is
    // checked before the server name is stored: port 65536 must not leave tcp_server changed.
    EXPECT_TRUE(journal().empty()) << c.string;
    EXPECT_TRUE(run_calls.empty()) << c.string;
  }
}

// The page is made in two ways, by the show command and by config_write_modem, and both must give
// the same bytes. An auth_type outside 1 to 4, or one that is no number, reads as Auto, just as a
// missing one does. A password that is set but empty gives an empty field, not a mask.
TEST_F(ModemNode, NodePageMasksThePasswordAndNamesTheAuthentication) {
  const std::string head = "interface modem\r\n";
  // The label is padded to 25 columns and followed by one space. The fixed parts take 30
  // characters with the line end, so a value of more than 97 would be cut by the 128-byte buffer
  // and lose its line end.
  auto line = [](const char *label, const char *value) {
    char b[128];
    snprintf(b, sizeof b, "  %-25s %s\r\n", label, value);
    return std::string(b);
  };
  struct {
    // The value "u%s" among these has to come out unchanged, which shows that stored text reaches
    // the page as data and not as a format string.
    std::vector<std::pair<const char *, const char *>> stored;
    std::string page;
  } cases[] = {
      {{}, head + line("APN", "") + line("Username", "") + line("Password", "") + line("Auth_type", "Auto")},
      {{{"CelldialApn", "internet"}, {"CelldialUser", "u%s"}, {"CelldialPwd", "x"}, {"auth_type", "4"}},
       head + line("APN", "internet") + line("Username", "u%s") + line("Password", "********") +
           line("Auth_type", "MS-CHAPv2")},
      // The mask does not tell the length; SIM 2's keys are not shown.
      {{{"CelldialPwd", "a-much-longer-password"}, {"CelldialApn2", "other"}, {"auth_type", "1"}},
       head + line("APN", "") + line("Username", "") + line("Password", "********") + line("Auth_type", "PAP")},
      {{{"CelldialPwd", ""}, {"auth_type", "2"}},
       head + line("APN", "") + line("Username", "") + line("Password", "") + line("Auth_type", "CHAP")},
      {{{"auth_type", "3"}},
       head + line("APN", "") + line("Username", "") + line("Password", "") + line("Auth_type", "MS-CHAP")},
      {{{"auth_type", "5"}},
       head + line("APN", "") + line("Username", "") + line("Password", "") + line("Auth_type", "Auto")},
      {{{"auth_type", "x"}},
       head + line("APN", "") + line("Username", "") + line("Password", "") + line("Auth_type", "Auto")},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(MODEM_NODE);
    EXPECT_EQ(s.run("show interface modem"), CMD_RESULT_OK);
    EXPECT_EQ(s.out(), c.page);
    // The return value 1 is part of what is checked. The comparison after it expects one page, not
    // two, so it relies on the earlier out() having taken the first page away.
    EXPECT_EQ(config_write_modem(s.vty()), 1);
    EXPECT_EQ(s.out(), c.page);
    // Showing the settings must only read the store.
    EXPECT_TRUE(journal().empty());
  }
}

// Two lines share one key: sim_state "1" gives USIM Status "Ready" and USIM ID "1", while "0"
// gives "Unknown" and "0". The Modem Type line reads mdoem_type; modem_type is preset to another
// value to prove that it is not the source. A missing csq leaves the signal blank, unlike an empty
// one.
TEST_F(ModemNode, InformationPage) {
  // Unlike the node's page, the colon follows the padded label directly, with no space before the
  // value.
  auto line = [](const char *label, const char *value) {
    char b[128];
    snprintf(b, sizeof b, "  %-25s:%s\r\n", label, value);
    return std::string(b);
  };
  struct {
    std::vector<std::pair<const char *, const char *>> stored;
    std::vector<const char *> values;  // the fifteen lines' values
  } cases[] = {
      {{}, {"", "", "", "", "Unknown", "", "", "Unknown", "", "", "", "", "", "Connecting....", ""}},
      {{{"wan_iface", "usb0"},
        {"wan_hwaddr", "02:00:00:00:00:01"},
        {"mdoem_type", "EC25"},
        {"modem_type", "other"},
        {"modem_imei", "861234567890123"},
        {"modem_state", "1"},
        {"cops", "Carrier"},
        {"cell_network", "LTE"},
        {"sim_state", "1"},
        {"csq", "23"},
        {"wan_ipaddr", "10.64.1.2"},
        {"wan_netmask", "255.255.255.252"},
        {"wan_gateway_get", "10.64.1.1"},
        {"timeUpLink", "0 days 01:02:03"}},
       {"usb0", "02:00:00:00:00:01", "EC25", "861234567890123", "Ready", "Carrier", "LTE", "Ready", "1", "23",
        "10.64.1.2", "255.255.255.252", "10.64.1.1", "Connected", "0 days 01:02:03"}},
      // A set but empty signal shows 0; states other than "1" are unknown.
      {{{"csq", ""}, {"modem_state", "2"}, {"sim_state", "0"}},
       {"", "", "", "", "Unknown", "", "", "Unknown", "0", "0", "", "", "", "Connecting....", ""}},
      {{{"csq", "%n%s"}}, {"", "", "", "", "Unknown", "", "", "Unknown", "", "%n%s", "", "", "", "Connecting....", ""}},
  };
  // The order here is the order on the page, and each label pairs by index with a case's value. A
  // new line on the page needs a label here, a value in every case and a higher loop bound.
  const char *labels[] = {"Connection Type", "MAC Address",       "Modem Type",       "Modem IMEI",
                          "Modem Status",    "Cellular ISP",      "Cellular Network", "USIM Status",
                          "USIM ID",         "Modem Signal",      "IP Address",       "Subnet Mask",
                          "Gateway",         "Connection Status", "Connection Uptime"};
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    std::string want = "Modem Status:\r\n";
    // Nothing checks the lengths, so a case with fewer than fifteen values would read past the end
    // of its vector.
    for (size_t i = 0; i < 15; i++) want += line(labels[i], c.values[i]);
    clitest::Session s(ENABLE_NODE);
    EXPECT_EQ(s.run("show modem-information"), CMD_RESULT_OK);
    EXPECT_EQ(s.out(), want);
  }
}

// Random store contents: neither page ever shows a secret the modem
// commands store.
TEST_F(ModemNode, NoSecretOnAnyPage) {
  const char *secrets[] = {"CelldialPwd",      "CelldialPwd2", "CelldialPincode",
                           "CelldialPincode2", "smspasswd",    "smspasswd2"};
  // These get single digits from 0 to 5, which takes auth_type through its four named methods and
  // the fallback on either side, and the state keys through both known and unknown values.
  const char *others[] = {"CelldialApn", "CelldialUser", "auth_type", "csq", "sim_state", "modem_state", "wan_iface"};
  // The fixed seed gives the same stores on every run, so a failing round can be repeated.
  std::mt19937 rng(25);
  for (int round = 0; round < 40; round++) {
    std::vector<std::string> stored;
    for (const char *k : secrets) {
      if (rng() % 4 == 0) {
        // The rounds share one store, so a key left out this time must be removed, or the value
        // from an earlier round would stay without being in the list of stored secrets.
        nvram_unset(k);
        continue;
      }
      // The other keys hold only digits, so a value starting with this prefix cannot turn up on a
      // page by chance.
      std::string v = "S3cr3t" + std::to_string(rng() % 100000);
      clitest::Store::preset(k, v.c_str());
      stored.push_back(v);
    }
    for (const char *k : others) {
      if (rng() % 2)
        clitest::Store::preset(k, std::to_string(rng() % 6).c_str());
      else
        nvram_unset(k);
    }
    // The two show commands are run from different nodes, so each needs a session of its own.
    clitest::Session m(MODEM_NODE), e(ENABLE_NODE);
    m.run("show interface modem");
    e.run("show modem-information");
    std::string pages = m.out() + e.out();
    for (const auto &v : stored) EXPECT_EQ(pages.find(v), std::string::npos) << v;
  }
}

TEST_F(ModemNode, EveryChoiceHasItsHelpLine) {
  systemtest::expect_help_lines(MODEM_NODE, 33);
  systemtest::expect_help_lines(ENABLE_NODE, 1);
}

// The argument number counts the leading choice as 0. In "sim1 username u1 password p1" the user
// name is therefore argument 1 and the password argument 2, and only the password is marked.
// Commands without a secret must carry 0.
TEST_F(ModemNode, SecretArgumentsAreMarked) {
  struct {
    const char *string;
    unsigned secret;
  } cases[] = {
      {"(modem1|modem2) sms code WORD", CMD_SECRET(1)},
      {"(sim1|sim2) pin-code CODE", CMD_SECRET(1)},
      {"(sim1|sim2) username (WORD|null) password (CODE|null)", CMD_SECRET(2)},
      {"(sim1|sim2) access-point-name WORD", 0},
      {"at WORD", 0},
  };
  vector v = cmd_node_vector(cmdvec, MODEM_NODE);
  for (const auto &c : cases) {
    bool found = false;
    for (unsigned i = 0; i < vector_active(v); i++) {
      auto *cmd = static_cast<cmd_element *>(vector_slot(v, i));
      // The search goes on after a match, so every element with this text is checked.
      if (!cmd || strcmp(cmd->string, c.string)) continue;
      found = true;
      EXPECT_EQ(cmd->secret_args, c.secret) << c.string;
    }
    // Without this, a reworded definition would match nothing and the case would pass unchecked.
    EXPECT_TRUE(found) << c.string;
  }
}

// The AT console from the modem node: both modems switched off, the
// dialler killed before the console, and afterwards each enable key as it
// was, whether the console ended normally or could not start.
class ModemConsole : public systemtest::Tree {
 protected:
  void SetUp() override {
    if (!olog_default) olog_default = openolog("modemtest", 0, OLOG_PROTO_NONE, 0, 0);
    // The seam is replaced so that waits made through it take no time; it is global, so TearDown
    // has to put a real sleep back for later tests.
    ormel_sleep = [](unsigned) {};
    int sv[2];
    // The pair stands in for the operator's terminal: the session's vty gets one end and the test
    // types and reads at the other.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // Only the console's end is made non-blocking; the test's end stays blocking and asks for no
    // waiting on each read instead.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    s.vty()->fd = sv[0];
    op = sv[1];
  }
  void TearDown() override {
    ormel_sleep = [](unsigned sec) { sleep(sec); };
    close(s.vty()->fd);
    close(op);
  }
  // Polls up to 3000 times, with a millisecond's pause whenever nothing is there, so it gives up
  // after roughly three seconds. It returns whatever arrived even when the text did not, so the
  // caller must check. Bytes that came after the text are returned too and will not be seen by the
  // next call.
  std::string op_read_until(const std::string &text) {
    std::string got;
    for (int i = 0; i < 3000 && got.find(text) == std::string::npos; i++) {
      char b[256];
      ssize_t n = recv(op, b, sizeof b, MSG_DONTWAIT);
      if (n > 0)
        got.append(b, static_cast<size_t>(n));
      else
        usleep(1000);
    }
    return got;
  }
  clitest::Session s{MODEM_NODE};
  int op = -1;
};

// The first two writes switch both modems off and the rest give the old state back. A key that was
// missing is unset again, while one that was empty is set to empty, so the two are not confused. A
// device that cannot be opened goes through the same steps, adds its message and still returns OK.
TEST_F(ModemConsole, EnableKeysAreGivenBackAfterTheConsole) {
  struct {
    std::vector<std::pair<const char *, const char *>> stored;
    bool device;  // a modem answers; else a path that cannot be opened
    const char *out;
    S writes;
  } cases[] = {
      {{{"enable_modem2", "0"}},
       true,
       "",
       {"set enable_modem=0", "set enable_modem2=0", "unset enable_modem", "set enable_modem2=0"}},
      {{{"enable_modem2", "0"}},
       false,
       "Some error happen\r\n",
       {"set enable_modem=0", "set enable_modem2=0", "unset enable_modem", "set enable_modem2=0"}},
      {{{"enable_modem", "1"}, {"enable_modem2", "1"}},
       true,
       "",
       {"set enable_modem=0", "set enable_modem2=0", "set enable_modem=1", "set enable_modem2=1"}},
      {{{"enable_modem", ""}},
       false,
       "Some error happen\r\n",
       {"set enable_modem=0", "set enable_modem2=0", "set enable_modem=", "unset enable_modem2"}},
  };
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    std::unique_ptr<testsupport::Modem> modem;
    // The fresh store's directory has no such file, so the open fails unless a simulated modem
    // replaces the path.
    std::string path = fresh.dir().file("no-such-tty");
    if (c.device) {
      modem = std::make_unique<testsupport::Modem>();
      path = modem->path();
    }
    int result = -1;
    // The command does not return until the console ends, so it runs in its own thread while this
    // one plays the operator. The session and the result belong to that thread until the join.
    std::thread console([&] { result = s.run("at " + path); });
    if (c.device) {
      // Reading to the end of the greeting first keeps it out of the later search for the modem's
      // "OK".
      EXPECT_NE(op_read_until("continue...\r\n").find("Connected."), std::string::npos);
      // Waiting for the console's own command before typing fixes the order in which the modem
      // receives the two.
      ASSERT_TRUE(modem->wait_received("ATE\r"));
      ASSERT_EQ(write(op, "AT+CSQ\r", 7), 7);
      EXPECT_NE(op_read_until("OK\r\n").find("OK"), std::string::npos);
      // Ctrl-C ends the console; it is not passed on, as the check of what the modem received
      // shows.
      ASSERT_EQ(write(op, "\x03", 1), 1);
    }
    console.join();
    EXPECT_EQ(result, CMD_RESULT_OK);
    // With a modem the output is empty, because the console talks over the vty's descriptor and
    // not through the session's buffered output.
    EXPECT_EQ(s.out(), c.out);
    EXPECT_EQ(journal(), c.writes);
    // Two restarts for the switch-off, then killall, then one restart per
    // key given back through the store wrapper (none for an unset one).
    S calls;
    // Each call is joined with the number of journal lines at the time it ran, which ties the
    // calls to the writes. "killall -9 modem_checkdial@2" means the dialler was killed after both
    // keys were 0 and before either was given back.
    for (const auto &r : run_calls) calls.push_back(r.words + "@" + std::to_string(r.journal_lines));
    S want = {"service httpd restart@1", "service httpd restart@2", "killall -9 modem_checkdial@2"};
    // Writes 0 and 1 are the switch-off, already listed above. Write i is journal line i + 1, so a
    // "set" at index 3 expects "@4". The search is held to position 0, so the "set " inside "unset
    // " does not count; in the first case only the second key's return brings a restart.
    for (size_t i = 2; i < c.writes.size(); i++)
      if (c.writes[i].rfind("set ", 0) == 0) want.push_back("service httpd restart@" + std::to_string(i + 1));
    EXPECT_EQ(calls, want);
    if (c.device) {
      EXPECT_EQ(modem->received(), "ATE\rAT+CSQ\r");
    }
    // The vty must not be left marked as having a child running, whether the console ran or failed
    // to start.
    EXPECT_EQ(s.vty()->child_running, 0);
  }
}
