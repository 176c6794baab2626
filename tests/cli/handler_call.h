// Runs an installed record's handler directly, with words its parser would
// refuse, to reach the checks the handler makes behind the parser.
#ifndef TESTS_CLI_HANDLER_CALL_H
#define TESTS_CLI_HANDLER_CALL_H

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "shell/command.h"
#include "shell/vector.h"
#include "tests/cli/cli_fixture.h"

namespace clitest {

// The record of `node` whose string is `string`, or null.
inline cmd_element *installed_record(int node, const char *string) {
  vector records = cmd_node_vector(cmdvec, node);
  for (unsigned i = 0; records && i < vector_active(records); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(records, i));
    if (cmd && strcmp(cmd->string, string) == 0) return cmd;
  }
  return nullptr;
}

// The handler's result, or -1 (and a failure) when no such record exists.
inline int call_handler(Session &s, const char *string, std::vector<const char *> words) {
  cmd_element *cmd = installed_record(s.vty()->node, string);
  EXPECT_TRUE(cmd) << string;
  if (!cmd) return -1;
  return cmd->handler(cmd, s.vty(), static_cast<int>(words.size()), words.data());
}

// A record's handler called with words its parser would refuse, and the
// refusal it prints.
struct DirectCase {
  const char *record;
  std::vector<const char *> words;
  const char *out;
};
// Each case in a fresh store, from a session in `node`: the handler
// refuses with CMD_RESULT_WARNING and its message, and writes nothing.
inline void expect_direct_refusals(int node, const std::vector<DirectCase> &cases) {
  for (const auto &c : cases) {
    Store fresh;
    Session s(node);
    EXPECT_EQ(call_handler(s, c.record, c.words), CMD_RESULT_WARNING) << c.record;
    EXPECT_EQ(s.out(), c.out) << c.record;
    EXPECT_TRUE(journal().empty()) << c.record;
  }
}

}  // namespace clitest

#endif
