// The pieces that setting, list and page rows are made of: word-to-code
// maps, argument checks with their messages, and value sources.
#ifndef CLI_CORE_ROWS_H
#define CLI_CORE_ROWS_H

#include <string>

struct vty;

#define CLI_COUNT(a) (static_cast<unsigned>(sizeof(a) / sizeof((a)[0])))

// One word (or stored value) and what it becomes.
struct cli_map_entry {
  const char *from;
  const char *to;
};

// A mapping: the first entry whose `from` equals the text gives `to`;
// otherwise `fallback`, or the text itself when fallback is null.
struct cli_map {
  const cli_map_entry *entries;
  unsigned count;
  const char *fallback;
};
const char *cli_map_apply(const cli_map &map, const char *text);

enum class cli_check_kind {
  IPV4_ADDRESS,   // str2sockunion accepts it
  IPV4_PREFIX,    // str2prefix_ipv4 accepts it (an address or address/length)
  NETMASK,        // is_valid_netmask
  NUMBER_WHOLE,   // whole-word number within [lo, hi]
  NUMBER_LEADING, // leading-digits number within [lo, hi]
  HOST_NAME,      // begins with a letter
  CUSTOM,         // test(word) returns 1 when the word passes
};

// One check of one argument. `message` is a printf format whose one
// conversion is the final "%s", the session newline.
struct cli_check {
  cli_check_kind kind;
  int arg;
  const char *message;
  int result;  // what the command returns when the check fails
  long long lo, hi;
  int (*test)(const char *word);
};
// Runs the checks in order; at the first failure prints its message and
// returns its result. -1 when every check passes.
int cli_run_checks(struct vty *vty, const cli_check *checks, unsigned count, int argc, const char *argv[]);

enum class cli_value_kind {
  ARG,           // the word as typed
  ARG_NULLABLE,  // the word as typed, "null" standing for an empty value
  MAP,           // the word through a map
  CONST,         // a fixed text
  BUILD,         // build(argc, argv) makes the text
};

// Where a stored value or a record field comes from. An argument beyond
// argc (the shorter form of a command) gives an empty value.
struct cli_value {
  cli_value_kind kind;
  int arg;
  const char *text;  // CONST
  cli_map map;       // MAP
  std::string (*build)(int argc, const char *argv[]);
};
std::string cli_value_of(const cli_value &v, int argc, const char *argv[]);

// Row builders: cli_value and cli_check initialisers short enough that a
// command's rows read as a table of key, value and check.
constexpr cli_value cli_arg(int i) { return {cli_value_kind::ARG, i, nullptr, {}, nullptr}; }
constexpr cli_value cli_nullable(int i) { return {cli_value_kind::ARG_NULLABLE, i, nullptr, {}, nullptr}; }
constexpr cli_value cli_const(const char *t) { return {cli_value_kind::CONST, -1, t, {}, nullptr}; }
constexpr cli_value cli_mapped(int i, cli_map m) { return {cli_value_kind::MAP, i, nullptr, m, nullptr}; }
constexpr cli_value cli_built(std::string (*b)(int, const char *[])) {
  return {cli_value_kind::BUILD, -1, nullptr, {}, b};
}

#endif
