// The node table and the records installed into it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/memory.h"

// Indexed by node number. The slots point at records owned by whoever installed them, so freeing
// the vector leaves the records alone.
vector cmdvec;

struct cmd_node auth_node = {AUTH_NODE, "Password: ", 0, nullptr, nullptr};
struct cmd_node view_node = {VIEW_NODE, "%s> ", 0, nullptr, nullptr};
struct cmd_node auth_enable_node = {AUTH_ENABLE_NODE, "Password: ", 0, nullptr, nullptr};
struct cmd_node enable_node = {ENABLE_NODE, "%s# ", 0, nullptr, nullptr};
struct cmd_node config_node = {CONFIG_NODE, "%s(config)# ", 1, nullptr, nullptr};

// The sign test has to come before the cast, because node -1 would otherwise become a huge
// unsigned index.
static struct cmd_node *node_lookup(int node) {
  if (!cmdvec || node < 0) return nullptr;
  return static_cast<struct cmd_node *>(vector_lookup(cmdvec, static_cast<unsigned int>(node)));
}

// A second call frees only the old table. The five node records are static, and install_node gives
// each a new, empty command vector. The nodes go in before cmd_default_init, since install_element
// ends the process when its node is absent.
void cmd_init(int terminal) {
  if (cmdvec) vector_free(cmdvec);
  cmdvec = vector_init(VTY_NODE + 1);
  install_node(&view_node, nullptr);
  install_node(&enable_node, nullptr);
  install_node(&auth_node, nullptr);
  install_node(&auth_enable_node, nullptr);
  install_node(&config_node, config_write_host);
  cmd_default_init(terminal);
}

// Stores the pointer, not a copy, so the record must outlive the table. Installing a record again
// drops its command list, but the commands themselves keep their parsed tokens.
void install_node(struct cmd_node *node, cmd_writer writer) {
  if (!cmdvec) cmdvec = vector_init(VTY_NODE + 1);
  vector_set_index(cmdvec, static_cast<unsigned int>(node->node), node);
  node->writer = writer;
  if (node->commands) vector_free(node->commands);
  node->commands = vector_init(1);
}

void install_element(int node, struct cmd_element *cmd) {
  struct cmd_node *cnode = node_lookup(node);
  if (!cnode) {
    fprintf(stderr, "Command node %d doesn't exist, please check it\n", node);
    exit(1);
  }
  // A record shared by several nodes keeps its first parse: the string is
  // the same, and parsing again would only lose the earlier tokens.
  if (!cmd->tokens) {
    vector tokens = cmd_make_descvec(cmd->string, cmd->help);
    // A null command string yields a null vector and a blank one yields an empty vector, so both
    // are tested. Either ends the process.
    if (!tokens || vector_active(tokens) == 0) {
      if (tokens) vector_free(tokens);
      fprintf(stderr, "Command parse error!: %s\n", cmd->string ? cmd->string : "(null)");
      exit(1);
    }
    cmd->tokens = tokens;
    cmd->mandatory_count = cmd_cmdsize(tokens);
  }
  vector_set(cnode->commands, cmd);
}

// qsort passes the addresses of slots, hence the extra indirection. Empty slots compare greater
// than filled ones and collect at the end.
static int compare_commands(const void *a, const void *b) {
  const struct cmd_element *x = *static_cast<const struct cmd_element *const *>(a);
  const struct cmd_element *y = *static_cast<const struct cmd_element *const *>(b);
  if (!x || !y) return (x == nullptr) - (y == nullptr);
  return strcmp(x->string, y->string);
}

static int compare_choices(const void *a, const void *b) {
  const struct cmd_desc *x = *static_cast<const struct cmd_desc *const *>(a);
  const struct cmd_desc *y = *static_cast<const struct cmd_desc *const *>(b);
  if (!x || !y) return (x == nullptr) - (y == nullptr);
  return strcmp(x->token, y->token);
}

// Orders each node's commands by their strings, then the choices in the last position of each
// command: a command ending in (b|a) then lists a before b. Choices in earlier positions keep the
// order they were written in.
void sort_node(void) {
  if (!cmdvec) return;
  for (unsigned int i = 0; i < vector_active(cmdvec); i++) {
    struct cmd_node *cnode = static_cast<struct cmd_node *>(vector_slot(cmdvec, i));
    if (!cnode || !cnode->commands) continue;
    vector cmds = cnode->commands;
    qsort(cmds->slots, vector_active(cmds), sizeof(void *), compare_commands);
    for (unsigned int j = 0; j < vector_active(cmds); j++) {
      struct cmd_element *cmd = static_cast<struct cmd_element *>(vector_slot(cmds, j));
      if (!cmd || !cmd->tokens || vector_active(cmd->tokens) == 0) continue;
      vector last = static_cast<vector>(vector_slot(cmd->tokens, vector_active(cmd->tokens) - 1));
      if (last) qsort(last->slots, vector_active(last), sizeof(void *), compare_choices);
    }
  }
}

// The result may be a format: "%s# " needs one string argument, while "Password: " takes none. An
// unknown node gives an empty string, not null.
const char *cmd_prompt(int node) {
  struct cmd_node *cnode = node_lookup(node);
  return cnode ? cnode->prompt : "";
}

// Works on the table passed in, not on cmdvec. The result is the node's live vector, which a later
// install_node for that node frees.
vector cmd_node_vector(vector table, int node) {
  if (!table || node < 0) return nullptr;
  struct cmd_node *cnode = static_cast<struct cmd_node *>(vector_lookup(table, static_cast<unsigned int>(node)));
  return cnode ? cnode->commands : nullptr;
}
