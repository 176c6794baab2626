// Requests that prepare a modem for a call: revision, data format and
// QMAP binding, loopback, SIM and PIN, the stored profile, radio power.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_qmap.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/cm/qmi/qmi_replies.h"
#include "cellular/cm/qmi/qmi_requests.h"
#include "platform/nvram/nvram.h"

namespace {

constexpr unsigned TIMEOUT_MS = 30000;
// Set before the PIN goes out and cleared by qmi_requests_reset.
bool pin_offered;

// Owns the answer of one exchange and frees it on every return path, also after a refusal, when
// qmi_request hands the answer over too. It must not be copied, because both copies would free the
// same buffer.
struct response {
  uint8_t *msg = nullptr;
  size_t len = 0;
  ~response() { free(msg); }
};

// Indexed by the PDP type as stored in the profile: 3 is IPV4V6, and 4 or more gives UNKNOWN.
const char *pdp_type_name(uint32_t t) {
  static const char *const names[] = {"IPV4", "NULL", "IPV6", "IPV4V6"};
  return t < 4 ? names[t] : "UNKNOWN";
}

// The fixed six stars hide the length as well, while an empty result still shows in the log that
// no password is set.
const char *masked(const char *secret) { return secret && secret[0] ? "******" : ""; }

// Null and the empty text count as equal, so an unset profile field matches an empty one from the
// modem.
bool same_text(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

// Step 5 of the data format: the modem's answer applied to the settings.
int apply_data_format(CM_PROFILE *p, const uint8_t *msg, size_t len, qmap_settings *s) {
  data_format_reply r;
  if (qmi_reply_data_format(msg, len, &r) != 0) {
    cm_log("%s malformed answer\n", "requestSetEthMode");
    return -EBADMSG;
  }
  // Link protocol 2 is raw IP. The same answer sets qmi_uim_mode, which later decides whether the
  // SIM is asked through UIM or DMS and whether registration uses GET_SYS_INFO or
  // GET_SERVING_SYSTEM.
  if (r.has_link_protocol) {
    p->rawIP = r.link_protocol == 2 ? 1 : 0;
    qmi_uim_mode = r.link_protocol == 2 ? 1 : 0;
  }
  if (r.has_rx_urb_size && p->qmap_mode) {
    s->rx_urb_size = r.rx_urb_size;
    cm_log("qmap_settings.rx_urb_size = %u\n", s->rx_urb_size);
  }
  // Zero datagrams, as requestSetEthMode leaves them outside QMAP mode, skip the uplink part.
  // Otherwise the modem can only lower the proposal: with 11 datagrams and 8192 bytes proposed, an
  // answer of 16 and 4096 leaves 11 and 4096.
  if (s->ul_data_aggregation_max_datagrams) {
    if (r.has_max_datagrams && r.max_datagrams < s->ul_data_aggregation_max_datagrams) {
      s->ul_data_aggregation_max_datagrams = r.max_datagrams;
      cm_log("qmap_settings.ul_data_aggregation_max_datagrams  = %u\n", s->ul_data_aggregation_max_datagrams);
    }
    if (r.has_max_size && r.max_size < s->ul_data_aggregation_max_size) {
      s->ul_data_aggregation_max_size = r.max_size;
      cm_log("qmap_settings.ul_data_aggregation_max_size       = %u\n", s->ul_data_aggregation_max_size);
    }
    if (r.has_padding) {
      s->dl_minimum_padding = r.padding;
      cm_log("qmap_settings.dl_minimum_padding                 = %u\n", s->dl_minimum_padding);
    }
    // The driver gets the settings only when two or more datagrams may share a transfer; with one
    // there is nothing to aggregate.
    if (s->ul_data_aggregation_max_datagrams >= 2) hv_set_driver_qmap_setting(p, s);
  }
  return 0;
}

// Mux binding and family preference on one WDS client.
int bind_family(CM_PROFILE *p, const qmap_settings &s, uint8_t service, uint8_t family, bool check_pref) {
  // A failed mux binding always ends the set-up, and the family preference is then not sent. A
  // failed preference counts only with check_pref. Without a QMAP network adapter there is no
  // binding at all.
  response r;
  int rc;
  if (p->qmapnet_adapter[0]) {
    rc = qmi_request(qmi_wds_bind_mux_data_port(service, s.ep_type, s.iface_id, static_cast<uint8_t>(p->mux_id)),
                     &r.msg, &r.len, TIMEOUT_MS, "requestSetEthMode");
    if (rc) return rc;
  }
  response pref;
  rc = qmi_request(qmi_wds_set_client_ip_family_pref(service, family), &pref.msg, &pref.len, TIMEOUT_MS,
                   "requestSetEthMode");
  return check_pref ? rc : 0;
}

}  // namespace

int cdma_network;
int ehrpd_state;
const char *cm_cdma_user;
const char *cm_cdma_password;

// A user without a password, or the reverse, sets both to null, so half a pair is never used.
// requestSetupDataCall runs this again at every dial.
void qmi_read_cdma_credentials(void) {
  const char *user = nvram_get("cdma_default_user"), *password = nvram_get("cdma_default_password");
  bool both = user && user[0] && password && password[0];
  cm_cdma_user = both ? user : nullptr;
  cm_cdma_password = both ? password : nullptr;
}

void qmi_requests_reset(void) { pin_offered = false; }

// The common path of the requests: send, wait, check the frame, then read the result TLV. Negative
// values are transport failures, time-outs and malformed answers; a positive value is the modem's
// own QMI error.
int qmi_request(uint8_t *msg, uint8_t **resp, size_t *len, unsigned msecs, const char *name) {
  *resp = nullptr;
  *len = 0;
  uint8_t *out = nullptr;
  int rc = QmiThreadSendQMITimeout(msg, &out, msecs, name);
  // An exchange that ends well but brings no answer counts as a failure, since the code below
  // reads the answer.
  if (rc == 0 && !out) rc = -EIO;
  if (rc != 0) {
    free(out);
    // A time-out stays a transport failure (negative), never a modem error.
    if (rc > 0) rc = -rc;
    cm_log("%s err = %d\n", name, rc);
    return rc;
  }
  size_t n = qmi_msg_size(out);
  uint16_t result = 0, error = 0;
  if (qmi_check_frame(out, n) != 0 || qmi_result(out, n, &result, &error) != 0) {
    free(out);
    cm_log("%s err = %d\n", name, -EBADMSG);
    return -EBADMSG;
  }
  // A refusal still hands the answer to the caller, who must free it; requestSetupDataCall reads
  // the call end reasons from it. Error 0x51 is returned as 81, while a failed result with error 0
  // becomes -EPROTO so that it cannot pass for success.
  if (result || error) {
    cm_log("%s QMUXResult = 0x%x, QMUXError = 0x%x\n", name, result, error);
    *resp = out;
    *len = n;
    return error ? error : -EPROTO;
  }
  *resp = out;
  *len = n;
  return 0;
}

int requestBaseBandVersion(CM_PROFILE *profile) {
  response r;
  int rc = qmi_request(qmi_dms_get_device_rev_id(), &r.msg, &r.len, TIMEOUT_MS, __func__);
  if (rc) return rc;
  if (qmi_reply_revision(r.msg, r.len, profile->revision, sizeof(profile->revision)) != 0) return -EBADMSG;
  if (profile->revision[0]) cm_log("%s %s\n", __func__, profile->revision);
  return 0;
}

// Settles the data format first, then binds each enabled family to its WDS client, and last sends
// the auto-connect setting. The mux binding takes its endpoint type and interface from the
// settings filled in here, so these must be complete before bind_family runs.
int requestSetEthMode(CM_PROFILE *p) {
  qmap_settings s;
  // Outside QMAP mode the settings stay zero apart from their size, which keeps uplink aggregation
  // off in apply_data_format.
  memset(&s, 0, sizeof(s));
  s.size = sizeof(s);
  int rc;
  if (p->qmap_mode == 0) {
    response r;
    rc = qmi_request(qmi_wda_set_data_format(&s, qmap_agg_protocol), &r.msg, &r.len, TIMEOUT_MS, __func__);
    if (rc) return rc;
    rc = apply_data_format(p, r.msg, r.len, &s);
    if (rc) return rc;
  } else {
    p->rawIP = 1;
    qmi_uim_mode = 1;
    s.mux_id = p->mux_id;
    s.rx_urb_size = p->qmap_size;
    if (p->hardware_interface == CM_HARDWARE_PCIE) {
      s.ep_type = 3;
      s.iface_id = 4;
    } else {
      s.ep_type = 2;
      // Interface number by usb_vendor_kind: kind 1 gives 5 and kind 2 gives 0, while a kind of 4
      // or more falls back to 4.
      static const uint32_t iface_by_kind[] = {4, 5, 0, 5};
      s.iface_id = p->usb_vendor_kind < 4 ? iface_by_kind[p->usb_vendor_kind] : 4;
    }
    // The proposal for uplink aggregation; apply_data_format lowers it to what the modem accepts.
    s.ul_data_aggregation_max_datagrams = 11;
    s.ul_data_aggregation_max_size = 8192;
    s.dl_minimum_padding = 0;
    // Version 9 is kept, and every other value becomes 5.
    if (p->qmap_version != 9) p->qmap_version = 5;
    qmap_agg_protocol = p->qmap_version;
    // A nonzero size means rmnet_info has been filled in, and its values then replace the defaults
    // chosen above, the aggregation protocol included.
    if (p->rmnet_info.size) {
      s.rx_urb_size = p->rmnet_info.rx_urb_size;
      s.ep_type = p->rmnet_info.ep_type;
      s.iface_id = p->rmnet_info.iface_id;
      s.dl_minimum_padding = p->rmnet_info.dl_minimum_padding;
      qmap_agg_protocol = p->rmnet_info.qmap_version;
    }
    // Without a WDA client the data format is not sent, and the settings above serve only the mux
    // binding.
    if (p->wda_client) {
      response r;
      rc = qmi_request(qmi_wda_set_data_format(&s, qmap_agg_protocol), &r.msg, &r.len, TIMEOUT_MS, __func__);
      if (rc) return rc;
      rc = apply_data_format(p, r.msg, r.len, &s);
      if (rc) return rc;
    }
  }
  // A refused family preference is tolerated for IPv4 but ends the set-up for IPv6.
  if (p->enable_ipv4 && (rc = bind_family(p, s, QMI_SERVICE_WDS, 4, false)) != 0) return rc;
  if (p->enable_ipv6 && (rc = bind_family(p, s, QMI_SERVICE_WDS_IPV6, 6, true)) != 0) return rc;
  response r;
  // The result is ignored on purpose of the flow: a refusal does not stop the set-up, and r only
  // frees the answer.
  qmi_request(qmi_wds_set_auto_connect(QMI_SERVICE_WDS), &r.msg, &r.len, TIMEOUT_MS, __func__);
  return 0;
}

int requestSetLoopBackState(uint8_t loopback_state, uint32_t replication_factor) {
  cm_log("%s(loopback_state=%d, replication_factor=%u)\n", __func__, loopback_state, replication_factor);
  response r;
  return qmi_request(qmi_wda_set_loopback_config(loopback_state, replication_factor), &r.msg, &r.len, TIMEOUT_MS,
                     __func__);
}

int requestGetPINStatus(SIMStatus *status) {
  response r;
  int rc = qmi_request(qmi_dms_uim_get_pin_status(), &r.msg, &r.len, TIMEOUT_MS, "requestGetPINStatus");
  if (rc) return rc;
  uint8_t pin1 = 0;
  if (qmi_reply_pin_status(r.msg, r.len, &pin1) != 0) {
    cm_log("%s err = %d\n", "requestGetPINStatus", -EBADMSG);
    return -EBADMSG;
  }
  // Any other PIN1 value leaves *status as the caller set it.
  if (pin1 == 1) *status = SIM_PIN;
  if (pin1 == 4) *status = SIM_PUK;
  if (pin1 == 5) *status = SIM_PIN_PERM_BLOCKED;
  return 0;
}

int requestGetSIMStatus(SIMStatus *status) {
  *status = SIM_ABSENT;
  response r;
  int rc;
  if (qmi_uim_mode) {
    rc = qmi_request(qmi_uim_get_card_status(), &r.msg, &r.len, TIMEOUT_MS, __func__);
    if (rc) return rc;
    int st = SIM_ABSENT;
    if (qmi_reply_card_status(r.msg, r.len, &st) != 0) {
      cm_log("%s err = %d\n", __func__, -EBADMSG);
      return -EBADMSG;
    }
    *status = static_cast<SIMStatus>(st);
  } else {
    rc = qmi_request(qmi_dms_uim_get_state(), &r.msg, &r.len, TIMEOUT_MS, __func__);
    if (rc) return rc;
    // The start value matches neither state tested below. State 0 is a ready card, and state 1
    // needs the second query for the PIN.
    uint8_t state = 0xFF;
    if (qmi_reply_uim_state(r.msg, r.len, &state) != 0) {
      cm_log("%s err = %d\n", __func__, -EBADMSG);
      return -EBADMSG;
    }
    if (state == 0) *status = SIM_READY;
    if (state == 1) requestGetPINStatus(status);
  }
  cm_log("%s SIMStatus: %s\n", __func__, sim_status_name(*status));
  return 0;
}

int requestEnterSimPin(const char *pin) {
  // One offer per run: a wrong PIN retried would walk the card to its PUK lock.
  if (pin_offered) {
    cm_log("%s PIN already offered in this run\n", __func__);
    return -EALREADY;
  }
  // Set before the exchange, so an offer that times out or fails also uses up the one try of this
  // run.
  pin_offered = true;
  response r;
  return qmi_request(qmi_uim_mode ? qmi_uim_verify_pin(pin) : qmi_dms_uim_verify_pin(pin), &r.msg, &r.len, TIMEOUT_MS,
                     __func__);
}

// Reads the stored profile into the cur_ fields and works out the wanted pdp_type: 3 for both
// families, 2 for IPv6 alone, otherwise 0. requestSetProfile compares the two sets, so this has to
// run before it.
int requestGetProfile(CM_PROFILE *p) {
  p->cur_apn[0] = p->cur_user[0] = p->cur_password[0] = 0;
  p->cur_auth = 0;
  p->cur_pdp_type = 0;
  p->pdp_type = p->enable_ipv4 && p->enable_ipv6 ? 3 : p->enable_ipv6 ? 2 : 0;
  // Profile number 0 means there is none to read; the cleared fields stand and the call succeeds.
  if (p->pdp == 0) return 0;
  response r;
  int rc =
      qmi_request(qmi_wds_get_profile_settings(static_cast<uint8_t>(p->pdp)), &r.msg, &r.len, TIMEOUT_MS, __func__);
  if (rc == 0x51) {
    // Created once; a modem that still lacks it afterwards gets no loop.
    response c;
    rc = qmi_request(qmi_wds_create_profile(static_cast<uint8_t>(p->pdp)), &c.msg, &c.len, TIMEOUT_MS, __func__);
    if (rc) return rc;
    // The refusal that came with 0x51 is still held in r and must be freed here, because
    // qmi_request overwrites the pointer with null.
    free(r.msg);
    r.msg = nullptr;
    rc = qmi_request(qmi_wds_get_profile_settings(static_cast<uint8_t>(p->pdp)), &r.msg, &r.len, TIMEOUT_MS, __func__);
  }
  if (rc) return rc;
  if (qmi_reply_profile(r.msg, r.len, p) != 0) {
    cm_log("%s err = %d\n", __func__, -EBADMSG);
    return -EBADMSG;
  }
  cm_log("%s[%d] %s/%s/%s/%d/%s\n", __func__, static_cast<int>(p->pdp), p->cur_apn, p->cur_user,
         masked(p->cur_password), static_cast<int>(p->cur_auth), pdp_type_name(p->cur_pdp_type));
  return 0;
}

// Returns 0 when the modem already holds the wanted profile, 1 after a change, -1 without a
// profile number, or the error of the exchange. Skipping an equal profile saves the write to the
// modem.
int requestSetProfile(CM_PROFILE *p) {
  cm_log("%s[%d] %s/%s/%s/%d/%s\n", __func__, static_cast<int>(p->pdp), p->apn ? p->apn : "", p->user ? p->user : "",
         masked(p->password), static_cast<int>(p->auth), pdp_type_name(p->pdp_type));
  if (p->pdp == 0) return -1;
  if (same_text(p->cur_apn, p->apn) && same_text(p->cur_user, p->user) && same_text(p->cur_password, p->password) &&
      p->cur_pdp_type == p->pdp_type && p->cur_auth == p->auth) {
    cm_log("no need to set skip the rest\n");
    return 0;
  }
  qmi_profile_args a = {static_cast<uint8_t>(p->pdp), static_cast<uint8_t>(p->pdp_type), p->apn, p->user, p->password,
                        static_cast<uint8_t>(p->auth)};
  response r;
  int rc = qmi_request(qmi_wds_modify_profile_settings(&a), &r.msg, &r.len, TIMEOUT_MS, __func__);
  return rc ? rc : 1;
}

int requestRadioPower(int on) {
  cm_log("%s(%d)\n", __func__, on);
  response r;
  // Switching on sends operating mode 0 and then powers the card; on = 0 sends mode 1 and then
  // cuts the card's power. If the mode change fails, the card is left alone.
  int rc = qmi_request(qmi_dms_set_operating_mode(on == 1 ? 0 : 1), &r.msg, &r.len, TIMEOUT_MS, __func__);
  if (rc) return rc;
  response u;
  return qmi_request(qmi_uim_power(on != 0), &u.msg, &u.len, TIMEOUT_MS, __func__);
}
