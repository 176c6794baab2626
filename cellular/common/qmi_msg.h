// QMI wire layer: the QMUX header, the control (QMICTL) and service SDUs,
// TLV encoding, the two transaction counters, the outgoing messages of the
// connection managers and the bounded TLV lookup. No I/O here.
//
// A message is a heap byte buffer of QMUX Length + 1 bytes; every field is
// encoded and decoded explicitly (little-endian, unaligned).
#ifndef CELLULAR_COMMON_QMI_MSG_H
#define CELLULAR_COMMON_QMI_MSG_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/common/cm_driver.h"

constexpr size_t QMUX_HDR_SIZE = 6;
constexpr size_t QCTL_TLV_OFFSET = 12;
constexpr size_t QMUX_TLV_OFFSET = 13;
// A message is composed in this many bytes (13 header bytes, 243 of TLVs).
constexpr size_t QMI_COMPOSE_SIZE = 256;
// Receive buffer of the readers; QMUX Length of a received message < this.
constexpr size_t QMI_RECV_SIZE = 4096;

// Control SDU flags and service SDU flags.
constexpr uint8_t QMICTL_FLAG_REQUEST = 0, QMICTL_FLAG_RESPONSE = 1, QMICTL_FLAG_INDICATION = 2;
constexpr uint8_t QMUX_FLAG_REQUEST = 0, QMUX_FLAG_RESPONSE = 2, QMUX_FLAG_INDICATION = 4;

// Control message ids.
constexpr uint16_t QMICTL_GET_VERSION_REQ = 0x21;
constexpr uint16_t QMICTL_GET_CLIENT_ID_REQ = 0x22;
constexpr uint16_t QMICTL_RELEASE_CLIENT_ID_REQ = 0x23;
constexpr uint16_t QMICTL_REVOKE_CLIENT_ID_IND = 0x24;
constexpr uint16_t QMICTL_SYNC_REQ = 0x27;
constexpr uint16_t QMI_PROXY_OPEN_REQ = 0xFF00;

// Service message ids (request, its response and, where there is one, the
// indication share the id).
enum : uint16_t {
  QMI_DMS_GET_DEVICE_REV_ID = 0x23,
  QMI_DMS_UIM_VERIFY_PIN = 0x28,
  QMI_DMS_UIM_GET_PIN_STATUS = 0x2B,
  QMI_DMS_SET_OPERATING_MODE = 0x2E,
  QMI_DMS_UIM_GET_STATE = 0x44,
};
enum : uint16_t {
  QMI_NAS_GET_SERVING_SYSTEM = 0x24,
  QMI_NAS_GET_HOME_NETWORK = 0x25,
  QMI_NAS_GET_SYS_INFO = 0x4D,
};
enum : uint16_t {
  QMI_WDS_START_NETWORK_INTERFACE = 0x20,
  QMI_WDS_STOP_NETWORK_INTERFACE = 0x21,
  QMI_WDS_GET_PKT_SRVC_STATUS = 0x22,
  QMI_WDS_CREATE_PROFILE = 0x27,
  QMI_WDS_MODIFY_PROFILE_SETTINGS = 0x28,
  QMI_WDS_GET_PROFILE_SETTINGS = 0x2B,
  QMI_WDS_GET_RUNTIME_SETTINGS = 0x2D,
  QMI_WDS_SET_CLIENT_IP_FAMILY_PREF = 0x4D,
  QMI_WDS_SET_AUTO_CONNECT = 0x51,
  QMI_WDS_BIND_MUX_DATA_PORT = 0xA2,
};
enum : uint16_t {
  QMI_WDA_SET_DATA_FORMAT = 0x20,
  QMI_WDA_SET_LOOPBACK_CONFIG = 0x2F,
};
enum : uint16_t {
  QMI_UIM_VERIFY_PIN = 0x26,
  QMI_UIM_GET_CARD_STATUS = 0x2F,
  QMI_UIM_POWER_DOWN = 0x30,
  QMI_UIM_POWER_UP = 0x31,
};

inline uint16_t qmi_get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t qmi_get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void qmi_put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void qmi_put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header fields of a message whose frame was checked (qmi_check_frame) or
// that was composed here.
inline uint16_t qmi_length(const uint8_t *m) { return qmi_get16(m + 1); }
inline size_t qmi_msg_size(const uint8_t *m) { return static_cast<size_t>(qmi_length(m)) + 1; }
inline uint8_t qmi_service(const uint8_t *m) { return m[4]; }
inline uint8_t qmi_client(const uint8_t *m) { return m[5]; }
inline uint8_t qmi_sdu_flags(const uint8_t *m) { return m[6]; }
// 8-bit id for control messages, 16-bit for service messages.
inline uint16_t qmi_tid(const uint8_t *m) { return m[4] == 0 ? m[7] : qmi_get16(m + 7); }
inline uint16_t qmi_msg_id(const uint8_t *m) { return qmi_get16(m + (m[4] == 0 ? 8 : 9)); }
// The message-id field, where GetTLV starts.
inline const uint8_t *qmi_body(const uint8_t *m) { return m + (m[4] == 0 ? 8 : 9); }
inline size_t qmi_tlv_offset(const uint8_t *m) { return m[4] == 0 ? QCTL_TLV_OFFSET : QMUX_TLV_OFFSET; }

// 0 when len bytes hold exactly one whole QMUX message: interface type 1,
// Length + 1 == len, a complete SDU header and an SDU Length that fits.
int qmi_check_frame(const uint8_t *msg, size_t len);

// Result TLV read at its fixed place; -1 when the message is too short.
int qmi_result(const uint8_t *msg, size_t len, uint16_t *result, uint16_t *error);

// The TLV of that type (type < 0x1001), or the n-th TLV for 0x1000 + n.
// body is the message-id field and body_len the bytes from there to the end
// of the buffer; a TLV is returned only when its value lies inside both the
// SDU Length and the buffer.
const uint8_t *GetTLV(const uint8_t *body, size_t body_len, uint16_t type);
inline uint8_t qmi_tlv_type(const uint8_t *tlv) { return tlv[0]; }
inline uint16_t qmi_tlv_length(const uint8_t *tlv) { return qmi_get16(tlv + 1); }
inline const uint8_t *qmi_tlv_value(const uint8_t *tlv) { return tlv + 3; }
// GetTLV over a whole message of len bytes.
const uint8_t *qmi_find_tlv(const uint8_t *msg, size_t len, uint16_t type);

// TLV output of a builder; a TLV that does not fit marks the writer
// overflowed and the compose function refuses the message.
struct qmi_tlv_writer {
  uint8_t *p;
  size_t room;
  size_t used;
  bool overflow;
};
void qmi_tlv_put(qmi_tlv_writer *w, uint8_t type, const void *value, size_t len);
void qmi_tlv_put_u8(qmi_tlv_writer *w, uint8_t type, uint8_t v);
void qmi_tlv_put_u16(qmi_tlv_writer *w, uint8_t type, uint16_t v);
void qmi_tlv_put_u32(qmi_tlv_writer *w, uint8_t type, uint32_t v);
typedef void (*qmi_builder)(qmi_tlv_writer *w, const void *arg);

// Transaction counters: control ids run 1..255, service ids 1..65535.
extern uint8_t qmictl_transaction_id;
extern uint16_t qmux_transaction_id;

// New message on the heap (free with free()), or null when memory ran out
// or the TLVs would not fit.
uint8_t *ComposeQCTLMsg(uint16_t QMICTLType, qmi_builder builder, const void *arg);
uint8_t *ComposeQMUXMsg(uint8_t service, uint16_t message_id, qmi_builder builder, const void *arg);

// --- Outgoing messages ---
uint8_t *qmi_ctl_get_version(void);
uint8_t *qmi_ctl_get_client_id(uint8_t service);
uint8_t *qmi_ctl_release_client_id(uint8_t service, uint8_t client_id);
uint8_t *qmi_ctl_sync(void);
uint8_t *qmi_ctl_proxy_open(const char *channel_path);

uint8_t *qmi_dms_get_device_rev_id(void);
uint8_t *qmi_dms_uim_verify_pin(const char *pin);
uint8_t *qmi_dms_uim_get_pin_status(void);
uint8_t *qmi_dms_set_operating_mode(uint8_t mode);
uint8_t *qmi_dms_uim_get_state(void);

uint8_t *qmi_nas_get_serving_system(void);
uint8_t *qmi_nas_get_home_network(void);
uint8_t *qmi_nas_get_sys_info(void);

// Texts are null when not set; an empty text is set.
struct qmi_start_network_args {
  const char *apn;
  const char *user;
  const char *password;
  uint32_t auth;
  uint8_t ip_family;  // 4 or 6
  uint8_t pdp;
  bool cdma_network;
  // Settings used on a CDMA network when neither user nor password is a
  // non-empty text; null when none are configured.
  const char *cdma_user;
  const char *cdma_password;
  // The APN goes out on a CDMA network too.
  bool apn_on_cdma = false;
};
struct qmi_profile_args {
  uint8_t pdp;
  uint8_t pdp_type;
  const char *apn;
  const char *user;
  const char *password;
  uint8_t auth;
};
// service is QMI_SERVICE_WDS or QMI_SERVICE_WDS_IPV6.
uint8_t *qmi_wds_start_network_interface(uint8_t service, const qmi_start_network_args *a);
uint8_t *qmi_wds_stop_network_interface(uint8_t service, uint32_t handle);
uint8_t *qmi_wds_get_pkt_srvc_status(uint8_t service);
uint8_t *qmi_wds_create_profile(uint8_t pdp);
uint8_t *qmi_wds_modify_profile_settings(const qmi_profile_args *a);
uint8_t *qmi_wds_get_profile_settings(uint8_t pdp);
// mask: the requested settings.
uint8_t *qmi_wds_get_runtime_settings(uint8_t service, uint32_t mask = 0x6B10);
uint8_t *qmi_wds_set_client_ip_family_pref(uint8_t service, uint8_t family);
uint8_t *qmi_wds_set_auto_connect(uint8_t service);
uint8_t *qmi_wds_bind_mux_data_port(uint8_t service, uint32_t ep_type, uint32_t iface_id, uint8_t mux_id);

uint8_t *qmi_wda_set_data_format(const qmap_settings *s, uint32_t qmap_agg_protocol);
uint8_t *qmi_wda_set_loopback_config(uint8_t state, uint32_t replication_factor);

uint8_t *qmi_uim_verify_pin(const char *pin);
uint8_t *qmi_uim_get_card_status(void);
uint8_t *qmi_uim_power(bool up);

#endif
