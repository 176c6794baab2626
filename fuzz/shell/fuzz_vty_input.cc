// Bytes from a telnet client, cut into reads, through the session's read
// handler on a socketpair and the real event loop. After every read the
// session keeps its invariants: the cursor within the line, the line
// terminated and capped, the sub-negotiation and output caps; once the
// session closes, every block it took is given back.
//
// Input: one mode byte (the node the session starts in), then reads, each
// a length byte (1-256) and that many bytes.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <crypt.h>

#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"
#include "shell/vty_guard.h"
#include "tests/support/event_loop.h"

namespace {

// Each pump moves the clock a second on, so held answers and source waits
// end within a run.
void pump() {
  eventloop::pump(10000);
  eventloop::fake_now.tv_sec++;
  eventloop::pump(10000);
}

// Commands that start outside programs have no place here.
void drop_program_commands() {
  for (unsigned n = 0; n < vector_active(cmdvec); n++) {
    auto *node = static_cast<cmd_node *>(vector_slot(cmdvec, n));
    if (!node || !node->commands) continue;
    for (unsigned i = 0; i < vector_active(node->commands); i++) {
      auto *cmd = static_cast<cmd_element *>(vector_slot(node->commands, i));
      if (cmd && strncmp(cmd->string, "write", 5) == 0 && strcmp(cmd->string, "write terminal") != 0)
        vector_slot(node->commands, i) = nullptr;
    }
  }
}

void setup() {
  static char dir[] = "/tmp/fuzz_vty.XXXXXX";
  if (!mkdtemp(dir)) abort();
  static char path[64];
  snprintf(path, sizeof path, "%s/nvram", dir);
  setenv("NVRAM_FILE", path, 1);
  olog_default = openolog("fuzz", 0, OLOG_PROTO_NONE, 0, 0);
  ormel_select = eventloop::quick_select;
  ormel_clock = eventloop::fake_clock;
  master = thread_master_create();
  cmd_init(1);
  vty_init();
  sort_node();
  drop_program_commands();
}

// What an earlier input's commands changed goes back: a fast hash keeps
// login attempts cheap, and "pw" logs in.
void reset_host() {
  if (host.login_crypt) ofree(MEM_MISC, host.login_crypt);
  host.login_crypt = ostrdup(MEM_MISC, crypt("pw", "ab"));
  if (host.enable_crypt) ofree(MEM_MISC, host.enable_crypt);
  host.enable_crypt = nullptr;
}

void check(const struct vty *v) {
  if (v->cp < 0 || v->cp > v->length || v->length >= v->max) __builtin_trap();
  if (v->max > VTY_LINE_MAX) __builtin_trap();
  if (v->buf[v->length] != 0 || strlen(v->buf) != static_cast<size_t>(v->length)) __builtin_trap();
  if (v->sb_buffer->total > VTY_SB_MAX) __builtin_trap();
  if (v->obuf->unsent + v->wbuf->unsent > VTY_OUTPUT_MAX + 65536) __builtin_trap();
  if (v->escape > ESCAPE_BRACKET || v->status < 0 || v->status > VTY_STATUS_MORE_LINE) __builtin_trap();
  if (v->hp < 0 || v->hp >= VTY_MAXHIST || v->hindex < 0 || v->hindex >= VTY_MAXHIST) __builtin_trap();
  if (v->config != vty_config_locked) __builtin_trap();
}

const int kTracked[] = {MEM_VTY, MEM_VTY_HIST, MEM_VTY_OUT_BUF, MEM_BUFFER, MEM_BUFFER_DATA};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (size < 1) return 0;
  reset_host();
  vty_guard_reset();
  long before[sizeof kTracked / sizeof kTracked[0]];
  for (size_t i = 0; i < sizeof kTracked / sizeof kTracked[0]; i++) before[i] = mstat[kTracked[i]];

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  int mode = data[0] & 3;
  vty_login_disabled = mode != 0;
  struct vty *v = vty_create(sv[0], "127.0.0.1");
  if (!v) abort();
  if (mode == 2) v->node = ENABLE_NODE;
  if (mode == 3 && vty_config_lock(v)) v->node = CONFIG_NODE;
  pump();

  size_t off = 1;
  char sink[65536];
  while (off < size && vty_lookup(sv[0]) == v) {
    size_t n = static_cast<size_t>(data[off++]) + 1;
    if (n > size - off) n = size - off;
    if (n == 0) break;
    if (send(sv[1], data + off, n, MSG_DONTWAIT) < 0) break;
    off += n;
    pump();
    while (recv(sv[1], sink, sizeof sink, MSG_DONTWAIT) > 0) pump();
    if (vty_lookup(sv[0]) == v) check(v);
  }
  if (vty_lookup(sv[0]) == v) vty_close(v);
  close(sv[1]);
  pump();
  for (size_t i = 0; i < sizeof kTracked / sizeof kTracked[0]; i++)
    if (mstat[kTracked[i]] != before[i]) __builtin_trap();
  if (vty_config_locked) __builtin_trap();
  return 0;
}
