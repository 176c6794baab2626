// Received QMI messages: the exchange's matching and dispatch, the TLV
// lookup and the verbose dump over arbitrary bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"

namespace {

int accept_send(uint8_t *) { return 0; }

// Leaves a request pending (its wait times out at once) so that inputs
// can match it.
void arm_pending() { QmiThreadSendQMITimeout(qmi_wds_get_pkt_srvc_status(1), nullptr, 1, "fuzz"); }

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
  qmidev_send = accept_send;
  debug_qmi = 1;
  arm_pending();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static unsigned runs;
  // A heap copy of exactly the input, so reads past it are caught.
  uint8_t *msg = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size) memcpy(msg, data, size);
  QmiThreadRecvQMI(size ? msg : nullptr, size);
  dump_qmi(msg, size);
  uint16_t result, error;
  qmi_result(msg, size, &result, &error);
  if (size >= 9) {
    for (uint16_t n = 1; n < 64; n++)
      if (!GetTLV(msg + 9, size - 9, static_cast<uint16_t>(0x1000 + n))) break;
    GetTLV(msg + 9, size - 9, size > 9 ? msg[9] : 0);
  }
  qmi_find_tlv(msg, size, 0x02);
  free(msg);
  if (++runs % 64 == 0) {
    drain();
    arm_pending();
  }
  return 0;
}
