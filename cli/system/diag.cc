// Diagnostic and system commands: each runs one outside program, either to
// completion with its output copied into the session, or streamed from the
// event loop so that Ctrl-C can stop it. One table row per command: its
// program and arguments (fixed words and operator words), its checks, and
// which operator words may not begin with "-".
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/record.h"
#include "cli/core/rows.h"
#include "cli/core/run.h"
#include "cli/core/vocabulary.h"
#include "shell/command.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

namespace {

// One word of a program's argument vector: fixed text, or the operator's
// word argv[arg - 1] (with number, the whole-word number it holds, written
// in decimal). An all-zero word ends the vector.
struct diag_word {
  const char *text;
  int arg;
  bool number;
};
constexpr diag_word fixed(const char *t) { return {t, 0, false}; }
constexpr diag_word typed(int i) { return {nullptr, i + 1, false}; }
constexpr diag_word number(int i) { return {nullptr, i + 1, true}; }

enum class diag_run { BLOCKING, BLOCKING_MERGED, STREAMED };

constexpr unsigned kMaxWords = 10;

struct diag_command {
  cmd_element cmd;  // first: the handler finds its row from the record
  diag_run run;
  diag_word words[kMaxWords];
  // Operator words that the program would take as options when they begin
  // with "-" (argv indexes as bits); they are refused.
  uint32_t no_options = 0;
  const cli_check *checks = nullptr;
  unsigned check_count = 0;
};
constexpr uint32_t word_bit(int i) { return 1u << i; }

int diag_handler(cmd_element *self, struct vty *vty, int argc, const char *argv[]) {
  const diag_command &row = *reinterpret_cast<const diag_command *>(self);
  int refused = cli_run_checks(vty, row.checks, row.check_count, argc, argv);
  if (refused >= 0) return refused;
  for (int i = 0; i < argc && i < 32; i++) {
    if (!(row.no_options & word_bit(i)) || argv[i][0] != '-') continue;
    vty_out(vty, "%% Invalid argument %s%s", argv[i], VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  std::string numbers[kMaxWords];
  const char *words[kMaxWords + 1];
  unsigned n = 0;
  for (; n < kMaxWords; n++) {
    const diag_word &w = row.words[n];
    if (w.text) {
      words[n] = w.text;
      continue;
    }
    if (w.arg == 0) break;
    const char *word = w.arg <= argc ? argv[w.arg - 1] : "";
    if (w.number) {
      // The row's checks let through only a whole-word number.
      long long value = 0;
      cli_number_whole(word, &value);
      numbers[n] = std::to_string(value);
      word = numbers[n].c_str();
    }
    words[n] = word;
  }
  words[n] = nullptr;
  if (row.run == diag_run::STREAMED) return cli_stream_run(vty, words, read_line);
  // What the program printed is all the operator learns; its status is not
  // the command's.
  vty_run_command(vty, words, row.run == diag_run::BLOCKING_MERGED);
  return CMD_RESULT_OK;
}

constexpr cmd_element record(const char *string, const char *help, unsigned secret = 0) {
  return cli_record(string, diag_handler, help, secret);
}

const cli_check log_length[] = {cli_whole_number(0, 1, 512, "length is malformed%s", CMD_RESULT_WARNING)};
const cli_check host_name[] = {
    cli_is_host_name(0, "Please specify string starting with alphabet%s", CMD_RESULT_WARNING)};

#define BLOCKING(string, help, ...)                                                  \
  {                                                                                  \
    .cmd = record(string, help), .run = diag_run::BLOCKING, .words = { __VA_ARGS__ } \
  }

diag_command show_cpu_utilization =
    BLOCKING("show cpu utilization", CLI_HELP_SHOW "The processor\nIts load and processes\n", fixed("top"), fixed("-b"),
             fixed("-n"), fixed("1"));
diag_command viewlog = {.cmd = record("viewlog n <1-512>", "The last lines of the system log\nHow many lines\nLines\n"),
                        .run = diag_run::BLOCKING,
                        .words = {fixed("tail"), fixed("-n"), number(0), fixed("/var/log/messages")},
                        .checks = log_length,
                        .check_count = CLI_COUNT(log_length)};
diag_command show_ppp_stat = {.cmd = record("show ppp_stat", CLI_HELP_SHOW "The PPP link's interface counters\n"),
                              .run = diag_run::BLOCKING_MERGED,
                              .words = {fixed("ifconfig"), fixed("ppp0")}};
diag_command show_date = BLOCKING("show date", CLI_HELP_SHOW "The system's date and time\n", fixed("date"));
diag_command df = BLOCKING("df", "The file systems' space\n", fixed("df"));
diag_command show_iptables =
    BLOCKING("show iptables", CLI_HELP_SHOW "The firewall's rules\n", fixed("iptables"), fixed("-L"));
diag_command show_netstat = BLOCKING("show netstat", CLI_HELP_SHOW "The network connections\n", fixed("netstat"));
diag_command ps = BLOCKING("ps", "The running processes\n", fixed("ps"));
diag_command show_ip_kernel_route = BLOCKING("show ip kernel route",
                                             CLI_HELP_SHOW
                                             "IPv4\nThe kernel's tables\n"
                                             "The kernel's routing table\n",
                                             fixed("route"));
diag_command uptime = BLOCKING("uptime", "How long the system has run\n", fixed("uptime"));
diag_command arp = BLOCKING("arp", "The kernel's ARP table\n", fixed("arp"));

#define STREAMED(command, options, ...) \
  { .cmd = command, .run = diag_run::STREAMED, .words = {__VA_ARGS__}, .no_options = options }

diag_command ping = STREAMED(record("ping (A.B.C.D|HOSTNAME)", "Send echo requests\nIPv4 address\nHost name\n"),
                             word_bit(0), fixed("ping"), typed(0));
diag_command traceroute = STREAMED(record("traceroute WORD", "Trace the route to a host\nAddress or host name\n"),
                                   word_bit(0), fixed("traceroute"), typed(0));
diag_command nslookup = {.cmd = record("nslookup WORD", "Look a host name up\nHost name\n"),
                         .run = diag_run::STREAMED,
                         .words = {fixed("nslookup"), typed(0)},
                         .checks = host_name,
                         .check_count = CLI_COUNT(host_name)};
diag_command tracelog = STREAMED(record("tracelog", "Follow the system log (Ctrl-C ends)\n"), 0, fixed("tail"),
                                 fixed("-f"), fixed("/var/log/messages"));
diag_command system_reboot = STREAMED(record("reboot", "Restart the router\n"), 0, fixed("reboot"));
// The password must go on ftpget's command line: the tool takes it no
// other way. The record keeps it out of the history and the logs.
diag_command imports_config = STREAMED(
    record("imports user WORD passwd WORD host A.B.C.D config WORD local WORD",
           "Fetch a configuration file from an FTP server\nThe FTP user\nUser name\nThe FTP password\nPassword\n"
           "The FTP server\nIPv4 address\nThe file on the server\nFile name\nThe file here\nFile name\n",
           CMD_SECRET(1)),
    word_bit(2) | word_bit(3) | word_bit(4), fixed("ftpget"), fixed("-v"), fixed("-u"), typed(0), fixed("-p"), typed(1),
    typed(2), typed(4), typed(3));
diag_command load_cfg = STREAMED(record("load_cfg WORD", "Load a configuration file\nFile name\n"), word_bit(0),
                                 fixed("tocfg"), fixed("i"), typed(0));

diag_command *const enable_records[] = {
    &show_cpu_utilization,
    &viewlog,
    &show_ppp_stat,
    &show_date,
    &df,
    &show_iptables,
    &show_netstat,
    &ps,
    &show_ip_kernel_route,
    &uptime,
    &arp,
    &ping,
    &traceroute,
    &nslookup,
    &tracelog,
    &system_reboot,
    &imports_config,
    &load_cfg,
};
diag_command *const view_records[] = {&ps, &ping, &traceroute, &nslookup};

}  // namespace

void diag_install(int node) {
  if (node == VIEW_NODE) {
    for (auto *r : view_records) install_element(node, &r->cmd);
  } else if (node == ENABLE_NODE) {
    for (auto *r : enable_records) install_element(node, &r->cmd);
  } else if (node == CONFIG_NODE) {
    install_element(node, &system_reboot.cmd);
  }
}
