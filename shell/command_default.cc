// The shared commands of every node and the host settings.
#include "shell/command_default.h"

#include <crypt.h>
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include "base/random.h"
#include "platform/nvram/nvram.h"
#include "shell/command.h"
#include "shell/command_write.h"
#include "shell/memory.h"
#include "shell/vty.h"

// Provides the commands for moving between nodes, printing help and the running configuration, and
// changing the settings in the one global host record. A handler gets the session and its argument
// words, acts on vty or host, and reports through a CMD_RESULT code. The configuration lock
// follows the node: configure terminal takes it, while exit from CONFIG_NODE and end give it back.
// cmd_default_init resets host and ties the command records to nodes. config_write_host prints the
// settings as command lines that the same handlers can read again.
#define DEFAULT_MOTD "\r\nHello, this is cmdline (version \" V1.0.0 \").\r\n\r\n"

struct host host;

namespace {

// Replaces an owned MEM_MISC string. The old text is freed before the new one is copied, so text
// must not point into the string *slot holds. A null text leaves the slot null, which is how a
// setting is cleared.
void set_text(char **slot, const char *text) {
  if (*slot) ofree(MEM_MISC, *slot);
  *slot = text ? ostrdup(MEM_MISC, text) : nullptr;
}

int config_terminal(cmd_element *, vty *vty, int, const char *[]) {
  if (vty_config_lock(vty)) {
    vty->node = CONFIG_NODE;
    return CMD_RESULT_OK;
  }
  vty_out(vty, "VTY configuration is locked by other VTY%s", VTY_NEWLINE);
  return CMD_RESULT_WARNING;
}

int config_enable(cmd_element *, vty *vty, int, const char *[]) {
  vty->node = host.enable_crypt ? AUTH_ENABLE_NODE : ENABLE_NODE;
  return CMD_RESULT_OK;
}

int config_disable(cmd_element *, vty *vty, int, const char *[]) {
  if (vty->node == ENABLE_NODE) vty->node = VIEW_NODE;
  return CMD_RESULT_OK;
}

int config_exit(cmd_element *, vty *vty, int, const char *[]) {
  vty_exit_node(vty);
  return CMD_RESULT_OK;
}

int config_end(cmd_element *, vty *vty, int, const char *[]) {
  // These four nodes lie outside configuration, so there is no lock to release. From CONFIG_NODE
  // or a node below it, one end does what repeated exits would do, stopping at ENABLE_NODE.
  if (vty->node != VIEW_NODE && vty->node != ENABLE_NODE && vty->node != AUTH_NODE && vty->node != AUTH_ENABLE_NODE) {
    vty_config_unlock(vty);
    vty->node = ENABLE_NODE;
  }
  return CMD_RESULT_OK;
}

int config_help(cmd_element *, vty *vty, int, const char *[]) {
  const char *n = VTY_NEWLINE;
  // The format has twelve %s and n is passed twelve times; change both counts together, or vty_out
  // reads arguments that are not there.
  vty_out(vty,
          "If you need help, anytime at the command line please press '?'.%s%sIf nothing matches, the help list "
          "will be empty and you must backup%s until entering a '?' shows the available options.%sTwo styles of "
          "help are provided:%s1. Full help is available when you are ready to enter a%scommand argument (e.g. "
          "'show ?') and describes each possible%sargument.%s2. Partial help is provided when an abbreviated "
          "argument is entered%s   and you want to know what arguments match the input%s   (e.g. 'show me?'.)%s%s",
          n, n, n, n, n, n, n, n, n, n, n, n);
  return CMD_RESULT_OK;
}

int config_list(cmd_element *, vty *vty, int, const char *[]) {
  vector cmds = cmd_node_vector(cmdvec, vty->node);
  if (!cmds) return CMD_RESULT_OK;
  for (unsigned i = 0; i < vector_active(cmds); i++) {
    auto *cmd = static_cast<cmd_element *>(vector_slot(cmds, i));
    if (cmd) vty_out(vty, "  %s%s", cmd->string, VTY_NEWLINE);
  }
  return CMD_RESULT_OK;
}

int config_write_terminal(cmd_element *, vty *vty, int, const char *[]) {
  vty_out(vty, "%sCurrent configuration:%s", VTY_NEWLINE, VTY_NEWLINE);
  vty_out(vty, "!%s", VTY_NEWLINE);
  // The order of nodes in cmdvec is the order of the output. A writer's nonzero return asks for
  // the closing "!", so a node with nothing to say can return 0 and leave no empty section.
  for (unsigned i = 0; i < vector_active(cmdvec); i++) {
    auto *node = static_cast<cmd_node *>(vector_slot(cmdvec, i));
    if (node && node->writer && node->writer(vty)) vty_out(vty, "!%s", VTY_NEWLINE);
  }
  vty_out(vty, "end%s", VTY_NEWLINE);
  return CMD_RESULT_OK;
}

int hostname(cmd_element *, vty *vty, int, const char *argv[]) {
  // isalpha needs a value in the unsigned char range, hence the cast. "r1" is taken; "1r" is
  // refused and the old name stays.
  if (!isalpha(static_cast<unsigned char>(argv[0][0]))) {
    vty_out(vty, "Please specify string starting with alphabet%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  set_text(&host.name, argv[0]);
  return CMD_RESULT_OK;
}

int no_hostname(cmd_element *, vty *, int, const char *[]) {
  set_text(&host.name, nullptr);
  return CMD_RESULT_OK;
}

// The 8 form stores the given crypt text; the LINE form encrypts.
int store_password(vty *vty, int argc, const char *argv[], char **slot) {
  // Two arguments mean the 8 form: arguments_of passes on a word typed where there are several
  // choices, so argv[0] is the 8 and argv[1] the crypt text. The LINE form has the password in
  // argv[0].
  if (argc == 2) {
    set_text(slot, argv[1]);
    return CMD_RESULT_OK;
  }
  if (!isalnum(static_cast<unsigned char>(argv[0][0]))) {
    vty_out(vty, "Please specify string starting with alphanumeric%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  char *crypted = oencrypt(argv[0]);
  if (!crypted) {
    vty_out(vty, "%% Can't encrypt the password%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  // Reached only once encryption has worked, so a failure keeps the former text. oencrypt returns
  // a MEM_MISC string of its own, which the slot takes over; set_text would copy it and leak the
  // first.
  if (*slot) ofree(MEM_MISC, *slot);
  *slot = crypted;
  return CMD_RESULT_OK;
}

int password(cmd_element *, vty *vty, int argc, const char *argv[]) {
  int r = store_password(vty, argc, argv, &host.login_crypt);
  if (r == CMD_RESULT_OK && nvram_set("cli_passwd", argv[argc - 1]) != 0) {
    vty_out(vty, "%% Can't store the password%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  return r;
}

int enable_password(cmd_element *, vty *vty, int argc, const char *argv[]) {
  return store_password(vty, argc, argv, &host.enable_crypt);
}

int no_enable_password(cmd_element *, vty *, int, const char *[]) {
  set_text(&host.enable_crypt, nullptr);
  return CMD_RESULT_OK;
}

int config_terminal_length(cmd_element *, vty *vty, int, const char *argv[]) {
  char *end = nullptr;
  // strtol reports overflow through errno but does not clear it, so it is zeroed first. end ==
  // argv[0] catches a word without digits, *end catches trailing text such as "12x". "+24", which
  // cmd_range_match also takes, gives 24.
  errno = 0;
  long n = strtol(argv[0], &end, 10);
  if (errno || end == argv[0] || *end || n < 0 || n > 512) {
    vty_out(vty, "length is malformed%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  vty->lines = static_cast<int32_t>(n);
  return CMD_RESULT_OK;
}

int config_terminal_no_length(cmd_element *, vty *vty, int, const char *[]) {
  vty->lines = -1;
  return CMD_RESULT_OK;
}

// The help text has one line per choice, in the order of the command string. "password (8|) WORD"
// needs four, for password, the 8, its absence and WORD: LOGIN_PASSWORD_HELP gives one and
// CRYPTED_HELP three. The pieces join as adjacent literals, so each must end in a newline.
#define CMD(var, str, fn, text) cmd_element var = {.string = str, .handler = fn, .help = text}
#define LEAVE_HELP "Go back one level, or close the session\n"
#define HOSTNAME_HELP "The router's name in prompts\n"
#define LOGIN_PASSWORD_HELP "Password of terminal logins\n"
#define ENABLE_PASSWORD_HELP "The privileged commands\nThe password that enable asks for\n"
#define CRYPTED_HELP "The next word is already encrypted\nWithout the 8\nThe encrypted text\n"
#define PLAIN_PASSWORD_HELP "The password, starting with a letter or digit\n"
#define TERMINAL_HELP "This session's terminal\n"
#define LENGTH_HELP "Lines a page before --More--\n"

CMD(config_terminal_cmd, "configure terminal", config_terminal, "Change the router's settings\nFrom this session\n");
CMD(config_enable_cmd, "enable", config_enable, "Go to the privileged commands\n");
CMD(config_disable_cmd, "disable", config_disable, "Leave the privileged commands\n");
CMD(config_exit_cmd, "exit", config_exit, LEAVE_HELP);
CMD(config_quit_cmd, "quit", config_exit, LEAVE_HELP);
CMD(config_end_cmd, "end", config_end, "Leave configuration altogether\n");
CMD(config_help_cmd, "help", config_help, "How the ? help works\n");
CMD(config_list_cmd, "list", config_list, "The commands of this node\n");
CMD(config_write_terminal_cmd, "write terminal", config_write_terminal, CMD_HELP_WRITE "Show them on this session\n");
CMD(show_running_config_cmd, "show running-config", config_write_terminal,
    "Show running system information\nThe settings now in use\n");
CMD(hostname_cmd, "hostname WORD", hostname, HOSTNAME_HELP "The name, starting with a letter\n");
CMD(no_hostname_cmd, "no hostname [HOSTNAME]", no_hostname, CMD_HELP_NO HOSTNAME_HELP "Any name (not looked at)\n");
CMD(password_cmd, "password (8|) WORD", password, LOGIN_PASSWORD_HELP CRYPTED_HELP);
CMD(password_text_cmd, "password LINE", password, LOGIN_PASSWORD_HELP PLAIN_PASSWORD_HELP);
CMD(enable_password_cmd, "enable password (8|) WORD", enable_password, ENABLE_PASSWORD_HELP CRYPTED_HELP);
CMD(enable_password_text_cmd, "enable password LINE", enable_password, ENABLE_PASSWORD_HELP PLAIN_PASSWORD_HELP);
CMD(no_enable_password_cmd, "no enable password", no_enable_password, CMD_HELP_NO ENABLE_PASSWORD_HELP);
CMD(config_terminal_length_cmd, "terminal length <0-512>", config_terminal_length,
    TERMINAL_HELP LENGTH_HELP "Lines (0: no paging)\n");
CMD(config_terminal_no_length_cmd, "terminal no length", config_terminal_no_length,
    TERMINAL_HELP CMD_HELP_NO LENGTH_HELP);

// An empty word would compare equal over zero characters, so n > 0 is required. "pass" abbreviates
// "password"; "passwords" is longer and does not.
bool word_abbreviates(const char *word, const char *full) {
  size_t n = strlen(word);
  return n > 0 && n <= strlen(full) && strncmp(word, full, n) == 0;
}

}  // namespace

// A node below configuration returns to CONFIG_NODE with the lock still held; only leaving
// CONFIG_NODE releases it. In VIEW_NODE and ENABLE_NODE there is nowhere further up, so the
// session is marked for closing.
void vty_exit_node(struct vty *vty) {
  switch (vty->node) {
    case VIEW_NODE:
    case ENABLE_NODE: vty->status = VTY_STATUS_CLOSE; break;
    case CONFIG_NODE:
      vty->node = ENABLE_NODE;
      vty_config_unlock(vty);
      break;
    case AUTH_NODE:
    case AUTH_ENABLE_NODE: break;
    default: vty->node = CONFIG_NODE; break;
  }
}

// Looks at the words alone, not at the node, so it can also judge a line that no command matches.
// Abbreviations count: "en pa x" gives 1, "enable" alone gives 0.
int cmd_line_is_secret(const char *line) {
  vector words = cmd_make_strvec(line);
  if (!words) return 0;
  const char *w0 = vector_active(words) > 0 ? static_cast<const char *>(vector_slot(words, 0)) : nullptr;
  const char *w1 = vector_active(words) > 1 ? static_cast<const char *>(vector_slot(words, 1)) : nullptr;
  int secret = w0 && (word_abbreviates(w0, "password") ||
                      (word_abbreviates(w0, "enable") && w1 && word_abbreviates(w1, "password")));
  cmd_free_strvec(words);
  return secret;
}

char *oencrypt(const char *text) {
  static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char raw[16];
  // Without random bytes the result is null as well; no fixed salt takes their place.
  if (!random_fill(raw, sizeof raw)) return nullptr;
  // Three characters of prefix, 16 of salt, the closing "$" at index 19 and the terminator at 20
  // make 21.
  char salt[3 + 16 + 2];
  memcpy(salt, "$6$", 3);
  // The alphabet has 64 characters, so the low six bits index it without overrun, and each
  // character stands for exactly four of the 256 byte values, which keeps the choice even.
  for (size_t i = 0; i < sizeof raw; i++) salt[3 + i] = alphabet[raw[i] & 63];
  salt[19] = '$';
  salt[20] = 0;
  const char *c = crypt(text, salt);
  // Some crypt libraries report failure with a string such as "*0" instead of null, so a result
  // that does not begin with "$" is refused too. A good result lies in crypt's own buffer, which a
  // later call overwrites, hence the copy.
  if (!c || c[0] != '$') return nullptr;
  return ostrdup(MEM_MISC, c);
}

void host_config_set(const char *path) { set_text(&host.config_file, path); }

// The crypt texts are printed in the 8 form, so reading them back stores them as they are instead
// of encrypting them a second time. The constant 1 asks for the "!" of config_write_terminal even
// when no setting is present.
int config_write_host(struct vty *vty) {
  if (host.name) vty_out(vty, "hostname %s%s", host.name, VTY_NEWLINE);
  if (host.login_crypt) vty_out(vty, "password 8 %s%s", host.login_crypt, VTY_NEWLINE);
  if (host.enable_crypt) vty_out(vty, "enable password 8 %s%s", host.enable_crypt, VTY_NEWLINE);
  return 1;
}

void install_default(int node) {
  install_element(node, &config_exit_cmd);
  install_element(node, &config_quit_cmd);
  install_element(node, &config_end_cmd);
  install_element(node, &config_help_cmd);
  install_element(node, &config_list_cmd);
  install_element(node, &config_write_terminal_cmd);
  install_write_commands(node);
  install_element(node, &show_running_config_cmd);
}

void cmd_default_init(int terminal) {
  set_text(&host.name, nullptr);
  set_text(&host.login_crypt, nullptr);
  set_text(&host.enable_crypt, nullptr);
  set_text(&host.config_file, nullptr);
  host.default_lines = -1;
  // A literal, unlike the other strings in host: it must not go through set_text or ofree.
  host.motd = DEFAULT_MOTD;
  if (terminal) {
    install_element(VIEW_NODE, &config_list_cmd);
    install_element(VIEW_NODE, &config_exit_cmd);
    install_element(VIEW_NODE, &config_quit_cmd);
    install_element(VIEW_NODE, &config_help_cmd);
    install_element(VIEW_NODE, &config_enable_cmd);
    install_element(VIEW_NODE, &config_terminal_length_cmd);
    install_element(VIEW_NODE, &config_terminal_no_length_cmd);
    install_default(ENABLE_NODE);
    install_element(ENABLE_NODE, &config_disable_cmd);
    install_element(ENABLE_NODE, &config_terminal_cmd);
  }
  install_element(ENABLE_NODE, &config_terminal_length_cmd);
  install_element(ENABLE_NODE, &config_terminal_no_length_cmd);
  // Without a terminal, CONFIG_NODE still gets the settings below, so configuration lines can be
  // read, but not exit, end, help or the output commands.
  if (terminal) install_default(CONFIG_NODE);
  install_element(CONFIG_NODE, &hostname_cmd);
  install_element(CONFIG_NODE, &no_hostname_cmd);
  install_element(CONFIG_NODE, &password_cmd);
  install_element(CONFIG_NODE, &password_text_cmd);
  install_element(CONFIG_NODE, &enable_password_cmd);
  install_element(CONFIG_NODE, &enable_password_text_cmd);
  install_element(CONFIG_NODE, &no_enable_password_cmd);
}
