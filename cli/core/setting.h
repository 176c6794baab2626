// Setting commands as data. One row per command holds its syntax and help,
// its checks in order with their messages, the keys it writes in order (a
// key fixed, or picked by a word, a stored value or both) and which of its
// arguments are secret; one generic handler serves every row:
//   1. the checks, in order: the first failure prints its message and ends
//      the command with its result, nothing written;
//   2. every key and value is worked out before anything is written; a
//      record field that cannot be replaced is refused, nothing written;
//   3. the writes, in order, each through cli_nvram_set; a write the store
//      refuses is reported and ends the command with CMD_RESULT_WARNING;
//   4. the row's `after` step, when it has one, gives the result.
#ifndef CLI_CORE_SETTING_H
#define CLI_CORE_SETTING_H

#include <stdint.h>

#include "cli/core/record.h"
#include "cli/core/rows.h"
#include "shell/command.h"

// Which key one write goes to.
enum class cli_key_kind {
  FIXED,     // key1
  INSTANCE,  // key1 when argv[arg] is exactly `first`, key2 for any other word
  IPSEC,     // key1 while ipsec_name is "ipsec1", key2 otherwise
  RADIO,     // key1 in WLAN_NODE, key2 in WLAN1_NODE
  BUILD,     // build(vty, argc, argv) names it
  CHOICE,    // the first of `choices` whose stored value and word both fit
};

// One choice of a CHOICE key: `key` when `select_key` holds `stored` (null:
// any value) and argv[arg] is `word` (null: any word).
struct cli_key_choice {
  const char *stored;
  const char *word;
  const char *key;
};

struct cli_key {
  cli_key_kind kind;
  const char *key1;
  const char *key2;
  int arg;
  const char *first;
  const char *(*build)(struct vty *vty, int argc, const char *argv[]);
  const char *select_key = nullptr;
  const cli_key_choice *choices = nullptr;
  unsigned choice_count = 0;
};

constexpr cli_key cli_key_fixed(const char *k) { return {cli_key_kind::FIXED, k, nullptr, -1, nullptr, nullptr}; }
constexpr cli_key cli_key_instance(int arg, const char *first, const char *k1, const char *k2) {
  return {cli_key_kind::INSTANCE, k1, k2, arg, first, nullptr};
}
// select_key null: the choice goes by the word alone.
template <unsigned N>
constexpr cli_key cli_key_choose(int arg, const char *select_key, const cli_key_choice (&choices)[N]) {
  return {cli_key_kind::CHOICE, nullptr, nullptr, arg, nullptr, nullptr, select_key, choices, N};
}

struct cli_write {
  cli_key key;
  cli_value value;
};

struct cli_setting {
  cmd_element cmd;  // first: the handler finds its row from the record
  const cli_check *checks = nullptr;
  unsigned check_count = 0;
  const cli_write *writes = nullptr;
  unsigned write_count = 0;
  uint32_t secret_args = 0;  // CMD_SECRET bits; the record carries them once installed
  int (*after)(struct vty *vty, int argc, const char *argv[]) = nullptr;
};

int cli_setting_handler(cmd_element *self, struct vty *vty, int argc, const char *argv[]);

// The record a row installs, with the row's secret arguments marked on it.
inline cmd_element *cli_setting_cmd(cli_setting &row) {
  row.cmd.secret_args |= row.secret_args;
  return &row.cmd;
}
// The row behind a record, or null when the record is not a setting row.
const cli_setting *cli_setting_of(const cmd_element *cmd);
const char *cli_key_name(const cli_key &key, struct vty *vty, int argc, const char *argv[]);

// A row: CLI_SETTING(string, help, checks, writes) with checks and writes
// arrays (CLI_SETTING_NO_CHECKS for none).
#define CLI_SETTING(string, help, checks, writes) \
  { cli_record(string, cli_setting_handler, help), checks, CLI_COUNT(checks), writes, CLI_COUNT(writes), 0, nullptr }
#define CLI_SETTING_NO_CHECKS(string, help, writes) \
  { cli_record(string, cli_setting_handler, help), nullptr, 0, writes, CLI_COUNT(writes), 0, nullptr }
// A row whose arguments `secret` (CMD_SECRET bits) are kept out of the
// history and the logs.
#define CLI_SETTING_SECRET(string, help, checks, writes, secret)                                                 \
  {                                                                                                              \
    cli_record(string, cli_setting_handler, help, secret), checks, CLI_COUNT(checks), writes, CLI_COUNT(writes), \
        secret, nullptr                                                                                          \
  }
#define CLI_SETTING_SECRET_NO_CHECKS(string, help, writes, secret) \
  { cli_record(string, cli_setting_handler, help, secret), nullptr, 0, writes, CLI_COUNT(writes), secret, nullptr }

#endif
