/*
 * Wraps the store's reads and writes for command handlers, guarding against null keys and values.
 * An accepted write is followed by a blocking web server restart, called through the
 * ormel_run_blocking pointer, which starts out at the real runner below.
 */
#include "cli/core/store.h"

#include <string.h>

#include "cli/core/run.h"
#include "platform/nvram/nvram.h"
#include "shell/command.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

int (*ormel_run_blocking)(const char *const argv[]) = cli_run_blocking_exec;

const char *cli_nvram_get(const char *key) {
  const char *v = key ? nvram_get(key) : nullptr;
  return v ? v : "";
}

int cli_nvram_match(const char *key, const char *text) {
  if (!key || !text) return 0;
  const char *v = nvram_get(key);
  return v && strcmp(v, text) == 0;
}

int cli_nvram_set(const char *key, const char *value) {
  if (!key || !value) return -1;
  if (nvram_set(key, value) != 0) return CLI_NVRAM_STORE_FAILED;
  static const char *const restart[] = {"service", "httpd", "restart", nullptr};
  return ormel_run_blocking(restart);
}

int cli_store_failed(struct vty *vty, const char *key) {
  vty_out(vty, "%% Can't save %s in the configuration store%s", key, VTY_NEWLINE);
  return CMD_RESULT_WARNING;
}

int cli_run_blocking_exec(const char *const argv[]) {
  pid_t pid = cli_spawn(argv, -1, 0);
  // Has the form of a wait status for exit code 127, so a program that could not be started reads
  // as a failed run.
  if (pid < 0) return 127 << 8;
  return cli_wait(pid);
}
