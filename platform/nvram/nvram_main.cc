// The outside "nvram" program: nvram get|set|unset|show|commit.
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/nvram/nvram.h"

static int usage() {
  fputs("usage: nvram COMMAND...: get KEY, set KEY=VALUE, unset KEY, show, commit\n", stderr);
  return 1;
}

// Runs the commands in argument order, so "set a=1 get a commit" prints 1 before committing. A
// failed command sets the exit status to 1 and the rest still run; an unknown word or a missing
// operand stops at once, with earlier changes kept.
int main(int argc, char **argv) {
  if (argc < 2) return usage();
  int status = 0;
  for (int i = 1; i < argc; i++) {
    const char *cmd = argv[i];
    if (!strcmp(cmd, "get") && i + 1 < argc) {
      // An unset key prints nothing and gives status 1, while an empty value prints an empty line.
      const char *v = nvram_get(argv[++i]);
      if (v)
        puts(v);
      else
        status = 1;
    } else if (!strcmp(cmd, "set") && i + 1 < argc) {
      std::string arg = argv[++i];
      // Only the first '=' splits: "a=b=c" sets a to "b=c".
      size_t eq = arg.find('=');
      if (eq == std::string::npos || nvram_set(arg.substr(0, eq).c_str(), arg.c_str() + eq + 1) < 0) {
        fprintf(stderr, "nvram: cannot set %s\n", arg.substr(0, eq).c_str());
        status = 1;
      }
    } else if (!strcmp(cmd, "unset") && i + 1 < argc) {
      if (nvram_unset(argv[++i]) < 0) {
        fprintf(stderr, "nvram: cannot unset %s\n", argv[i]);
        status = 1;
      }
    } else if (!strcmp(cmd, "show")) {
      if (nvram_show(stdout) < 0) status = 1;
    } else if (!strcmp(cmd, "commit")) {
      if (nvram_commit() < 0) {
        perror("nvram: commit");
        status = 1;
      }
    } else {
      return usage();
    }
  }
  return status;
}
