// ormel in the sandbox for the telnet tests: started on a loopback port
// with a start-up file that sets the terminal password "pw" and a store of
// its own, and a session logged in and taken to the configuration node.
#ifndef TESTS_CLI_ORMEL_DAEMON_H
#define TESTS_CLI_ORMEL_DAEMON_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/pty_terminal.h"
#include "tests/support/support.h"

namespace clitest {

// Null when it ended before taking a connection on its port.
inline std::unique_ptr<testsupport::Child> start_ormel(int port, const std::string &store = "/tmp/nvram.db") {
  testsupport::write_file("/tmp/ormel.conf", "password pw\n");
  auto d = std::make_unique<testsupport::Child>(
      std::vector<std::string>{testsupport::build_path("routemgr/ormel"), "-f", "/tmp/ormel.conf", "-P",
                               std::to_string(port), "--pid_file", "/tmp/ormel.pid"},
      testsupport::Env{{"NVRAM_FILE", store}});
  return d->wait_listening(port) ? std::move(d) : nullptr;
}

// Logged in with the password "pw" and privileged; unless `paged`, long
// output no longer stops at the more prompt.
inline void log_in(testsupport::PtyTerminal &t, bool paged = false) {
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.expect("Password: ")) << t.screen();
  std::vector<std::pair<const char *, const char *>> steps = {{"pw", "> "}, {"enable", "# "}};
  if (!paged) steps.push_back({"terminal length 0", "# "});
  for (const auto &s : steps) {
    t.type_line(s.first);
    ASSERT_TRUE(t.expect(s.second)) << s.first << "\n" << t.screen();
  }
}

// Logged in, privileged, in the configuration node as r1.
inline void configure(testsupport::PtyTerminal &t, bool paged = false) {
  log_in(t, paged);
  if (::testing::Test::HasFatalFailure()) return;
  t.type_line("configure terminal");
  ASSERT_TRUE(t.expect("(config)# "));
  t.type_line("hostname r1");
  ASSERT_TRUE(t.expect("r1(config)# ")) << t.screen();
}

}  // namespace clitest

#endif
