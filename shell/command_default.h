// The commands every node shares (moving between nodes, help, the running
// configuration) and the host settings (name, passwords, page length).
#ifndef SHELL_COMMAND_DEFAULT_H
#define SHELL_COMMAND_DEFAULT_H

struct vty;

struct host {
  char *name;          // null: the system's node name
  char *login_crypt;   // crypt text, or null
  char *enable_crypt;  // crypt text, or null
  int default_lines;
  char *config_file;
  const char *motd;
};

extern struct host host;

// Called by cmd_init after the first five nodes exist.
void cmd_default_init(int terminal);
void install_default(int node);
void host_config_set(const char *path);
// A new MEM_MISC text: SHA-512 crypt of text with a fresh random salt, or
// null when crypt fails.
char *oencrypt(const char *text);
int config_write_host(struct vty *vty);
// The "exit" handler's effect, also run by Ctrl-D on an empty line.
void vty_exit_node(struct vty *vty);
// Whether a typed line carries a secret (kept out of the history).
int cmd_line_is_secret(const char *line);

#endif
