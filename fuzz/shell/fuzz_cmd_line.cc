// Typed lines against a tree of a few hundred commands: split, execute
// (both filters), complete and describe, with and without a new word begun.
// Every call must give back all the memory it took, and handlers must see
// at most 24 well-formed arguments.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>

#include "shell/command.h"
#include "shell/memory.h"
#include "shell/vty.h"

namespace {

// The parity of the total argument length picks the result, so the executor sees both outcomes:
// "eth0" and "1" make 5 characters and give a warning.
int check_args(cmd_element *, vty *, int argc, const char *argv[]) {
  if (argc < 0 || argc >= CMD_ARGC_MAX) __builtin_trap();
  size_t total = 0;
  for (int i = 0; i < argc; i++) {
    if (!argv[i]) __builtin_trap();
    total += strlen(argv[i]);
  }
  return total % 2 ? CMD_RESULT_WARNING : CMD_RESULT_OK;
}

// Moves the session to another node as a real mode command would, so whoever executes a line has
// to put v.node back before the next call.
int enter_vty(cmd_element *self, vty *v, int argc, const char *argv[]) {
  v->node = VTY_NODE;
  return check_args(self, v, argc, argv);
}

// Never destroyed: the tree lives as long as the process, as in the daemon.
std::deque<std::string> &strings = *new std::deque<std::string>;
// A deque keeps its elements in place when it grows at the end. The tree holds pointers to these
// records, and they point into strings, so a container that relocates its elements would leave
// both dangling.
std::deque<cmd_element> &records = *new std::deque<cmd_element>;
cmd_node vty_node_rec = {VTY_NODE, "%s(config-line)# ", 0, nullptr, nullptr};

void add(int node, const std::string &s, cmd_handler h = check_args) {
  strings.push_back(s);
  records.push_back(cmd_element{
      .string = strings.back().c_str(),
      .handler = h,
      .help = "one\ntwo\nthree\nfour\nfive\nsix\n",
  });
  install_element(node, &records.back());
}

// VTY_NODE is installed before commands are added to it, and sorting comes last, when the tree is
// complete. The 12 shapes times 25 numbers give 300 commands, such as "port7 <1-65535>".
void build_tree() {
  cmd_init(1);
  install_node(&vty_node_rec, nullptr);
  const char *shapes[] = {
      "show item%d",
      "set key%d WORD",
      "no key%d [WORD]",
      "port%d <1-65535>",
      "mode%d (enable|disable|auto)",
      "echo%d .LINE",
      "route%d A.B.C.D/M A.B.C.D",
      "v6addr%d X:X::X:X",
      "v6net%d X:X::X:X/M",
      "limit%d <0-4294967295> [<1-100>]",
      "pw%d (8|) WORD",
      "iface%d (eth0|eth1|br0) [IFNAME]",
  };
  for (int i = 0; i < 25; i++)
    for (const char *shape : shapes) {
      char s[96];
      snprintf(s, sizeof s, shape, i);
      add(CONFIG_NODE, s);
    }
  // Shared prefixes, equal strings, overlapping ranges and a node change.
  add(CONFIG_NODE, "show running-config");
  add(CONFIG_NODE, "shutdown");
  add(CONFIG_NODE, "dup cmd");
  add(CONFIG_NODE, "dup cmd");
  // The two ranges overlap from 5 to 10: 7 fits both, 3 only the first and 15 only the second.
  add(CONFIG_NODE, "level <1-10>");
  add(CONFIG_NODE, "level <5-20>");
  add(CONFIG_NODE, "line vty", enter_vty);
  add(VTY_NODE, "exec-timeout <0-35791> [<0-2147483>]");
  add(VTY_NODE, "no exec-timeout");
  add(ENABLE_NODE, "terminal length <0-512>");
  add(ENABLE_NODE, "write");
  add(ENABLE_NODE, "write file");
  // The saving commands start programs and stream them through the event
  // loop; here they only check their arguments like the rest.
  for (int node : {ENABLE_NODE, CONFIG_NODE, VTY_NODE}) {
    cmd_node *n = static_cast<cmd_node *>(vector_slot(cmdvec, static_cast<unsigned>(node)));
    for (unsigned i = 0; n && i < vector_active(n->commands); i++) {
      cmd_element *c = static_cast<cmd_element *>(vector_slot(n->commands, i));
      // Five characters are compared, so "write" and "write file" are caught too; "write terminal"
      // keeps its own handler.
      if (c && strncmp(c->string, "write", 5) == 0 && strcmp(c->string, "write terminal") != 0) c->handler = check_args;
    }
  }
  sort_node();
}

// Adds up the counters of the memory types watched here. Only the difference across one input
// matters, not the value itself.
long usage() {
  return mstat[MEM_VECTOR] + mstat[MEM_VECTOR_INDEX] + mstat[MEM_TMP] + mstat[MEM_STRVEC] + mstat[MEM_DESC];
}

// Checks that each result is non-null exactly when its status says so, then frees it. The
// completion texts belong to the caller, both the strings and the array; of the descriptions only
// the vector is freed, not the entries in it.
void complete_and_describe(vector words, vty *v) {
  int status = -1;
  char **texts = cmd_complete_command(words, v, &status);
  if ((texts != nullptr) !=
      (status == CMD_RESULT_FULL_MATCH || status == CMD_RESULT_PARTIAL_MATCH || status == CMD_RESULT_LIST_MATCH))
    __builtin_trap();
  if (texts) {
    for (int i = 0; texts[i]; i++) ofree(MEM_TMP, texts[i]);
    vector_only_index_free(reinterpret_cast<void **>(texts));
  }
  vector descs = cmd_describe_command(words, v, &status);
  if ((descs != nullptr) != (status == CMD_RESULT_OK)) __builtin_trap();
  if (descs) {
    for (unsigned i = 0; i < vector_active(descs); i++)
      if (!vector_slot(descs, i) || !static_cast<cmd_desc *>(vector_slot(descs, i))->token) __builtin_trap();
    vector_free(descs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The static initialiser builds the tree on the first call only, before usage() is first read,
  // so the tree's own memory never counts as a leak.
  static bool built = (build_tree(), true);
  (void)built;
  if (size == 0 || size > 4096) return 0;
  static const int nodes[] = {CONFIG_NODE, VTY_NODE, ENABLE_NODE, VIEW_NODE};
  std::string line(reinterpret_cast<const char *>(data) + 1, size - 1);
  // Cuts the line at its first NUL, since the parser takes C strings: "sh", NUL, "ow" becomes
  // "sh".
  line = line.substr(0, strlen(line.c_str()));
  vty v{};
  // The first byte modulo 4 picks the node: 6 gives index 2, ENABLE_NODE.
  v.node = nodes[data[0] % 4];
  int start = v.node;

  long before = usage();
  vector words = cmd_make_strvec(line.c_str());
  if (words) {
    struct cmd_element *matched = nullptr;
    cmd_execute_command(words, &v, &matched);
    // "line vty" may have changed the node, so it is restored to let the strict run start from the
    // same place.
    v.node = start;
    cmd_line_has_secret(words, &v, matched);
    cmd_line_has_secret(words, &v, nullptr);
    cmd_execute_command_strict(words, &v, nullptr);
    v.node = start;
    complete_and_describe(words, &v);
    // Writing at the index just past the last word appends an empty slot, the state after a typed
    // trailing space.
    vector_set_index(words, vector_active(words), nullptr);  // a new word begun
    complete_and_describe(words, &v);
  } else {
    // A line that yields no vector is treated as an empty prompt: one null word to complete and
    // describe.
    words = vector_init(1);
    vector_set_index(words, 0, nullptr);
    complete_and_describe(words, &v);
  }
  cmd_free_strvec(words);
  if (usage() != before) __builtin_trap();
  return 0;
}
