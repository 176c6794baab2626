// Every shared answer decoder of the device, SIM, profile, registration,
// data-call and address requests over the same bytes, the system
// information under every set of rules the managers read it by.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cellular/common/qmi_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size heap copy, so a read past the end is caught.
  uint8_t *msg = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (!msg) return 0;
  if (size) memcpy(msg, data, size);
  char rev[64];
  qmi_text text;
  data_format_reply df;
  card_status_reply card;
  profile_reply prof;
  registration_record reg;
  runtime_settings_reply rt;
  uint8_t b;
  uint16_t mcc, mnc;
  uint32_t h;
  qmi_decode_revision(msg, size, &text);
  qmi_reply_revision(msg, size, rev, sizeof(rev));
  qmi_reply_data_format(msg, size, &df);
  qmi_decode_card_status(msg, size, &card);
  qmi_reply_uim_state(msg, size, &b);
  qmi_reply_pin_status(msg, size, &b);
  qmi_decode_profile(msg, size, &prof);
  for (int rules = 0; rules < 8; rules++) {
    sys_info_rules r = {(rules & 1) != 0, (rules & 2) != 0, (rules & 4) != 0};
    qmi_decode_sys_info(msg, size, &r, &reg);
  }
  qmi_decode_serving_system(msg, size, &reg);
  qmi_reply_home_network(msg, size, &mcc, &mnc);
  qmi_reply_call_handle(msg, size, &h);
  qmi_reply_pkt_status(msg, size, &b);
  qmi_decode_runtime_settings(msg, size, &rt);
  free(msg);
  return 0;
}
