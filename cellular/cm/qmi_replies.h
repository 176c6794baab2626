// Decoders of the QMI answers that the device, SIM, profile, registration,
// data-call and address requests read. Each takes a whole response of len
// bytes, checks every offset and TLV length against what was received,
// and returns 0, or -1 for a short or malformed answer (nothing is read
// past the end; outputs may be partly written).
#ifndef CELLULAR_CM_QMI_REPLIES_H
#define CELLULAR_CM_QMI_REPLIES_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/cm/cm_profile.h"

int qmi_reply_revision(const uint8_t *msg, size_t len, char *out, size_t size);

// SET_DATA_FORMAT: the link protocol (0 when absent) and the modem's
// limits applied to s as the request allows.
struct data_format_reply {
  bool has_link_protocol;
  uint32_t link_protocol;
  bool has_rx_urb_size, has_max_datagrams, has_max_size, has_padding;
  uint32_t rx_urb_size, max_datagrams, max_size, padding;
};
int qmi_reply_data_format(const uint8_t *msg, size_t len, data_format_reply *out);

// UIM GET_CARD_STATUS into a SIMStatus value.
int qmi_reply_card_status(const uint8_t *msg, size_t len, int *status);
// DMS UIM_GET_STATE: the state byte. DMS UIM_GET_PIN_STATUS: PIN1 state.
int qmi_reply_uim_state(const uint8_t *msg, size_t len, uint8_t *state);
int qmi_reply_pin_status(const uint8_t *msg, size_t len, uint8_t *pin1_state);

// GET_PROFILE_SETTINGS into cur_apn, cur_user, cur_password, cur_auth,
// cur_pdp_type.
int qmi_reply_profile(const uint8_t *msg, size_t len, CM_PROFILE *profile);

// Registration: what GET_SYS_INFO or GET_SERVING_SYSTEM says.
struct registration_reply {
  uint8_t attached;
  int cdma_network;
  int ehrpd_state;
  int mcc, mnc;
  bool need_home_network;  // MCC and MNC from GET_HOME_NETWORK (3GPP2)
  char data_cap[16];
};
int qmi_reply_sys_info(const uint8_t *msg, size_t len, registration_reply *out);
int qmi_reply_serving_system(const uint8_t *msg, size_t len, registration_reply *out);
// GET_HOME_NETWORK: 1 with MCC and MNC when TLV 0x01 is there, else 0.
int qmi_reply_home_network(const uint8_t *msg, size_t len, uint16_t *mcc, uint16_t *mnc);
// The 3GPP2 coding of a home network's MCC and MNC.
int cm_3gpp2_mcc(unsigned v);
int cm_3gpp2_mnc(unsigned v);

// START_NETWORK_INTERFACE: the handle on success.
int qmi_reply_call_handle(const uint8_t *msg, size_t len, uint32_t *handle);
// GET_PKT_SRVC_STATUS: the status (CM_CALL_*) per the answer.
int qmi_reply_pkt_status(const uint8_t *msg, size_t len, uint8_t *status);
// GET_RUNTIME_SETTINGS into the profile's address records.
int qmi_reply_runtime_settings(const uint8_t *msg, size_t len, int family, CM_PROFILE *profile);

// The name of a data capability bit.
const char *data_cap_name(uint32_t bit);

#endif
