// A command record by the parts a module gives: its syntax, handler, help
// and secret arguments. The other fields are the shell's, filled when the
// record is installed.
#ifndef CLI_CORE_RECORD_H
#define CLI_CORE_RECORD_H

#include "shell/command.h"

constexpr cmd_element cli_record(const char *string, cmd_handler handler, const char *help,
                                 unsigned int secret_args = 0) {
  return {string, handler, help, 0, nullptr, 0, secret_args};
}

#endif
