// A command tree for tests: a fresh node table with records made at run
// time, a handler that records its calls, and cleanup that frees every
// parsed token so the sanitizer build sees no leak.
#ifndef TESTS_SHELL_COMMAND_TREE_H
#define TESTS_SHELL_COMMAND_TREE_H

#include <deque>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/memory.h"
#include "shell/vty.h"

namespace cmdtest {

struct Call {
  const cmd_element *self = nullptr;
  std::vector<std::string> argv;
  int calls = 0;
};

inline Call last_call;

inline int record_call(cmd_element *self, vty *, int argc, const char *argv[]) {
  last_call.self = self;
  last_call.argv.assign(argv, argv + argc);
  last_call.calls++;
  return CMD_RESULT_OK;
}

inline void free_tokens(vector tokens) {
  if (!tokens) return;
  for (unsigned i = 0; i < vector_active(tokens); i++) {
    vector choices = static_cast<vector>(vector_slot(tokens, i));
    for (unsigned j = 0; j < vector_active(choices); j++) {
      auto *d = static_cast<cmd_desc *>(vector_slot(choices, j));
      ofree(MEM_STRVEC, const_cast<char *>(d->token));
      if (d->help_line) ofree(MEM_STRVEC, const_cast<char *>(d->help_line));
      ofree(MEM_DESC, d);
    }
    vector_free(choices);
  }
  vector_free(tokens);
}

// Words of a line; "" as the last entry stands for a new word begun.
inline vector words(const std::vector<const char *> &list) {
  vector v = vector_init(1);
  for (unsigned i = 0; i < list.size(); i++)
    vector_set_index(v, i, list[i] && *list[i] ? ostrdup(MEM_STRVEC, list[i]) : nullptr);
  return v;
}

class Tree {
 public:
  // Installs the nodes of cmd_init, emptied, plus every other node number given.
  explicit Tree(std::vector<int> extra = {}) {
    cmd_init(1);
    // The engine tests start from empty nodes, without the shared commands.
    for (unsigned i = 0; i < vector_active(cmdvec); i++) {
      auto *n = static_cast<cmd_node *>(vector_slot(cmdvec, i));
      if (n && n->commands) {
        vector_free(n->commands);
        n->commands = vector_init(1);
      }
    }
    for (int n : extra) {
      nodes_.push_back(cmd_node{n, "%s(test)# ", 1, nullptr, nullptr});
      install_node(&nodes_.back(), nullptr);
    }
    last_call = Call();
  }
  ~Tree() {
    for (auto &r : records_) free_tokens(r.tokens);
    for (unsigned i = 0; i < vector_active(cmdvec); i++) {
      auto *n = static_cast<cmd_node *>(vector_slot(cmdvec, i));
      if (n && n->commands) {
        vector_free(n->commands);
        n->commands = nullptr;
      }
    }
    vector_free(cmdvec);
    cmdvec = nullptr;
  }
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;

  cmd_element *add(int node, const char *string, const char *help = "", cmd_handler handler = record_call) {
    records_.push_back(cmd_element{.string = string, .handler = handler, .help = help});
    install_element(node, &records_.back());
    return &records_.back();
  }

 private:
  std::deque<cmd_node> nodes_;
  std::deque<cmd_element> records_;
};

}  // namespace cmdtest

#endif
