// The start-up file reader over the whole command tree of the framework:
// NUL bytes, very long lines, CR-only line ends, no final newline. Each
// input runs in a fresh session and leaves no access list behind.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "shell/access_list.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/vty.h"
#include "shell/vty_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    char dir[] = "/tmp/fuzz_config.XXXXXX";
    if (!mkdtemp(dir)) abort();
    setenv("NVRAM_FILE", (std::string(dir) + "/nvram").c_str(), 1);
    master = thread_master_create();
    cmd_init(1);
    vty_init();
    access_list_init();
    sort_node();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  FILE *fp = fmemopen(&text[0], text.size(), "r");
  if (!fp) return 0;
  struct vty *vty = vty_new();
  vty->fd = -1;
  vty->type = VTY_KIND_TERM;
  vty->node = CONFIG_NODE;
  int ret = vty_config_lines(vty, fp);
  if (ret != CMD_RESULT_OK && ret != CMD_RESULT_NO_MATCH && ret != CMD_RESULT_AMBIGUOUS &&
      ret != CMD_RESULT_INCOMPLETE && ret != CMD_RESULT_TOO_MANY_ARGS && ret != CMD_RESULT_WARNING)
    __builtin_trap();
  fclose(fp);
  vty_close(vty);
  access_list_reset();
  return 0;
}
