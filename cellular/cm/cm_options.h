// harvon-CM's command line: the option table, the usage text, and the
// reading of another instance's command line for -k.
#ifndef CELLULAR_CM_CM_OPTIONS_H
#define CELLULAR_CM_CM_OPTIONS_H

#include <sys/types.h>

#include "cellular/cm/core/cm_profile.h"

enum class cm_parse_result { OK, HELP, REJECTED };

struct cm_parse_info {
  bool pdp_given;   // -n with a value was seen
  bool secret[64];  // argv words that hold a password or a PIN
};

// Fills the profile from argv (which it must outlive). quiet: no log lines
// (reading another process's command line).
cm_parse_result cm_parse_options(int argc, char **argv, CM_PROFILE *profile, cm_parse_info *info, bool quiet);

void cm_usage(const char *program);

// The command line of words as one text with secrets replaced by "******".
void cm_masked_cmdline(int argc, char **argv, char *out, size_t size);

// Pid of the other harvon-CM (same base name) started with -n of that
// profile index, or -1.
pid_t getpid_by_pdp(int pdp, const char *program_name);

// Start-up: banner, options, -k, -f, the modem loop. The exit status.
int cm_main(int argc, char **argv);

// The modem loop over /sys (cm_state_machine.h).
int cm_modem_loop(CM_PROFILE *profile);

#endif
