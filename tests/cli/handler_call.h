// Runs an installed record's handler directly, with words its parser would
// refuse, to reach the checks the handler makes behind the parser.
#ifndef TESTS_CLI_HANDLER_CALL_H
#define TESTS_CLI_HANDLER_CALL_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/command.h"
#include "shell/vector.h"
#include "tests/cli/cli_fixture.h"

namespace clitest {

// The record of `node` whose string is exactly `string`, or null.
inline cmd_element *record_of(int node, const char *string) {
  vector records = cmd_node_vector(cmdvec, node);
  for (unsigned i = 0; records && i < vector_active(records); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(records, i));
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
  Writes writes;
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
    EXPECT_EQ(journal(), c.writes.lines()) << c.string;
  }
}

// What one handler run did.
struct HandlerRun {
  int result;
  std::string out;
  std::vector<std::string> writes;
  size_t restarts;
};

// The handler of `node`'s record `string` called with `argv` as the parser
// would pass them, on a fresh store.
inline HandlerRun run_handler(int node, const char *string, std::vector<const char *> argv) {
  cmd_element *cmd = record_of(node, string);
  if (!cmd) {
    ADD_FAILURE() << "no record " << string;
    return {-1, "", {}, 0};
  }
  Store fresh;
  Session s(node);
  int r = cmd->handler(cmd, s.vty(), static_cast<int>(argv.size()), argv.data());
  return {r, s.out(), journal(), run_calls.size()};
}

}  // namespace clitest

#endif
