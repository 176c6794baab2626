// The portal web server over any request head: parsing, then the whole
// handling (redirects, files under a small web root, "/do" commands with
// no ARP entries behind them), answered into a socket pair.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz/portal/quiet_seams.h"
#include "portal/client.h"
#include "portal/conf.h"
#include "portal/http.h"

namespace {

// Builds a small web root and portal configuration once, then parses each input as a request and,
// if it is accepted, lets the handler answer into a socket pair. An accepted request must have a
// method, a path and a host, and its end must lie within the bytes copied in; anything else traps.
void put(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
}

bool setup() {
  setenv("NVRAM_FILE", "/nonexistent/nvram", 1);
  char tmpl[] = "/tmp/fuzz-www-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  std::string root = tmpl;
  mkdir((root + "/a").c_str(), 0755);
  mkdir((root + "/.gzip").c_str(), 0755);
  put(root + "/splash.html", "start\n");
  put(root + "/a/x.css", "css\n");
  put(root + "/.gzip/splash.html", "gz\n");
  gx_conf_defaults();
  snprintf(g_web_server.web_root, sizeof g_web_server.web_root, "%s", root.c_str());
  snprintf(g_web_server.portal_host, sizeof g_web_server.portal_host, "h");
  snprintf(g_web_server.web_host, sizeof g_web_server.web_host, "w:1026");
  // The doubled percent signs are for snprintf; the stored text ends in %0d%0a, an encoded CR LF.
  snprintf(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "http://r/%%0d%%0a");
  quiet_portal_seams();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = setup();
  (void)ready;
  static http_request req;
  memset(&req, 0, sizeof req);
  // One byte is held back so that, after the memset, the copied text still ends in a NUL.
  size_t n = size < sizeof req.buf - 1 ? size : sizeof req.buf - 1;
  memcpy(req.buf, data, n);
  if (!http_parse_request(&req, n)) return 0;
  if (!req.method || !req.path || !req.host || req.end < req.buf || req.end > req.buf + n) __builtin_trap();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  req.sock = sv[0];
  http_handle_request(&req);
  // This end must be closed before the loop below, or read would block instead of reporting end of
  // file.
  close(sv[0]);
  char buf[8192];
  while (read(sv[1], buf, sizeof buf) > 0) {
  }
  close(sv[1]);
  return 0;
}
