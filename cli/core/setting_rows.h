// Short row builders for any module's setting tables: the leading-digits
// number check, the write of an enable/disable switch and the write of a
// word as typed.
#ifndef CLI_CORE_SETTING_ROWS_H
#define CLI_CORE_SETTING_ROWS_H

#include "cli/core/rows.h"
#include "cli/core/setting.h"
#include "cli/core/vocabulary.h"
#include "shell/command.h"

#define CLI_MSG_ILLEGAL_NUMBER "Illegal number!%s"

namespace cli_rows {

// The word read by its leading digits ("12a" is 12, "x" is 0; an overflow
// is out of range) within [lo, hi].
constexpr cli_check number(int arg, long long lo, long long hi, const char *message = CLI_MSG_ILLEGAL_NUMBER,
                           int result = CMD_RESULT_WARNING) {
  return cli_leading_number(arg, lo, hi, message, result);
}

// `key` = argv[arg] through cli_enable_flag.
constexpr cli_write flag(const char *key, int arg) { return {cli_key_fixed(key), cli_mapped(arg, cli_enable_flag)}; }
// `key` = argv[arg] as typed.
constexpr cli_write word(const char *key, int arg) { return {cli_key_fixed(key), cli_arg(arg)}; }

}  // namespace cli_rows

#endif
