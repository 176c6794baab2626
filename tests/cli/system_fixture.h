// The whole configuration tree in the test process, and the help check of
// a module's records.
#ifndef TESTS_CLI_SYSTEM_FIXTURE_H
#define TESTS_CLI_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "cli/core/installer.h"
#include "shell/command.h"
#include "shell/vector.h"

namespace clitest {

inline void install_tree() {
  cmd_init(1);
  ormel_vty_tolvek_init();
  sort_node();
}

// Every word of every record in `node` whose string starts with one of
// `heads` has a help line of its own, choices included.
inline void expect_help_for_every_word(int node, std::initializer_list<const char *> heads) {
  vector records = cmd_node_vector(cmdvec, node);
  ASSERT_TRUE(records);
  unsigned checked = 0;
  for (unsigned i = 0; i < vector_active(records); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(records, i));
    if (!cmd) continue;
    bool ours = false;
    for (const char *h : heads) ours |= std::string(cmd->string).rfind(h, 0) == 0;
    if (!ours) continue;
    checked++;
    for (unsigned w = 0; w < vector_active(cmd->tokens); w++) {
      auto choices = static_cast<vector>(vector_slot(cmd->tokens, w));
      for (unsigned c = 0; c < vector_active(choices); c++) {
        auto *d = static_cast<cmd_desc *>(vector_slot(choices, c));
        EXPECT_TRUE(d->help_line && *d->help_line) << cmd->string << ": " << d->token;
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace clitest

#endif
