/*
 * Composes the legacy managers' QMI requests, sends them through exchange and stores the decoded
 * answers in the profile or the caller's variables. The requests return 0, the modem's positive
 * error, or a negative failure. They depend on one another through shared state: the revision and
 * data format answers settle qmi_uim_mode, which picks the SIM and registration messages; a
 * registration query sets cdma_network for the next call start; and a started call leaves the
 * handle without which no address is asked for and no stop is sent.
 */
#include "cellular/legacy/legacy_requests.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_qmi.h"

namespace legacy {

// 0 means no call. A single-call edition keeps its one handle in the IPv4 variable even when the
// call is IPv6.
uint32_t WdsConnectionIPv4Handle, WdsConnectionIPv6Handle;
// -1 until a revision or data format answer decides; being non-zero it acts like 1, so the UIM and
// system-info messages are used meanwhile.
int qmi_uim_mode = -1;
int cdma_network;

namespace {

constexpr unsigned START_TIMEOUT_MS = 120000;

// Owns an answer until the end of the scope. Decoded texts point into msg, so they must be copied
// to outlive it. Pass a response by pointer: a copy would free the same message twice.
struct response {
  uint8_t *msg = nullptr;
  size_t len = 0;
  ~response() { free(msg); }
};

// Sends, reads the result; 0, the modem's error, or the negative failure.
int exchange(const char *fn, uint8_t *msg, response *r, unsigned msecs = 30000) {
  uint8_t *out = nullptr;
  int rc = QmiThreadSendQMITimeout(with_client(msg), &out, msecs);
  if (rc == 0 && !out) rc = -EIO;
  // Positive transport codes are turned negative, so that a positive value is left to mean the
  // modem's own error: 110 becomes -110.
  if (rc > 0) rc = -rc;
  if (rc != 0) {
    free(out);
    dbg_time("%s err = %d", fn, rc);
    return rc;
  }
  size_t n = qmi_msg_size(out);
  uint16_t result = 0, error = 0;
  if (qmi_check_frame(out, n) != 0 || qmi_result(out, n, &result, &error) != 0) {
    free(out);
    dbg_time("%s err = %d", fn, -EBADMSG);
    return -EBADMSG;
  }
  // Handed over before the result is judged, so r frees the answer on a modem error too.
  r->msg = out;
  r->len = n;
  if (result || error) {
    dbg_time("%s QMUXResult = 0x%x, QMUXError = 0x%x", fn, result, error);
    // A failed result without an error code would otherwise return 0 and read as success.
    return error ? error : -EPROTO;
  }
  return 0;
}

// A copy of a text inside the answer; none when absent.
char *copy_text(const qmi_text &t) { return t.p ? strndup(reinterpret_cast<const char *>(t.p), t.n) : nullptr; }

// A decoder's refusal of an answer the exchange took.
int malformed(const char *fn) {
  dbg_time("%s err = %d", fn, -EBADMSG);
  return -EBADMSG;
}

// One call at a time: either family goes over the WDS client and one handle.
uint8_t family_service(int family) {
  // The IPv6 client has a slot only when ipv6_flags was set at start-up; otherwise with_client
  // refuses the message.
  return family == 4 || edition->single_call ? QMI_SERVICE_WDS : QMI_SERVICE_WDS_IPV6;
}
uint32_t *family_handle(int family) {
  return family == 4 || edition->single_call ? &WdsConnectionIPv4Handle : &WdsConnectionIPv6Handle;
}

// Without a UIM client the SIM is reached through the DMS messages, whatever the mode says.
bool uim_usable() { return qmi_uim_mode && qmiclientId[QMI_SERVICE_UIM] != 0; }

struct cap_row {
  uint32_t bit;
  const char *name;
};
// The 5G row is named NR5G; the editions without it read "UNKNOWN" there.
const cap_row data_cap_names[] = {
    {0x0, "UNKNOWN"},
    {CAP_GPRS, "GPRS"},
    {CAP_EDGE, "EDGE"},
    {CAP_UMTS, "UMTS"},
    {CAP_HSDPA, "HSDPA"},
    {CAP_HSUPA, "HSUPA"},
    {CAP_LTE, "LTE"},
    {CAP_5G_NSA, "NR5G"},
    {CAP_1XRTT, "1XRTT"},
    {CAP_1XEVDO, "1XEVDO"},
    {CAP_1XEVDO_REVA, "1XEVDO_REVA"},
    {CAP_1XEVDV, "1XEVDV"},
    {CAP_3XRTT, "3XRTT"},
    {CAP_1XEVDO_REVB, "1XEVDO_REVB"},
    {CAP_UMB, "UMB"},
    {CAP_CUSTOM, "CUSTOM"},
};
// The 3GPP family by its best bit: NR5G, LTE, UMTS, EDGE, GPRS (no 5G_SA).
constexpr uint32_t order_3gpp[] = {CAP_5G_NSA, CAP_LTE, CAP_UMTS, CAP_EDGE, CAP_GPRS};

// The registration line, with MCC and MNC from the home network (3GPP2
// coding) where the answer asks for it.
int registration_done(const char *fn, const registration_record &reg, uint8_t *ps_attached) {
  // The answer's own codes stay in use when the home network query fails or gives MCC 0.
  int mcc = reg.mcc, mnc = reg.mnc;
  if (reg.need_home_network) {
    uint16_t hm = 0, hn = 0;
    if (requestGetHomeNetwork(&hm, &hn) == 0 && hm) {
      mcc = cm_3gpp2_mcc(hm);
      mnc = cm_3gpp2_mnc(hn);
    }
  }
  cdma_network = reg.cdma_network;
  *ps_attached = reg.attached;
  dbg_time("%s MCC: %d, MNC: %d, PS: %s, DataCap: %s", fn, mcc, mnc, reg.attached == 1 ? "Attached" : "Detached",
           registration_name(&reg));
  return 0;
}

}  // namespace

const sys_info_rules legacy_sys_info = {true, true, false};

const char *data_cap_name(uint32_t bit) {
  if (bit == CAP_5G_NSA && !edition->nr5g_name) return "UNKNOWN";
  for (const cap_row &r : data_cap_names)
    if (r.bit == bit) return r.name;
  return "UNKNOWN";
}

const char *registration_name(const registration_record *r) {
  return registration_cap_name(r, data_cap_name, order_3gpp, sizeof(order_3gpp) / sizeof(order_3gpp[0]));
}

SIMStatus card_sim_status(const card_status_reply *c) {
  return static_cast<SIMStatus>(c->has_card_status ? c->status : edition->card_status_missing);
}

void take_runtime_settings(const runtime_settings_reply *r, CM_PROFILE *p) {
  runtime_settings_apply(r, &p->ipv4, &p->ipv6);
  // One MTU for both records, whatever the family.
  if (r->present & RT_MTU) p->ipv4.Mtu = p->ipv6.Mtu = r->mtu;
}

// *revision is null unless a non-empty text came; then it is a heap copy the caller frees. An
// empty text counts as success but leaves qmi_uim_mode alone.
int requestBaseBandVersion(const char **revision) {
  if (revision) *revision = nullptr;
  response r;
  int rc = exchange(__func__, qmi_dms_get_device_rev_id(), &r);
  if (rc) return rc;
  qmi_text text;
  if (qmi_decode_revision(r.msg, r.len, &text) != 0) return malformed(__func__);
  if (text.n == 0) return 0;
  char *copy = copy_text(text);
  dbg_time("%s %s", __func__, nz(copy));
  if (edition->revision_rule)
    edition->revision_rule(copy);
  else
    qmi_uim_mode = 1;
  if (revision)
    *revision = copy;
  else
    free(copy);
  return 0;
}

int requestSetEthMode(CM_PROFILE *p) {
  if (p->ipv6_flags) {
    // One response each, because exchange overwrites msg without freeing an earlier answer. The
    // results are ignored: whatever the modem says to these, the data format is still set.
    response a, b, c;
    exchange(__func__, qmi_wds_set_client_ip_family_pref(QMI_SERVICE_WDS, 4), &a);
    exchange(__func__, qmi_wds_set_client_ip_family_pref(QMI_SERVICE_WDS_IPV6, 6), &b);
    exchange(__func__, qmi_wds_set_auto_connect(QMI_SERVICE_WDS), &c);
  }
  qmap_settings none{};
  none.size = sizeof(none);
  response r;
  int rc = exchange(__func__, qmi_wda_set_data_format(&none, 0), &r);
  if (rc) return rc;
  data_format_reply f;
  if (qmi_reply_data_format(r.msg, r.len, &f) != 0) return malformed(__func__);
  // Link protocol 2 is raw IP; any other value, or none, sets rawIP to 0.
  bool raw = f.has_link_protocol && f.link_protocol == 2;
  p->rawIP = raw ? 1 : 0;
  // Without the link protocol an edition's revision rule decides.
  if (f.has_link_protocol || !edition->revision_rule) qmi_uim_mode = raw ? 1 : 0;
  return 0;
}

int requestGetPINStatus(SIMStatus *status) {
  response r;
  int rc = exchange(__func__, qmi_dms_uim_get_pin_status(), &r);
  if (rc) return rc;
  uint8_t pin1 = 0;
  if (qmi_reply_pin_status(r.msg, r.len, &pin1) != 0) return malformed(__func__);
  int st = qmi_pin1_sim_status(pin1);
  // A PIN state that maps to no SIM status keeps what the caller put there, SIM_ABSENT when called
  // from requestGetSIMStatus.
  if (st >= 0) *status = static_cast<SIMStatus>(st);
  return 0;
}

int requestGetSIMStatus(SIMStatus *status) {
  for (;;) {
    *status = SIM_ABSENT;
    response r;
    bool uim = uim_usable();
    int rc = exchange(__func__, uim ? qmi_uim_get_card_status() : qmi_dms_uim_get_state(), &r);
    // Asked again after each 1 s pause for as long as the modem gives this error; a stop request
    // ends the wait and the error is returned.
    if (rc == QMI_ERR_OP_DEVICE_UNSUPPORTED && !stop_requested) {
      // Not ready yet: the modem is asked again.
      cm_sleep_seconds(1);
      continue;
    }
    if (rc) return rc;
    if (uim) {
      card_status_reply c;
      if (qmi_decode_card_status(r.msg, r.len, &c) != 0) return malformed(__func__);
      *status = card_sim_status(&c);
    } else {
      uint8_t state = 0xFF;
      if (qmi_reply_uim_state(r.msg, r.len, &state) != 0) return malformed(__func__);
      if (state == 0) *status = SIM_READY;
      // The result is not checked: if the PIN query fails, SIM_ABSENT stays and 0 is still
      // returned. States other than 0 and 1 leave SIM_ABSENT too.
      if (state == 1) requestGetPINStatus(status);
    }
    dbg_time("%s SIMStatus: %s", __func__, sim_status_name(*status));
    return 0;
  }
}

int requestEnterSimPin(const char *pin) {
  response r;
  return exchange(__func__, uim_usable() ? qmi_uim_verify_pin(pin) : qmi_dms_uim_verify_pin(pin), &r);
}

int requestSetProfile(CM_PROFILE *p) {
  // With pdp 0 nothing is sent and the call counts as done; single-call editions send the request
  // even so.
  if (p->pdp == 0 && !edition->single_call) return 0;
  dbg_time("%s[%d] %s/%s/%s/%d", __func__, static_cast<int>(p->pdp), nz(p->apn), nz(p->user), masked(p->password),
           static_cast<int>(p->auth));
  qmi_profile_args a = {static_cast<uint8_t>(p->pdp), 3, p->apn, p->user, p->password, static_cast<uint8_t>(p->auth)};
  response r;
  return exchange(__func__, qmi_wds_modify_profile_settings(&a), &r);
}

int requestGetProfile(CM_PROFILE *p) {
  if (p->pdp == 0 && !edition->single_call) return 0;
  response r;
  int rc = exchange(__func__, qmi_wds_get_profile_settings(static_cast<uint8_t>(p->pdp)), &r);
  if (rc) return rc;
  profile_reply pr;
  if (qmi_decode_profile(r.msg, r.len, &pr) != 0) return malformed(__func__);
  // The profile points at these copies until the next answer replaces them.
  static char *copies[3];
  // copies is one set for the whole process: an answer read into a second profile would free the
  // texts of the first. A text missing from the answer sets its field to null.
  const char **fields[3] = {&p->apn, &p->user, &p->password};
  const qmi_text *texts[3] = {&pr.apn, &pr.user, &pr.password};
  for (int i = 0; i < 3; i++) {
    char *text = copy_text(*texts[i]);
    free(copies[i]);
    copies[i] = text;
    *fields[i] = text;
  }
  p->auth = pr.has_auth ? pr.auth : 0;
  dbg_time("%s[%d] %s/%s/%s/%d", __func__, static_cast<int>(p->pdp), nz(p->apn), nz(p->user), masked(p->password),
           static_cast<int>(p->auth));
  return 0;
}

int requestGetHomeNetwork(uint16_t *mcc, uint16_t *mnc) {
  response r;
  int rc = exchange(__func__, qmi_nas_get_home_network(), &r);
  if (rc) return rc;
  uint16_t a = 0, b = 0;
  int found = qmi_reply_home_network(r.msg, r.len, &a, &b);
  if (found < 0) return malformed(__func__);
  // When the answer has no home network the call still returns 0 and leaves both outputs alone, so
  // a caller sets them to 0 first, as registration_done does.
  if (found && mcc && mnc) *mcc = a, *mnc = b;
  return 0;
}

int requestRegistrationState2(uint8_t *ps_attached) {
  *ps_attached = 0;
  response r;
  const char *fn = "requestRegistrationState2";
  int rc = exchange(fn, qmi_nas_get_sys_info(), &r);
  if (rc) return rc;
  // The first TLV after the result.
  const uint8_t *first = qmi_find_tlv(r.msg, r.len, 0x1001);
  if (first && qmi_tlv_type(first) == QMI_TLV_RESULT) first = qmi_find_tlv(r.msg, r.len, 0x1002);
  // Offset 11 holds the length of the TLVs: 6 bytes of QMUX header, 1 of flags, 2 of transaction
  // id and 2 of message id come before it.
  dbg_time("pServiceStatusInfo->TLVType=%02x,pServiceStatusInfo->SrvStatus=%02x,remainingLen=%d",
           first ? qmi_tlv_type(first) : 0, first && qmi_tlv_length(first) ? qmi_tlv_value(first)[0] : 0,
           static_cast<int>(qmi_get16(r.msg + 11)));
  registration_record reg;
  if (qmi_decode_sys_info(r.msg, r.len, &legacy_sys_info, &reg) != 0) return malformed(fn);
  return registration_done(fn, reg, ps_attached);
}

// *ps_attached reads 0 after any failure, as both ways clear it before they send.
int requestRegistrationState(uint8_t *ps_attached) {
  if (qmi_uim_mode) return requestRegistrationState2(ps_attached);
  *ps_attached = 0;
  response r;
  int rc = exchange(__func__, qmi_nas_get_serving_system(), &r);
  if (rc) return rc;
  registration_record reg;
  if (qmi_decode_serving_system(r.msg, r.len, &reg) != 0) return malformed(__func__);
  return registration_done(__func__, reg, ps_attached);
}

// Starts one family's call, at most twice. Refused with auth 1 it tries 2; refused again it
// restores 1 and returns the second error. Any value other than 1 is switched to 1. After a
// success the auth that worked stays in the profile, so the next start begins with it.
int requestSetupDataCall(CM_PROFILE *p, int family) {
  const uint32_t entry_auth = p->auth;
  bool swapped = false;
  for (;;) {
    p->ip_family = static_cast<uint32_t>(family);
    qmi_start_network_args a{p->apn,
                             p->user,
                             p->password,
                             p->auth,
                             static_cast<uint8_t>(family),
                             static_cast<uint8_t>(p->pdp),
                             cdma_network != 0,
                             nullptr,
                             nullptr};
    a.apn_on_cdma = true;
    response r;
    int rc = exchange(__func__, qmi_wds_start_network_interface(family_service(family), &a), &r, START_TIMEOUT_MS);
    if (rc == 0) {
      uint32_t handle = 0;
      if (qmi_reply_call_handle(r.msg, r.len, &handle) != 0) return malformed(__func__);
      *family_handle(family) = handle;
      dbg_time("%s %s: 0x%08x", __func__, family == 4 ? "WdsConnectionIPv4Handle" : "WdsConnectionIPv6Handle", handle);
      return 0;
    }
    if (rc < 0) return rc;  // no answer: the switched auth (if any) stays
    // Refused: once with the other authentication, for IPv4 only.
    if (family == 4 && !swapped && p->auth == entry_auth && p->user && *p->user && p->password && *p->password) {
      p->auth = p->auth == 1 ? 2 : 1;
      swapped = true;
      continue;
    }
    p->auth = entry_auth;
    return rc;
  }
}

int requestQueryDataCall(uint8_t *status, int family) {
  response r;
  int rc = exchange(__func__, qmi_wds_get_pkt_srvc_status(family_service(family)), &r);
  if (rc) return rc;
  int changed = qmi_reply_call_status(r.msg, r.len, status, family_handle(family));
  if (changed < 0) return malformed(__func__);
  // A status that did not change is logged only with debug_qmi, so repeated queries do not fill
  // the log.
  if (changed || debug_qmi)
    dbg_time("%s %sConnectionStatus: %s", __func__, family == 4 ? "IPv4" : "IPv6",
             *status == CM_CALL_CONNECTED ? "CONNECTED" : "DISCONNECTED");
  return 0;
}

int requestDeactivateDefaultPDP(CM_PROFILE *, int family) {
  uint32_t *handle = family_handle(family);
  if (*handle == 0) return 0;
  response r;
  int rc = exchange(__func__, qmi_wds_stop_network_interface(family_service(family), *handle), &r);
  // The handle is kept when the stop fails, so a later call can send the stop again.
  if (rc) return rc;
  *handle = 0;
  return 0;
}

int requestGetIPAddress(CM_PROFILE *p, int family) {
  // The answer may carry the other family's addresses too; without an IPv6
  // call those of an earlier answer must not be configured again.
  bool ipv6_call = family != 4 || (!edition->single_call && p->ipv6_flags);
  // Cleared before the handle test, so without a call the old addresses are gone although 0 is
  // returned. Family 4 clears both records, or just its own while ipv6_flags asks for a second
  // call; family 6 clears only the IPv6 one.
  if (family == 4) memset(&p->ipv4, 0, sizeof(p->ipv4));
  if (family != 4 || !ipv6_call) memset(&p->ipv6, 0, sizeof(p->ipv6));
  if (*family_handle(family) == 0) return 0;
  response r;
  int rc = exchange(__func__, qmi_wds_get_runtime_settings(family_service(family), 0x2310), &r);
  if (rc) return rc;
  runtime_settings_reply rs;
  if (qmi_decode_runtime_settings(r.msg, r.len, &rs) != 0) return malformed(__func__);
  take_runtime_settings(&rs, p);
  return 0;
}

int requestSetOperatingMode(uint8_t mode) {
  dbg_time("%s(%d)", __func__, mode);
  response r;
  return exchange(__func__, qmi_dms_set_operating_mode(mode), &r);
}

// The one call of the single-call editions: IPv4 first (with the other
// auth once, where the edition swaps), IPv6 when the network refuses IPv4
// with error 14 and the kernel has IPv6.
int requestSetupOneCall(CM_PROFILE *p) {
  const char *fn = "requestSetupDataCall";
  const uint32_t entry_auth = p->auth;
  // Set by the first refusal, so the auth is switched at most once. With auth_swap, a user and
  // password, auth 1 and error 14 every time, the starts are IPv4 with 1, IPv4 with 2, then IPv6
  // with 1; after that the error is returned.
  bool refused_once = false;
  p->ip_family = 4;
  for (;;) {
    qmi_start_network_args a{p->apn,
                             p->user,
                             p->password,
                             p->auth,
                             static_cast<uint8_t>(p->ip_family),
                             static_cast<uint8_t>(p->pdp),
                             cdma_network != 0,
                             nullptr,
                             nullptr};
    a.apn_on_cdma = true;
    response r;
    int rc = exchange(fn, qmi_wds_start_network_interface(QMI_SERVICE_WDS, &a), &r, START_TIMEOUT_MS);
    if (rc == 0) {
      // An IPv6 handle lands here too, where family_handle looks for it in these editions;
      // p->ip_family tells which family came up.
      if (qmi_reply_call_handle(r.msg, r.len, &WdsConnectionIPv4Handle) != 0) return malformed(fn);
      dbg_time("%s %s: 0x%08x", fn, p->ip_family == 4 ? "WdsConnectionIPv4Handle" : "WdsConnectionIPv6Handle",
               WdsConnectionIPv4Handle);
      return 0;
    }
    // Without a usable answer the profile keeps the auth and family just tried; a refusal by the
    // modem puts them back.
    if (rc < 0) return rc;
    if (edition->auth_swap) {
      if (!refused_once && p->user && *p->user && p->password && *p->password) {
        refused_once = true;
        p->auth = p->auth == 1 ? 2 : 1;
        continue;
      }
      // Put back before IPv6 is tried, so that family starts with the auth the profile came with.
      p->auth = entry_auth;
    }
    refused_once = true;
    if (rc == QMI_ERR_CALL_FAILED && p->ip_family == 4 && access(paths.if_inet6, R_OK) == 0) {
      p->ip_family = 6;
      continue;
    }
    p->ip_family = 4;
    return rc;
  }
}

}  // namespace legacy
