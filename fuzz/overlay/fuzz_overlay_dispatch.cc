// Received datagrams through the client's dispatch (header and every
// body), and the same bytes as a parameter file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include "overlay/edge_seams.h"
#include "overlay/edge_start.h"
#include "overlay/name_client.h"
#include "overlay/qiv.h"

namespace {
// Feeds each input to the client's datagram dispatch and then, written to a temporary file, to the
// parameter reader and the command-line splitter. One client state is built on the first run and
// kept across inputs, so what one datagram leaves behind can affect the next.
name_client_state *make_state() {
  static name_client_state st;
  name_client_init(&st);
  memcpy(st.community, "TolvekLtd", 9);
  st.udp_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  st.tap.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  st.name_server_sock.family = AF_INET;
  st.name_server_sock.addr[0] = 127;
  st.name_server_sock.addr[3] = 1;
  st.registration_outstanding = 1;
  return &st;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static name_client_state *st = make_state();
  // The comma expression makes this a static initialiser, so stdout is redirected only once,
  // whatever freopen returns.
  static bool quiet = (freopen("/dev/null", "w", stdout), true);
  (void)quiet;
  if (size > QIV_PKT_BUF_SIZE) return 0;
  peer_sock from = st->name_server_sock;
  if (size && (data[0] & 1)) from.port = 1;  // a peer rather than the server
  name_client_dispatch(st, data, size, &from, edge_now());
  settle_peer_claims(st, edge_now());
  // The state outlives the input, so both peer lists are emptied once they pass 64 entries;
  // otherwise they could keep growing over a long run.
  if (peer_list_size(st->pending_peers) > 64) clear_peer_list(&st->pending_peers);
  if (peer_list_size(st->operational_peers) > 64) clear_peer_list(&st->operational_peers);

  char path[] = "/tmp/fuzz_param_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    char cmdline[EDGE_CMDLINE_SIZE] = "edge";
    read_param_file(path, cmdline, sizeof cmdline);
    int count = 0;
    char **words = split_cmdline_args(cmdline, &count);
    free_cmdline_args(words, count);
  }
  close(fd);
  unlink(path);
  return 0;
}
