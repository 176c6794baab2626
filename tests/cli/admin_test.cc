// Administration: the access choices that write two keys in order, the
// inverted wireless flag, both reboot-schedule forms, TR-069, IP
// passthrough and the log, the handlers' own checks, and the secret lines.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli/handler_call.h"
#include "tests/cli/system_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// Adds nothing to clitest::Tree but a suite name. gtest builds a new fixture object for each test,
// so no test here can lean on what another one left in the fixture.
class Admin : public clitest::Tree {};

// "sched <on> time|every <when>" and the seven day words, Sunday first.
std::string sched(const char *on, const char *form, const char *when, const char *days) {
  // The position of a name is its position in `days` and in the command itself, which takes the
  // day words in this fixed order. A name moved here would give a line the parser does not know.
  static const char *const names[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  std::string line = std::string("sched ") + on + " " + form + " " + when;
  // Reads days[0] to days[6] without a length check, so `days` needs at least seven characters.
  // Only '1' gives "enable": "1000001" enables Sunday and Saturday, and the five days between are
  // typed as "disable".
  for (int d = 0; d < 7; d++) line += std::string(" ") + names[d] + (days[d] == '1' ? " enable" : " disable");
  return line;
}

}  // namespace

// The local and remote choices write both of their keys each time, the one that becomes 0
// included, so a change from https to http leaves no old flag standing. "access remote http"
// writes remote_management=1 and then remote_mgt_https=0.
TEST_F(Admin, AccessSettingsWriteTheirKeysInOrder) {
  // An empty list of writes means that the line must leave the store alone. Ports 0 and 65536
  // already fail in the parser, hence NO_MATCH and not a warning. The passwords carry %n and %s,
  // which have to arrive in the store as typed; a value used as a printf format on the way would
  // not.
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{}, "access local disable", CMD_RESULT_OK, "", {"set http_enable=0", "set https_enable=0"}},
          {{}, "access local http", CMD_RESULT_OK, "", {"set http_enable=1", "set https_enable=0"}},
          {{}, "access local https", CMD_RESULT_OK, "", {"set http_enable=0", "set https_enable=1"}},
          {{}, "access local http&https", CMD_RESULT_OK, "", {"set http_enable=1", "set https_enable=1"}},
          {{}, "access http local port 8080", CMD_RESULT_OK, "", {"set http_lanport=8080"}},
          {{}, "access https local port 8443", CMD_RESULT_OK, "", {"set https_lanport=8443"}},
          {{}, "access common router.example", CMD_RESULT_OK, "", {"set https_crt_cn=router.example"}},
          {{}, "access save enable", CMD_RESULT_OK, "", {"set https_crt_save=1"}},
          {{}, "access save disable", CMD_RESULT_OK, "", {"set https_crt_save=0"}},
          {{}, "access remote disable", CMD_RESULT_OK, "", {"set remote_management=0", "set remote_mgt_https=0"}},
          {{}, "access remote http", CMD_RESULT_OK, "", {"set remote_management=1", "set remote_mgt_https=0"}},
          {{}, "access remote https", CMD_RESULT_OK, "", {"set remote_management=1", "set remote_mgt_https=1"}},
          {{}, "access remote port 65535", CMD_RESULT_OK, "", {"set http_wanport=65535"}},
          {{}, "access remote address 1.1.1.0/24", CMD_RESULT_OK, "", {"set rmgt_sip=1.1.1.0/24"}},
          // The key blocks Wi-Fi clients: enabling their access stores "0".
          {{}, "access wireless enable", CMD_RESULT_OK, "", {"set web_wl_filter=0"}},
          {{}, "access wireless disable", CMD_RESULT_OK, "", {"set web_wl_filter=1"}},
          {{}, "access block ping enable", CMD_RESULT_OK, "", {"set block_wan=1"}},
          {{}, "access block ping disable", CMD_RESULT_OK, "", {"set block_wan=0"}},
          {{}, "access ssh enable", CMD_RESULT_OK, "", {"set sshd_eas=1"}},
          {{}, "access ssh disable", CMD_RESULT_OK, "", {"set sshd_eas=0"}},
          {{}, "access telnet enable", CMD_RESULT_OK, "", {"set telnetd_remote=1"}},
          {{}, "access telnet disable", CMD_RESULT_OK, "", {"set telnetd_remote=0"}},
          {{}, "access user password Gu3st%n", CMD_RESULT_OK, "", {"set http_guestpass=Gu3st%n"}},
          {{}, "access admin password Adm1n%s", CMD_RESULT_OK, "", {"set http_passwd=Adm1n%s"}},
          {{}, "access remote port 0", CMD_RESULT_NO_MATCH, "", {}},
          {{}, "access http local port 65536", CMD_RESULT_NO_MATCH, "", {}},
      });
}

// The stored value is "flag,time,days". A time of day becomes minutes since midnight and an
// interval becomes a negative number, so the sign alone tells the two forms apart.
TEST_F(Admin, RebootScheduleStoresFlagTimeAndDays) {
  // Runs in step with `stored` below: entry i there is the value that line i must write.
  std::vector<std::string> lines = {
      // Sunday is bit 0, Saturday bit 6.
      sched("enable", "time", "1:30.pm", "1000001"),
      sched("disable", "time", "12:00.am", "0000000"),
      sched("enable", "time", "11:45.pm", "1111111"),
      sched("enable", "time", "12:15.pm", "0100000"),
      // The interval form stores the interval negated.
      sched("enable", "every", "120", "0000010"),
      sched("disable", "every", "86400", "0000000"),
      sched("enable", "every", "60", "1111111"),
  };
  // 1:30.pm is 13 * 60 + 30 = 810, and Sunday with Saturday is 1 + 64 = 65. The twelves are the
  // edge cases: 12:00.am is minute 0, while 12:15.pm is 12 * 60 + 15 = 735. Monday alone gives 2,
  // Friday alone 32, all seven days 127.
  S stored = {"1,810,65", "0,0,0", "1,1425,127", "1,735,2", "1,-120,32", "0,-86400,0", "1,-60,127"};
  // The loop is bounded by `lines` only, so `stored` must have as many entries or it is read past
  // its end.
  for (size_t i = 0; i < lines.size(); i++)
    clitest::expect_rows(CONFIG_NODE, {{{}, lines[i].c_str(), CMD_RESULT_OK, "", {"set sch_rboot=" + stored[i]}}});
  // 59 and 86401 lie one outside the interval range at either end. 1:31.pm is off the quarter
  // hours on which the accepted times above fall, and 13:00.pm has an hour past twelve.
  std::vector<std::string> refused = {
      sched("enable", "every", "59", "0000000"), sched("enable", "every", "86401", "0000000"),
      sched("enable", "time", "1:31.pm", "0000000"), sched("enable", "time", "13:00.pm", "0000000")};
  // NO_MATCH shows that the parser turns these lines away, so nothing may be written.
  for (const auto &line : refused) clitest::expect_rows(CONFIG_NODE, {{{}, line.c_str(), CMD_RESULT_NO_MATCH, "", {}}});
  // Behind the parser the interval form checks its range again.
  clitest::expect_direct(
      CONFIG_NODE,
      {{{},
        "sched (enable|disable) every <60-86400> sunday (enable|disable) monday (enable|disable) tuesday "
        "(enable|disable) wednesday (enable|disable) thursday (enable|disable) friday (enable|disable) saturday "
        "(enable|disable)",
        {"enable", "59", "enable", "enable", "enable", "enable", "enable", "enable", "enable"},
        CMD_RESULT_WARNING,
        "Illegal number!\r\n",
        {}}});
}

// Two kinds of refusal appear here. "ippass gateway 10.0.0" passes the parser and is turned down
// by the handler, with a message and a warning; "log limit 2401" never reaches its handler and
// prints nothing.
TEST_F(Admin, Tr069PassthroughAndLogSettings) {
  // The log marker takes one of a set of words, which may be shortened: "36" can only become 360
  // and is stored so, while "1" begins more than one of them and is ambiguous. The log server line
  // writes the host before the port.
  clitest::expect_rows(
      CONFIG_NODE,
      {
          {{}, "tr069 enable", CMD_RESULT_OK, "", {"set tr069_enable=1"}},
          {{}, "tr069 disable", CMD_RESULT_OK, "", {"set tr069_enable=0"}},
          {{}, "tr069 periodic enable", CMD_RESULT_OK, "", {"set tr069_periodic_enable=1"}},
          {{}, "tr069 periodic disable", CMD_RESULT_OK, "", {"set tr069_periodic_enable=0"}},
          {{}, "tr069 interval 1", CMD_RESULT_OK, "", {"set tr069_interval=1"}},
          {{}, "tr069 interval 65535", CMD_RESULT_OK, "", {"set tr069_interval=65535"}},
          {{}, "tr069 username acs-user", CMD_RESULT_OK, "", {"set tr069_username=acs-user"}},
          {{}, "tr069 password Acs%sPw", CMD_RESULT_OK, "", {"set tr069_password=Acs%sPw"}},
          {{}, "tr069 url http://acs.example:7547/", CMD_RESULT_OK, "", {"set tr069_url=http://acs.example:7547/"}},
          {{}, "ippass enable", CMD_RESULT_OK, "", {"set ippass_enable=1"}},
          {{}, "ippass disable", CMD_RESULT_OK, "", {"set ippass_enable=0"}},
          {{}, "ippass mac 11:22:33:44:55:66", CMD_RESULT_OK, "", {"set ippass_addr=11:22:33:44:55:66"}},
          {{}, "ippass gateway 10.0.0.1", CMD_RESULT_OK, "", {"set ippass_gateway_static=10.0.0.1"}},
          {{}, "ippass gateway 10.0.0", CMD_RESULT_WARNING, "Error ip address\r\n", {}},
          {{}, "log internally enable", CMD_RESULT_OK, "", {"set log_file=1"}},
          {{}, "log internally disable", CMD_RESULT_OK, "", {"set log_file=0"}},
          {{}, "log remote system enable", CMD_RESULT_OK, "", {"set log_remote=1"}},
          {{}, "log remote system disable", CMD_RESULT_OK, "", {"set log_remote=0"}},
          {{},
           "log server logs.example port 514",
           CMD_RESULT_OK,
           "",
           {"set log_remoteip=logs.example", "set log_remoteport=514"}},
          {{}, "log marker 0", CMD_RESULT_OK, "", {"set log_mark=0"}},
          {{}, "log marker 10080", CMD_RESULT_OK, "", {"set log_mark=10080"}},
          {{}, "log marker 36", CMD_RESULT_OK, "", {"set log_mark=360"}},
          {{}, "log marker 1", CMD_RESULT_AMBIGUOUS, "", {}},
          {{}, "log limit 0", CMD_RESULT_OK, "", {"set log_limit=0"}},
          {{}, "log limit 2400", CMD_RESULT_OK, "", {"set log_limit=2400"}},
          {{}, "log limit 2401", CMD_RESULT_NO_MATCH, "", {}},
          {{}, "log server logs.example port 0", CMD_RESULT_NO_MATCH, "", {}},
          {{}, "tr069 interval 0", CMD_RESULT_NO_MATCH, "", {}},
      });
}

// These calls go past the parser, straight to the handler that the command text names. The
// argument list holds only the words that vary, so "access (http|https) local port" gets "http"
// and the number but not "access" or "port". That way values reach the handler which the parser
// would have stopped.
TEST_F(Admin, TheHandlersCheckTheirOwnRanges) {
  clitest::expect_direct(
      CONFIG_NODE,
      {
          // A refused port writes neither the server nor the port.
          {{}, "log server WORD port <1-65535>", {"logs.example", "0"}, CMD_RESULT_WARNING, "Illegal number!\r\n", {}},
          {{},
           "log server WORD port <1-65535>",
           {"logs.example", "65536"},
           CMD_RESULT_WARNING,
           "Illegal number!\r\n",
           {}},
          {{}, "log limit <0-2400>", {"2401"}, CMD_RESULT_WARNING, "Illegal number!\r\n", {}},
          {{}, "tr069 interval <1-65535>", {"0"}, CMD_RESULT_WARNING, "Illegal number!\r\n", {}},
          {{},
           "access (http|https) local port <1-65535>",
           {"http", "0"},
           CMD_RESULT_WARNING,
           "Illegal number!\r\n",
           {}},
          {{}, "access remote port <1-65535>", {"70000"}, CMD_RESULT_WARNING, "Illegal number!\r\n", {}},
          {{}, "ippass gateway A.B.C.D", {"10.0.0.256"}, CMD_RESULT_WARNING, "Error ip address\r\n", {}},
      });
}

// The flag says whether the line counts as secret. The false rows matter as much as the true ones:
// a test that marked whole command families secret would pass without them, and "tr069 username"
// would go with "tr069 password".
TEST_F(Admin, PasswordsAreSecretAndTheOtherWordsAreNot) {
  clitest::expect_secret_lines({
      {CONFIG_NODE, "access user password Gu3st", true},
      {CONFIG_NODE, "access admin password Adm1n", true},
      {CONFIG_NODE, "tr069 password AcsPw", true},
      {CONFIG_NODE, "tr069 username acs-user", false},
      {CONFIG_NODE, "access remote address 1.1.1.1", false},
      {CONFIG_NODE, "log server logs.example port 514", false},
  });
}

// Only the families listed are covered, so a new first word in this group of commands needs its
// own entry.
TEST_F(Admin, EveryWordHasItsHelpLine) {
  clitest::expect_help_for_every_word(CONFIG_NODE, {"access ", "sched ", "tr069 ", "ippass ", "log "});
}
