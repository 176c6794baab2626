// Configuration-store wrappers of every setting command: a read that never
// gives null, a match that tells an unset key from an empty one, and a write
// that restarts the web server once per key written.
#ifndef CLI_CORE_STORE_H
#define CLI_CORE_STORE_H

struct vty;

// The store refused the write; nothing was restarted.
#define CLI_NVRAM_STORE_FAILED (-2)

// The value, or "" when the key is unset. The text belongs to the store.
const char *cli_nvram_get(const char *key);
// 1 when the key is set and equals text byte for byte; an unset key matches
// nothing, not even "".
int cli_nvram_match(const char *key, const char *text);
// -1 for a null key or value (nothing stored, nothing restarted);
// CLI_NVRAM_STORE_FAILED when the store refused the write; otherwise the
// wait status of "service httpd restart" (0 when it succeeded).
int cli_nvram_set(const char *key, const char *value);

// Handlers call this after a failed cli_nvram_set: one error line, and the
// result the handler returns (CMD_RESULT_WARNING).
int cli_store_failed(struct vty *vty, const char *key);

// The real call behind ormel_run_blocking (shell/ormel_seams.h).
int cli_run_blocking_exec(const char *const argv[]);

#endif
