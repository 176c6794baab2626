// Row builders the settings of the service, routing, I/O, administration
// and IPv6 nodes share: the leading-digits number check, the on/off map and
// the writes of one key.
#ifndef CLI_SERVICES_SETTING_ROWS_H
#define CLI_SERVICES_SETTING_ROWS_H

#include "cli/core/rows.h"
#include "cli/core/setting.h"
#include "shell/command.h"

namespace services {

#define SERVICES_ILLEGAL_NUMBER "Illegal number!%s"

// The word read by its leading digits ("12a" is 12, "x" is 0; an overflow
// is out of range) within [lo, hi].
constexpr cli_check number(int arg, long long lo, long long hi, const char *message = SERVICES_ILLEGAL_NUMBER,
                           int result = CMD_RESULT_WARNING) {
  return {cli_check_kind::NUMBER_LEADING, arg, message, result, lo, hi, nullptr};
}

constexpr cli_map_entry enable_1[] = {{"enable", "1"}};
// "enable" is "1", any other word "0".
constexpr cli_map enable_flag = {enable_1, CLI_COUNT(enable_1), "0"};

// `key` = argv[arg] through enable_flag, or as typed.
constexpr cli_write flag(const char *key, int arg) { return {cli_key_fixed(key), cli_mapped(arg, enable_flag)}; }
constexpr cli_write word(const char *key, int arg) { return {cli_key_fixed(key), cli_arg(arg)}; }

}  // namespace services

#define SERVICES_MAP(entries, fallback) cli_map{entries, CLI_COUNT(entries), fallback}

#endif
