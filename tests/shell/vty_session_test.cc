// Terminal sessions end to end over a socketpair: greeting and login,
// telnet decoding, editing keys with their echo, history, completion and
// help, paging, the shared commands, the configuration lock, the idle
// timer and the caps on what a client can make the daemon hold.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>

#include "tests/shell/vty_fixture.h"

using vtytest::Peer;

namespace {

int noop(cmd_element *, vty *, int, const char *[]) { return CMD_RESULT_OK; }

// The help text, line by line, with the session newline.
const char *const kHelp[] = {
    "If you need help, anytime at the command line please press '?'.\r\n",
    "\r\n",
    "If nothing matches, the help list will be empty and you must backup\r\n",
    " until entering a '?' shows the available options.\r\n",
    "Two styles of help are provided:\r\n",
    "1. Full help is available when you are ready to enter a\r\n",
    "command argument (e.g. 'show ?') and describes each possible\r\n",
    "argument.\r\n",
    "2. Partial help is provided when an abbreviated argument is entered\r\n",
    "   and you want to know what arguments match the input\r\n",
    "   (e.g. 'show me?'.)\r\n",
    "\r\n",
};

std::string help_lines(size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; i++) out += kHelp[i];
  return out;
}

const std::string kMotd = "\r\nHello, this is cmdline (version \" V1.0.0 \").\r\n\r\n";
const std::string kOptions = "\xff\xfb\x01\xff\xfb\x03\xff\xfe\x22\xff\xfd\x1f";

class Vty : public ::testing::Test {
 protected:
  vtytest::Session s;
  std::string prompt(const char *suffix) {
    host.name ? void() : (void)0;
    return std::string("r1") + suffix;
  }
  void SetUp() override {
    free_host_name();
    host.name = ostrdup(MEM_MISC, "r1");
  }
  static void free_host_name() {
    if (host.name) ofree(MEM_MISC, host.name);
    host.name = nullptr;
  }
};

TEST_F(Vty, GreetingIsExactAndNoPasswordRefuses) {
  Peer p;
  s.connect(p);
  EXPECT_EQ(p.take(), kMotd + "\r\nUser Access Verification\r\n\r\n" + kOptions + "Password: ");

  vtytest::Session::set_password(&host.login_crypt, nullptr);
  Peer q;
  s.connect(q);
  EXPECT_EQ(q.take(), "Vty password is not set.\r\n");
  EXPECT_TRUE(q.closed());
  EXPECT_EQ(vty_lookup(q.server), nullptr);
}

TEST_F(Vty, LoginFailuresCountOncePerEnterForEitherLineEnd) {
  struct Case {
    const char *eol;
  } cases[] = {{"\r\n"}, {"\r\0"}, {"\r"}, {"\n"}};
  for (const auto &c : cases) {
    std::string eol(c.eol, strlen(c.eol) + (c.eol[0] == '\r' && c.eol[1] == 0 ? 1 : 0));
    SCOPED_TRACE(testing::PrintToString(eol));
    Peer p;
    s.connect(p);
    p.take();
    p.send("bad1" + eol);
    EXPECT_EQ(p.take(), "");  // a wrong password's answer is held
    vtytest::elapse(VTY_FAIL_HOLD);
    EXPECT_EQ(p.take(), "\r\nPassword: ");  // nothing typed is echoed
    p.send("bad2" + eol + "pw" + eol);
    vtytest::elapse(VTY_FAIL_HOLD);
    EXPECT_EQ(p.take(), "\r\nPassword: \r\nr1> ");
    EXPECT_EQ(p.session()->node, VIEW_NODE);
    EXPECT_EQ(p.session()->fail, 0);
    Peer q;
    s.connect(q);
    q.take();
    q.send("a" + eol + "b" + eol + "pwX" + eol);
    for (int i = 0; i < 3; i++) vtytest::elapse(VTY_FAIL_HOLD);
    EXPECT_NE(q.take().find("% Bad passwords, too many failures!\r\n"), std::string::npos);
    EXPECT_TRUE(q.closed());
    vtytest::elapse(VTY_WAIT_MAX);  // the source's wait
  }
}

TEST_F(Vty, EnablePasswordThreeFailuresReturnToView) {
  vtytest::Session::set_password(&host.enable_crypt, "en");
  Peer p;
  s.login(p);
  p.send("enable\r\n");
  EXPECT_EQ(p.take(), "enable\r\nPassword: ");
  // The stored crypt text itself is not the password.
  p.send(std::string(host.enable_crypt) + "\r\nx\r\ny\r\n");
  for (int i = 0; i < 3; i++) vtytest::elapse(VTY_FAIL_HOLD);
  EXPECT_EQ(p.take(), "\r\nPassword: \r\nPassword: \r\n% Bad enable passwords, too many failures!\r\nr1> ");
  p.send("enable\r\nen\r\n");
  p.take();
  EXPECT_EQ(p.session()->node, ENABLE_NODE);
  vtytest::Session::set_password(&host.enable_crypt, nullptr);
}

TEST_F(Vty, EditingKeysAndTheirEcho) {
  struct Case {
    std::string keys, line, echo;
  } cases[] = {
      {"show\x01x", "xshow", "show\b\b\b\bxshow\b\b\b\b"},
      {"\x08", "", ""},
      {"ab\x05\x02\x02\x0b", "", "ab\b\b  \b\b"},
      {"abc\x14", "acb", "abc\b\bcb"},
      {"abcd\x02\x02\x14", "acbd", "abcd\b\b\bcb"},
      {"one two\x17", "one ", "one two\b \b\b \b\b \b"},
      {"one two\x15", "", std::string("one two") + std::string(7, '\b') + std::string(7, ' ') + std::string(7, '\b')},
      {"ab\x1b[D\x1b[Dx", "xab", "ab\b\bxab\b\b"},
      {"ab\x1b"
       "bX",
       "Xab", "ab\b\bXab\b\b"},
      {"ab\x04", "ab", "ab"},
      {"a\xff\xff\x80"
       "b",
       "ab", "ab"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    Peer p;
    s.login(p);
    p.send(c.keys);
    EXPECT_EQ(p.take(), c.echo);
    EXPECT_EQ(std::string(p.session()->buf), c.line);
    EXPECT_EQ(p.session()->length, static_cast<int>(c.line.size()));
    vty_close(p.session());
  }
}

TEST_F(Vty, PasswordNodeMovesWithoutDeletingAndEchoesNothing) {
  Peer p;
  s.connect(p);
  p.take();
  // Backspace only moves left, so c and ? go in before the X.
  p.send(
      "abX\x08"
      "c?\t\x04\x01\x1b"
      "d\x1b\x7f\x17");
  EXPECT_EQ(p.take(), "");
  EXPECT_EQ(std::string(p.session()->buf), "abc?X");
}

TEST_F(Vty, SplitSequencesDecodeAcrossReads) {
  Peer p;
  s.login(p);
  p.send("show\r\n");
  p.take();
  p.send("\x1b");
  p.send("[A");
  EXPECT_EQ(std::string(p.session()->buf), "show");
  // An option byte in the next read is not typed input.
  p.send("\x15\xff\xfb");
  p.send("\x41z");
  EXPECT_EQ(std::string(p.session()->buf), "z");
  // Window size, also split, and IAC IAC in the data.
  p.send("\xff\xfa\x1f\x01");
  p.send(std::string("\x00\x00\x30\xff\xf0", 5));
  EXPECT_EQ(p.session()->width, 256);
  EXPECT_EQ(p.session()->height, 48);
  p.send(std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9));
  EXPECT_EQ(p.session()->width, 80);
  EXPECT_EQ(p.session()->height, 24);
  p.send(std::string("\xff\xfa\x1f\x00\x00\x00\x00\xff\xf0\xff\xfa\xff\xf0", 13));
  EXPECT_EQ(p.session()->width, 0);
  EXPECT_EQ(p.session()->height, 0);
  EXPECT_EQ(p.session()->iac_sb_in_progress, 0);
  p.send(
      "\x15"
      "terminal length 30\r\n");
  p.send(std::string("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9));
  EXPECT_EQ(p.session()->height, 30);
}

TEST_F(Vty, HistoryRingKeepsTwentyAndSkipsRepeatsAndSecrets) {
  Peer p;
  s.login(p);
  p.send("\x10");
  EXPECT_EQ(p.take(), "");
  for (int i = 0; i < 21; i++) p.send("line" + std::to_string(i) + "\r\nline" + std::to_string(i) + "\r\n");
  struct vty *v = p.session();
  EXPECT_STREQ(v->hist[0], "line20");
  EXPECT_STREQ(v->hist[1], "line1");
  EXPECT_EQ(v->hindex, 1);
  p.send("enable\r\nconfigure terminal\r\npassword secret1\r\nenable password secret2\r\npass 8 $6$x\r\n");
  for (char *h : v->hist) {
    if (!h) continue;
    EXPECT_EQ(strstr(h, "secret"), nullptr) << h;
    EXPECT_EQ(strstr(h, "pass"), nullptr) << h;
  }
  p.take();
  p.send("\x10");
  EXPECT_EQ(std::string(v->buf), "configure terminal");
  p.send("\x10\x0e");
  EXPECT_EQ(std::string(v->buf), "configure terminal");
}

TEST_F(Vty, TabCompletesAndListsSixPerLine) {
  Peer p;
  s.login(p);
  p.send("enable\r\n");
  p.take();
  p.send("conf\t");
  // The line is redrawn, the cursor goes back over the word, the candidate is written.
  EXPECT_EQ(p.take(), "conf\r\nr1# conf\b\b\b\bconfigure ");
  EXPECT_EQ(std::string(p.session()->buf), "configure ");
  p.send(
      "\x15"
      "e\t");
  std::string wipe = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
  EXPECT_EQ(p.take(), wipe + "e\r\nend        exit       \r\nr1# e");
  // Nothing on a line without words.
  p.send("\x15");
  p.take();
  p.send("\t");
  EXPECT_EQ(p.take(), "");
  // Seven candidates: six on the first line, the seventh on the next.
  static cmd_node seven_node = {RESERVED5_NODE, "%s(seven)# ", 1, nullptr, nullptr};
  static cmd_element seven[] = {
      {.string = "able", .handler = noop, .help = "a\n"},  {.string = "acid", .handler = noop, .help = "a\n"},
      {.string = "adept", .handler = noop, .help = "a\n"}, {.string = "aero", .handler = noop, .help = "a\n"},
      {.string = "after", .handler = noop, .help = "a\n"}, {.string = "again", .handler = noop, .help = "a\n"},
      {.string = "ahead", .handler = noop, .help = "a\n"}, {.string = "bravo", .handler = noop, .help = "b\n"},
      {.string = "brass", .handler = noop, .help = "b\n"},
  };
  install_node(&seven_node, nullptr);
  for (auto &c : seven) install_element(RESERVED5_NODE, &c);
  p.session()->node = RESERVED5_NODE;
  p.send("a\t");
  EXPECT_EQ(p.take(),
            "a\r\nable       acid       adept      aero       after      again      \r\nahead      \r\n"
            "r1(seven)# a");
  // The common prefix is written without a space, a single candidate with one.
  p.send(
      "\x15"
      "b\t");
  EXPECT_EQ(std::string(p.session()->buf), "bra");
  p.send(
      "\x15"
      "ag\t");
  EXPECT_EQ(std::string(p.session()->buf), "again ");
  p.send(
      "\x15"
      "zz\t");
  EXPECT_EQ(std::string(p.session()->buf), "zz");
  p.session()->node = ENABLE_NODE;
}

TEST_F(Vty, HelpLayoutFoldsLongTexts) {
  Peer p;
  s.login(p);
  p.send("enable\r\nconfigure terminal\r\n");
  p.take();
  p.session()->width = 80;
  p.send("hostname ?");
  EXPECT_EQ(p.take(), "hostname \r\n  WORD  The name, starting with a letter\r\nr1(config)# hostname ");
  p.send(
      "\x15"
      "no enable password ?");
  EXPECT_NE(p.take().find("no enable password \r\n  <cr>  \r\nr1(config)# no enable password "), std::string::npos);
  // Width 0: nothing folds; a narrow terminal folds at the last space.
  p.session()->width = 30;
  p.send(
      "\x15"
      "hostname ?");
  EXPECT_NE(p.take().find("\r\n  WORD  The name, starting\r\n        with a letter\r\n"), std::string::npos);
  p.session()->width = 0;
  p.send(
      "\x15"
      "hostname ?");
  EXPECT_NE(p.take().find("\r\n  WORD  The name, starting with a letter\r\n"), std::string::npos);
  // The empty choice of "password (8|) WORD" gets no line of its own.
  p.send(
      "\x15"
      "password ?");
  std::string choices = p.take();
  EXPECT_NE(choices.find("password \r\n  8     "), std::string::npos) << choices;
  EXPECT_NE(choices.find("\r\n  LINE  "), std::string::npos) << choices;
  EXPECT_EQ(choices.find("\r\n        "), std::string::npos) << choices;
  p.send(
      "\x15"
      "xyz ?");
  EXPECT_NE(p.take().find("% There is no matched command.\r\n"), std::string::npos);
}

TEST_F(Vty, MorePromptPagesAndItsKeys) {
  const std::string more(" --More-- \0", 11);
  const std::string erase = std::string(10, '\b') + std::string(10, ' ') + std::string(10, '\b');
  ASSERT_EQ(more.size(), 11u);
  ASSERT_EQ(erase.size(), 30u);
  Peer p;
  s.login(p);
  // No window size yet: everything at once, no more prompt.
  p.send("help\r\n");
  EXPECT_EQ(p.take(), "help\r\n" + help_lines(0, 12) + "r1> ");

  // Height 5: four lines a page, the last terminal line for the prompt.
  p.send(std::string("\xff\xfa\x1f\x00\x50\x00\x05\xff\xf0", 9));
  p.send("help\r\n");
  EXPECT_EQ(p.take(), "help\r\n" + help_lines(0, 3) + more);
  EXPECT_EQ(p.session()->status, VTY_STATUS_MORE);
  p.send(" ");
  EXPECT_EQ(p.take(), erase + help_lines(3, 7) + more);
  p.send("\r\n");  // one Enter, one line
  EXPECT_EQ(p.take(), erase + help_lines(7, 8) + more);
  // Arrow keys are not decoded here: three keys, one next page.
  p.send("\x1b[A");
  EXPECT_EQ(p.take(), erase + help_lines(8, 12) + more);
  EXPECT_EQ(p.session()->escape, ESCAPE_NONE);
  p.send("x");
  EXPECT_EQ(p.take(), erase + "r1> ");
  EXPECT_EQ(p.session()->status, VTY_STATUS_NORMAL);

  // "q" drops the rest; the line typed before survives on the new prompt.
  p.send("help\r\n");
  p.take();
  p.send("q");
  EXPECT_EQ(p.take(), erase + "r1> ");
  EXPECT_EQ(p.session()->status, VTY_STATUS_NORMAL);
  p.send("help\r\n");
  p.take();
  p.send("\x03");
  EXPECT_EQ(p.take(), erase + "r1> ");

  // Page length 0: no paging whatever the height.
  p.send("terminal length 0\r\n");
  p.take();
  p.send("help\r\n");
  EXPECT_EQ(p.take(), "help\r\n" + help_lines(0, 12) + "r1> ");
  // A page length of its own wins over the window.
  p.send("terminal length 3\r\n");
  p.take();
  p.send("help\r\n");
  EXPECT_EQ(p.take(), "help\r\n" + help_lines(0, 1) + more);
}

TEST_F(Vty, ExitAndEndPerNode) {
  Peer p;
  s.login(p);
  p.send("enable\r\nconfigure terminal\r\n");
  EXPECT_EQ(p.session()->node, CONFIG_NODE);
  EXPECT_TRUE(vty_config_locked);
  p.send("exit\r\n");
  EXPECT_EQ(p.session()->node, ENABLE_NODE);
  EXPECT_FALSE(vty_config_locked);
  struct vty *v = p.session();
  static cmd_node wlan = {WLAN_NODE, "%s(config-wlan)# ", 1, nullptr, nullptr};
  static cmd_node line = {VTY_NODE, "%s(config-line)# ", 1, nullptr, nullptr};
  install_node(&wlan, nullptr);
  install_node(&line, nullptr);
  install_default(WLAN_NODE);
  install_default(VTY_NODE);
  const int nodes[] = {CONFIG_NODE, WLAN_NODE, VTY_NODE};
  for (int n : nodes) {
    p.send("configure terminal\r\n");
    v->node = n;
    p.send("end\r\n");
    EXPECT_EQ(v->node, ENABLE_NODE) << n;
    EXPECT_FALSE(vty_config_locked) << n;
  }
  for (int n : {WLAN_NODE, VTY_NODE}) {
    p.send("configure terminal\r\n");
    v->node = n;
    p.send("exit\r\n");
    EXPECT_EQ(v->node, CONFIG_NODE);
    EXPECT_TRUE(vty_config_locked);
    p.send("end\r\n");
  }
  // Ctrl-Z leaves configuration and drops the typed text.
  p.send("configure terminal\r\nhostname zz\x1a");
  EXPECT_EQ(v->node, ENABLE_NODE);
  EXPECT_FALSE(vty_config_locked);
  p.send("\r\n");
  EXPECT_STREQ(host.name, "r1");
  p.take();
  p.send("exit\r\n");
  EXPECT_EQ(p.take(), "exit\r\n");
  EXPECT_TRUE(p.closed());
}

TEST_F(Vty, HostnamePasswordAndRunningConfig) {
  Peer p;
  s.login(p);
  p.send("enable\r\nconfigure terminal\r\n");
  p.take();
  p.send("hostname 1router\r\n");
  EXPECT_EQ(p.take(), "hostname 1router\r\nPlease specify string starting with alphabet\r\nr1(config)# ");
  p.send("hostname core\r\n");
  EXPECT_EQ(p.take(), "hostname core\r\ncore(config)# ");
  p.send("password -x\r\n");
  EXPECT_NE(p.take().find("Please specify string starting with alphanumeric"), std::string::npos);
  p.send("password abc\r\nenable password def\r\nshow running-config\r\n");
  std::string out = p.take();
  EXPECT_NE(out.find("\r\nCurrent configuration:\r\n!\r\nhostname core\r\npassword 8 $6$"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nenable password 8 $6$"), std::string::npos);
  EXPECT_NE(out.find("!\r\nend\r\n"), std::string::npos);
  // The salt and hash are random letters, so only the word itself counts.
  EXPECT_EQ(out.find(" abc", out.find("Current configuration")), std::string::npos) << out;
  EXPECT_EQ(strlen(host.login_crypt), 3 + 16 + 1 + 86u);
  EXPECT_TRUE(vty_password_matches("abc", host.login_crypt));
  EXPECT_FALSE(vty_password_matches("abd", host.login_crypt));
  // A hash of another form given with 8 still verifies.
  p.send("password 8 $1$saltsalt$qjXMvbEw8oaL.CzflDugX/\r\n");
  EXPECT_STREQ(host.login_crypt, "$1$saltsalt$qjXMvbEw8oaL.CzflDugX/");
  p.send("password abc\r\nno hostname\r\nend\r\n");
  Peer q;
  s.connect(q);
  q.take();
  q.send("abc\r\n");
  EXPECT_EQ(q.session()->node, VIEW_NODE);
  free_host_name();
}

TEST_F(Vty, TerminalLengthSetsPaging) {
  Peer p;
  s.login(p);
  p.send("terminal length 0\r\n");
  EXPECT_EQ(p.session()->lines, 0);
  p.send("terminal length 512\r\n");
  EXPECT_EQ(p.session()->lines, 512);
  p.send("terminal length +80\r\n");
  EXPECT_EQ(p.session()->lines, 80);
  p.take();
  p.send("terminal length 513\r\n");
  EXPECT_NE(p.take().find("% Unknown command."), std::string::npos);
  p.send("terminal no length\r\n");
  EXPECT_EQ(p.session()->lines, -1);
}

TEST_F(Vty, ConfigurationLockAndHandover) {
  Peer a, b;
  s.login(a);
  s.login(b);
  a.send("enable\r\nconfigure terminal\r\n");
  b.send("enable\r\n");
  b.take();
  b.send("configure terminal\r\n");
  EXPECT_EQ(b.take(), "configure terminal\r\nVTY configuration is locked by other VTY\r\nr1# ");
  a.send("end\r\n");
  b.send("configure terminal\r\n");
  EXPECT_EQ(b.session()->node, CONFIG_NODE);
  a.send("configure terminal\r\n");
  EXPECT_EQ(a.session()->node, ENABLE_NODE);
  close(b.fd);  // the holder goes away
  b.fd = -1;
  vtytest::pump();
  a.send("configure terminal\r\n");
  EXPECT_EQ(a.session()->node, CONFIG_NODE);
}

TEST_F(Vty, IdleSessionsTimeOut) {
  Peer p;
  s.login(p);
  p.send("ab");
  p.take();
  vtytest::fake_now.tv_sec += 599;
  EXPECT_FALSE(p.closed());
  vtytest::fake_now.tv_sec += 2;
  EXPECT_EQ(p.take(), "\r\nVty connection is timed out.\r\n");
  EXPECT_TRUE(p.closed());
}

TEST_F(Vty, CapsBoundWhatAClientCanMakeTheDaemonHold) {
  Peer p;
  s.connect(p);
  p.take();
  std::string line(1 << 20, 'a');
  p.send(line);
  EXPECT_LT(p.session()->max, VTY_LINE_MAX + 1);
  EXPECT_EQ(p.session()->length, VTY_LINE_MAX - 1);
  std::string sb = "\xff\xfa\x1f" + std::string(1 << 20, 'x') + "\xff\xf0";
  p.send(sb);
  EXPECT_LE(p.session()->sb_buffer->total, VTY_SB_MAX);
  EXPECT_EQ(p.session()->iac_sb_in_progress, 0);
  p.send("\x15pw\r\n");
  EXPECT_EQ(p.session()->node, VIEW_NODE);

  // A client that never reads. Paged, its output piles up until the cap
  // closes the session; unpaged, the daemon stops reading it instead. Either
  // way the daemon holds at most the cap and another session carries on.
  for (const char *mode : {"terminal no length\r\n", "terminal length 0\r\n"}) {
    SCOPED_TRACE(mode);
    Peer quiet, busy;
    s.login(quiet);
    s.login(busy);
    quiet.send(mode);
    quiet.take();
    int quiet_server = quiet.server;
    std::string many;
    for (int i = 0; i < 100; i++) many += "help\r\n";
    size_t held = 0;
    for (int i = 0; i < 2000 && vty_lookup(quiet_server); i++) {
      if (!quiet.offer(many)) break;  // the daemon no longer reads it
      struct vty *v = vty_lookup(quiet_server);
      if (v) held = std::max(held, v->obuf->unsent + v->wbuf->unsent);
    }
    EXPECT_LE(held, static_cast<size_t>(VTY_OUTPUT_MAX));
    bool paged = strstr(mode, "no length") != nullptr;
    EXPECT_EQ(vty_lookup(quiet_server) == nullptr, paged);
    busy.send("help\r\n");
    EXPECT_EQ(busy.take(), "help\r\n" + help_lines(0, 12) + "r1> ");
    if (vty_lookup(quiet_server)) vty_close(vty_lookup(quiet_server));
  }
}

}  // namespace

namespace {

// A session from the given source, its greeting left unread.
void connect_from(vtytest::Session &s, Peer &p, const char *source) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  p.fd = sv[1];
  p.server = sv[0];
  vty_create(sv[0], source);
  (void)s;
  vtytest::pump();
}

TEST_F(Vty, LoginDeadlineClosesSessionsThatDoNotLogIn) {
  struct Case {
    uint32_t exec_timeout;
    int typing_every;  // seconds between keys, 0 for none
    int closes_after;
  } cases[] = {{600, 0, VTY_AUTH_DEADLINE}, {600, 10, VTY_AUTH_DEADLINE}, {0, 5, VTY_AUTH_DEADLINE}, {30, 0, 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.exec_timeout << "/" << c.typing_every);
    vty_timeout_default = c.exec_timeout;
    Peer p;
    s.connect(p);
    p.take();
    for (int t = 1; t < c.closes_after; t++) {
      vtytest::elapse(1);
      if (c.typing_every && t % c.typing_every == 0) p.send("a");
    }
    EXPECT_FALSE(p.closed());
    vtytest::elapse(1);
    EXPECT_EQ(p.take(), "\r\nVty connection is timed out.\r\n");
    EXPECT_TRUE(p.closed());
    // A session that logged in in time is not touched by the deadline.
    Peer q;
    s.login(q);
    vtytest::elapse(VTY_AUTH_DEADLINE + 1);
    if (c.exec_timeout == 0 || c.exec_timeout > VTY_AUTH_DEADLINE + 1) {
      EXPECT_FALSE(q.closed());
    }
  }
  vty_timeout_default = 600;
}

TEST_F(Vty, WrongPasswordsHoldTheAnswerAndTheSourceWaits) {
  const std::string greeting = kMotd + "\r\nUser Access Verification\r\n\r\n" + kOptions + "Password: ";
  const std::string crnul("\r\0", 2);
  // A wrong one holds the answer and the input after it for a second; the
  // loop meanwhile serves another session.
  Peer a, other;
  connect_from(s, a, "10.0.0.1");
  a.take();
  s.login(other);
  a.send("bad" + crnul + "pw" + crnul);
  EXPECT_EQ(a.take(), "");
  other.send("help\r\n");
  EXPECT_NE(other.take().find("r1> "), std::string::npos);
  vtytest::elapse(VTY_FAIL_HOLD);
  EXPECT_EQ(a.take(), "\r\nPassword: \r\nr1> ");
  // One wrong before the right one earns no wait.
  Peer a2;
  connect_from(s, a2, "10.0.0.1");
  EXPECT_EQ(a2.take(), greeting);

  // Wrong passwords count for the source across its sessions: sessions of
  // two wrong ones each, reconnecting, earn from the third failure on a
  // wait that doubles with each further one, up to the cap.
  const int waits[] = {0, 2 * VTY_WAIT_FIRST, 8 * VTY_WAIT_FIRST, VTY_WAIT_MAX, VTY_WAIT_MAX};
  Peer guess;
  connect_from(s, guess, "10.0.0.2");
  EXPECT_EQ(guess.take(), greeting);
  for (int wait : waits) {
    SCOPED_TRACE(wait);
    guess.send("x" + crnul + "y" + crnul);
    for (int i = 0; i < 2; i++) vtytest::elapse(VTY_FAIL_HOLD);
    EXPECT_EQ(guess.take(), "\r\nPassword: \r\nPassword: ");
    close(guess.fd);
    guess.fd = -1;
    vtytest::pump();
    EXPECT_EQ(guess.session(), nullptr);
    Peer next;
    connect_from(s, next, "10.0.0.2");
    Peer elsewhere;
    connect_from(s, elsewhere, "10.0.0.3");
    EXPECT_EQ(elsewhere.take(), greeting);
    if (wait) {
      // One that leaves while waiting is closed then, not at the wait's end.
      Peer leaver;
      connect_from(s, leaver, "10.0.0.2");
      ASSERT_NE(leaver.session(), nullptr);
      close(leaver.fd);
      leaver.fd = -1;
      vtytest::pump();
      EXPECT_EQ(leaver.session(), nullptr);
      // The wait runs from the last failure, whose answer was held.
      vtytest::elapse(wait - VTY_FAIL_HOLD - 1);
      EXPECT_EQ(next.take(), "");
      vtytest::elapse(1);
    }
    EXPECT_EQ(next.take(), greeting);
    guess.fd = next.fd;
    guess.server = next.server;
    next.fd = -1;
  }
  // A good login clears the source: its next session is greeted at once, and
  // three more failures start from the first wait again. The wait came on
  // top of the login deadline.
  Peer &good = guess;
  vtytest::elapse(VTY_AUTH_DEADLINE - 1);
  good.send("pw\r\n");
  ASSERT_NE(good.session(), nullptr);
  EXPECT_EQ(good.session()->node, VIEW_NODE);
  Peer after;
  connect_from(s, after, "10.0.0.2");
  EXPECT_EQ(after.take(), greeting);
  after.send("x\r\ny\r\nz\r\n");
  for (int i = 0; i < 3; i++) vtytest::elapse(VTY_FAIL_HOLD);
  EXPECT_TRUE(after.closed());
  EXPECT_EQ(vty_source_wait("10.0.0.2"), static_cast<uint32_t>(VTY_WAIT_FIRST - VTY_FAIL_HOLD));

  // The table of sources is bounded; the newest sources keep their waits.
  auto numbered = [](int i) { return "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  for (int i = 0; i < 4 * VTY_WAIT_SOURCES; i++)
    for (int n = 0; n < 3; n++) vty_source_failed(numbered(i).c_str());
  EXPECT_EQ(vty_source_wait(numbered(4 * VTY_WAIT_SOURCES - 1).c_str()), static_cast<uint32_t>(VTY_WAIT_FIRST));
  EXPECT_EQ(vty_source_wait(numbered(0).c_str()), 0u);
}

// What a source's standing is made of: marks that saturate and halve each
// VTY_MARK_HALVING, for the address and its /24, and good logins remembered for VTY_GOOD_DAYS, the latest
// VTY_GOOD_SOURCES of them.
TEST_F(Vty, MarksFadeAndGoodLoginsAreRememberedForAWhile) {
  const char *from = "10.2.0.1";
  for (int i = 0; i < 300; i++) vty_source_failed(from);
  EXPECT_EQ(vty_source_marks(from), 255u);
  for (uint32_t left : {127u, 63u, 31u, 15u, 7u, 3u, 1u, 0u}) {
    vtytest::elapse(VTY_MARK_HALVING);
    EXPECT_EQ(vty_source_marks(from), left);
  }
  EXPECT_EQ(vty_source_marks("10.2.0.2"), 0u);
  vty_source_failed("10.2.0.2");
  EXPECT_EQ(vty_prefix_marks(from), 1u);
  EXPECT_EQ(vty_source_marks(from), 0u);
  EXPECT_EQ(vty_prefix_marks("10.2.1.1"), 0u);

  vty_source_cleared(from);
  EXPECT_TRUE(vty_source_known(from));
  EXPECT_FALSE(vty_source_known("10.2.0.2"));
  vtytest::elapse(VTY_GOOD_DAYS * 86400 - 1);
  EXPECT_TRUE(vty_source_known(from));
  vtytest::elapse(1);
  EXPECT_FALSE(vty_source_known(from));

  // A full table forgets the oldest login; logging in again renews one.
  auto numbered = [](int i) { return "10.3." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
  for (int i = 0; i < VTY_GOOD_SOURCES; i++) {
    vty_source_cleared(numbered(i).c_str());
    vtytest::elapse(1);
  }
  vty_source_cleared(numbered(0).c_str());
  vty_source_cleared(numbered(VTY_GOOD_SOURCES).c_str());
  EXPECT_TRUE(vty_source_known(numbered(0).c_str()));
  EXPECT_FALSE(vty_source_known(numbered(1).c_str()));
  for (int i = 2; i <= VTY_GOOD_SOURCES; i++) EXPECT_TRUE(vty_source_known(numbered(i).c_str())) << i;
}

// The sketch keeps a mark for every source however many come: with 65,536
// marked once each, every one of them reads marked and few clean addresses
// do. Addresses at random, as consecutive ones would spread better than
// any attacker's; the sketch's seeds fixed, so that the count is the same
// every run (about 1 % is what its width and depth give).
TEST_F(Vty, MarksOfManySourcesAreKeptAndSeldomFallOnOthers) {
  vty_guard_seed(1);
  std::mt19937 random(1);
  auto address = [&random](int net) {
    uint32_t a = static_cast<uint32_t>(random());
    return std::to_string(net) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
  };
  std::vector<std::string> marked_ones, clean_ones;
  for (int i = 0; i < 65536; i++) marked_ones.push_back(address(20 + i % 2));
  for (int i = 0; i < 200000; i++) clean_ones.push_back(address(30));
  const int marked = static_cast<int>(marked_ones.size()), clean = static_cast<int>(clean_ones.size());
  for (const auto &a : marked_ones) vty_source_ended(a.c_str(), VTY_END_PROBE);
  int forgotten = 0, false_marks = 0;
  for (const auto &a : marked_ones) forgotten += vty_source_marks(a.c_str()) == 0;
  for (const auto &a : clean_ones) false_marks += vty_source_marks(a.c_str()) > 0;
  EXPECT_EQ(forgotten, 0);
  EXPECT_LT(false_marks * 100, clean);
  printf("%d of %d clean addresses read marked beside %d marked ones\n", false_marks, clean, marked);
}

// The good logins in their file beside the store: kept across a restart,
// dropped after VTY_GOOD_DAYS, all counted while the clock reads earlier
// than the file's last write; a damaged file reads as empty and a failed
// write keeps them in memory, each with a log line.
TEST_F(Vty, GoodLoginsAreKeptInAFileAcrossRestarts) {
  char folder[] = "/tmp/vty-logins-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string store = std::string(folder) + "/nvram.db", file = std::string(folder) + "/ormel.logins";
  setenv("NVRAM_FILE", store.c_str(), 1);
  FILE *log_file = tmpfile();
  olog_default->file = log_file;
  olog_default->destinations |= OLOG_DEST_FILE;
  auto logged = [log_file](const char *what) {
    fflush(log_file);
    rewind(log_file);
    char b[4096];
    size_t n = fread(b, 1, sizeof b - 1, log_file);
    b[n] = 0;
    return strstr(b, what) != nullptr;
  };
  auto restart = [] {
    vty_guard_reset();
    vty_logins_load();
  };

  restart();
  EXPECT_TRUE(logged("No good logins kept in"));
  vty_source_failed("10.5.0.2");  // a wrong password writes nothing
  EXPECT_TRUE(vty_logins_save());
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  vty_source_cleared("10.5.0.1");
  ASSERT_TRUE(vty_logins_save());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const long now = vtytest::fake_wall_clock(nullptr);
  EXPECT_EQ(testsupport::read_file(file), std::to_string(now) + "\n10.5.0.1 " + std::to_string(now) + "\n");
  restart();
  EXPECT_TRUE(vty_source_known("10.5.0.1"));
  EXPECT_FALSE(vty_source_known("10.5.0.2"));

  // Written by a clock ahead of this one: every entry counts until the
  // clock passes the write, then the 30 days hold again.
  const long ahead = now + 100L * 86400;
  testsupport::write_file(file, std::to_string(ahead) + "\n10.5.0.3 " + std::to_string(ahead - 40L * 86400) + "\n");
  restart();
  EXPECT_TRUE(vty_source_known("10.5.0.3"));
  vtytest::elapse(100 * 86400);
  EXPECT_FALSE(vty_source_known("10.5.0.3"));

  for (const char *damaged :
       {"", "12\n10.5.0.1 5", "12\n10.5.0.1 13\n", "x\n", "12\n10.5.0 5\n", "12\n10.5.0.1 5 6\n"}) {
    SCOPED_TRACE(damaged);
    testsupport::write_file(file, damaged);
    restart();
    EXPECT_FALSE(vty_source_known("10.5.0.1"));
    EXPECT_TRUE(logged("are damaged: none kept"));
  }

  // A file another user owns or could change, or one with a second name,
  // makes nobody known, however well formed; ormel's own file does.
  const std::string second = std::string(folder) + "/second";
  const struct {
    const char *name;
    uid_t owner;
    mode_t mode;
    bool linked, read;
  } planted[] = {{"ormel's own", 0, 0600, false, true},
                 {"another's", 65534, 0600, false, false},
                 {"writable by others", 0, 0666, false, false},
                 {"linked", 0, 0600, true, false}};
  for (const auto &p : planted) {
    SCOPED_TRACE(p.name);
    const std::string t = std::to_string(vtytest::fake_wall_clock(nullptr));
    unlink(file.c_str());
    testsupport::write_file(file, t + "\n10.5.0.5 " + t + "\n");
    ASSERT_EQ(chown(file.c_str(), p.owner, 0), 0);
    ASSERT_EQ(chmod(file.c_str(), p.mode), 0);
    if (p.linked) {
      ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
    }
    restart();
    EXPECT_EQ(vty_source_known("10.5.0.5"), p.read);
    EXPECT_EQ(logged("are not in a file of ormel's alone: none kept"), !p.read);
    unlink(second.c_str());
  }

  // No folder to write in: the login stays known in memory.
  std::string gone = std::string(folder) + "/gone/nvram.db";
  setenv("NVRAM_FILE", gone.c_str(), 1);
  vty_source_cleared("10.5.0.4");
  EXPECT_FALSE(vty_logins_save());
  EXPECT_TRUE(logged("Can't keep the good logins in"));
  EXPECT_TRUE(vty_source_known("10.5.0.4"));

  unsetenv("NVRAM_FILE");
  olog_default->destinations &= ~OLOG_DEST_FILE;
  olog_default->file = nullptr;
  fclose(log_file);
  unlink(file.c_str());
  rmdir(folder);
}

}  // namespace
