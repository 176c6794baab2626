// The start-up configuration file (which file, the ".sav" restore, strict
// execution that stops at a failing line) and the terminal session
// commands with the "line vty" writer, over socketpair sessions.
#include "shell/vty_config.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "shell/access_list.h"
#include "tests/shell/vty_fixture.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using vtytest::Peer;

namespace {

// Exercises the shell through its process-wide settings: a test writes a file or types lines, then
// checks the host name, the default timeout, the login flag and the access-class name, along with
// the text sent back. As these settings outlive a test, both fixtures put them back in TearDown,
// so that no test depends on the order of the run. Start-up cases go through vty_read_config in a
// temporary directory, while terminal cases type into a Peer and read its output with take(). Idle
// time is simulated by moving vtytest::fake_now forward, not by waiting.
std::string drain(struct vty *vty) {
  std::string out;
  // Takes the bytes from sp up to end in each block, in list order; whatever lies before sp is
  // left out.
  for (buffer_data *d = vty->obuf->head; d; d = d->next)
    out.append(reinterpret_cast<char *>(d->data) + d->sp, d->end - d->sp);
  buffer_reset(vty->obuf);
  return out;
}

class StartupFile : public ::testing::Test {
 protected:
  vtytest::Session s;
  TempDir dir;
  // TearDown must return here before the fixture's members are destroyed, since dir is the working
  // directory until then.
  char old_cwd[4096] = {};
  void SetUp() override {
    access_list_init();
    sort_node();
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    // From here on bare names such as "my.conf" and "ormel.conf" resolve inside dir, not where the
    // test binary was started.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    set(&host.name, nullptr);
    set(&host.config_file, nullptr);
  }
  void TearDown() override {
    // ADD_FAILURE records the error without returning, so the resets below still run for the next
    // test.
    if (chdir(old_cwd) != 0) ADD_FAILURE();
    set(&host.name, nullptr);
    set(&host.config_file, nullptr);
    access_list_reset();
    vty_timeout_default = 600;
    vty_login_disabled = 0;
    // Freed under the memory type MEM_VTY, unlike the host strings, which use MEM_MISC. The
    // pointer is cleared so that the next test neither reads nor frees the old name.
    if (vty_access_class_name) ofree(MEM_VTY, vty_access_class_name);
    vty_access_class_name = nullptr;
  }
  // The slot owns its string: the old one is freed and a new one duplicated under the same memory
  // type, so a slot must hold null or a MEM_MISC string, not a literal. A null v just clears it.
  static void set(char **slot, const char *v) {
    if (*slot) ofree(MEM_MISC, *slot);
    *slot = v ? ostrdup(MEM_MISC, v) : nullptr;
  }
  // Reads the start-up file as main does; what it printed to stderr.
  static void read_config_raw(const char *f, const char *fallback) {
    vty_read_config(const_cast<char *>(f), const_cast<char *>("ormel.conf"), const_cast<char *>(fallback));
  }
  // Fits only calls that return. EXPECT_EXIT collects the child's stderr by itself, so the cases
  // that end the process use read_config_raw instead.
  std::string read_config(const char *f, const char *fallback) {
    testing::internal::CaptureStderr();
    vty_read_config(const_cast<char *>(f), const_cast<char *>("ormel.conf"), const_cast<char *>(fallback));
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(StartupFile, ChoiceOrderAndBackupRestore) {
  std::string fallback = dir.file("etc-ormel.conf");
  struct Case {
    const char *name;
    const char *dash_f;       // -f, or null
    // Rows with fewer than three files leave null names at the end, which the creating loop skips.
    const char *files[3][2];  // name and contents to create
    const char *expect_host;  // the host name the executed file set
    const char *expect_path;  // host config_file (relative: in dir)
    bool warning;
  };
  const Case cases[] = {
      {"-f relative",
       "my.conf",
       {{"my.conf", "hostname fromf\n"}, {"ormel.conf", "hostname wrong\n"}},
       "fromf",
       "my.conf",
       false},
      {"-f restored from .sav", "my.conf", {{"my.conf.sav", "hostname fromsav\n"}}, "fromsav", "my.conf", true},
      {"working dir first",
       nullptr,
       {{"ormel.conf", "hostname cwd\n"}, {"etc-ormel.conf", "bogus\n"}},
       "cwd",
       "ormel.conf",
       false},
      // The fallback holds a failing line: it must not be looked at.
      {"working dir .sav before fallback",
       nullptr,
       {{"ormel.conf.sav", "hostname cwdsav\n"}, {"etc-ormel.conf", "bogus\n"}},
       "cwdsav",
       "ormel.conf",
       true},
      {"fallback", nullptr, {{"etc-ormel.conf", "hostname etc\n"}}, "etc", "etc-ormel.conf", false},
      {"fallback .sav", nullptr, {{"etc-ormel.conf.sav", "hostname etcsav\n"}}, "etcsav", "etc-ormel.conf", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the row before would change the choice: the "ormel.conf" restored from its
    // ".sav" would be found ahead of the fallback in the next row. Most of the names don't exist,
    // so the result of unlink is ignored.
    for (const char *n :
         {"my.conf", "my.conf.sav", "ormel.conf", "ormel.conf.sav", "etc-ormel.conf", "etc-ormel.conf.sav"})
      unlink(dir.file(n).c_str());
    for (const auto &f : c.files)
      if (f[0]) {
        ASSERT_TRUE(write_file(dir.file(f[0]), f[1]));
      }
    std::string err = read_config(c.dash_f, fallback.c_str());
    EXPECT_EQ(err, c.warning ? "WARNING: using backup configuration file!\n" : "");
    ASSERT_NE(host.name, nullptr);
    // host.name is not cleared between rows, but every row expects a different name, so a file
    // that was not executed shows up here.
    EXPECT_STREQ(host.name, c.expect_host);
    ASSERT_NE(host.config_file, nullptr);
    EXPECT_EQ(host.config_file, dir.file(c.expect_path));
    if (c.warning) {
      // Restored as a file of its own; the temporary name is gone.
      EXPECT_EQ(read_file(dir.file(c.expect_path)), read_file(dir.file(std::string(c.expect_path) + ".sav")));
      // Only the output is compared, because grep -c prints 0 but exits with a failure status when
      // nothing matches.
      EXPECT_EQ(testsupport::run({"/bin/sh", "-c", "ls " + dir.path() + " | grep -c XXXXXX"}).out, "0\n");
    }
  }
}

TEST_F(StartupFile, NoFileEndsTheProcess) {
  std::string fallback = dir.file("none.conf");
  // The exit happens in a child process, so the test itself goes on. With -f the message names
  // that file, although the fallback is missing too.
  EXPECT_EXIT(read_config_raw("missing.conf", fallback.c_str()), testing::ExitedWithCode(1),
              "^can't open configuration file \\[missing.conf\\]\n$");
  // Without -f the message names the fallback, the last place tried, and not "ormel.conf".
  EXPECT_EXIT(read_config_raw(nullptr, fallback.c_str()), testing::ExitedWithCode(1),
              "^can't open configuration file \\[" + fallback + "\\]\n$");
}

TEST_F(StartupFile, FailingLineStopsStartUp) {
  struct Case {
    const char *file;
    const char *stderr_text;
  };
  const Case cases[] = {
      {"hostname ok\nbogus line\nhostname never\n",
       "^There is no such command.\nError occured during reading below line.\nbogus line\n\n$"},
      // Incomplete: only the second message.
      {"line vty\nhostname\n", "^Error occured during reading below line.\nhostname\n\n$"},
      // Strict matching: an abbreviation is no command.
      {"hostn r1\n", "^There is no such command.\nError occured during reading below line.\nhostn r1\n\n$"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(write_file(dir.file("bad.conf"), c.file));
    // Whatever the child sets is lost with it, so that "hostname ok" took effect can't be seen
    // from here; the second half therefore runs the lines in this process.
    EXPECT_EXIT(read_config_raw("bad.conf", "unused"), testing::ExitedWithCode(1), c.stderr_text) << c.file;
  }
  // The lines before the failing one took effect.
  struct vty *v = vty_new();
  v->fd = -1;
  v->node = CONFIG_NODE;
  // 34 is 12 + 6 + 15 characters plus the closing NUL. Reading stops at the second line, so the
  // NUL is never taken for a line.
  FILE *fp = fmemopen(const_cast<char *>("hostname ok\nbogus\nhostname never\n"), 34, "r");
  EXPECT_EQ(vty_config_lines(v, fp), CMD_RESULT_NO_MATCH);
  // The buffer still holds the failing line with its own newline.
  EXPECT_STREQ(v->buf, "bogus\n");
  EXPECT_STREQ(host.name, "ok");
  fclose(fp);
  vty_close(v);
}

TEST_F(StartupFile, LineVtySettingsApplyToLaterSessionsAndAreWritten) {
  ASSERT_TRUE(write_file(dir.file("t.conf"),
                         "hostname r1\naccess-list 5 permit any\nline vty\n exec-timeout 5\n access-class 5\n"
                         " no login\nhostname r2\n"));
  EXPECT_EQ(read_config("t.conf", "unused"), "");
  // A configuration-node line after the "line vty" block ran there.
  EXPECT_STREQ(host.name, "r2");
  // 5 minutes without seconds: 5 * 60 = 300.
  EXPECT_EQ(vty_timeout_default, 300u);
  EXPECT_TRUE(vty_login_disabled);

  Peer p;
  s.connect(p);
  p.take();
  // 299 s of the 300 leave the session open; 2 more make 301 and end it.
  vtytest::fake_now.tv_sec += 299;
  EXPECT_FALSE(p.closed());
  vtytest::fake_now.tv_sec += 2;
  EXPECT_EQ(p.take(), "\r\nVty connection is timed out.\r\n");
  EXPECT_TRUE(p.closed());

  struct vty *v = vty_new();
  v->fd = -1;
  vty_config_write(v);
  EXPECT_EQ(drain(v), "line vty\r\n access-class 5\r\n exec-timeout 5 0\r\n no login\r\n!\r\n");
  vty_close(v);
}

class SessionCommands : public ::testing::Test {
 protected:
  vtytest::Session s;
  void TearDown() override {
    vty_timeout_default = 600;
    vty_login_disabled = 0;
    if (vty_access_class_name) ofree(MEM_VTY, vty_access_class_name);
    vty_access_class_name = nullptr;
  }
  // Returns the text from "line vty" up to the closing "end", or an empty string without such a
  // section. Output still pending is thrown away first, so that an earlier "line vty" echo can't
  // be found instead.
  std::string line_vty_section(Peer &p) {
    p.take();
    p.send("show running-config\r\n");
    std::string out = p.take();
    size_t at = out.find("line vty\r\n");
    // The search for "end" starts at the section. If it were missing, the length would be huge and
    // substr would stop at the end of the text.
    return at == std::string::npos ? "" : out.substr(at, out.find("end\r\n") - at);
  }
};

TEST_F(SessionCommands, ExecTimeoutForms) {
  Peer p;
  s.login(p);
  p.send("enable\r\nconfigure terminal\r\nline vty\r\n");
  struct Case {
    const char *command;
    uint32_t seconds;
    const char *written;
  };
  // The writer turns seconds back into minutes and a rest: 35791 * 60 + 2147483 = 4294943, which
  // is 71582 * 60 + 23. The default of 600 is not written at all, while 0 differs from it and is
  // written as "0 0".
  const Case cases[] = {
      {"exec-timeout 0 30", 30, " exec-timeout 0 30\r\n"},
      {"exec-timeout 5", 300, " exec-timeout 5 0\r\n"},
      {"exec-timeout 35791 2147483", 35791u * 60 + 2147483u, " exec-timeout 71582 23\r\n"},
      {"exec-timeout 10 0", 600, ""},
      {"no exec-timeout", 0, " exec-timeout 0 0\r\n"},
  };
  for (const Case &c : cases) {
    p.send(std::string(c.command) + "\r\n");
    EXPECT_EQ(vty_timeout_default, c.seconds) << c.command;
    // The command changes the session that typed it as well as the default for later ones.
    EXPECT_EQ(p.session()->timeout, c.seconds) << c.command;
    EXPECT_EQ(line_vty_section(p), std::string("line vty\r\n") + c.written + "!\r\n") << c.command;
  }
  // With no timeout the session stays however long it idles.
  vtytest::fake_now.tv_sec += 100000;
  EXPECT_FALSE(p.closed());
  // The current session's timer restarts with a new value.
  p.send("exec-timeout 0 30\r\n");
  // 31 s is past the new 30 s limit, counted from the command and not from the idle time before
  // it.
  vtytest::fake_now.tv_sec += 31;
  EXPECT_TRUE(p.closed());
}

TEST_F(SessionCommands, AccessClassAndLogin) {
  Peer p;
  s.login(p);
  p.send("enable\r\nconfigure terminal\r\nline vty\r\n");
  p.take();
  p.send("no access-class\r\n");
  EXPECT_EQ(p.take().find("no access-class\r\nAccess-class is not currently applied to vty\r\n"), 0u);
  p.send("access-class mgmt\r\naccess-class other\r\n");
  EXPECT_STREQ(vty_access_class_name, "other");
  p.take();
  // Removing a name other than the one applied gets the same answer as removing from none, and
  // "other" stays.
  p.send("no access-class mgmt\r\n");
  EXPECT_NE(p.take().find("Access-class is not currently applied to vty\r\n"), std::string::npos);
  EXPECT_STREQ(vty_access_class_name, "other");
  p.send("no login\r\n");
  EXPECT_EQ(line_vty_section(p), "line vty\r\n access-class other\r\n no login\r\n!\r\n");
  p.send("no access-class other\r\nlogin\r\n");
  EXPECT_EQ(vty_access_class_name, nullptr);
  EXPECT_EQ(line_vty_section(p), "line vty\r\n!\r\n");
  // "no login" applies to sessions made later: they skip the password.
  p.send("no login\r\n");
  Peer q;
  s.connect(q);
  EXPECT_EQ(q.session()->node, VIEW_NODE);
  p.send("end\r\n");
  EXPECT_EQ(p.session()->node, ENABLE_NODE);
  EXPECT_FALSE(vty_config_locked);
}

TEST_F(SessionCommands, WhoMarksTheLockHolder) {
  Peer a, b;
  s.login(a);
  s.login(b);
  a.send("enable\r\nconfigure terminal\r\n");
  // Drops the login text, so that the comparison below can start at the echo of "who".
  b.take();
  b.send("who\r\n");
  char expect[200];
  snprintf(expect, sizeof expect, "who\r\n*vty[%d] connected from 127.0.0.1.\r\n vty[%d] connected from 127.0.0.1.\r\n",
           a.server, b.server);
  // Only the start is compared, as a prompt follows. The star stands at a, which entered
  // configuration mode, though b is asking.
  EXPECT_EQ(b.take().substr(0, strlen(expect)), expect);
}

TEST_F(SessionCommands, ShowHistoryListsTheRingOldestFirstWithoutTheSlotAtIndex) {
  Peer p;
  s.login(p);
  for (int i = 1; i <= 20; i++) {
    std::string n = std::to_string(i);
    p.send("c" + n + "\r\n");
  }
  p.take();
  p.send("show history\r\n");
  std::string out = p.take();
  // 20 lines: the slot at the index (c1, the oldest) is not printed.
  std::string expect = "show history\r\n";
  for (int i = 2; i <= 20; i++) expect += "  c" + std::to_string(i) + "\r\n";
  EXPECT_EQ(out.substr(0, expect.size()), expect) << out;
  // The line end is part of the search, so "c10" to "c19" don't count as "c1".
  EXPECT_EQ(out.find("  c1\r\n"), std::string::npos);
  // A short history is printed whole.
  Peer q;
  s.login(q);
  q.send("a\r\nb\r\n");
  q.take();
  q.send("show history\r\n");
  // 24 is the echo's 14 characters plus 5 for each of the two lines.
  EXPECT_EQ(q.take().substr(0, 24), "show history\r\n  a\r\n  b\r\n");
}

}  // namespace
