// Received MBIM bytes: node-read and proxy-stream framing, the dispatcher
// (indications turned into events) and the verbose dump over arbitrary
// input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cellular/common/cm_events.h"
#include "cellular/cm/mbim/mbim_msg.h"
#include "cellular/cm/mbim/mbim_transport.h"

namespace {

void drain() {
  uint8_t buf[4096];
  while (recv(qmidevice_control_fd[0], buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
  qmidevice_events_reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!freopen("/dev/null", "w", stdout)) return 0;
  socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd);
  mbim_verbose = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static unsigned runs;
  if (size > MBIM_MAX_MESSAGE) return 0;
  // Heap copies of exactly the input, so reads past it are caught.
  uint8_t *msg = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size) memcpy(msg, data, size);
  if (size) mbim_session_id = data[0] & 3;
  mbim_node_frames(msg, size, mbim_recv_command);
  bool bad;
  mbim_stream_frames(msg, size, mbim_recv_command, &bad);
  // The dispatcher's own check, and the layer's accessors, on any length.
  if (size) memcpy(msg, data, size);
  mbim_recv_command(msg, size);
  if (size >= MBIM_HEADER_SIZE && mbim_msg_length(msg) >= MBIM_HEADER_SIZE && mbim_msg_length(msg) <= size) {
    mbim_dump(msg, 1);
    mbim_response_status(msg);
    const uint8_t *info;
    uint32_t len;
    if (mbim_info_buffer(msg, &info, &len)) {
      char text[32];
      for (uint32_t at = 0; at < 64; at += 4) mbim_info_string(info, len, at, text, sizeof(text));
    }
  }
  free(msg);
  if (++runs % 64 == 0) drain();
  return 0;
}
