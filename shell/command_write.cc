// The saving commands of every configuration node.
#include "shell/command_write.h"

#include <string.h>
#include <sys/stat.h>

#include "base/fixed_folder.h"
#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/log.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

cfg_tree *m_tolvek_cli_cfg_root;

bool tolvek_cfg_folder_ready(int for_write) {
  struct stat st;
  // lstat doesn't follow links, so a dangling link still counts as present and goes on to the
  // folder check. A write skips this test because it may have to create the folder.
  if (!for_write && lstat(TOLVEK_CFG_DIR, &st) != 0) return false;
  fixed_aside moved;
  int e = fixed_own_folder(TOLVEK_CFG_DIR, 0755, &moved);
  // Logged before the result is examined, so a folder that was moved is reported even when making
  // the new one fails.
  if (moved.why) olog_warn("%s", fixed_aside_note(moved).c_str());
  if (e)
    olog_err("%s: %s: the configuration tree is not %s", TOLVEK_CFG_DIR, strerror(e), for_write ? "saved" : "read");
  return e == 0;
}

namespace {

// The stream and the process id pass to vty_child_stream, and nothing is closed or waited for
// here. If no stream is opened, nothing is shown and the calling command carries on.
void stream_program(vty *vty, const char *program, const char *argument) {
  char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
  pid_t pid = 0;
  FILE *fp = popen_tolvek(argv, "r", &pid);
  if (fp) vty_child_stream(vty, fp, pid, read_line);
}

int config_write_file(cmd_element *, vty *vty, int, const char *[]) {
  if (!host.config_file) {
    vty_out(vty, "Can't save to configuration file, using torsh.%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  if (!m_tolvek_cli_cfg_root) return CMD_RESULT_OK;
  // A failed save shows the file as it was.
  if (tolvek_cfg_folder_ready(1)) exports_cfg(m_tolvek_cli_cfg_root, TOLVEK_CFG_SAVE_PATH, 19);
  stream_program(vty, "more", TOLVEK_CFG_SHOW_PATH);
  vty_out(vty, "Configuration saved  %s", VTY_NEWLINE);
  return CMD_RESULT_OK;
}

// Only runs the commit. It neither exports the configuration tree nor looks at host.config_file.
int config_write_nvram(cmd_element *, vty *vty, int, const char *[]) {
  vty_out(vty, "saved to nvram%s", VTY_NEWLINE);
  stream_program(vty, "nvram", "commit");
  return CMD_RESULT_OK;
}

// These records can't be const: install_element stores the parsed tokens and the mandatory count
// in them.
cmd_element config_write_file_cmd = {
    .string = "write file",
    .handler = config_write_file,
    .help = CMD_HELP_WRITE "Save them to the configuration file and show it\n",
};
cmd_element config_write_nvram_cmd = {
    .string = "write nvram",
    .handler = config_write_nvram,
    .help = CMD_HELP_WRITE "Commit the configuration store\n",
};
cmd_element config_write_cmd = {
    .string = "write",
    .handler = config_write_file,
    .help = CMD_HELP_WRITE,
};

}  // namespace

// Every node gets the same three records, so only the first call parses them. The node must
// already be installed, or install_element ends the process.
void install_write_commands(int node) {
  install_element(node, &config_write_file_cmd);
  install_element(node, &config_write_nvram_cmd);
  install_element(node, &config_write_cmd);
}
