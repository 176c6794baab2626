// ormel for the terminal tests: the terminal password (and the enable
// password) come from ORMEL_TEST_PASSWORD (and ORMEL_TEST_ENABLE), set into
// the host record just before the listener opens, where the start-up file
// would have set them. Without ORMEL_TEST_PASSWORD the record stays as
// ormel leaves it. Everything else is ormel itself.
#include <stdio.h>
#include <stdlib.h>

#include "routemgr/ormel.h"
#include "shell/command_default.h"
#include "shell/memory.h"
#include "shell/vty.h"

// The link wraps vty_serv_sock (by its mangled name) so that ormel's own
// start-up calls this first.
extern "C" void __real__Z13vty_serv_sockPKctS0_(const char *address, unsigned short port, const char *path);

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

extern "C" void __wrap__Z13vty_serv_sockPKctS0_(const char *address, unsigned short port, const char *path) {
  set_secret(&host.login_crypt, "ORMEL_TEST_PASSWORD");
  set_secret(&host.enable_crypt, "ORMEL_TEST_ENABLE");
  __real__Z13vty_serv_sockPKctS0_(address, port, path);
}

int main(int argc, char **argv) { return ormel_main(argc, argv); }
