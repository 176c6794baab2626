// "write file" and "write nvram" in a session inside the sandbox: the
// messages, the order of the streamed output, and the committed store.
#include "shell/command_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/nvram/nvram.h"
#include "tests/shell/vty_fixture.h"

using testsupport::read_file;
using testsupport::write_file;
using vtytest::Peer;

namespace {

class WriteCommands : public ::testing::Test {
 protected:
  vtytest::Session s;
  Peer p;
  void SetUp() override {
    REQUIRE_SANDBOX();
    if (host.name) ofree(MEM_MISC, host.name);
    host.name = ostrdup(MEM_MISC, "r1");
    s.login(p);
    p.send("enable\r\n");
    p.take();
  }
  void TearDown() override {
    host_config_set(nullptr);
    if (m_tolvek_cli_cfg_root) cfg_tree_free(m_tolvek_cli_cfg_root);
    m_tolvek_cli_cfg_root = nullptr;
  }
  std::string until_prompt(const std::string &prompt = "r1# ") {
    std::string out;
    for (int i = 0; i < 2000; i++) {
      out += p.take();
      if (out.size() >= prompt.size() && out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0) break;
      usleep(5000);
    }
    return out;
  }
};

TEST_F(WriteCommands, WriteFile) {
  // No start-up file was read: nothing to save to.
  p.send("write file\r\n");
  EXPECT_EQ(until_prompt(), "write file\r\nCan't save to configuration file, using torsh.\r\nr1# ");
  // With a start-up file but no configuration tree: no output at all.
  host_config_set("/etc/ormel.conf");
  for (const char *command : {"write file", "write"}) {
    p.send(std::string(command) + "\r\n");
    EXPECT_EQ(until_prompt(), std::string(command) + "\r\nr1# ");
  }
  // On the router /etc is /tmp/etc: the saved and the shown file are one.
  ASSERT_EQ(unlink("/etc/tolvek.cfg") == 0 || errno == ENOENT, true);
  ASSERT_EQ(symlink(TOLVEK_CFG_SAVE_PATH, TOLVEK_CFG_SHOW_PATH), 0);
  ASSERT_TRUE(write_file("/tmp/etc/seed.cfg", "wan proto dhcp\nlan ip 192.168.2.1\n"));
  m_tolvek_cli_cfg_root = imports_cfg("/tmp/etc/seed.cfg", 17);
  ASSERT_NE(m_tolvek_cli_cfg_root, nullptr);
  p.send("write file\r\n");
  std::string out = until_prompt();
  std::string saved = read_file(TOLVEK_CFG_SAVE_PATH);
  ASSERT_FALSE(saved.empty());
  std::string shown;
  for (char c : saved) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  if (saved.back() != '\n') shown += "\r\n";
  // Some editions of "more" put a file-name banner first.
  const std::string head = "write file\r\nConfiguration saved  \r\n";
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  ASSERT_GE(out.size(), shown.size() + 4);
  EXPECT_EQ(out.substr(out.size() - shown.size() - 4), shown + "r1# ") << out;
}

TEST_F(WriteCommands, WriteNvramPrintsItsLineBeforeTheCommitRuns) {
  // The store tool behind a wrapper that says when it runs.
  std::string tool = testsupport::build_path("platform/nvram/nvram");
  ASSERT_TRUE(write_file("/usr/sbin/nvram", "#!/bin/sh\necho \"running nvram $*\"\nexec " + tool + " \"$@\"\n"));
  ASSERT_EQ(chmod("/usr/sbin/nvram", 0755), 0);
  std::string store = getenv("NVRAM_FILE");
  ASSERT_EQ(nvram_set("lan_ipaddr", "192.168.2.1"), 0);
  unlink((store + ".committed").c_str());
  p.send("write nvram\r\n");
  EXPECT_EQ(until_prompt(), "write nvram\r\nsaved to nvram\r\nrunning nvram commit\r\nr1# ");
  struct stat st;
  ASSERT_EQ(stat((store + ".committed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file(store + ".committed").find("192.168.2.1"), std::string::npos);
  // Without the program: the line, then the prompt at once.
  unlink("/usr/sbin/nvram");
  p.send("write nvram\r\n");
  EXPECT_EQ(until_prompt(), "write nvram\r\nsaved to nvram\r\nr1# ");
}

}  // namespace
