// The page writer's kinds through a sample node page of the test's own:
// lines in their own formats beside the labelled layout, a stop when a key
// equals a word, rows shown while a key equals or does not equal one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/core/checks.h"
#include "cli/core/page.h"
#include "tests/cli/cli_fixture.h"

namespace {

constexpr cli_map_entry on_names[] = {{"1", "on"}};
const cli_page_row rows[] = {
    cli_page_format({cli_page_kind::TEXT, nullptr, nullptr, {}, nullptr, nullptr}, "service relay%s"),
    {cli_page_kind::STOP_IF, nullptr, "relay_mode", {}, nullptr, "disable"},
    cli_page_format({cli_page_kind::VALUE, nullptr, "relay_mode", {}, nullptr, nullptr}, " relay mode %s%s"),
    cli_page_format({cli_page_kind::VALUE, nullptr, "local_port", {}, "relay_mode", "server"}, " listen port %s%s"),
    cli_page_unless(
        cli_page_format({cli_page_kind::VALUE, nullptr, "server_ip", {}, "relay_mode", "server"}, " server ip %s%s")),
    cli_page_format({cli_page_kind::MASKED, nullptr, "community", {}, nullptr, nullptr}, " RO Community %s%s"),
    cli_page_format(
        {cli_page_kind::MAPPED, nullptr, "remote", {on_names, CLI_COUNT(on_names), "off"}, nullptr, nullptr},
        " remote %s%s"),
    // The labelled layout beside them, and a stop of the other sense.
    {cli_page_kind::VALUE, "Name", "name", {}, nullptr, nullptr},
    {cli_page_kind::STOP_UNLESS, nullptr, "more", {}, nullptr, "1"},
    cli_page_format({cli_page_kind::TEXT, nullptr, nullptr, {}, nullptr, nullptr}, " end%s"),
};

TEST(PageKinds, OwnFormatsStopsAndNegatedConditions) {
  const std::string name = "  " + std::string("Name") + std::string(21, ' ') + ":";
  struct {
    std::vector<std::pair<const char *, const char *>> stored;
    std::string page;
  } cases[] = {
      // Unset mode: no stop, an empty mode, the rows for "not server".
      {{}, "service relay\r\n relay mode \r\n server ip \r\n RO Community \r\n remote off\r\n" + name + "\r\n"},
      {{{"relay_mode", "disable"}, {"server_ip", "10.0.0.1"}}, "service relay\r\n"},
      {{{"relay_mode", "server"}, {"local_port", "4001"}, {"server_ip", "10.0.0.1"}, {"more", "1"}},
       "service relay\r\n relay mode server\r\n listen port 4001\r\n RO Community \r\n remote off\r\n" + name +
           "\r\n end\r\n"},
      // Values are data, never formats; a secret shows as the mask.
      {{{"relay_mode", "client"}, {"server_ip", "%s%n"}, {"community", "public9"}, {"remote", "1"}, {"name", "%d"}},
       "service relay\r\n relay mode client\r\n server ip %s%n\r\n RO Community " CLI_MASK "\r\n remote on\r\n" + name +
           "%d\r\n"},
  };
  for (const auto &c : cases) {
    clitest::Store store;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(ENABLE_NODE);
    cli_page_print(s.vty(), rows, CLI_COUNT(rows), ':');
    std::string shown = s.out();
    EXPECT_EQ(shown, c.page);
    EXPECT_EQ(shown.find("public9"), std::string::npos);
  }
}

}  // namespace
