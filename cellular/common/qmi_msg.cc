/*
 * Composes QMI requests and takes received messages apart. Each request function hands a builder
 * and its arguments to ComposeQCTLMsg or ComposeQMUXMsg, which writes the header into a zeroed
 * stack buffer and lets the builder append TLVs through a bounded writer. finish then fills in the
 * two length fields and returns a heap copy that the caller owns, or null if the TLVs did not fit
 * or memory ran out. On the receiving side, qmi_check_frame validates the lengths of a whole
 * message, and GetTLV walks the TLVs within the received bytes.
 */
#include "cellular/common/qmi_msg.h"

#include <stdlib.h>
#include <string.h>

#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_log.h"

// Last id used. The composers step it before use and skip 0 on wrap, so 255 is followed by 1; the
// 16-bit counter below does the same after 65535.
uint8_t qmictl_transaction_id = 0;
uint16_t qmux_transaction_id = 0;

int qmi_check_frame(const uint8_t *msg, size_t len) {
  if (!msg || len < QMUX_HDR_SIZE || msg[0] != 1) return -1;
  // The buffer must hold exactly one message; a partial one or two run together are refused.
  if (qmi_msg_size(msg) != len) return -1;
  size_t tlv_off = qmi_tlv_offset(msg);
  if (len < tlv_off) return -1;
  // The SDU length is the two bytes just before the first TLV, which is why len is compared with
  // tlv_off first.
  uint16_t sdu_len = qmi_get16(msg + tlv_off - 2);
  // A smaller SDU length passes, so bytes may follow the last TLV; GetTLV stops at the SDU length
  // and does not read them as TLVs.
  if (sdu_len > len - tlv_off) return -1;
  return 0;
}

int qmi_result(const uint8_t *msg, size_t len, uint16_t *result, uint16_t *error) {
  if (!msg || len < QMUX_HDR_SIZE) return -1;
  // Reads fixed places instead of searching, so the result TLV must come first. Control messages
  // (service 0) have a one-byte transaction id: 6 header bytes, 6 for flags, id, message id and
  // length, and 3 of TLV header make 15. Other services have a two-byte id, hence 16.
  size_t at = msg[4] == 0 ? 15 : 16;
  if (len < at + 4) return -1;
  *result = qmi_get16(msg + at);
  *error = qmi_get16(msg + at + 2);
  return 0;
}

// body starts at the message id, with the SDU length at body + 2. The pointer returned is to the
// TLV's type byte, so its length is at + 1 and its value at + 3. Null means absent or malformed.
const uint8_t *GetTLV(const uint8_t *body, size_t body_len, uint16_t type) {
  if (!body || body_len < 4) return nullptr;
  size_t remain = qmi_get16(body + 2);
  // Trusts the smaller of the declared and the received length, so the walk cannot leave the
  // buffer.
  if (remain > body_len - 4) remain = body_len - 4;
  const uint8_t *p = body + 4;
  unsigned index = 0;
  while (remain > 2) {
    size_t tlv_len = qmi_get16(p + 1);
    // A TLV that claims more than what is left ends the search, as the start of the next one can
    // no longer be known.
    if (tlv_len > remain - 3) return nullptr;
    index++;
    // Types above 0x1000 select by position, counted from 1: 0x1001 is the first TLV and 0x1003
    // the third, whatever their type bytes are. This lets a caller step through all TLVs.
    if (type > 0x1000) {
      if (index == static_cast<unsigned>(type - 0x1000)) return p;
    } else if (p[0] == type) {
      return p;
    }
    p += 3 + tlv_len;
    remain -= 3 + tlv_len;
  }
  return nullptr;
}

const uint8_t *qmi_find_tlv(const uint8_t *msg, size_t len, uint16_t type) {
  if (!msg || len < QMUX_HDR_SIZE + 4) return nullptr;
  // Skips the header, the flags and the transaction id, which is one byte for control messages and
  // two for the rest.
  size_t body_off = msg[4] == 0 ? 8 : 9;
  if (len < body_off + 4) return nullptr;
  return GetTLV(msg + body_off, len - body_off, type);
}

void qmi_tlv_put(qmi_tlv_writer *w, uint8_t type, const void *value, size_t len) {
  // used never exceeds room, so the subtraction cannot wrap. The overflow flag is sticky: once a
  // TLV has been refused, later ones are refused too, even if they would fit, and finish drops the
  // whole request so that no message goes out with a TLV missing.
  if (w->overflow || len > 0xFFFF || w->room - w->used < 3 + len) {
    w->overflow = true;
    return;
  }
  uint8_t *p = w->p + w->used;
  p[0] = type;
  qmi_put16(p + 1, static_cast<uint16_t>(len));
  if (len) memcpy(p + 3, value, len);
  w->used += 3 + len;
}

void qmi_tlv_put_u8(qmi_tlv_writer *w, uint8_t type, uint8_t v) { qmi_tlv_put(w, type, &v, 1); }

void qmi_tlv_put_u16(qmi_tlv_writer *w, uint8_t type, uint16_t v) {
  uint8_t b[2];
  qmi_put16(b, v);
  qmi_tlv_put(w, type, b, 2);
}

void qmi_tlv_put_u32(qmi_tlv_writer *w, uint8_t type, uint32_t v) {
  uint8_t b[4];
  qmi_put32(b, v);
  qmi_tlv_put(w, type, b, 4);
}

namespace {

uint8_t *finish(const char *who, uint8_t *buf, size_t tlv_off, const qmi_tlv_writer &w) {
  if (w.overflow) {
    cm_log("%s TLVs do not fit into %u bytes\n", who, static_cast<unsigned>(QMI_COMPOSE_SIZE));
    return nullptr;
  }
  size_t total = tlv_off + w.used;
  // Both lengths are known only after the builder has run. The SDU length counts the TLVs alone;
  // the outer length counts everything but the leading byte. A control request with a single
  // one-byte TLV has 12 + 4 = 16 bytes, an SDU length of 4 and an outer length of 15.
  qmi_put16(buf + tlv_off - 2, static_cast<uint16_t>(w.used));
  qmi_put16(buf + 1, static_cast<uint16_t>(total - 1));
  uint8_t *msg = static_cast<uint8_t *>(malloc(total));
  if (!msg) {
    cm_log("%s fail to malloc\n", who);
    return nullptr;
  }
  memcpy(msg, buf, total);
  return msg;
}

}  // namespace

uint8_t *ComposeQCTLMsg(uint16_t QMICTLType, qmi_builder builder, const void *arg) {
  uint8_t buf[QMI_COMPOSE_SIZE] = {};
  if (++qmictl_transaction_id == 0) qmictl_transaction_id = 1;
  buf[0] = 1;
  buf[6] = QMICTL_FLAG_REQUEST;
  buf[7] = qmictl_transaction_id;
  qmi_put16(buf + 8, QMICTLType);
  qmi_tlv_writer w{buf + QCTL_TLV_OFFSET, sizeof(buf) - QCTL_TLV_OFFSET, 0, false};
  // The builder has finished with arg when this returns, so callers may pass the address of a
  // local or a parameter.
  if (builder) builder(&w, arg);
  return finish("ComposeQCTLMsg", buf, QCTL_TLV_OFFSET, w);
}

uint8_t *ComposeQMUXMsg(uint8_t service, uint16_t message_id, qmi_builder builder, const void *arg) {
  uint8_t buf[QMI_COMPOSE_SIZE] = {};
  if (++qmux_transaction_id == 0) qmux_transaction_id = 1;
  buf[0] = 1;
  // Byte 5, the client id, is left 0 by this function.
  buf[4] = service;
  buf[6] = QMUX_FLAG_REQUEST;
  // The id takes two bytes here against one in a control message, which moves every later field up
  // by one.
  qmi_put16(buf + 7, qmux_transaction_id);
  qmi_put16(buf + 9, message_id);
  qmi_tlv_writer w{buf + QMUX_TLV_OFFSET, sizeof(buf) - QMUX_TLV_OFFSET, 0, false};
  if (builder) builder(&w, arg);
  return finish("ComposeQMUXMsg", buf, QMUX_TLV_OFFSET, w);
}

namespace {

// Request TLV types.
enum : uint8_t {
  // Values repeat because a type has meaning only within its own message: 0x11 is the PDP type in
  // a profile, the mux id in a bind and the link protocol in a data format.
  TLV_REQUIRED = 0x01,  // the first mandatory TLV of a request
  TLV_UIM_SESSION = 0x01,
  TLV_UIM_PIN = 0x02,
  TLV_RUNTIME_REQUESTED = 0x10,
  TLV_START_APN = 0x14,
  TLV_START_AUTH = 0x16,
  TLV_START_USER = 0x17,
  TLV_START_PASSWORD = 0x18,
  TLV_START_IP_FAMILY = 0x19,
  TLV_START_TECHNOLOGY = 0x30,
  TLV_START_PROFILE_3GPP = 0x31,
  TLV_PROFILE_PDP_TYPE = 0x11,
  TLV_PROFILE_APN = 0x14,
  TLV_PROFILE_USER = 0x1B,
  TLV_PROFILE_PASSWORD = 0x1C,
  TLV_PROFILE_AUTH = 0x1D,
  TLV_PROFILE_PDP_CONTEXT = 0x25,
  TLV_BIND_ENDPOINT = 0x10,
  TLV_BIND_MUX_ID = 0x11,
  TLV_BIND_CLIENT_TYPE = 0x13,
  TLV_FORMAT_QOS = 0x10,
  TLV_FORMAT_LINK_PROTOCOL = 0x11,
  TLV_FORMAT_UL_AGGREGATION = 0x12,
  TLV_FORMAT_DL_AGGREGATION = 0x13,
  TLV_FORMAT_DL_MAX_DATAGRAMS = 0x15,
  TLV_FORMAT_DL_MAX_SIZE = 0x16,
  TLV_FORMAT_ENDPOINT = 0x17,
  TLV_FORMAT_DL_MIN_PADDING = 0x19,
  TLV_FORMAT_UL_MAX_DATAGRAMS = 0x1B,
  TLV_FORMAT_UL_MAX_SIZE = 0x1C,
  TLV_LOOPBACK_STATE = 0x01,
  TLV_LOOPBACK_REPLICATION = 0x10,
};

// Link protocols of the data format: Ethernet frames, or raw IP.
constexpr uint32_t LINK_PROTOCOL_ETHERNET = 1, LINK_PROTOCOL_RAW_IP = 2;

struct u8pair {
  uint8_t a, b;
};

// Sent without the NUL. An empty string still gives a TLV, of length 0; text must not be null.
void put_text(qmi_tlv_writer *w, uint8_t type, const char *text) { qmi_tlv_put(w, type, text, strlen(text)); }

// PIN id 1, PIN length, digits.
void put_pin(qmi_tlv_writer *w, uint8_t type, const char *pin) {
  // A null PIN is sent as one of length 0.
  size_t n = pin ? strlen(pin) : 0;
  // The length has to fit its single byte. Setting overflow makes the composer return null instead
  // of sending a shortened PIN.
  if (n > 255) {
    w->overflow = true;
    return;
  }
  uint8_t v[2 + 255];
  v[0] = 1;
  v[1] = static_cast<uint8_t>(n);
  if (n) memcpy(v + 2, pin, n);
  qmi_tlv_put(w, type, v, 2 + n);
}

void b_u8_01(qmi_tlv_writer *w, const void *arg) {
  qmi_tlv_put_u8(w, TLV_REQUIRED, *static_cast<const uint8_t *>(arg));
}

void b_pair_01(qmi_tlv_writer *w, const void *arg) {
  const u8pair *p = static_cast<const u8pair *>(arg);
  uint8_t v[2] = {p->a, p->b};
  qmi_tlv_put(w, TLV_REQUIRED, v, 2);
}

void b_text_01(qmi_tlv_writer *w, const void *arg) { put_text(w, TLV_REQUIRED, static_cast<const char *>(arg)); }

void b_dms_pin(qmi_tlv_writer *w, const void *arg) { put_pin(w, TLV_REQUIRED, static_cast<const char *>(arg)); }

void b_uim_pin(qmi_tlv_writer *w, const void *arg) {
  uint8_t session[2] = {0, 0};
  // The session takes type 0x01 here, so the PIN moves to 0x02, unlike in the DMS request, where
  // the PIN itself is 0x01.
  qmi_tlv_put(w, TLV_UIM_SESSION, session, 2);
  put_pin(w, TLV_UIM_PIN, static_cast<const char *>(arg));
}

void b_u32_01(qmi_tlv_writer *w, const void *arg) {
  qmi_tlv_put_u32(w, TLV_REQUIRED, *static_cast<const uint32_t *>(arg));
}

void b_runtime(qmi_tlv_writer *w, const void *arg) {
  qmi_tlv_put_u32(w, TLV_RUNTIME_REQUESTED, *static_cast<const uint32_t *>(arg));
}

void b_auto_connect_off(qmi_tlv_writer *w, const void *) { qmi_tlv_put_u8(w, TLV_REQUIRED, 0); }

bool nonempty(const char *s) { return s && s[0]; }

void b_start_network(qmi_tlv_writer *w, const void *arg) {
  const qmi_start_network_args *a = static_cast<const qmi_start_network_args *>(arg);
  const char *user = a->user, *password = a->password;
  uint32_t auth = a->auth;
  qmi_tlv_put_u8(w, TLV_START_TECHNOLOGY, a->cdma_network ? 2 : 1);
  // The CDMA credentials replace the ordinary ones only when both of those are null or empty and
  // both CDMA ones are given. A user name without a password therefore keeps the caller's values
  // and auth.
  if (a->cdma_network && !nonempty(user) && !nonempty(password) && a->cdma_user && a->cdma_password) {
    user = a->cdma_user;
    password = a->cdma_password;
    auth = 2;
  }
  // On a CDMA network the APN is left out unless apn_on_cdma asks for it.
  if (a->apn && (!a->cdma_network || a->apn_on_cdma)) put_text(w, TLV_START_APN, a->apn);
  if (user) put_text(w, TLV_START_USER, user);
  if (password) put_text(w, TLV_START_PASSWORD, password);
  // The auth type goes out only along with both credentials; empty strings count as given here,
  // null ones do not.
  if (user && password) qmi_tlv_put_u8(w, TLV_START_AUTH, static_cast<uint8_t>(auth));
  qmi_tlv_put_u8(w, TLV_START_IP_FAMILY, a->ip_family);
  // A pdp of 0 means no profile is named in the request.
  if (a->pdp && !a->cdma_network) qmi_tlv_put_u8(w, TLV_START_PROFILE_3GPP, a->pdp);
}

void b_profile_id(qmi_tlv_writer *w, const void *arg) {
  uint8_t v[2] = {0, *static_cast<const uint8_t *>(arg)};
  qmi_tlv_put(w, TLV_REQUIRED, v, 2);
}

void b_create_profile(qmi_tlv_writer *w, const void *arg) {
  qmi_tlv_put_u8(w, TLV_REQUIRED, 0);
  qmi_tlv_put_u8(w, TLV_PROFILE_PDP_CONTEXT, *static_cast<const uint8_t *>(arg));
}

void b_modify_profile(qmi_tlv_writer *w, const void *arg) {
  const qmi_profile_args *a = static_cast<const qmi_profile_args *>(arg);
  uint8_t id[2] = {0, a->pdp};
  qmi_tlv_put(w, TLV_REQUIRED, id, 2);
  qmi_tlv_put_u8(w, TLV_PROFILE_PDP_TYPE, a->pdp_type);
  // A null text leaves its TLV out of the request, while an empty one is sent with length 0, so
  // the two are not interchangeable.
  if (a->apn) put_text(w, TLV_PROFILE_APN, a->apn);
  if (a->user) put_text(w, TLV_PROFILE_USER, a->user);
  if (a->password) put_text(w, TLV_PROFILE_PASSWORD, a->password);
  if (a->user && a->password) qmi_tlv_put_u8(w, TLV_PROFILE_AUTH, a->auth);
}

struct bind_args {
  uint32_t ep_type, iface_id;
  uint8_t mux_id;
};

void b_bind_mux(qmi_tlv_writer *w, const void *arg) {
  const bind_args *a = static_cast<const bind_args *>(arg);
  // Endpoint type and interface number share one 8-byte value, in that order; the data format
  // request uses the same layout.
  uint8_t ep[8];
  qmi_put32(ep, a->ep_type);
  qmi_put32(ep + 4, a->iface_id);
  qmi_tlv_put(w, TLV_BIND_ENDPOINT, ep, 8);
  qmi_tlv_put_u8(w, TLV_BIND_MUX_ID, a->mux_id);
  qmi_tlv_put_u32(w, TLV_BIND_CLIENT_TYPE, 1);
}

struct format_args {
  const qmap_settings *s;
  uint32_t agg;
};

void b_data_format(qmi_tlv_writer *w, const void *arg) {
  const format_args *a = static_cast<const format_args *>(arg);
  const qmap_settings *s = a->s;
  // An rx_urb_size of 0 selects Ethernet framing with downlink aggregation 0. The remaining
  // settings, the endpoint included, are then not sent.
  if (s->rx_urb_size == 0) {
    qmi_tlv_put_u8(w, TLV_FORMAT_QOS, 0);
    qmi_tlv_put_u32(w, TLV_FORMAT_LINK_PROTOCOL, LINK_PROTOCOL_ETHERNET);
    qmi_tlv_put_u32(w, TLV_FORMAT_DL_AGGREGATION, 0);
    return;
  }
  qmi_tlv_put_u8(w, TLV_FORMAT_QOS, 0);
  qmi_tlv_put_u32(w, TLV_FORMAT_LINK_PROTOCOL, LINK_PROTOCOL_RAW_IP);
  qmi_tlv_put_u32(w, TLV_FORMAT_UL_AGGREGATION, a->agg);
  qmi_tlv_put_u32(w, TLV_FORMAT_DL_AGGREGATION, a->agg);
  // One datagram is allowed for every 512 bytes of the receive buffer: 16384 gives 32. A size
  // below 512 would give 0.
  qmi_tlv_put_u32(w, TLV_FORMAT_DL_MAX_DATAGRAMS, s->rx_urb_size / 512);
  qmi_tlv_put_u32(w, TLV_FORMAT_DL_MAX_SIZE, s->rx_urb_size);
  uint8_t ep[8];
  qmi_put32(ep, s->ep_type);
  qmi_put32(ep + 4, s->iface_id);
  qmi_tlv_put(w, TLV_FORMAT_ENDPOINT, ep, 8);
  // The uplink datagram limit decides for all three TLVs, so dl_minimum_padding is not sent either
  // while that limit is 0.
  if (s->ul_data_aggregation_max_datagrams) {
    qmi_tlv_put_u32(w, TLV_FORMAT_DL_MIN_PADDING, s->dl_minimum_padding);
    qmi_tlv_put_u32(w, TLV_FORMAT_UL_MAX_DATAGRAMS, s->ul_data_aggregation_max_datagrams);
    qmi_tlv_put_u32(w, TLV_FORMAT_UL_MAX_SIZE, s->ul_data_aggregation_max_size);
  }
}

struct loopback_args {
  uint8_t state;
  uint32_t factor;
};

void b_loopback(qmi_tlv_writer *w, const void *arg) {
  const loopback_args *a = static_cast<const loopback_args *>(arg);
  qmi_tlv_put_u8(w, TLV_LOOPBACK_STATE, a->state);
  // Only the low 16 bits of the factor are kept, though the field is 32 bits wide: 0x10002 is sent
  // as 2.
  qmi_tlv_put_u32(w, TLV_LOOPBACK_REPLICATION, a->factor & 0xFFFF);
}

}  // namespace

uint8_t *qmi_ctl_get_version(void) {
  uint8_t all = 0xFF;
  return ComposeQCTLMsg(QMICTL_GET_VERSION_REQ, b_u8_01, &all);
}
uint8_t *qmi_ctl_get_client_id(uint8_t service) { return ComposeQCTLMsg(QMICTL_GET_CLIENT_ID_REQ, b_u8_01, &service); }
uint8_t *qmi_ctl_release_client_id(uint8_t service, uint8_t client_id) {
  u8pair p{service, client_id};
  return ComposeQCTLMsg(QMICTL_RELEASE_CLIENT_ID_REQ, b_pair_01, &p);
}
uint8_t *qmi_ctl_sync(void) { return ComposeQCTLMsg(QMICTL_SYNC_REQ, nullptr, nullptr); }
// channel_path must not be null, as its length is taken with strlen.
uint8_t *qmi_ctl_proxy_open(const char *channel_path) {
  return ComposeQCTLMsg(QMI_PROXY_OPEN_REQ, b_text_01, channel_path);
}

uint8_t *qmi_dms_get_device_rev_id(void) {
  return ComposeQMUXMsg(QMI_SERVICE_DMS, QMI_DMS_GET_DEVICE_REV_ID, nullptr, nullptr);
}
uint8_t *qmi_dms_uim_verify_pin(const char *pin) {
  return ComposeQMUXMsg(QMI_SERVICE_DMS, QMI_DMS_UIM_VERIFY_PIN, b_dms_pin, pin);
}
uint8_t *qmi_dms_uim_get_pin_status(void) {
  return ComposeQMUXMsg(QMI_SERVICE_DMS, QMI_DMS_UIM_GET_PIN_STATUS, nullptr, nullptr);
}
uint8_t *qmi_dms_set_operating_mode(uint8_t mode) {
  return ComposeQMUXMsg(QMI_SERVICE_DMS, QMI_DMS_SET_OPERATING_MODE, b_u8_01, &mode);
}
uint8_t *qmi_dms_uim_get_state(void) {
  return ComposeQMUXMsg(QMI_SERVICE_DMS, QMI_DMS_UIM_GET_STATE, nullptr, nullptr);
}

uint8_t *qmi_nas_get_serving_system(void) {
  return ComposeQMUXMsg(QMI_SERVICE_NAS, QMI_NAS_GET_SERVING_SYSTEM, nullptr, nullptr);
}
uint8_t *qmi_nas_get_home_network(void) {
  return ComposeQMUXMsg(QMI_SERVICE_NAS, QMI_NAS_GET_HOME_NETWORK, nullptr, nullptr);
}
uint8_t *qmi_nas_get_sys_info(void) { return ComposeQMUXMsg(QMI_SERVICE_NAS, QMI_NAS_GET_SYS_INFO, nullptr, nullptr); }

// The service is a parameter in the data-call requests, while the profile requests always use
// QMI_SERVICE_WDS. a must not be null.
uint8_t *qmi_wds_start_network_interface(uint8_t service, const qmi_start_network_args *a) {
  return ComposeQMUXMsg(service, QMI_WDS_START_NETWORK_INTERFACE, b_start_network, a);
}
uint8_t *qmi_wds_stop_network_interface(uint8_t service, uint32_t handle) {
  return ComposeQMUXMsg(service, QMI_WDS_STOP_NETWORK_INTERFACE, b_u32_01, &handle);
}
uint8_t *qmi_wds_get_pkt_srvc_status(uint8_t service) {
  return ComposeQMUXMsg(service, QMI_WDS_GET_PKT_SRVC_STATUS, nullptr, nullptr);
}
uint8_t *qmi_wds_create_profile(uint8_t pdp) {
  return ComposeQMUXMsg(QMI_SERVICE_WDS, QMI_WDS_CREATE_PROFILE, b_create_profile, &pdp);
}
uint8_t *qmi_wds_modify_profile_settings(const qmi_profile_args *a) {
  return ComposeQMUXMsg(QMI_SERVICE_WDS, QMI_WDS_MODIFY_PROFILE_SETTINGS, b_modify_profile, a);
}
uint8_t *qmi_wds_get_profile_settings(uint8_t pdp) {
  return ComposeQMUXMsg(QMI_SERVICE_WDS, QMI_WDS_GET_PROFILE_SETTINGS, b_profile_id, &pdp);
}
uint8_t *qmi_wds_get_runtime_settings(uint8_t service, uint32_t mask) {
  return ComposeQMUXMsg(service, QMI_WDS_GET_RUNTIME_SETTINGS, b_runtime, &mask);
}
uint8_t *qmi_wds_set_client_ip_family_pref(uint8_t service, uint8_t family) {
  return ComposeQMUXMsg(service, QMI_WDS_SET_CLIENT_IP_FAMILY_PREF, b_u8_01, &family);
}
uint8_t *qmi_wds_set_auto_connect(uint8_t service) {
  return ComposeQMUXMsg(service, QMI_WDS_SET_AUTO_CONNECT, b_auto_connect_off, nullptr);
}
uint8_t *qmi_wds_bind_mux_data_port(uint8_t service, uint32_t ep_type, uint32_t iface_id, uint8_t mux_id) {
  bind_args a{ep_type, iface_id, mux_id};
  return ComposeQMUXMsg(service, QMI_WDS_BIND_MUX_DATA_PORT, b_bind_mux, &a);
}

// s is read only while composing and need not outlive the call, but it must not be null.
uint8_t *qmi_wda_set_data_format(const qmap_settings *s, uint32_t qmap_agg_protocol) {
  format_args a{s, qmap_agg_protocol};
  return ComposeQMUXMsg(QMI_SERVICE_WDA, QMI_WDA_SET_DATA_FORMAT, b_data_format, &a);
}
uint8_t *qmi_wda_set_loopback_config(uint8_t state, uint32_t replication_factor) {
  loopback_args a{state, replication_factor};
  return ComposeQMUXMsg(QMI_SERVICE_WDA, QMI_WDA_SET_LOOPBACK_CONFIG, b_loopback, &a);
}

uint8_t *qmi_uim_verify_pin(const char *pin) {
  return ComposeQMUXMsg(QMI_SERVICE_UIM, QMI_UIM_VERIFY_PIN, b_uim_pin, pin);
}
uint8_t *qmi_uim_get_card_status(void) {
  return ComposeQMUXMsg(QMI_SERVICE_UIM, QMI_UIM_GET_CARD_STATUS, nullptr, nullptr);
}
uint8_t *qmi_uim_power(bool up) {
  // Both directions carry the same slot TLV, fixed at 1; only the message id tells power-up from
  // power-down.
  uint8_t slot = 1;
  return ComposeQMUXMsg(QMI_SERVICE_UIM, up ? QMI_UIM_POWER_UP : QMI_UIM_POWER_DOWN, b_u8_01, &slot);
}
