// The diagnostic and system commands in the sandbox: the blocking command
// lines through recorder doubles on the search path, the refused words, the
// argument vectors of the streamed programs, and the real peers: dnsmasq
// answering busybox nslookup, busybox ftpget against a local FTP server, and
// through telnet into ormel, ping and traceroute over a veth into a second
// namespace and "tracelog" following the log, each ended by Ctrl-C.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvram/nvram.h"
#include "shell/event_loop.h"
#include "shell/vty.h"
#include "shell/vty_run.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/ormel_daemon.h"
#include "tests/cli/system_fixture.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/support.h"

namespace {

using S = std::vector<std::string>;
using Calls = std::vector<S>;
using testsupport::now_ms;

// Copies of the recorder under these names in a directory of their own.
void install_doubles(const testsupport::TempDir &dir, const S &names) {
  // The environment variable must be set, because a null pointer can't become a std::string. One
  // run of the recorder installs all the names, so the argument list ends up as the recorder,
  // "--install" and then one full path per name.
  S argv = {getenv("SANDBOX_RECORDER"), "--install"};
  for (const auto &n : names) argv.push_back(dir.file(n));
  auto r = testsupport::run(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// A directory of busybox applet links, as the router has them.
void busybox_links(const testsupport::TempDir &dir, const S &applets) {
  // Busybox picks its applet by the name it is called under, so a link called nslookup runs
  // nslookup. symlink fails on a name that already exists, so the directory has to be fresh and
  // the names distinct.
  for (const auto &a : applets) ASSERT_EQ(symlink("/usr/bin/busybox", dir.file(a).c_str()), 0) << a;
}

// Gives each test an installed tree, a new thread master and no recorded calls. The tests go
// through run() for one command line at a time; the telnet tests below reuse the same setup and
// talk to a daemon instead.
class Diag : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    clitest::install_tree();
    master = thread_master_create();
    // The record grows with each call of a double, and the tests compare the whole of it, so calls
    // left by an earlier test would break the comparison.
    unlink("/tmp/doubles/calls");
  }
  // One line in a node: its result and everything it printed, a streamed
  // program's output included.
  std::pair<int, std::string> run(int node, const std::string &line) {
    // Every call opens a session of its own, so nothing typed in one line carries over to the
    // next.
    clitest::Session s(node);
    int r = s.run(line);
    // A streamed program is still running when s.run() returns. The wait has to come before
    // s.out() is read, or output and recorded calls could be missing. The result was taken
    // earlier, so it is the command's and not the program's.
    if (s.vty()->child_running) vty_child_wait(s.vty());
    return {r, s.out()};
  }
  // As a member it is built before SetUp runs and lasts until the fixture itself is destroyed.
  clitest::Store store;
};

}  // namespace

TEST_F(Diag, BlockingCommandLinesAndTheirOutput) {
  testsupport::TempDir bin;
  // These are the programs of the cases below; each gets a double with its own name in its output,
  // so the text shown also tells which one ran.
  const S programs = {"top", "tail", "ifconfig", "date", "df", "iptables", "netstat", "ps", "route", "uptime", "arp"};
  install_doubles(bin, programs);
  for (const auto &p : programs) {
    testsupport::double_set(p, "out", p + " says\nline two\n");
    testsupport::double_set(p, "err", "oops\n");
    // The status of the program is not the command's.
    testsupport::double_set(p, "exit", "3");
  }
  struct {
    int node;
    const char *line;
    S argv;
    // True where the program's error output is shown after its standard output. With it set, "show
    // ppp_stat" must print "ifconfig says", "line two" and "oops"; for the other cases "oops" must
    // not appear.
    bool merged;
  } cases[] = {
      {ENABLE_NODE, "show cpu utilization", {"top", "-b", "-n", "1"}, false},
      {ENABLE_NODE, "viewlog n 512", {"tail", "-n", "512", "/var/log/messages"}, false},
      {ENABLE_NODE, "viewlog n 1", {"tail", "-n", "1", "/var/log/messages"}, false},
      {ENABLE_NODE, "show ppp_stat", {"ifconfig", "ppp0"}, true},
      {ENABLE_NODE, "show date", {"date"}, false},
      {ENABLE_NODE, "df", {"df"}, false},
      {ENABLE_NODE, "show iptables", {"iptables", "-L"}, false},
      {ENABLE_NODE, "show netstat", {"netstat"}, false},
      {ENABLE_NODE, "ps", {"ps"}, false},
      {VIEW_NODE, "ps", {"ps"}, false},
      {ENABLE_NODE, "show ip kernel route", {"route"}, false},
      {ENABLE_NODE, "uptime", {"uptime"}, false},
      {ENABLE_NODE, "arp", {"arp"}, false},
  };
  // A copy is kept, since the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  std::string path = getenv("PATH");
  // With the doubles' directory as the whole search path, a real program of the same name can't be
  // picked up.
  setenv("PATH", bin.path().c_str(), 1);
  for (const auto &c : cases) {
    // Cleared for each case, so that the comparison below sees the calls of this line alone.
    unlink("/tmp/doubles/calls");
    auto shown = run(c.node, c.line);
    EXPECT_EQ(shown.first, CMD_RESULT_OK) << c.line;
    // The doubles write bare newlines and the terminal side shows them as "\r\n": for "df" the
    // text is "df says\r\nline two\r\n".
    EXPECT_EQ(shown.second, c.argv[0] + " says\r\nline two\r\n" + (c.merged ? "oops\r\n" : "")) << c.line;
    // Comparing the whole list also catches a second call or an extra argument, not just a missing
    // one.
    EXPECT_EQ(testsupport::double_calls(), Calls{c.argv}) << c.line;
  }
  // A program that cannot start is reported, and the command still succeeds.
  setenv("PATH", "/nonexistent", 1);
  auto missing = run(ENABLE_NODE, "show date");
  // Restored before the check, so the rest of the process has its search path back whatever the
  // outcome.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing, std::make_pair(int(CMD_RESULT_OK), std::string("excute command failed \r\n")));
}

TEST_F(Diag, RefusedWordsStartNothing) {
  testsupport::TempDir bin;
  // The doubles are there so that a line accepted by mistake would leave a recorded call.
  install_doubles(bin, {"ping", "traceroute", "nslookup", "ftpget", "tail"});
  // Streamed programs are looked up through env_path and blocking ones through PATH, so both point
  // at the doubles.
  nvram_set("env_path", bin.path().c_str());
  std::string path = getenv("PATH");
  setenv("PATH", bin.path().c_str(), 1);
  struct {
    int node;
    const char *line;
    // CMD_RESULT_WARNING means the line matched a command that then refused a word and said why.
    // CMD_RESULT_NO_MATCH means no command took the line, and then nothing is printed by the
    // session.
    int result;
    const char *out;
  } cases[] = {
      {VIEW_NODE, "ping -f", CMD_RESULT_WARNING, "% Invalid argument -f\r\n"},
      {ENABLE_NODE, "ping -c1000", CMD_RESULT_WARNING, "% Invalid argument -c1000\r\n"},
      {VIEW_NODE, "traceroute -m", CMD_RESULT_WARNING, "% Invalid argument -m\r\n"},
      {ENABLE_NODE, "load_cfg -x", CMD_RESULT_WARNING, "% Invalid argument -x\r\n"},
      {ENABLE_NODE, "imports user u passwd p host 192.0.2.1 config -c local out", CMD_RESULT_WARNING,
       "% Invalid argument -c\r\n"},
      {ENABLE_NODE, "imports user u passwd p host 192.0.2.1 config c local -O", CMD_RESULT_WARNING,
       "% Invalid argument -O\r\n"},
      {VIEW_NODE, "nslookup 192.0.2.1", CMD_RESULT_WARNING, "Please specify string starting with alphabet\r\n"},
      {ENABLE_NODE, "nslookup 1host", CMD_RESULT_WARNING, "Please specify string starting with alphabet\r\n"},
      {ENABLE_NODE, "nslookup -type=mx", CMD_RESULT_WARNING, "Please specify string starting with alphabet\r\n"},
      // The range and a word with trailing letters match no command.
      {ENABLE_NODE, "viewlog n 0", CMD_RESULT_NO_MATCH, ""},
      {ENABLE_NODE, "viewlog n 513", CMD_RESULT_NO_MATCH, ""},
      {ENABLE_NODE, "viewlog n 12a", CMD_RESULT_NO_MATCH, ""},
      // Not in the view node.
      {VIEW_NODE, "tracelog", CMD_RESULT_NO_MATCH, ""},
      {VIEW_NODE, "reboot", CMD_RESULT_NO_MATCH, ""},
      {VIEW_NODE, "load_cfg a", CMD_RESULT_NO_MATCH, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(run(c.node, c.line), std::make_pair(c.result, std::string(c.out))) << c.line;
    // The record isn't cleared between cases: it starts empty from SetUp and must stay so through
    // the whole table.
    EXPECT_TRUE(testsupport::double_calls().empty()) << c.line;
  }
  setenv("PATH", path.c_str(), 1);
}

TEST_F(Diag, OperatorWordsReachTheProgramAsOneArgumentEach) {
  testsupport::TempDir bin;
  install_doubles(bin, {"ping", "traceroute", "nslookup", "ftpget", "tail"});
  nvram_set("env_path", bin.path().c_str());
  struct {
    int node;
    const char *line;
    // The full vector the program must receive. "load_cfg $(reboot)" has to arrive as three
    // arguments with "$(reboot)" unexpanded, which shows that no shell reads the word. For imports
    // the order changes: the command names the remote file first, while ftpget takes the host, the
    // local file and then the remote one.
    S argv;
  } cases[] = {
      {ENABLE_NODE, "load_cfg $(reboot)", {"tocfg", "i", "$(reboot)"}},
      {ENABLE_NODE, "load_cfg a;reboot", {"tocfg", "i", "a;reboot"}},
      {ENABLE_NODE, "load_cfg '\"x`id`\"'", {"tocfg", "i", "'\"x`id`\"'"}},
      {ENABLE_NODE, "load_cfg /tmp/a|b&c>d", {"tocfg", "i", "/tmp/a|b&c>d"}},
      {VIEW_NODE, "ping host;reboot", {"ping", "host;reboot"}},
      {VIEW_NODE, "ping 192.0.2.9", {"ping", "192.0.2.9"}},
      {ENABLE_NODE, "traceroute $(id)", {"traceroute", "$(id)"}},
      {VIEW_NODE, "nslookup a$(id)", {"nslookup", "a$(id)"}},
      {ENABLE_NODE, "tracelog", {"tail", "-f", "/var/log/messages"}},
      {ENABLE_NODE, "reboot", {"reboot"}},
      {CONFIG_NODE, "reboot", {"reboot"}},
      // User and password follow their options, so a leading "-" is theirs.
      {ENABLE_NODE,
       "imports user -bob passwd -p;w host 192.0.2.1 config router.cfg local /tmp/got.cfg",
       {"ftpget", "-v", "-u", "-bob", "-p", "-p;w", "192.0.2.1", "/tmp/got.cfg", "router.cfg"}},
  };
  for (const auto &c : cases) {
    unlink("/tmp/doubles/calls");
    // The doubles have no output set here, so an empty string is expected; run() has also waited
    // for the program, so its call is recorded by the next line.
    EXPECT_EQ(run(c.node, c.line), std::make_pair(int(CMD_RESULT_OK), std::string())) << c.line;
    EXPECT_EQ(testsupport::double_calls(), Calls{c.argv}) << c.line;
  }
  // A streamed program that cannot start: no message, no failure.
  nvram_unset("env_path");
  // This differs from the blocking commands, which print a message when their program can't start.
  EXPECT_EQ(run(ENABLE_NODE, "traceroute host"), std::make_pair(int(CMD_RESULT_OK), std::string()));
}

// (No env_path: neither program is found, so nothing runs.)
TEST_F(Diag, TheFtpPasswordIsSecret) {
  // The flag says whether the line must count as secret. The traceroute line is the
  // counterexample: treating every line as secret would fail on it.
  clitest::expect_secret_lines({
      {ENABLE_NODE, "imports user bob passwd hunter2 host 192.0.2.1 config a local b", true},
      {ENABLE_NODE, "traceroute host", false},
  });
}

TEST_F(Diag, EveryWordHasItsHelpLine) {
  clitest::expect_help_for_every_word(VIEW_NODE, {"ps", "ping", "traceroute", "nslookup"});
  clitest::expect_help_for_every_word(
      ENABLE_NODE, {"show cpu", "viewlog", "show ppp_stat", "show date", "df", "show iptables", "show netstat", "ps",
                    "show ip kernel", "uptime", "arp", "tracelog", "reboot", "imports", "load_cfg"});
}

TEST_F(Diag, NslookupAsksDnsmasq) {
  testsupport::TempDir run_dir;
  // Removing the name first gives a new file in its place, instead of writing through a link to
  // some other file.
  unlink("/etc/resolv.conf");
  ASSERT_TRUE(testsupport::write_file("/etc/resolv.conf", "nameserver 127.0.0.1\n"));
  // With no configuration file, upstream servers or hosts file, the host record is the only source
  // for router.test. It listens on port 53 because a resolver file names just an address, and it
  // stays in the foreground so that the child object holds the real process.
  testsupport::Child dnsmasq({"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                              "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--user=root",
                              "--pid-file=" + run_dir.file("dnsmasq.pid"), "--local=/test/",
                              "--host-record=router.test,192.0.2.80"});
  // Ready once it answers.
  for (long end = now_ms() + 5000; now_ms() < end; usleep(20000))
    if (testsupport::run({"busybox", "nslookup", "router.test", "127.0.0.1"}, {}, 2000).exit_code == 0) break;
  testsupport::TempDir bin;
  busybox_links(bin, {"nslookup"});
  nvram_set("env_path", bin.path().c_str());
  // No server is given here, unlike in the readiness probe, so the address must come from the
  // resolver file.
  auto shown = run(VIEW_NODE, "nslookup router.test");
  EXPECT_EQ(shown.first, CMD_RESULT_OK);
  // The server named by the private resolver file answered.
  EXPECT_NE(shown.second.find("Server:\t\t127.0.0.1\r\n"), std::string::npos) << shown.second;
  EXPECT_NE(shown.second.find("Name:\trouter.test\r\n"), std::string::npos) << shown.second;
  EXPECT_NE(shown.second.find("Address: 192.0.2.80\r\n"), std::string::npos) << shown.second;
}

TEST_F(Diag, ImportsFetchesTheFileWithFtpget) {
  testsupport::TempDir served, local, bin;
  // The body is 3000 equal bytes and the end marker makes 3004, so a transfer cut short shows up
  // in the comparison.
  const std::string config(3000, 'c');
  ASSERT_TRUE(testsupport::write_file(served.file("router.cfg"), config + "end\n"));
  // The password holds ";" and "$(x)", so the login works only if the word reaches ftpget
  // unchanged. Port 21 is used because the command line has no place for a port.
  testsupport::Child ftpd({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "21", "-d", served.path(),
                           "-u", "alice", "-P", "pw;$(x)"});
  ASSERT_TRUE(ftpd.wait_listening(21)) << ftpd.err();
  busybox_links(bin, {"ftpget"});
  nvram_set("env_path", bin.path().c_str());
  auto shown = run(ENABLE_NODE,
                   "imports user alice passwd pw;$(x) host 127.0.0.1 config router.cfg local " + local.file("got.cfg"));
  EXPECT_EQ(shown.first, CMD_RESULT_OK);
  // The file's content is the proof of success, since the command returns CMD_RESULT_OK for a
  // failed login too.
  EXPECT_EQ(testsupport::read_file(local.file("got.cfg")), config + "end\n") << shown.second << ftpd.err();
  // A wrong password fetches nothing and says so through ftpget's output.
  auto refused = run(ENABLE_NODE,
                     "imports user alice passwd wrong host 127.0.0.1 config router.cfg local " + local.file("not.cfg"));
  EXPECT_EQ(refused.first, CMD_RESULT_OK);
  EXPECT_NE(refused.second, "");
  EXPECT_EQ(access(local.file("not.cfg").c_str(), F_OK), -1);
}

// Through telnet into ormel: the streamed programs hold the prompt back
// until their output ends, and Ctrl-C ends them.
namespace {

constexpr int kPort = 2326;

class DiagTelnet : public Diag {
 protected:
  void SetUp() override {
    Diag::SetUp();
    // The same path is handed to start_ormel, so a value set by the test, such as env_path, is in
    // the file the daemon is given.
    setenv("NVRAM_FILE", "/tmp/diag-nvram.db", 1);
    unsetenv("NVRAM_JOURNAL");
  }
  const S telnet_ = {"telnet", "127.0.0.1", std::to_string(kPort)};
};

}  // namespace

TEST_F(DiagTelnet, PingAndTracerouteOverAVethStreamAndCtrlCEndsThem) {
  // unshare replaces itself with sleep without forking, so the child's pid is that of the process
  // keeping the second namespace alive.
  testsupport::Child peer({"unshare", "--net", "--", "sleep", "3600"});
  std::string ns = "/proc/" + std::to_string(peer.pid()) + "/ns/net";
  for (long end = now_ms() + 5000; now_ms() < end; usleep(10000)) {
    // readlink adds no terminating zero; the zeroed buffers and the size less one supply it.
    char a[64] = {}, b[64] = {};
    // Until unshare has taken effect, the child is still in this process's namespace and both
    // links read the same. Going on too early would leave diag1 on the wrong side.
    if (readlink(ns.c_str(), a, sizeof a - 1) > 0 && readlink("/proc/self/ns/net", b, sizeof b - 1) > 0 &&
        std::string(a) != b)
      break;
  }
  std::string pid = std::to_string(peer.pid());
  for (auto argv : std::vector<S>{{"ip", "link", "add", "diag0", "type", "veth", "peer", "name", "diag1", "netns", pid},
                                  {"ip", "address", "add", "192.0.2.1/24", "dev", "diag0"},
                                  {"ip", "link", "set", "diag0", "up"},
                                  {"nsenter", "--net=" + ns, "ip", "address", "add", "192.0.2.2/24", "dev", "diag1"},
                                  {"nsenter", "--net=" + ns, "ip", "link", "set", "diag1", "up"},
                                  {"nsenter", "--net=" + ns, "ip", "link", "set", "lo", "up"}}) {
    auto r = testsupport::run(argv);
    ASSERT_EQ(r.exit_code, 0) << argv[0] << " " << argv[1] << ": " << r.err;
  }
  testsupport::TempDir bin;
  busybox_links(bin, {"traceroute"});
  // Set before the daemon starts, so it is in place when the first command looks for a program.
  nvram_set("env_path", bin.path().c_str());

  auto d = clitest::start_ormel(kPort, "/tmp/diag-nvram.db");
  ASSERT_TRUE(d);
  testsupport::PtyTerminal t(telnet_);
  clitest::log_in(t);

  // ping runs until Ctrl-C, which brings its statistics and then the prompt.
  t.type_line("ping 192.0.2.2");
  // The second reply shows that output arrives while ping is still running, not in one piece at
  // its end.
  ASSERT_TRUE(t.expect("bytes from 192.0.2.2: icmp_seq=2", 15000)) << t.screen();
  long start = now_ms();
  t.type("\x03");
  ASSERT_TRUE(t.expect("# ")) << t.screen();
  EXPECT_LT(now_ms() - start, 5000);
  const std::string &pinged = t.last();
  size_t stats = pinged.find("--- 192.0.2.2 ping statistics ---\r\n");
  EXPECT_NE(stats, std::string::npos) << pinged;
  EXPECT_NE(pinged.find(" 0% packet loss"), std::string::npos) << pinged;
  // The wait stopped at the first prompt, so a prompt at the very end with the statistics found
  // before it proves their order.
  EXPECT_EQ(pinged.substr(pinged.size() - 2), "# ");

  // One hop to the peer; the prompt comes back when traceroute ends.
  t.type_line("traceroute 192.0.2.2");
  ASSERT_TRUE(t.expect("# ", 20000)) << t.screen();
  const std::string &traced = t.last();
  EXPECT_NE(traced.find("traceroute to 192.0.2.2"), std::string::npos) << traced;
  // The peer is directly connected, so it must answer as hop 1.
  EXPECT_NE(traced.find(" 1  192.0.2.2"), std::string::npos) << traced;

  // An address nobody answers keeps traceroute waiting until Ctrl-C.
  t.type_line("traceroute 192.0.2.99");
  ASSERT_TRUE(t.expect("traceroute to 192.0.2.99", 10000)) << t.screen();
  // Gives traceroute time to get from its heading into waiting for replies, so that Ctrl-C
  // interrupts the wait.
  usleep(300000);
  start = now_ms();
  t.type("\x03");
  ASSERT_TRUE(t.expect("# ")) << t.screen();
  EXPECT_LT(now_ms() - start, 5000);
  // An ordinary command shows that the session survived the interrupt.
  t.type_line("show version");
  ASSERT_TRUE(t.expect("Serial Number")) << t.screen();
  // Removing one end of a veth pair removes the other as well.
  testsupport::run({"ip", "link", "del", "diag0"});
}

TEST_F(DiagTelnet, TracelogFollowsTheLogUntilCtrlC) {
  // A private mount keeps the log down to the lines this test writes; an empty string means it
  // succeeded.
  ASSERT_EQ(testsupport::private_tmpfs("/var/log"), "");
  ASSERT_TRUE(testsupport::write_file("/var/log/messages", "old line\n"));
  auto d = clitest::start_ormel(kPort, "/tmp/diag-nvram.db");
  ASSERT_TRUE(d);
  testsupport::PtyTerminal t(telnet_);
  clitest::log_in(t);
  t.type_line("tracelog");
  // Seeing the old line proves that tail has opened the file, so the line added next must come
  // from following it.
  ASSERT_TRUE(t.expect("old line\r\n")) << t.screen();
  // Append mode leaves the old content in place; truncating the file would disturb the tail that
  // follows it.
  FILE *f = fopen("/var/log/messages", "ae");
  ASSERT_TRUE(f);
  fputs("kernel: new line\n", f);
  fclose(f);
  ASSERT_TRUE(t.expect("kernel: new line\r\n", 5000)) << t.screen();
  t.type("\x03");
  ASSERT_TRUE(t.expect("# ")) << t.screen();
  // The session takes commands again.
  t.type_line("viewlog n 1");
  // This tail prints just the last line, so a match comes from the new command rather than from
  // the followed output.
  ASSERT_TRUE(t.expect("kernel: new line\r\n")) << t.screen();
  ASSERT_TRUE(t.expect("# ")) << t.screen();
  // The daemon is still alive here and may hold the mount busy; a detached unmount works all the
  // same.
  umount2("/var/log", MNT_DETACH);
}
