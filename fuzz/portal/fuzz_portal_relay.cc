// The relay's request line over any bytes: parsing and acting on it (no
// ARP entries behind it, answers into a socket pair), the trace text that
// must never carry a pass value, and plumix's checks of the query string.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz/portal/quiet_seams.h"
#include "portal/client.h"
#include "portal/conf.h"
#include "portal/plumix_line.h"
#include "portal/relay.h"

namespace {

bool setup() {
  setenv("NVRAM_FILE", "/nonexistent/nvram", 1);
  gx_conf_defaults();
  quiet_portal_seams();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = setup();
  (void)ready;
  const char *text = reinterpret_cast<const char *>(data);
  bool ok = plumix_query_ok(text, size);
  if (ok && (size > PLUMIX_QUERY_MAX || memchr(text, '\r', size) || memchr(text, '\n', size) || memchr(text, 0, size)))
    __builtin_trap();

  std::string line(text, size < GX_RELAY_BUF - 1 ? size : GX_RELAY_BUF - 1);
  for (char &c : line) {
    if (c == '\r' || c == '\n') c = '\0';
  }
  char shown[GX_RELAY_BUF];
  relay_trace_text(line.c_str(), shown, sizeof shown);
  for (const char *p = shown; (p = strstr(p, "pass=")) != nullptr; p += 5) {
    if ((p == shown || p[-1] == '&') && p[5] != '\0' && p[5] != '&') __builtin_trap();
  }
  relay_request req;
  relay_parse(line.data(), &req);
  if (req.var_count < 0 || req.var_count > GX_MAX_VARS) __builtin_trap();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  relay_dispatch(sv[0], &req);
  close(sv[0]);
  char buf[8192];
  while (read(sv[1], buf, sizeof buf) > 0) {
  }
  close(sv[1]);
  return 0;
}
