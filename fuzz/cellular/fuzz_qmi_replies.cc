// Every answer decoder of the device, SIM, profile, registration, data-call
// and address requests over the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cellular/cm/qmi_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size heap copy, so a read past the end is caught.
  uint8_t *msg = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (!msg) return 0;
  if (size) memcpy(msg, data, size);
  CM_PROFILE p;
  memset(&p, 0, sizeof(p));
  char rev[64];
  data_format_reply df;
  registration_reply reg;
  int st;
  uint8_t b;
  uint16_t mcc, mnc;
  uint32_t h;
  qmi_reply_revision(msg, size, rev, sizeof(rev));
  qmi_reply_data_format(msg, size, &df);
  qmi_reply_card_status(msg, size, &st);
  qmi_reply_uim_state(msg, size, &b);
  qmi_reply_pin_status(msg, size, &b);
  qmi_reply_profile(msg, size, &p);
  qmi_reply_sys_info(msg, size, &reg);
  qmi_reply_serving_system(msg, size, &reg);
  qmi_reply_home_network(msg, size, &mcc, &mnc);
  qmi_reply_call_handle(msg, size, &h);
  qmi_reply_pkt_status(msg, size, &b);
  qmi_reply_runtime_settings(msg, size, size & 1 ? 4 : 6, &p);
  free(msg);
  return 0;
}
