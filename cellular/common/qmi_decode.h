// Decoders of the QMI answers that the device, SIM, profile, registration,
// data-call and address requests of every manager read. Each takes a whole
// response of len bytes, checks every offset and TLV length against what
// was received (an answer whose TLVs do not fill its SDU exactly is
// refused whole), and returns 0, or -1 for a short or malformed answer
// (nothing is read past the end; outputs may be partly written). They fill
// plain records; each manager maps these into its own connection record.
#ifndef CELLULAR_COMMON_QMI_DECODE_H
#define CELLULAR_COMMON_QMI_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/common/cm_defs.h"
#include "cellular/common/qmi_vocab.h"

// Text of a TLV inside the answer (no NUL); p null when absent.
struct qmi_text {
  const uint8_t *p;
  size_t n;
};

// GET_DEVICE_REV_ID: the revision text (n 0 when absent or empty).
int qmi_decode_revision(const uint8_t *msg, size_t len, qmi_text *out);
// The same copied into out (cut to size - 1, stopped at a NUL).
int qmi_reply_revision(const uint8_t *msg, size_t len, char *out, size_t size);

// SET_DATA_FORMAT: the link protocol and the modem's limits, when present.
struct data_format_reply {
  bool has_link_protocol;
  uint32_t link_protocol;
  bool has_rx_urb_size, has_max_datagrams, has_max_size, has_padding;
  uint32_t rx_urb_size, max_datagrams, max_size, padding;
};
int qmi_reply_data_format(const uint8_t *msg, size_t len, data_format_reply *out);

// UIM GET_CARD_STATUS: the SIMStatus of the first application; without
// the card-status TLV has_card_status is false (each manager says what
// that means).
struct card_status_reply {
  bool has_card_status;
  int status;
};
int qmi_decode_card_status(const uint8_t *msg, size_t len, card_status_reply *out);
// DMS UIM_GET_STATE: the state byte. DMS UIM_GET_PIN_STATUS: PIN1 state.
int qmi_reply_uim_state(const uint8_t *msg, size_t len, uint8_t *state);
int qmi_reply_pin_status(const uint8_t *msg, size_t len, uint8_t *pin1_state);
// The SIMStatus a PIN1 state stands for; -1 for a state that says none.
int qmi_pin1_sim_status(uint8_t pin1_state);

// GET_PROFILE_SETTINGS: texts inside the answer, auth and PDP type.
struct profile_reply {
  qmi_text apn, user, password;
  bool has_auth, has_pdp_type;
  uint8_t auth, pdp_type;
};
int qmi_decode_profile(const uint8_t *msg, size_t len, profile_reply *out);

// Registration, as GET_SYS_INFO or GET_SERVING_SYSTEM says it. The data
// capability is a mask and its family; a manager names it with
// registration_cap_name.
struct registration_record {
  uint8_t attached;  // 1 PS attached; serving system: 2 when not registered
  int cdma_network;
  int ehrpd_state;
  int mcc, mnc;
  bool need_home_network;  // MCC and MNC from GET_HOME_NETWORK (3GPP2)
  uint32_t cap_mask;
  cap_class cls;
  // The serving system names the one capability it reports (cap_mask
  // holds its bit) rather than the best of a family.
  bool reported_cap;
  bool tdscdma;  // TD-SCDMA in service, or the serving system's first radio
};

// What the managers read differently in a system-information answer.
struct sys_info_rules {
  // NR5G in service sets the mask to CAP_5G_NSA like every other service
  // record, rather than adding CAP_5G_SA to it.
  bool nr5g_service_replaces_mask;
  // An NR5G system record with PS attach counts as LTE's does (no CDMA
  // network, LTE or 5G seen).
  bool nr5g_attach_as_lte;
  // The EN-DC flags (0x4E, 0x4F) are read, and LTE with EN-DC available
  // and DCNR not restricted adds CAP_5G_NSA.
  bool endc_adds_5g_nsa;
};
int qmi_decode_sys_info(const uint8_t *msg, size_t len, const sys_info_rules *rules, registration_record *out);
int qmi_decode_serving_system(const uint8_t *msg, size_t len, registration_record *out);

// The capability name of a registration: "UNKNOW" before any service;
// the 3GPP2 family by its best bit (or "eHRPD"), the 3GPP family (or none)
// by the first bit of gpp_order present; the serving system's one
// capability as it is. name_of names a bit in the manager's table.
const char *registration_cap_name(const registration_record *r, const char *(*name_of)(uint32_t bit),
                                  const uint32_t *gpp_order, size_t gpp_count);

// GET_HOME_NETWORK: 1 with MCC and MNC when TLV 0x01 is there, else 0.
int qmi_reply_home_network(const uint8_t *msg, size_t len, uint16_t *mcc, uint16_t *mnc);
// The 3GPP2 coding of a home network's MCC and MNC.
int cm_3gpp2_mcc(unsigned v);
int cm_3gpp2_mnc(unsigned v);

// START_NETWORK_INTERFACE: the handle on success.
int qmi_reply_call_handle(const uint8_t *msg, size_t len, uint32_t *handle);
// GET_PKT_SRVC_STATUS: the status (CM_CALL_*); DISCONNECTED without the
// status TLV or when a reconfiguration is required.
int qmi_reply_pkt_status(const uint8_t *msg, size_t len, uint8_t *status);
// The same applied to a family's call: *status follows the answer and the
// call's handle is dropped when it is down. 1 when the status changed, 0
// when not, -1 (nothing changed) for a malformed answer.
int qmi_reply_call_status(const uint8_t *msg, size_t len, uint8_t *status, uint32_t *handle);

// GET_RUNTIME_SETTINGS: every TLV present, whatever family was asked.
enum : uint32_t {
  RT_DNS4_PRIMARY = 1u << 0,
  RT_DNS4_SECONDARY = 1u << 1,
  RT_IPV4_GATEWAY = 1u << 2,
  RT_IPV4_SUBNET = 1u << 3,
  RT_IPV4_ADDRESS = 1u << 4,
  RT_DNS6_PRIMARY = 1u << 5,
  RT_DNS6_SECONDARY = 1u << 6,
  RT_IPV6_GATEWAY = 1u << 7,
  RT_IPV6_ADDRESS = 1u << 8,
  RT_MTU = 1u << 9,
};
struct runtime_settings_reply {
  uint32_t present;  // RT_* of the fields the answer holds
  CM_IPV4_INFO ipv4;
  CM_IPV6_INFO ipv6;
  uint32_t mtu;
  // P-CSCF lists, the first two of each.
  unsigned pcscf4_count, pcscf6_count;
  uint32_t pcscf4[2];
  uint8_t pcscf6[2][16];
};
int qmi_decode_runtime_settings(const uint8_t *msg, size_t len, runtime_settings_reply *out);
// The address fields present (not the MTU) into the two records.
void runtime_settings_apply(const runtime_settings_reply *r, CM_IPV4_INFO *ipv4, CM_IPV6_INFO *ipv6);

#endif
