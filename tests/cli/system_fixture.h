// The whole configuration tree over a fresh store, and a runner of line
// tables that checks the store's writes in order and one web-server restart
// right after each.
#ifndef TESTS_CLI_SYSTEM_FIXTURE_H
#define TESTS_CLI_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include "cli/core/installer.h"
#include "tests/cli/cli_fixture.h"

namespace systemtest {

class Tree : public ::testing::Test {
 protected:
  Tree() {
    cmd_init(1);
    ormel_vty_tolvek_init();
    sort_node();
  }
  clitest::Store store;
};

inline void expect_rows(int node, const std::vector<clitest::LineCase> &cases) {
  for (const auto &c : cases) {
    clitest::Store fresh;
    for (const auto &kv : c.stored) clitest::Store::preset(kv.first, kv.second);
    clitest::Session s(node);
    EXPECT_EQ(s.run(c.line), c.result) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
    EXPECT_EQ(clitest::journal(), c.writes) << c.line;
    ASSERT_EQ(clitest::run_calls.size(), c.writes.size()) << c.line;
    for (size_t i = 0; i < clitest::run_calls.size(); i++) {
      EXPECT_EQ(clitest::run_calls[i].words, "service httpd restart") << c.line;
      EXPECT_EQ(clitest::run_calls[i].journal_lines, i + 1) << c.line;
    }
  }
}

// Every word of every record the node holds has a help line, each choice
// of a "(a|b)" word included; at least `least` records are looked at.
inline void expect_help_lines(int node, unsigned least) {
  vector v = cmd_node_vector(cmdvec, node);
  ASSERT_TRUE(v);
  unsigned seen = 0;
  for (unsigned i = 0; i < vector_active(v); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(v, i));
    if (!cmd) continue;
    seen++;
    for (unsigned t = 0; t < vector_active(cmd->tokens); t++) {
      vector choices = static_cast<vector>(vector_slot(cmd->tokens, t));
      for (unsigned k = 0; k < vector_active(choices); k++) {
        auto *d = static_cast<cmd_desc *>(vector_slot(choices, k));
        if (!d) continue;
        EXPECT_TRUE(d->help_line && *d->help_line) << cmd->string << ": " << d->token;
      }
    }
  }
  EXPECT_GE(seen, least);
}

}  // namespace systemtest

#endif
