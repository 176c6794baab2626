// Command tree of the operator command line: the node table, command records
// and their parsed tokens, the word matchers, and the four things done with a
// typed line (execute, execute strictly, complete, describe).
//
// Command strings: keywords ("show"), variables ("WORD", "LINE"), ranges
// ("<1-65535>"), addresses ("A.B.C.D", "A.B.C.D/M", "X:X::X:X",
// "X:X::X:X/M"), options ("[IFNAME]"), a trailing vararg (".LINE") and
// choices in parentheses ("(enable|disable)", "(8|)" with an empty choice).
// The help text holds one line per choice, in the order of the string.
//
// Word vectors come from cmd_make_strvec. For completion and help the last
// entry is the word being typed; an empty (null) last entry means a new word
// has begun. Execution ends the line at the first empty entry.
#ifndef SHELL_COMMAND_H
#define SHELL_COMMAND_H

#include <stdio.h>

#include "shell/vector.h"

struct vty;

// Node numbers are fixed: the gaps keep the numbering other modules use.
enum node_type {
  AUTH_NODE = 0,
  VIEW_NODE = 1,
  AUTH_ENABLE_NODE = 2,
  ENABLE_NODE = 3,
  CONFIG_NODE = 4,
  RESERVED5_NODE = 5,
  RESERVED6_NODE = 6,
  RESERVED7_NODE = 7,
  RESERVED8_NODE = 8,
  INTERFACE_NODE = 9,
  RESERVED10_NODE = 10,
  TABLE_NODE = 11,
  RESERVED12_NODE = 12,
  RESERVED13_NODE = 13,
  RESERVED14_NODE = 14,
  RESERVED15_NODE = 15,
  RESERVED16_NODE = 16,
  RESERVED17_NODE = 17,
  RESERVED18_NODE = 18,
  RESERVED19_NODE = 19,
  RESERVED20_NODE = 20,
  RESERVED21_NODE = 21,
  RESERVED22_NODE = 22,
  STATIC_ROUTE_NODE = 23,
  ACCESS_NODE = 24,
  RESERVED25_NODE = 25,
  RESERVED26_NODE = 26,
  RESERVED27_NODE = 27,
  RESERVED28_NODE = 28,
  RESERVED29_NODE = 29,
  RESERVED30_NODE = 30,
  RESERVED31_NODE = 31,
  RESERVED32_NODE = 32,
  FORWARDING_NODE = 33,
  WLAN_NODE = 34,
  WLAN1_NODE = 35,
  WLAN0_2_NODE = 36,
  WLAN0_3_NODE = 37,
  BR0_NODE = 38,
  BR1_NODE = 39,
  BR2_NODE = 40,
  BR3_NODE = 41,
  ETH0_NODE = 42,
  VPN_NODE = 43,
  LOOPBACK_NODE = 44,
  MODEM_NODE = 45,
  SNMP_NODE = 46,
  GPS_NODE = 47,
  M2M_NODE = 48,
  DDNS_NODE = 49,
  DTU_NODE = 50,
  NTP_NODE = 51,
  SCHEDULE_NODE = 52,
  IPSEC_GROUP_NODE = 53,
  IPSEC_BASIC_NODE = 54,
  IPSEC_ADVANCED_NODE = 55,
  VTY_NODE = 56,
};

// Match kinds, weakest first.
enum match_type {
  MATCH_NONE = 0,
  MATCH_VARIABLE = 1,
  MATCH_IPV4_PREFIX = 2,
  MATCH_IPV4 = 3,
  MATCH_IPV6_PREFIX = 4,
  MATCH_IPV6 = 5,
  MATCH_RANGE = 6,
  MATCH_VARARG = 7,
  MATCH_PARTIAL = 8,
  MATCH_EXACT = 9,
};

// Results of execution and completion (and the status of help).
#define CMD_RESULT_OK 0
#define CMD_RESULT_WARNING 1
#define CMD_RESULT_NO_MATCH 2
#define CMD_RESULT_AMBIGUOUS 3
#define CMD_RESULT_INCOMPLETE 4
#define CMD_RESULT_TOO_MANY_ARGS 5
#define CMD_RESULT_NOTHING_TO_DO 6
#define CMD_RESULT_FULL_MATCH 7
#define CMD_RESULT_PARTIAL_MATCH 8
#define CMD_RESULT_LIST_MATCH 9
#define CMD_RESULT_OK_DAEMON 10

// A line that would hand a handler this many arguments is refused.
#define CMD_ARGC_MAX 25

struct cmd_element;

// argv holds the words at every position that is not a single keyword, in
// order. A keyword typed at a position of several choices arrives as the full
// keyword it abbreviates, unless a variable choice of that position takes the
// word; variable words (WORD, LINE, ranges, addresses, options, varargs)
// arrive as typed. The texts belong to the caller.
typedef int (*cmd_handler)(struct cmd_element *self, struct vty *vty, int argc, const char *argv[]);

// Prints the node's part of the running configuration; non-zero asks for a
// "!" line after it.
typedef int (*cmd_writer)(struct vty *vty);

// One choice of a token; both texts are owned by the command record.
struct cmd_desc {
  const char *token;
  const char *help_line;  // null when the help text ran out
};

struct cmd_node {
  int node;
  const char *prompt;  // "%s" stands for the host name
  int shell_flag;
  cmd_writer writer;
  vector commands;  // of cmd_element
};

// Marks argv[i] of a record as a secret (a vararg's: every word it takes):
// a line that carries one stays out of the history and the logs.
#define CMD_SECRET(i) (1u << (i))

// Help line of a leading "no", the same in every node.
#define CMD_HELP_NO "Remove or turn off what follows\n"

struct cmd_element {
  const char *string;
  cmd_handler handler;
  const char *help;
  int daemon = 0;
  vector tokens = nullptr;  // of vector of cmd_desc; filled at the first install
  int mandatory_count = 0;
  unsigned int secret_args = 0;  // CMD_SECRET bits
};

// The node table, indexed by node number.
extern vector cmdvec;

// The nodes cmd_init installs.
extern struct cmd_node auth_node, view_node, auth_enable_node, enable_node, config_node;

// The fixed "<cr>" choice that help offers after a complete command.
extern struct cmd_desc desc_cr;

// Parsing (command strings and typed lines).
vector cmd_make_descvec(const char *string, const char *help);
char *cmd_desc_str(const char **cursor);
int cmd_cmdsize(vector tokens);
vector cmd_make_strvec(const char *line);
void cmd_free_strvec(vector words);

// Word matchers. A null word is a word that has only begun.
enum match_type cmd_ipv4_match(const char *word);
enum match_type cmd_ipv4_prefix_match(const char *word);
enum match_type cmd_ipv6_match(const char *word);
enum match_type cmd_ipv6_prefix_match(const char *word);
int cmd_range_match(const char *range, const char *word);

// Candidate filters over a copy of a node's commands: clear the slots of the
// candidates that the word at index rules out.
enum match_type cmd_filter_by_completion(const char *word, vector candidates, unsigned int index);
enum match_type cmd_filter_by_string(const char *word, vector candidates, unsigned int index);
// 0 decided, 1 ambiguous, 2 an incomplete address prefix.
int is_cmd_ambiguous(const char *word, vector candidates, unsigned int index, enum match_type kind);

// Nodes and records. A bad node number or command string ends the process.
void cmd_init(int terminal);
void install_node(struct cmd_node *node, cmd_writer writer);
void install_element(int node, struct cmd_element *cmd);
void sort_node(void);
const char *cmd_prompt(int node);
vector cmd_node_vector(vector table, int node);

// Execution, completion and help in the session's node.
int cmd_execute_command(vector words, struct vty *vty, struct cmd_element **matched);
int cmd_execute_command_strict(vector words, struct vty *vty, struct cmd_element **matched);
// Whether a typed line puts a word where a record keeps a secret: judged by
// `matched` when the line ran one, else by every record of the session's node
// that matches the line's longest matching run of leading words.
int cmd_line_has_secret(vector words, struct vty *vty, const struct cmd_element *matched);
int config_from_file(struct vty *vty, FILE *fp);
// A null-terminated array of MEM_TMP texts (free each with ofree, the array
// with vector_only_index_free), or null; *status tells which.
char **cmd_complete_command(vector words, struct vty *vty, int *status);
// A vector of choices that belong to the records (free only the vector), or
// null; *status tells which.
vector cmd_describe_command(vector words, struct vty *vty, int *status);

const char *cmd_entry_function(const char *word, const char *choice);
const char *cmd_entry_function_desc(const char *word, const char *choice);
int cmd_unique_string(vector texts, const char *text);
int desc_unique_string(vector descs, const char *text);
int cmd_lcd(char **texts);

#endif
