// ormel for the terminal tests: the terminal password (and the enable
// password) come from ORMEL_TEST_PASSWORD (and ORMEL_TEST_ENABLE), set into
// the host record just before the listener opens, where the start-up file
// would have set them. Without ORMEL_TEST_PASSWORD the record stays as
// ormel leaves it. With ORMEL_TEST_SECRET_RECORD the configuration node
// also gets a sample setting row whose argument is secret ("test secret
// WORD", stored in test_secret). With ORMEL_TEST_GUARD the view node gets
// "test guard A.B.C.D", which prints what the login guard holds of an
// address, for tests to read. Everything else is ormel itself.
#include <stdio.h>
#include <stdlib.h>

#include "cli/core/installer.h"
#include "cli/core/setting.h"
#include "routemgr/command_tree.h"
#include "routemgr/ormel.h"
#include "shell/command_default.h"
#include "shell/memory.h"
#include "shell/vty.h"
#include "shell/vty_guard.h"

static void set_secret(char **slot, const char *variable) {
  const char *clear = getenv(variable);
  if (!clear) return;
  char *crypted = oencrypt(clear);
  if (!crypted) {
    fprintf(stderr, "ormel_login: can't encrypt %s\n", variable);
    exit(1);
  }
  if (*slot) ofree(MEM_MISC, *slot);
  *slot = crypted;
}

static const cli_write secret_writes[] = {{cli_key_fixed("test_secret"), cli_arg(0)}};
static const cli_check secret_checks[] = {{cli_check_kind::HOST_NAME, 0,
                                           "Please specify string starting with alphabet%s", CMD_RESULT_WARNING, 0, 0,
                                           nullptr}};
static cli_setting test_secret_cmd =
    CLI_SETTING_SECRET("test secret WORD", "Test\nA secret\nThe secret\n", secret_checks, secret_writes, CMD_SECRET(0));

static int test_guard(cmd_element *, vty *vty, int, const char *argv[]) {
  vty_out(vty, "marks %u prefix %u known %d penalty %u%s", vty_source_marks(argv[0]), vty_prefix_marks(argv[0]),
          vty_source_known(argv[0]), vty_source_penalty_left(argv[0]), VTY_NEWLINE);
  return CMD_RESULT_OK;
}
static cmd_element test_guard_cmd = {
    .string = "test guard A.B.C.D", .handler = test_guard, .help = "Test\nThe login guard\nAn address\n"};

// ormel's start-up opens its listeners through this.
static int listen_with_test_secrets(const char *address, unsigned short port, const char *path) {
  set_secret(&host.login_crypt, "ORMEL_TEST_PASSWORD");
  set_secret(&host.enable_crypt, "ORMEL_TEST_ENABLE");
  if (getenv("ORMEL_TEST_SECRET_RECORD")) install_element(CONFIG_NODE, cli_setting_cmd(test_secret_cmd));
  if (getenv("ORMEL_TEST_GUARD")) install_element(VIEW_NODE, &test_guard_cmd);
  sort_node();
  return vty_serv_sock(address, port, path);
}

int main(int argc, char **argv) {
  ormel_command_tree_init = ormel_vty_tolvek_init;
  ormel_listen = listen_with_test_secrets;
  return ormel_main(argc, argv);
}
