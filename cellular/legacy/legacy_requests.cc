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

uint32_t WdsConnectionIPv4Handle, WdsConnectionIPv6Handle;
int qmi_uim_mode = -1;
int cdma_network;

namespace {

constexpr unsigned START_TIMEOUT_MS = 120000;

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
  r->msg = out;
  r->len = n;
  if (result || error) {
    dbg_time("%s QMUXResult = 0x%x, QMUXError = 0x%x", fn, result, error);
    return error ? error : -EPROTO;
  }
  return 0;
}

const uint8_t *tlv(const response &r, uint8_t type, size_t min) {
  const uint8_t *t = qmi_find_tlv(r.msg, r.len, type);
  return t && qmi_tlv_length(t) >= min ? t : nullptr;
}
const uint8_t *tlv_in(const uint8_t *msg, size_t len, uint16_t type, size_t min) {
  const uint8_t *t = qmi_find_tlv(msg, len, type);
  return t && qmi_tlv_length(t) >= min ? t : nullptr;
}

char *tlv_text(const response &r, uint8_t type) {
  const uint8_t *t = tlv(r, type, 0);
  if (!t) return nullptr;
  return strndup(reinterpret_cast<const char *>(qmi_tlv_value(t)), qmi_tlv_length(t));
}

// One call at a time: either family goes over the WDS client and one handle.
uint8_t family_service(int family) {
  return family == 4 || edition->single_call ? QMI_SERVICE_WDS : QMI_SERVICE_WDS_IPV6;
}
uint32_t *family_handle(int family) {
  return family == 4 || edition->single_call ? &WdsConnectionIPv4Handle : &WdsConnectionIPv6Handle;
}

bool uim_usable() { return qmi_uim_mode && qmiclientId[QMI_SERVICE_UIM] != 0; }

struct cap_row {
  uint32_t bit;
  const char *name;
};
const cap_row data_cap_names[] = {
    {0x0, "UNKNOWN"},         {0x1, "GPRS"},        {0x2, "EDGE"},          {0x4, "UMTS"},
    {0x8, "HSDPA"},           {0x10, "HSUPA"},      {0x20, "LTE"},          {0x40, "NR5G"},
    {0x10000, "1XRTT"},       {0x20000, "1XEVDO"},  {0x40000, "1XEVDO_REVA"}, {0x80000, "1XEVDV"},
    {0x100000, "3XRTT"},      {0x200000, "1XEVDO_REVB"}, {0x400000, "UMB"}, {0x80000000, "CUSTOM"},
};

// "001" style digits of a system-info record; -1 when not digits.
int digits(const uint8_t *p, size_t n) {
  int v = 0, seen = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] == 0xFF) break;
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
    seen++;
  }
  return seen ? v : -1;
}

}  // namespace

const char *data_cap_name(uint32_t bit) {
  if (bit == 0x40 && !edition->nr5g_name) return "UNKNOWN";
  for (const cap_row &r : data_cap_names)
    if (r.bit == bit) return r.name;
  return "UNKNOWN";
}

const char *sim_status_name(SIMStatus s) {
  static const char *const names[] = {"SIM_ABSENT", "SIM_NOT_READY", "SIM_READY", "SIM_PIN", "SIM_PUK",
                                      "SIM_NETWORK_PERSONALIZATION", "SIM_BAD"};
  return s >= 0 && s <= SIM_BAD ? names[s] : "SIM_UNKNOWN";
}

int decode_sys_info(const uint8_t *msg, size_t len, sys_info_reply *out) {
  *out = sys_info_reply{0, 0, 0, 0, "UNKNOWN"};
  if (qmi_check_frame(msg, len) != 0) return -1;
  uint32_t mask = 0;
  int cls = 0;
  // The service-status TLVs in the order they came: each one in service
  // replaces the capability mask.
  for (uint16_t n = 1;; n++) {
    const uint8_t *t = qmi_find_tlv(msg, len, static_cast<uint16_t>(0x1000 + n));
    if (!t) break;
    if (qmi_tlv_length(t) < 1) continue;
    uint8_t type = qmi_tlv_type(t), status = qmi_tlv_value(t)[0];
    if (status != 2) continue;
    switch (type) {
      case 0x10: mask = 0x10000, cls = 1, out->cdma = 1; break;
      case 0x11: mask = 0x20000, cls = 1, out->cdma = 1; break;
      case 0x12: mask = 0x2, cls = 2, out->cdma = 0; break;
      case 0x13: mask = 0x4, cls = 2, out->cdma = 0; break;
      case 0x14: mask = 0x20, cls = 2, out->cdma = 0; break;
      case 0x4A: mask = 0x40, cls = 2, out->cdma = 0; break;
      default: break;
    }
  }
  // System information: PS attach and the network's numbers.
  struct sys_row {
    uint16_t type;
    size_t min, id_at;
    bool cdma;
  } rows[] = {{0x15, 2, 0, true}, {0x16, 2, 0, true}, {0x17, 26, 19, false},
              {0x18, 26, 19, false}, {0x19, 26, 19, false}, {0x4B, 26, 19, false}};
  for (const sys_row &r : rows) {
    const uint8_t *t = tlv_in(msg, len, r.type, r.min);
    if (!t) continue;
    const uint8_t *v = qmi_tlv_value(t);
    if (v[0] && (v[1] == 2 || v[1] == 3)) {
      out->attached = 1;
      out->cdma = r.cdma ? 1 : 0;
    }
    if (r.id_at && v[r.id_at]) {
      int mcc = digits(v + r.id_at + 1, 3), mnc = digits(v + r.id_at + 4, 3);
      if (mcc >= 0 && mnc >= 0) out->mcc = mcc, out->mnc = mnc;
    }
  }
  if (cls == 2 || cls == 0) {
    for (uint32_t bit : {0x40U, 0x20U, 0x4U, 0x2U, 0x1U})
      if (mask & bit) {
        out->data_cap = data_cap_name(bit);
        break;
      }
  } else {
    out->data_cap = data_cap_name(mask);
  }
  return 0;
}

int decode_serving_system(const uint8_t *msg, size_t len, sys_info_reply *out) {
  *out = sys_info_reply{0, 0, 0, 0, "UNKNOWN"};
  if (qmi_check_frame(msg, len) != 0) return -1;
  // Registration, CS and PS attach, network type, radio interfaces.
  const uint8_t *t = tlv_in(msg, len, 0x01, 5);
  if (!t) return -1;
  const uint8_t *v = qmi_tlv_value(t);
  size_t radios = v[4];
  if (qmi_tlv_length(t) < 5 + radios) return -1;
  out->attached = v[2] == 1 ? 1 : 0;
  for (size_t i = 0; i < radios; i++) {
    uint8_t radio = v[5 + i];
    if (radio == 1 || radio == 2) out->cdma = 1;
    static const struct {
      uint8_t radio;
      uint32_t bit;
    } caps[] = {{1, 0x10000}, {2, 0x20000}, {4, 0x1}, {5, 0x4}, {8, 0x20}};
    for (const auto &c : caps)
      if (c.radio == radio) out->data_cap = data_cap_name(c.bit);
  }
  if (const uint8_t *id = tlv_in(msg, len, 0x12, 4)) {
    out->mcc = qmi_get16(qmi_tlv_value(id));
    out->mnc = qmi_get16(qmi_tlv_value(id) + 2);
  }
  return 0;
}

int decode_card_status(const uint8_t *msg, size_t len, SIMStatus *status) {
  *status = SIM_ABSENT;
  if (qmi_check_frame(msg, len) != 0) return -1;
  const uint8_t *t = qmi_find_tlv(msg, len, 0x10);
  if (!t) {
    *status = edition->single_call ? SIM_ABSENT : SIM_PIN;
    return 0;
  }
  const uint8_t *v = qmi_tlv_value(t);
  size_t n = qmi_tlv_length(t);
  // Indexes (8 bytes), slot count, then the first slot: card state, UPIN
  // state and retries, error code, application count.
  if (n < 15 || v[8] == 0) return -1;
  uint8_t card = v[9], upin = v[10], apps = v[14];
  if (card != 1) return 0;
  // First application: 6 bytes, the AID length and AID, UPIN use, PIN1.
  size_t at = 15;
  if (apps == 0 || n < at + 7) return -1;
  size_t aid = v[at + 6];
  at += 7 + aid;
  if (n < at + 2) return -1;
  switch (v[at] == 1 ? upin : v[at + 1]) {
    case 0:
    case 2:
    case 3: *status = SIM_READY; break;
    case 1: *status = SIM_PIN; break;
    case 4: *status = SIM_PUK; break;
    case 5: *status = SIM_BAD; break;
    default: *status = SIM_ABSENT; break;
  }
  return 0;
}

int decode_runtime_settings(const uint8_t *msg, size_t len, int family, CM_PROFILE *p) {
  if (qmi_check_frame(msg, len) != 0) return -1;
  auto u32 = [&](uint8_t type, uint32_t *dst) {
    if (const uint8_t *t = tlv_in(msg, len, type, 4)) *dst = qmi_get32(qmi_tlv_value(t));
  };
  auto v6 = [&](uint8_t type, uint8_t *dst, uint8_t *prefix) {
    if (const uint8_t *t = tlv_in(msg, len, type, prefix ? 17 : 16)) {
      memcpy(dst, qmi_tlv_value(t), 16);
      if (prefix) *prefix = qmi_tlv_value(t)[16];
    }
  };
  if (family == 4) {
    u32(0x1E, &p->ipv4.Address);
    u32(0x20, &p->ipv4.Gateway);
    u32(0x21, &p->ipv4.SubnetMask);
    u32(0x15, &p->ipv4.DnsPrimary);
    u32(0x16, &p->ipv4.DnsSecondary);
  } else {
    v6(0x25, p->ipv6.Address, &p->ipv6.PrefixLength);
    v6(0x26, p->ipv6.Gateway, &p->ipv6.GatewayPrefixLength);
    v6(0x27, p->ipv6.DnsPrimary, nullptr);
    v6(0x28, p->ipv6.DnsSecondary, nullptr);
  }
  // One MTU for both records, whatever the family.
  uint32_t mtu = 0;
  u32(0x29, &mtu);
  if (mtu) p->ipv4.Mtu = p->ipv6.Mtu = mtu;
  return 0;
}

int requestBaseBandVersion(const char **revision) {
  if (revision) *revision = nullptr;
  response r;
  int rc = exchange(__func__, qmi_dms_get_device_rev_id(), &r);
  if (rc) return rc;
  const uint8_t *t = tlv(r, 0x01, 1);
  if (!t) return 0;
  char *copy = tlv_text(r, 0x01);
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
  const uint8_t *t = tlv(r, 0x11, 4);
  bool raw = t && qmi_get32(qmi_tlv_value(t)) == 2;
  p->rawIP = raw ? 1 : 0;
  // Without the link protocol an edition's revision rule decides.
  if (t || !edition->revision_rule) qmi_uim_mode = raw ? 1 : 0;
  return 0;
}

int requestGetPINStatus(SIMStatus *status) {
  response r;
  int rc = exchange(__func__, qmi_dms_uim_get_pin_status(), &r);
  if (rc) return rc;
  if (const uint8_t *t = tlv(r, 0x11, 1)) {
    switch (qmi_tlv_value(t)[0]) {
      case 1: *status = SIM_PIN; break;
      case 4: *status = SIM_PUK; break;
      case 5: *status = SIM_BAD; break;
      default: break;
    }
  }
  return 0;
}

int requestGetSIMStatus(SIMStatus *status) {
  for (;;) {
    *status = SIM_ABSENT;
    response r;
    bool uim = uim_usable();
    int rc = exchange(__func__, uim ? qmi_uim_get_card_status() : qmi_dms_uim_get_state(), &r);
    if (rc == 0x19 && !stop_requested) {
      // Not ready yet: the modem is asked again.
      cm_sleep_seconds(1);
      continue;
    }
    if (rc) return rc;
    if (uim) {
      if (decode_card_status(r.msg, r.len, status) != 0) {
        dbg_time("%s err = %d", __func__, -EBADMSG);
        return -EBADMSG;
      }
    } else if (const uint8_t *t = tlv(r, 0x01, 1)) {
      uint8_t state = qmi_tlv_value(t)[0];
      if (state == 0) *status = SIM_READY;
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
  // The profile points at these copies until the next answer replaces them.
  static char *copies[3];
  const char **fields[3] = {&p->apn, &p->user, &p->password};
  const uint8_t types[3] = {0x14, 0x1B, 0x1C};
  for (int i = 0; i < 3; i++) {
    char *text = tlv_text(r, types[i]);
    free(copies[i]);
    copies[i] = text;
    *fields[i] = text;
  }
  const uint8_t *t = tlv(r, 0x1D, 1);
  p->auth = t ? qmi_tlv_value(t)[0] : 0;
  dbg_time("%s[%d] %s/%s/%s/%d", __func__, static_cast<int>(p->pdp), nz(p->apn), nz(p->user), masked(p->password),
           static_cast<int>(p->auth));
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
  if (first && qmi_tlv_type(first) == 0x02) first = qmi_find_tlv(r.msg, r.len, 0x1002);
  dbg_time("pServiceStatusInfo->TLVType=%02x,pServiceStatusInfo->SrvStatus=%02x,remainingLen=%d",
           first ? qmi_tlv_type(first) : 0, first && qmi_tlv_length(first) ? qmi_tlv_value(first)[0] : 0,
           static_cast<int>(qmi_get16(r.msg + 11)));
  sys_info_reply s;
  if (decode_sys_info(r.msg, r.len, &s) != 0) {
    dbg_time("%s err = %d", fn, -EBADMSG);
    return -EBADMSG;
  }
  cdma_network = s.cdma;
  *ps_attached = s.attached;
  dbg_time("%s MCC: %d, MNC: %d, PS: %s, DataCap: %s", fn, s.mcc, s.mnc, s.attached ? "Attached" : "Detached",
           s.data_cap);
  return 0;
}

int requestRegistrationState(uint8_t *ps_attached) {
  if (qmi_uim_mode) return requestRegistrationState2(ps_attached);
  *ps_attached = 0;
  response r;
  int rc = exchange(__func__, qmi_nas_get_serving_system(), &r);
  if (rc) return rc;
  sys_info_reply s;
  if (decode_serving_system(r.msg, r.len, &s) != 0) {
    dbg_time("%s err = %d", __func__, -EBADMSG);
    return -EBADMSG;
  }
  cdma_network = s.cdma;
  *ps_attached = s.attached;
  dbg_time("%s MCC: %d, MNC: %d, PS: %s, DataCap: %s", __func__, s.mcc, s.mnc, s.attached ? "Attached" : "Detached",
           s.data_cap);
  return 0;
}

int requestSetupDataCall(CM_PROFILE *p, int family) {
  const uint32_t entry_auth = p->auth;
  bool swapped = false;
  for (;;) {
    p->ip_family = static_cast<uint32_t>(family);
    qmi_start_network_args a{p->apn, p->user, p->password, p->auth, static_cast<uint8_t>(family),
                             static_cast<uint8_t>(p->pdp), cdma_network != 0, nullptr, nullptr};
    a.apn_on_cdma = true;
    response r;
    int rc = exchange(__func__, qmi_wds_start_network_interface(family_service(family), &a), &r, START_TIMEOUT_MS);
    if (rc == 0) {
      const uint8_t *t = tlv(r, 0x01, 4);
      uint32_t handle = t ? qmi_get32(qmi_tlv_value(t)) : 0;
      *family_handle(family) = handle;
      dbg_time("%s %s: 0x%08x", __func__, family == 4 ? "WdsConnectionIPv4Handle" : "WdsConnectionIPv6Handle",
               handle);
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
  const uint8_t *t = tlv(r, 0x01, 1);
  if (!t) {
    dbg_time("%s err = %d", __func__, -EBADMSG);
    return -EBADMSG;
  }
  uint8_t st = qmi_tlv_value(t)[0];
  if (st == CALL_DISCONNECTED) *family_handle(family) = 0;
  if (st != *status || debug_qmi)
    dbg_time("%s %sConnectionStatus: %s", __func__, family == 4 ? "IPv4" : "IPv6",
             st == CALL_CONNECTED ? "CONNECTED" : "DISCONNECTED");
  *status = st;
  return 0;
}

int requestDeactivateDefaultPDP(CM_PROFILE *, int family) {
  uint32_t *handle = family_handle(family);
  if (*handle == 0) return 0;
  response r;
  int rc = exchange(__func__, qmi_wds_stop_network_interface(family_service(family), *handle), &r);
  if (rc) return rc;
  *handle = 0;
  return 0;
}

int requestGetIPAddress(CM_PROFILE *p, int family) {
  if (family == 4)
    memset(&p->ipv4, 0, sizeof(p->ipv4));
  else
    memset(&p->ipv6, 0, sizeof(p->ipv6));
  if (*family_handle(family) == 0) return 0;
  response r;
  int rc = exchange(__func__, qmi_wds_get_runtime_settings(family_service(family), 0x2310), &r);
  if (rc) return rc;
  if (decode_runtime_settings(r.msg, r.len, family, p) != 0) {
    dbg_time("%s err = %d", __func__, -EBADMSG);
    return -EBADMSG;
  }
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
  bool refused_once = false;
  p->ip_family = 4;
  for (;;) {
    qmi_start_network_args a{p->apn, p->user, p->password, p->auth, static_cast<uint8_t>(p->ip_family),
                             static_cast<uint8_t>(p->pdp), cdma_network != 0, nullptr, nullptr};
    a.apn_on_cdma = true;
    response r;
    int rc = exchange(fn, qmi_wds_start_network_interface(QMI_SERVICE_WDS, &a), &r, START_TIMEOUT_MS);
    if (rc == 0) {
      const uint8_t *t = tlv(r, 0x01, 4);
      WdsConnectionIPv4Handle = t ? qmi_get32(qmi_tlv_value(t)) : 0;
      dbg_time("%s %s: 0x%08x", fn, p->ip_family == 4 ? "WdsConnectionIPv4Handle" : "WdsConnectionIPv6Handle",
               WdsConnectionIPv4Handle);
      return 0;
    }
    if (rc < 0) return rc;
    if (edition->auth_swap) {
      if (!refused_once && p->user && *p->user && p->password && *p->password) {
        refused_once = true;
        p->auth = p->auth == 1 ? 2 : 1;
        continue;
      }
      p->auth = entry_auth;
    }
    refused_once = true;
    if (rc == 14 && p->ip_family == 4 && access(paths.if_inet6, R_OK) == 0) {
      p->ip_family = 6;
      continue;
    }
    p->ip_family = 4;
    return rc;
  }
}

}  // namespace legacy
