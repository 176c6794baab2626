// The pieces that setting, list and page rows are made of: word-to-code
// maps, argument checks with their messages, and value sources. A check
// tests one word (a kind may let "null" through), two or more words
// together, or the length of a built value; a value is a word as typed,
// mapped, converted to a number, built, or one field of a stored
// "<"-separated record replaced.
#ifndef CLI_CORE_ROWS_H
#define CLI_CORE_ROWS_H

#include <string>

#include "shell/command.h"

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
// The map over an array of entries.
#define CLI_MAP(entries, fallback) \
  cli_map { entries, CLI_COUNT(entries), fallback }

// Fixed words at a position the parser takes as a variable, as they begin
// with a capital letter: a typed word picks the one it equals, else the one
// word it begins, compared as typed, as every keyword is.
struct cli_word_list {
  unsigned count;
  const char *(*word)(unsigned i);
};
enum class cli_pick_status { ONE, AMBIGUOUS, NONE };
// *picked (when given) is the word picked, or typed itself.
cli_pick_status cli_pick(const cli_word_list &list, const char *typed, const char **picked);
// The list as a command string's choice: "(word1|word2|...)".
std::string cli_word_choices(const cli_word_list &list);

enum class cli_check_kind {
  IPV4_ADDRESS,    // str2sockunion accepts it
  IPV4_PREFIX,     // str2prefix_ipv4 accepts it (an address or address/length)
  NETMASK,         // is_valid_netmask
  NUMBER_WHOLE,    // whole-word number within [lo, hi]
  NUMBER_LEADING,  // leading-digits number within [lo, hi]
  HOST_NAME,       // begins with a letter
  CUSTOM,          // test(word) returns 1 when the word passes
  UNAMBIGUOUS,     // begins no two words of `list` without equalling one
  LISTED,          // picks a word of `list`
  // Over words: argv[arg] and argv[arg2], or the run argv[arg..arg2].
  DIFFERENT,  // argv[arg] and argv[arg2] differ
  NOT_PAIR,   // not both argv[arg] == word and argv[arg2] == word2
  AT_MOST,    // word appears at most hi times in the run
  NEEDS,      // word appears in the run only if word2 does too
  // Over a built value: its length lies within [lo, hi].
  LENGTH,
};

// One check. `message` is a printf format whose one conversion is the final
// "%s", the session newline (null: nothing printed, as when the session
// itself prints what the result means). The fields after `test` serve the kinds that
// need them and are filled by the builders below.
struct cli_check {
  cli_check_kind kind;
  int arg;
  const char *message;
  int result;  // what the command returns when the check fails
  long long lo, hi;
  int (*test)(const char *word);
  bool null_passes = false;  // the word "null" passes whatever the kind
  int arg2 = -1;
  const char *word = nullptr;
  const char *word2 = nullptr;
  const struct cli_value *value = nullptr;  // LENGTH
  const cli_word_list *list = nullptr;      // UNAMBIGUOUS, LISTED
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
  NUMBER,        // the word read by its leading digits, written in decimal
  PICKED,        // the word of `list` the word picks
  FIELD,         // the stored record of the written key with field `field`
                 // replaced by `inner`; `text` the record an empty key starts
                 // from; at most `max` characters (setting writes only)
};

// Where a stored value or a record field comes from. An argument beyond
// argc (the shorter form of a command) gives an empty value.
struct cli_value {
  cli_value_kind kind;
  int arg;
  const char *text;  // CONST; FIELD: the default record
  cli_map map;       // MAP
  std::string (*build)(int argc, const char *argv[]);
  int field = -1;                       // FIELD
  unsigned max = 0;                     // FIELD
  const cli_value *inner = nullptr;     // FIELD
  const cli_word_list *list = nullptr;  // PICKED
};
std::string cli_value_of(const cli_value &v, int argc, const char *argv[]);

// Why a value could not be made.
enum class cli_value_status { OK, SHORT_RECORD, TOO_LONG };
// The value as written to `key` (FIELD reads the key's stored record).
cli_value_status cli_value_for(const cli_value &v, const char *key, int argc, const char *argv[], std::string &out);
#define CLI_MSG_SHORT_RECORD "%% The stored record has too few fields; it is left as it is%s"
#define CLI_MSG_TOO_LONG "%% The value is too long: at most %u characters%s"

// Row builders: cli_value and cli_check initialisers short enough that a
// command's rows read as a table of key, value and check.
constexpr cli_value cli_arg(int i) { return {cli_value_kind::ARG, i, nullptr, {}, nullptr}; }
constexpr cli_value cli_nullable(int i) { return {cli_value_kind::ARG_NULLABLE, i, nullptr, {}, nullptr}; }
constexpr cli_value cli_const(const char *t) { return {cli_value_kind::CONST, -1, t, {}, nullptr}; }
constexpr cli_value cli_mapped(int i, cli_map m) { return {cli_value_kind::MAP, i, nullptr, m, nullptr}; }
constexpr cli_value cli_built(std::string (*b)(int, const char *[])) {
  return {cli_value_kind::BUILD, -1, nullptr, {}, b};
}
constexpr cli_value cli_number(int i) { return {cli_value_kind::NUMBER, i, nullptr, {}, nullptr}; }
constexpr cli_value cli_picked(int i, const cli_word_list *list) {
  cli_value v{cli_value_kind::PICKED, i, nullptr, {}, nullptr};
  v.list = list;
  return v;
}
// Field `field` of the written key's record becomes `inner`; an empty key
// starts from `default_record`.
constexpr cli_value cli_field(int field, const cli_value *inner, const char *default_record, unsigned max) {
  return {cli_value_kind::FIELD, -1, default_record, {}, nullptr, field, max, inner};
}

// Checks of one word, each field by name: the word argv[arg] is an address,
// a prefix, a netmask, a host name, a number in [lo, hi], or passes `test`;
// otherwise `message` is printed and the command returns `result`.
constexpr cli_check cli_is_address(int arg, const char *message, int result) {
  return {cli_check_kind::IPV4_ADDRESS, arg, message, result, 0, 0, nullptr};
}
constexpr cli_check cli_is_prefix(int arg, const char *message, int result) {
  return {cli_check_kind::IPV4_PREFIX, arg, message, result, 0, 0, nullptr};
}
constexpr cli_check cli_is_netmask(int arg, const char *message, int result) {
  return {cli_check_kind::NETMASK, arg, message, result, 0, 0, nullptr};
}
constexpr cli_check cli_is_host_name(int arg, const char *message, int result) {
  return {cli_check_kind::HOST_NAME, arg, message, result, 0, 0, nullptr};
}
// The whole word a number ("12a" fails).
constexpr cli_check cli_whole_number(int arg, long long lo, long long hi, const char *message, int result) {
  return {cli_check_kind::NUMBER_WHOLE, arg, message, result, lo, hi, nullptr};
}
// The word read by its leading digits ("12a" is 12, "x" is 0; an overflow
// is out of range).
constexpr cli_check cli_leading_number(int arg, long long lo, long long hi, const char *message, int result) {
  return {cli_check_kind::NUMBER_LEADING, arg, message, result, lo, hi, nullptr};
}
constexpr cli_check cli_passes(int arg, int (*test)(const char *word), const char *message, int result) {
  return {cli_check_kind::CUSTOM, arg, message, result, 0, 0, test};
}
// The two checks of a word from `list`, in this order: an ambiguous one ends
// the command as the engine ends an ambiguous word, one that picks nothing
// prints `message` and returns `result`.
constexpr cli_check cli_unambiguous(int arg, const cli_word_list *list) {
  cli_check c{cli_check_kind::UNAMBIGUOUS, arg, nullptr, CMD_RESULT_AMBIGUOUS, 0, 0, nullptr};
  c.list = list;
  return c;
}
constexpr cli_check cli_listed(int arg, const cli_word_list *list, const char *message, int result) {
  cli_check c{cli_check_kind::LISTED, arg, message, result, 0, 0, nullptr};
  c.list = list;
  return c;
}

// A check of one word with the word "null" let through.
constexpr cli_check cli_or_null(cli_check c) {
  c.null_passes = true;
  return c;
}
constexpr cli_check cli_different(int a, int b, const char *message, int result) {
  cli_check c{cli_check_kind::DIFFERENT, a, message, result, 0, 0, nullptr};
  c.arg2 = b;
  return c;
}
constexpr cli_check cli_not_pair(int a, const char *wa, int b, const char *wb, const char *message, int result) {
  cli_check c{cli_check_kind::NOT_PAIR, a, message, result, 0, 0, nullptr};
  c.arg2 = b;
  c.word = wa;
  c.word2 = wb;
  return c;
}
// Over the run argv[first..last].
constexpr cli_check cli_at_most(int first, int last, const char *word, long long n, const char *message, int result) {
  cli_check c{cli_check_kind::AT_MOST, first, message, result, 0, n, nullptr};
  c.arg2 = last;
  c.word = word;
  return c;
}
constexpr cli_check cli_needs(int first, int last, const char *word, const char *needed, const char *message,
                              int result) {
  cli_check c{cli_check_kind::NEEDS, first, message, result, 0, 0, nullptr};
  c.arg2 = last;
  c.word = word;
  c.word2 = needed;
  return c;
}
constexpr cli_check cli_length(const cli_value *value, long long lo, long long hi, const char *message, int result) {
  cli_check c{cli_check_kind::LENGTH, -1, message, result, lo, hi, nullptr};
  c.value = value;
  return c;
}

#endif
