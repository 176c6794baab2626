// A secret typed over telnet stays out of "show history": ormel (through
// the ormel_login driver, with its sample secret row) on a pseudo terminal
// of Debian's inetutils telnet, in the sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cli/core/store.h"
#include "tests/shell/vty_daemon.h"
#include "tests/support/pty_terminal.h"

namespace {

using testsupport::PtyTerminal;

TEST(SecretOverTelnet, ShowHistoryNeverHoldsTheSecret) {
  REQUIRE_SANDBOX();
  auto d = vtydaemon::start(
      {{"ORMEL_TEST_PASSWORD", "pw"}, {"ORMEL_TEST_SECRET_RECORD", "1"}, {"NVRAM_FILE", "/tmp/nvram.db"}});
  ASSERT_TRUE(d);
  PtyTerminal t({"telnet", "127.0.0.1", std::to_string(vtydaemon::kPort)});
  ASSERT_TRUE(t.expect("Password: ")) << t.screen();
  // Each line typed and what shows before the next is typed; the last is
  // "show history", whose output ends at the prompt.
  const struct {
    const char *line;
    std::vector<const char *> shows;
  } steps[] = {
      {"pw", {"> "}},
      {"enable", {"# "}},
      {"configure terminal", {"(config)# "}},
      {"hostname before-secret", {"before-secret(config)# "}},
      {"test secret Swordfish1", {"before-secret(config)# "}},
      {"test secret Swordfish2 stray", {"% Unknown command.", "before-secret(config)# "}},
      {"hostname after-secret", {"after-secret(config)# "}},
      {"show history", {"after-secret(config)# "}},
  };
  for (const auto &step : steps) {
    t.type_line(step.line);
    for (const char *text : step.shows) ASSERT_TRUE(t.expect(text)) << step.line << "\n" << t.screen();
  }
  const std::string shown = t.last();
  EXPECT_NE(shown.find("  hostname before-secret\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  hostname after-secret\r\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Swordfish"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("test secret"), std::string::npos) << shown;
  // The secret line ran and stored the word as typed; the stray one did not.
  setenv("NVRAM_FILE", "/tmp/nvram.db", 1);
  EXPECT_STREQ(cli_nvram_get("test_secret"), "Swordfish1");
}

}  // namespace
