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
  auto d = vtydaemon::start({{"ORMEL_TEST_PASSWORD", "pw"},
                             {"ORMEL_TEST_SECRET_RECORD", "1"},
                             {"NVRAM_FILE", "/tmp/nvram.db"}});
  ASSERT_TRUE(d);
  PtyTerminal t({"telnet", "127.0.0.1", std::to_string(vtydaemon::kPort)});
  ASSERT_TRUE(t.expect("Password: ")) << t.screen();
  t.type_line("pw");
  ASSERT_TRUE(t.expect("> "));
  t.type_line("enable");
  ASSERT_TRUE(t.expect("# "));
  t.type_line("configure terminal");
  ASSERT_TRUE(t.expect("(config)# "));
  t.type_line("hostname before-secret");
  ASSERT_TRUE(t.expect("before-secret(config)# "));
  t.type_line("test secret Swordfish1");
  ASSERT_TRUE(t.expect("before-secret(config)# "));
  t.type_line("test secret Swordfish2 stray");
  ASSERT_TRUE(t.expect("% Unknown command."));
  ASSERT_TRUE(t.expect("before-secret(config)# "));
  t.type_line("hostname after-secret");
  ASSERT_TRUE(t.expect("after-secret(config)# "));
  t.type_line("show history");
  ASSERT_TRUE(t.expect("after-secret(config)# "));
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
