// The service nodes: the serial gateway and Modbus, GPS forwarding, time
// zone and NTP, SNMP and M2M, and dynamic DNS. Every row's writes in order,
// its refusals (nothing written), the bounds the parser's ranges hide, the
// status pages byte for byte and the 53 time zones against the C library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "cli/core/install_hooks.h"
#include "cli/core/store.h"
#include "cli/services/ntp_zones.h"
#include "shell/vector.h"
#include "tests/cli/handler_call.h"
#include "shell/vty.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using clitest::LineCase;
using S = std::vector<std::string>;
using KV = std::vector<std::pair<const char *, const char *>>;

namespace {

// The fixture adds nothing to clitest::Tree; it gives the tests of this group a common suite name
// and the same installed command tree to run in.
class Services : public clitest::Tree {};

// These two presets decide which keys the family commands write. For those commands modbus gives
// the same result as an unset ipoc_mode, so rows with {} and rows with modbus both expect the
// modbus_ keys.
const KV serial = {{"ipoc_mode", "serial"}};
const KV modbus = {{"ipoc_mode", "modbus"}};
// The text shared by most range refusals in the handlers. The net receive timeouts answer "Illegal
// parameter!" and the DDNS update interval "Illegal input!", so those rows spell out their own
// text.
const char *const illegal = "Illegal number!\r\n";

// Runs a record's handler with argv as given, past the parser's ranges.
struct Direct {
  // The handler's return value, or -1 when the record was not found, which makes the caller's
  // comparison with a CMD_RESULT_ value fail as well.
  int result;
  std::string out;
};
// The string is the record's full syntax, not a typed line, and must follow the registered text
// when that changes. argv holds just the variable words, for example {"dtu2", "65536", "x"} for a
// heartbeat, without "heartbeat", "hinterval" or "hdata".
Direct call(int node, const char *string, std::vector<const char *> argv) {
  cmd_element *cmd = clitest::record_of(node, string);
  // EXPECT and the early return stand in for ASSERT, which cannot be used in a function that
  // returns a value. Without the return a renamed record would end in a null dereference instead
  // of a failed test.
  EXPECT_NE(cmd, nullptr) << string;
  if (!cmd) return {-1, ""};
  clitest::Session s(node);
  // argv was taken by value, so the pointer array stays valid for the whole call, and argc is
  // exactly the number of words the case lists.
  int r = cmd->handler(cmd, s.vty(), static_cast<int>(argv.size()), argv.data());
  return {r, s.out()};
}

// Renders one status page from a fresh store holding just the given settings, so nothing left by
// an earlier case can show up on it. The writer has to return 1 even when the page is no more than
// its heading line.
std::string page(int node, int (*writer)(struct vty *), const KV &stored) {
  clitest::Store fresh;
  // The pairs are stored in list order, so a key that occurs twice ends with its last value. The
  // page cases built by with() rely on this to override a base setting.
  for (const auto &kv : stored) clitest::Store::preset(kv.first, kv.second);
  clitest::Session s(node);
  EXPECT_EQ(writer(s.vty()), 1);
  return s.out();
}

}  // namespace

TEST_F(Services, SerialGatewayRowsFollowTheSerialMode) {
  // A row holds the stored settings, the typed line, the result, the output and the expected
  // writes in order. The channels differ by key suffix: dtu1 has none and dtu2 has "2", as in
  // socket_timeout and socket_timeout2. Abbreviated words are stored in full, so "mode d" writes
  // "disable" and "parity e" writes "even", while "x%s" must arrive unformatted. "Serial" with a
  // capital letter counts as not serial and takes the Modbus key.
  std::vector<LineCase> cases = {
      // Instance keys whatever the serial mode.
      {{}, "dtu1 mode server", 0, "", {"set dtu_mode=server"}},
      {modbus, "dtu2 mode d", 0, "", {"set dtu_mode2=disable"}},
      {{}, "dtu2 protocol tcp", 0, "", {"set socket_type2=tcp"}},
      {{}, "dtu1 net receive timeout 65535", 0, "", {"set socket_timeout=65535"}},
      {{}, "dtu1 heartbeat hinterval 30 hdata ping", 0, "", {"set heartbeat_intval=30", "set heartbeat_data=ping"}},
      {serial,
       "dtu2 heartbeat hinterval 65535 hdata x%s",
       0,
       "",
       {"set heartbeat_intval2=65535", "set heartbeat_data2=x%s"}},
      {{}, "dtu1 serial packet max length 1048", 0, "", {"set packet_len=1048"}},
      {{}, "dtu2 serial receive timeout 1", 0, "", {"set serial_timeout2=1"}},
      // The family commands: serial keys only while ipoc_mode is "serial".
      {serial, "dtu1 destination 10.0.0.9", 0, "", {"set server_ip=10.0.0.9"}},
      {serial, "dtu2 destination host.example", 0, "", {"set server_ip2=host.example"}},
      {{}, "dtu2 destination anything<at>all", 0, "", {"set modbus_server_domain=anything<at>all"}},
      {{}, "dtu1 server port 502", 0, "", {"set modbus_server_port=502"}},
      {modbus, "dtu2 server port 1", 0, "", {"set modbus_server_port=1"}},
      {serial, "dtu1 server port 65535", 0, "", {"set server_port=65535"}},
      {serial, "dtu2 server port 80", 0, "", {"set server_port2=80"}},
      {{{"ipoc_mode", "Serial"}}, "dtu1 local port 7", 0, "", {"set modbus_bind_port=7"}},
      {serial, "dtu1 local port 7", 0, "", {"set local_port=7"}},
      {serial, "dtu2 local port 8", 0, "", {"set local_port2=8"}},
      {serial, "dtu1 serial baud rate 115200", 0, "", {"set serial_rate=115200"}},
      {serial, "dtu2 serial baud rate 230400", 0, "", {"set serial_rate2=230400"}},
      {{}, "dtu1 serial baud rate 1200", 0, "", {"set modbus_serial_rate=1200"}},
      {serial, "dtu1 serial parity e", 0, "", {"set serial_parity=even"}},
      {modbus, "dtu2 serial parity odd", 0, "", {"set modbus_serial_parity=odd"}},
      {serial, "dtu2 serial data bits 7", 0, "", {"set serial_databits2=7"}},
      {{}, "dtu1 serial data bits 8", 0, "", {"set modbus_serial_databits=8"}},
      {serial, "dtu1 serial stop bits 2", 0, "", {"set serial_stopbits=2"}},
      {modbus, "dtu1 serial stop bits 1", 0, "", {"set modbus_serial_stopbits=1"}},
      {{}, "serial mode modbus", 0, "", {"set ipoc_mode=modbus"}},
      {modbus, "serial mode s", 0, "", {"set ipoc_mode=serial"}},
      {{}, "modbus mode enable", 0, "", {"set modbus_mode=1"}},
      {{}, "modbus mode disable", 0, "", {"set modbus_mode=0"}},
      {{}, "modbus network mode server", 0, "", {"set modbus_tcp_mode=1"}},
      {{}, "modbus network mode client", 0, "", {"set modbus_tcp_mode=0"}},
      // Ranges the parser refuses: nothing runs, nothing is written.
      {{}, "dtu1 heartbeat hinterval 0 hdata ping", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "dtu1 net receive timeout 70000", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "dtu1 serial packet max length 1049", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "dtu1 serial receive timeout 1441", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "dtu1 server port 0", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "dtu3 mode server", CMD_RESULT_NO_MATCH, "", {}},
  };
  // In the refused rows the parser turns the line down before a handler runs, which is why they
  // expect empty output; the handlers' own range messages need the direct calls further down.
  clitest::expect_rows(DTU_NODE, cases);
}

// Each family command in every serial mode and both instances: the
// channel's key only while ipoc_mode is exactly "serial", else the one
// Modbus key whatever the instance.
TEST_F(Services, FamilyCommandsPickTheirKeyByTheSerialMode) {
  // One entry stands for eight runs: four values of ipoc_mode times two instances. The Modbus side
  // has a single key column because both instances write the same key there.
  struct {
    const char *command;  // after the instance word
    // Written out in full on purpose: the expected value is built from this very word, and an
    // abbreviation would be stored as the complete word and no longer match.
    const char *word;
    const char *serial1, *serial2, *modbus;
  } families[] = {
      {"destination", "10.1.2.3", "server_ip", "server_ip2", "modbus_server_domain"},
      {"server port", "502", "server_port", "server_port2", "modbus_server_port"},
      {"local port", "1502", "local_port", "local_port2", "modbus_bind_port"},
      {"serial baud rate", "57600", "serial_rate", "serial_rate2", "modbus_serial_rate"},
      {"serial parity", "odd", "serial_parity", "serial_parity2", "modbus_serial_parity"},
      {"serial data bits", "6", "serial_databits", "serial_databits2", "modbus_serial_databits"},
      {"serial stop bits", "2", "serial_stopbits", "serial_stopbits2", "modbus_serial_stopbits"},
  };
  // A typed null pointer is needed here. A bare nullptr next to string literals in the braced list
  // below has a different type, and the list's element type could not be deduced.
  const char *unset = nullptr;
  for (const auto &f : families) {
    // "serial " with a trailing blank shows that the whole value is compared and not just its
    // beginning; like unset and "modbus" it must lead to the Modbus key.
    for (const char *mode : {unset, "serial", "modbus", "serial "}) {
      clitest::Store fresh;
      if (mode) clitest::Store::preset("ipoc_mode", mode);
      clitest::Session s(DTU_NODE);
      // Both instances run in one session on one store, so the journal ends up with two writes,
      // dtu1's first. The expectation below depends on that order.
      for (const char *instance : {"dtu1", "dtu2"}) {
        const std::string line = std::string(instance) + " " + f.command + " " + f.word;
        EXPECT_EQ(s.run(line), CMD_RESULT_OK) << line;
      }
      // The null test has to come first, because building a std::string from a null pointer is
      // undefined.
      const bool is_serial = mode && std::string(mode) == "serial";
      const std::string value = std::string("=") + f.word;
      // In the Modbus case the same write is expected twice. With ipoc_mode unset, "dtu1 server
      // port 502" and "dtu2 server port 502" both give "set modbus_server_port=502", so a repeated
      // value is written again and not skipped.
      const S want = is_serial ? S{"set " + std::string(f.serial1) + value, "set " + std::string(f.serial2) + value}
                               : S{"set " + std::string(f.modbus) + value, "set " + std::string(f.modbus) + value};
      EXPECT_EQ(journal(), want) << f.command << " / " << (mode ? mode : "unset");
    }
  }
}

// The handlers check again what the parser checks, by leading digits; an
// overflow is out of range. Refusals write nothing (a heartbeat refused
// never writes its content either).
TEST_F(Services, HandlersRefuseWhatTheParserWouldLetThrough) {
  // The values sit just outside each range, such as 0 and 65536 for ports, 9 and 1001 for the M2M
  // retry and 1049 for the packet length. "x" has no leading digits and is refused too. The net
  // receive timeouts answer CMD_RESULT_NO_MATCH where the others answer CMD_RESULT_WARNING. For
  // the DDNS interval the record's own range goes up to 65536, so there the handler alone sets the
  // limit of 65535.
  struct {
    int node;
    const char *string;
    // Must hold at least one word, since the failure message below prints the last one.
    std::vector<const char *> argv;
    int result;
    const char *out;
  } cases[] = {
      {DTU_NODE,
       "(dtu1|dtu2) net receive timeout <1-65535>",
       {"dtu1", "70000"},
       CMD_RESULT_NO_MATCH,
       "Illegal parameter!\r\n"},
      {DTU_NODE,
       "(dtu1|dtu2) net receive timeout <1-65535>",
       {"dtu1", "99999999999999999999999"},
       CMD_RESULT_NO_MATCH,
       "Illegal parameter!\r\n"},
      {DTU_NODE,
       "(dtu1|dtu2) heartbeat hinterval <1-65535> hdata LINE",
       {"dtu1", "0", "x"},
       CMD_RESULT_WARNING,
       illegal},
      {DTU_NODE,
       "(dtu1|dtu2) heartbeat hinterval <1-65535> hdata LINE",
       {"dtu2", "65536", "x"},
       CMD_RESULT_WARNING,
       illegal},
      {DTU_NODE, "(dtu1|dtu2) server port <1-65535>", {"dtu1", "0"}, CMD_RESULT_WARNING, illegal},
      {DTU_NODE, "(dtu1|dtu2) local port <1-65535>", {"dtu1", "x"}, CMD_RESULT_WARNING, illegal},
      {DTU_NODE, "(dtu1|dtu2) serial packet max length <1-1048>", {"dtu1", "1049"}, CMD_RESULT_WARNING, illegal},
      {DTU_NODE, "(dtu1|dtu2) serial receive timeout <1-1440>", {"dtu1", "0"}, CMD_RESULT_WARNING, illegal},
      {GPS_NODE, "destination A.B.C.D", {"gps.example"}, CMD_RESULT_WARNING, "% Malformed Next-hop address\r\n"},
      {GPS_NODE, "net receive timeout <1-65535>", {"65536"}, CMD_RESULT_NO_MATCH, "Illegal parameter!\r\n"},
      {GPS_NODE, "heartbeat hinterval <1-65535> hdata LINE", {"0", "x"}, CMD_RESULT_WARNING, illegal},
      {GPS_NODE, "server port <1-65535>", {"65536"}, CMD_RESULT_WARNING, illegal},
      {GPS_NODE, "local port <1-65535>", {"0"}, CMD_RESULT_WARNING, illegal},
      {GPS_NODE, "serial packet max length <1-1048>", {"0"}, CMD_RESULT_WARNING, illegal},
      {GPS_NODE, "serial receive timeout <1-1440>", {"1441"}, CMD_RESULT_WARNING, illegal},
      {M2M_NODE, "heartbeat interval <1-65535>", {"0"}, CMD_RESULT_WARNING, illegal},
      {M2M_NODE, "heartbeat retry <10-1000>", {"9"}, CMD_RESULT_WARNING, illegal},
      {M2M_NODE, "heartbeat retry <10-1000>", {"1001"}, CMD_RESULT_WARNING, illegal},
      {M2M_NODE, "m2m port <1-65535>", {"65536"}, CMD_RESULT_WARNING, illegal},
      {DDNS_NODE, "update interval <0-65536>", {"65536"}, CMD_RESULT_WARNING, "Illegal input!\r\n"},
  };
  for (const auto &c : cases) {
    // A store per case keeps the journal check meaningful: a write from one refused call cannot
    // hide behind, or be blamed on, another.
    clitest::Store fresh;
    Direct d = call(c.node, c.string, c.argv);
    EXPECT_EQ(d.result, c.result) << c.string << " " << c.argv.back();
    EXPECT_EQ(d.out, c.out) << c.string;
    EXPECT_TRUE(journal().empty()) << c.string;
  }
  // The lower bound the handler keeps below the parser's range, and leading
  // digits as the number.
  clitest::Store fresh;
  // Both accepted calls share the store declared above, so their writes are compared together, in
  // call order. The second one is checked as the number 80 but stored as the word given, "80x";
  // the handler does not print the number anew.
  EXPECT_EQ(call(DTU_NODE, "(dtu1|dtu2) net receive timeout <1-65535>", {"dtu2", "0"}).result, CMD_RESULT_OK);
  EXPECT_EQ(call(GPS_NODE, "server port <1-65535>", {"80x"}).result, CMD_RESULT_OK);
  EXPECT_EQ(journal(), (S{"set socket_timeout2=0", "set server_port1=80x"}));
}

// The GPS channel uses the same key names as the serial gateway with the suffix "1". The exception
// is the heartbeat content, which goes to m2m_product_id, the key that "m2m device" on the M2M
// node writes as well, so a change made by one command is seen by the other.
TEST_F(Services, GpsRows) {
  // An incomplete address such as "192.0.2" passes the parser and is turned down by the handler
  // with a message, while a host name is already stopped by the parser without one. Numbers
  // outside a range, like an interval of 0 or a timeout of 1441, also stop at the parser.
  std::vector<LineCase> cases = {
      {{}, "mode client", 0, "", {"set dtu_mode1=client"}},
      {{}, "data format m2m_fmt", 0, "", {"set gps_data=m2m_fmt"}},
      {{}, "data format r", 0, "", {"set gps_data=relay"}},
      {{}, "destination 192.0.2.1", 0, "", {"set server_ip1=192.0.2.1"}},
      // The parser takes only an address or the start of one here; the
      // handler refuses anything else itself (below).
      {{}, "destination gps.example", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "destination 192.0.2", CMD_RESULT_WARNING, "% Malformed Next-hop address\r\n", {}},
      {{}, "server port 9000", 0, "", {"set server_port1=9000"}},
      {{}, "local port 9001", 0, "", {"set local_port1=9001"}},
      {{}, "protocol udp", 0, "", {"set socket_type1=udp"}},
      {{}, "net receive timeout 1", 0, "", {"set socket_timeout1=1"}},
      {{}, "heartbeat hinterval 60 hdata dev42", 0, "", {"set heartbeat_intval1=60", "set m2m_product_id=dev42"}},
      {{}, "heartbeat hinterval 0 hdata dev42", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "serial packet max length 1", 0, "", {"set packet_len1=1"}},
      {{}, "serial baud rate 9600", 0, "", {"set serial_rate1=9600"}},
      {{}, "serial parity none", 0, "", {"set serial_parity1=none"}},
      {{}, "serial data bits 5", 0, "", {"set serial_databits1=5"}},
      {{}, "serial stop bits 1", 0, "", {"set serial_stopbits1=1"}},
      {{}, "serial receive timeout 1440", 0, "", {"set serial_timeout1=1440"}},
      {{}, "serial receive timeout 1441", CMD_RESULT_NO_MATCH, "", {}},
  };
  clitest::expect_rows(GPS_NODE, cases);
  // The baud-rate record carries no stray line feed.
  EXPECT_NE(clitest::record_of(GPS_NODE, "serial baud rate (1200|2400|4800|9600|19200|38400|57600|115200|230400)"),
            nullptr);
}

// The limit of 255 applies to the server names joined by single blanks, not to the typed line with
// its "ntp destination" in front.
TEST_F(Services, NtpRows) {
  // These lengths put the joined list on the limit or one above it. Two names of 85 and 170 with a
  // blank make 256, and three of 85, 84 and 84 with two blanks make 255; one more character tips
  // the latter over.
  const std::string s85(85, 's'), s84(84, 's');
  const std::string two_long = "ntp destination " + s85 + " " + std::string(170, 't');
  const std::string three_max = "ntp destination " + s85 + " " + s84 + " " + s84;  // 255 with the blanks
  const std::string three_long = three_max + "s";
  // A single name has no blanks to count, so here 255 characters fit and 256 are refused.
  const std::string one_max = "ntp destination " + std::string(255, 'o');
  const std::string one_long = one_max + "o";
  const char *too_long = "% The server list is too long: at most 255 characters\r\n";
  // "time zone" writes the chosen rule to both tm_sel and tm_tz; "zoon custom" writes "custom" to
  // tm_sel and takes the rule unchecked, even "NotAZone". A complete word wins over longer ones
  // that begin with it, so "UTC-1" is accepted although "UTC-10" is listed. "UTC-5:" fits one word
  // alone, "UTC" fits many and is ambiguous, and "utc-8" fits none because case counts. The
  // trailing "A" of "ACST-9:30A" selects the daylight rule, since "ACST-9:30" is itself a word.
  std::vector<LineCase> cases = {
      {{}, "zoon custom NotAZone", 0, "", {"set tm_sel=custom", "set tm_tz=NotAZone"}},
      {{}, "zoon custom CST-8", 0, "", {"set tm_sel=custom", "set tm_tz=CST-8"}},
      {{}, "ntp destination pool.ntp.org", 0, "", {"set ntp_server=pool.ntp.org"}},
      {{}, "ntp destination a.example b.example", 0, "", {"set ntp_server=a.example b.example"}},
      {{}, "ntp destination a b c", 0, "", {"set ntp_server=a b c"}},
      {{}, "trigger demand enable", 0, "", {"set ntp_tdod=1"}},
      {{}, "trigger demand disable", 0, "", {"set ntp_tdod=0"}},
      {{}, "update interval -1", 0, "", {"set ntp_updates=-1"}},
      {{}, "update interval 24", 0, "", {"set ntp_updates=24"}},
      {{}, "update interval 3", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "time zone UTC-8", 0, "", {"set tm_sel=UTC-8", "set tm_tz=UTC-8"}},
      // Any word reaches the handler: a listed one or the one it begins is
      // stored, an ambiguous or unlisted one is not.
      {{},
       "time zone CET",
       0,
       "",
       {"set tm_sel=CET-1CEST,M3.5.0/2,M10.5.0/3", "set tm_tz=CET-1CEST,M3.5.0/2,M10.5.0/3"}},
      {{}, "time zone UTC-1", 0, "", {"set tm_sel=UTC-1", "set tm_tz=UTC-1"}},
      {{}, "time zone UTC-5:", 0, "", {"set tm_sel=UTC-5:30", "set tm_tz=UTC-5:30"}},
      {{}, "time zone UTC", CMD_RESULT_AMBIGUOUS, "", {}},
      {{},
       "time zone ACST-9:30A",
       0,
       "",
       {"set tm_sel=ACST-9:30ACDT,M10.1.0/2,M4.1.0/3", "set tm_tz=ACST-9:30ACDT,M10.1.0/2,M4.1.0/3"}},
      {{},
       "time zone foo",
       CMD_RESULT_WARNING,
       "% Not a listed time zone; \"zoon custom\" sets any other rule\r\n",
       {}},
      {{},
       "time zone utc-8",
       CMD_RESULT_WARNING,
       "% Not a listed time zone; \"zoon custom\" sets any other rule\r\n",
       {}},
      {{}, one_max.c_str(), 0, "", {"set ntp_server=" + std::string(255, 'o')}},
      {{}, one_long.c_str(), CMD_RESULT_WARNING, too_long, {}},
      {{}, two_long.c_str(), CMD_RESULT_WARNING, too_long, {}},
      {{}, three_max.c_str(), 0, "", {"set ntp_server=" + s85 + " " + s84 + " " + s84}},
      {{}, three_long.c_str(), CMD_RESULT_WARNING, too_long, {}},
  };
  // Gives every row an existing server list, so a refused list is tried over a stored one and must
  // leave it unwritten. Preset values do not appear in the journal, so the expected writes stay
  // the same. The loop takes a reference because it changes the rows in place.
  for (auto &c : cases) c.stored.push_back({"ntp_server", "kept"});
  clitest::expect_rows(NTP_NODE, cases);
}

// The record's syntax is the zone list as the router's scripts type it;
// each listed word stores itself in both keys, and glibc, reading each one
// as TZ, agrees with the offset its help label names.
TEST_F(Services, EveryListedZoneIsAValidRuleWithItsOffsetInTheLabel) {
  // The pieces join with nothing between them, and several break in the middle of a word, as after
  // "M3.2.0/2," in the MST7MDT rule. An added blank or a lost comma would change a zone word and
  // the record would not be found.
  const char *syntax =
      "time zone (UTC12|UTC11|UTC10|NAST9NADT,M3.2.0/2,M11.1.0/2|PST8PDT,M3.2.0/2,M11.1.0/2|UTC7|MST7MDT,M3.2.0/2,"
      "M11.1.0/2|UTC6|CST6CDT,M3.2.0/2,M11.1.0/2|UTC5|EST5EDT,M3.2.0/2,M11.1.0/2|VET4:30|UTC4|BOT4|AST4ADT,M3.2.0/"
      "2,M11.1.0/2|BRWST4BRWDT,M10.3.0/0,M2.5.0/0|NST3:30NDT,M3.2.0/0:01,M11.1.0/0:01|WGST3WGDT,M3.5.6/22,M10.5.6/"
      "23|BRST3BRDT,M10.3.0/0,M2.5.0/0|UTC3|UTC2|STD1DST,M3.5.0/2,M10.5.0/2|UTC0|GMT0BST,M3.5.0/2,M10.5.0/2|UTC-1|"
      "CET-1CEST,M3.5.0/2,M10.5.0/3|EET-2EEST-3,M3.5.0/3,M10.5.0/4|UTC-2|STD-2DST,M3.5.0/2,M10.5.0/2|UTC-3|MSK-"
      "3MSD,M3.5.0/3,M10.5.0/4|UTC-4|AMT-4AMST,M3.5.0,M10.5.0/3|UTC-4:30|UTC-5|YEKT-5YEKST,M3.5.0,M10.5.0/3|UTC-5:"
      "30|UTC-6|NOVT-6NOVST,M3.5.0,M10.5.0/3|UTC-7|KRAT-7KRAST,M3.5.0,M10.5.0/3|UTC-8|IRKT-8IRKST,M3.5.0,M10.5.0/"
      "3|UTC-9|YAKT-9YAKST,M3.5.0,M10.5.0/3|ACST-9:30ACDT,M10.1.0/2,M4.1.0/3|ACST-9:30|UTC-10|AEST-10AEDT,M10.1.0,"
      "M4.1.0/3|AEST-10|UTC-11|UTC-12|NZST-12NZDT,M9.5.0/2,M4.1.0/3)";
  cmd_element *cmd = clitest::record_of(NTP_NODE, syntax);
  // Has to stop the test on failure, as the next statement reads the record's help text.
  ASSERT_NE(cmd, nullptr);
  // One help line per word: the two keywords, then the 53 labels in order.
  std::string help = cmd->help;
  // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
  // test for a prefix. The line feeds around the labels below make those match a complete help
  // line.
  ASSERT_EQ(help.rfind("Set ntp function\nTime zone select\n", 0), 0u);
  EXPECT_NE(help.find("\nUTC-12:00 Kwajalein\n"), std::string::npos);
  EXPECT_NE(help.find("\nUTC-08:00 Pacific Time\n"), std::string::npos);
  EXPECT_NE(help.find("\nUTC+00:00 England\n"), std::string::npos);
  EXPECT_NE(help.find("\nUTC+08:00 China, Hong Kong, Western Australia, Singapore, Taiwan\n"), std::string::npos);
  EXPECT_NE(help.find("\nUTC+12:00 New Zealand\n"), std::string::npos);
  clitest::expect_help_for_every_word(NTP_NODE, {"time zone"});

  // The pointer from getenv may no longer be good once setenv has run, so the text is copied at
  // once. Afterwards saved_tz serves only to tell an unset TZ from an empty one.
  const char *saved_tz = getenv("TZ");
  std::string saved = saved_tz ? saved_tz : "";
  unsigned words = 0;
  // Walks the alternatives between the parentheses. Each pass ends its word at the next "|" or at
  // ")", then steps over that character; after ")" comes the terminating null, which ends the
  // loop. This works because no zone word contains either character. The counter doubles as the
  // index into ntp_zones.
  for (const char *w = strchr(syntax, '(') + 1; *w; words++) {
    const char *end = strpbrk(w, "|)");
    std::string word(w, end);
    w = end + 1;
    // Stops before the table is read past its end if the syntax lists more words than it has
    // entries.
    ASSERT_LT(words, NTP_ZONE_COUNT);
    const ntp_zone &z = ntp_zones[words];
    // The record and the table must list the zones in the same order, because the label checked
    // below is found by position.
    EXPECT_EQ(word, z.word);
    {
      clitest::Store fresh;
      clitest::Session s(NTP_NODE);
      EXPECT_EQ(s.run("time zone " + word), CMD_RESULT_OK) << word;
      EXPECT_EQ(journal(), (S{"set tm_sel=" + word, "set tm_tz=" + word})) << word;
    }
    // The label's offset is east of UTC; POSIX counts west, and `timezone`
    // holds the standard offset (some rules are in daylight time now).
    int hours = 0, minutes = 0;
    // The sign is read as a character of its own so that it covers the minutes as well: "-04:30"
    // gives -(4 * 3600 + 30 * 60) = -16200 seconds. Read as part of the hours, it would leave the
    // minutes counted in the wrong direction.
    char sign = 0;
    ASSERT_EQ(sscanf(z.label, "UTC%c%2d:%2d ", &sign, &hours, &minutes), 3) << z.label;
    long east = (sign == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    setenv("TZ", z.word, 1);
    // setenv alone changes nothing for the C library's globals; tzset reads TZ again and sets
    // timezone, tzname and daylight, which the checks below use.
    tzset();
    // For example the word "UTC12" makes timezone 43200, and its label "UTC-12:00 Kwajalein" gives
    // east as -43200, so the two agree after the change of sign.
    EXPECT_EQ(-timezone, east) << z.word << " / " << z.label;
    // glibc took the rule itself, not its fallback to UTC: the standard
    // name is the word's leading letters.
    size_t letters = strspn(z.word, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // For "CET-1CEST,M3.5.0/2,M10.5.0/3" the count of leading letters is 3 and the name must be
    // "CET"; for "AEST-10" it is 4.
    EXPECT_EQ(std::string(tzname[0]), std::string(z.word, letters)) << z.word;
    bool rule = strchr(z.word, ',') != nullptr;
    // In this list a comma occurs just in the words with a daylight rule, so "AEST-10" must leave
    // daylight at 0 and "AEST-10AEDT,M10.1.0,M4.1.0/3" must set it.
    EXPECT_EQ(daylight != 0, rule) << z.word;
  }
  // Catches the opposite mismatch to the check in the loop: a table entry that the record's syntax
  // does not offer.
  EXPECT_EQ(words, NTP_ZONE_COUNT);
  // TZ belongs to the whole process, so tests that run later would otherwise read their times in
  // the last zone of the list. A variable that was unset is removed again and not left empty.
  if (saved_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Brings the C library's globals back in line with the restored variable.
  tzset();
}

// The two nodes store their switches differently: "snmp enable" writes 1 or 0, while "m2m enable"
// writes the word itself, also when it was typed as "dis".
TEST_F(Services, SnmpAndM2mRows) {
  // The community with a "%" in it must be stored as typed, which would fail if the value were
  // ever used as a format.
  std::vector<LineCase> snmp = {
      {{}, "snmp enable", 0, "", {"set snmp_enable=1"}},
      {{}, "snmp disable", 0, "", {"set snmp_enable=0"}},
      {{}, "community s3cr%et", 0, "", {"set snmp_ro=s3cr%et"}},
      {{}, "snmp port 161", 0, "", {"set snmp_port=161"}},
      {{}, "snmp port 0", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "snmp remote access enable", 0, "", {"set snmp_remote=1"}},
      {{}, "snmp remote access disable", 0, "", {"set snmp_remote=0"}},
      {{}, "snmp remote ip 1.1.1.0/24", 0, "", {"set snmp_remote_sip=1.1.1.0/24"}},
      {{}, "snmp location hall", 0, "", {"set snmp_location=hall"}},
      {{}, "snmp contact ops", 0, "", {"set snmp_contact=ops"}},
  };
  clitest::expect_rows(SNMP_NODE, snmp);
  // The fail actions are stored as numbers: restart is 0, reconnect 1 and the word begun by "reb"
  // 2. Unlike the GPS node, the destination here takes a host name as well as an address. The
  // retry range starts at 10, so 5 does not get past the parser.
  std::vector<LineCase> m2m = {
      {{}, "destination m2m.example", 0, "", {"set m2m_server_domain=m2m.example"}},
      {{}, "destination 10.1.1.1", 0, "", {"set m2m_server_domain=10.1.1.1"}},
      {{}, "heartbeat interval 65535", 0, "", {"set m2m_heartbeat_intval=65535"}},
      {{}, "heartbeat retry 10", 0, "", {"set m2m_heartbeat_retry=10"}},
      {{}, "heartbeat retry 5", CMD_RESULT_NO_MATCH, "", {}},
      {{}, "m2m port 1", 0, "", {"set m2m_server_port=1"}},
      {{}, "m2m device router-7", 0, "", {"set m2m_product_id=router-7"}},
      {{}, "m2m enable", 0, "", {"set m2m_mode=enable"}},
      {{}, "m2m dis", 0, "", {"set m2m_mode=disable"}},
      {{}, "m2m failaction restart", 0, "", {"set m2m_error_action=0"}},
      {{}, "m2m failaction reconnect", 0, "", {"set m2m_error_action=1"}},
      {{}, "m2m failaction reb", 0, "", {"set m2m_error_action=2"}},
  };
  clitest::expect_rows(M2M_NODE, m2m);
}

// A record is one string of seven fields divided by "<": service, user:password, host, wildcard,
// mx, backup mx and a last field that these commands carry along unchanged. ddns1 is stored in
// ddnsx0 and ddns2 in ddnsx1, so the number in the key is one lower than in the command. A command
// reads the record, exchanges its field and writes the whole string back.
TEST_F(Services, DdnsFieldsReplaceOneFieldOfTheRecord) {
  // The limit counts the colon: 120 characters of user name, one colon and 6 of password make 127,
  // and one more password character is refused.
  const std::string user120 = std::string(120, 'u');
  const std::string creds_max = "ddns1 username " + user120 + " password " + std::string(6, 'p');  // 127
  const std::string creds_long = creds_max + "p";
  // No field is empty, so a command that dropped or cleared a neighbour would show in the expected
  // string. The username row also proves that a password may contain ":", which the user name may
  // not, so the first colon marks where the name ends.
  const KV full = {{"ddnsx0", "dyndns<me:pw<host<1<mx<1<last"}};
  // Chosen to meet the record limit exactly: "a<b<" is 4 characters, the host 499 and "<d<e<f<g"
  // 8, together 511. With "gg" as the last field the result would be 512 and is refused.
  const std::string long_host(499, 'h');
  const std::string long_line = "ddns1 hostname " + long_host;
  // The default record is "<:<<0<<0<", with just the colon and the two zeros filled in. A short
  // record is never padded: the host is the third field, so "single" is refused and "a<b<c"
  // becomes "a<b<h", while backup mx is the sixth and five fields are too few. Refused rows expect
  // no write, which leaves the stored record untouched.
  std::vector<LineCase> cases = {
      {{}, "update interval 0", 0, "", {"set ddnsx_refresh=0"}},
      {{}, "update interval 65535", 0, "", {"set ddnsx_refresh=65535"}},
      {{}, "update interval 65536", CMD_RESULT_WARNING, "Illegal input!\r\n", {}},
      {{}, "local ip 198.51.100.7", 0, "", {"set ddnsx_ip=198.51.100.7"}},
      {{}, "local ip 198.51.100", CMD_RESULT_WARNING, "Error ip address\r\n", {}},
      {{}, "save state enable", 0, "", {"set ddnsx_save=1"}},
      {{}, "save state disable", 0, "", {"set ddnsx_save=0"}},
      // An unset record starts from the default one.
      {{}, "ddns1 hostname h", 0, "", {"set ddnsx0=<:<h<0<<0<"}},
      {{}, "ddns2 username alice password pw", 0, "", {"set ddnsx1=<alice:pw<<0<<0<"}},
      {{}, "ddns1 server domain noip", 0, "", {"set ddnsx0=noip<:<<0<<0<"}},
      {{}, "ddns1 server domain 3322-", 0, "", {"set ddnsx0=3322-static<:<<0<<0<"}},
      {{}, "ddns2 wildcard enable", 0, "", {"set ddnsx1=<:<<1<<0<"}},
      {{}, "ddns2 mx mail.example", 0, "", {"set ddnsx1=<:<<0<mail.example<0<"}},
      {{}, "ddns1 backup mx enable", 0, "", {"set ddnsx0=<:<<0<<1<"}},
      // A stored record keeps every other field, and is written also when
      // nothing changes.
      {full, "ddns1 server domain custom", 0, "", {"set ddnsx0=custom<me:pw<host<1<mx<1<last"}},
      {full, "ddns1 username bob password x:y", 0, "", {"set ddnsx0=dyndns<bob:x:y<host<1<mx<1<last"}},
      {full, "ddns1 hostname other", 0, "", {"set ddnsx0=dyndns<me:pw<other<1<mx<1<last"}},
      {full, "ddns1 wildcard disable", 0, "", {"set ddnsx0=dyndns<me:pw<host<0<mx<1<last"}},
      {full, "ddns1 mx mx", 0, "", {"set ddnsx0=dyndns<me:pw<host<1<mx<1<last"}},
      {full, "ddns1 backup mx disable", 0, "", {"set ddnsx0=dyndns<me:pw<host<1<mx<0<last"}},
      {full, "ddns2 hostname two", 0, "", {"set ddnsx1=<:<two<0<<0<"}},
      // Too few fields for the target: left as it is.
      {{{"ddnsx0", "single"}},
       "ddns1 hostname h",
       CMD_RESULT_WARNING,
       "% The stored record has too few fields; it is left as it is\r\n",
       {}},
      {{{"ddnsx0", "a<b<c<d<e"}},
       "ddns1 backup mx enable",
       CMD_RESULT_WARNING,
       "% The stored record has too few fields; it is left as it is\r\n",
       {}},
      {{{"ddnsx0", "a<b<c"}}, "ddns1 hostname h", 0, "", {"set ddnsx0=a<b<h"}},
      // Separators inside a value are refused, and ":" in the user name.
      {{}, "ddns1 hostname a<b", CMD_RESULT_WARNING, "% A word may not contain \"<\" or \">\"\r\n", {}},
      {{}, "ddns1 mx a>b", CMD_RESULT_WARNING, "% A word may not contain \"<\" or \">\"\r\n", {}},
      {{},
       "ddns1 username a:b password pw",
       CMD_RESULT_WARNING,
       "% The user name may contain none of \"<\", \">\" and \":\"\r\n",
       {}},
      {{},
       "ddns1 username a<b password pw",
       CMD_RESULT_WARNING,
       "% The user name may contain none of \"<\", \">\" and \":\"\r\n",
       {}},
      {{}, "ddns1 username a password p<w", CMD_RESULT_WARNING, "% A word may not contain \"<\" or \">\"\r\n", {}},
      // Bounds: user:password at most 127, the record at most 511.
      {{}, creds_max.c_str(), 0, "", {"set ddnsx0=<" + user120 + ":pppppp<<0<<0<"}},
      {{},
       creds_long.c_str(),
       CMD_RESULT_WARNING,
       "% The user name and password are too long: at most 127 characters together\r\n",
       {}},
      {{{"ddnsx0", "a<b<c<d<e<f<g"}}, long_line.c_str(), 0, "", {"set ddnsx0=a<b<" + long_host + "<d<e<f<g"}},
      {{{"ddnsx0", "a<b<c<d<e<f<gg"}},
       long_line.c_str(),
       CMD_RESULT_WARNING,
       "% The value is too long: at most 511 characters\r\n",
       {}},
  };
  clitest::expect_rows(DDNS_NODE, cases);
}

// The flag tells whether the line counts as holding a secret. It applies to the whole line, so the
// user name typed along with a DDNS password is covered too, while the M2M device and the SNMP
// location are not.
TEST_F(Services, SecretsAreTheCommunityAndTheDdnsPassword) {
  clitest::expect_secret_lines({
      {SNMP_NODE, "community public", true},
      {SNMP_NODE, "snmp location hall", false},
      {DDNS_NODE, "ddns1 username alice password hunter2", true},
      {DDNS_NODE, "ddns1 hostname h", false},
      {M2M_NODE, "m2m device d1", false},
  });
}

// Each number agrees with the count of commands on its node, so a new command needs its number
// raised here. DDNS has 9: update interval, local ip, save state, server domain, username with
// password, hostname, wildcard, mx and backup mx. The "restart" commands count as well, and NTP's
// destination counts three times, for one, two and three servers.
TEST_F(Services, EveryWordHasItsHelpLine) {
  clitest::expect_help_lines(DTU_NODE, 17);
  clitest::expect_help_lines(GPS_NODE, 15);
  clitest::expect_help_lines(NTP_NODE, 8);
  clitest::expect_help_lines(SNMP_NODE, 7);
  clitest::expect_help_lines(M2M_NODE, 8);
  clitest::expect_help_lines(DDNS_NODE, 9);
}

namespace {
// The values differ from one another so that a line showing the wrong key is noticed. "a%sb" must
// come out unchanged, and m2m_product_id is a decoy: it holds the GPS channel's heartbeat content,
// while this page has to show heartbeat_data.
const KV serial_line = {{"socket_type", "tcp"},
                        {"socket_timeout", "10"},
                        {"serial_timeout", "50"},
                        {"packet_len", "1024"},
                        {"serial_rate", "9600"},
                        {"serial_parity", "none"},
                        {"serial_databits", "8"},
                        {"serial_stopbits", "1"},
                        {"local_port", "4001"},
                        {"server_ip", "a%sb"},
                        {"server_port", "5001"},
                        {"heartbeat_data", "ping"},
                        {"heartbeat_intval", "30"},
                        {"m2m_product_id", "not-this"},
                        // The second channel is never shown.
                        {"server_ip2", "second"},
                        {"dtu_mode2", "client"}};
// The end of the page common to both roles. The order of these lines is the page's own and does
// not follow the order of the settings above.
const char *const serial_tail =
    " socket type tcp\r\n socket timeout 10\r\n serial timeout 50\r\n packet len 1024\r\n serial rate 9600\r\n"
    " serial parity none\r\n serial databit 8\r\n serial stopbit 1\r\n";
// Shown between the mode and the common end when the role is client or unset; the server role has
// its listen port in this place.
const char *const client_lines =
    " server ip a%sb\r\n server port 5001\r\n heartbeat content ping\r\n heartbeat intval 30\r\n";
// local_port is again a decoy, for the serial channel's port must not appear here. The Modbus page
// takes its port from modbus_server_port in both roles, and the stored modbus_bind_port appears on
// no expected page.
const KV modbus_line = {{"modbus_server_domain", "plc.example"},
                        {"modbus_server_port", "502"},
                        {"modbus_bind_port", "1502"},
                        {"modbus_protocol", "rtu"},
                        {"modbus_serial_rate", "19200"},
                        {"modbus_serial_parity", "even"},
                        {"modbus_serial_databits", "7"},
                        {"modbus_serial_stopbits", "2"},
                        {"local_port", "4001"}};
// Common to the listening and the connecting form of the Modbus page.
const char *const modbus_tail =
    " modbus protocol rtu\r\n serial rate 19200\r\n serial parity even\r\n serial databit 7\r\n serial stopbit 2\r\n";

// Works on its own copy of the base, so the shared constants stay as they are. Additions go to the
// end, and a key already in the base is therefore overridden when the page is set up, as with
// gps_data and snmp_ro below.
KV with(KV base, const KV &more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}
}  // namespace

TEST_F(Services, SerialAndModbusPages) {
  // ipoc_mode chooses the page and the role chooses its lines. On the serial page "disable" leaves
  // the heading alone; on the Modbus page both "0" and "disable" do. modbus_tcp_mode "1" gives the
  // listen port, while "0" or unset gives the server's address and port. Settings that are missing
  // still print their label with nothing after it.
  struct {
    KV stored;
    std::string page;
  } cases[] = {
      {with(serial_line, {{"ipoc_mode", "serial"}, {"dtu_mode", "server"}}),
       std::string("service dtu\r\n dtu mode server\r\n listen port 4001\r\n") + serial_tail},
      {with(serial_line, {{"ipoc_mode", "serial"}, {"dtu_mode", "client"}}),
       std::string("service dtu\r\n dtu mode client\r\n") + client_lines + serial_tail},
      // An unset role shows an empty mode and the client lines.
      {with(serial_line, {{"ipoc_mode", "serial"}}),
       std::string("service dtu\r\n dtu mode \r\n") + client_lines + serial_tail},
      {with(serial_line, {{"ipoc_mode", "serial"}, {"dtu_mode", "disable"}}), "service dtu\r\n"},
      {{{"ipoc_mode", "serial"}},
       std::string("service dtu\r\n dtu mode \r\n server ip \r\n server port \r\n"
                   " heartbeat content \r\n heartbeat intval \r\n socket type \r\n"
                   " socket timeout \r\n serial timeout \r\n packet len \r\n"
                   " serial rate \r\n serial parity \r\n serial databit \r\n"
                   " serial stopbit \r\n")},
      {with(modbus_line, {{"modbus_mode", "0"}}), "service modbus\r\n"},
      {with(modbus_line, {{"ipoc_mode", "modbus"}, {"modbus_mode", "disable"}}), "service modbus\r\n"},
      {with(modbus_line, {{"modbus_mode", "1"}, {"modbus_tcp_mode", "1"}}),
       std::string("service modbus\r\n modbus mode 1\r\n listen port 502\r\n") + modbus_tail},
      {with(modbus_line, {{"ipoc_mode", "modbus"}, {"modbus_mode", "1"}, {"modbus_tcp_mode", "0"}}),
       std::string("service modbus\r\n modbus mode 1\r\n server ip plc.example\r\n server port 502\r\n") + modbus_tail},
      // Any mode other than "serial" is the Modbus page; an unset one does
      // not stop it.
      {with(modbus_line, {{"ipoc_mode", "serial2"}}),
       std::string("service modbus\r\n modbus mode \r\n server ip plc.example\r\n server port 502\r\n") + modbus_tail},
  };
  for (const auto &c : cases) EXPECT_EQ(page(DTU_NODE, config_write_dtu, c.stored), c.page);
}

TEST_F(Services, GpsPage) {
  // "dev%n" checks that stored text is printed and not interpreted as a format. serial_rate1 is
  // set although no form of this page shows it.
  const KV gps = {{"gps_data", "relay"},       {"local_port1", "7001"},   {"socket_type1", "udp"},
                  {"socket_timeout1", "5"},    {"serial_timeout1", "20"}, {"packet_len1", "512"},
                  {"server_ip1", "192.0.2.1"}, {"server_port1", "7002"},  {"m2m_product_id", "dev%n"},
                  {"heartbeat_intval1", "60"}, {"serial_rate1", "4800"}};
  // The spelling "Paket Payload" belongs to the expected output, since the comparison is byte for
  // byte; the value behind it is packet_len1.
  const std::string server =
      " Bind Port 7001\r\n Socket Type udp\r\n Socket Timeout 5\r\n Serial Timeout 20\r\n Paket Payload 512\r\n";
  const std::string client = " server ip 192.0.2.1\r\n server port 7002\r\n";
  // The role decides which block follows the mode and the data format: server, client or, when
  // unset, neither. The heartbeat lines join the client block when the format is m2m_fmt and are
  // absent with relay. A disabled channel shows its heading alone, whatever the format.
  struct {
    KV stored;
    std::string page;
  } cases[] = {
      {with(gps, {{"dtu_mode1", "server"}}), "service gps\r\n GPS Mode server\r\n Data Format relay\r\n" + server},
      {with(gps, {{"dtu_mode1", "client"}}), "service gps\r\n GPS Mode client\r\n Data Format relay\r\n" + client},
      {gps, "service gps\r\n GPS Mode \r\n Data Format relay\r\n"},
      {with(gps, {{"dtu_mode1", "disable"}, {"gps_data", "m2m_fmt"}}), "service gps\r\n"},
      {with(gps, {{"dtu_mode1", "client"}, {"gps_data", "m2m_fmt"}}),
       "service gps\r\n GPS Mode client\r\n Data Format m2m_fmt\r\n" + client +
           " Heart-Beat Content dev%n\r\n Heart-Beat Interval 60\r\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(page(GPS_NODE, config_write_gps, c.stored), c.page);
}

TEST_F(Services, SnmpAndM2mPagesNeverShowTheCommunity) {
  // snmp_enable is left out here, which shows that an unset switch hides the settings just as "0"
  // does. The stored remote address likewise appears only in the case that sets snmp_remote to 1.
  const KV snmp = {{"snmp_port", "161"},
                   {"snmp_remote_sip", "1.1.1.0/24"},
                   {"snmp_location", "hall"},
                   {"snmp_contact", "ops"},
                   {"snmp_ro", "public%s"}};
  // A set community shows as asterisks and an empty one as a bare label, so the page tells whether
  // there is one without giving it away. The last case adds snmp_ro a second time, as an empty
  // string, to override the base. The blank before the line end in "service snmp " is part of the
  // page.
  struct {
    KV stored;
    std::string page;
  } snmp_cases[] = {
      {snmp, "service snmp \r\n"},
      {with(snmp, {{"snmp_enable", "0"}, {"snmp_remote", "1"}}), "service snmp \r\n"},
      {with(snmp, {{"snmp_enable", "1"}, {"snmp_remote", "1"}}),
       "service snmp \r\n Port 161\r\n Allowed Remote IP Address 1.1.1.0/24\r\n Location hall\r\n Contact ops\r\n"
       " RO Community ********\r\n"},
      {with(snmp, {{"snmp_enable", "1"}, {"snmp_ro", ""}}),
       "service snmp \r\n Port 161\r\n Location hall\r\n Contact ops\r\n RO Community \r\n"},
  };
  for (const auto &c : snmp_cases) EXPECT_EQ(page(SNMP_NODE, config_write_snmp, c.stored), c.page);

  const KV m2m = {{"m2m_error_action", "1"},   {"m2m_product_id", "dev7"},     {"m2m_server_domain", "m.example"},
                  {"m2m_server_port", "9000"}, {"m2m_heartbeat_intval", "60"}, {"m2m_heartbeat_retry", "10"}};
  // Here an unset mode behaves unlike SNMP's: the page lists its lines, with empty values if
  // nothing is stored, and "disable" is what reduces it to the heading. The fail action appears as
  // its stored number, so 1 stands for reconnect.
  struct {
    KV stored;
    std::string page;
  } m2m_cases[] = {
      {{},
       "service m2m \r\n Fail Action \r\n Device ID \r\n M2M Server ip \r\n M2M Server port \r\n Heartbeat Intval \r\n"
       " Heartbeat Retry \r\n"},
      {with(m2m, {{"m2m_mode", "enable"}}),
       "service m2m \r\n Fail Action 1\r\n Device ID dev7\r\n M2M Server ip m.example\r\n M2M Server port 9000\r\n"
       " Heartbeat Intval 60\r\n Heartbeat Retry 10\r\n"},
      {with(m2m, {{"m2m_mode", "disable"}}), "service m2m \r\n"},
  };
  for (const auto &c : m2m_cases) EXPECT_EQ(page(M2M_NODE, config_write_m2m, c.stored), c.page);
}
