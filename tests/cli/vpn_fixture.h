// What the VPN modules' tests share: a record of a node called by its
// command string with words the parser would not let through, as another
// caller of the handler could pass them, and a table line printed by the
// C library from the table's own format.
#ifndef TESTS_CLI_VPN_FIXTURE_H
#define TESTS_CLI_VPN_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/vector.h"
#include "tests/cli/cli_fixture.h"

namespace clitest {

inline cmd_element *record_of(int node, const char *string) {
  vector v = cmd_node_vector(cmdvec, node);
  for (unsigned i = 0; v && i < vector_active(v); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(v, i));
    if (cmd && strcmp(cmd->string, string) == 0) return cmd;
  }
  return nullptr;
}

// A record run past the parser on a fresh store holding `stored`: its
// result, its output and the store's writes.
struct DirectCase {
  std::vector<std::pair<const char *, const char *>> stored;
  const char *string;
  std::vector<const char *> argv;
  int result;
  const char *out;
  std::vector<std::string> writes;
};

inline void expect_direct(int node, const std::vector<DirectCase> &cases) {
  for (const auto &c : cases) {
    cmd_element *cmd = record_of(node, c.string);
    ASSERT_TRUE(cmd) << c.string;
    Store fresh;
    for (const auto &kv : c.stored) Store::preset(kv.first, kv.second);
    Session s(node);
    std::vector<const char *> argv = c.argv;
    EXPECT_EQ(cmd->handler(cmd, s.vty(), static_cast<int>(argv.size()), argv.data()), c.result) << c.string;
    EXPECT_EQ(s.out(), c.out) << c.string;
    EXPECT_EQ(journal(), c.writes) << c.string;
  }
}

// The format's last "%s" is the session newline.
template <typename... A>
std::string table_line(const char *format, A... a) {
  char b[1024];
  snprintf(b, sizeof b, format, a..., "\r\n");
  return b;
}

}  // namespace clitest

#endif
