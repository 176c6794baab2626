// Start-up configuration file and the terminal session commands.
#include "shell/vty_config.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/io.h"
#include "shell/access_list.h"
#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/memory.h"
#include "shell/prefix.h"
#include "shell/sockunion.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

// Runs the configuration file at start-up and keeps the terminal-line settings that it and later
// commands change. A file is opened, or first rebuilt from its saved copy, then executed line by
// line in a temporary session that is closed at the end, and its path is recorded for the host.
// The line commands don't touch existing sessions, apart from the caller's own timeout: they
// change the shared globals for timeout, access class and login, which vty_config_write turns back
// into commands. vty_init registers the node and its commands, so it has to run before a file that
// uses them is read.
#define VTY_TIMEOUT_DEFAULT 600

// Copies the backup into a temporary file beside the target, then links that file to the real
// name. The configuration therefore appears complete or not at all, and the backup itself is left
// as it was.
FILE *vty_use_backup_config(const char *path) {
  std::string backup = std::string(path) + ".sav";
  struct stat st;
  if (stat(backup.c_str(), &st) != 0) return nullptr;
  // The temporary file shares the target's directory because a hard link cannot cross file
  // systems.
  std::string temp = std::string(path) + ".XXXXXX";
  // mkostemp replaces the six X characters in place, so temp holds the real name from here on.
  int out = mkostemp(&temp[0], O_CLOEXEC);
  if (out < 0) return nullptr;
  int in = open(backup.c_str(), O_RDONLY | O_CLOEXEC);
  bool copied = in >= 0;
  char block[512];
  while (copied) {
    ssize_t n = io_read_retry(in, block, sizeof block);
    if (n <= 0) {
      // A count of 0 is the end of the backup and means success; a negative count is a read error
      // and discards the copy.
      copied = n == 0;
      break;
    }
    copied = io_write_full(out, block, static_cast<size_t>(n)) == n;
  }
  if (in >= 0) close(in);
  // A delayed write error may only show up at close, so its result counts towards the copy's
  // success.
  if (close(out) != 0) copied = false;
  // A half-copied backup is no backup.
  if (!copied) {
    unlink(temp.c_str());
    return nullptr;
  }
  // The link fails, and nothing is restored, when the path exists.
  int linked = link(temp.c_str(), path);
  // Removes only the temporary name. After a successful link the data lives on under path; after a
  // failed one this deletes the copy.
  unlink(temp.c_str());
  if (linked != 0) return nullptr;
  return fopen(path, "re");
}

int vty_config_lines(struct vty *vty, FILE *fp) { return config_from_file(vty, fp); }

// A warning counts as success, so a line that only warns does not stop start-up.
static bool failed(int ret) { return ret != CMD_RESULT_OK && ret != CMD_RESULT_WARNING; }

static void close_config_session(struct vty *vty) {
  // The session's output goes to descriptor 0, which stays open.
  if (vty->obuf && !buffer_empty(vty->obuf)) buffer_flush_all(vty->obuf, 0);
  vty_close(vty);
}

void vty_read_config_stream(FILE *fp) {
  struct vty *vty = vty_new();
  vty->fd = 0;
  vty->type = VTY_KIND_TERM;
  // Starting in CONFIG_NODE lets the file's lines run as configuration commands without a login or
  // an enable step.
  vty->node = CONFIG_NODE;
  int ret = vty_config_lines(vty, fp);
  if (failed(ret)) {
    if (ret == CMD_RESULT_NO_MATCH)
      fprintf(stderr, "There is no such command.\n");
    else if (ret == CMD_RESULT_AMBIGUOUS)
      fprintf(stderr, "Ambiguous command.\n");
    // vty->buf still holds the line that failed, so it is printed before the session is closed.
    fprintf(stderr, "Error occured during reading below line.\n%s\n", vty->buf);
    close_config_session(vty);
    exit(1);
  }
  close_config_session(vty);
}

static std::string in_working_dir(const char *name) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  return std::string(cwd) + "/" + name;
}

static FILE *open_or_restore(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "re");
  if (fp) return fp;
  fp = vty_use_backup_config(path.c_str());
  if (fp) fprintf(stderr, "WARNING: using backup configuration file!\n");
  return fp;
}

void vty_read_config(char *config_file, char *config_default_dir, char *fallback) {
  std::string path;
  FILE *fp = nullptr;
  if (config_file) {
    // A relative name is made absolute, so the recorded path stays valid if the process later
    // changes directory.
    path = config_file[0] == '/' ? std::string(config_file) : in_working_dir(config_file);
    fp = open_or_restore(path);
    if (!fp) {
      fprintf(stderr, "can't open configuration file [%s]\n", config_file);
      exit(1);
    }
  } else {
    // The default is opened under the name given, and only a success makes it the recorded path.
    // Otherwise the fallback gets the same open-or-restore attempt.
    fp = open_or_restore(config_default_dir);
    if (fp) {
      path = in_working_dir(config_default_dir);
    } else {
      path = fallback;
      fp = open_or_restore(path);
      if (!fp) {
        fprintf(stderr, "can't open configuration file [%s]\n", fallback);
        exit(1);
      }
    }
  }
  vty_read_config_stream(fp);
  fclose(fp);
  // Reached only when the whole file ran, since a failing line exits inside
  // vty_read_config_stream.
  host_config_set(path.c_str());
}

int vty_access_class_permits(const union sockunion *su) {
  if (!vty_access_class_name) return 1;
  struct access_list *list = access_list_lookup(AFI_IP, vty_access_class_name);
  if (!list || !list->head) return 1;
  struct prefix_ipv4 *p = sockunion2hostprefix(su);
  // An address that yields no prefix is refused, unlike a missing or empty list, which admits
  // everyone.
  if (!p) return 0;
  int permit = access_list_apply(list, prefix_cast(p)) != FILTER_DENY;
  prefix_free(p);
  return permit;
}

// Either string may be null and then adds nothing: "10" and "5" give 605 seconds, two nulls give
// 0.
void exec_timeout(struct vty *vty, const char *min_str, const char *sec_str) {
  unsigned long timeout = 0;
  if (min_str) timeout += strtoul(min_str, nullptr, 10) * 60;
  if (sec_str) timeout += strtoul(sec_str, nullptr, 10);
  vty_timeout_default = static_cast<uint32_t>(timeout);
  vty->timeout = static_cast<uint32_t>(timeout);
  // Comes after the new value is stored, so that the rescheduled timeout can use it.
  vty_schedule(VTY_EVENT_TIMEOUT_RESET, vty->fd, vty);
}

int vty_config_write(struct vty *vty) {
  vty_out(vty, "line vty%s", VTY_NEWLINE);
  if (vty_access_class_name) vty_out(vty, " access-class %s%s", vty_access_class_name, VTY_NEWLINE);
  // The default of 600 is left out. Other values are split again into minutes and seconds: 605 is
  // written as "10 5", and a disabled timeout as "0 0", which reads back as 0.
  if (vty_timeout_default != VTY_TIMEOUT_DEFAULT)
    vty_out(vty, " exec-timeout %ld %ld%s", static_cast<long>(vty_timeout_default / 60),
            static_cast<long>(vty_timeout_default % 60), VTY_NEWLINE);
  if (vty_login_disabled) vty_out(vty, " no login%s", VTY_NEWLINE);
  vty_out(vty, "!%s", VTY_NEWLINE);
  return 0;
}

namespace {

int config_who(cmd_element *, vty *vty, int, const char *[]) {
  for (int fd = 0; fd < FD_SETSIZE; fd++) {
    struct vty *v = vty_lookup(fd);
    if (v)
      vty_out(vty, "%svty[%d] connected from %s.%s", v->config ? "*" : " ", fd, v->address ? v->address : "",
              VTY_NEWLINE);
  }
  return CMD_RESULT_OK;
}

int show_history(cmd_element *, vty *vty, int, const char *[]) {
  // Walks the ring from the slot after hindex, wrapping at VTY_MAXHIST, and stops on reaching
  // hindex. With hindex 18 it visits 19, then 0 to 17; unused slots are null and skipped.
  for (int i = (vty->hindex + 1) % VTY_MAXHIST; i != vty->hindex; i = (i + 1) % VTY_MAXHIST)
    if (vty->hist[i]) vty_out(vty, "  %s%s", vty->hist[i], VTY_NEWLINE);
  return CMD_RESULT_OK;
}

int line_vty(cmd_element *, vty *vty, int, const char *[]) {
  // Changing the node is all it takes: the lines that follow are looked up among the VTY_NODE
  // commands.
  vty->node = VTY_NODE;
  return CMD_RESULT_OK;
}

int exec_timeout_min(cmd_element *, vty *vty, int, const char *argv[]) {
  exec_timeout(vty, argv[0], nullptr);
  return CMD_RESULT_OK;
}

int exec_timeout_sec(cmd_element *, vty *vty, int, const char *argv[]) {
  exec_timeout(vty, argv[0], argv[1]);
  return CMD_RESULT_OK;
}

int no_exec_timeout(cmd_element *, vty *vty, int, const char *[]) {
  exec_timeout(vty, nullptr, nullptr);
  return CMD_RESULT_OK;
}

int vty_access_class(cmd_element *, vty *, int, const char *argv[]) {
  if (vty_access_class_name) ofree(MEM_VTY, vty_access_class_name);
  vty_access_class_name = ostrdup(MEM_VTY, argv[0]);
  return CMD_RESULT_OK;
}

int no_vty_access_class(cmd_element *, vty *vty, int argc, const char *argv[]) {
  // The name is optional, but when given it must equal the one in force, so a mistyped name leaves
  // the current class in place.
  if (!vty_access_class_name || (argc > 0 && argv[0] && strcmp(vty_access_class_name, argv[0]) != 0)) {
    vty_out(vty, "Access-class is not currently applied to vty%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  ofree(MEM_VTY, vty_access_class_name);
  // Null is what the connection check and the writer take as no class set, so the freed pointer
  // must not stay behind.
  vty_access_class_name = nullptr;
  return CMD_RESULT_OK;
}

int vty_login(cmd_element *, vty *, int, const char *[]) {
  vty_login_disabled = 0;
  return CMD_RESULT_OK;
}

int no_vty_login(cmd_element *, vty *, int, const char *[]) {
  vty_login_disabled = 1;
  return CMD_RESULT_OK;
}

// The help text carries one newline-ended line for each word of the command string, in order:
// "exec-timeout" with two numbers needs three.
#define CMD(var, str, fn, text) cmd_element var = {.string = str, .handler = fn, .help = text}
#define TIMEOUT_HELP "Idle time before a session is closed\n"
#define ACCESS_CLASS_HELP "The access list new sessions must pass\nIP access list\n"
#define LOGIN_HELP "Ask new sessions for the password\n"

CMD(config_who_cmd, "who", config_who, "The sessions connected now\n");
CMD(show_history_cmd, "show history", show_history, "Show running system information\nLines typed in this session\n");
CMD(line_vty_cmd, "line vty", line_vty, "Settings of the terminal sessions\nSessions over the network\n");
CMD(exec_timeout_min_cmd, "exec-timeout <0-35791>", exec_timeout_min, TIMEOUT_HELP "Minutes\n");
CMD(exec_timeout_sec_cmd, "exec-timeout <0-35791> <0-2147483>", exec_timeout_sec,
    TIMEOUT_HELP "Minutes\nAnd seconds\n");
CMD(no_exec_timeout_cmd, "no exec-timeout", no_exec_timeout, CMD_HELP_NO TIMEOUT_HELP);
CMD(vty_access_class_cmd, "access-class WORD", vty_access_class, ACCESS_CLASS_HELP);
CMD(no_vty_access_class_cmd, "no access-class [WORD]", no_vty_access_class, CMD_HELP_NO ACCESS_CLASS_HELP);
CMD(vty_login_cmd, "login", vty_login, LOGIN_HELP);
CMD(no_vty_login_cmd, "no login", no_vty_login, CMD_HELP_NO LOGIN_HELP);

cmd_node vty_node = {VTY_NODE, "%s(config-line)# ", 1, nullptr, nullptr};

}  // namespace

void vty_init(void) {
  // Registers the node together with the function that writes its section of the configuration.
  install_node(&vty_node, vty_config_write);
  install_element(VIEW_NODE, &config_who_cmd);
  install_element(VIEW_NODE, &show_history_cmd);
  install_element(ENABLE_NODE, &config_who_cmd);
  install_element(ENABLE_NODE, &show_history_cmd);
  // "line vty" is offered only in CONFIG_NODE, which makes it the way into the VTY_NODE commands
  // installed below.
  install_element(CONFIG_NODE, &line_vty_cmd);
  install_element(CONFIG_NODE, &show_history_cmd);
  install_default(VTY_NODE);
  install_element(VTY_NODE, &exec_timeout_min_cmd);
  install_element(VTY_NODE, &exec_timeout_sec_cmd);
  install_element(VTY_NODE, &no_exec_timeout_cmd);
  install_element(VTY_NODE, &vty_access_class_cmd);
  install_element(VTY_NODE, &no_vty_access_class_cmd);
  install_element(VTY_NODE, &vty_login_cmd);
  install_element(VTY_NODE, &no_vty_login_cmd);
}
