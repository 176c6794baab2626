// The whole configuration tree over a fresh store, runners of line tables
// that check the store's writes in order and the web-server restarts after
// them, and the help and secret checks of a module's records.
#ifndef TESTS_CLI_SYSTEM_FIXTURE_H
#define TESTS_CLI_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cli/core/installer.h"
#include "shell/command.h"
#include "shell/vector.h"
#include "tests/cli/cli_fixture.h"

namespace clitest {

inline void install_tree() {
  cmd_init(1);
  ormel_vty_tolvek_init();
  sort_node();
}

class Tree : public ::testing::Test {
 protected:
  Tree() { install_tree(); }
  Store store;
};

inline void expect_rows(int node, const std::vector<LineCase> &cases) {
  for (const auto &c : cases) {
    Store fresh;
    for (const auto &kv : c.stored) Store::preset(kv.first, kv.second);
    Session s(node);
    EXPECT_EQ(s.run(c.line), c.result) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
    EXPECT_EQ(journal(), c.writes.lines()) << c.line;
    ASSERT_EQ(run_calls.size(), c.writes.size()) << c.line;
    for (size_t i = 0; i < run_calls.size(); i++) {
      EXPECT_EQ(run_calls[i].words, "service httpd restart") << c.line;
      EXPECT_EQ(run_calls[i].journal_lines, i + 1) << c.line;
    }
  }
}

// Every word of every record in `node` whose string starts with one of
// `heads` (every record when there are none) has a help line of its own,
// choices included; returns how many records were looked at.
inline unsigned help_lines_checked(int node, std::initializer_list<const char *> heads) {
  vector records = cmd_node_vector(cmdvec, node);
  EXPECT_TRUE(records);
  if (!records) return 0;
  unsigned checked = 0;
  for (unsigned i = 0; i < vector_active(records); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(records, i));
    if (!cmd) continue;
    bool ours = heads.size() == 0;
    for (const char *h : heads) ours |= std::string(cmd->string).rfind(h, 0) == 0;
    if (!ours) continue;
    checked++;
    for (unsigned w = 0; w < vector_active(cmd->tokens); w++) {
      auto choices = static_cast<vector>(vector_slot(cmd->tokens, w));
      for (unsigned c = 0; c < vector_active(choices); c++) {
        auto *d = static_cast<cmd_desc *>(vector_slot(choices, c));
        if (!d) continue;
        EXPECT_TRUE(d->help_line && *d->help_line) << cmd->string << ": " << d->token;
      }
    }
  }
  return checked;
}

// Every record of the node; at least `least` of them.
inline void expect_help_lines(int node, unsigned least) { EXPECT_GE(help_lines_checked(node, {}), least); }

inline void expect_help_for_every_word(int node, std::initializer_list<const char *> heads) {
  EXPECT_GT(help_lines_checked(node, heads), 0u);
}

// The store's journal holds `marked` in order; a leading "~" marks a raw
// store write, which restarts nothing, and every other write is followed by
// its one web-server restart.
inline void expect_marked_writes(const std::vector<std::string> &marked, const std::string &where) {
  std::vector<std::string> writes;
  std::vector<size_t> restarts_after;
  for (const auto &w : marked) {
    writes.push_back(w[0] == '~' ? w.substr(1) : w);
    if (w[0] != '~') restarts_after.push_back(writes.size());
  }
  EXPECT_EQ(journal(), writes) << where;
  std::vector<size_t> seen;
  for (const auto &r : run_calls) {
    EXPECT_EQ(r.words, "service httpd restart") << where;
    seen.push_back(r.journal_lines);
  }
  EXPECT_EQ(seen, restarts_after) << where;
}

// Whether each line, run in its node, succeeds and counts as carrying a
// secret.
struct SecretCase {
  int node;
  const char *line;
  bool secret;
};
inline void expect_secret_lines(const std::vector<SecretCase> &cases) {
  for (const auto &c : cases) {
    Session s(c.node);
    vector words = cmd_make_strvec(c.line);
    struct cmd_element *matched = nullptr;
    EXPECT_EQ(cmd_execute_command(words, s.vty(), &matched), CMD_RESULT_OK) << c.line;
    EXPECT_EQ(cmd_line_has_secret(words, s.vty(), matched), c.secret ? 1 : 0) << c.line;
    cmd_free_strvec(words);
  }
}

}  // namespace clitest

namespace systemtest = clitest;

#endif
