// The proxy stream framing: arbitrary bytes cut into arbitrary reads.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/cm/qmi/qmi_transport.h"

namespace {

void deliver(const uint8_t *msg, size_t len) {
  // What the framing hands on is one whole message of its own Length.
  if (len < QMUX_HDR_SIZE || qmi_msg_size(msg) != len) __builtin_trap();
  QmiThreadRecvQMI(msg, len);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!freopen("/dev/null", "w", stdout)) return 0;
  socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static uint8_t buf[QMI_RECV_SIZE];
  size_t have = 0;
  size_t at = 0;
  // Each read: one length byte, then that many bytes.
  while (at < size) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    if (n > sizeof(buf) - have) n = sizeof(buf) - have;
    memcpy(buf + have, data + at, n);
    at += n;
    have += n;
    bool bad = false;
    have = qmi_stream_frames(buf, have, deliver, &bad);
    if (bad) break;  // the reader closes the channel here
  }
  uint8_t drain[4096];
  while (recv(qmidevice_control_fd[0], drain, sizeof(drain), MSG_DONTWAIT) > 0) {
  }
  qmidevice_events_reset();
  return 0;
}
